#pragma once
// Per-level kernels of the image routines, unchecked (pointers valid, width
// and height at least 1, steps in bytes, signed), for the *.levels.cpp files
// (and the tests, which see level 0's). Code compiled once calls the
// dispatched routines instead.
#include <cstdint>

#include "primitives/dispatch/prim_levels.h"
#include "primitives/image/prim_image_memory.h"
#include "primitives/image/prim_image_replicate.h"

PRIM_KERNELS_BEGIN

// One channel of one interleaved row (element k at src + 3k) into a plane
// row of n elements; the stream form ends with a fence.
void prim_copy_c3_to_plane_16_kernel(const uint16_t* src, uint16_t* dst, int32_t n);
void prim_copy_c3_to_plane_16_stream_kernel(const uint16_t* src, uint16_t* dst, int32_t n);
// Three planes into interleaved rows, streamed when `streaming` is non-zero.
void prim_copy_p3_to_c3_32_kernel(const float* const src[3], int64_t src_step, float* dst, int64_t dst_step,
                                  uint32_t width, uint32_t height, int32_t streaming);

// The threshold, sum and extrema kernels of the stats routines. `selector` 1 compares "greater than" (the only comparison used).
void prim_threshold_gt_val_f32_kernel(const float* src, int32_t src_step, float* dst, int32_t dst_step, int32_t width,
                                      int32_t height, const float* threshold, const float* value, int32_t selector);
void prim_threshold_lt_gt_val_f32_kernel(const float* src, int32_t src_step, float* dst, int32_t dst_step,
                                         int32_t width, int32_t height, const float* threshold_gt,
                                         const float* value_gt, const float* threshold_lt, const float* value_lt);
void prim_sum_f32_kernel(const float* src, int32_t step, int32_t width, int32_t height, double* sum);
// Minimum and maximum, starting from +FLT_MAX and -FLT_MAX (not infinities).
void prim_minmax_f32_kernel(const float* src, int32_t step, int32_t width, int32_t height, float* min, float* max);

// The look-up row kernel: each of the n samples becomes the table entry it
// indexes.
void prim_lut_apply_full_table_u16(uint16_t* row, int32_t n, const uint16_t* table);

// The level's own routines that other level code calls.
extern decltype(::prim_copy_f32) prim_copy_f32;
extern decltype(::prim_copy_replicate_border_c3_u8) prim_copy_replicate_border_c3_u8;
extern decltype(::prim_copy_replicate_border_c4_u8) prim_copy_replicate_border_c4_u8;
extern decltype(::prim_copy_replicate_border_16) prim_copy_replicate_border_16;
extern decltype(::prim_copy_replicate_border_c3_16) prim_copy_replicate_border_c3_16;
extern decltype(::prim_copy_replicate_border_c4_16) prim_copy_replicate_border_c4_16;
extern decltype(::prim_copy_replicate_border_32) prim_copy_replicate_border_32;
extern decltype(::prim_copy_replicate_border_c3_32) prim_copy_replicate_border_c3_32;
extern decltype(::prim_copy_replicate_border_c4_32) prim_copy_replicate_border_c4_32;

PRIM_KERNELS_END
