#pragma once
// Reduction of one-channel float images (nominally [0, 1]) to unsigned
// 16-bit samples on `levels` evenly spaced levels over 0 .. 65535 (256
// levels give 0, 257, 514, ... 65535), plain or dithered by error diffusion
// (Floyd-Steinberg, Jarvis-Judice-Ninke, Stucki) or a 4 x 4 Bayer matrix,
// with the rounding thresholds optionally randomised by a noise amount of 0
// to 100 (fixed seeds: equal calls give equal outputs). Both entries are
// dispatched.
//
// Level arithmetic in single precision: L = levels - 1, s = 1 / L, for a
// sample v: k = L * v toward zero, q = k * s, r = v - q; the level is k + 1
// when r exceeds the kind's threshold, else k. Output samples come from the
// level index in integers: index * 65535 / L toward zero, or rounded to
// nearest for Floyd-Steinberg and for ordered dither with noise.
//
// Samples outside [0, 1] never fail: plain and ordered reduction clamp the
// sample to [0, 1] (NaN to 0); error diffusion gives 65535 from 1 up and 0
// below 2^-23 (Floyd-Steinberg) or below 0 (the others), NaN included, and
// such pixels pass no error on. Jarvis-Judice-Ninke and Stucki gather the
// errors of the rows above (A two up, B one up) and of the current row C as
//   t(i) = (wA(i) * A[x-2+i] + wB(i) * B[x-2+i]) + wC(i) * C[x-2+i], i = 0..3
//          (no C term for i = 2, 3),
//   sum  = ((t0 + t1) + (t2 + t3)) + (wA(4) * A[x+2] + wB(4) * B[x+2]),
// times 1/48 or 1/42 in single precision, added to the sample.
#include <cstdint>

#include "primitives/dispatch/prim_status.h"
#include "primitives/dispatch/prim_types.h"

inline constexpr int32_t prim_dither_none = 0;
inline constexpr int32_t prim_dither_fs = 1;
inline constexpr int32_t prim_dither_jjn = 2;
inline constexpr int32_t prim_dither_stucki = 3;
inline constexpr int32_t prim_dither_ordered = 4;

extern "C" {

// Checks in order: prim_status_null_pointer src or dst null; prim_status_bad_size a side below 1;
// prim_status_noise_range noise above 100; prim_status_dither_levels levels outside 2 .. 65536;
// prim_status_bad_dither a kind outside prim_dither_none .. prim_dither_ordered;
// prim_status_null_pointer a null buffer for prim_dither_fs, prim_dither_jjn and
// prim_dither_stucki, and for prim_dither_ordered with noise. Steps are not checked;
// prim_dither_none advances rows by the steps in bytes, the other kinds by the whole samples they
// hold. `buffer` (any alignment) holds at least what prim_reduce_bits_buffer_size returns for the
// same kind, noise and width.
prim_status prim_reduce_bits_f32(const float* src, int32_t src_step, uint16_t* dst, int32_t dst_step, prim_size size,
                                 uint32_t noise, int32_t dither_kind, int32_t levels, void* buffer);

// The work buffer's size in bytes. Checks in order: prim_status_null_pointer size null;
// prim_status_bad_size width below 1 (or a size beyond int32); prim_status_channel_error a layout
// other than prim_channels_c1, prim_channels_c3, prim_channels_c4 or prim_channels_ac4;
// prim_status_noise_range noise above 100; prim_status_bad_dither an unknown kind (nothing stored).
prim_status prim_reduce_bits_buffer_size(int32_t layout, int32_t width, uint32_t noise, int32_t dither_kind,
                                         int32_t* size);

} // extern "C"
