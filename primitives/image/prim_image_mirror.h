#pragma once
// Mirror operation: flips about the horizontal axis (0), the vertical axis
// (1), both (2), and for one-channel copies the main diagonal (3) and the
// other diagonal (4). Pixels are 1, 3 or 4 elements of 8, 16 or 32 bits,
// moved as bit patterns (the 16-bit forms serve signed and unsigned data,
// the 32-bit forms integer and float data).
//
// Copy forms: (source, source step, destination, destination step, size, axis). For the diagonals
// the size is the destination's and the source has size.height pixels per row and size.width rows.
// A copy whose source equals its destination with equal steps runs the in-place form. Status:
// prim_status_null_pointer null, prim_status_bad_size side below 1, prim_status_bad_mirror_axis
// axis; diagonals also prim_status_bad_step for a step below 1 or not a multiple of the element
// size, and prim_status_overlap when source and destination overlap. In-place forms: (image, step,
// size, axis), axes prim_axis_horizontal to prim_axis_both; prim_status_null_pointer,
// prim_status_bad_size, prim_status_bad_mirror_axis.
#include <cstdint>

#include "primitives/dispatch/prim_status.h"
#include "primitives/dispatch/prim_types.h"

inline constexpr int32_t prim_axis_horizontal = 0;
inline constexpr int32_t prim_axis_vertical = 1;
inline constexpr int32_t prim_axis_both = 2;
inline constexpr int32_t prim_axis_diagonal = 3;
inline constexpr int32_t prim_axis_anti_diagonal = 4;

#define PRIM_MIRROR_FORMS(suffix)                                                                                      \
    prim_status prim_mirror_##suffix(const void* src, int32_t src_step, void* dst, int32_t dst_step, prim_size size,   \
                                     int32_t axis);                                                                    \
    prim_status prim_mirror_inplace_##suffix(void* img, int32_t step, prim_size size, int32_t axis);

extern "C" {

PRIM_MIRROR_FORMS(u8)
PRIM_MIRROR_FORMS(c3_u8)
PRIM_MIRROR_FORMS(c4_u8)
PRIM_MIRROR_FORMS(16)
PRIM_MIRROR_FORMS(c3_16)
PRIM_MIRROR_FORMS(c4_16)
PRIM_MIRROR_FORMS(32)
PRIM_MIRROR_FORMS(c3_32)
PRIM_MIRROR_FORMS(c4_32)

// 1 when a corner pixel of image B lies within a row of image A (only the
// corners are tested), else 0; element size from the data type (u8, u16,
// s16, s32), any other type 0.
int32_t prim_images_overlap(int32_t data_type, const void* a, int32_t a_step, prim_size a_size, const void* b,
                            int32_t b_step, prim_size b_size);

// Row y exchanged with row height - 1 - y for y < height / 2 (height >= 2).
void prim_mirror_rows_swap_kernel(void* img, int32_t step, int32_t row_bytes, int32_t height);
// Exchanges n bytes at a with n bytes at b.
void prim_mirror_swap_bytes_kernel(void* a, void* b, int32_t n);
// Forward copy of n bytes, streamed (and fenced) when `streaming` is set.
void prim_mirror_copy_bytes_kernel(const void* src, void* dst, int32_t n, int32_t streaming);

} // extern "C"

#undef PRIM_MIRROR_FORMS
