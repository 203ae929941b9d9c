#pragma once
// Moves between interleaved three-channel pixels and three planes sharing one row step. Large moves
// (the split above 8 MiB, the merge above 512 KiB, each counting bytes read plus written, and in
// both cases at least the largest cache of prim_get_max_cache_size) are written with non-temporal
// stores. Status: prim_status_null_pointer for a null pointer (image, plane array, then each
// plane), prim_status_bad_size for a side below 1. Both entries are dispatched.
#include <cstdint>

#include "primitives/dispatch/prim_status.h"
#include "primitives/dispatch/prim_types.h"

extern "C" {

prim_status prim_copy_c3_to_p3_u16(const uint16_t* src, int32_t src_step, uint16_t* const dst[3], int32_t dst_step,
                                   prim_size size);
prim_status prim_copy_p3_to_c3_f32(const float* const src[3], int32_t src_step, float* dst, int32_t dst_step,
                                   prim_size size);

} // extern "C"
