#pragma once
// Gaussian filter of one-channel float images, separable: every source row
// is filtered along the row (the row pass), then n consecutive filtered rows
// are combined into one output row (the column pass). Two phases: the size
// query gives the record's and the work buffer's bytes, the initialisation
// builds the record (normalised weights, kernel size, border type) in caller
// memory, and the apply filters with it. A record is only read by the apply,
// so threads may share one with buffers and destinations of their own.
//
// Border words: kind 1 replicate, 3 mirror (the edge not repeated), 6
// constant (the apply's border value), plus the in-memory flags 0x10 top,
// 0x20 bottom, 0x40 left, 0x80 right; 0xF0 all four without a kind.
#include <cstdint>

#include "primitives/dispatch/prim_status.h"
#include "primitives/dispatch/prim_types.h"

// The record's header; the taps follow at the first 16-byte boundary at or
// after the record's address plus tap_offset (float for data type 13, 16-bit
// fixed point with fraction_bits bits for types 1, 5 and 7).
struct prim_filter_gauss_spec {
    int32_t kernel_size;
    int32_t tap_offset; // always 20
    int32_t data_type;
    int32_t border_type;
    int32_t fraction_bits;
};

extern "C" {

// Dispatched. -8 a null result, -6 a side below 1, -5 a kernel size below 3
// or even, -59 a data type other than 1, 5, 7, 13, -47 channels not 1 or 3;
// -232 with both sizes 0 when a count exceeds 0x7FFFFFFF.
prim_status prim_filter_gauss_sizes(prim_size size, int32_t kernel_size, int32_t data_type, int32_t channels,
                                    int32_t* spec_size, int32_t* buffer_size);

// Dispatched. -8 null spec or buffer, -6, -5, -59, -47 as the size query,
// -5 sigma not above 0 (NaN included), -225 a border word of 256 or more or
// (other than 0xF0) of a kind other than 1, 3, 6. The buffer (the apply's
// work buffer) holds the unnormalised weights meanwhile.
prim_status prim_filter_gauss_init(prim_size size, int32_t kernel_size, int32_t border_type, int32_t data_type,
                                   int32_t channels, prim_filter_gauss_spec* spec, float sigma, uint8_t* buffer);

// Dispatched. -8 a null pointer; -16 a step below width * 4; -6; -108 a step
// not a multiple of 4; -225 the record's border word; -5 its kernel size;
// -59 a record built for integer data (its taps are not floats).
prim_status prim_filter_gauss(const float* src, int32_t src_step, float* dst, int32_t dst_step, prim_size size,
                              float border_value, const prim_filter_gauss_spec* spec, uint8_t* buffer);

} // extern "C"
