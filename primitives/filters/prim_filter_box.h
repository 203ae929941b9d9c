#pragma once
// Box (mean) filter of one-channel float images.
//
// Every output pixel is the mean of the mw x mh source pixels of its window,
// anchored at ((mw - 1) / 2, (mh - 1) / 2): for even sides the extra column
// lies right of the pixel and the extra row below it. Pixels outside the
// image follow the border type: kind 1 replicate, 3 mirror (edge pixel not
// repeated), 6 constant (the value at border_value), and the flags 0x10 top,
// 0x20 bottom, 0x40 left, 0x80 right saying that the caller's memory beyond
// that side is valid and is read as it is (0xF0 alone needs no kind). Means
// are window sums kept by running sums times one single-precision
// reciprocal of the window area; only thin strips along the edges are
// bordered, in the caller's work buffer. src == dst filters in place.
//
// Two phases: prim_filter_box_buffer_size gives the work-buffer bytes for
// an image size and mask, prim_filter_box_f32 filters with such a buffer
// (any alignment; nothing survives a call). Both are dispatched.
#include <cstdint>

#include "primitives/dispatch/prim_status.h"
#include "primitives/dispatch/prim_types.h"

extern "C" {

// Work-buffer bytes for data type 1, 5, 7 or 13 and 1, 3 or 4 channels.
// Checks in order: -8 null out, -6 a side below 1, -33 a mask side below 1,
// -59 data type, -53 channel count, -232 more than 2^31 - 1 bytes; nothing
// written on failure.
prim_status prim_filter_box_buffer_size(prim_size size, prim_size mask, int32_t data_type, int32_t channels,
                                        int32_t* buffer_size);

// Checks in order, before anything is written: -8 null src, dst or buffer;
// -16 a step below 1; -6 a side below 1; -108 a step that is not a whole
// number of floats; -16 a step below the row (width * 4 bytes); -33 a mask
// side below 1; -225 a border type of 256 or more, or one other than 0xF0
// whose kind is not 1, 3 or 6; -8 kind 6 with a null border value; -232 an
// image and mask whose work buffer could not be had (see the size query).
// Then the filter completes and returns 0. A buffer smaller than the size
// query's answer, or in-memory sides that are not readable, are the
// caller's fault and not detected.
prim_status prim_filter_box_f32(const float* src, int32_t src_step, float* dst, int32_t dst_step, prim_size size,
                                prim_size mask, int32_t border_type, const float* border_value, uint8_t* buffer);

} // extern "C"

// The four consecutive work areas in bytes: A the border strips of the
// edges, B one row, C the bordered or plain copy of a small image or the
// in-place kernels' row-sum ring (which starts in B), D counted for the
// other data types only. The buffer size is their sum. Sizes are at least 1.
void prim_filter_box_work_sizes(prim_size size, prim_size mask, int32_t data_type, int32_t channels, int64_t areas[4]);
