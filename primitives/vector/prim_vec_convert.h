#pragma once
// Conversions between float arrays and 8- and 16-bit integer samples.
//
// Widening is exact. Narrowing multiplies by 2^-scale, rounds by the code
// (prim_round_zero, prim_round_near, any other value ties away from zero), saturates to
// the destination range and maps NaN and infinities to fixed values. Results never depend
// on the caller's rounding mode, and the caller's rounding mode and invalid-operation flag
// are untouched. Status: prim_status_null_pointer null pointer (tested first),
// prim_status_bad_size length below 1, else 0.
#include <cstdint>

#include "primitives/dispatch/prim_status.h"

extern "C" {

// Dispatched.
prim_status prim_vec_convert_u16_f32(const uint16_t* src, float* dst, int32_t len);
prim_status prim_vec_convert_f32_u16(const float* src, uint16_t* dst, int32_t len, int32_t round_mode, int32_t scale);

// Called directly.
prim_status prim_vec_convert_f32_s16(const float* src, int16_t* dst, int32_t len, int32_t round_mode, int32_t scale);
prim_status prim_vec_convert_f32_u8(const float* src, uint8_t* dst, int32_t len, int32_t round_mode, int32_t scale);

} // extern "C"
