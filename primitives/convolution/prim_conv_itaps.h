#pragma once
// Convolution of 8-bit (1, 3 or 4 channels) and 16-bit signed (one channel)
// images with signed 16-bit integer taps: the builder of the integer-tap
// convolution record, the row drivers the generic driver finds in its
// integer-tap slots, and their kernels and conversions.
//
// Products of a sample and a tap are summed in 32-bit integers that wrap on
// overflow (the 16-bit per-pixel path sums exactly in 64 bits). The builder
// refuses kernels whose 8-bit sums could leave half the 32-bit range, so a
// record it built never wraps; a record filled by hand may. Where a path
// converts through floats it rounds as the thread's rounding field says: the
// drivers set that field for the two-dimensional 8-bit path and the 16-bit
// vector path (toward zero in mode prim_round_zero, to nearest otherwise) and
// put the caller's control word back before they return; the other paths
// round as the caller has it. A float that is not a number converts to 0 and
// one beyond the 32-bit range to its nearest end, before any offset is added
// and the result is saturated to the sample range.
//
// Every routine declared here is dispatched.
#include <cstdint>

#include "primitives/convolution/prim_conv.h"

// Division forms of the integer-tap record (prim_conv_spec.divisor_kind).
inline constexpr int32_t prim_conv_no_division = 0;
inline constexpr int32_t prim_conv_shift_division = 1;   // by 2^shift
inline constexpr int32_t prim_conv_general_division = 2; // by an integer divisor

// The builder's limits: shifts 1 .. 30, divisors 1 .. 2^24 (every one exact
// as a float, so the float, double and integer divisors agree), and for 8-bit
// data taps whose magnitudes sum to at most 4210752 (255 times that stays
// below 2^30, leaving room for every rounding addend).
inline constexpr int32_t prim_conv_itaps_max_shift = 30;
inline constexpr int32_t prim_conv_itaps_max_divisor = 1 << 24;
inline constexpr int64_t prim_conv_itaps_max_tap_sum_u8 = 4210752;
// 16-bit sums stay in 32 bits on the vector path only while the tap
// magnitudes sum to at most this (65534 x 32768 < 2^31); larger kernels are
// summed pixel by pixel in 64 bits.
inline constexpr int64_t prim_conv_itaps_vector_tap_sum_s16 = 65534;

extern "C" {

// Builds an integer-tap convolution record in `spec` (a block of at least the spec_size that
// prim_conv_sizes reports for kernel type prim_type_s16) from kw x kh taps, row-major, applied as
// handed over. divisor_kind prim_conv_no_division ignores `divisor`; prim_conv_shift_division takes
// it as the shift s (results divided by 2^s); prim_conv_general_division as the divisor.
// round_mode: prim_round_zero, _near or _half_away, optionally with prim_round_flag, which the
// 8-bit vector paths read (stored as given). Data: prim_type_u8 with 1, 3 or 4 channels,
// prim_type_s16 with 1. The output offset and sum bias are set to 0. The kernel may lie inside the
// block. Checks in order, the block untouched on failure: prim_status_null_pointer null pointer;
// prim_status_bad_size a side below 1; prim_status_bad_data_type data type;
// prim_status_channel_error channels; prim_status_bad_rounding_mode rounding mode;
// prim_status_bad_arg divisor kind other than prim_conv_no_division, prim_conv_shift_division,
// prim_conv_general_division, or a divisor outside 1 .. 2^24 (0 included); prim_status_bad_shift a
// shift outside 1 .. 30; prim_status_bad_range 8-bit taps whose magnitudes sum above
// prim_conv_itaps_max_tap_sum_u8.
prim_status prim_conv_init_itaps(const int16_t* kernel, prim_size kernel_size, int32_t divisor_kind, int32_t divisor,
                                 int32_t data_type, int32_t channels, int32_t round_mode, uint8_t* spec);

// Row drivers (the prim_conv_row_driver contract): src is the source pixel
// under output pixel (0, 0), its window readable; steps in bytes; spec the
// 64-byte aligned record with the integer-tap fields filled; work the 64-byte
// aligned work area that prim_conv_sizes sizes for kernel type prim_type_s16.
// Nothing is checked; the result is always 0.
int32_t prim_conv_rows_itaps_u8(const void* src, int32_t src_step, void* dst, int32_t dst_step, int32_t width,
                                int32_t height, const prim_conv_spec* spec, uint8_t* work);
int32_t prim_conv_rows_itaps_c3_u8(const void* src, int32_t src_step, void* dst, int32_t dst_step, int32_t width,
                                   int32_t height, const prim_conv_spec* spec, uint8_t* work);
int32_t prim_conv_rows_itaps_c4_u8(const void* src, int32_t src_step, void* dst, int32_t dst_step, int32_t width,
                                   int32_t height, const prim_conv_spec* spec, uint8_t* work);
int32_t prim_conv_rows_itaps_s16(const void* src, int32_t src_step, void* dst, int32_t dst_step, int32_t width,
                                 int32_t height, const prim_conv_spec* spec, uint8_t* work);

// Row kernels: sum[i] (i < channels x width) set (row_index 0) or increased
// by the sum over k < kw of u(k) x row[i + channels x k], u(k) being element
// k mod 2 of tap vector k / 2 of pair_row (tap vectors: a pair of taps
// repeated four times, 16 bytes). Sums wrap at 32 bits.
void prim_conv_row_itaps_u8_kernel(const uint8_t* row, int32_t* sum, int32_t width, const int16_t* pair_row, int32_t kw,
                                   int32_t row_index);
void prim_conv_row_itaps_c3_u8_kernel(const uint8_t* row, int32_t* sum, int32_t width, const int16_t* pair_row,
                                      int32_t kw, int32_t row_index);
void prim_conv_row_itaps_c4_u8_kernel(const uint8_t* row, int32_t* sum, int32_t width, const int16_t* pair_row,
                                      int32_t kw, int32_t row_index);
void prim_conv_row_itaps_s16_kernel(const int16_t* row, int32_t* sum, int32_t width, const int16_t* pair_row,
                                    int32_t kw, int32_t row_index);

// Column sums of 8-bit rows with n >= 3 taps c_j = taps[n - 1 - j]: the
// two-row tap area for prim_conv_col_sum2_u8 (returns 1), the sums of two
// output rows (upper, and lower sum_stride bytes after it; nothing written
// when w < 8) and the sums of one output row from its pair-tap area (vector
// k = (c_2k, c_2k+1), an odd last one (c_n-1, 0)). Sums wrap at 32 bits.
int32_t prim_conv_build_two_row_taps(const int16_t* taps, int32_t n, int16_t* area);
void prim_conv_col_sum2_u8(const uint8_t* src, int32_t* upper, int32_t w, const int16_t* taps, int32_t n,
                           int32_t src_step, int32_t sum_stride);
void prim_conv_col_sum_u8(const uint8_t* src, int32_t* sum, int32_t w, const int16_t* taps, int32_t n,
                          int32_t src_step);

// Sum rows to samples. Scale: shift 0 multiplies by *scale (float, current
// rounding), any other shift divides by 2^shift rounding to nearest with ties
// to even. Divide: by the divisor form `divisor_kind` with the rounding mode
// `mode` (its low four bits); any other divisor form writes nothing. The
// 8-bit ones add `offset`; all saturate.
void prim_conv_scale_s32_u8(const int32_t* sum, int32_t n, uint8_t* dst, const float* scale, int32_t shift,
                            int32_t offset);
void prim_conv_divide_s32_u8(const int32_t* sum, int32_t n, uint8_t* dst, const float* divisor, int32_t shift,
                             int32_t mode, int32_t offset, int32_t divisor_kind);
// Divide (16-bit): by *factor when shift is 0, times *factor otherwise, in
// double; mode 2 rounds half away from zero, other modes as the rounding
// field says.
void prim_conv_scale_s32_s16(const int32_t* sum, int32_t n, int16_t* dst, const float* scale, int32_t shift);
void prim_conv_divide_s32_s16(const int32_t* sum, int32_t n, int16_t* dst, const float* factor, int32_t shift,
                              int32_t mode);

} // extern "C"
