#pragma once
// Direct-sum convolution of one-channel double images with double taps.
//
// Taps are handed over as the convolution record holds them: the kernel
// rotated by 180 degrees, so that for a kw x kh kernel tap (row k, column m)
// of the kernel as the caller wrote it is taps[kw * kh - 1 - (k * kw + m)],
// and it weights the window sample m columns right of and k rows below the
// window origin. Every sum is a sum of double products in a fixed grouping,
// the same bits at every processor level; no routine touches the
// floating-point control, so the caller's rounding and flush settings hold.
//
// Steps are in bytes and must be multiples of 8 (prim_status_step_alignment otherwise: rows are
// addressed in whole doubles). Every check comes before anything is written.
//
// Every routine declared here is dispatched.
#include <cstdint>

#include "primitives/convolution/prim_conv.h"
#include "primitives/dispatch/prim_status.h"
#include "primitives/dispatch/prim_types.h"

extern "C" {

// The row driver of one-channel double data in the generic driver's table:
// src is the source pixel under output pixel (0, 0), the record's kernel_f64
// holds the taps, work is the 64-byte aligned work area of the buffer. Runs
// prim_conv_f64 on the window origin and returns its status.
int32_t prim_conv_direct_f64(const void* src, int32_t src_step, void* dst, int32_t dst_step, int32_t width,
                             int32_t height, const prim_conv_spec* spec, uint8_t* work);

// The whole convolution by kernel shape: one column (prim_conv_f64_cols), one row
// (prim_conv_f64_rows), else the two-dimensional filter, which cuts every kernel row into groups of
// three to five taps and adds each group's sum to the destination row, kernel row by kernel row.
// `origin` is the window origin of output pixel (0, 0); `anchor` is where the output pixel lies in
// its window (the window is already placed by `origin`). prim_status_null_pointer null pointer
// (work area first); prim_status_bad_size a side below 1; prim_status_bad_step dst_step below 8 x W
// or src_step below 8 x W (8 x (W + kw - 1) for a one-row kernel); prim_status_step_alignment a
// step not a multiple of 8.
prim_status prim_conv_f64(const double* origin, int32_t src_step, double* dst, int32_t dst_step, prim_size size,
                          const double* taps, prim_size kernel_size, prim_point anchor, uint8_t* work);

// One kernel row of t taps: dst[x] = sum over i of taps[t - 1 - i] x src[x + i].
// prim_status_null_pointer; prim_status_bad_size a side or t below 1; prim_status_bad_step src_step
// below 8 x (W + t - 1) or dst_step below 8 x W; prim_status_step_alignment.
prim_status prim_conv_f64_rows(const double* src, int32_t src_step, double* dst, int32_t dst_step, prim_size size,
                               const double* taps, int32_t t);

// One kernel column of kh taps: dst(x, y) = sum over k of taps[kh - 1 - k] x src(x, y + k). Columns
// of more than 15 pixels with more than two taps and a work area take the cached form.
// prim_status_null_pointer; prim_status_bad_size a side or kh below 1; prim_status_bad_step a step
// below 8 x W; prim_status_step_alignment.
prim_status prim_conv_f64_cols(const double* src, int32_t src_step, double* dst, int32_t dst_step, prim_size size,
                               const double* taps, int32_t kh, uint8_t* work);

// The column filter for wide images: 1 when it has filtered the image, 0
// when it declines (fewer than three taps; also a null pointer or a side
// below 1). Images larger than the largest cache are written with
// non-temporal stores. Steps unchecked (prim_conv_f64_cols checks them).
int32_t prim_conv_f64_cols_cached(const double* src, int32_t src_step, double* dst, int32_t dst_step, int32_t width,
                                  int32_t height, const double* taps, int32_t kh, uint8_t* work);

} // extern "C"
