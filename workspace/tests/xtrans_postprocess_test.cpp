/*
 * Tests the xtrans post-processing parameters. It checks the sigmas xtrans_post_sigmas gives per
 * raw process type and strengthen flag, the Gaussian kernel sizes those sigmas map to, and that
 * xtrans_psf weights sum to 1 and are symmetric.
 */
#include "workspace/xtrans_postprocess.h"

#include <cmath>

#include <gtest/gtest.h>

namespace {

TEST(XtransPostSigmas, ByRawProcessTypeAndStrengthen)
{
    // In the table, type -1 matches type 0 and type 2 matches type 1. Strengthen 1 multiplies each
    // strengthen-0 sigma by 1.3, so 0.4 becomes 0.52 and 0.48 becomes 0.624.
    struct {
        int32_t strengthen, type;
        float lum;
        uint32_t klum;
        float chroma;
        uint32_t kchroma;
        float psf;
        uint32_t kpsf;
    } cases[] = {
        {1, 0, 0.52f, 3, 0.624f, 5, 0.78f, 5},    {1, -1, 0.52f, 3, 0.624f, 5, 0.78f, 5},
        {1, 1, 0.624f, 5, 0.7488f, 5, 0.624f, 5}, {1, 2, 0.624f, 5, 0.7488f, 5, 0.624f, 5},
        {0, 0, 0.4f, 3, 0.48f, 3, 0.6f, 5},       {0, 1, 0.48f, 3, 0.576f, 5, 0.48f, 3},
    };
    using namespace kv::workspace;
    for (const auto& c : cases) {
        const xtrans_sigmas s = xtrans_post_sigmas(c.strengthen, c.type);
        EXPECT_NEAR(s.luminance, c.lum, 1e-6f);
        EXPECT_NEAR(s.chroma, c.chroma, 1e-6f);
        EXPECT_NEAR(s.psf, c.psf, 1e-6f);
        EXPECT_EQ(gaussian_kernel_size(s.luminance), c.klum);
        EXPECT_EQ(gaussian_kernel_size(s.chroma), c.kchroma);
        EXPECT_EQ(gaussian_kernel_size(s.psf), c.kpsf);
    }
    // A sigma of 0 still gets the smallest kernel, 3.
    EXPECT_EQ(gaussian_kernel_size(0.0f), 3u);
}

TEST(XtransPsf, SumsToOneAndIsSymmetric)
{
    for (uint32_t k : {3u, 5u}) {
        const std::vector<float> w = kv::workspace::xtrans_psf(0.78f, k);
        ASSERT_EQ(w.size(), k * k);
        float sum = 0;
        for (float v : w)
            sum += v;
        EXPECT_NEAR(sum, 1.0f, 1e-6f);
        for (uint32_t y = 0; y < k; ++y)
            for (uint32_t x = 0; x < k; ++x) {
                EXPECT_EQ(w[y * k + x], w[y * k + (k - 1 - x)]);
                EXPECT_EQ(w[y * k + x], w[(k - 1 - y) * k + x]);
                // Checks the mirror in x, the mirror in y and the mirror across the diagonal.
                EXPECT_EQ(w[y * k + x], w[x * k + y]);
            }
    }
}

} // namespace
