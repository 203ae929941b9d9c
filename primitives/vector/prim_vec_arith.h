#pragma once
// Element-wise arithmetic on float arrays, square and square root, and the 16-bit
// black-level subtract and left shift. Every float element is one IEEE single-precision
// operation under the caller's rounding and flush settings. A destination may be the very
// array of a source; partial overlap is not supported. Status: prim_status_null_pointer
// null pointer, then prim_status_bad_size length below 1, nothing written on an error (the
// orders that differ are noted).
#include <cstdint>

#include "primitives/dispatch/prim_status.h"

extern "C" {

// Dispatched.
prim_status prim_vec_add_f32(const float* src1, const float* src2, float* dst, int32_t len);
prim_status prim_vec_add_inplace_f32(const float* src, float* srcdst, int32_t len);
prim_status prim_vec_add_const_inplace_f32(float value, float* srcdst, int32_t len);
// dst = src2 - src1 (second minus first).
prim_status prim_vec_sub_f32(const float* src1, const float* src2, float* dst, int32_t len);
prim_status prim_vec_sub_const_inplace_f32(float value, float* srcdst, int32_t len);
prim_status prim_vec_mul_const_f32(const float* src, float value, float* dst, int32_t len);
prim_status prim_vec_mul_const_inplace_f32(float value, float* srcdst, int32_t len);
prim_status prim_vec_sqr_f32(const float* src, float* dst, int32_t len);
// Warning 3 when any element is below 0 (its result is the default NaN).
prim_status prim_vec_sqrt_f32(const float* src, float* dst, int32_t len);
prim_status prim_vec_sqrt_inplace_f32(float* srcdst, int32_t len);
// Saturating x - value, then divided by 2^scale with ties to even (scale 1
// to 16), or multiplied by 2^-scale with saturation (scale below 0); scale
// above 16 zeroes the array.
prim_status prim_vec_sub_const_scaled_inplace_u16(uint16_t value, uint16_t* srcdst, int32_t len, int32_t scale);
prim_status prim_vec_sub_const_scaled_u16(const uint16_t* src, uint16_t value, uint16_t* dst, int32_t len,
                                          int32_t scale);
// Shift left, bits beyond bit 15 lost; shift above 15 zeroes, below 0 is prim_status_bad_shift.
prim_status prim_vec_lshift_const_inplace_u16(int32_t shift, uint16_t* srcdst, int32_t len);

// Called directly.
prim_status prim_vec_add_const_f32(const float* src, float value, float* dst, int32_t len);
prim_status prim_vec_sub_const_f32(const float* src, float value, float* dst, int32_t len);

} // extern "C"
