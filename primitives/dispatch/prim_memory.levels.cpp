/*
 * Three dispatched wrappers around prim_malloc and prim_free. Every level compiles the same code,
 * and each entry calls the global functions directly rather than a dispatcher.
 */
#include "primitives/dispatch/prim_memory.h"

#include "primitives/dispatch/prim_levels.h"

// The vector allocators: sizes checked here, the block from prim_malloc.

PRIM_LEVEL_BEGIN

float* prim_vec_malloc_f32(int32_t len)
{
    // The check is done in 64 bits, so len 0x20000000 gives 0x80000000 and returns null instead of
    // wrapping.
    if (len <= 0 || int64_t{len} * 4 > 0x7FFFFFFF)
        return nullptr;
    return static_cast<float*>(::prim_malloc(len * 4));
}

uint8_t* prim_vec_malloc_u8(int32_t len)
{
    if (len <= 0)
        return nullptr;
    return static_cast<uint8_t*>(::prim_malloc(len));
}

void prim_vec_free(void* ptr)
{
    ::prim_free(ptr);
}

PRIM_LEVEL_END

PRIM_DISPATCHED(float*, prim_vec_malloc_f32, (int32_t len), (len))
PRIM_DISPATCHED(uint8_t*, prim_vec_malloc_u8, (int32_t len), (len))
PRIM_DISPATCHED(void, prim_vec_free, (void* ptr), (ptr))
