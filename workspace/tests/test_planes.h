/*
 * Builds small float planes for stage tests whose row padding stays quiet NaN. The whole vector
 * starts as NaN and fill overwrites only the w-by-h samples, so a stage that reads padding carries
 * NaN into its output. view() hands the storage out as a float_plane with a byte step, and
 * samples() reads back only the image. thread_count_guard forces the active CPU count for one
 * scope, and sample_stddev measures noise.
 */
#pragma once
// Small float planes for the stage tests: padded rows whose padding holds a
// value no stage may read, and a guard that forces the processor count.
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "platform/sysinfo/sysinfo.h"
#include "workspace/float_planes.h"

namespace kv::workspace::testing {

class test_plane {
public:
    // The stride is w + pad floats, and a height of 0 still allocates one padded row. For example,
    // w 4, h 3 and the default pad 5 give stride 9 and 27 floats, 12 of them samples.
    test_plane(uint64_t w, uint64_t h, float value = 0.0f, uint64_t pad = 5)
        : w_(w), h_(h), stride_(w + pad), data_(stride_ * (h ? h : 1), std::numeric_limits<float>::quiet_NaN())
    {
        fill([&](uint64_t, uint64_t) { return value; });
    }
    template <typename F>
    void fill(F f)
    {
        for (uint64_t y = 0; y < h_; ++y)
            for (uint64_t x = 0; x < w_; ++x)
                at(x, y) = f(x, y);
    }
    void fill_noise(float mean, float sigma, uint32_t seed)
    {
        std::mt19937 rng(seed);
        std::normal_distribution<float> n(mean, sigma);
        fill([&](uint64_t, uint64_t) { return n(rng); });
    }
    float& at(uint64_t x, uint64_t y) { return data_[y * stride_ + x]; }
    float at(uint64_t x, uint64_t y) const { return data_[y * stride_ + x]; }
    float_plane view()
    {
        float_plane p;
        p.data = data_.data();
        p.width = w_;
        p.height = h_;
        // The step is in bytes, so a stride of 9 floats gives 36.
        p.step = static_cast<int64_t>(stride_ * sizeof(float));
        return p;
    }
    // The image samples only, row by row.
    std::vector<float> samples() const
    {
        std::vector<float> out;
        for (uint64_t y = 0; y < h_; ++y)
            for (uint64_t x = 0; x < w_; ++x)
                out.push_back(at(x, y));
        return out;
    }
    uint64_t width() const { return w_; }
    uint64_t height() const { return h_; }

private:
    uint64_t w_, h_, stride_;
    std::vector<float> data_;
};

struct thread_count_guard {
    explicit thread_count_guard(int n) { kv::sysinfo::force_active_cpu_count(n); }
    ~thread_count_guard() { kv::sysinfo::force_active_cpu_count(0); }
};

inline double sample_stddev(const std::vector<float>& v)
{
    double s = 0, q = 0;
    for (float x : v) {
        s += x;
        q += double(x) * x;
    }
    const double m = s / v.size();
    // Computes the population variance as the mean of squares minus the squared mean, in double;
    // max keeps rounding from making it negative before sqrt.
    return std::sqrt(std::max(0.0, q / v.size() - m * m));
}

} // namespace kv::workspace::testing
