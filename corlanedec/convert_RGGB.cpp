// Scatter of a Bayer line group: six mosaic rows from three red, six green
// and three blue colour lines, red-green / green-blue phase.
#include <stddef.h>

#include "corlanedec/line_work.h"

namespace corlanedec {

namespace {

constexpr uint8_t Bayer_color_filter[2][2] = {{0, 1}, {1, 2}};

} // namespace

void convert_to_RGGB(const ImageWork* work, int g, uint32_t rowStride, uint32_t columns, uint16_t* out)
{
    for (int r = 0; r < 6; ++r) {
        const uint16_t* src[2];
        for (int t = 0; t < 2; ++t) {
            const int colour = Bayer_color_filter[r % 2][t];
            src[t] = colour == 0 ? work->lineR[2 + r / 2] : colour == 1 ? work->lineG[2 + r] : work->lineB[2 + r / 2];
        }
        uint16_t* row = out + (size_t(6) * size_t(g) + size_t(r)) * rowStride;
        for (uint32_t x = 0; x + 1 < columns; x += 2) {
            row[x] = src[0][x / 2];
            row[x + 1] = src[1][x / 2];
        }
        if (columns & 1u)
            row[columns - 1] = src[0][(columns - 1) / 2];
    }
}

} // namespace corlanedec
