#pragma once
// Per-level kernels of the vector routines, without checks, for the other
// *.levels.cpp files (and the tests, which see level 0's). Code compiled
// once calls the dispatched routines instead.
#include <cstddef>
#include <cstdint>

#include "primitives/dispatch/prim_levels.h"
#include "primitives/vector/prim_vec_copy.h"

PRIM_KERNELS_BEGIN

// Row kernels of the float arithmetic.
void prim_vec_add_f32_kernel(const float* src1, const float* src2, float* dst, size_t len);
void prim_vec_add_inplace_f32_kernel(const float* src, float* srcdst, size_t len);
void prim_vec_mul_const_f32_kernel(const float* src, float value, float* dst, size_t len);
void prim_vec_sub_f32_kernel(const float* src1, const float* src2, float* dst, size_t len);

// The level's own copy routine.
extern decltype(::prim_vec_copy_f32) prim_vec_copy_f32;

PRIM_KERNELS_END
