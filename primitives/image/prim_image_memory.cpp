/*
 * Allocates float images whose rows are padded to a multiple of 64 bytes through prim_malloc, and
 * releases them through prim_free.
 */
#include "primitives/image/prim_image_memory.h"

#include "primitives/dispatch/prim_memory.h"

extern "C" float* prim_image_alloc_f32(int32_t width, int32_t height, int32_t* step)
{
    if (!step)
        return nullptr;
    *step = 0;
    if (width < 1 || height < 1 || width >= (1 << 29))
        return nullptr;
    // Rounds the row bytes up to a multiple of 64: width 3 gives 12 bytes and a step of 64, width
    // 17 gives 68 bytes and a step of 128.
    int64_t row = (static_cast<int64_t>(width) * 4 + 63) & ~int64_t{63};
    *step = static_cast<int32_t>(row);
    int64_t total = row * height;
    if (total > 0x7FFFFFFE)
        return nullptr;
    return static_cast<float*>(prim_malloc(static_cast<int32_t>(total)));
}

extern "C" void prim_image_free(void* ptr)
{
    prim_free(ptr);
}
