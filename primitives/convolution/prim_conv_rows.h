#pragma once
// Row drivers of the convolution for 8- and 16-bit samples with the float
// taps of a convolution record (prim_conv_init for that data type and channel
// count). The generic driver runs them on the rectangles it cuts; they are
// declared here so that each level's own can be run and compared.
//
// Each convolves a width x height rectangle of 1, 3 or 4 interleaved
// channels: src is the source pixel under output pixel (0, 0), its window of
// kw x kh pixels around every output pixel readable; steps are in bytes;
// spec is the 64-byte aligned record; work is a 16-byte aligned area of two
// float rows of (channels x width rounded up to 4) floats. Nothing is
// checked; the result is always 0.
//
// Two paths. Kernels of at least 3 columns on rectangles of more than 16
// samples per row (and, for 16-bit data, taps whose magnitudes sum within
// the sample range) sum two output rows at a time in the work rows and round
// them to nearest, ties to even, whatever the convolution record's rounding mode.
// Every other rectangle is summed pixel by pixel and rounded by the
// convolution record's mode. Both saturate to the sample range; a sum that is not
// a number gives 0.
#include <cstdint>

#include "primitives/convolution/prim_conv.h"

extern "C" {

// Dispatched.
#define KV_CONV_ROW_DRIVER(name)                                                                                       \
    int32_t name(const void* src, int32_t src_step, void* dst, int32_t dst_step, int32_t width, int32_t height,        \
                 const prim_conv_spec* spec, uint8_t* work)
KV_CONV_ROW_DRIVER(prim_conv_rows_ftaps_u8);
KV_CONV_ROW_DRIVER(prim_conv_rows_ftaps_c3_u8);
KV_CONV_ROW_DRIVER(prim_conv_rows_ftaps_c4_u8);
KV_CONV_ROW_DRIVER(prim_conv_rows_ftaps_s16);
KV_CONV_ROW_DRIVER(prim_conv_rows_ftaps_c3_s16);
KV_CONV_ROW_DRIVER(prim_conv_rows_ftaps_c4_s16);
KV_CONV_ROW_DRIVER(prim_conv_rows_ftaps_u16);
KV_CONV_ROW_DRIVER(prim_conv_rows_ftaps_c3_u16);
KV_CONV_ROW_DRIVER(prim_conv_rows_ftaps_c4_u16);
#undef KV_CONV_ROW_DRIVER

} // extern "C"

// The row kernels of the two-row path, one pair per driver: (sample type,
// channels, name infix).
#define PRIM_CONV_ROW_FTAPS_SETS(X)                                                                                    \
    X(uint8_t, 1, u8)                                                                                                  \
    X(uint8_t, 3, c3_u8)                                                                                               \
    X(uint8_t, 4, c4_u8)                                                                                               \
    X(int16_t, 1, s16)                                                                                                 \
    X(int16_t, 3, c3_s16)                                                                                              \
    X(int16_t, 4, c4_s16)                                                                                              \
    X(uint16_t, 1, u16)                                                                                                \
    X(uint16_t, 3, c3_u16)                                                                                             \
    X(uint16_t, 4, c4_u16)

// Single-row kernel: one window row (its first sample) times one expanded
// tap row (kw taps, each four equal floats) into the n floats of a work row,
// successive taps weighting samples one pixel (C samples) apart: stored
// when row_index is 0, added to the work row otherwise.
#define PRIM_CONV_ROW_FTAPS_KERNEL_ARGS(T)                                                                             \
    (const T* src, float* acc, int32_t n, const float* taps, int32_t kw, int32_t row_index)
// Two-row kernel: one window row that is row j of the upper output row and
// row j - 1 of the lower one: tap row j added into acc_a, tap row j - 1 into
// acc_b (stored there when j is 1).
#define PRIM_CONV_ROW_PAIR_FTAPS_KERNEL_ARGS(T)                                                                        \
    (const T* src, float* acc_a, float* acc_b, int32_t n, const float* taps_a, const float* taps_b, int32_t kw,        \
     int32_t j)
// Both need kw >= 3 and n >= 4. Within every four samples of the work row
// the taps go in groups of four from the left, a last group of 2, 3 or 5
// (never a single tap): a storing group sums its products from the first,
// an accumulating group adds them one by one to the running value, except
// that a five-tap group of the two-row kernel adds the running value after
// its third product. The last n mod 4 samples add all kw products in
// column order, then the running value (sum + value). Dispatched.
#define PRIM_CONV_ROW_FTAPS_DECLARE(T, C, infix)                                                                       \
    void prim_conv_row_ftaps_##infix##_kernel PRIM_CONV_ROW_FTAPS_KERNEL_ARGS(T);                                      \
    void prim_conv_row_pair_ftaps_##infix##_kernel PRIM_CONV_ROW_PAIR_FTAPS_KERNEL_ARGS(T);

extern "C" {
PRIM_CONV_ROW_FTAPS_SETS(PRIM_CONV_ROW_FTAPS_DECLARE)
} // extern "C"
