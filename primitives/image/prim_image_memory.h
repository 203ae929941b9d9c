#pragma once
// Float image memory and plain two-dimensional copies.
//
// Images are a pointer to the first pixel, a row step in bytes (signed, not
// checked by the copies) and a prim_size in pixels. Large copies bypass the
// caches: a copy of more than 0x20000 bytes that is also more than half the
// largest cache named by the processor's CPUID leaf-2 descriptors is written
// with non-temporal stores and ends with a store fence.
#include <cstdint>

#include "primitives/dispatch/prim_memory.h"
#include "primitives/dispatch/prim_status.h"
#include "primitives/dispatch/prim_types.h"

extern "C" {

// Dispatched. A float image with step = (width * 4 + 63) & ~63 bytes per row
// in one 64-byte-aligned block from prim_malloc, contents uninitialised.
// Null without touching *step when step is null; null with *step = 0 when a
// side is below 1 or the row step does not fit an int32; null with the step
// written when step * height does not fit the allocator or memory runs out.
float* prim_image_alloc_f32(int32_t width, int32_t height, int32_t* step);

// Dispatched. Releases an image from prim_image_alloc_f32; null is ignored.
void prim_image_free(void* ptr);

// Copies of width x height pixels of 4, 12, 1 and 3 bytes; prim_status_null_pointer for a null
// source then destination, prim_status_bad_size for a side below 1. prim_copy_f32 is
// dispatched, the other three are called directly.
prim_status prim_copy_f32(const float* src, int32_t src_step, float* dst, int32_t dst_step, prim_size size);
prim_status prim_copy_c3_f32(const float* src, int32_t src_step, float* dst, int32_t dst_step, prim_size size);
prim_status prim_copy_u8(const uint8_t* src, int32_t src_step, uint8_t* dst, int32_t dst_step, prim_size size);
prim_status prim_copy_c3_u8(const uint8_t* src, int32_t src_step, uint8_t* dst, int32_t dst_step, prim_size size);

// Unchecked engines: row_bytes and rows at least 1, valid pointers, source
// and destination apart. The 2-D engine merges contiguous rows and chooses
// the store kind itself; the row copy streams when `streaming` is non-zero.
void prim_copy_2d_cache_aware(const void* src, int64_t src_step, void* dst, int64_t dst_step, int64_t row_bytes,
                              int64_t rows);
void prim_copy_row_streaming(const void* src, void* dst, uint32_t n, int32_t streaming);

} // extern "C"

// The leaf-2 descriptors of caches of 512 KiB and more, largest first, ended
// by {0, 0}: the table the 2-D copy's streaming decision walks.
extern const prim_cache_descriptor prim_cache_descriptor_codes[44];

// The largest cache that the leaf-2 descriptors name on a "GenuineIntel"
// processor, or 0 when none is named. Asked afresh on every call.
int64_t prim_copy_cache_probe();

namespace kv {
// The release routine of kv::owned_buffer (primitives/dispatch/owned_buffer.h)
// for images from prim_image_alloc_f32.
struct release_with_prim_image_free {
    void operator()(void* p) const { prim_image_free(p); }
};
} // namespace kv
