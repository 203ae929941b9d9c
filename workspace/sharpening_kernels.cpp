/*
 * Fixed sharpening tables and the 3 x 3 kernels built from them. The ISO factor steps down in
 * bands, with ISO 1600 exactly getting its own value and 1601 to 3200 getting 0.74.
 */
#include "workspace/sharpening.h"

#include <cmath>

namespace kv::workspace {

float sharpening_iso_factor(int32_t iso)
{
    if (iso < 1600)
        return 1.0f;
    if (iso == 1600)
        return 0.86f;
    if (iso <= 3200)
        return 0.74f;
    if (iso <= 6400)
        return 0.64f;
    if (iso <= 12800)
        return 0.55f;
    return 0.0f;
}

sharpening_parameters sharpening_for_level(int32_t level, uint32_t raw_width, uint32_t raw_height)
{
    sharpening_parameters p;
    switch (level) {
    case 2:
        p = {0.45f, 2, 0.5f, 0.425f};
        break;
    case 3:
        p = {0.5f, 4, 1.0f, 0.525f};
        break;
    case 4:
        p = {0.55f, 10, 2.0f, 0.59999996f};
        break;
    default:
        p = {0.52f, 5, 1.25f, 0.575f};
        break;
    }
    // The product is taken in 64 bits. A 6000 x 4000 sensor (24000000) is not boosted; 6240 x 4160
    // is.
    if (uint64_t{raw_width} * raw_height > 24000000u) {
        p.psf_sigma *= 1.08f;
        p.blend_sigma *= 1.08f;
    }
    return p;
}

float light_deconvolution_sigma(uint32_t raw_width, float crop_factor)
{
    const float e = static_cast<float>(raw_width) * 0.00025f * crop_factor;
    // The curve is continuous at e = 1, where both branches give 0.35. A width of 6000 at crop 1
    // gives e = 1.5 and about 0.389.
    return e > 1.0f ? 0.175f + 0.175f * std::sqrt(e) : 0.35f;
}

std::array<float, 9> gaussian_3x3(float sigma)
{
    const double s2 = static_cast<double>(sigma) * sigma;
    // f = -1 / (2 sigma^2). Edges sit at distance 1 and corners at squared distance 2. A sigma of
    // 0 makes f minus infinity, which yields the identity kernel.
    const float f = static_cast<float>(1.0 / (-2.0 * s2));
    const float edge = std::exp(f);
    const float corner = std::exp(2.0f * f);
    const float norm = 1.0f + 4.0f * (edge + corner);
    const float c = 1.0f / norm, e = edge / norm, k = corner / norm;
    return {k, e, k, e, c, e, k, e, k};
}

std::array<float, 9> blend_kernel_3x3(float sigma)
{
    const std::array<float, 9> g1 = gaussian_3x3(sigma);
    const std::array<float, 9> g2 = gaussian_3x3(sigma * 0.25f);
    std::array<float, 9> k{};
    for (int i = 0; i < 9; ++i)
        k[i] = i == 4 ? (g1[i] + 1.0f) - g2[i] : g1[i] - g2[i];
    return k;
}

} // namespace kv::workspace
