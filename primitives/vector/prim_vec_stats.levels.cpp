/*
 * Replaces float elements in place against a lower and an upper level, one element at a time,
 * after null, length and level-order checks.
 */
#include "primitives/vector/prim_vec_stats.h"

#include <cstddef>

#include "primitives/dispatch/prim_levels.h"

PRIM_LEVEL_BEGIN

prim_status prim_vec_threshold_lt_gt_val_inplace_f32(float* srcdst, int32_t len, float level_lt, float value_lt,
                                                     float level_gt, float value_gt)
{
    if (!srcdst)
        return prim_status_null_pointer;
    if (len < 1)
        return prim_status_bad_size;
    // Equal levels pass; with level_lt == level_gt, an element equal to that level is kept.
    if (level_lt > level_gt)
        return prim_status_threshold_order;
    const size_t n = static_cast<size_t>(len);
    for (size_t i = 0; i < n; ++i) {
        const float x = srcdst[i];
        // The negated test sends NaNs to value_lt. With levels 0 and 10, -1 becomes value_lt, 11
        // becomes value_gt, and 5 stays.
        srcdst[i] = !(level_lt <= x) ? value_lt : (level_gt < x ? value_gt : x);
    }
    return prim_status_ok;
}

PRIM_LEVEL_END

PRIM_DISPATCHED(prim_status, prim_vec_threshold_lt_gt_val_inplace_f32,
                (float* srcdst, int32_t len, float level_lt, float value_lt, float level_gt, float value_gt),
                (srcdst, len, level_lt, value_lt, level_gt, value_gt))
