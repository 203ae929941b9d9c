/*
 * Noise-reduction kernels over float rows, columns and cell grids. The directional smoother maps
 * three input rows to one output row, pulling each centre sample towards a weighted mean of its
 * neighbour pairs. The blur pass and the column slice share one grid layout, where cell (i, j, z)
 * starts at ((i * ny + j) * nz + z) * 2 and holds a value sum followed by a weight. The blur pass
 * smooths that grid along one axis. The slice reads it back by trilinear interpolation and divides
 * the sum by the weight. The Wiener estimate turns the filter's per-row deviations into a level
 * relative to the block's squared range. The PRIM_DISPATCHED entries at the end list each kernel
 * with its signature and forwarded arguments.
 */
#include "workspace/nr_kernels.h"

#include <cmath>
#include <cstring>

#include "primitives/dispatch/prim_levels.h"
#include "primitives/filters/prim_filter_wiener.h"
#include "primitives/filters/prim_filter_wiener_rows.h"
#include "primitives/image/prim_plane_view.h"
#include "primitives/vector/prim_vec_stats.h"

PRIM_LEVEL_BEGIN

namespace {

// If either argument is not a number the comparison is false and a comes back, so the argument
// order then decides the result; greater behaves the same way.
inline float lesser(float a, float b)
{
    return b < a ? b : a;
}
inline float greater(float a, float b)
{
    return a < b ? b : a;
}
inline int64_t smaller(int64_t a, int64_t b)
{
    return b < a ? b : a;
}

// The sum of five values less their smallest and their largest.
inline float trimmed_sum(float p, float q, float r, float s, float t)
{
    // For 1, 5, 2, 9, 3 the sum 20 loses 1 and 9, leaving 10, the sum of the middle three.
    const float sum = (((p + q) + r) + s) + t;
    const float lo = lesser(lesser(lesser(p, q), lesser(r, s)), t);
    const float hi = greater(greater(greater(p, q), greater(r, s)), t);
    return (sum - lo) - hi;
}

// One output sample from its 3 x 3 neighbourhood
//   a b c
//   d e f
//   g h k
// The centre is pulled towards the mean of the four directional pairs, each
// weighted by how close it lies to a robust local centre.
inline float smooth_sample(float a, float b, float c, float d, float e, float f, float g, float h, float k, float move)
{
    const float plus = trimmed_sum(b, d, e, f, h);
    const float cross = trimmed_sum(a, c, e, g, k);
    // Each trimmed sum covers three values, so the weights add up to 4 + 0.6666667 * 3 +
    // 0.33333334 * 3 = 7, and 0.14285715 makes centre a weighted mean.
    const float centre = ((4.0f * e + 0.6666667f * plus) + 0.33333334f * cross) * 0.14285715f;
    // The midpoints of the two diagonals (m1, m3), the vertical pair (m2) and the horizontal pair
    // (m4).
    const float m1 = (a + k) * 0.5f;
    const float m2 = (b + h) * 0.5f;
    const float m3 = (c + g) * 0.5f;
    const float m4 = (d + f) * 0.5f;
    constexpr float eps = 6.1038882e-5f;
    // A pair closer to the robust centre gets a larger weight; eps keeps the division finite when
    // a midpoint equals centre exactly.
    const float w1 = 1.0f / (std::fabs(m1 - centre) + eps);
    const float w2 = 1.0f / (std::fabs(m2 - centre) + eps);
    const float w3 = 1.0f / (std::fabs(m3 - centre) + eps);
    const float w4 = 1.0f / (std::fabs(m4 - centre) + eps);
    const float w0 = 1.0f / (std::fabs(e - centre) + eps);
    const float total = w0 + ((w1 + w2) + (w3 + w4));
    const float r = 1.0f / total;
    const float t = ((w1 * m1) * r + (w2 * m2) * r) + ((w3 * m3) * r + (w4 * m4) * r);
    // t + w0 * e * r is the weighted mean of m1..m4 and e, so step is that mean minus e; move 0
    // returns e, move 1 returns the mean, and values between blend linearly.
    const float step = (t - e) + (w0 * e) * r;
    const float out = step * move + e;
    return out > 0.0f ? out : 0.0f; // negative and not-a-number results become 0
}

} // namespace

void nr_smooth_directional_row(const float* up, const float* mid, const float* down, float* out, int64_t width,
                               float move)
{
    // Neighbours beyond the row are clamped to its ends, so for width 1 all three columns read the
    // same sample.
    auto edge = [&](int64_t x) {
        const int64_t l = x > 0 ? x - 1 : 0;
        const int64_t r = x + 1 < width ? x + 1 : width - 1;
        out[x] = smooth_sample(up[l], up[x], up[r], mid[l], mid[x], mid[r], down[l], down[x], down[r], move);
    };
    edge(0);
    // Only rows of width 3 or more have interior samples.
    for (int64_t x = 1; x + 1 < width; ++x)
        out[x] = smooth_sample(up[x - 1], up[x], up[x + 1], mid[x - 1], mid[x], mid[x + 1], down[x - 1], down[x],
                               down[x + 1], move);
    // For width 1, edge(0) has already written the only sample.
    if (width > 1)
        edge(width - 1);
}

void nr_grid_blur_pass(const float* in, float* out, int64_t nx, int64_t ny, int64_t nz, int64_t stride)
{
    // Only cells 1 to nz - 2 along the value axis are written, and only for interior i and j. For
    // nz = 5, q runs from 2 to 7, covering both floats of cells 1 to 3.
    const int64_t first = 2;           // cell 1 of the value axis
    const int64_t last = 2 * (nz - 1); // end of cell nz - 2
    for (int64_t i = 1; i + 1 < nx; ++i)
        for (int64_t j = 1; j + 1 < ny; ++j) {
            // stride is the caller's distance in floats to the neighbouring cell along the blurred
            // axis.
            const int64_t base = (i * ny + j) * nz * 2;
            const float* c = in + base;
            const float* prev = c - stride;
            const float* next = c + stride;
            float* o = out + base;
            for (int64_t q = first; q < last; ++q)
                o[q] = (2.0f * c[q] + (prev[q] + next[q])) * 0.25f;
        }
}

void nr_grid_slice_column(const float* plane0, const float* plane1, float tx, int64_t ny, int64_t nz, const float* in,
                          float* out, int64_t height, float lo, float inv_s, float inv_rho)
{
    // sy is the number of floats per y position in a plane.
    const int64_t sy = nz * 2;
    const float ux = 1.0f - tx;
    for (int64_t y = 0; y < height; ++y) {
        const float v = in[y];
        // Grid coordinates are offset by 2 cells. With y = 10 and inv_s = 0.1, fy = 3, so y0 = 3,
        // y1 = 4 and ty = 0.
        const float fy = static_cast<float>(y) * inv_s + 2.0f;
        float fz = (v - lo) * inv_rho + 2.0f;
        const bool nan = v != v;
        // A not-a-number sample is given an in-range z so the indexing stays valid, and its output
        // copies v.
        fz = nan ? 2.0f : fz;
        // Truncation plus the upper clamp: when y0 is clamped, y1 equals y0, uy + ty is 1, and the
        // cell value comes back whatever ty is; z behaves the same way.
        const int64_t y0 = smaller(static_cast<int64_t>(fy), ny - 1);
        const int64_t y1 = smaller(y0 + 1, ny - 1);
        const int64_t z0 = smaller(static_cast<int64_t>(fz), nz - 1);
        const int64_t z1 = smaller(z0 + 1, nz - 1);
        const float ty = fy - static_cast<float>(y0);
        const float tz = fz - static_cast<float>(z0);
        const float uy = 1.0f - ty, uz = 1.0f - tz;
        // The eight cells around the sample, value sum and weight side by side.
        const float* c00 = plane0 + y0 * sy;
        const float* c01 = plane0 + y1 * sy;
        const float* c10 = plane1 + y0 * sy;
        const float* c11 = plane1 + y1 * sy;
        float acc[2];
        for (int q = 0; q < 2; ++q) {
            const float a00 = c00[z0 * 2 + q] * uz + c00[z1 * 2 + q] * tz;
            const float a01 = c01[z0 * 2 + q] * uz + c01[z1 * 2 + q] * tz;
            const float a10 = c10[z0 * 2 + q] * uz + c10[z1 * 2 + q] * tz;
            const float a11 = c11[z0 * 2 + q] * uz + c11[z1 * 2 + q] * tz;
            acc[q] = (a00 * uy + a01 * ty) * ux + (a10 * uy + a11 * ty) * tx;
        }
        // The interpolated value sum divided by the interpolated weight.
        const float r = acc[0] / acc[1];
        out[y] = nan ? v : r;
    }
}

float nr_wiener_estimate(const float* src, int32_t src_step, prim_size size, prim_size mask, prim_point anchor,
                         uint8_t* buffer)
{
    // The filter's own estimation pass: the window sums by its row kernel,
    // the mean deviation of every row added up in double precision, the
    // level relative to the squared range of the covered block.
    const int64_t w = size.width, h = size.height, mw = mask.width, mh = mask.height;
    int32_t bytes = 0;
    // The same buffer-size query as the filter's own; if it fails, the estimate is 0.
    if (PRIM_LEVEL_NS::prim_filter_wiener_buffer_size(size, mask, 1, &bytes) != prim_status_ok)
        return 0.0f;
    const float inv = 1.0f / static_cast<float>(mw * mh);
    // The top-left of the block the mask covers. With a 3 x 3 mask anchored at (1, 1), that is one
    // row up and one column left of src.
    const float* area = kv::row_of(src, src_step, -(mh - 1 - anchor.y)) - (mw - 1 - anchor.x);
    float lo = 0.0f, hi = 0.0f;
    ::prim_minmax_f32(area, src_step, {static_cast<int32_t>(w + mw - 1), static_cast<int32_t>(h + mh - 1)}, &lo, &hi);
    const float range = hi - lo;
    const float range2 = range * range;
    if (range2 == 0.0f)
        return 0.0f; // a constant block: no range, no noise
    std::memset(buffer, 0, static_cast<size_t>(bytes));
    const uintptr_t b = reinterpret_cast<uintptr_t>(buffer);
    // Rounds up to a 16-byte boundary: an address ending in 4 skips 12 bytes, an aligned one skips
    // none.
    float* s = reinterpret_cast<float*>(buffer + ((16 - (b & 15)) & 15));
    // The slot length in floats; for w = 100 and mw = 3 it is 109 & ~3 = 108.
    const int64_t lq = (w + mw + 6) & ~int64_t{3};
    float* q = s + 2 * lq;
    int32_t offset = static_cast<int32_t>(lq * 4);
    const float clamp = 0.0f;
    double sum = 0;
    for (int64_t y = 0; y < h; ++y) {
        PRIM_LEVEL_NS::prim_filter_wiener_rows(kv::row_of(area, src_step, y), src_step, &mask, s, q, offset, &size,
                                               static_cast<int32_t>(y), &inv, &clamp);
        float mean = 0.0f;
        ::prim_vec_mean_f32(q, size.width, &mean, prim_hint_accurate);
        sum += mean;
        // The byte offset changes sign each row, so s and q alternate between two slots lq floats
        // apart.
        s += offset / 4;
        q += offset / 4;
        offset = -offset;
    }
    const float nu = static_cast<float>(sum / static_cast<double>(h));
    // The mean of the row means, times the 1 / (mw * mh) factor, divided by the squared range.
    return (inv * nu) / range2;
}

PRIM_LEVEL_END

PRIM_DISPATCHED(float, nr_wiener_estimate,
                (const float* src, int32_t src_step, prim_size size, prim_size mask, prim_point anchor,
                 uint8_t* buffer),
                (src, src_step, size, mask, anchor, buffer))
PRIM_DISPATCHED(void, nr_smooth_directional_row,
                (const float* up, const float* mid, const float* down, float* out, int64_t width, float move),
                (up, mid, down, out, width, move))
PRIM_DISPATCHED(void, nr_grid_blur_pass,
                (const float* in, float* out, int64_t nx, int64_t ny, int64_t nz, int64_t stride),
                (in, out, nx, ny, nz, stride))
PRIM_DISPATCHED(void, nr_grid_slice_column,
                (const float* plane0, const float* plane1, float tx, int64_t ny, int64_t nz, const float* in,
                 float* out, int64_t height, float lo, float inv_s, float inv_rho),
                (plane0, plane1, tx, ny, nz, in, out, height, lo, inv_s, inv_rho))
