// The stages that run through the tiled runners, on small contexts: which
// planes end where, and what a flat or noisy plane comes out as.
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "primitives/dispatch/prim_status.h"
#include "primitives/image/prim_image_memory.h"
#include "raw/raw_image_context.h"
#include "workspace/luma_nr_stage1.h"
#include "workspace/sharpening.h"
#include "workspace/tests/test_planes.h"
#include "workspace/xtrans_postprocess.h"

namespace {

// Owns a context with three planes and three scratch planes of w x h floats. Plane 0 holds value
// and planes 1 and 2 hold 0.5, each with Gaussian noise of standard deviation noise added.
struct plane_context {
    raw_image_context ctx;
    plane_context(uint32_t w, uint32_t h, float value, float noise, uint32_t seed = 1)
    {
        ctx.width = ctx.raw_width = w;
        ctx.height = ctx.raw_height = h;
        ctx.crop_factor = 1.5f;
        for (int i = 0; i < 3; ++i) {
            ctx.planes[i].reset(prim_image_alloc_f32(int32_t(w), int32_t(h), &ctx.plane_step));
            ctx.scratch_planes[i].reset(prim_image_alloc_f32(int32_t(w), int32_t(h), &ctx.plane_step));
        }
        std::mt19937 rng(seed);
        std::normal_distribution<float> n(0.0f, noise);
        for (int i = 0; i < 3; ++i)
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x)
                    at(i, x, y) = (i == 0 ? value : 0.5f) + (noise > 0 ? n(rng) : 0.0f);
    }
    float& at(int plane, uint32_t x, uint32_t y) { return kv::row_of(ctx.planes[plane].get(), ctx.plane_step, y)[x]; }
    std::vector<float> luminance()
    {
        std::vector<float> v;
        for (uint32_t y = 0; y < ctx.height; ++y)
            for (uint32_t x = 0; x < ctx.width; ++x)
                v.push_back(at(0, x, y));
        return v;
    }
};

double deviation(const std::vector<float>& v)
{
    return kv::workspace::testing::sample_stddev(v);
}

TEST(LuminanceStage1, PathsByIsoAndStrength)
{
    struct {
        int32_t iso;
        float b;
        bool exchanged;
        // This is an upper bound on the ratio of the standard deviation after the stage to the one
        // before it.
        double kept; // the largest share of the noise that may remain
    } cases[] = {
        {9999, 1.0f, false, 0.85},
        {9999, 2.0f, true, 0.65},
        {10000, 2.0f, true, 0.45},
        {200, 0.4f, false, 0.9}, // the weakest row: a light smoothing and a light Wiener blend
    };
    // Exchanged records whether the result ends in a different buffer from the one planes[0] held
    // before, which the pointer comparison below detects. At ISO 9999, strength 1.0 keeps the
    // buffer and 2.0 exchanges it; ISO 10000 must remove more noise (0.45 against 0.65).
    for (const auto& c : cases) {
        plane_context p(80, 60, 0.4f, 0.03f);
        const std::vector<float> before = p.luminance();
        float* a0 = p.ctx.planes[0].get();
        ASSERT_EQ(reduce_luminance_noise_stage1(&p.ctx, c.iso, c.b), 0) << c.iso << " " << c.b;
        // a0 was read before the call, so a changed pointer means the luminance plane now points
        // at another buffer.
        EXPECT_EQ(p.ctx.planes[0].get() != a0, c.exchanged) << c.iso << " " << c.b;
        const std::vector<float> after = p.luminance();
        EXPECT_LT(deviation(after), c.kept * deviation(before)) << c.iso << " " << c.b;
        for (float v : after)
            ASSERT_FALSE(std::isnan(v));
    }
}

TEST(LuminanceStage1, PlanesWithoutAWienerInteriorPass)
{
    // Planes of 4 samples in one direction leave the Wiener step no interior
    // inside its 2-sample frame: that step leaves the plane as it is and the
    // rest of the chain runs, so a small picture still converts.
    struct {
        uint32_t w, h;
        int32_t iso;
        float b;
    } cases[] = {{4, 12, 200, 0.4f}, {12, 4, 9999, 2.0f}, {4, 12, 12800, 2.3f}};
    for (const auto& c : cases) {
        plane_context p(c.w, c.h, 0.4f, 0.03f);
        EXPECT_EQ(reduce_luminance_noise_stage1(&p.ctx, c.iso, c.b), 0) << c.iso;
        for (float v : p.luminance())
            EXPECT_TRUE(std::isfinite(v)) << c.iso;
    }
}

TEST(LuminanceStage1, FlatPlanePasses)
{
    for (int32_t iso : {200, 12800}) {
        plane_context p(40, 30, 0.35f, 0.0f);
        // A flat 0.35 plane must stay within 1e-5 of 0.35 at both the low and the high ISO.
        ASSERT_EQ(reduce_luminance_noise_stage1(&p.ctx, iso, 2.3f), 0);
        for (float v : p.luminance())
            ASSERT_NEAR(v, 0.35f, 1e-5f);
    }
}

TEST(Sharpening, ResultEndsInTheLuminancePlane)
{
    struct {
        int32_t level, iso;
    } cases[] = {{0, 200}, {2, 25600}, {4, 3200}};
    for (const auto& c : cases) {
        plane_context flat(48, 40, 0.3f, 0.0f);
        ASSERT_EQ(sharpen_luminance(&flat.ctx, c.level, c.iso), 0);
        for (float v : flat.luminance())
            ASSERT_NEAR(v, 0.3f, 1e-5f) << c.level;

        // A soft vertical edge gets steeper around its middle.
        plane_context edge(48, 40, 0.0f, 0.0f);
        for (uint32_t y = 0; y < 40; ++y)
            for (uint32_t x = 0; x < 48; ++x)
                edge.at(0, x, y) = 0.2f + 0.4f / (1.0f + std::exp(-(float(x) - 23.5f) / 1.5f));
        const float slope_before = edge.at(0, 24, 20) - edge.at(0, 23, 20);
        ASSERT_EQ(sharpen_luminance(&edge.ctx, c.level, c.iso), 0);
        EXPECT_GT(edge.at(0, 24, 20) - edge.at(0, 23, 20), slope_before) << c.level;
    }
}

TEST(LightDeconvolution, ExchangesOrLeavesAboveIso12800)
{
    plane_context p(40, 30, 0.3f, 0.01f);
    float* a0 = p.ctx.planes[0].get();
    // At ISO 51200 the plane pointer stays put, so the second call below starts from the same a0.
    ASSERT_EQ(light_deconvolution(&p.ctx, 51200), 0);
    EXPECT_EQ(p.ctx.planes[0].get(), a0);
    ASSERT_EQ(light_deconvolution(&p.ctx, 400), 0);
    EXPECT_NE(p.ctx.planes[0].get(), a0);
}

TEST(XtransPost, SmoothsEveryPlaneAndRestoresLuminance)
{
    for (int32_t type : {0, 1}) {
        plane_context p(60, 48, 0.4f, 0.02f);
        float* a[3] = {p.ctx.planes[0].get(), p.ctx.planes[1].get(), p.ctx.planes[2].get()};
        float* b[3] = {p.ctx.scratch_planes[0].get(), p.ctx.scratch_planes[1].get(), p.ctx.scratch_planes[2].get()};
        const std::vector<float> before = p.luminance();
        // Smoothing writes all three planes from a into b. Deconvolution then writes from b[0]
        // back into a[0], so the smoothed luminance is read from b[0] and the restored one from
        // planes[0].
        ASSERT_EQ(xtrans_post_smooth(a, b, 60, 48, p.ctx.plane_step, 1, type), 0);
        ASSERT_EQ(xtrans_post_deconvolve(b[0], a[0], 60, 48, p.ctx.plane_step, 1, type), 0);
        std::vector<float> smoothed;
        for (uint32_t y = 0; y < 48; ++y)
            for (uint32_t x = 0; x < 60; ++x)
                smoothed.push_back(kv::row_of(b[0], p.ctx.plane_step, y)[x]);
        const std::vector<float> restored = p.luminance();
        EXPECT_LT(deviation(smoothed), deviation(before));
        EXPECT_GT(deviation(restored), deviation(smoothed));
    }
}

TEST(Sharpening, MissingPlanesFail)
{
    raw_image_context ctx;
    // An empty context and a null context both give -1.
    EXPECT_EQ(sharpen_luminance(&ctx, 0, 200), -1);
    EXPECT_EQ(light_deconvolution(&ctx, 200), -1);
    EXPECT_EQ(sharpen_luminance(nullptr, 0, 200), -1);
}

TEST(XtransPost, MissingPlanesFail)
{
    float* none[3] = {nullptr, nullptr, nullptr};
    EXPECT_EQ(xtrans_post_smooth(none, none, 8, 8, 64, 1, 0), -1);
    EXPECT_EQ(xtrans_post_deconvolve(nullptr, nullptr, 8, 8, 64, 1, 0), -1);
}

TEST(Stage1, NoStrengthTouchesNothing)
{
    // Zero, negative and NaN strengths return 0 even with a null context, so those strengths
    // return before the context is read.
    for (float b : {0.0f, -1.0f, std::nanf("")})
        EXPECT_EQ(reduce_luminance_noise_stage1(nullptr, 200, b), 0);
}

} // namespace
