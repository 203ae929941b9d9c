// The X-Trans tile algorithm: per 256 x 256 tile, green in four directions,
// three refinement passes giving eight candidate images, a scaled CIELab of
// each, directional second derivatives, homogeneity maps, and the average of
// the most homogeneous candidates written to the output.
//
// Compiled once per processor level. Every level does the same arithmetic in
// the same order (separate multiplies and adds, no contraction), so only the
// width of the loops changes, never a byte of the output. The data is laid
// out for that: the direction images are planar, the passes that are plain
// per-pixel arithmetic gather their inputs into rows of lanes first, and the
// Lab, derivative, homogeneity and averaging steps run as one sweep down the
// tile over rings of a few rows, so their data stays in the first-level cache.
//
// Within one row no site of a pass reads what another site of the same row
// and pass writes (the neighbours it reads in its own row are green sites or
// sites of the other colour), so a row's sites may be computed in any order;
// rows stay in order, as do the passes.
#include <cstdint>
#include <cstring>

#include "demosaic/xtrans_internal.h"
#include "primitives/dispatch/prim_levels.h"

PRIM_LEVEL_BEGIN
namespace {

using kv::demosaic::mod3;
using kv::demosaic::mod6;
using kv::demosaic::xtrans_tile_context;

constexpr int TS = kv::demosaic::xtrans_tile;
constexpr int tile_pixels = TS * TS;

struct tile_buffer {
    // Eight direction images, each three planes (red, green, blue).
    alignas(64) uint16_t rgb[8][3][tile_pixels];
    // Per direction a ring of three rows of L, a and b.
    alignas(64) int16_t lab[8][3][3][TS];
    // Per direction a ring of three rows of second derivatives.
    alignas(64) float drv[8][3][TS];
    // Per direction a ring of five rows of homogeneity counts.
    alignas(64) int8_t homo[8][5][TS];
};
static_assert(sizeof(tile_buffer) == kv::demosaic::xtrans_tile_buffer_bytes, "tile scratch layout");

alignas(64) constexpr int8_t zero_row[TS] = {};

inline int imin(int a, int b)
{
    return b < a ? b : a;
}
inline int imax(int a, int b)
{
    return a < b ? b : a;
}
inline int iabs(int a)
{
    return a < 0 ? -a : a;
}
inline uint16_t clip16(int v)
{
    return static_cast<uint16_t>(v < 0 ? 0 : v > 65535 ? 65535 : v);
}
inline uint16_t limit(int v, int lower, int upper)
{
    return clip16(imax(imin(v, upper), lower));
}

// a where mask is -1, b where it is 0. Written without a branch so that the
// compiler keeps the work of both sides unconditional, where it vectorises.
inline int select(int mask, int a, int b)
{
    return b ^ ((a ^ b) & mask);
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

// The cube-root table entry for a matrix product: below 1 (or NaN) entry 0,
// from 65535 up entry 65535, the truncation between. Clamping in float first
// keeps the conversion in range.
inline int cube_index(float s)
{
    const float sc = s > 0.0f ? (s < 65535.0f ? s : 65535.0f) : 0.0f;
    return static_cast<int>(sc);
}

// Pixels x0 .. x1 - 1 of three planes of doubled samples (32768 and above
// saturate) through the lab matrix and the cube-root table, scaled to 16-bit
// L, a and b; a loop per stage so that each vectorises.
void lab_span(const uint16_t* R, const uint16_t* G, const uint16_t* B, int x0, int x1, const float* M,
              const float* cube, int16_t* L, int16_t* A, int16_t* Bo)
{
    const float m0 = M[0], m1 = M[1], m2 = M[2], m3 = M[3], m4 = M[4], m5 = M[5], m6 = M[6], m7 = M[7], m8 = M[8];
    int32_t idx[3][TS];
    for (int x = x0; x < x1; ++x) {
        const float v0 = static_cast<float>(imin(R[x] * 2, 65535));
        const float v1 = static_cast<float>(imin(G[x] * 2, 65535));
        const float v2 = static_cast<float>(imin(B[x] * 2, 65535));
        const float s0 = (m0 * v0 + 0.5f) + (m1 * v1 + m2 * v2);
        const float s1 = (m3 * v0 + 0.5f) + (m4 * v1 + m5 * v2);
        const float s2 = (m6 * v0 + 0.5f) + (m7 * v1 + m8 * v2);
        idx[0][x] = cube_index(s0);
        idx[1][x] = cube_index(s1);
        idx[2][x] = cube_index(s2);
    }
    float xyz[3][TS];
    for (int k = 0; k < 3; ++k)
        for (int x = x0; x < x1; ++x)
            xyz[k][x] = cube[idx[k][x]];
    for (int x = x0; x < x1; ++x) {
        L[x] = static_cast<int16_t>(static_cast<int>(7424.0f * xyz[1][x] - 1024.0f));
        A[x] = static_cast<int16_t>(static_cast<int>(32000.0f * (xyz[0][x] - xyz[1][x])));
        Bo[x] = static_cast<int16_t>(static_cast<int>(12800.0f * (xyz[1][x] - xyz[2][x])));
    }
}

// The non-green sites of one mosaic row within tile columns [x0, x1): tile
// column, own colour and column phase (mod 3, the hexagon-map index).
struct row_sites {
    int n = 0;
    int16_t x[TS];
    uint8_t f[TS];
    uint8_t p3[TS];
};

void find_sites(const xtrans_tile_context& t, int r, int left, int x0, int x1, row_sites& out)
{
    const uint8_t* prow = t.pattern + mod6(r) * 6;
    int n = 0;
    int c6 = mod6(left + x0), c3 = mod3(left + x0);
    for (int x = x0; x < x1; ++x) {
        const int f = prow[c6];
        if (f != 1) {
            out.x[n] = static_cast<int16_t>(x);
            out.f[n] = static_cast<uint8_t>(f);
            out.p3[n] = static_cast<uint8_t>(c3);
            ++n;
        }
        c6 = c6 == 5 ? 0 : c6 + 1;
        c3 = c3 == 2 ? 0 : c3 + 1;
    }
    out.n = n;
}

struct tile_run {
    const xtrans_tile_context& t;
    tile_buffer& b;
    int top, left, mrow, mcol, rows, cols;

    // The colour of each tile column for each row phase (mod 6), and each
    // tile column's mosaic column mod 3; one column more than the tile.
    uint8_t colour_at[6][TS + 1];
    uint8_t phase3[TS + 1];

    uint16_t* plane(int image, int channel) const { return b.rgb[image][channel]; }

    void column_tables()
    {
        for (int m = 0; m < 6; ++m)
            for (int x = 0; x <= TS; ++x)
                colour_at[m][x] = t.pattern[m * 6 + mod6(left + x)];
        for (int x = 0; x <= TS; ++x)
            phase3[x] = static_cast<uint8_t>(mod3(left + x));
    }

    // 3. Copy the samples of rows [ya, yb) into direction images 0 to 3.
    void copy_samples(int ya, int yb)
    {
        for (int y = imax(ya, 0); y < imin(yb, rows); ++y) {
            const uint16_t(*src)[4] = t.work + static_cast<size_t>(top + y) * t.W + left;
            uint16_t* d0 = plane(0, 0) + y * TS;
            uint16_t* d1 = plane(0, 1) + y * TS;
            uint16_t* d2 = plane(0, 2) + y * TS;
            for (int x = 0; x < cols; ++x) {
                d0[x] = src[x][0];
                d1[x] = src[x][1];
                d2[x] = src[x][2];
            }
            copy_rows(0, 1, y);
            copy_rows(0, 2, y);
            copy_rows(0, 3, y);
        }
    }

    // Row y of image `from`, all channels, onto image `to`.
    void copy_rows(int from, int to, int y)
    {
        for (int ch = 0; ch < 3; ++ch)
            std::memcpy(plane(to, ch) + y * TS, plane(from, ch) + y * TS, sizeof(uint16_t) * TS);
    }

    // 4. Green in four directions at the red and blue sites, limited to the
    // range of the surrounding greens.
    void green_directions(row_sites& s, int ya, int yb)
    {
        for (int y = imax(ya, 0); y < imin(yb, rows); ++y) {
            const int r = top + y;
            const int sw = mod3(r - t.ar) == 0;
            find_sites(t, r, left, 0, cols, s);
            const uint16_t(*wrow)[4] = t.work + static_cast<size_t>(r) * t.W + left;
            uint16_t* g[4];
            for (int k = 0; k < 4; ++k)
                g[k ^ sw] = plane(k, 1) + y * TS;
            for (int i = 0; i < s.n; ++i) {
                const int x = s.x[i], f = s.f[i];
                const uint16_t(*px)[4] = wrow + x;
                const int32_t* h = t.hex.list[mod3(r)][s.p3[i]][0];
                auto G = [&](int o) { return static_cast<int>(px[o][1]); };
                auto F = [&](int o) { return static_cast<int>(px[o][f]); };
                int color[4];
                color[0] = 174 * (G(h[1]) + G(h[0])) - 46 * (G(2 * h[1]) + G(2 * h[0]));
                color[1] = 223 * G(h[3]) + 33 * G(h[2]) + 92 * (F(0) - F(-h[2]));
                for (int k = 0; k < 2; ++k)
                    color[2 + k] = 164 * G(h[4 + k]) + 92 * G(-2 * h[4 + k]) +
                                   33 * (2 * F(0) - F(3 * h[4 + k]) - F(-3 * h[4 + k]));
                const int lower = px[0][1], upper = px[0][3];
                for (int k = 0; k < 4; ++k)
                    g[k][x] = limit(color[k] >> 8, lower, upper);
            }
        }
    }

    // a. Refine green from the colour differences along three lines. The
    // neighbours read are greens (never written here) or other channels, so
    // a row is computed for every column at once: each column reads its
    // inputs at the offsets of its own phase (one or two non-green phases
    // per row), and only the non-green columns keep the result.
    void refine_green(int base, int ya, int yb)
    {
        const int x0 = 2, x1 = cols - 2;
        int32_t lower[TS], upper[TS], red[TS], first[TS], keep[TS];
        for (int y = imax(ya, 2); y < imin(yb, rows - 2); ++y) {
            const int r = top + y;
            const int sw = mod3(r - t.ar) == 0;
            const uint8_t* fc = colour_at[mod6(r)];
            int phases[2], np = 0;
            for (int p = 0; p < 3; ++p)
                if (t.pattern[mod6(r) * 6 + p] != 1)
                    phases[np++] = p;
            if (np == 0)
                continue;
            const uint16_t(*wrow)[4] = t.work + static_cast<size_t>(r) * t.W + left;
            for (int x = x0; x < x1; ++x) {
                lower[x] = wrow[x][1];
                upper[x] = wrow[x][3];
                red[x] = fc[x] == 0 ? -1 : 0;
                first[x] = phase3[x] == phases[0] ? -1 : 0;
                keep[x] = fc[x] != 1 ? -1 : 0;
            }
            for (int k = 3; k < 6; ++k) {
                const int image = base + ((k - 2) ^ sw);
                uint16_t* G = plane(image, 1) + y * TS;
                const uint16_t* R = plane(image, 0) + y * TS;
                const uint16_t* B = plane(image, 2) + y * TS;
                const int hA = t.hex.list[mod3(r)][phases[0]][1][k];
                const int hB = t.hex.list[mod3(r)][phases[np - 1]][1][k];
                int32_t result[TS];
                for (int x = x0; x < x1; ++x) {
                    const int g0 = G[x], r0 = R[x], b0 = B[x];
                    const int gh = select(first[x], G[x + hA], G[x + hB]);
                    const int gm = select(first[x], G[x - 2 * hA], G[x - 2 * hB]);
                    const int rh = select(first[x], R[x + hA], R[x + hB]);
                    const int rm = select(first[x], R[x - 2 * hA], R[x - 2 * hB]);
                    const int bh = select(first[x], B[x + hA], B[x + hB]);
                    const int bm = select(first[x], B[x - 2 * hA], B[x - 2 * hB]);
                    const int f0 = select(red[x], r0, b0);
                    const int fh = select(red[x], rh, bh);
                    const int fm = select(red[x], rm, bm);
                    const float wA = 1.0f / static_cast<float>(iabs(gm - f0) + iabs(gm - g0) + 1);
                    const float wB = 1.0f / static_cast<float>(iabs(gh - f0) + iabs(gh - g0) + 1);
                    const float wC = 1.0f / static_cast<float>(2 * iabs(g0 - f0) + 1);
                    const float v =
                        static_cast<float>(f0) + (static_cast<float>(g0 - f0) * wC + static_cast<float>(gh - fh) * wB +
                                                  static_cast<float>(gm - fm) * wA) /
                                                     (wA + wB + wC);
                    const int refined = limit(static_cast<int>(v), lower[x], upper[x]);
                    result[x] = select(keep[x], refined, g0);
                }
                for (int x = x0; x < x1; ++x)
                    G[x] = static_cast<uint16_t>(result[x]);
            }
        }
    }

    // b. Red and blue at the solitary green sites. Nothing this step reads
    // is written by it (the sites are three apart and read two at most), so
    // each row's candidates are computed for every column first, then the
    // choices stored at the sites.
    void solitary_greens(int base, int ya, int yb)
    {
        const int x0 = 2, x1 = cols - 2;
        const int xs = 4 - mod3(left - t.ac + 4);
        int32_t red[6][TS], blue[6][TS];
        float diff[6][TS];
        for (int r = top + 4 - mod3(top - t.ar + 4); r < mrow - 2; r += 3) {
            const int y = r - top;
            if (y < ya)
                continue;
            if (y >= yb)
                break;
            const uint8_t* fc = colour_at[mod6(r)];
            int32_t right_red[TS];
            for (int x = x0; x < x1; ++x)
                right_red[x] = fc[x + 1] == 0;
            for (int d = 0; d < 6; ++d) {
                // d = 0, 1 read images 0 and 1, d = 2, 3 image 2, d = 4, 5 image 3.
                const int image = base + (d < 2 ? d : d < 4 ? 2 : 3);
                const int u = (d & 1) ? TS : 1;
                const uint16_t* G = plane(image, 1) + y * TS;
                const uint16_t* R = plane(image, 0) + y * TS;
                const uint16_t* B = plane(image, 2) + y * TS;
                const int32_t even = (d & 1) == 0;
                int32_t* rd = red[d];
                int32_t* bd = blue[d];
                float* df = diff[d];
                for (int x = x0; x < x1; ++x) {
                    // At offset u the colour is e (the site's right-hand
                    // neighbour) for even d, the other for odd d; at 2u the
                    // other way round.
                    const bool first_red = even == right_red[x];
                    const int g0 = 2 * G[x] - G[x + u] - G[x - u];
                    const int p0 = first_red ? R[x + u] : B[x + u];
                    const int m0 = first_red ? R[x - u] : B[x - u];
                    const int v0 = colour_by_difference(p0, m0, g0);
                    const int g1 = 2 * G[x] - G[x + 2 * u] - G[x - 2 * u];
                    const int p1 = first_red ? B[x + 2 * u] : R[x + 2 * u];
                    const int m1 = first_red ? B[x - 2 * u] : R[x - 2 * u];
                    const int v1 = colour_by_difference(p1, m1, g1);
                    rd[x] = first_red ? v0 : v1;
                    bd[x] = first_red ? v1 : v0;
                    const float a0 = static_cast<float>(G[x + u] - G[x - u] - p0 + m0);
                    const float gf0 = static_cast<float>(g0);
                    const float a1 = static_cast<float>(G[x + 2 * u] - G[x - 2 * u] - p1 + m1);
                    const float gf1 = static_cast<float>(g1);
                    // The sum from 0 of the two terms: 0 + (a0² + g0²) is the
                    // term itself, never negative.
                    df[x] = (a0 * a0 + gf0 * gf0) + (a1 * a1 + gf1 * gf1);
                }
            }
            // Directions 0 and 1 fill images 0 and 1; of 2 and 3 and of 4 and
            // 5 the smoother fills image 2 and 3 (the vertical one on a tie).
            for (int x = xs; x < x1; x += 3) {
                const int i = y * TS + x;
                const int d2 = diff[2][x] < diff[3][x] ? 2 : 3;
                const int d4 = diff[4][x] < diff[5][x] ? 4 : 5;
                const int pick[4] = {0, 1, d2, d4};
                for (int j = 0; j < 4; ++j) {
                    plane(base + j, 0)[i] = clip16(red[pick[j]][x]);
                    plane(base + j, 2)[i] = clip16(blue[pick[j]][x]);
                }
            }
        }
    }

    // c. The other of red and blue at the red and blue sites. The
    // neighbours read in the site's own row are green or of the other
    // colour, never written here, so each row's values are computed for
    // every column first and then stored at the sites.
    void other_colour(int base, int ya, int yb)
    {
        const int x0 = 1, x1 = cols - 1;
        int32_t nr[TS], nb[TS];
        for (int y = imax(ya, 1); y < imin(yb, rows - 1); ++y) {
            const int r = top + y;
            const int o = mod3(r - t.ar) == 0 ? 1 : TS;
            const uint8_t* fc = colour_at[mod6(r)];
            for (int k = 0; k < 4; ++k) {
                const uint16_t* G = plane(base + k, 1) + y * TS;
                uint16_t* R = plane(base + k, 0) + y * TS;
                uint16_t* B = plane(base + k, 2) + y * TS;
                for (int x = x0; x < x1; ++x) {
                    const int g = 2 * G[x] - G[x + o] - G[x - o];
                    const int f = fc[x];
                    nr[x] = f == 2 ? clip16(colour_by_difference(R[x + o], R[x - o], g)) : R[x];
                    nb[x] = f == 0 ? clip16(colour_by_difference(B[x + o], B[x - o], g)) : B[x];
                }
                for (int x = x0; x < x1; ++x) {
                    R[x] = static_cast<uint16_t>(nr[x]);
                    B[x] = static_cast<uint16_t>(nb[x]);
                }
            }
        }
    }

    // d. Red and blue in the 2 x 2 green blocks. The neighbours read are in
    // other rows or not green (not written here), so a row is computed for
    // every column at once, each column reading at the offsets of its own
    // block column, and only the block columns keep the result.
    void green_blocks(int base, int ya, int yb)
    {
        const int x0 = 2, x1 = cols - 2;
        // The two block columns (mod 3); the third holds the solitary greens.
        int phases[2], np = 0;
        for (int p = 0; p < 3; ++p)
            if (mod3(p - t.ac) != 0)
                phases[np++] = p;
        int32_t first[TS], keep[TS];
        for (int x = x0; x < x1; ++x) {
            first[x] = phase3[x] == phases[0] ? -1 : 0;
            keep[x] = phase3[x] == phases[0] || phase3[x] == phases[1] ? -1 : 0;
        }
        for (int y = imax(ya, 2); y < imin(yb, rows - 2); ++y) {
            const int r = top + y;
            if (mod3(r - t.ar) == 0)
                continue;
            for (int k = 0; k < 4; ++k) {
                const uint16_t* G = plane(base + k, 1) + y * TS;
                uint16_t* R = plane(base + k, 0) + y * TS;
                uint16_t* B = plane(base + k, 2) + y * TS;
                const int32_t* hA = t.hex.list[mod3(r)][phases[0]][1];
                const int32_t* hB = t.hex.list[mod3(r)][phases[1]][1];
                const int aA = hA[2 * k], bA = hA[2 * k + 1], aB = hB[2 * k], bB = hB[2 * k + 1];
                int32_t nr[TS], nb[TS];
                for (int x = x0; x < x1; ++x) {
                    const int m = first[x];
                    const int ga = select(m, G[x + aA], G[x + aB]);
                    const int gb = select(m, G[x + bA], G[x + bB]);
                    const int ra = select(m, R[x + aA], R[x + aB]);
                    const int rb = select(m, R[x + bA], R[x + bB]);
                    const int ba = select(m, B[x + aA], B[x + aB]);
                    const int bb = select(m, B[x + bA], B[x + bB]);
                    const int g = 2 * G[x] - ga - gb;
                    nr[x] = select(keep[x], clip16(colour_by_difference(ra, rb, g)), R[x]);
                    nb[x] = select(keep[x], clip16(colour_by_difference(ba, bb, g)), B[x]);
                }
                for (int x = x0; x < x1; ++x) {
                    R[x] = static_cast<uint16_t>(nr[x]);
                    B[x] = static_cast<uint16_t>(nb[x]);
                }
            }
        }
    }

    // 6. Lab of row y of candidate d into its ring.
    void lab_row(int d, int y)
    {
        int16_t(*out)[TS] = b.lab[d][y % 3];
        lab_span(plane(d, 0) + y * TS, plane(d, 1) + y * TS, plane(d, 2) + y * TS, 2, cols - 2, t.lab_matrix, t.cube,
                 out[0], out[1], out[2]);
    }

    // The second derivative of candidate d along its own direction at row
    // y; the sum of squares leaves 32 bits on saturated edges.
    template <bool alt>
    void derivative_row(int d, int y)
    {
        static const int dir_dy[4] = {0, 1, 1, 1}, dir_dx[4] = {1, 0, 1, -1};
        const int dy = dir_dy[d & 3], dx = dir_dx[d & 3];
        const int16_t(*l0)[TS] = b.lab[d][y % 3];
        const int16_t(*lp)[TS] = b.lab[d][(y + dy) % 3];
        const int16_t(*lm)[TS] = b.lab[d][(y - dy) % 3];
        float* out = b.drv[d][y % 3];
        for (int x = 3; x < cols - 3; ++x) {
            const int dL = 2 * l0[0][x] - lp[0][x + dx] - lm[0][x - dx];
            const int da = 2 * l0[1][x] - lp[1][x + dx] - lm[1][x - dx];
            const int db = 2 * l0[2][x] - lp[2][x + dx] - lm[2][x - dx];
            const double q = alt ? dL : (3 * dL) / 2;
            // Each square and their sum are exact in double (below 2^34),
            // so this is the integer sum rounded once to float.
            out[x] = static_cast<float>(q * q + static_cast<double>(da) * da + static_cast<double>(db) * db);
        }
    }

    // 7. Homogeneity of row y: how many of the 3 x 3 neighbours are nearly
    // as smooth as the smoothest candidate at the pixel. Rows and columns
    // within 4 of the tile's edge count 0: such rows are read from
    // zero_row, never stored.
    bool homogeneity_zero(int y) const { return y < 4 || y >= rows - 4; }
    const int8_t* homogeneity_of(int d, int y) const { return homogeneity_zero(y) ? zero_row : b.homo[d][y % 5]; }

    void homogeneity_row(int y)
    {
        if (homogeneity_zero(y))
            return;
        const int x1 = cols - 4;
        float tr[TS];
        for (int x = 4; x < x1; ++x) {
            float m = b.drv[0][y % 3][x];
            for (int d = 1; d < 8; ++d) {
                const float v = b.drv[d][y % 3][x];
                m = v < m ? v : m;
            }
            tr[x] = m * 8.0f;
        }
        for (int d = 0; d < 8; ++d) {
            const float* up = b.drv[d][(y - 1) % 3];
            const float* mid = b.drv[d][y % 3];
            const float* down = b.drv[d][(y + 1) % 3];
            int8_t* out = b.homo[d][y % 5];
            for (int x = 0; x < 4; ++x)
                out[x] = 0;
            for (int x = x1; x < TS; ++x)
                out[x] = 0;
            for (int x = 4; x < x1; ++x) {
                const float t8 = tr[x];
                const int n = (up[x - 1] <= t8) + (up[x] <= t8) + (up[x + 1] <= t8) + (mid[x - 1] <= t8) +
                              (mid[x] <= t8) + (mid[x + 1] <= t8) + (down[x - 1] <= t8) + (down[x] <= t8) +
                              (down[x + 1] <= t8);
                out[x] = static_cast<int8_t>(n);
            }
        }
    }

    // 8. Average the most homogeneous candidates at row y, columns
    // [x0, x1), into the output.
    void average_row(int y, int x0, int x1)
    {
        const int oy = top + y - t.out_top;
        if (oy < 0 || oy >= t.out_height)
            return;
        // Only columns that land in the output window.
        const int xa = imax(x0, t.out_left - left);
        const int xb = imin(x1, t.out_left + t.out_width - left);
        if (xa >= xb)
            return;
        uint16_t* orow = t.out + (static_cast<size_t>(oy) * t.out_width + (left - t.out_left)) * 3;
        // 5 x 5 sums of the homogeneity maps: five-row column sums first.
        // Each step is its own loop over the row, so each vectorises.
        int32_t colsum[TS];
        int32_t hm[8][TS];
        for (int d = 0; d < 8; ++d) {
            const int8_t* h0 = homogeneity_of(d, y - 2);
            const int8_t* h1 = homogeneity_of(d, y - 1);
            const int8_t* h2 = homogeneity_of(d, y);
            const int8_t* h3 = homogeneity_of(d, y + 1);
            const int8_t* h4 = homogeneity_of(d, y + 2);
            for (int x = xa - 2; x < xb + 2; ++x)
                colsum[x] = h0[x] + h1[x] + h2[x] + h3[x] + h4[x];
            int32_t* out = hm[d];
            for (int x = xa; x < xb; ++x)
                out[x] = colsum[x - 2] + colsum[x - 1] + colsum[x] + colsum[x + 1] + colsum[x + 2];
        }
        // Of each pair of opposite candidates the less homogeneous counts 0.
        for (int d = 0; d < 4; ++d) {
            int32_t* p = hm[d];
            int32_t* q = hm[d + 4];
            for (int x = xa; x < xb; ++x) {
                const int a = p[x], c = q[x];
                p[x] = a < c ? 0 : a;
                q[x] = a > c ? 0 : c;
            }
        }
        int32_t threshold[TS];
        for (int x = xa; x < xb; ++x) {
            int m = hm[0][x];
            for (int d = 1; d < 8; ++d)
                m = imax(m, hm[d][x]);
            threshold[x] = m - (m >> 3);
        }
        int32_t sum[3][TS], n[TS];
        for (int x = xa; x < xb; ++x) {
            sum[0][x] = sum[1][x] = sum[2][x] = n[x] = 0;
        }
        for (int d = 0; d < 8; ++d) {
            const uint16_t* R = plane(d, 0) + y * TS;
            const uint16_t* G = plane(d, 1) + y * TS;
            const uint16_t* B = plane(d, 2) + y * TS;
            const int32_t* h = hm[d];
            for (int x = xa; x < xb; ++x) {
                const bool take = h[x] >= threshold[x];
                sum[0][x] += take ? R[x] : 0;
                sum[1][x] += take ? G[x] : 0;
                sum[2][x] += take ? B[x] : 0;
                n[x] += take ? 1 : 0;
            }
        }
        // The integer quotient through single precision: the sums stay
        // below 2^20 and n is 1 to 8, so the rounded float quotient is never
        // within its rounding error (2^-5) of the next integer when the
        // exact one is not an integer (it is at least 1/8 below it), and is
        // exact when it is; truncating gives the integer division.
        uint16_t avg[3][TS];
        for (int k = 0; k < 3; ++k)
            for (int x = xa; x < xb; ++x)
                avg[k][x] =
                    static_cast<uint16_t>(static_cast<int>(static_cast<float>(sum[k][x]) / static_cast<float>(n[x])));
        for (int x = xa; x < xb; ++x) {
            orow[x * 3] = avg[0][x];
            orow[x * 3 + 1] = avg[1][x];
            orow[x * 3 + 2] = avg[2][x];
        }
    }

    void run()
    {
        column_tables();
        row_sites s;

        // 5. Three passes over the current set of four candidates, images
        // 0 to 3 in pass 0, a copy of them, 4 to 7, in passes 1 and 2. In
        // each pass the steps a to d run in that order, each over the
        // whole tile; a step at row y reads rows y - 2 to y + 2 at most. So
        // each pass runs as one sweep down the tile with each step `lag`
        // rows behind the one before: a step then reads only rows that the
        // step before has finished, and writes only rows that the step
        // before has finished reading, exactly as if each ran over the
        // whole tile in turn, while the rows in use stay in the cache. The
        // copy and the green directions (3 and 4) lead pass 0's sweep, and
        // the copy onto images 4 to 7 follows it.
        constexpr int lag = 3;
        for (int L = 0; L < rows + 4 * lag; ++L) {
            copy_samples(L, L + 1);
            green_directions(s, L, L + 1);
            solitary_greens(0, L - lag, L - lag + 1);
            other_colour(0, L - 2 * lag, L - 2 * lag + 1);
            green_blocks(0, L - 3 * lag, L - 3 * lag + 1);
            const int y = L - 4 * lag;
            if (y >= 0 && y < rows)
                for (int d = 0; d < 4; ++d)
                    copy_rows(d, 4 + d, y);
        }
        // 6 to 8 as one sweep too: at lead row L, the Lab rows L, the
        // derivative rows L - 1, the homogeneity rows L - 2 and the output
        // row L - 4, each reading only rows already in its ring. It trails
        // pass 2's sweep, reading each row once the last step of that pass
        // has finished it.
        int R = rows, C = cols;
        if (t.H - top < 260)
            R = t.H - top + 2;
        if (t.W - left < 260)
            C = t.W - left + 2;
        const int y0 = imin(top, 8), x0 = imin(left, 8);
        const int lead_end = imax(rows - 2, R - 4);
        auto finish = [&](int L) {
            if (L < 2 || L >= lead_end)
                return;
            if (L < rows - 2)
                for (int d = 0; d < 8; ++d)
                    lab_row(d, L);
            if (L - 1 >= 3 && L - 1 < rows - 3)
                for (int d = 0; d < 8; ++d) {
                    if (t.alt)
                        derivative_row<true>(d, L - 1);
                    else
                        derivative_row<false>(d, L - 1);
                }
            homogeneity_row(L - 2);
            if (L - 4 >= y0 && L - 4 < R - 8)
                average_row(L - 4, x0, C - 8);
        };
        for (int pass = 1; pass < 3; ++pass)
            for (int L = 0; L < imax(rows, lead_end) + 3 * lag; ++L) {
                refine_green(4, L, L + 1);
                solitary_greens(4, L - lag, L - lag + 1);
                other_colour(4, L - 2 * lag, L - 2 * lag + 1);
                green_blocks(4, L - 3 * lag, L - 3 * lag + 1);
                if (pass == 2)
                    finish(L - 3 * lag);
            }
    }
};

} // namespace

void xtrans_run_tile(const xtrans_tile_context* context, void* buffer, int32_t top, int32_t left)
{
    const xtrans_tile_context& t = *context;
    const int mrow = imin(top + TS, t.H - 3);
    const int mcol = imin(left + TS, t.W - 3);
    tile_run run{t, *static_cast<tile_buffer*>(buffer), top, left, mrow, mcol, mrow - top, mcol - left, {}, {}};
    run.run();
}

PRIM_LEVEL_END

PRIM_DISPATCHED(void, xtrans_run_tile,
                (const kv::demosaic::xtrans_tile_context* context, void* buffer, int32_t top, int32_t left),
                (context, buffer, top, left))

#if PRIM_LEVEL_ONCE
void kv::demosaic::xtrans_cielab(const uint16_t* pixel, int16_t* lab_out, const float* cube, const float* M)
{
    prim_l0::lab_span(&pixel[0], &pixel[1], &pixel[2], 0, 1, M, cube, &lab_out[0], &lab_out[1], &lab_out[2]);
}
#endif
