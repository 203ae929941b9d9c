#pragma once
// Median filter of one-channel float images over an odd rectangular mask centred on each pixel. Two
// phases: the size query gives the bytes of work buffer for an image size and mask, the caller
// allocates them, the apply filters. Windows past the edges see the image replicated
// (prim_border_replicate) or a constant (prim_border_const), or read the memory around the image on
// sides flagged as in memory (prim_border_in_mem_top, prim_border_in_mem_bottom,
// prim_border_in_mem_left, prim_border_in_mem_right; prim_border_in_mem_all all four, no kind
// needed). Source and destination may be the same image.
//
// Only thin bordered strips along the edges are built in the buffer; the
// interior is filtered straight from the source, in blocks of mask-height
// rows through two row buffers when filtering in place.
#include <cstdint>

#include "primitives/dispatch/prim_status.h"
#include "primitives/dispatch/prim_types.h"

extern "C" {

// Dispatched. Bytes of work buffer for one apply of that size and mask. prim_status_null_pointer
// null result, prim_status_bad_size a side below 1, prim_status_bad_mask_size a mask side below 1
// or even, prim_status_channel_count channels not 1, 3 or 4, prim_status_bad_data_type a data type
// that layout does not take (one channel: prim_type_u8, prim_type_u16, prim_type_s16,
// prim_type_f32; three and four: prim_type_u8, prim_type_u16, prim_type_s16);
// prim_status_buffer_too_large with 0 stored when the count exceeds 0x7FFFFFFF.
prim_status prim_filter_median_buffer_size(prim_size size, prim_size mask, int32_t data_type, int32_t channels,
                                           int32_t* buffer_size);

// Dispatched. prim_status_null_pointer null src, dst or buffer; prim_status_bad_size a side
// below 1; prim_status_step_alignment a step not a multiple of 4; prim_status_bad_step a step
// below width * 4; prim_status_bad_mask_size bad mask; prim_status_bad_border a border word above
// 255, or not prim_border_in_mem_all and of a kind other than prim_border_replicate or
// prim_border_const.
prim_status prim_filter_median_f32(const float* src, int32_t src_step, float* dst, int32_t dst_step, prim_size size,
                                   prim_size mask, int32_t border_type, float border_value, uint8_t* buffer);

} // extern "C"
