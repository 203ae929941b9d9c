// The X-Trans tile algorithm: per 256 x 256 tile, green in four directions,
// three refinement passes giving eight candidate images, a scaled CIELab of
// each, directional second derivatives, homogeneity maps, and the average of
// the most homogeneous candidates written to the output.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "demosaic/xtrans_internal.h"
#include "platform/dispatch/parallel_runner.h"

namespace kv::demosaic {
namespace {

constexpr int TS = xtrans_tile;
constexpr int tile_pixels = TS * TS;

struct tile_buffer {
    uint16_t rgb[8][tile_pixels][3];
    int16_t lab[tile_pixels][3];
    float drv[8][tile_pixels];
    int8_t homo[8][tile_pixels];
};
static_assert(sizeof(tile_buffer) == 6160384, "tile scratch layout");

inline uint16_t clip16(int v)
{
    return static_cast<uint16_t>(v < 0 ? 0 : v > 65535 ? 65535 : v);
}
inline uint16_t limit(int v, int lower, int upper)
{
    v = std::min(v, upper);
    v = std::max(v, lower);
    return clip16(v);
}

// Red or blue at a site from two neighbours that carry it, assuming the
// colour minus green is the same at the three sites: the neighbours' mean
// plus half the green second difference g = 2 G0 - G(+) - G(-). (Taking a
// quarter of g, as a first draft did, leaves half of the green detail out of
// red and blue: about 5 dB of their PSNR and twice the false colour.)
inline int colour_by_difference(int x_plus, int x_minus, int g)
{
    return (x_plus + x_minus + g) / 2;
}

// Doubled samples (32768 and above saturate) through the lab matrix and the
// cube-root table, scaled to 16-bit L, a, b.
inline void cielab(const uint16_t* pixel, int16_t* lab_out, const float* cube, const float* M)
{
    float v[3];
    for (int k = 0; k < 3; ++k)
        v[k] = static_cast<float>(std::min(pixel[k] * 2, 65535));
    float xyz[3];
    for (int i = 0; i < 3; ++i) {
        const float s = (M[i * 3] * v[0] + 0.5f) + (M[i * 3 + 1] * v[1] + M[i * 3 + 2] * v[2]);
        const int idx = s >= 65535.0f ? 65535 : s >= 1.0f ? static_cast<int>(s) : 0;
        xyz[i] = cube[idx];
    }
    lab_out[0] = static_cast<int16_t>(static_cast<int>(7424.0f * xyz[1] - 1024.0f));
    lab_out[1] = static_cast<int16_t>(static_cast<int>(32000.0f * (xyz[0] - xyz[1])));
    lab_out[2] = static_cast<int16_t>(static_cast<int>(12800.0f * (xyz[1] - xyz[2])));
}

struct tile_context {
    int W, H;
    uint8_t pattern[36];
    xtrans_hexagon_map hex;
    float lab_matrix[9];
    const float* cube;
    int ar, ac;
    const uint16_t (*work)[4];
    uint16_t* out;
    int out_left, out_top, out_width, out_height;
    bool alt;

    int colour(int r, int c) const { return pattern[mod6(r) * 6 + mod6(c)]; }
};

void run_tile(const tile_context& t, tile_buffer& b, int top, int left)
{
    const int W = t.W, H = t.H;
    const int mrow = std::min(top + TS, H - 3);
    const int mcol = std::min(left + TS, W - 3);
    const int rows = mrow - top, cols = mcol - left;

    // 3. Copy the samples into direction image 0, then 0 into 1..3.
    for (int r = top; r < mrow; ++r) {
        const uint16_t(*src)[4] = t.work + static_cast<size_t>(r) * W + left;
        uint16_t(*dst)[3] = b.rgb[0] + (r - top) * TS;
        for (int c = 0; c < cols; ++c) {
            dst[c][0] = src[c][0];
            dst[c][1] = src[c][1];
            dst[c][2] = src[c][2];
        }
    }
    for (int d = 1; d < 4; ++d)
        std::memcpy(b.rgb[d], b.rgb[0], sizeof b.rgb[0]);

    // 4. Green in four directions at the red and blue sites, limited to the
    // range of the surrounding greens.
    for (int r = top; r < mrow; ++r) {
        const int s = mod3(r - t.ar) == 0;
        for (int c = left; c < mcol; ++c) {
            const int f = t.colour(r, c);
            if (f == 1)
                continue;
            const uint16_t(*px)[4] = t.work + static_cast<size_t>(r) * W + c;
            const int32_t* h = t.hex.list[mod3(r)][mod3(c)][0];
            auto G = [&](int o) { return static_cast<int>(px[o][1]); };
            auto F = [&](int o) { return static_cast<int>(px[o][f]); };
            int color[4];
            color[0] = 174 * (G(h[1]) + G(h[0])) - 46 * (G(2 * h[1]) + G(2 * h[0]));
            color[1] = 223 * G(h[3]) + 33 * G(h[2]) + 92 * (F(0) - F(-h[2]));
            for (int k = 0; k < 2; ++k)
                color[2 + k] = 164 * G(h[4 + k]) + 92 * G(-2 * h[4 + k]) +
                               33 * (2 * F(0) - F(3 * h[4 + k]) - F(-3 * h[4 + k]));
            const int lower = px[0][1], upper = px[0][3];
            const int ti = (r - top) * TS + (c - left);
            for (int k = 0; k < 4; ++k)
                b.rgb[k ^ s][ti][1] = limit(color[k] >> 8, lower, upper);
        }
    }

    // 5. Three passes over the current set of four candidates.
    for (int pass = 0; pass < 3; ++pass) {
        if (pass == 1)
            std::memcpy(b.rgb[4], b.rgb[0], 4 * sizeof b.rgb[0]);
        uint16_t(*set[4])[3];
        for (int k = 0; k < 4; ++k)
            set[k] = b.rgb[(pass ? 4 : 0) + k];

        // a. Refine green from the colour differences along three lines.
        if (pass > 0)
            for (int r = top + 2; r < mrow - 2; ++r) {
                const int s = mod3(r - t.ar) == 0;
                for (int c = left + 2; c < mcol - 2; ++c) {
                    const int f = t.colour(r, c);
                    if (f == 1)
                        continue;
                    const uint16_t* wp = t.work[static_cast<size_t>(r) * W + c];
                    const int lower = wp[1], upper = wp[3];
                    const int32_t* hl = t.hex.list[mod3(r)][mod3(c)][1];
                    const int ti = (r - top) * TS + (c - left);
                    for (int k = 3; k < 6; ++k) {
                        uint16_t(*px)[3] = set[(k - 2) ^ s] + ti;
                        const int h = hl[k];
                        const int g0 = px[0][1], f0 = px[0][f];
                        const int gh = px[h][1], fh = px[h][f];
                        const int gm = px[-2 * h][1], fm = px[-2 * h][f];
                        const float wA = 1.0f / static_cast<float>(std::abs(gm - f0) + std::abs(gm - g0) + 1);
                        const float wB = 1.0f / static_cast<float>(std::abs(gh - f0) + std::abs(gh - g0) + 1);
                        const float wC = 1.0f / static_cast<float>(2 * std::abs(g0 - f0) + 1);
                        const float v = static_cast<float>(f0) +
                                        (static_cast<float>(g0 - f0) * wC + static_cast<float>(gh - fh) * wB +
                                         static_cast<float>(gm - fm) * wA) /
                                            (wA + wB + wC);
                        px[0][1] = limit(static_cast<int>(v), lower, upper);
                    }
                }
            }

        // b. Red and blue at the solitary green sites.
        for (int r = top + 4 - mod3(top - t.ar + 4); r < mrow - 2; r += 3)
            for (int c = left + 4 - mod3(left - t.ac + 4); c < mcol - 2; c += 3) {
                const int e = t.colour(r, c + 1);
                const int ti = (r - top) * TS + (c - left);
                float diff[6] = {0, 0, 0, 0, 0, 0};
                int color[3][6] = {};
                int j = 0;
                for (int d = 0; d < 6; ++d) {
                    const uint16_t(*px)[3] = set[j] + ti;
                    const int u = (d & 1) ? TS : 1;
                    for (int cc = 0; cc < 2; ++cc) {
                        const int o = cc == 0 ? u : 2 * u;
                        const int X = ((d + cc) & 1) == 0 ? e : (e ^ 2);
                        const int g = 2 * px[0][1] - px[o][1] - px[-o][1];
                        color[X][d] = colour_by_difference(px[o][X], px[-o][X], g);
                        if (d > 1) {
                            const float a = static_cast<float>(px[o][1] - px[-o][1] - px[o][X] + px[-o][X]);
                            const float gf = static_cast<float>(g);
                            diff[d] += a * a + gf * gf;
                        }
                    }
                    if ((d & 1) && d > 1 && diff[d - 1] < diff[d]) {
                        color[0][d] = color[0][d - 1];
                        color[2][d] = color[2][d - 1];
                    }
                    if (d < 2 || (d & 1)) {
                        uint16_t(*w)[3] = set[j] + ti;
                        w[0][0] = clip16(color[0][d]);
                        w[0][2] = clip16(color[2][d]);
                        ++j;
                    }
                }
            }

        // c. The other of red and blue at the red and blue sites.
        for (int r = top + 1; r < mrow - 1; ++r) {
            const int o = mod3(r - t.ar) == 0 ? 1 : TS;
            for (int c = left + 1; c < mcol - 1; ++c) {
                const int f = t.colour(r, c);
                if (f == 1)
                    continue;
                const int X = 2 - f;
                const int ti = (r - top) * TS + (c - left);
                for (int k = 0; k < 4; ++k) {
                    uint16_t(*px)[3] = set[k] + ti;
                    const int v = colour_by_difference(px[o][X], px[-o][X], 2 * px[0][1] - px[o][1] - px[-o][1]);
                    px[0][X] = clip16(v);
                }
            }
        }

        // d. Red and blue in the 2 x 2 green blocks.
        for (int r = top + 2; r < mrow - 2; ++r) {
            if (mod3(r - t.ar) == 0)
                continue;
            for (int c = left + 2; c < mcol - 2; ++c) {
                if (mod3(c - t.ac) == 0)
                    continue;
                const int32_t* hl = t.hex.list[mod3(r)][mod3(c)][1];
                const int ti = (r - top) * TS + (c - left);
                for (int k = 0; k < 4; ++k) {
                    uint16_t(*px)[3] = set[k] + ti;
                    const int a = hl[2 * k], bb = hl[2 * k + 1];
                    const int g = 2 * px[0][1] - px[a][1] - px[bb][1];
                    px[0][0] = clip16(colour_by_difference(px[a][0], px[bb][0], g));
                    px[0][2] = clip16(colour_by_difference(px[a][2], px[bb][2], g));
                }
            }
        }
    }

    // 6. Lab of each candidate and its second derivative along its own
    // direction; the sum of squares leaves 32 bits on saturated edges.
    static const int dir_step[4] = {1, TS, TS + 1, TS - 1};
    for (int d = 0; d < 8; ++d) {
        for (int y = 2; y < rows - 2; ++y)
            for (int x = 2; x < cols - 2; ++x)
                cielab(b.rgb[d][y * TS + x], b.lab[y * TS + x], t.cube, t.lab_matrix);
        const int st = dir_step[d & 3];
        for (int y = 3; y < rows - 3; ++y)
            for (int x = 3; x < cols - 3; ++x) {
                const int i = y * TS + x;
                const int16_t* l = b.lab[i];
                const int16_t* lp = b.lab[i + st];
                const int16_t* lm = b.lab[i - st];
                const int dL = 2 * l[0] - lp[0] - lm[0];
                const int da = 2 * l[1] - lp[1] - lm[1];
                const int db = 2 * l[2] - lp[2] - lm[2];
                const double q = t.alt ? dL : (3 * dL) / 2;
                // Each square and their sum are exact in double (below
                // 2^34), so this is the integer sum rounded once to float.
                b.drv[d][i] = static_cast<float>(q * q + static_cast<double>(da) * da + static_cast<double>(db) * db);
            }
    }

    // 7. Homogeneity: how many of the 3 x 3 neighbours are nearly as smooth
    // as the smoothest candidate at the pixel.
    std::memset(b.homo, 0, sizeof b.homo);
    for (int y = 4; y < rows - 4; ++y) {
        float tr[TS];
        const int row = y * TS;
        for (int x = 4; x < cols - 4; ++x) {
            float m = b.drv[0][row + x];
            for (int d = 1; d < 8; ++d)
                m = std::min(m, b.drv[d][row + x]);
            tr[x] = m * 8.0f;
        }
        for (int d = 0; d < 8; ++d) {
            const float* up = b.drv[d] + row - TS;
            const float* mid = b.drv[d] + row;
            const float* down = b.drv[d] + row + TS;
            int8_t* out = b.homo[d] + row;
            for (int x = 4; x < cols - 4; ++x) {
                const float t8 = tr[x];
                const int n = (up[x - 1] <= t8) + (up[x] <= t8) + (up[x + 1] <= t8) + (mid[x - 1] <= t8) +
                              (mid[x] <= t8) + (mid[x + 1] <= t8) + (down[x - 1] <= t8) + (down[x] <= t8) +
                              (down[x + 1] <= t8);
                out[x] = static_cast<int8_t>(n);
            }
        }
    }

    // 8. Average the most homogeneous candidates into the output.
    int R = rows, C = cols;
    if (H - top < 260)
        R = H - top + 2;
    if (W - left < 260)
        C = W - left + 2;
    const int y0 = std::min(top, 8), x0 = std::min(left, 8);
    for (int y = y0; y < R - 8; ++y) {
        const int oy = top + y - t.out_top;
        if (oy < 0 || oy >= t.out_height)
            continue;
        uint16_t* orow = t.out + static_cast<size_t>(oy) * t.out_width * 3;
        // 5 x 5 sums of the homogeneity maps: five-row column sums first.
        int16_t colsum[8][TS];
        const int xs0 = std::max(x0 - 2, 0), xs1 = std::min(C - 8 + 2, TS);
        for (int d = 0; d < 8; ++d) {
            const int8_t* h = b.homo[d] + (y - 2) * TS;
            for (int x = xs0; x < xs1; ++x)
                colsum[d][x] = static_cast<int16_t>(h[x] + h[x + TS] + h[x + 2 * TS] + h[x + 3 * TS] + h[x + 4 * TS]);
        }
        for (int x = x0; x < C - 8; ++x) {
            const int ox = left + x - t.out_left;
            if (ox < 0 || ox >= t.out_width)
                continue;
            const int i = y * TS + x;
            int hm[8];
            for (int d = 0; d < 8; ++d)
                hm[d] = colsum[d][x - 2] + colsum[d][x - 1] + colsum[d][x] + colsum[d][x + 1] + colsum[d][x + 2];
            for (int d = 0; d < 4; ++d) {
                if (hm[d] < hm[d + 4])
                    hm[d] = 0;
                else if (hm[d] > hm[d + 4])
                    hm[d + 4] = 0;
            }
            int m = hm[0];
            for (int d = 1; d < 8; ++d)
                m = std::max(m, hm[d]);
            const int threshold = m - (m >> 3);
            int sum[3] = {0, 0, 0}, n = 0;
            for (int d = 0; d < 8; ++d)
                if (hm[d] >= threshold) {
                    for (int k = 0; k < 3; ++k)
                        sum[k] += b.rgb[d][i][k];
                    ++n;
                }
            for (int k = 0; k < 3; ++k)
                orow[ox * 3 + k] = static_cast<uint16_t>(sum[k] / n);
        }
    }
}

tile_context make_context(const xtrans_band_args* a, bool alt)
{
    tile_context t;
    t.W = a->raw_width;
    t.H = a->raw_height;
    std::memcpy(t.pattern, a->pattern, 36);
    t.hex = *a->hexagon_map;
    std::memcpy(t.lab_matrix, a->lab_matrix, sizeof t.lab_matrix);
    t.cube = a->cube_root_table;
    t.ar = a->anchor_row;
    t.ac = a->anchor_col;
    t.work = a->work_image;
    t.out = a->rgb;
    t.out_left = a->out_left;
    t.out_top = a->out_top;
    t.out_width = a->out_width;
    t.out_height = a->out_height;
    t.alt = alt;
    return t;
}

using tile_buffer_ptr = std::unique_ptr<tile_buffer, decltype(&std::free)>;

tile_buffer_ptr new_tile_buffer()
{
    return tile_buffer_ptr(static_cast<tile_buffer*>(std::calloc(1, sizeof(tile_buffer))), &std::free);
}

void tile_worker(xtrans_band_args* a, bool alt)
{
    tile_buffer_ptr buf = new_tile_buffer();
    if (!buf) {
        a->status = -1;
        return;
    }
    const tile_context t = make_context(a, alt);
    if (t.W <= 22)
        return;
    for (int top = a->first_row; top < a->end_row; top += xtrans_tile_step)
        for (int left = 3; left < t.W - 19; left += xtrans_tile_step)
            run_tile(t, *buf, top, left);
}

// Tiles from one shared counter: a tile reads only the work image, which no
// tile writes, and writes only its own output area, so which worker runs it
// and in what order cannot change a byte.
void tile_list_worker(xtrans_band_args* a, const xtrans_tile_origin* tiles, kv::dispatch::tile_counter& counter,
                      bool alt)
{
    tile_buffer_ptr buf = new_tile_buffer();
    if (!buf) {
        a->status = -1;
        return;  // the other workers take the tiles this one leaves
    }
    const tile_context t = make_context(a, alt);
    for (int64_t i = counter.next(); i >= 0; i = counter.next())
        run_tile(t, *buf, tiles[i].top, tiles[i].left);
}

} // namespace

void xtrans_cielab(const uint16_t* pixel, int16_t* lab_out, const float* cube, const float* M)
{
    cielab(pixel, lab_out, cube, M);
}

void xtrans_tile_worker(xtrans_band_args* args)
{
    tile_worker(args, false);
}

void xtrans_tile_worker_alt(xtrans_band_args* args)
{
    tile_worker(args, true);
}

void xtrans_tile_list_worker(xtrans_band_args* args, const xtrans_tile_origin* tiles,
                             kv::dispatch::tile_counter& counter)
{
    tile_list_worker(args, tiles, counter, false);
}

void xtrans_tile_list_worker_alt(xtrans_band_args* args, const xtrans_tile_origin* tiles,
                                 kv::dispatch::tile_counter& counter)
{
    tile_list_worker(args, tiles, counter, true);
}

} // namespace kv::demosaic
