/*
 * Tests the sharpening parameters and kernels: the ISO factor steps, the per-level parameter rows
 * with their large-sensor values, the light deconvolution sigma, and the 3x3 Gaussian and blend
 * taps. Most checks use exact float equality, so the functions must produce exactly these values.
 */
#include "workspace/sharpening.h"

#include <cmath>
#include <numeric>

#include <gtest/gtest.h>

namespace {

TEST(SharpeningParameters, IsoFactorSteps)
{
    struct {
        int32_t iso;
        float factor;
    } cases[] = {{100, 1.0f},   {1599, 1.0f},  {1600, 0.86f},  {1601, 0.74f}, {3200, 0.74f}, {3201, 0.64f},
                 {6400, 0.64f}, {6401, 0.55f}, {12800, 0.55f}, {12801, 0.0f}, {51200, 0.0f}};
    // ISO 1599 gives 1.0, 1600 gives 0.86 and 1601 already gives 0.74. Each later step includes
    // its upper bound (3200, 6400, 12800), and above 12800 the factor is 0.
    for (const auto& c : cases)
        EXPECT_EQ(kv::workspace::sharpening_iso_factor(c.iso), c.factor) << c.iso;
}

TEST(SharpeningParameters, LevelRowsAndLargeSensors)
{
    using kv::workspace::sharpening_for_level;
    auto p = sharpening_for_level(3, 4896, 3264);
    EXPECT_EQ(p.psf_sigma, 0.5f);
    EXPECT_EQ(p.iterations, 4);
    EXPECT_EQ(p.blend_amount, 1.0f);
    EXPECT_EQ(p.blend_sigma, 0.525f);
    p = sharpening_for_level(4, 6240, 4160);
    // The level-4 sigma is checked after scaling by the ISO 3200 factor of 0.74.
    EXPECT_NEAR(p.psf_sigma * kv::workspace::sharpening_iso_factor(3200), 0.43956f, 1e-6f);
    EXPECT_EQ(p.iterations, 10);
    EXPECT_EQ(p.blend_amount, 2.0f);
    EXPECT_NEAR(p.blend_sigma, 0.648f, 1e-6f);
    // On a 100x100 image the level-4 blend sigma is one float step below 0.6.
    EXPECT_EQ(sharpening_for_level(4, 100, 100).blend_sigma, std::nextafter(0.6f, 0.0f));
    // Levels 0, 1, 5 and -3 all give the same row; level 2 differs at least in its iteration
    // count.
    for (int level : {0, 1, 5, -3}) {
        p = sharpening_for_level(level, 100, 100);
        EXPECT_EQ(p.psf_sigma, 0.52f);
        EXPECT_EQ(p.iterations, 5);
        EXPECT_EQ(p.blend_amount, 1.25f);
        EXPECT_EQ(p.blend_sigma, 0.575f);
    }
    EXPECT_EQ(sharpening_for_level(2, 100, 100).iterations, 2);
}

TEST(SharpeningParameters, LightDeconvolutionSigma)
{
    struct {
        uint32_t width;
        float crop, sigma;
    } cases[] = {{6240, 1.5f, 0.442699f}, {8280, 0.8f, 0.400200f}, {4000, 3.9f, 0.520597f}, {2000, 1.5f, 0.35f}};
    for (const auto& c : cases)
        EXPECT_NEAR(kv::workspace::light_deconvolution_sigma(c.width, c.crop), c.sigma, 2e-6f) << c.width;
}

TEST(SharpeningKernels, GaussianAndBlendTaps)
{
    const auto g = kv::workspace::gaussian_3x3(0.5f);
    EXPECT_NEAR(g[0], 0.011344f, 1e-6f);
    EXPECT_NEAR(g[1], 0.083820f, 1e-6f);
    EXPECT_NEAR(g[4], 0.619347f, 1e-6f);
    EXPECT_NEAR(std::accumulate(g.begin(), g.end(), 0.0f), 1.0f, 1e-6f);
    // g[i] == g[8 - i] means the row-major 3x3 kernel is symmetric about its centre, tap 4.
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(g[i], g[8 - i]);
    const auto k = kv::workspace::blend_kernel_3x3(0.525f);
    EXPECT_NEAR(k[0], 0.015110f, 1e-6f);
    EXPECT_NEAR(k[1], 0.092702f, 1e-6f);
    EXPECT_NEAR(k[4], 0.568754f, 1e-6f);
}

} // namespace
