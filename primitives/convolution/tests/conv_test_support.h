#pragma once
// Shared by the convolution tests: the floating-point environments the sums
// are checked under, random data that exercises rounding and subnormals, and
// memory with inaccessible pages on both sides.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "primitives/dispatch/prim_fp.h"

namespace conv_testing {

// An MXCSR setting: rounding field and whether subnormals are flushed (FTZ)
// and read as zero (DAZ).
struct fp_env {
    uint32_t rounding;
    bool flush;
    std::string name() const
    {
        static const char* names[] = {"nearest", "down", "up", "zero"};
        return std::string(names[rounding >> 13]) + (flush ? "+ftz" : "");
    }
};

inline std::vector<fp_env> all_envs()
{
    std::vector<fp_env> out;
    for (bool flush : {false, true})
        for (uint32_t r : {prim_rounding_nearest, prim_rounding_down, prim_rounding_up, prim_rounding_toward_zero})
            out.push_back({r, flush});
    return out;
}

// Installs an environment for the life of the object (through the library's
// out-of-line control routines, so no arithmetic is moved across the change).
class scoped_env {
public:
    explicit scoped_env(fp_env e) : saved_(prim_read_fp_control())
    {
        uint32_t word = prim_mxcsr_default | e.rounding;
        if (e.flush)
            word |= prim_mxcsr_ftz | prim_mxcsr_daz;
        prim_restore_fp_control(word);
    }
    ~scoped_env() { prim_restore_fp_control(saved_); }
    scoped_env(const scoped_env&) = delete;
    scoped_env& operator=(const scoped_env&) = delete;

private:
    uint32_t saved_;
};

// Random floats with random mantissas and exponents 2^-72 .. 2^8, either sign,
// a few exact zeros: sums of their products round differently under every
// grouping, and products of two small ones are subnormal.
class random_floats {
public:
    explicit random_floats(uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 1) { }
    uint32_t next()
    {
        s_ ^= s_ << 13;
        s_ ^= s_ >> 7;
        s_ ^= s_ << 17;
        return static_cast<uint32_t>(s_ >> 16);
    }
    float value()
    {
        const uint32_t r = next();
        if (r % 29 == 0)
            return 0.0f;
        const uint32_t exponent = 127 - 72 + next() % 81;
        const uint32_t bits = (r & 0x80000000u) | (exponent << 23) | (next() & 0x7FFFFF);
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    // A double in [-1, 1] with a random 53-bit mantissa and exponent down to
    // 2^-5; now and then an exact zero of either sign.
    double double_value()
    {
        const uint64_t r = (uint64_t{next()} << 32) | next();
        if (r % 31 == 0)
            return r & 32 ? -0.0 : 0.0;
        const int64_t m = int64_t(r >> 10) - (int64_t{1} << 53);
        return std::ldexp(double(m), -53 - int(r % 5));
    }
    std::vector<double> doubles(size_t n)
    {
        std::vector<double> v(n);
        for (double& d : v)
            d = double_value();
        return v;
    }
    void fill(float* p, size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            p[i] = value();
    }

private:
    uint64_t s_;
};

inline bool same_bits(const float* a, const float* b, size_t n)
{
    return std::memcmp(a, b, n * sizeof(float)) == 0;
}

// `floats` floats whose first element follows an inaccessible page
// (start()) or whose last element precedes one (end()), so that a read
// outside them faults.
class fenced_floats {
public:
    explicit fenced_floats(size_t floats) : floats_(floats)
    {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        body_ = (floats * 4 + page_ - 1) / page_ * page_;
        total_ = body_ + 2 * page_;
        void* p = mmap(nullptr, total_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = p == MAP_FAILED ? nullptr : static_cast<unsigned char*>(p);
        if (base_)
            mprotect(base_ + page_, body_, PROT_READ | PROT_WRITE);
    }
    ~fenced_floats()
    {
        if (base_)
            munmap(base_, total_);
    }
    fenced_floats(const fenced_floats&) = delete;
    fenced_floats& operator=(const fenced_floats&) = delete;

    bool ok() const { return base_ != nullptr; }
    float* start() { return reinterpret_cast<float*>(base_ + page_); }
    float* end() { return reinterpret_cast<float*>(base_ + page_ + body_) - floats_; }

private:
    size_t floats_, page_ = 0, body_ = 0, total_ = 0;
    unsigned char* base_ = nullptr;
};

// Where the generic driver puts the row drivers' work area in its buffer: past
// the largest bordered band of a kw x kh kernel over a w x h image, of
// `pixel_bytes` bytes a pixel (the driver's layout).
inline uint8_t* driver_work(uint8_t* buffer, int64_t kw, int64_t kh, int64_t w, int64_t h, int64_t pixel_bytes)
{
    int64_t t = 0;
    if (kw >= w || kh >= h) {
        t = (w + kw - 1) * (h + kh - 1);
    } else {
        const int64_t ax = (kw - 1) / 2, ay = (kh - 1) / 2;
        const int64_t rx = kw == 2 ? 2 : kw - 1 - ax, ry = kh == 2 ? 2 : kh - 1 - ay;
        const int64_t rows = ry == 0 ? 0 : (w + kw - 1) * (kh + ry - 1);
        const int64_t cols = rx > 0 ? (kw + rx - 1) * (h + kh - 1) : 0;
        t = rows > cols ? rows : cols;
    }
    const uintptr_t base = reinterpret_cast<uintptr_t>(buffer);
    const uintptr_t at = (base + uintptr_t((pixel_bytes * t + 31) / 32 * 32) + 32 + 63) & ~uintptr_t{63};
    return buffer + (at - base);
}

} // namespace conv_testing
