#pragma once
// Vector power: every element of a float array raised to one exponent. Exponents 0, 1, 2 to 9, -1
// to -4, 0.5, -0.5 and 1.5 take exact shortcuts (fill, copy, left-to-right products, reciprocal,
// square root, reciprocal square root, x * sqrt(x)); every other exponent takes the general path.
// Special values follow IEEE 754 pow. Status: prim_status_bad_size len below 1, then
// prim_status_null_pointer a null pointer (nothing written, floating-point state untouched); 18
// when an element hit a pole from the reciprocal kernels, 19 when an element lay outside the
// domain; 0 otherwise. Runs under prim_vmath_fp_guard, so the caller's rounding and flush settings
// do not change the results. The destination may be the source.
#include <cstdint>

#include "primitives/dispatch/prim_status.h"

extern "C" {

// Dispatched.
prim_status prim_vmath_pow_scalar_f32(const float* src, float* dst, int32_t len, float exponent);

} // extern "C"
