#pragma once
// Median filter of one-channel float images over an odd rectangular mask
// centred on each pixel. Two phases: the size query gives the bytes of work
// buffer for an image size and mask, the caller allocates them, the apply
// filters. Windows past the edges see the image replicated (kind 1) or a
// constant (kind 6), or read the memory around the image on sides flagged
// as in memory (0x10 top, 0x20 bottom, 0x40 left, 0x80 right; 0xF0 all four,
// no kind needed). Source and destination may be the same image.
//
// Only thin bordered strips along the edges are built in the buffer; the
// interior is filtered straight from the source, in blocks of mask-height
// rows through two row buffers when filtering in place.
#include <cstdint>

#include "primitives/dispatch/prim_status.h"
#include "primitives/dispatch/prim_types.h"

extern "C" {

// Dispatched. Bytes of work buffer for one apply of that size and mask.
// -8 null result, -6 a side below 1, -33 a mask side below 1 or even, -53
// channels not 1, 3 or 4, -59 a data type that layout does not take (one
// channel: 1, 5, 7, 13; three and four: 1, 5, 7); -232 with 0 stored when the
// count exceeds 0x7FFFFFFF.
prim_status prim_filter_median_buffer_size(prim_size size, prim_size mask, int32_t data_type, int32_t channels,
                                           int32_t* buffer_size);

// Dispatched. -8 null src, dst or buffer; -6 a side below 1; -108 a step not
// a multiple of 4; -16 a step below width * 4; -33 bad mask; -225 a border
// word above 255, or not 240 and of a kind other than 1 or 6.
prim_status prim_filter_median_f32(const float* src, int32_t src_step, float* dst, int32_t dst_step, prim_size size,
                                   prim_size mask, int32_t border_type, float border_value, uint8_t* buffer);

} // extern "C"
