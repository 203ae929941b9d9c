// Scatter of an X-Trans line group: six mosaic rows from three red, six
// green and three blue colour lines.
#include <stddef.h>

#include "corlanedec/line_work.h"

namespace corlanedec {

namespace {

// Colour codes (0 red, 1 green, 2 blue) in the phase of the mosaic.
constexpr uint8_t Xtrans_color_filter[6][6] = {
    {1, 1, 0, 1, 1, 2}, {1, 1, 2, 1, 1, 0}, {2, 0, 1, 0, 2, 1},
    {1, 1, 2, 1, 1, 0}, {1, 1, 0, 1, 1, 2}, {0, 2, 1, 2, 0, 1},
};

// Column x = 6j + t of a stripe comes from line position 4j + kOffset[t].
constexpr uint32_t kOffset[6] = {0, 1, 1, 2, 3, 3};

} // namespace

void convert_to_Xtrans(const ImageWork* work, int g, uint32_t rowStride, uint32_t columns, uint16_t* out)
{
    for (int r = 0; r < 6; ++r) {
        const uint16_t* src[6];
        for (int t = 0; t < 6; ++t) {
            const int colour = Xtrans_color_filter[r][t];
            const uint16_t* line = colour == 0   ? work->lineR[2 + r / 2]
                                   : colour == 1 ? work->lineG[2 + r]
                                                 : work->lineB[2 + r / 2];
            src[t] = line + kOffset[t];
        }
        uint16_t* row = out + (size_t(6) * size_t(g) + size_t(r)) * rowStride;
        const uint32_t groups = columns / 6;
        for (uint32_t j = 0; j < groups; ++j) {
            const uint32_t p = 4 * j;
            uint16_t* o = row + 6 * j;
            o[0] = src[0][p];
            o[1] = src[1][p];
            o[2] = src[2][p];
            o[3] = src[3][p];
            o[4] = src[4][p];
            o[5] = src[5][p];
        }
        for (uint32_t x = groups * 6; x < columns; ++x)
            row[x] = src[x % 6][4 * (x / 6)];
    }
}

} // namespace corlanedec
