#include "primitives/dispatch/prim_memory.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

#include "primitives/dispatch/prim_cpu.h"
#include "primitives/dispatch/prim_cpu_hooks.h"

namespace {
// size + this overhead must stay within int32: room for the alignment slack
// and the 8-byte back pointer just below the returned address.
constexpr int32_t alloc_overhead = 72;
constexpr int32_t max_request = 0x7FFFFFFF - alloc_overhead;

constexpr uint32_t KiB = 1024;
constexpr uint32_t MiB = 1024 * 1024;

// Blocks this large (images, mosaics, planes) ask the kernel for huge pages:
// a 300 MB image then faults in about 150 times instead of 75,000, which is
// most of the cost of its first writes. Only whole huge pages inside the
// block are marked; where the kernel has no transparent huge pages the call
// fails and nothing changes.
constexpr size_t huge_page_bytes = 2 * MiB;
constexpr size_t huge_page_min_block = 8 * MiB;

void prefer_huge_pages(void* block, size_t bytes)
{
    if (bytes < huge_page_min_block)
        return;
    const uintptr_t start = reinterpret_cast<uintptr_t>(block);
    const uintptr_t first = (start + huge_page_bytes - 1) & ~uintptr_t{huge_page_bytes - 1};
    const uintptr_t end = (start + bytes) & ~uintptr_t{huge_page_bytes - 1};
    if (end > first)
        (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}
} // namespace

const prim_cache_descriptor prim_cache_descriptor_sizes[56] = {
    {0xEC, 24 * MiB},  {0xEB, 18 * MiB},  {0x4D, 16 * MiB},  {0xEA, 12 * MiB},
    {0x4C, 12 * MiB},  {0xE4, 8 * MiB},   {0xDE, 8 * MiB},   {0x4B, 8 * MiB},
    {0x47, 8 * MiB},   {0x4E, 6 * MiB},   {0x4A, 6 * MiB},   {0xE3, 4 * MiB},
    {0xDD, 4 * MiB},   {0xD8, 4 * MiB},   {0x49, 4 * MiB},   {0x29, 4 * MiB},
    {0x46, 4 * MiB},   {0x48, 3 * MiB},   {0xE2, 2 * MiB},   {0xDC, 2 * MiB},
    {0xD7, 2 * MiB},   {0xD2, 2 * MiB},   {0x25, 2 * MiB},   {0x7D, 2 * MiB},
    {0x85, 2 * MiB},   {0x45, 2 * MiB},   {0xD6, 1 * MiB},   {0xD1, 1 * MiB},
    {0x23, 1 * MiB},   {0x87, 1 * MiB},   {0x7C, 1 * MiB},   {0x78, 1 * MiB},
    {0x84, 1 * MiB},   {0x44, 1 * MiB},   {0xD0, 512 * KiB}, {0x22, 512 * KiB},
    {0x7B, 512 * KiB}, {0x80, 512 * KiB}, {0x86, 512 * KiB}, {0x3E, 512 * KiB},
    {0x7F, 512 * KiB}, {0x83, 512 * KiB}, {0x43, 512 * KiB}, {0x3D, 384 * KiB},
    {0x21, 256 * KiB}, {0x7A, 256 * KiB}, {0x82, 256 * KiB}, {0x3C, 256 * KiB},
    {0x3F, 256 * KiB}, {0x42, 256 * KiB}, {0x3A, 192 * KiB}, {0x79, 128 * KiB},
    {0x39, 128 * KiB}, {0x3B, 128 * KiB}, {0x41, 128 * KiB}, {0, 0},
};

namespace {

// The cache pair as one 64-bit word (status in the high half, size in the
// low half), so a reader never sees a size from one computation with the
// status of another. Status 1 means not computed yet.
constexpr int32_t cache_not_computed = 1;

constexpr uint64_t pack_cache(int32_t size, int32_t status)
{
    return (uint64_t{static_cast<uint32_t>(status)} << 32) | static_cast<uint32_t>(size);
}

std::atomic<uint64_t> cache_info{pack_cache(-1, cache_not_computed)};

struct cache_pair {
    int32_t size;
    prim_status status;
};

cache_pair compute_cache_pair()
{
    const int32_t max_leaf = prim_max_cpuid_leaf();
    if (max_leaf < 2 || !prim_is_genuine_intel())
        return {-1, prim_status_no_cpu_support};
    int64_t size = 0;
    if (max_leaf >= 4) {
        for (int32_t sub = 0; sub < 32; ++sub) {
            uint32_t r[4];
            prim_cpuid(r, 4, sub);
            const uint32_t type = r[0] & 0x1F;
            if (type == 0)
                break;
            if (type == 2) // instruction cache
                continue;
            const uint64_t ways = (r[1] >> 22) + 1;
            const uint64_t partitions = ((r[1] >> 12) & 0x3FF) + 1;
            const uint64_t line = (r[1] & 0xFFF) + 1;
            const uint64_t sets = uint64_t{r[2]} + 1;
            // Up to 2^10 * 2^10 * 2^12 * 2^32: fits 64 bits; clamp to int32.
            uint64_t bytes = ways * partitions * line * sets;
            if (bytes > INT32_MAX)
                bytes = INT32_MAX;
            if (static_cast<int64_t>(bytes) > size)
                size = static_cast<int64_t>(bytes);
        }
    } else {
        size = prim_cache_from_descriptors(prim_cache_descriptor_sizes);
    }
    if (size > 0)
        return {static_cast<int32_t>(size), prim_status_ok};
    return {0, prim_status_no_cache_info};
}

} // namespace

extern "C" void* prim_malloc(int32_t size)
{
    if (size <= 0 || size > max_request)
        return nullptr;
    void* raw = std::malloc(static_cast<size_t>(size) + alloc_overhead);
    if (!raw)
        return nullptr;
    prefer_huge_pages(raw, static_cast<size_t>(size) + alloc_overhead);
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

extern "C" prim_status prim_get_max_cache_size(int32_t* size)
{
    if (!size)
        return prim_status_null_pointer;
    uint64_t info = cache_info.load(std::memory_order_acquire);
    int32_t status = static_cast<int32_t>(info >> 32);
    if (status == cache_not_computed) {
        const cache_pair c = compute_cache_pair();
        info = pack_cache(c.size, c.status);
        cache_info.store(info, std::memory_order_release);
        status = c.status;
    }
    *size = static_cast<int32_t>(static_cast<uint32_t>(info));
    return status;
}

extern "C" int32_t prim_cache_from_descriptors(const prim_cache_descriptor* table)
{
    uint32_t r[4];
    prim_cpuid(r, 2, 0);
    if ((r[0] & 0xFF) != 1)
        return -1;
    uint8_t bytes[16];
    int count = 0;
    for (int reg = 0; reg < 4; ++reg) {
        if (r[reg] & 0x80000000u)
            continue;
        for (int b = reg == 0 ? 1 : 0; b < 4; ++b)
            bytes[count++] = static_cast<uint8_t>(r[reg] >> (8 * b));
    }
    if (count == 0)
        return -1;
    for (const prim_cache_descriptor* d = table; d->descriptor != 0 || d->size != 0; ++d)
        for (int i = 0; i < count; ++i)
            if (bytes[i] == d->descriptor)
                return static_cast<int32_t>(d->size);
    return -1;
}

void prim_forget_cache_info()
{
    cache_info.store(pack_cache(-1, cache_not_computed), std::memory_order_release);
}
