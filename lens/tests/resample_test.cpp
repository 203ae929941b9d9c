/*
 * Checks the shared ginseng resampling kernel and the 2-D weight tables built from it. The kernel
 * must be one instance across calls, reach 3 pixels, be 1 at 0 and cross zero at whole pixels.
 * Every table must sum to one, put all weight on the pixel itself at phase zero, and be symmetric
 * at half a pixel.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "lens/vx_dng_resample_ginseng.h"
#include "platform/dngsdk/dng_memory.h"

TEST(GinsengKernel, Values)
{
    const vx_dng_resample_ginseng& k = shared_ginseng_resampler();
    EXPECT_EQ(&k, &shared_ginseng_resampler());
    EXPECT_EQ(k.extent(), 3.0);
    EXPECT_EQ(k.evaluate(0.0), 1.0);
    EXPECT_NEAR(k.evaluate(1.0), 0.0, 1e-15);
    EXPECT_NEAR(k.evaluate(2.0), 0.0, 1e-15);
    EXPECT_EQ(k.evaluate(-0.5), k.evaluate(0.5));
    EXPECT_GT(k.evaluate(0.5), 0.5);
    EXPECT_LT(k.evaluate(1.5), 0.0);
    EXPECT_EQ(vx_dng_resample_ginseng::jinc(0.0), 1.5707963267948966);
    // jinc is continuous at 0.
    EXPECT_NEAR(vx_dng_resample_ginseng::jinc(1e-6), 1.5707963267948966, 1e-9);
    // The window reaches 0 at the first zero of J1 (3.8317…/π × 3 pixels).
    EXPECT_NEAR(k.evaluate(3.0 * 3.8317059702075123 / 3.14159265358979323846), 0.0, 1e-12);
}

TEST(GinsengKernel, WeightsSumToOneAndPhaseZeroIsThePixel)
{
    dng_resample_weights_2d w;
    w.initialize(shared_ginseng_resampler(), dng_default_allocator());
    // A radius of 3 gives 6 taps per axis, so each phase's table holds 36 weights, indexed as row
    // * 6 + column below.
    ASSERT_EQ(w.radius(), 3u);
    ASSERT_EQ(w.width(), 6u);
    // Phases step by 5 and 3 through 0..31, which samples the 32 x 32 phase grid instead of
    // visiting every entry.
    for (uint32_t fy = 0; fy < 32; fy += 5)
        for (uint32_t fx = 0; fx < 32; fx += 3) {
            const float* t = w.weights32(fy, fx);
            double sum = 0.0;
            for (int i = 0; i < 36; ++i)
                sum += t[i];
            EXPECT_NEAR(sum, 1.0, 1e-6);
        }
    // Phase (0, 0): all weight on tap (2, 2), the pixel itself.
    const float* t = w.weights32(0, 0);
    for (int i = 0; i < 36; ++i)
        EXPECT_NEAR(t[i], i == 2 * 6 + 2 ? 1.0f : 0.0f, 1e-6f) << i;
    // Half-pixel phase is symmetric between taps 2 and 3.
    const float* h = w.weights32(16, 16);
    EXPECT_NEAR(h[2 * 6 + 2], h[3 * 6 + 3], 1e-7f);
    EXPECT_NEAR(h[1 * 6 + 2], h[4 * 6 + 3], 1e-7f);
}
