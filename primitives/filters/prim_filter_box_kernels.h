#pragma once
// Running-sum kernels of the box filter (one-channel float), one level's set.
// For the *.levels.cpp files (and the tests, which see level 0's).
//
// Every kernel computes, for each output pixel (x, y) of a w x h region, the
// sum of the mw x mh window whose top-left pixel is window-area pixel (x, y)
// times r = 1 / (float(mw) * float(mh)), all in single precision:
// - row sums of mw pixels, formed by the kernel's class of mask width and
//   carried along the row in four lanes (x mod 4) for the wide classes;
// - a column accumulator of mh - 1 row sums, summed once at the top of the
//   region and then moved down (newest row added, oldest subtracted).
// Kernels with a separate destination keep the row sums and the accumulator
// in the destination's own rows (no work memory); the in-place kernels keep
// them in a ring of min(mh, h) rows (16-byte aligned; a row pitch of w
// rounded up to 4 floats, w floats for the generic kernel), so each image
// row is read only before it is overwritten. Steps are in bytes and used in
// whole floats. The kernels check nothing (the box filter's entry did).
//
// Preconditions of the four-lane kernels: w >= 5, h >= 2, mw >= 2, mh >= 2
// and a mask width of their class; the aligned ("_a" and the sum4k2 aligned
// forms) also 16-byte aligned rows and steps (out of place: window origin,
// destination and both steps; in place: srcdst, step and window origin).
// The generic kernels take any size and mask but 1 x 1 (in place, 1 x 1
// writes nothing). Aligned and unaligned forms give the same bits.
#include <cstdint>

#include "primitives/dispatch/prim_levels.h"
#include "primitives/dispatch/prim_types.h"

#define PRIM_BOX_KERNEL_ARGS                                                                                           \
    const float *src, int32_t src_step, float *dst, int32_t dst_step, prim_size size, prim_size mask
#define PRIM_BOX_INPLACE_KERNEL_ARGS float *srcdst, int32_t step, prim_size size, prim_size mask, float *ring

PRIM_KERNELS_BEGIN

void prim_filter_box_f32_kernel(PRIM_BOX_KERNEL_ARGS);
void prim_filter_box_f32_kernel_4k0_a(PRIM_BOX_KERNEL_ARGS);
void prim_filter_box_f32_kernel_4k0_u(PRIM_BOX_KERNEL_ARGS);
void prim_filter_box_f32_kernel_4k1_a(PRIM_BOX_KERNEL_ARGS);
void prim_filter_box_f32_kernel_4k1_u(PRIM_BOX_KERNEL_ARGS);
void prim_filter_box_f32_kernel_4k2_u(PRIM_BOX_KERNEL_ARGS);
void prim_filter_box_sum3_f32(PRIM_BOX_KERNEL_ARGS);
void prim_filter_box_sum5_f32(PRIM_BOX_KERNEL_ARGS);
void prim_filter_box_sum7_f32(PRIM_BOX_KERNEL_ARGS);
void prim_filter_box_sum4k2_f32(PRIM_BOX_KERNEL_ARGS);
void prim_filter_box_sum4k3_f32(PRIM_BOX_KERNEL_ARGS);
void prim_filter_box_inplace_f32_kernel(PRIM_BOX_INPLACE_KERNEL_ARGS);
void prim_filter_box_inplace_f32_kernel_4k0_a(PRIM_BOX_INPLACE_KERNEL_ARGS);
void prim_filter_box_inplace_f32_kernel_4k0_u(PRIM_BOX_INPLACE_KERNEL_ARGS);
void prim_filter_box_inplace_f32_kernel_4k1_a(PRIM_BOX_INPLACE_KERNEL_ARGS);
void prim_filter_box_inplace_f32_kernel_4k1_u(PRIM_BOX_INPLACE_KERNEL_ARGS);
void prim_filter_box_inplace_f32_kernel_4k2_u(PRIM_BOX_INPLACE_KERNEL_ARGS);
void prim_filter_box_sum3_inplace_f32(PRIM_BOX_INPLACE_KERNEL_ARGS);
void prim_filter_box_sum5_inplace_f32(PRIM_BOX_INPLACE_KERNEL_ARGS);
void prim_filter_box_sum7_inplace_f32(PRIM_BOX_INPLACE_KERNEL_ARGS);
void prim_filter_box_sum4k2_inplace_f32(PRIM_BOX_INPLACE_KERNEL_ARGS);
void prim_filter_box_sum4k3_inplace_f32(PRIM_BOX_INPLACE_KERNEL_ARGS);

PRIM_KERNELS_END
