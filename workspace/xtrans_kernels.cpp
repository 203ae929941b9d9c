/*
 * Derives the blur sigmas, odd Gaussian kernel sizes and the normalised Gaussian PSF used by the
 * X-Trans smoothing and deconvolution.
 */
#include "workspace/xtrans_postprocess.h"

#include <cmath>

namespace kv::workspace {

xtrans_sigmas xtrans_post_sigmas(int32_t strengthen, int32_t raw_process_type)
{
    const float base = raw_process_type <= 0 ? 0.4f : 0.48f;
    xtrans_sigmas s;
    // Example: type 0 with strengthen gives luminance 0.4*1.3 = 0.52, chroma 0.624 and PSF 0.78.
    // For a type above 0, the PSF sigma equals the luminance sigma.
    s.luminance = strengthen ? static_cast<float>(static_cast<double>(base) * 1.3) : base;
    s.chroma = static_cast<float>(1.2 * static_cast<double>(s.luminance));
    s.psf = raw_process_type <= 0 ? s.luminance * 1.5f : s.luminance;
    return s;
}

uint32_t gaussian_kernel_size(float sigma)
{
    const double c = std::ceil(static_cast<double>(sigma) * 3.7169221888498383);
    // The negated test also sends NaN to 65535.
    if (!(c < 65535.0))
        return 65535;
    const uint32_t ci = c > 0.0 ? static_cast<uint32_t>(c) : 0;
    // An even ceiling gains 1 and an odd one gains 2, so k is odd and strictly above it. For
    // example, sigma 0.78 gives ceil(2.9) = 3, then 5.
    const uint32_t k = ci % 2 == 0 ? ci + 1 : ci + 2;
    return k < 3 ? 3 : k;
}

std::vector<float> xtrans_psf(float sigma, uint32_t k)
{
    const int h = static_cast<int>(k / 2);
    const float factor = 1.0f / (-2.0f * sigma * sigma);
    std::vector<float> w(static_cast<size_t>(k) * k);
    float sum = 0.0f;
    size_t i = 0;
    for (int y = -h; y <= h; ++y)
        for (int x = -h; x <= h; ++x) {
            const float arg = static_cast<float>(x * x + y * y) * factor;
            w[i] = static_cast<float>(std::exp(static_cast<double>(arg)));
            sum += w[i++];
        }
    // Dividing by the sum makes the taps add up to 1.
    const float inv = 1.0f / sum;
    for (float& v : w)
        v *= inv;
    return w;
}

} // namespace kv::workspace
