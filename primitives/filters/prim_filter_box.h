#pragma once
// Box (mean) filter of one-channel float images.
//
// Every output pixel is the mean of the mw x mh source pixels of its window, anchored at ((mw -
// 1) / 2, (mh - 1) / 2): for even sides the extra column lies right of the pixel and the extra
// row below it. Pixels outside the image follow the border type: kind prim_border_replicate,
// prim_border_mirror (edge pixel not repeated), prim_border_const (the value at border_value),
// and the flags prim_border_in_mem_top, prim_border_in_mem_bottom, prim_border_in_mem_left,
// prim_border_in_mem_right saying that the caller's memory beyond that side is valid and is read
// as it is (prim_border_in_mem_all alone needs no kind). Means are window sums kept by running
// sums times one single-precision reciprocal of the window area; only thin strips along the edges
// are bordered, in the caller's work buffer. src == dst filters in place.
//
// Two phases: prim_filter_box_buffer_size gives the work-buffer bytes for
// an image size and mask, prim_filter_box_f32 filters with such a buffer
// (any alignment; nothing survives a call). Both are dispatched.
#include <cstdint>

#include "primitives/dispatch/prim_status.h"
#include "primitives/dispatch/prim_types.h"

extern "C" {

// Work-buffer bytes for data type prim_type_u8, prim_type_u16, prim_type_s16 or prim_type_f32 and
// 1, 3 or 4 channels. Checks in order: prim_status_null_pointer null out, prim_status_bad_size a
// side below 1, prim_status_bad_mask_size a mask side below 1, prim_status_bad_data_type data type,
// prim_status_channel_count channel count, prim_status_buffer_too_large more than 2^31 - 1 bytes;
// nothing written on failure.
prim_status prim_filter_box_buffer_size(prim_size size, prim_size mask, int32_t data_type, int32_t channels,
                                        int32_t* buffer_size);

// Checks in order, before anything is written: prim_status_null_pointer null src, dst or buffer;
// prim_status_bad_step a step below 1; prim_status_bad_size a side below 1;
// prim_status_step_alignment a step that is not a whole number of floats; prim_status_bad_step a
// step below the row (width * 4 bytes); prim_status_bad_mask_size a mask side below 1;
// prim_status_bad_border a border type of 256 or more, or one other than prim_border_in_mem_all
// whose kind is not prim_border_replicate, prim_border_mirror or prim_border_const;
// prim_status_null_pointer kind prim_border_const with a null border value;
// prim_status_buffer_too_large an image and mask whose work buffer could not be had (see the size
// query). Then the filter completes and returns 0. A buffer smaller than the size query's answer,
// or in-memory sides that are not readable, are the caller's fault and not detected.
prim_status prim_filter_box_f32(const float* src, int32_t src_step, float* dst, int32_t dst_step, prim_size size,
                                prim_size mask, int32_t border_type, const float* border_value, uint8_t* buffer);

} // extern "C"

// The four consecutive work areas in bytes: A the border strips of the
// edges, B one row, C the bordered or plain copy of a small image or the
// in-place kernels' row-sum ring (which starts in B), D counted for the
// other data types only. The buffer size is their sum. Sizes are at least 1.
void prim_filter_box_work_sizes(prim_size size, prim_size mask, int32_t data_type, int32_t channels, int64_t areas[4]);
