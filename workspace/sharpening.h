#pragma once
// Deconvolution sharpening of the luminance plane (A0, with B0 as scratch).
//
//   sharpen_luminance    sharpening on: Richardson-Lucy with a 3 x 3 Gaussian
//                        PSF (sigma and iterations by level, shrinking with
//                        ISO), then a high-pass blend with a 3 x 3 kernel
//   light_deconvolution  sharpening off, below ISO 12800: two Richardson-Lucy
//                        iterations with a PSF sized from the sensor width
//                        and crop factor
#include <array>
#include <cstdint>

struct raw_image_context;

// 0, -1 (a plane missing) or the first failing runner's status.
int32_t sharpen_luminance(raw_image_context* context, int32_t level, int32_t iso);
int32_t light_deconvolution(raw_image_context* context, int32_t iso);

namespace kv::workspace {

// The share of the PSF sigma kept at an ISO speed (0 above ISO 12800).
float sharpening_iso_factor(int32_t iso);

struct sharpening_parameters {
    float psf_sigma = 0.0f;
    int32_t iterations = 0;
    float blend_amount = 0.0f;
    float blend_sigma = 0.0f;
};

// The level's row (levels 2, 3, 4; every other level the default row), both
// sigmas 8 % larger for sensors of more than 24 megapixels.
sharpening_parameters sharpening_for_level(int32_t level, uint32_t raw_width, uint32_t raw_height);

// The PSF sigma of the light deconvolution before the ISO factor.
float light_deconvolution_sigma(uint32_t raw_width, float crop_factor);

// 3 x 3 Gaussian taps, row by row, adding up to 1.
std::array<float, 9> gaussian_3x3(float sigma);

// The blend kernel: identity + G(sigma) - G(sigma / 4).
std::array<float, 9> blend_kernel_3x3(float sigma);

} // namespace kv::workspace
