#pragma once
// 64-byte-aligned memory for images, vectors and the caller-allocated specs
// of the two-phase routines. Blocks from prim_malloc (directly or through the
// vector entries) are released with prim_free.
#include <cstdint>

extern "C" {

// A 64-byte-aligned block of size bytes, uninitialised; null when size is
// not positive, when size + 72 would leave the int32 range, or when the
// system allocator fails.
void* prim_malloc(int32_t size);

// Releases a block from prim_malloc; null is ignored.
void prim_free(void* ptr);

} // extern "C"
