#include "primitives/dispatch/prim_memory.h"

#include <cstdlib>
#include <cstring>

namespace {
// size + this overhead must stay within int32: room for the alignment slack
// and the 8-byte back pointer just below the returned address.
constexpr int32_t alloc_overhead = 72;
constexpr int32_t max_request = 0x7FFFFFFF - alloc_overhead;
} // namespace

extern "C" void* prim_malloc(int32_t size)
{
    if (size <= 0 || size > max_request)
        return nullptr;
    void* raw = std::malloc(static_cast<size_t>(size) + alloc_overhead);
    if (!raw)
        return nullptr;
    uintptr_t p = reinterpret_cast<uintptr_t>(raw);
    uintptr_t aligned = (p + alloc_overhead - 1) & ~uintptr_t{63};
    std::memcpy(reinterpret_cast<void*>(aligned - sizeof(void*)), &raw, sizeof(void*));
    return reinterpret_cast<void*>(aligned);
}

extern "C" void prim_free(void* ptr)
{
    if (!ptr)
        return;
    void* raw;
    std::memcpy(&raw, static_cast<char*>(ptr) - sizeof(void*), sizeof(void*));
    std::free(raw);
}
