#pragma once
// Point-wise arithmetic on one-channel float images: multiplication by a
// constant, square and square root (the difference is in prim_image_arith.h),
// one IEEE single-precision operation per pixel. Rows are walked one by one
// with their steps (signed, in bytes), each element read before its own
// result is stored; rows are never merged. A destination may be a source only
// with the same pointer and step. Every entry is dispatched.
//
// Checks in order: prim_status_null_pointer a null pointer, prim_status_bad_size a side below 1,
// then where noted prim_status_bad_step for a step below 1. The square and the square root use
// their steps rounded down to a multiple of 4 bytes, and refuse (prim_status_bad_step) destination
// rows that would overlap (a rounded step below the row's bytes with more than one row), which
// would apply the operation to one row several times.
#include <cstdint>

#include "primitives/dispatch/prim_status.h"
#include "primitives/dispatch/prim_types.h"

extern "C" {

// Every pixel x becomes x * value (0 and 1 are not special).
prim_status prim_mul_const_inplace_f32(float value, float* srcdst, int32_t step, prim_size size);
// dst = src * value.
prim_status prim_mul_const_f32(const float* src, int32_t src_step, float value, float* dst, int32_t dst_step,
                               prim_size size);
// dst = src * src; prim_status_bad_step as above.
prim_status prim_sqr_f32(const float* src, int32_t src_step, float* dst, int32_t dst_step, prim_size size);
// Every pixel becomes its square root; prim_status_bad_step as above. Returns the warning
// prim_status_sqrt_negative when any pixel was below zero (it becomes NaN;
// -0 and NaN are not below zero), with every other pixel still written.
prim_status prim_sqrt_inplace_f32(float* srcdst, int32_t step, prim_size size);

} // extern "C"
