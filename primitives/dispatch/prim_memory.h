#pragma once
// 64-byte-aligned memory for images, vectors and the caller-allocated specs
// of the two-phase routines, and the size of the processor's largest cache.
// Blocks from prim_malloc (directly or through the vector entries) are
// released with prim_free or prim_vec_free, whichever allocated them.
#include <cstdint>

#include "primitives/dispatch/prim_status.h"

// A CPUID leaf-2 descriptor byte and the cache size in bytes it names.
struct prim_cache_descriptor {
    uint32_t descriptor;
    uint32_t size;
};

// Largest size first, ended by {0, 0}.
extern const prim_cache_descriptor prim_cache_descriptor_sizes[56];

extern "C" {

// A 64-byte-aligned block of size bytes, uninitialised; null when size is
// not positive, when size + 72 would leave the int32 range, or when the
// system allocator fails.
void* prim_malloc(int32_t size);

// Releases a block from prim_malloc; null is ignored.
void prim_free(void* ptr);

// Dispatched entries for one-dimensional arrays and work buffers.
// prim_vec_malloc_f32: null when len < 1 or len * 4 exceeds 0x7FFFFFFF.
float* prim_vec_malloc_f32(int32_t len);
// prim_vec_malloc_u8: null when len < 1.
uint8_t* prim_vec_malloc_u8(int32_t len);
void prim_vec_free(void* ptr);

// The size in bytes of the largest data or unified cache: 0 with the size, prim_status_null_pointer
// for a null size, prim_status_no_cpu_support with -1 when the processor is not identified as
// suitable (every non-Intel processor), prim_status_no_cache_info with 0 when no size is found.
// Computed once per process.
prim_status prim_get_max_cache_size(int32_t* size);

// The largest cache that the CPUID leaf-2 descriptors name in table, or -1.
int32_t prim_cache_from_descriptors(const prim_cache_descriptor* table);

} // extern "C"
