#pragma once
// Copy, fill, zero and reversal of one-dimensional arrays. The routines move bit patterns and never
// interpret them. Status: prim_status_null_pointer null pointer, prim_status_bad_size length below
// 1 (in this order), nothing written on an error.
#include <cstddef>
#include <cstdint>

#include "primitives/dispatch/prim_status.h"

extern "C" {

prim_status prim_vec_copy_u8(const uint8_t* src, uint8_t* dst, int32_t len);
prim_status prim_vec_copy_16(const void* src, void* dst, int32_t len);
// Dispatched.
prim_status prim_vec_copy_f32(const float* src, float* dst, int32_t len);
prim_status prim_vec_copy_long_32(const void* src, void* dst, int32_t len);

// Every element gets the bit pattern of value (-0.0 and NaN payloads kept).
prim_status prim_vec_set_f32(float value, float* dst, int32_t len);

prim_status prim_vec_zero_u8(uint8_t* dst, int32_t len);
prim_status prim_vec_zero_16(void* dst, int32_t len);
prim_status prim_vec_zero_f32(float* dst, int32_t len);

// dst[i] = src[len-1-i]; src == dst reverses in place.
prim_status prim_vec_flip_32(const void* src, void* dst, int32_t len);

} // extern "C"

// Block kernels, no checks. Counts are size_t so that every caller's
// int32 element count times the element size fits.
void* prim_vec_copy_kernel(const void* src, void* dst, size_t bytes);
void* prim_vec_zero_bytes(void* dst, size_t bytes);
void* prim_vec_fill_32_kernel(const uint32_t* pattern, void* dst, size_t count);
