#pragma once
// A processor made of a table of CPUID answers and an XCR0 value, installed
// as the primitives' CPU probe for the life of the object. Unlisted leaves
// answer zeros. Installing and removing it forgets every detected value, so
// each test starts from an uninitialised library.
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <utility>

#include "primitives/dispatch/prim_cpu_hooks.h"

class prim_fake_cpu {
public:
    using regs = std::array<uint32_t, 4>; // EAX, EBX, ECX, EDX

    // vendor: 12 characters, e.g. "GenuineIntel" or "AuthenticAMD".
    explicit prim_fake_cpu(const char* vendor = "GenuineIntel", uint32_t max_leaf = 7)
    {
        regs r{max_leaf, 0, 0, 0};
        std::memcpy(&r[1], vendor, 4);
        std::memcpy(&r[3], vendor + 4, 4);
        std::memcpy(&r[2], vendor + 8, 4);
        set(0, 0, r);
        prim_cpu_probe probe{&answer_cpuid, &answer_xgetbv, this};
        prim_set_cpu_probe(&probe);
    }
    ~prim_fake_cpu() { prim_set_cpu_probe(nullptr); }
    prim_fake_cpu(const prim_fake_cpu&) = delete;
    prim_fake_cpu& operator=(const prim_fake_cpu&) = delete;

    void set(uint32_t leaf, uint32_t subleaf, regs r) { leaves_[{leaf, subleaf}] = r; }
    void set_xcr0(uint64_t xcr0) { xcr0_ = xcr0; }
    int cpuid_calls() const { return cpuid_calls_.load(); }

private:
    static void answer_cpuid(void* self, uint32_t out[4], uint32_t leaf, uint32_t subleaf)
    {
        auto* cpu = static_cast<prim_fake_cpu*>(self);
        ++cpu->cpuid_calls_;
        auto it = cpu->leaves_.find({leaf, subleaf});
        regs r = it == cpu->leaves_.end() ? regs{} : it->second;
        std::memcpy(out, r.data(), sizeof r);
    }
    static uint64_t answer_xgetbv(void* self, uint32_t) { return static_cast<prim_fake_cpu*>(self)->xcr0_; }

    std::map<std::pair<uint32_t, uint32_t>, regs> leaves_;
    uint64_t xcr0_ = 0;
    std::atomic<int> cpuid_calls_{0};
};
