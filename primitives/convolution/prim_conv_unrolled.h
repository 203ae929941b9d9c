#pragma once
// Direct-sum convolution inner loops for float images that are wide compared
// with the kernel: one set each for one, three and four interleaved
// channels. Every destination sample of every channel is the sum of the
// kernel's taps times the source samples of its window, one tap serving all
// channels of a pixel, with single-precision products each rounded before it
// is added, in a fixed grouping per channel count and kernel width. Results
// are the same bits at every processor level; the kernels never touch the
// floating-point control state, so they follow the caller's rounding and
// flush-to-zero settings.
//
// Window: for destination pixel (y, x) the kernel-height x kernel-width block
// of source pixels whose top-left pixel is source pixel (y, x) relative to
// `src`. The caller provides every source row and column of every window.
//
// Taps: an array of kernel width x kernel height floats in reverse order (the
// last tap first), as the convolution spec holds it. The array is handed over
// as its first element `taps` and an index `tap_index` (the array's element
// n - 4 for the drivers, n the tap count): the tap of window row m, column t
// is taps[tap_index + 3 - m * tap_row - t]. The index may be negative (n < 4,
// and for the remainder kernels); no pointer outside the array is ever formed
// and no tap outside it is read.
//
// None of these routines checks its arguments or reports anything. Callers
// guarantee: non-null pointers, destination width and height and kernel
// width and height of at least 1, row steps that hold a whole row, a source
// readable over the windows, source and destination apart. A kernel reads
// exactly the source samples of its windows and the taps of its columns, and
// writes only the destination rectangle.
#include <cstdint>

#include "primitives/dispatch/prim_types.h"

// The sets: channel count and name infix.
#define PRIM_CONV_UNROLLED_SETS(X) X(1, ) X(3, _c3) X(4, _c4)

// Widths 1 to 7 of one set. X(channels, width, infix).
#define PRIM_CONV_UNROLLED_WIDTHS(X, C, infix)                                                                         \
    X(C, 1, infix) X(C, 2, infix) X(C, 3, infix) X(C, 4, infix) X(C, 5, infix) X(C, 6, infix) X(C, 7, infix)

// Kernels of widths 1 to 7: N columns of every kernel row, counted from the
// `src` and tap index they receive. `src_stride` and `dst_stride` are in
// floats. `kernel_size` gives only the kernel height; `tap_row` is the
// distance between kernel rows in the tap array (the full kernel width).
// With `store` non-zero kernel row 0 writes the destination (its previous
// content is never read); with `store` 0 every row is added to it. The
// _aligned forms require src, dst and both strides on 16-byte boundaries and
// give the same bits as the others.
#define PRIM_CONV_UNROLLED_NARROW_ARGS                                                                                 \
    (const float* src, int32_t src_stride, float* dst, int32_t dst_stride, prim_size dst_size, const float* taps,      \
     int64_t tap_index, int32_t tap_row, prim_size kernel_size, int32_t store)
// The eight-tap kernels: columns 0 to 8 * floor(kernel width / 8) - 1 of
// every kernel row in groups of eight, always writing the destination with
// the first group of kernel row 0. Kernel width at least 8.
#define PRIM_CONV_UNROLLED_WIDE_ARGS                                                                                   \
    (const float* src, int32_t src_stride, float* dst, int32_t dst_stride, prim_size dst_size, const float* taps,      \
     int64_t tap_index, int32_t tap_row, prim_size kernel_size)
// The drivers: steps in bytes (multiples of 4), the whole convolution of a
// dst_size destination with a kernel_size kernel; tap_index is normally
// kernel width x kernel height - 4 and tap_row the kernel width.
#define PRIM_CONV_UNROLLED_DRIVER_ARGS                                                                                 \
    (const float* src, int32_t src_step, prim_size dst_size, const float* taps, int64_t tap_index, int32_t tap_row,    \
     prim_size kernel_size, float* dst, int32_t dst_step)

#define PRIM_CONV_UNROLLED_DECLARE_NARROW(C, N, infix)                                                                 \
    void prim_conv_unrolled_w##N##infix##_f32 PRIM_CONV_UNROLLED_NARROW_ARGS;                                          \
    void prim_conv_unrolled_w##N##infix##_f32_aligned PRIM_CONV_UNROLLED_NARROW_ARGS;
#define PRIM_CONV_UNROLLED_DECLARE_SET(C, infix)                                                                       \
    PRIM_CONV_UNROLLED_WIDTHS(PRIM_CONV_UNROLLED_DECLARE_NARROW, C, infix)                                             \
    void prim_conv_unrolled_w8##infix##_f32 PRIM_CONV_UNROLLED_WIDE_ARGS;                                              \
    void prim_conv_unrolled_w8##infix##_f32_aligned PRIM_CONV_UNROLLED_WIDE_ARGS;                                      \
    void prim_conv_unrolled##infix##_f32 PRIM_CONV_UNROLLED_DRIVER_ARGS;

// Every routine here is dispatched.
extern "C" {
PRIM_CONV_UNROLLED_SETS(PRIM_CONV_UNROLLED_DECLARE_SET)
} // extern "C"
