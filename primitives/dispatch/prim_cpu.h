#pragma once
// Processor detection and the one processor level the whole process runs on.
//
// prim_init reads the processor's features (CPUID) and the register state the
// operating system saves (XGETBV), condenses them into one 64-bit feature
// mask, chooses a level from it and stores that level in prim_level, which
// every dispatcher indexes with (see prim_dispatch.h). It is safe to call from
// several threads at once and more than once: every call stores the same
// values. Tests and benchmarks replace the processor's answers or force a
// level through prim_cpu_hooks.h.
#include <atomic>
#include <cstdint>

#include "primitives/dispatch/prim_status.h"

// Processor levels.
inline constexpr int32_t prim_level_base = 0;   // SSE2 up to SSE4.1
inline constexpr int32_t prim_level_sse42 = 1;  // SSE4.2
inline constexpr int32_t prim_level_avx = 2;    // AVX, YMM state saved by the OS
inline constexpr int32_t prim_level_avx2 = 3;   // AVX2+FMA+BMI1+BMI2, or AVX-512 F/CD/ER/PF
inline constexpr int32_t prim_level_avx512 = 4; // AVX-512 F/CD/BW/DQ/VL
inline constexpr int32_t prim_level_count = 5;

// Bits of the feature mask.
inline constexpr uint64_t prim_feature_mmx = 1ull << 0;
inline constexpr uint64_t prim_feature_sse = 1ull << 1;
inline constexpr uint64_t prim_feature_sse2 = 1ull << 2;
inline constexpr uint64_t prim_feature_sse3 = 1ull << 3;
inline constexpr uint64_t prim_feature_ssse3 = 1ull << 4;
inline constexpr uint64_t prim_feature_movbe = 1ull << 5;
inline constexpr uint64_t prim_feature_sse41 = 1ull << 6;
inline constexpr uint64_t prim_feature_sse42 = 1ull << 7;
inline constexpr uint64_t prim_feature_avx = 1ull << 8;
inline constexpr uint64_t prim_feature_os_ymm = 1ull << 9;
inline constexpr uint64_t prim_feature_aes = 1ull << 10;
inline constexpr uint64_t prim_feature_pclmulqdq = 1ull << 11;
inline constexpr uint64_t prim_feature_rdrand = 1ull << 13;
inline constexpr uint64_t prim_feature_f16c = 1ull << 14;
inline constexpr uint64_t prim_feature_avx2_set = 1ull << 15; // AVX2, FMA, BMI1, BMI2
inline constexpr uint64_t prim_feature_adx = 1ull << 16;
inline constexpr uint64_t prim_feature_rdseed = 1ull << 17;
inline constexpr uint64_t prim_feature_prefetchw = 1ull << 18;
inline constexpr uint64_t prim_feature_sha = 1ull << 19;
inline constexpr uint64_t prim_feature_avx512f = 1ull << 20;
inline constexpr uint64_t prim_feature_avx512cd = 1ull << 21;
inline constexpr uint64_t prim_feature_avx512er = 1ull << 22;
inline constexpr uint64_t prim_feature_avx512pf = 1ull << 23;
inline constexpr uint64_t prim_feature_avx512bw = 1ull << 24;
inline constexpr uint64_t prim_feature_avx512dq = 1ull << 25;
inline constexpr uint64_t prim_feature_avx512vl = 1ull << 26;
inline constexpr uint64_t prim_feature_avx512vbmi = 1ull << 27;
inline constexpr uint64_t prim_feature_mpx = 1ull << 28;
inline constexpr uint64_t prim_feature_avx512_4fmaps = 1ull << 29;
inline constexpr uint64_t prim_feature_avx512_4vnniw = 1ull << 30;
inline constexpr uint64_t prim_feature_family_b_model_1 = 1ull << 31;
inline constexpr uint64_t prim_feature_avx512ifma = 1ull << 32;
inline constexpr uint64_t prim_feature_os_zmm = 1ull << 33;

// The level every dispatcher uses: -1 until prim_init has chosen one, then
// 0 to 4 for the rest of the process. Written with one store.
extern std::atomic<int32_t> prim_level;

extern "C" {

// Detects, chooses and stores the level. 0, or the warning of the choice
// (36, 49, 51), or 20 when the processor is not a "GenuineIntel" one (the
// level is chosen and stored all the same).
prim_status prim_init();

// The feature mask: prim_status_no_cpu_support when detection is impossible,
// prim_status_null_pointer for a null mask.
prim_status prim_get_cpu_features(uint64_t* mask);

// Writes the feature mask and returns 1; computed once per process.
int prim_cpu_feature_mask(uint64_t* mask);

// Chooses the level for a feature mask, stores the enabled features and
// writes the level. Bits that the processor lacks are ignored, so no level
// is ever chosen whose instructions the processor does not have.
prim_status prim_select_level(uint64_t mask, int32_t* level);

// Stores mask as the enabled features; always 0.
prim_status prim_set_enabled_features(uint64_t mask);

// 1 when every bit of mask is enabled, else 0.
int prim_features_enabled(uint64_t mask);

// CPUID: EAX, EBX, ECX, EDX in this order.
void prim_cpuid(uint32_t registers[4], int32_t leaf, int32_t subleaf);

// EAX of leaf 0, the highest standard leaf.
int32_t prim_max_cpuid_leaf();

// 1 when leaf 0 spells "GenuineIntel".
int prim_is_genuine_intel();

// 1 when the operating system saves the XMM/YMM (resp. opmask/ZMM) state.
int prim_os_saves_ymm();
int prim_os_saves_zmm();

} // extern "C"

// The enabled features as they stand now.
uint64_t prim_enabled_features();
