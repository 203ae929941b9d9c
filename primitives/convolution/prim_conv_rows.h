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
