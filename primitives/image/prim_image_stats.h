#pragma once
// Thresholds and sum of one-channel float images.
#include <cstdint>

#include "primitives/dispatch/prim_status.h"
#include "primitives/dispatch/prim_types.h"

extern "C" {

// Dispatched. Elements above threshold become value (NaN elements stay). prim_status_null_pointer
// null, prim_status_bad_size side below 1, prim_status_bad_step step below 1.
prim_status prim_threshold_gt_val_inplace_f32(float* srcdst, int32_t step, prim_size size, float threshold,
                                              float value);
// Elements above threshold_gt become value_gt, elements below threshold_lt (and NaNs)
// value_lt. prim_status_null_pointer null, prim_status_bad_size side, prim_status_bad_step
// step below 1 (source, then destination), prim_status_threshold_order when threshold_lt >
// threshold_gt or either is NaN.
prim_status prim_threshold_lt_gt_val_f32(const float* src, int32_t src_step, float* dst, int32_t dst_step,
                                         prim_size size, float threshold_lt, float value_lt, float threshold_gt,
                                         float value_gt);
// Dispatched. The same in place.
prim_status prim_threshold_lt_gt_val_inplace_f32(float* srcdst, int32_t step, prim_size size, float threshold_lt,
                                                 float value_lt, float threshold_gt, float value_gt);
// The sum of every element as a double: single-precision lanes within a row, double across
// rows (hint prim_hint_accurate: double throughout, even and odd positions in two sums, *sum =
// odd + even). prim_status_null_pointer null image or result, prim_status_bad_size side below
// 1; the step is not checked.
prim_status prim_sum_f32(const float* src, int32_t step, prim_size size, double* sum, int32_t hint);

} // extern "C"
