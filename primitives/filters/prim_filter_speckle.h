#pragma once
// Speckle marking: finds the 4-connected regions of a one-channel float
// image in which neighbouring values differ by at most maxDiff, and
// overwrites every pixel of each region of at most maxSpeckleSize pixels
// with speckleValue, in place. Pixels already holding speckleValue join no
// region and stay. Two phases: the size query gives the work buffer's bytes
// (13 a pixel plus 64), the caller allocates it.
#include <cstdint>

#include "primitives/dispatch/prim_status.h"
#include "primitives/dispatch/prim_types.h"

// The only norm: the absolute difference of two values.
inline constexpr int32_t prim_norm_abs = 1;

extern "C" {

// Dispatched. prim_status_null_pointer null result, prim_status_bad_size a side below 1,
// prim_status_bad_data_type a data type other than prim_type_u8, prim_type_u16, prim_type_s16,
// prim_type_f32, prim_status_channel_count channels not 1, prim_status_buffer_too_large with 0
// stored when the count exceeds 0x7FFFFFFF.
prim_status prim_mark_speckles_buffer_size(prim_size size, int32_t data_type, int32_t channels, int32_t* buffer_size);

// Dispatched. prim_status_null_pointer null image or buffer, prim_status_bad_size a side
// below 1, prim_status_bad_norm a norm other than prim_norm_abs. The step (bytes, a
// multiple of 4) is not tested.
prim_status prim_mark_speckles_f32(float* srcdst, int32_t step, prim_size size, int32_t max_speckle_size, int32_t norm,
                                   uint8_t* buffer, float speckle_value, float max_diff);

} // extern "C"
