/*
 * Tests the aligned allocators, the cache-size query and its descriptor table. prim_malloc blocks
 * start on a 64-byte boundary and keep the system block's address in the 8 bytes before the
 * returned pointer. The vector allocators refuse non-positive lengths and byte counts prim_malloc
 * will not take. Behind a fake processor, prim_get_max_cache_size is fed leaf 4 subleaves or leaf
 * 2 descriptors. It answers only for GenuineIntel and caches its result, failures included.
 */
#include "primitives/dispatch/prim_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "primitives/dispatch/testing/prim_fake_cpu.h"
#include "primitives/dispatch/testing/prim_level_testing.h"

namespace {

TEST(PrimMemory, BlocksAreAlignedAndRecordTheSystemAddress)
{
    // The last size is large enough to be offered huge pages: the whole block
    // stays writable and the back pointer intact.
    for (int32_t size : {1, 7, 64, 65, 4096, 1 << 20, (24 << 20) + 5}) {
        void* p = prim_malloc(size);
        ASSERT_NE(p, nullptr) << size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
        uintptr_t raw;
        std::memcpy(&raw, static_cast<char*>(p) - 8, 8);
        const uintptr_t a = reinterpret_cast<uintptr_t>(p);
        // Between the system address and the returned one lie the 8 header bytes plus 0 to 63
        // bytes of padding to the boundary, hence 8 to 71.
        EXPECT_GE(a - raw, 8u);
        EXPECT_LE(a - raw, 71u);
        // Writing every byte checks the whole requested size is usable.
        std::memset(p, 0xA5, static_cast<size_t>(size));
        prim_free(p);
    }
}

TEST(PrimMemory, SizeLimits)
{
    // 0x7FFFFFB8 plus 71 equals INT32_MAX, and the test expects that size refused.
    const struct {
        int32_t size;
        bool null;
    } malloc_cases[] = {{0, true}, {-5, true}, {0x7FFFFFB8, true}, {INT32_MIN, true}};
    for (const auto& c : malloc_cases)
        EXPECT_EQ(prim_malloc(c.size) == nullptr, c.null) << c.size;

    EXPECT_EQ(prim_vec_malloc_f32(0), nullptr);
    EXPECT_EQ(prim_vec_malloc_f32(-1), nullptr);
    EXPECT_EQ(prim_vec_malloc_f32(0x20000000), nullptr); // len * 4 = 0x80000000
    EXPECT_EQ(prim_vec_malloc_f32(0x1FFFFFEE), nullptr); // 0x7FFFFFB8 bytes: prim_malloc refuses
    EXPECT_EQ(prim_vec_malloc_u8(0), nullptr);
    EXPECT_EQ(prim_vec_malloc_u8(-3), nullptr);

    float* f = prim_vec_malloc_f32(1000);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(f) % 64, 0u);
    uint8_t* u = prim_vec_malloc_u8(3);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(u) % 64, 0u);
    // Any free routine releases any block.
    prim_free(f);
    prim_vec_free(u);
    prim_free(nullptr);
    prim_vec_free(nullptr);
}

using regs = prim_fake_cpu::regs;

// Leaf-4 subleaf: type, ways, partitions, line size, sets.
regs leaf4(uint32_t type, uint32_t ways, uint32_t parts, uint32_t line, uint32_t sets)
{
    // Leaf 4 holds ways, partitions, line size and sets each minus one, in EBX bits 22-31, 12-21
    // and 0-11 and in ECX. The size is their product: 16 * 1 * 64 * 8192 = 8388608 for the L3 row.
    return {type, ((ways - 1) << 22) | ((parts - 1) << 12) | (line - 1), sets - 1, 0};
}

TEST(PrimMemory, LargestCacheFromLeaf4)
{
    prim_fake_cpu cpu("GenuineIntel", 4);
    cpu.set(4, 0, leaf4(1, 8, 1, 64, 64));    // L1 data 32 KiB
    cpu.set(4, 1, leaf4(2, 8, 1, 64, 64));    // L1 instruction
    cpu.set(4, 2, leaf4(3, 4, 1, 64, 1024));  // L2 256 KiB
    cpu.set(4, 3, leaf4(3, 16, 1, 64, 8192)); // L3 8 MiB
    int32_t size = 0;
    EXPECT_EQ(prim_get_max_cache_size(&size), 0);
    EXPECT_EQ(size, 8388608);
    // The second query must issue no CPUID: the size is cached.
    const int calls = cpu.cpuid_calls();
    size = 0;
    EXPECT_EQ(prim_get_max_cache_size(&size), 0);
    EXPECT_EQ(size, 8388608);
    EXPECT_EQ(cpu.cpuid_calls(), calls);
    EXPECT_EQ(prim_get_max_cache_size(nullptr), prim_status_null_pointer);
}

TEST(PrimMemory, HugeLeaf4CacheIsClampedNotWrapped)
{
    prim_fake_cpu cpu("GenuineIntel", 4);
    // 1024 ways * 64 partitions * 4096-byte lines * 2^20 sets: far beyond
    // 32 bits; a 32-bit product would wrap.
    cpu.set(4, 0, leaf4(3, 1024, 64, 4096, 1u << 20));
    int32_t size = 0;
    EXPECT_EQ(prim_get_max_cache_size(&size), 0);
    // The product is clamped to INT32_MAX.
    EXPECT_EQ(size, INT32_MAX);
}

TEST(PrimMemory, CacheQueryWarnings)
{
    // The low byte of leaf 2's EAX must be 1, or the query gives no_cache_info. EAX bit 31 set
    // makes that register's bytes unusable, so only EBX counts. The largest known descriptor wins,
    // and no known descriptor gives no_cache_info with size 0. Another vendor or a maximum leaf
    // below 2 gives no_cpu_support and size -1.
    struct {
        const char* name;
        const char* vendor;
        uint32_t max_leaf;
        regs leaf2;
        prim_status status;
        int32_t size;
    } cases[] = {
        {"another vendor", "AuthenticAMD", 16, {}, prim_status_no_cpu_support, -1},
        {"max leaf below 2", "GenuineIntel", 1, {}, prim_status_no_cpu_support, -1},
        {"leaf 2 count byte 2", "GenuineIntel", 2, {0x00000002, 0x49, 0, 0}, prim_status_no_cache_info, 0},
        {"descriptors in EBX, EAX ignored", "GenuineIntel", 3, {0x80EC0001, 0x2C49, 0, 0}, 0, 4 * 1024 * 1024},
        {"largest of several descriptors", "GenuineIntel", 2, {0x00210001, 0x00004E22, 0, 0x7D}, 0, 6 * 1024 * 1024},
        {"no known descriptor", "GenuineIntel", 2, {0x00000001, 0x01020304, 0, 0}, prim_status_no_cache_info, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prim_fake_cpu cpu(c.vendor, c.max_leaf);
        cpu.set(2, 0, c.leaf2);
        // size starts at 12345, so the check shows every outcome writes size.
        int32_t size = 12345;
        EXPECT_EQ(prim_get_max_cache_size(&size), c.status);
        EXPECT_EQ(size, c.size);
        // The failure is cached as well.
        size = 12345;
        EXPECT_EQ(prim_get_max_cache_size(&size), c.status);
        EXPECT_EQ(size, c.size);
    }
}

TEST(PrimMemory, DescriptorTableRunsFromLargestToSmallest)
{
    const prim_cache_descriptor* table = prim_cache_descriptor_sizes;
    size_t count = 0;
    // The table ends at an entry whose descriptor is 0, and that entry's size is 0 too.
    while (table[count].descriptor != 0)
        ++count;
    EXPECT_EQ(count, 55u);
    EXPECT_EQ(table[count].size, 0u);
    // Sizes never increase along the table.
    for (size_t i = 1; i < count; ++i)
        EXPECT_LE(table[i].size, table[i - 1].size) << i;
}

// The vector allocators refuse and align the same way at every level.
TEST(PrimMemory, VectorAllocatorsAtEveryLevel)
{
    prim_expect_same_at_every_level([] {
        std::vector<unsigned char> seen;
        for (int32_t len : {-1, 0, 1, 3, 1000, 0x1FFFFFEE, 0x20000000}) {
            float* f = prim_vec_malloc_f32(len);
            // For the two largest lengths the u8 allocator is given the negated length, which it
            // refuses, instead of allocating that many bytes. The f32 allocator refuses both,
            // since their byte counts are past what prim_malloc accepts.
            uint8_t* u = prim_vec_malloc_u8(len < 0x1FFFFFEE ? len : -len);
            seen.push_back(f == nullptr);
            seen.push_back(u == nullptr);
            // A null pointer also passes this check, so only refusal and alignment are compared
            // across levels.
            seen.push_back(reinterpret_cast<uintptr_t>(f) % 64 == 0);
            seen.push_back(reinterpret_cast<uintptr_t>(u) % 64 == 0);
            prim_vec_free(f);
            prim_vec_free(u);
        }
        return seen;
    });
}

} // namespace
