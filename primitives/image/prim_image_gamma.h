#pragma once
// BT.709 transfer curves on one image held as three float planes (processed
// in the order 0, 1, 2), on values normalised to [v_min, v_max]: the forward
// curve (linear light to signal) and its inverse, into other planes or in
// place. Neither clamps: samples outside the range continue the end
// segments. Every entry is dispatched.
//
// Checks in order: prim_status_bad_range unless v_max - v_min, in single precision, is above 0 (a
// NaN range is refused too); prim_status_null_pointer a null array or plane pointer;
// prim_status_bad_size a side below 1; prim_status_bad_step a step below 1. Nothing is written on
// an error; otherwise 0, non-numbers coming out as non-numbers.
//
// With d = v - v_min, range = v_max - v_min and t = d / range:
//   forward: t < 0.018 gives d * 4.5 + v_min, else
//            (1.099 * t^0.45 - 0.099) * range + v_min;
//   inverse: t < 0.0812 gives d / 4.5 + v_min, else
//            ((t + 0.099) / 1.099)^(1 / 0.45) * range + v_min.
// The inverse threshold 0.0812 lies above the forward curve's linear end
// (0.081), so the inverse falls back by about 5e-5 of the range at 0.0812,
// and forward(inverse(y)) differs from y for y in [0.081, 0.08125).
#include <cstdint>

#include "primitives/dispatch/prim_status.h"
#include "primitives/dispatch/prim_types.h"

extern "C" {

prim_status prim_gamma_fwd_p3_f32(const float* const src[3], int32_t src_step, float* const dst[3], int32_t dst_step,
                                  prim_size size, float v_min, float v_max);
prim_status prim_gamma_fwd_p3_inplace_f32(float* const planes[3], int32_t step, prim_size size, float v_min,
                                          float v_max);
prim_status prim_gamma_inv_p3_f32(const float* const src[3], int32_t src_step, float* const dst[3], int32_t dst_step,
                                  prim_size size, float v_min, float v_max);
prim_status prim_gamma_inv_p3_inplace_f32(float* const planes[3], int32_t step, prim_size size, float v_min,
                                          float v_max);

} // extern "C"
