/*
 * Detects the processor's features, picks one processor level and publishes it in prim_level,
 * which the dispatchers read. CPUID and XGETBV go through cpuid/xgetbv, which ask an installed
 * test probe when there is one and otherwise the real processor. compute_feature_mask turns the
 * answers into one mask, and prim_cpu_feature_mask keeps it in detected_features. choose_level
 * then walks a fixed table of rows to pick the level, and prim_select_level stores the enabled
 * features from that choice. prim_set_cpu_probe clears all three pieces of shared state, so a
 * probe must be installed before prim_init for the new answers to count.
 */
#include "primitives/dispatch/prim_cpu.h"

#include <cpuid.h>

#include "primitives/dispatch/prim_cpu_hooks.h"

std::atomic<int32_t> prim_level{-1};

namespace {

// Features every x86-64 processor has; the enabled set before any choice.
constexpr uint64_t base_features = 7;
// Bits 34 to 63 are never set by detection; bit 63 marks a computed mask.
constexpr uint64_t detected_valid_bit = 1ull << 63;
constexpr uint64_t detectable_bits = (1ull << 34) - 1;

// Starts as bits 0 to 2 (MMX, SSE, SSE2). prim_set_cpu_probe resets it to that value.
std::atomic<uint64_t> enabled_features{base_features};
// Zero means "not computed yet". Bit 63 is set on every stored mask, so a processor that reports
// no features at all is still cached.
std::atomic<uint64_t> detected_features{0};

// The caller's probe is copied here, so active_probe never points at the caller's struct once
// prim_set_cpu_probe returns.
prim_cpu_probe installed_probe;
std::atomic<const prim_cpu_probe*> active_probe{nullptr};
// Set while prim_hardware_level asks the real processor.
thread_local bool bypass_probe = false;

void hardware_cpuid(uint32_t r[4], uint32_t leaf, uint32_t subleaf)
{
    __cpuid_count(leaf, subleaf, r[0], r[1], r[2], r[3]);
}

uint64_t hardware_xgetbv(uint32_t index)
{
    uint32_t eax, edx;
    __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(index));
    return (uint64_t{edx} << 32) | eax;
}

// bypass_probe is thread_local, so prim_hardware_level skips the probe only on its own thread
// while other threads keep using it.
void cpuid(uint32_t r[4], uint32_t leaf, uint32_t subleaf = 0)
{
    const prim_cpu_probe* p = bypass_probe ? nullptr : active_probe.load(std::memory_order_acquire);
    if (p)
        p->cpuid(p->context, r, leaf, subleaf);
    else
        hardware_cpuid(r, leaf, subleaf);
}

uint64_t xgetbv(uint32_t index)
{
    const prim_cpu_probe* p = bypass_probe ? nullptr : active_probe.load(std::memory_order_acquire);
    if (p)
        return p->xgetbv(p->context, index);
    return hardware_xgetbv(index);
}

constexpr uint32_t bit(int n)
{
    return 1u << n;
}

// One row of the feature table: mask bit, CPUID register (0 EAX .. 3 EDX)
// and the bit in it.
struct feature_source {
    int mask_bit;
    int reg;
    int reg_bit;
};

// Each row copies one register bit into one mask bit. For example, {0, 3, 23} sets mask bit 0 when
// bit 23 of EDX (register 3) is set.
constexpr feature_source leaf1_features[] = {
    {0, 3, 23}, {1, 3, 25}, {2, 3, 26},  {3, 2, 0},  {4, 2, 9},   {5, 2, 22},  {6, 2, 19},
    {7, 2, 20}, {8, 2, 28}, {10, 2, 25}, {11, 2, 1}, {13, 2, 30}, {14, 2, 29},
};

constexpr feature_source leaf7_features[] = {
    {16, 1, 19}, {17, 1, 18}, {19, 1, 29}, {20, 1, 16}, {21, 1, 28}, {22, 1, 27}, {23, 1, 26}, {24, 1, 30},
    {25, 1, 17}, {26, 1, 31}, {27, 2, 1},  {28, 1, 14}, {29, 3, 3},  {30, 3, 2},  {32, 1, 21},
};

uint64_t compute_feature_mask()
{
    uint32_t leaf0[4], ext0[4], leaf1[4];
    cpuid(leaf0, 0);
    cpuid(ext0, 0x80000000u);
    cpuid(leaf1, 1);
    const uint32_t max_leaf = leaf0[0];
    const uint32_t max_ext = ext0[0];

    uint64_t mask = 0;
    for (const feature_source& f : leaf1_features)
        if (leaf1[f.reg] & bit(f.reg_bit))
            mask |= 1ull << f.mask_bit;
    // prim_feature_os_ymm needs both ECX bits 27 and 28 and a positive XGETBV answer.
    // prim_os_saves_ymm checks the same two bits again before it calls xgetbv.
    if ((leaf1[2] & bit(27)) && (leaf1[2] & bit(28)) && prim_os_saves_ymm())
        mask |= prim_feature_os_ymm;

    // Leaf 7 is read only when leaf 0 reports it. The ZMM check is also made only inside this
    // branch, so a processor with max_leaf below 7 never gets prim_feature_os_zmm.
    if (max_leaf >= 7) {
        uint32_t leaf7[4];
        cpuid(leaf7, 7, 0);
        for (const feature_source& f : leaf7_features)
            if (leaf7[f.reg] & bit(f.reg_bit))
                mask |= 1ull << f.mask_bit;
        if (prim_os_saves_zmm())
            mask |= prim_feature_os_zmm;
        const bool fma = leaf1[2] & bit(12);
        const bool avx2 = leaf7[1] & bit(5);
        const bool bmi1 = leaf7[1] & bit(3);
        const bool bmi2 = leaf7[1] & bit(8);
        // prim_feature_avx2_set is one bit for four features. It is set only when all four are
        // present, so any one of them missing leaves it clear.
        if (fma && avx2 && bmi1 && bmi2)
            mask |= prim_feature_avx2_set;
    }
    if (max_ext >= 0x80000001u) {
        uint32_t ext1[4];
        cpuid(ext1, 0x80000001u);
        if (ext1[2] & bit(8))
            mask |= prim_feature_prefetchw;
    }
    if ((leaf1[0] & 0xFF0) == 0xB10)
        mask |= prim_feature_family_b_model_1;
    return mask;
}

struct level_choice {
    int32_t level;
    uint64_t mask;     // the mask after dropping unsaved register state
    uint64_t required; // the chosen row's required mask
    prim_status status;
};

// The level choice as a pure function of a mask and the detected mask.
level_choice choose_level(uint64_t mask, uint64_t detected)
{
    // Never choose from features the processor does not report.
    mask &= detected & detectable_bits;
    prim_status status = prim_status_ok;
    // Requested AVX bits are dropped when the OS does not save YMM state, and the status becomes a
    // warning. Later checks change the status only while it is still ok, so this warning takes
    // precedence.
    if ((mask & (prim_feature_avx | prim_feature_avx2_set)) && !(detected & prim_feature_os_ymm)) {
        mask &= ~(prim_feature_avx | prim_feature_avx2_set);
        status = prim_status_feature_unavailable;
    }
    constexpr uint64_t avx512_bits = 0x6FF00000;
    if ((mask & avx512_bits) && !(detected & prim_feature_os_zmm)) {
        mask &= ~avx512_bits;
        status = prim_status_feature_unavailable;
    }

    struct row {
        uint64_t test;
        int32_t level;
        uint64_t required;
    };
    static constexpr row rows[] = {
        {0x7300000, prim_level_avx512, 0x73081DF},        {0xF00000, prim_level_avx2, 0xF081DF},
        {prim_feature_avx2_set, prim_level_avx2, 0x81DF}, {prim_feature_avx, prim_level_avx, 0x1DF},
        {prim_feature_sse42, prim_level_sse42, 0xDF},     {prim_feature_sse41, prim_level_base, 0x5F},
        {prim_feature_movbe, prim_level_base, 0x3F},      {prim_feature_ssse3, prim_level_base, 0x1F},
        {prim_feature_sse3, prim_level_base, 0xF},        {prim_feature_sse2, prim_level_base, 0x7},
        {prim_feature_sse, prim_level_base, 0x3},         {0, prim_level_base, 0x1},
    };
    constexpr size_t row_count = sizeof rows / sizeof rows[0];
    size_t i = 0;
    // Takes the first row whose test bits are all in mask. The final row has test 0 and always
    // matches. Example: a mask with bits 0 to 4 set but no MOVBE, SSE4.1 or later stops at the
    // SSSE3 row, giving prim_level_base with required 0x1F. That mask holds all of 0x1F, so the
    // status stays ok.
    while (i + 1 < row_count && (mask & rows[i].test) != rows[i].test)
        ++i;
    level_choice c{rows[i].level, mask, rows[i].required, status};
    if (c.status == prim_status_ok) {
        // A mask missing any required bit of the chosen row gives prim_status_feature_incomplete,
        // while the level is still the row's level.
        if (i + 2 >= row_count) // the SSE-only and the empty row: no SSE2
            c.status = prim_status_no_cpu_support;
        else if ((mask & c.required) != c.required)
            c.status = prim_status_feature_incomplete;
    }
    return c;
}

} // namespace

extern "C" {

prim_status prim_init()
{
    uint64_t mask = 0;
    int32_t level = prim_level_base;
    prim_status status = prim_get_cpu_features(&mask);
    // prim_get_cpu_features fails only when prim_cpu_feature_mask returns 0.
    if (status == prim_status_no_cpu_support) {
        // Not reachable on x86-64; keep the baseline that every processor runs.
        enabled_features.store(base_features, std::memory_order_relaxed);
    } else {
        status = prim_select_level(mask, &level);
    }
    prim_level.store(level, std::memory_order_release);
    // This check runs after the level is stored. On a non-Intel processor its status replaces any
    // warning from the selection.
    if (!prim_is_genuine_intel())
        return prim_status_non_intel_cpu;
    return status;
}

// Detection runs before the null check, so a call with a null mask still fills the cache.
prim_status prim_get_cpu_features(uint64_t* mask)
{
    uint64_t m;
    if (!prim_cpu_feature_mask(&m))
        return prim_status_no_cpu_support;
    if (!mask)
        return prim_status_null_pointer;
    *mask = m;
    return prim_status_ok;
}

int prim_cpu_feature_mask(uint64_t* mask)
{
    uint64_t d = detected_features.load(std::memory_order_acquire);
    // Two threads may both compute the mask at once. Both store the same value, so neither result
    // is lost.
    if (!(d & detected_valid_bit)) {
        d = compute_feature_mask() | detected_valid_bit;
        detected_features.store(d, std::memory_order_release);
    }
    *mask = d & ~detected_valid_bit;
    return 1;
}

prim_status prim_select_level(uint64_t mask, int32_t* level)
{
    if (!level)
        return prim_status_null_pointer;
    uint64_t detected;
    prim_cpu_feature_mask(&detected);
    const level_choice c = choose_level(mask, detected);
    *level = c.level;
    // The required bits of the chosen row are enabled even when the mask lacked them. This call
    // does not store prim_level.
    prim_set_enabled_features(c.mask | c.required);
    return c.status;
}

prim_status prim_set_enabled_features(uint64_t mask)
{
    enabled_features.store(mask, std::memory_order_relaxed);
    return prim_status_ok;
}

// A mask of 0 always gives 1.
int prim_features_enabled(uint64_t mask)
{
    return (enabled_features.load(std::memory_order_relaxed) & mask) == mask;
}

void prim_cpuid(uint32_t registers[4], int32_t leaf, int32_t subleaf)
{
    cpuid(registers, static_cast<uint32_t>(leaf), static_cast<uint32_t>(subleaf));
}

int32_t prim_max_cpuid_leaf()
{
    uint32_t r[4];
    cpuid(r, 0);
    return static_cast<int32_t>(r[0]);
}

int prim_is_genuine_intel()
{
    uint32_t r[4];
    cpuid(r, 0);
    // "Genu" "ineI" "ntel" in EBX, EDX, ECX, little-endian.
    return r[1] == 0x756E6547 && r[3] == 0x49656E69 && r[2] == 0x6C65746E;
}

int prim_os_saves_ymm()
{
    uint32_t r[4];
    cpuid(r, 1);
    if (!(r[2] & bit(27)) || !(r[2] & bit(28)))
        return 0;
    // Bits 1 and 2 of XCR0 must both be set.
    return (xgetbv(0) & 6) == 6;
}

int prim_os_saves_zmm()
{
    uint32_t r[4];
    cpuid(r, 1);
    if (!(r[2] & bit(27)))
        return 0;
    // Needs bits 5 to 7 of XCR0. Only ECX bit 27 is checked before xgetbv here.
    return (xgetbv(0) & 0xE0) == 0xE0;
}

} // extern "C"

uint64_t prim_enabled_features()
{
    return enabled_features.load(std::memory_order_relaxed);
}

void prim_set_cpu_probe(const prim_cpu_probe* probe)
{
    if (probe) {
        installed_probe = *probe;
        active_probe.store(&installed_probe, std::memory_order_release);
    } else {
        active_probe.store(nullptr, std::memory_order_release);
    }
    // Clearing the cache, the enabled set and the level makes the next prim_init detect again
    // through the new source.
    detected_features.store(0, std::memory_order_release);
    enabled_features.store(base_features, std::memory_order_relaxed);
    prim_level.store(-1, std::memory_order_release);
    prim_forget_cache_info();
}

bool prim_force_level(int32_t level)
{
    // -1 is accepted and puts the process back in the "no level chosen" state.
    if (level < -1 || level >= prim_level_count)
        return false;
    prim_level.store(level, std::memory_order_release);
    return true;
}

int32_t prim_hardware_level()
{
    // Computed once per process. Neither prim_set_cpu_probe nor detected_features changes it, and
    // the mask serves as its own detected set.
    static const int32_t level = [] {
        // The real processor's answers, bypassing any installed probe.
        bypass_probe = true;
        const uint64_t mask = compute_feature_mask();
        bypass_probe = false;
        return choose_level(mask, mask).level;
    }();
    return level;
}
