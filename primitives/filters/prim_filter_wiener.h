#pragma once
// Adaptive Wiener filter of one-channel float images.
//
// In each pixel's mw x mh window it takes the mean m and the sum of squared
// deviations v (N = mw * mh times the local variance) and moves the pixel
// toward m by the share of v that the noise explains:
//   out = m + (v - nu) / v * (src - m),  v = max(v, nu),
// with the noise power nu = N * range^2 * level, range the spread (max - min)
// of the source block that the windows cover. The anchor (ax, ay) counts the
// columns right of and the rows below the pixel that its window covers, so
// the window spans columns x - (mw - 1 - ax) .. x + ax and rows
// y - (mh - 1 - ay) .. y + ay. No border is built: that whole block of
// (w + mw - 1) x (h + mh - 1) pixels must be readable memory. Source and
// destination must not overlap. Single precision throughout; the window
// sums are carried from row to row, so the cost per pixel does not grow
// with the mask.
#include <cstdint>

#include "primitives/dispatch/prim_status.h"
#include "primitives/dispatch/prim_types.h"

extern "C" {

// Dispatched. Work-buffer bytes: ((w + mw + 6) rounded down to 4) * 16 + 15 for one channel,
// ((w * channels + 6) rounded down to 4) * 16 + 15 for three or four.
// prim_status_null_pointer null out, prim_status_bad_size a side below 1,
// prim_status_channel_count channels not 1, 3 or 4, prim_status_bad_mask_size a mask side
// below 2, prim_status_buffer_too_large more than 2^31 - 1 bytes.
prim_status prim_filter_wiener_buffer_size(prim_size size, prim_size mask, int32_t channels, int32_t* buffer_size);

// Dispatched. The noise level (in [0, 1), relative to range^2) is read through `noise`; a level
// below 2^-23 asks for an estimate from the image, which is written back (0 for a constant block).
// Checks in order, before anything is written: prim_status_null_pointer null src, dst, noise or
// buffer; prim_status_bad_size a side below 1; prim_status_bad_mask_size a mask side below 2;
// prim_status_bad_anchor an anchor outside the mask; prim_status_bad_step a step below 1;
// prim_status_step_alignment a step that is not a whole number of floats; prim_status_bad_step a
// step below the row (width * 4 bytes); prim_status_bad_noise_level a level below 0, not below 1,
// or not a number; prim_status_buffer_too_large a buffer beyond 2^31 - 1 bytes;
// prim_status_bad_size a covered block beyond 2^31 - 1 rows. When nu falls below 2^-23 the
// destination is a copy of the source.
prim_status prim_filter_wiener_f32(const float* src, int32_t src_step, float* dst, int32_t dst_step, prim_size size,
                                   prim_size mask, prim_point anchor, float* noise, uint8_t* buffer);

// Dispatched. The same filter with the noise level applied as given, never
// estimated, however small it is: for callers that scale an estimate.
prim_status prim_filter_wiener_given_f32(const float* src, int32_t src_step, float* dst, int32_t dst_step,
                                         prim_size size, prim_size mask, prim_point anchor, float noise,
                                         uint8_t* buffer);

// The smallest and largest pixel of a float image, through prim_minmax_f32_kernel.
// prim_status_null_pointer null src, min or max, prim_status_bad_size a side below 1; the step is
// not checked. Not dispatched.
prim_status prim_minmax_f32(const float* src, int32_t step, prim_size size, float* min, float* max);

} // extern "C"
