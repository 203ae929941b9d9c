#pragma once
// Mean and in-place threshold of float arrays.
#include <cstdint>

#include "primitives/dispatch/prim_status.h"

extern "C" {

// *mean = the mean of src[0..len-1]: the double sum (fast summation for
// hint prim_hint_fast, accurate for any other hint) rounded to single
// precision, divided by len in double precision, rounded to single.
// prim_status_null_pointer src or mean null, prim_status_bad_size len below 1.
prim_status prim_vec_mean_f32(const float* src, int32_t len, float* mean, int32_t hint);

// Dispatched. x becomes valueLT unless levelLT <= x (NaNs too), else valueGT when
// levelGT < x. prim_status_null_pointer, prim_status_bad_size,
// prim_status_threshold_order when levelLT > levelGT.
prim_status prim_vec_threshold_lt_gt_val_inplace_f32(float* srcdst, int32_t len, float level_lt, float value_lt,
                                                     float level_gt, float value_gt);

} // extern "C"

// The summations behind the mean (no checks).
double prim_vec_sum_f32_fast(const float* src, int32_t len);
double prim_vec_sum_f32_accurate(const float* src, int32_t len);
