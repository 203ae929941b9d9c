/*
 * Serves allocator blocks from 64-byte aligned heap memory that each block frees when it is
 * destroyed. The block constructor rounds the request up to a multiple of 64, with at least 64
 * bytes, and throws through dng_throw_memory_full when the size exceeds 2^46 bytes or the
 * allocation fails.
 */
#include "platform/dngsdk/dng_memory.h"

#include <cstdlib>
#include <new>

#include "platform/dngsdk/dng_exceptions.h"
#include "platform/dngsdk/dng_safe_arithmetic.h"

namespace {

class malloc_block final : public dng_memory_block {
public:
    explicit malloc_block(uint64_t size) : dng_memory_block(size)
    {
        // Round up so aligned_alloc's size rule holds; never a zero-byte block.
        uint64_t bytes = dng_round_up(size ? size : 1, 64);
        if (bytes > (uint64_t(1) << 46))
            dng_throw_memory_full();
        void* p = std::aligned_alloc(64, static_cast<size_t>(bytes));
        if (!p)
            dng_throw_memory_full();
        set_buffer(p);
    }
    ~malloc_block() override { std::free(buffer()); }
};

} // namespace

std::unique_ptr<dng_memory_block> dng_memory_allocator::allocate(uint64_t size)
{
    return std::make_unique<malloc_block>(size);
}

dng_memory_allocator& dng_default_allocator()
{
    // The function-local static is built on first use, and C++ makes that initialisation
    // thread-safe.
    static dng_memory_allocator allocator;
    return allocator;
}
