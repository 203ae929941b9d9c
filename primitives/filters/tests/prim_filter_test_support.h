#pragma once
// Test planes for the neighbourhood filters: an image inside a larger block
// of memory (a margin of valid pixels on every side, for the in-memory
// border flags), guard bytes after the block, and an independent reference
// of the extended image that the border rules describe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "primitives/dispatch/prim_types.h"

namespace prim_filter_testing {

inline uint32_t bits(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// Deterministic values in [lo, lo + span), quantised to `levels` steps so
// that windows hold ties.
class lcg {
public:
    explicit lcg(uint32_t seed) : s_(seed) { }
    uint32_t next()
    {
        s_ = s_ * 1664525u + 1013904223u;
        return s_ >> 8;
    }
    float uniform(float lo, float span, uint32_t levels = 1u << 24)
    {
        return lo + span * float(next() % levels) / float(levels);
    }

private:
    uint32_t s_;
};

// A w x h float image at (margin, margin) of a (w + 2m) x (h + 2m) block
// whose row step is padded by `pad` floats; every pixel of the block holds a
// value.
class plane {
public:
    plane(int32_t w, int32_t h, int32_t margin, int32_t pad = 3)
        : w_(w), h_(h), m_(margin), stride_(w + 2 * margin + pad), mem_(size_t(stride_) * (h + 2 * margin), 0.0f)
    { }
    void fill(uint32_t seed, float lo = 0.0625f, float span = 1.0f, uint32_t levels = 1u << 24)
    {
        lcg g(seed);
        for (float& v : mem_)
            v = g.uniform(lo, span, levels);
    }
    float* image() { return mem_.data() + size_t(m_) * stride_ + m_; }
    const float* image() const { return mem_.data() + size_t(m_) * stride_ + m_; }
    int32_t step() const { return stride_ * 4; }
    // Any pixel of the block, in image coordinates.
    float& at(int64_t y, int64_t x) { return mem_[size_t((y + m_) * stride_ + x + m_)]; }
    float at(int64_t y, int64_t x) const { return mem_[size_t((y + m_) * stride_ + x + m_)]; }
    int32_t width() const { return w_; }
    int32_t height() const { return h_; }
    int32_t margin() const { return m_; }
    const std::vector<float>& memory() const { return mem_; }
    std::vector<float> image_values() const
    {
        std::vector<float> out;
        for (int32_t y = 0; y < h_; ++y)
            for (int32_t x = 0; x < w_; ++x)
                out.push_back(at(y, x));
        return out;
    }

private:
    int32_t w_, h_, m_, stride_;
    std::vector<float> mem_;
};

inline int64_t mirror(int64_t p, int64_t lo, int64_t hi) // reflect into [lo, hi)
{
    const int64_t n = hi - lo;
    if (n <= 1)
        return lo;
    const int64_t period = 2 * n - 2;
    int64_t q = (p - lo) % period;
    if (q < 0)
        q += period;
    return lo + (q < n ? q : period - q);
}

// The value at (y, x) of the image extended by the border word: in-memory
// sides are read from the block; the kind applies to the image together
// with its in-memory sides.
inline float extended(const plane& p, int32_t border, float value, int64_t y, int64_t x)
{
    const int64_t m = p.margin();
    const int64_t y0 = (border & prim_border_in_mem_top) ? -m : 0;
    const int64_t y1 = (border & prim_border_in_mem_bottom) ? p.height() + m : p.height();
    const int64_t x0 = (border & prim_border_in_mem_left) ? -m : 0;
    const int64_t x1 = (border & prim_border_in_mem_right) ? p.width() + m : p.width();
    const bool inside = y >= y0 && y < y1 && x >= x0 && x < x1;
    if (inside)
        return p.at(y, x);
    switch (border & 0xF) {
    case prim_border_const:
        return value;
    case prim_border_mirror:
        return p.at(mirror(y, y0, y1), mirror(x, x0, x1));
    default:
        return p.at(std::clamp(y, y0, y1 - 1), std::clamp(x, x0, x1 - 1));
    }
}

// Every pixel of the block outside the image holds the bits it held before.
inline void expect_outside_unchanged(const plane& now, const plane& before)
{
    const int32_t m = now.margin();
    for (int32_t y = -m; y < now.height() + m; ++y)
        for (int32_t x = -m; x < now.width() + m; ++x)
            if (y < 0 || x < 0 || y >= now.height() || x >= now.width()) {
                EXPECT_EQ(bits(now.at(y, x)), bits(before.at(y, x))) << y << "," << x;
            }
}

// A caller buffer of `bytes` followed by guard bytes.
class guarded_buffer {
public:
    explicit guarded_buffer(int64_t bytes) : n_(size_t(bytes)), mem_(n_ + 64 + 64, 0xA5)
    {
        off_ = (64 - (reinterpret_cast<uintptr_t>(mem_.data()) & 63)) & 63;
    }
    uint8_t* data() { return mem_.data() + off_; }
    bool guards_intact() const
    {
        for (size_t i = off_ + n_; i < mem_.size(); ++i)
            if (mem_[i] != 0xA5)
                return false;
        return true;
    }

private:
    size_t n_;
    std::vector<uint8_t> mem_;
    size_t off_ = 0;
};

} // namespace prim_filter_testing
