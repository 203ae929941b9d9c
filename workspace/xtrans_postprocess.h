#pragma once
// X-Trans post-processing, right after the planes enter the working space:
//
//   xtrans_post_smooth      small Gaussians on all three planes (A into B),
//                           the chroma planes with 1.2 times the sigma
//   xtrans_post_deconvolve  three Richardson-Lucy iterations against a
//                           Gaussian PSF restore the smoothed luminance
//
// The sigmas follow the raw process type (0 or below, above 0) and grow by
// 30 % when strengthen is set (the job runner always sets it).
#include <cstdint>
#include <vector>

// 0, -1 (a plane missing) or the first failing Gaussian run's status.
int32_t xtrans_post_smooth(float* const planes_a[3], float* const planes_b[3], int32_t width, int32_t height,
                           int32_t row_step, int32_t strengthen, int32_t raw_process_type);

// 0, -1 (a plane missing, no memory for the PSF) or the deconvolution's status.
int32_t xtrans_post_deconvolve(const float* source, float* destination, int32_t width, int32_t height, int32_t row_step,
                               int32_t strengthen, int32_t raw_process_type);

namespace kv::workspace {

struct xtrans_sigmas {
    float luminance = 0.0f;
    float chroma = 0.0f;
    float psf = 0.0f;
};
xtrans_sigmas xtrans_post_sigmas(int32_t strengthen, int32_t raw_process_type);

// The smallest odd size above ceil(3.7169 sigma), at least 3: the Gaussian
// falls to 1/1000 of its peak within it.
uint32_t gaussian_kernel_size(float sigma);

// The k x k PSF, row by row, adding up to 1.
std::vector<float> xtrans_psf(float sigma, uint32_t k);

} // namespace kv::workspace
