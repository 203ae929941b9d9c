#pragma once
// Gaussian filter of one-channel float images, separable: every source row
// is filtered along the row (the row pass), then n consecutive filtered rows
// are combined into one output row (the column pass). Two phases: the size
// query gives the record's and the work buffer's bytes, the initialisation
// builds the record (normalised weights, kernel size, border type) in caller
// memory, and the apply filters with it. A record is only read by the apply,
// so threads may share one with buffers and destinations of their own.
//
// Border words: kind prim_border_replicate, prim_border_mirror (the edge not repeated),
// prim_border_const (the apply's border value), plus the in-memory flags prim_border_in_mem_top,
// prim_border_in_mem_bottom, prim_border_in_mem_left, prim_border_in_mem_right;
// prim_border_in_mem_all all four without a kind.
#include <cstdint>

#include "primitives/dispatch/prim_status.h"
#include "primitives/dispatch/prim_types.h"

// The record's header; the taps follow at the first 16-byte boundary at or
// after the record's address plus tap_offset (float for data type prim_type_f32, 16-bit
// fixed point with fraction_bits bits for prim_type_u8, prim_type_u16 and prim_type_s16).
struct prim_filter_gauss_spec {
    int32_t kernel_size;
    int32_t tap_offset; // always 20
    int32_t data_type;
    int32_t border_type;
    int32_t fraction_bits;
};

extern "C" {

// Dispatched. prim_status_null_pointer a null result, prim_status_bad_size a side below 1,
// prim_status_bad_arg a kernel size below 3 or even, prim_status_bad_data_type a data type
// other than prim_type_u8, prim_type_u16, prim_type_s16, prim_type_f32,
// prim_status_channel_error channels not 1 or 3; prim_status_buffer_too_large with both sizes 0
// when a count exceeds 0x7FFFFFFF.
prim_status prim_filter_gauss_sizes(prim_size size, int32_t kernel_size, int32_t data_type, int32_t channels,
                                    int32_t* spec_size, int32_t* buffer_size);

// Dispatched. prim_status_null_pointer null spec or buffer, prim_status_bad_size,
// prim_status_bad_arg, prim_status_bad_data_type, prim_status_channel_error as the size query,
// prim_status_bad_arg sigma not above 0 (NaN included), prim_status_bad_border a border word of 256
// or more or (other than prim_border_in_mem_all) of a kind other than prim_border_replicate,
// prim_border_mirror, prim_border_const. The buffer (the apply's work buffer) holds the
// unnormalised weights meanwhile.
prim_status prim_filter_gauss_init(prim_size size, int32_t kernel_size, int32_t border_type, int32_t data_type,
                                   int32_t channels, prim_filter_gauss_spec* spec, float sigma, uint8_t* buffer);

// Dispatched. prim_status_null_pointer a null pointer; prim_status_bad_step a step below width * 4;
// prim_status_bad_size; prim_status_step_alignment a step not a multiple of 4;
// prim_status_bad_border the record's border word; prim_status_bad_arg its kernel size;
// prim_status_bad_data_type a record built for integer data (its taps are not floats).
prim_status prim_filter_gauss(const float* src, int32_t src_step, float* dst, int32_t dst_step, prim_size size,
                              float border_value, const prim_filter_gauss_spec* spec, uint8_t* buffer);

} // extern "C"
