#pragma once
// Per-level kernels of the vector routines, without checks, for the other
// *.levels.cpp files (and the tests, which see level 0's). Code compiled
// once calls the dispatched routines instead.
#include <cstddef>
#include <cstdint>

#include "primitives/dispatch/prim_levels.h"
#include "primitives/vector/prim_vec_arith.h"
#include "primitives/vector/prim_vec_convert.h"
#include "primitives/vector/prim_vec_copy.h"
#include "primitives/vector/prim_vmath.h"

PRIM_KERNELS_BEGIN

// Row kernels of the float arithmetic.
void prim_vec_add_f32_kernel(const float* src1, const float* src2, float* dst, size_t len);
void prim_vec_add_inplace_f32_kernel(const float* src, float* srcdst, size_t len);
void prim_vec_mul_const_f32_kernel(const float* src, float value, float* dst, size_t len);
void prim_vec_sub_f32_kernel(const float* src1, const float* src2, float* dst, size_t len);

// The level's own routines that other level code calls.
extern decltype(::prim_vec_copy_f32) prim_vec_copy_f32;
extern decltype(::prim_vec_sqr_f32) prim_vec_sqr_f32;
extern decltype(::prim_vec_sqrt_inplace_f32) prim_vec_sqrt_inplace_f32;
extern decltype(::prim_vec_convert_f32_u16) prim_vec_convert_f32_u16;
extern decltype(::prim_vmath_pow_scalar_f32) prim_vmath_pow_scalar_f32;

PRIM_KERNELS_END
