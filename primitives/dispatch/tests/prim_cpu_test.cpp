/*
 * Tests CPU feature detection and level selection against prim_fake_cpu, which answers CPUID and
 * XGETBV from a table and forgets the library's detected state when built and destroyed, so each
 * case starts with prim_level at -1. Each case sets leaf 1, leaf 7, the extended leaves and XCR0.
 * It then checks the mask from prim_get_cpu_features, the level and enabled features stored by
 * prim_init, and the status of prim_select_level. Other tests cover null arguments, caching of the
 * mask, vendor and OS-state queries, concurrent initialisation and the real processor's level.
 */
#include "primitives/dispatch/prim_cpu.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "primitives/dispatch/testing/prim_fake_cpu.h"

namespace {

// Register bits of the leaves the detection reads.
constexpr uint32_t b(int n)
{
    return 1u << n;
}
// leaf 1 EDX
constexpr uint32_t MMX = b(23), SSE = b(25), SSE2 = b(26);
// leaf 1 ECX
constexpr uint32_t SSE3 = b(0), PCLMUL = b(1), SSSE3 = b(9), FMA = b(12), SSE41 = b(19), SSE42 = b(20), MOVBE = b(22),
                   AES = b(25), OSXSAVE = b(27), AVX = b(28), F16C = b(29), RDRAND = b(30);
// leaf 7 EBX
constexpr uint32_t BMI1 = b(3), AVX2 = b(5), BMI2 = b(8), MPX = b(14), F = b(16), DQ = b(17), RDSEED = b(18),
                   ADX = b(19), IFMA = b(21), PF = b(26), ER = b(27), CD = b(28), SHA = b(29), BW = b(30), VL = b(31);

// Each group adds what the next level's rows need: SSE4.1 rows also carry SSE3 and SSSE3, AVX rows
// need OSXSAVE so XCR0 can be read, and AVX2 rows add FMA in leaf 1 besides AVX2, BMI1 and BMI2 in
// leaf 7.
constexpr uint32_t EDX_BASE = MMX | SSE | SSE2;
constexpr uint32_t ECX_SSE41 = SSE3 | SSSE3 | SSE41;
constexpr uint32_t ECX_SSE42 = ECX_SSE41 | SSE42 | MOVBE;
constexpr uint32_t ECX_AVX = ECX_SSE42 | OSXSAVE | AVX;
constexpr uint32_t ECX_AVX2 = ECX_AVX | FMA;
constexpr uint32_t EBX_AVX2 = AVX2 | BMI1 | BMI2;
constexpr uint32_t EBX_SKX = EBX_AVX2 | F | CD | BW | DQ | VL;
// XCR0 0x7 marks x87, SSE and YMM state as saved by the OS; 0xE7 adds the opmask and both
// upper-ZMM state bits that AVX-512 needs.
constexpr uint64_t XCR0_YMM = 0x7, XCR0_ZMM = 0xE7;

// One fake processor per row. level and enabled are what prim_init stores and init_status is its
// result. select_status is what prim_select_level returns when given the full detected mask.
struct selection_case {
    const char* name;
    const char* vendor;
    uint32_t ecx1, edx1, ebx7;
    uint64_t xcr0;
    int32_t level;
    prim_status select_status;
    prim_status init_status;
    uint64_t enabled;
};

// Read across the rows: level 1 needs SSE4.2 on top of SSE4.1, level 2 needs AVX with YMM state
// saved, level 3 needs AVX2 plus BMI1 and BMI2, and level 4 needs AVX-512 F, CD, BW, DQ and VL
// with ZMM state saved. A missing OS state bit drops the level and gives a nonzero status. The
// other vendor changes only prim_init's status, not the level.
const selection_case selection_cases[] = {
    {"no features", "GenuineIntel", 0, 0, 0, 0, 0, 36, 36, 0x1},
    {"SSE without SSE2", "GenuineIntel", 0, MMX | SSE, 0, 0, 0, 36, 36, 0x3},
    {"SSE2 baseline", "GenuineIntel", 0, EDX_BASE, 0, 0, 0, 0, 0, 0x7},
    {"SSE3", "GenuineIntel", SSE3, EDX_BASE, 0, 0, 0, 0, 0, 0xF},
    {"SSSE3", "GenuineIntel", SSE3 | SSSE3, EDX_BASE, 0, 0, 0, 0, 0, 0x1F},
    {"MOVBE", "GenuineIntel", SSE3 | SSSE3 | MOVBE, EDX_BASE, 0, 0, 0, 0, 0, 0x3F},
    {"SSE4.1 without SSSE3", "GenuineIntel", SSE3 | SSE41, EDX_BASE, 0, 0, 0, 51, 51, 0x5F},
    {"SSE4.1", "GenuineIntel", ECX_SSE41, EDX_BASE, 0, 0, 0, 0, 0, 0x5F},
    {"SSE4.2", "GenuineIntel", ECX_SSE42, EDX_BASE, 0, 0, 1, 0, 0, 0xFF},
    {"AVX", "GenuineIntel", ECX_AVX, EDX_BASE, 0, XCR0_YMM, 2, 0, 0, 0x3FF},
    {"AVX, YMM not saved", "GenuineIntel", ECX_AVX, EDX_BASE, 0, 0x3, 1, 49, 49, 0xFF},
    {"AVX2 without BMI2", "GenuineIntel", ECX_AVX2, EDX_BASE, AVX2 | BMI1, XCR0_YMM, 2, 0, 0, 0x3FF},
    {"AVX2", "GenuineIntel", ECX_AVX2, EDX_BASE, EBX_AVX2, XCR0_YMM, 3, 0, 0, 0x83FF},
    {"AVX2, YMM not saved", "GenuineIntel", ECX_AVX2, EDX_BASE, EBX_AVX2, 0x3, 1, 49, 49, 0xFF},
    {"AVX-512 F CD BW DQ VL", "GenuineIntel", ECX_AVX2, EDX_BASE, EBX_SKX, XCR0_ZMM, 4, 0, 0, 0x2073083FF},
    {"AVX-512, ZMM not saved", "GenuineIntel", ECX_AVX2, EDX_BASE, EBX_SKX, XCR0_YMM, 3, 49, 49, 0x83FF},
    {"AVX-512 F CD ER PF", "GenuineIntel", ECX_AVX2, EDX_BASE, EBX_AVX2 | F | CD | ER | PF, XCR0_ZMM, 3, 0, 0,
     0x200F083FF},
    {"AVX-512 F CD ER PF without AVX2", "GenuineIntel", ECX_AVX, EDX_BASE, F | CD | ER | PF, XCR0_ZMM, 3, 51, 51,
     0x200F083FF},
    {"another vendor with AVX2", "AuthenticAMD", ECX_AVX2, EDX_BASE, EBX_AVX2, XCR0_YMM, 3, 0, 20, 0x83FF},
};

TEST(PrimCpu, SelectionRowsThroughTheProbe)
{
    for (const selection_case& c : selection_cases) {
        SCOPED_TRACE(c.name);
        {
            prim_fake_cpu cpu(c.vendor);
            cpu.set(1, 0, {0x906EA, 0, c.ecx1, c.edx1});
            cpu.set(7, 0, {0, c.ebx7, 0, 0});
            cpu.set_xcr0(c.xcr0);
            // Building the fake processor forgot every detected value, so nothing is initialised
            // yet.
            EXPECT_EQ(prim_level.load(), -1);
            EXPECT_EQ(prim_init(), c.init_status);
            EXPECT_EQ(prim_level.load(), c.level);
            EXPECT_EQ(prim_enabled_features(), c.enabled) << std::hex << prim_enabled_features();

            uint64_t mask = 0;
            // prim_get_cpu_features succeeds for every row, even those where prim_init reports a
            // nonzero status.
            ASSERT_EQ(prim_get_cpu_features(&mask), 0);
            // level starts at -7 so the next checks prove select writes the level even when it
            // returns a nonzero status.
            int32_t level = -7;
            EXPECT_EQ(prim_select_level(mask, &level), c.select_status);
            EXPECT_EQ(level, c.level);
            // A second initialisation stores the same values.
            EXPECT_EQ(prim_init(), c.init_status);
            EXPECT_EQ(prim_level.load(), c.level);
        }
        // Destroying the fake processor forgets the detected state again, leaving the next row
        // uninitialised.
        EXPECT_EQ(prim_level.load(), -1);
    }
}

TEST(PrimCpu, FeatureMaskBits)
{
    struct bit_case {
        const char* name;
        uint32_t max_leaf, eax1, ecx1, edx1, ebx7, ecx7, edx7, ext_max, ext_ecx;
        uint64_t xcr0;
        uint64_t mask;
    };
    // Leaf 7 is ignored when the maximum leaf is below 7, and the ZMM bit needs OSXSAVE as well as
    // XCR0, so the all-ones leaf 7 row keeps only the base bits 0x7. PREFETCHW is taken from ECX
    // bit 8 of leaf 0x80000001 only when the maximum extended leaf reaches it. EAX 0x00B1F has
    // family 11 and model 1.
    const bit_case cases[] = {
        {"leaf 1 bits", 1, 0, SSE3 | PCLMUL | SSSE3 | MOVBE | SSE41 | SSE42 | AES | F16C | RDRAND, EDX_BASE, 0, 0, 0, 0,
         0, 0, 0x6CFF},
        {"leaf 7 ignored below max leaf 7", 6, 0, 0, EDX_BASE, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, XCR0_ZMM, 0x7},
        {"leaf 7 bits", 7, 0, 0, 0, ADX | RDSEED | SHA | MPX | IFMA, b(1), b(2) | b(3), 0, 0, 0, 0x1780B0000},
        {"ZMM state saved", 7, 0, OSXSAVE, 0, 0, 0, 0, 0, 0, XCR0_ZMM, 1ull << 33},
        {"PREFETCHW from the extended leaf", 1, 0, 0, 0, 0, 0, 0, 0x80000001, b(8), 0, 1u << 18},
        {"PREFETCHW needs extended leaf 0x80000001", 1, 0, 0, 0, 0, 0, 0, 0x80000000, b(8), 0, 0},
        {"family 11 model 1 signature", 1, 0x00B1F, 0, 0, 0, 0, 0, 0, 0, 0, 1u << 31},
        {"FMA alone gives no AVX2 bit", 7, 0, FMA, 0, AVX2 | BMI1, 0, 0, 0, 0, 0, 0},
    };
    for (const bit_case& c : cases) {
        SCOPED_TRACE(c.name);
        prim_fake_cpu cpu("GenuineIntel", c.max_leaf);
        cpu.set(1, 0, {c.eax1, 0, c.ecx1, c.edx1});
        cpu.set(7, 0, {0, c.ebx7, c.ecx7, c.edx7});
        cpu.set(0x80000000, 0, {c.ext_max, 0, 0, 0});
        cpu.set(0x80000001, 0, {0, 0, c.ext_ecx, 0});
        cpu.set_xcr0(c.xcr0);
        uint64_t mask = 0;
        EXPECT_EQ(prim_get_cpu_features(&mask), 0);
        EXPECT_EQ(mask, c.mask) << std::hex << mask;
        // Computed once: later calls do not ask the processor again.
        const int calls = cpu.cpuid_calls();
        EXPECT_EQ(prim_cpu_feature_mask(&mask), 1);
        EXPECT_EQ(cpu.cpuid_calls(), calls);
    }
}

TEST(PrimCpu, NullArgumentsAndEnabledFeatureQuery)
{
    prim_fake_cpu cpu;
    cpu.set(1, 0, {0, 0, ECX_SSE42, EDX_BASE});
    EXPECT_EQ(prim_get_cpu_features(nullptr), prim_status_null_pointer);
    EXPECT_EQ(prim_select_level(0x7, nullptr), prim_status_null_pointer);
    EXPECT_EQ(prim_init(), 0);
    EXPECT_EQ(prim_features_enabled(prim_feature_sse42), 1);
    EXPECT_EQ(prim_features_enabled(prim_feature_sse42 | prim_feature_avx), 0);
    // The enabled set can be narrowed below what the processor offers and is reported back
    // unchanged.
    EXPECT_EQ(prim_set_enabled_features(0x3), 0);
    EXPECT_EQ(prim_enabled_features(), 0x3u);
}

TEST(PrimCpu, MaskBitsTheProcessorLacksAreIgnored)
{
    prim_fake_cpu cpu;
    cpu.set(1, 0, {0, 0, ECX_SSE42, EDX_BASE});
    int32_t level = -1;
    // AVX-512 asked for on a processor with SSE4.2 only: never above level 1.
    prim_select_level(~0ull, &level);
    EXPECT_EQ(level, 1);
    EXPECT_EQ(prim_features_enabled(prim_feature_avx512f), 0);
}

TEST(PrimCpu, VendorAndOsStateQueries)
{
    {
        prim_fake_cpu cpu("GenuineIntel", 13);
        cpu.set(1, 0, {0, 0, OSXSAVE | AVX, 0});
        cpu.set_xcr0(0xE7);
        EXPECT_EQ(prim_is_genuine_intel(), 1);
        // The maximum leaf given to the fake processor comes back as is.
        EXPECT_EQ(prim_max_cpuid_leaf(), 13);
        EXPECT_EQ(prim_os_saves_ymm(), 1);
        EXPECT_EQ(prim_os_saves_zmm(), 1);
        // With XCR0 0x3 only x87 and SSE state are saved. The answers change with each new
        // setting, so leaf 1 and XCR0 are read again on every query.
        cpu.set_xcr0(0x3);
        EXPECT_EQ(prim_os_saves_ymm(), 0);
        EXPECT_EQ(prim_os_saves_zmm(), 0);
        cpu.set(1, 0, {0, 0, AVX, 0}); // no OSXSAVE: XCR0 cannot be read
        cpu.set_xcr0(0xE7);
        EXPECT_EQ(prim_os_saves_ymm(), 0);
        EXPECT_EQ(prim_os_saves_zmm(), 0);
    }
    {
        // A vendor string that differs in one character must not count as Intel.
        prim_fake_cpu cpu("GenuineIotel");
        EXPECT_EQ(prim_is_genuine_intel(), 0);
    }
}

TEST(PrimCpu, ConcurrentInitialisationAgrees)
{
    prim_fake_cpu cpu("AuthenticAMD");
    cpu.set(1, 0, {0, 0, ECX_AVX2, EDX_BASE});
    cpu.set(7, 0, {0, EBX_AVX2, 0, 0});
    cpu.set_xcr0(XCR0_YMM);
    // Eight threads race through prim_init on an uninitialised library. Every one must get the
    // same status, and the stored level must be the one a single call chooses.
    std::vector<prim_status> results(8);
    std::vector<std::thread> threads;
    for (auto& r : results)
        threads.emplace_back([&r] { r = prim_init(); });
    for (auto& t : threads)
        t.join();
    for (prim_status r : results)
        EXPECT_EQ(r, prim_status_non_intel_cpu);
    EXPECT_EQ(prim_level.load(), 3);
}

TEST(PrimCpu, RealProcessorLevelIsSupported)
{
    // No fake processor is installed, so this uses the real one; prim_init must store the level
    // prim_hardware_level reports.
    const int32_t level = prim_hardware_level();
    EXPECT_GE(level, 0);
    EXPECT_LE(level, 4);
    prim_init();
    EXPECT_EQ(prim_level.load(), level);
}

} // namespace
