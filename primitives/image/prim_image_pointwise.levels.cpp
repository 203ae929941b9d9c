/*
 * Applies each point-wise operation row by row. The multiplications walk samples themselves
 * through load_sample and store_sample using the callers' steps unchanged. The square and the
 * square root hand each row to the vector kernels, after rounding the steps down to whole floats
 * and refusing overlapping destination rows. Only the square-root entry passes a per-row status
 * back.
 */
#include "primitives/image/prim_image_pointwise.h"

#include <cstddef>
#include <cstring>

#include "primitives/dispatch/prim_levels.h"
#include "primitives/image/prim_plane_view.h"
#include "primitives/vector/prim_vec_arith.h"
#include "primitives/vector/prim_vec_kernels.h"

PRIM_LEVEL_BEGIN

namespace {

using kv::load_sample;
using kv::row_of;
using kv::store_sample;

bool bad_size(prim_size size)
{
    return size.width < 1 || size.height < 1;
}

// The step the square and the square root use, and whether destination rows
// written with it would overlap.
ptrdiff_t whole_floats(int32_t step)
{
    // Clears the low two bits of a step already checked to be at least 1: 10 gives 8, 3 gives 0.
    return static_cast<ptrdiff_t>(step & ~int32_t{3});
}
bool rows_overlap(ptrdiff_t step, prim_size size)
{
    // Only destination rows are tested. A width of 5 floats needs 20 bytes, so a rounded step of
    // 16 is refused when there are two or more rows, while 20 passes; a single row passes even
    // with step 0.
    return size.height > 1 && step < int64_t{size.width} * 4;
}

} // namespace

prim_status prim_mul_const_inplace_f32(float value, float* srcdst, int32_t step, prim_size size)
{
    if (!srcdst)
        return prim_status_null_pointer;
    if (bad_size(size))
        return prim_status_bad_size;
    // Steps are not checked here, so zero or negative steps are walked as given.
    for (int64_t y = 0; y < size.height; ++y) {
        float* row = row_of(srcdst, step, y);
        for (int64_t x = 0; x < size.width; ++x)
            store_sample(row, x, load_sample<float>(row, x) * value);
    }
    return prim_status_ok;
}

prim_status prim_mul_const_f32(const float* src, int32_t src_step, float value, float* dst, int32_t dst_step,
                               prim_size size)
{
    if (!src || !dst)
        return prim_status_null_pointer;
    if (bad_size(size))
        return prim_status_bad_size;
    for (int64_t y = 0; y < size.height; ++y) {
        const float* s = row_of(src, src_step, y);
        float* d = row_of(dst, dst_step, y);
        for (int64_t x = 0; x < size.width; ++x)
            store_sample(d, x, load_sample<float>(s, x) * value);
    }
    return prim_status_ok;
}

prim_status prim_sqr_f32(const float* src, int32_t src_step, float* dst, int32_t dst_step, prim_size size)
{
    if (!src || !dst)
        return prim_status_null_pointer;
    if (bad_size(size))
        return prim_status_bad_size;
    if (src_step < 1 || dst_step < 1)
        return prim_status_bad_step;
    const ptrdiff_t ss = whole_floats(src_step), ds = whole_floats(dst_step);
    if (rows_overlap(ds, size))
        return prim_status_bad_step;
    // The vector kernel's status is dropped, so this entry returns ok once the checks pass.
    for (int64_t y = 0; y < size.height; ++y)
        (void)PRIM_LEVEL_NS::prim_vec_sqr_f32(row_of(src, ss, y), row_of(dst, ds, y), size.width);
    return prim_status_ok;
}

prim_status prim_sqrt_inplace_f32(float* srcdst, int32_t step, prim_size size)
{
    if (!srcdst)
        return prim_status_null_pointer;
    if (bad_size(size))
        return prim_status_bad_size;
    if (step < 1)
        return prim_status_bad_step;
    const ptrdiff_t s = whole_floats(step);
    if (rows_overlap(s, size))
        return prim_status_bad_step;
    // Keeps the first status other than ok, but every row is still processed so later rows are
    // written.
    prim_status first = prim_status_ok;
    for (int64_t y = 0; y < size.height; ++y) {
        const prim_status st = PRIM_LEVEL_NS::prim_vec_sqrt_inplace_f32(row_of(srcdst, s, y), size.width);
        if (first == prim_status_ok)
            first = st;
    }
    return first;
}

PRIM_LEVEL_END

PRIM_DISPATCHED(prim_status, prim_mul_const_inplace_f32, (float value, float* srcdst, int32_t step, prim_size size),
                (value, srcdst, step, size))
PRIM_DISPATCHED(prim_status, prim_mul_const_f32,
                (const float* src, int32_t src_step, float value, float* dst, int32_t dst_step, prim_size size),
                (src, src_step, value, dst, dst_step, size))
PRIM_DISPATCHED(prim_status, prim_sqr_f32,
                (const float* src, int32_t src_step, float* dst, int32_t dst_step, prim_size size),
                (src, src_step, dst, dst_step, size))
PRIM_DISPATCHED(prim_status, prim_sqrt_inplace_f32, (float* srcdst, int32_t step, prim_size size), (srcdst, step, size))
