#pragma once
// Hooks for tests and benchmarks: replace the processor's CPUID/XGETBV
// answers, force the processor level, and ask what the real processor can
// run. Production code never calls these.
#include <cstdint>

// Answers that stand in for the CPUID and XGETBV instructions.
struct prim_cpu_probe {
    void (*cpuid)(void* context, uint32_t registers[4], uint32_t leaf, uint32_t subleaf);
    uint64_t (*xgetbv)(void* context, uint32_t index);
    void* context;
};

// Installs probe (null: the real instructions again) and forgets everything
// computed from the old answers: the feature mask, the enabled features, the
// level (back to -1) and the cached largest-cache size.
void prim_set_cpu_probe(const prim_cpu_probe* probe);

// Sets the level that every dispatcher uses from now on; -1 makes the next
// dispatched call initialise again. Returns false (and changes nothing) for
// a level outside -1..4.
bool prim_force_level(int32_t level);

// The level the real processor of this machine supports, whatever probe is
// installed; forcing a level above it may run instructions it lacks.
int32_t prim_hardware_level();

// Forgets the cached largest-cache size (prim_set_cpu_probe calls it).
void prim_forget_cache_info();
