#pragma once
// Resampling kernels and their precomputed two-dimensional weights. A
// kernel (dng_resample_function) is a symmetric function with a support of
// ±extent pixels; dng_resample_weights_2d tabulates, for each of 32 × 32
// sub-pixel phases, the width × width float taps (normalised to sum 1) so
// that resampling never evaluates the kernel per pixel.
#include <cstdint>
#include <memory>
#include <vector>

class dng_memory_allocator;

class dng_resample_function {
public:
    virtual ~dng_resample_function() = default;
    // Half the kernel's support in pixels.
    virtual double extent() const = 0;
    virtual double evaluate(double x) const = 0;
};

class dng_resample_weights_2d {
public:
    // Phases per pixel on each axis.
    static constexpr uint32_t subsample_bits = 5;
    static constexpr uint32_t subsample_count = 1u << subsample_bits;

    // Tabulates kernel: radius = integer part of (extent + 0.9999), width =
    // 2 × radius; tap (i, j) of phase (fy, fx) weighs
    // evaluate(j + 1 − radius − fx/32) × evaluate(i + 1 − radius − fy/32).
    void initialize(const dng_resample_function& kernel, dng_memory_allocator& allocator);

    uint32_t radius() const { return radius_; }
    uint32_t width() const { return width_; }
    // The width × width taps of phase (fy, fx), row by row; phases 0…31.
    const float* weights32(uint32_t fy, uint32_t fx) const
    {
        return weights_.data() + (uint64_t(fy) * subsample_count + fx) * uint64_t(width_) * width_;
    }

private:
    uint32_t radius_ = 0;
    uint32_t width_ = 0;
    std::vector<float> weights_;
};
