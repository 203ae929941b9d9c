#pragma once
// Bilateral filter: every pixel becomes the weighted mean of the pixels in a
// disc of radius r around it, each weight the product of a spatial Gaussian
// of the offset and a Gaussian of the value difference to the centre.
// Three phases: the size query gives the spec's and the work buffer's bytes,
// the initialisation builds the spec (all weights) in caller memory, and the
// apply filters a one-channel float image as often as wanted; a spec is only
// read by the apply, so threads may share it with buffers of their own.
// Sizes and specs are made for 8-bit and float data with one or three
// interleaved channels; the apply takes float, one-channel specs. A float
// result that is NaN (from NaN or infinite samples in its window) is the
// default NaN 0xFFC00000, whatever the payloads met, at every level.
#include <cstdint>

#include "primitives/dispatch/prim_status.h"
#include "primitives/dispatch/prim_types.h"

inline constexpr int32_t prim_filter_bilateral_kind_gauss = 100;
inline constexpr int32_t prim_filter_bilateral_dist_l1 = 2;
// The spec header's first word (the bit pattern of the float 14775181.0).
inline constexpr uint32_t prim_filter_bilateral_tag = 0x4B61738D;

extern "C" {

// Dispatched. prim_status_null_pointer a null result, prim_status_bad_size a side below 1,
// prim_status_bad_mask_size radius below 1, prim_status_bad_filter_kind kind not
// prim_filter_bilateral_kind_gauss or distance not prim_filter_bilateral_dist_l1,
// prim_status_channel_count channels not 1 or 3 (prim_type_u8 and prim_type_f32),
// prim_status_bad_data_type another data type; prim_status_buffer_too_large with the buffer size 0
// when it exceeds 0x7FFFFFFF (the spec size is stored first).
prim_status prim_filter_bilateral_sizes(int32_t kind, prim_size size, int32_t radius, int32_t data_type,
                                        int32_t channels, int32_t distance, int32_t* spec_size, int32_t* buffer_size);

// Dispatched. prim_status_null_pointer null spec, prim_status_bad_size,
// prim_status_bad_mask_size, prim_status_bad_filter_kind, prim_status_bad_data_type data type
// not prim_type_u8 or prim_type_f32, prim_status_channel_count. The size is only tested; the
// spec does not depend on it.
prim_status prim_filter_bilateral_init(int32_t kind, prim_size size, int32_t radius, int32_t data_type,
                                       int32_t channels, int32_t distance, float value_square_sigma,
                                       float pos_square_sigma, uint8_t* spec);

// Dispatched. prim_status_null_pointer null src, dst, spec or buffer; prim_status_bad_size a side
// below 1; prim_status_step_alignment a step that is not a whole number of floats;
// prim_status_bad_step a step shorter than a row; prim_status_bad_border a border word above 255, or not prim_border_in_mem_all and of a
// kind other than prim_border_replicate, prim_border_mirror, prim_border_const;
// prim_status_bad_context a spec not built for float one-channel data; prim_status_overlap when dst
// shares a byte with what the call reads (the image, and the rows and columns the window reaches
// into in-memory sides): the interior is read straight from the source. A null border value reads
// as 0.
prim_status prim_filter_bilateral_f32(const float* src, int32_t src_step, float* dst, int32_t dst_step, prim_size size,
                                      int32_t border_type, const float* border_value, const uint8_t* spec,
                                      uint8_t* buffer);

} // extern "C"
