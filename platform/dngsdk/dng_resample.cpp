/*
 * Builds the per-phase weight table of dng_resample_weights_2d from a kernel: it checks the
 * extent, sizes the table from the radius, evaluates one-dimensional taps for each of the 32
 * phases, then stores each phase pair's outer products divided by their sum so each phase's taps
 * add up to 1.
 */
#include "platform/dngsdk/dng_resample.h"

#include <cmath>

#include "platform/dngsdk/dng_exceptions.h"

void dng_resample_weights_2d::initialize(const dng_resample_function& kernel, dng_memory_allocator&)
{
    const double extent = kernel.extent();
    // Written as a negated conjunction so a NaN extent also fails the check.
    if (!(extent > 0.0 && extent < 64.0))
        dng_throw(dng_error_bad_format, "Bad resampling extent");
    // Rounds the extent up unless it is within 0.0001 of an integer: extent 1.5 gives 2.4999, so
    // radius 2 and width 4.
    radius_ = static_cast<uint32_t>(extent + 0.9999);
    width_ = 2 * radius_;
    const uint32_t n = width_;
    weights_.assign(uint64_t(subsample_count) * subsample_count * n * n, 0.0f);

    // One-dimensional taps per phase, then their products.
    std::vector<double> taps(uint64_t(subsample_count) * n);
    for (uint32_t f = 0; f < subsample_count; ++f)
        for (uint32_t j = 0; j < n; ++j)
            taps[f * n + j] = kernel.evaluate(double(j) + 1.0 - double(radius_) - double(f) / subsample_count);

    std::vector<double> set(uint64_t(n) * n);
    for (uint32_t fy = 0; fy < subsample_count; ++fy) {
        for (uint32_t fx = 0; fx < subsample_count; ++fx) {
            double sum = 0.0;
            for (uint32_t i = 0; i < n; ++i)
                for (uint32_t j = 0; j < n; ++j) {
                    set[i * n + j] = taps[fy * n + i] * taps[fx * n + j];
                    sum += set[i * n + j];
                }
            // Each phase is normalised by its own sum, so a kernel whose taps cancel or overflow
            // at some phase makes the whole table fail rather than divide by zero.
            if (sum == 0.0 || !std::isfinite(sum))
                dng_throw(dng_error_bad_format, "Resampling weights sum to zero");
            float* w = weights_.data() + (uint64_t(fy) * subsample_count + fx) * n * n;
            for (uint32_t k = 0; k < n * n; ++k)
                w[k] = static_cast<float>(set[k] / sum);
        }
    }
}
