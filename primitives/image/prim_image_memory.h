#pragma once
// Float image allocation: rows padded to a multiple of 64 bytes.
#include <cstdint>

extern "C" {

// A float image of width x height with step = (width * 4 + 63) & ~63 bytes
// per row, from prim_malloc. Null with *step = 0 when a side is below 1 or
// width is 2^29 or more; null (step still set) when step * height does not
// fit the allocator.
float* prim_image_alloc_f32(int32_t width, int32_t height, int32_t* step);

// Releases an image from prim_image_alloc_f32; null is ignored.
void prim_image_free(void* ptr);

} // extern "C"
