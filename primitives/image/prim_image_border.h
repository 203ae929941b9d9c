#pragma once
// Border copies: the source is placed at row `top`, column `left` of a larger
// destination and every destination pixel outside it is filled with a
// constant pixel (prim_border_const), with the nearest edge pixel (prim_border_replicate, 8-bit
// one-channel only) or with the source mirrored about its edges without
// repeating the edge pixel (prim_border_mirror). Pixels are moved as bit patterns; no
// byte of a destination row past its width is written.
//
// Copy forms: (source, source step, source size, destination, destination
// step, destination size, top, left[, fill]). Checks in order: prim_status_null_pointer null
// source then destination; prim_status_bad_step a step below 1 (source, then destination);
// prim_status_bad_size a side below 1, top or left below 0, or the source not fitting the
// destination (exact sums); constant forms with a value pointer then prim_status_null_pointer.
// The replicate copy with its source equal to its destination runs the
// in-place form straight away (the pointer is the image's first pixel inside
// the bordered buffer, the destination step the buffer's, the source step
// unused), as the replicate forms of prim_image_replicate.h do. The mirror
// and constant copies run in place when the same pointer is the same picture
// (top = left = 0 and equal steps); any other call of theirs with the same
// pointer would read pixels it has already overwritten and is refused with
// prim_status_overlap after the checks above.
//
// In-place forms: (image, step, source size, destination size, top, left), the image pointer being
// the source's first pixel inside the destination; prim_status_null_pointer, prim_status_bad_step,
// prim_status_bad_size as above. The source pixels are left as they are.
#include <cstdint>

#include "primitives/dispatch/prim_status.h"
#include "primitives/dispatch/prim_types.h"

#define PRIM_BORDER_ARGS                                                                                               \
    const void *src, int32_t src_step, prim_size src_size, void *dst, int32_t dst_step, prim_size dst_size,            \
        int32_t top, int32_t left
#define PRIM_BORDER_INPLACE_ARGS                                                                                       \
    void *img, int32_t step, prim_size src_size, prim_size dst_size, int32_t top, int32_t left

extern "C" {

// Constant borders. One-channel forms take the fill by value (low 8 or 16
// bits; the float's bit pattern unchanged), the others a pointer to 3 or 4
// elements in channel order.
prim_status prim_copy_const_border_u8(PRIM_BORDER_ARGS, int32_t value);
prim_status prim_copy_const_border_c3_u8(PRIM_BORDER_ARGS, const uint8_t* value);
prim_status prim_copy_const_border_c4_u8(PRIM_BORDER_ARGS, const uint8_t* value);
prim_status prim_copy_const_border_16(PRIM_BORDER_ARGS, int32_t value);
prim_status prim_copy_const_border_c3_16(PRIM_BORDER_ARGS, const uint16_t* value);
prim_status prim_copy_const_border_c4_16(PRIM_BORDER_ARGS, const uint16_t* value);
prim_status prim_copy_const_border_32(PRIM_BORDER_ARGS, uint32_t value);
prim_status prim_copy_const_border_c3_32(PRIM_BORDER_ARGS, const uint32_t* value);
prim_status prim_copy_const_border_c4_32(PRIM_BORDER_ARGS, const uint32_t* value);
prim_status prim_copy_const_border_f32(PRIM_BORDER_ARGS, float value);
prim_status prim_copy_const_border_c3_f32(PRIM_BORDER_ARGS, const float* value);
prim_status prim_copy_const_border_c4_f32(PRIM_BORDER_ARGS, const float* value);

// Replicated borders of one-channel 8-bit images.
prim_status prim_copy_replicate_border_u8(PRIM_BORDER_ARGS);
prim_status prim_copy_replicate_border_inplace_u8(PRIM_BORDER_INPLACE_ARGS);
// Unchecked: the entry point's checks hold, source and destination apart.
void prim_copy_replicate_border_u8_kernel(const uint8_t* src, int32_t src_step, int32_t src_width, int32_t src_height,
                                          uint8_t* dst, int32_t dst_step, int32_t dst_width, int32_t dst_height,
                                          int32_t top, int32_t left);

// Mirrored borders; the _alt and f32 names are second entries of the 16-bit
// and 32-bit forms.
#define PRIM_MIRROR_BORDER(suffix)                                                                                     \
    prim_status prim_copy_mirror_border_##suffix(PRIM_BORDER_ARGS);                                                    \
    prim_status prim_copy_mirror_border_inplace_##suffix(PRIM_BORDER_INPLACE_ARGS);
PRIM_MIRROR_BORDER(u8)
PRIM_MIRROR_BORDER(c3_u8)
PRIM_MIRROR_BORDER(c4_u8)
PRIM_MIRROR_BORDER(16)
PRIM_MIRROR_BORDER(c3_16)
PRIM_MIRROR_BORDER(c4_16)
PRIM_MIRROR_BORDER(32)
PRIM_MIRROR_BORDER(c3_32)
PRIM_MIRROR_BORDER(c4_32)
#undef PRIM_MIRROR_BORDER
prim_status prim_copy_mirror_border_16_alt(PRIM_BORDER_ARGS);
prim_status prim_copy_mirror_border_c3_16_alt(PRIM_BORDER_ARGS);
prim_status prim_copy_mirror_border_c4_16_alt(PRIM_BORDER_ARGS);
prim_status prim_copy_mirror_border_f32(PRIM_BORDER_ARGS);
prim_status prim_copy_mirror_border_c3_f32(PRIM_BORDER_ARGS);
prim_status prim_copy_mirror_border_c4_f32(PRIM_BORDER_ARGS);

} // extern "C"

// The source index of position p (any integer) over an extent of n pixels:
// mirrored about both ends without repeating the edge, period 2n - 2.
int64_t prim_mirror_index(int64_t p, int64_t n);
