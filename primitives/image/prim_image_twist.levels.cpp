/*
 * Applies a three-by-four colour twist to an image held as three float planes. Both public entries
 * go through twist_planes, which checks the arguments, transposes the matrix into per-coefficient
 * columns, turns planes 1 and 2 into byte distances from plane 0 and hands each row to the level
 * kernel. The kernel reads all three samples of a pixel before writing any of its three results.
 * That is what lets the in-place form use one set of planes as both source and destination.
 */
#include "primitives/image/prim_image_twist.h"

#include <cstddef>

#include "primitives/dispatch/prim_levels.h"
#include "primitives/image/prim_plane_view.h"

PRIM_LEVEL_BEGIN

namespace {

// Moves a plane pointer by a signed count of bytes rather than elements, because row steps and
// plane distances are both byte measures.
inline float* plane_at(float* p0, int64_t distance)
{
    return reinterpret_cast<float*>(reinterpret_cast<unsigned char*>(p0) + distance);
}
inline const float* plane_at(const float* p0, int64_t distance)
{
    return reinterpret_cast<const float*>(reinterpret_cast<const unsigned char*>(p0) + distance);
}

} // namespace

// One row: planes 1 and 2 lie at fixed byte distances from plane 0, so one
// source and one destination pointer advance. column[c] holds coefficient c
// of the three output channels (column 3 the offsets).
void prim_color_twist_p3_f32_kernel(const float* src, float* dst, int64_t src1, int64_t src2, int64_t dst1,
                                    int64_t dst2, uint32_t width, const float column[4][3])
{
    const float* s1 = plane_at(src, src1);
    const float* s2 = plane_at(src, src2);
    float* d1 = plane_at(dst, dst1);
    float* d2 = plane_at(dst, dst2);
    for (uint32_t x = 0; x < width; ++x) {
        // All three samples are loaded before the first store, so a destination plane that aliases
        // a source plane still sees the pixel's original values.
        const float x0 = kv::load_sample<float>(src, x), x1 = kv::load_sample<float>(s1, x),
                    x2 = kv::load_sample<float>(s2, x);
        float out[3];
        for (int j = 0; j < 3; ++j) {
            // The sums are grouped as offset plus the x0 term, then the x2 term plus the x1 term,
            // and only then added. Regrouping would change the rounding in single precision.
            const float a = column[3][j] + x0 * column[0][j];
            const float b = x2 * column[2][j] + x1 * column[1][j];
            out[j] = a + b;
        }
        kv::store_sample(dst, x, out[0]);
        kv::store_sample(d1, x, out[1]);
        kv::store_sample(d2, x, out[2]);
    }
}

namespace {

int64_t distance(const void* from, const void* to)
{
    // The unsigned difference wraps when the second pointer lies before the first, and the cast
    // back to int64 yields the negative byte distance, for example -4096.
    return static_cast<int64_t>(reinterpret_cast<uintptr_t>(to) - reinterpret_cast<uintptr_t>(from));
}

prim_status twist_planes(const float* const* src, int32_t src_step, float* const* dst, int32_t dst_step, prim_size size,
                         const float (*twist)[4])
{
    if (!src || !dst || !twist || !src[0] || !src[1] || !src[2] || !dst[0] || !dst[1] || !dst[2])
        return prim_status_null_pointer;
    if (size.width < 1 || size.height < 1)
        return prim_status_bad_size;
    if (src_step < 1 || dst_step < 1)
        return prim_status_bad_step;
    // column[c][j] = twist[j][c], so the kernel reads coefficient c of all three output channels
    // from one row of column.
    float column[4][3];
    for (int c = 0; c < 4; ++c)
        for (int j = 0; j < 3; ++j)
            column[c][j] = twist[j][c];
    const int64_t s1 = distance(src[0], src[1]), s2 = distance(src[0], src[2]);
    const int64_t d1 = distance(dst[0], dst[1]), d2 = distance(dst[0], dst[2]);
    // Row offsets are int64 products, so a step of 40000 bytes at row 60000 gives 2.4e9 without
    // int32 overflow.
    for (int64_t y = 0; y < size.height; ++y)
        PRIM_LEVEL_NS::prim_color_twist_p3_f32_kernel(plane_at(src[0], y * src_step), plane_at(dst[0], y * dst_step),
                                                      s1, s2, d1, d2, static_cast<uint32_t>(size.width), column);
    return prim_status_ok;
}

} // namespace

prim_status prim_color_twist_p3_f32(const float* const src[3], int32_t src_step, float* const dst[3], int32_t dst_step,
                                    prim_size size, const float twist[3][4])
{
    return twist_planes(src, src_step, dst, dst_step, size, twist);
}

prim_status prim_color_twist_p3_inplace_f32(float* const planes[3], int32_t step, prim_size size,
                                            const float twist[3][4])
{
    // One array of planes and one step serve as both source and destination. The kernel's
    // read-before-write order makes the result match a call into separate planes.
    return twist_planes(const_cast<const float* const*>(planes), step, planes, step, size, twist);
}

PRIM_LEVEL_END

PRIM_DISPATCHED(prim_status, prim_color_twist_p3_f32,
                (const float* const src[3], int32_t src_step, float* const dst[3], int32_t dst_step, prim_size size,
                 const float twist[3][4]),
                (src, src_step, dst, dst_step, size, twist))
PRIM_DISPATCHED(prim_status, prim_color_twist_p3_inplace_f32,
                (float* const planes[3], int32_t step, prim_size size, const float twist[3][4]),
                (planes, step, size, twist))
