#include "workspace/luma_nr_stage2.h"

#include <cmath>
#include <random>
#include <tuple>
#include <utility>

#include <gtest/gtest.h>

#include "platform/dispatch/parallel_runner.h"
#include "primitives/dispatch/prim_memory.h"
#include "primitives/filters/prim_filter_wiener.h"
#include "primitives/image/prim_image_arith.h"
#include "primitives/image/prim_image_memory.h"
#include "primitives/image/prim_image_pointwise.h"
#include "raw/raw_image_context.h"
#include "workspace/chroma_nr.h"
#include "workspace/tests/test_planes.h"

using kv::workspace::testing::test_plane;
using kv::workspace::testing::thread_count_guard;

namespace {

// One Wiener pass over the plane's interior (2 samples in), as stage 2 runs it.
std::vector<float> wiener(test_plane& src, prim_point anchor, float level)
{
    test_plane dst(src.width(), src.height(), 0.0f);
    const float_plane s = src.view(), d = dst.view();
    const prim_size size{int32_t(src.width() - 4), int32_t(src.height() - 4)};
    int32_t bytes = 0;
    EXPECT_EQ(prim_filter_wiener_buffer_size(size, {2, 2}, 1, &bytes), 0);
    std::vector<uint8_t> buf(bytes);
    EXPECT_EQ(prim_filter_wiener_f32(s.row(2) + 2, int32_t(s.step), d.row(2) + 2, int32_t(d.step), size, {2, 2}, anchor,
                                     &level, buf.data()),
              0);
    return dst.samples();
}

float estimate(test_plane& src)
{
    test_plane dst(src.width(), src.height(), 0.0f);
    const float_plane s = src.view(), d = dst.view();
    const prim_size size{int32_t(src.width() - 4), int32_t(src.height() - 4)};
    int32_t bytes = 0;
    prim_filter_wiener_buffer_size(size, {2, 2}, 1, &bytes);
    std::vector<uint8_t> buf(bytes);
    float level = 0.0f;
    prim_filter_wiener_f32(s.row(2) + 2, int32_t(s.step), d.row(2) + 2, int32_t(d.step), size, {2, 2}, {0, 0}, &level,
                           buf.data());
    return level;
}

struct stage2_run {
    std::vector<float> p1;
    int32_t status;
};

stage2_run run_stage2(const test_plane& input, float noise, float blend, float multiplier, int threads)
{
    thread_count_guard guard(threads);
    test_plane p1 = input, p2(input.width(), input.height(), 9.0f), p3(input.width(), input.height(), 9.0f);
    const float_plane a = p1.view(), b = p2.view(), c = p3.view();
    const int32_t st = luminance_nr_stage2(&a, &b, &c, noise, blend, multiplier);
    return {p1.samples(), st};
}

TEST(LuminanceNrStage2, BlendOfTheTwoWindowsInsideAnUntouchedFrame)
{
    test_plane in(23, 17);
    in.fill_noise(0.4f, 0.05f, 4);
    const float level = 0.25f * estimate(in);
    const std::vector<float> w1 = wiener(in, {0, 0}, level), w2 = wiener(in, {1, 1}, level);
    const std::vector<float> original = in.samples();
    for (float blend : {1.0f, 0.66f, 0.0f}) {
        const stage2_run r = run_stage2(in, 0.0f, blend, 0.25f, 1);
        ASSERT_EQ(r.status, 0);
        for (uint64_t y = 0; y < 17; ++y)
            for (uint64_t x = 0; x < 23; ++x) {
                const size_t i = y * 23 + x;
                if (x < 2 || y < 2 || x >= 21 || y >= 15) {
                    ASSERT_EQ(r.p1[i], original[i]) << "frame " << x << "," << y;
                    continue;
                }
                const float avg = (w2[i] + w1[i]) * 0.5f;
                const float expected = blend == 1.0f ? avg : avg * blend + original[i] * (1.0f - blend);
                ASSERT_NEAR(r.p1[i], expected, 1e-6f) << blend << " at " << x << "," << y;
            }
    }
}

// The stage as plain filter calls on one thread: an estimating pass into P2
// (its output discarded), the scaled level, both windows, then the sum, the
// half and the blend over the interior.
std::vector<float> stage2_reference(const test_plane& input, float blend, float multiplier)
{
    test_plane p1 = input, p2(input.width(), input.height(), 9.0f), p3(input.width(), input.height(), 9.0f);
    const float_plane a = p1.view(), b = p2.view(), c = p3.view();
    const prim_size size{int32_t(input.width() - 4), int32_t(input.height() - 4)}, mask{2, 2};
    int32_t bytes = 0;
    EXPECT_EQ(prim_filter_wiener_buffer_size(size, mask, 1, &bytes), 0);
    std::vector<uint8_t> buffer(static_cast<size_t>(bytes));
    float* o1 = a.row(2) + 2;
    float* o2 = b.row(2) + 2;
    float* o3 = c.row(2) + 2;
    const int32_t s1 = int32_t(a.step), s2 = int32_t(b.step), s3 = int32_t(c.step);
    float level = 0.0f;
    EXPECT_EQ(prim_filter_wiener_f32(o1, s1, o2, s2, size, mask, {0, 0}, &level, buffer.data()), 0);
    level *= multiplier;
    float level2 = level;
    EXPECT_EQ(prim_filter_wiener_f32(o1, s1, o2, s2, size, mask, {0, 0}, &level, buffer.data()), 0);
    EXPECT_EQ(prim_filter_wiener_f32(o1, s1, o3, s3, size, mask, {1, 1}, &level2, buffer.data()), 0);
    EXPECT_EQ(prim_add_inplace_f32(o2, s2, o3, s3, size), 0);
    if (blend == 1.0f) {
        EXPECT_EQ(prim_mul_const_f32(o3, s3, 0.5f, o1, s1, size), 0);
    } else {
        EXPECT_EQ(prim_mul_const_inplace_f32(0.5f, o3, s3, size), 0);
        EXPECT_EQ(prim_alpha_comp_const_inplace_f32(o3, s3, o1, s1, size, blend, 1.0f - blend, prim_alpha_op_plus), 0);
    }
    return p1.samples();
}

TEST(LuminanceNrStage2, ScaledEstimateGivesTheBytesOfThePlainFilterCalls)
{
    test_plane in(45, 33);
    in.fill_noise(0.45f, 0.08f, 12);
    for (float multiplier : {0.2f, 0.125f, 0.25f, 0.5f})
        for (float blend : {0.132f, 0.66f, 1.0f}) {
            const std::vector<float> expected = stage2_reference(in, blend, multiplier);
            for (int threads : {1, 2, 8}) {
                const stage2_run r = run_stage2(in, 0.0f, blend, multiplier, threads);
                ASSERT_EQ(r.status, 0);
                EXPECT_EQ(r.p1, expected) << multiplier << " " << blend << " " << threads;
            }
        }
}

TEST(LuminanceNrStage2, SameBytesOnOneThreadAndOnMany)
{
    test_plane in(40, 31);
    in.fill_noise(0.5f, 0.1f, 8);
    for (float multiplier : {0.25f, 1.0f})
        for (float blend : {0.6f, 1.0f}) {
            const stage2_run one = run_stage2(in, 0.0f, blend, multiplier, 1);
            EXPECT_EQ(one.status, 0);
            for (int threads : {2, 3, 8, 64}) {
                const stage2_run many = run_stage2(in, 0.0f, blend, multiplier, threads);
                EXPECT_EQ(many.status, 0);
                EXPECT_EQ(one.p1, many.p1) << multiplier << " " << blend << " " << threads;
            }
        }
    // A given level ignores the multiplier.
    EXPECT_EQ(run_stage2(in, 0.01f, 1.0f, 0.25f, 4).p1, run_stage2(in, 0.01f, 1.0f, 0.7f, 1).p1);
}

// Work whose thread cannot be started runs on the calling thread: the same
// bytes as on one thread, and no failure.
TEST(LuminanceNrStage2, WorkOfAThreadThatCannotStartIsStillDone)
{
    test_plane in(40, 31);
    in.fill_noise(0.5f, 0.1f, 8);
    const stage2_run one = run_stage2(in, 0.0f, 0.6f, 1.0f, 1);
    kv::dispatch::testing::fail_thread_starts(0b11);
    const stage2_run failing = run_stage2(in, 0.0f, 0.6f, 1.0f, 4);
    kv::dispatch::testing::fail_thread_starts(0);
    EXPECT_EQ(failing.status, 0);
    EXPECT_EQ(failing.p1, one.p1);
}

TEST(LuminanceNrStage2, ConstantPlanePassesAndFailuresLeaveThePlane)
{
    test_plane flat(12, 12, 0.3f);
    const stage2_run r = run_stage2(flat, 0.0f, 0.66f, 0.2f, 2);
    EXPECT_EQ(r.status, 0);
    for (float v : r.p1)
        EXPECT_NEAR(v, 0.3f, 1e-6f);

    // Planes of 4 samples or fewer across have no interior inside the
    // 2-sample frame: they are left as they are and the job goes on.
    for (const auto& [w, h] : {std::pair{4, 9}, std::pair{9, 4}, std::pair{1, 1}, std::pair{3, 600}}) {
        test_plane small(w, h, 0.5f);
        small.at(0, 0) = 0.9f;
        const stage2_run s = run_stage2(small, 0.0f, 1.0f, 0.25f, 1);
        EXPECT_EQ(s.status, 0) << w << "x" << h;
        EXPECT_EQ(s.p1, small.samples()) << w << "x" << h;
    }
    // A level the filter refuses ends the stage before the plane is written.
    test_plane in(16, 16);
    in.fill_noise(0.5f, 0.1f, 2);
    const stage2_run bad = run_stage2(in, 1.5f, 1.0f, 0.25f, 1);
    EXPECT_NE(bad.status, 0);
    EXPECT_EQ(bad.p1, in.samples());
}

TEST(LuminanceNrStage2, NearlyConstantPlanePassesWhateverTheEstimate)
{
    // One-step variations around a bright value: the window deviations are
    // rounding residue of about the size of the squared range, so the
    // estimated level relative to that range can reach 1 or more, a level the
    // filter refuses. The stage holds it below 1 and the plane stays as it was.
    for (float value : {1.0f, 0.75f, 0.5f}) {
        test_plane in(24, 20);
        const float below = std::nextafter(value, 0.0f);
        in.fill([&](uint64_t x, uint64_t y) { return (x * 7 + y * 3) % 5 == 0 ? below : value; });
        for (float multiplier : {0.5f, 1.0f, 0.2f}) {
            const stage2_run r = run_stage2(in, 0.0f, 1.0f, multiplier, 1);
            ASSERT_EQ(r.status, 0) << value << " " << multiplier;
            for (float v : r.p1)
                ASSERT_NEAR(v, value, 1e-6f) << value << " " << multiplier;
        }
    }
}

TEST(ColorNrFilter, CentredWindowInsideACopiedFrame)
{
    for (uint32_t k : {3u, 5u, 6u}) {
        test_plane src(30, 26), dst(30, 26, -1.0f);
        src.fill_noise(0.5f, 0.02f, k);
        const float_plane s = src.view(), d = dst.view();
        ASSERT_EQ(color_nr_filter(&s, &d, k, 0.0f), 0) << k;
        int changed = 0;
        for (uint64_t y = 0; y < 26; ++y)
            for (uint64_t x = 0; x < 30; ++x) {
                if (x < k || y < k || x >= 30 - k || y >= 26 - k)
                    ASSERT_EQ(dst.at(x, y), src.at(x, y));
                else
                    changed += dst.at(x, y) != src.at(x, y);
            }
        EXPECT_GT(changed, 0) << k;
        // The bytes of a whole copy followed by the filter over the interior.
        test_plane ref(30, 26, -1.0f);
        const float_plane r = ref.view();
        ASSERT_EQ(prim_copy_f32(s.data, int32_t(s.step), r.data, int32_t(r.step), {30, 26}), 0);
        const prim_size inner{int32_t(30 - 2 * k), int32_t(26 - 2 * k)}, mask{int32_t(k), int32_t(k)};
        int32_t bytes = 0;
        ASSERT_EQ(prim_filter_wiener_buffer_size(inner, mask, 1, &bytes), 0);
        std::vector<uint8_t> buffer(static_cast<size_t>(bytes));
        float level = 0.0f;
        const int32_t a = int32_t((k - 1) / 2);
        ASSERT_EQ(prim_filter_wiener_f32(s.row(k) + k, int32_t(s.step), r.row(k) + k, int32_t(r.step), inner, mask,
                                         {a, a}, &level, buffer.data()),
                  0);
        EXPECT_EQ(dst.samples(), ref.samples()) << k;
    }
    // No interior (2k samples or fewer across): the destination is the plain
    // copy and the pre-pass succeeds, so colour noise reduction goes on.
    for (const auto& [w, h, k] : {std::tuple{10, 40, 5u}, std::tuple{608, 26, 13u}, std::tuple{1, 1, 3u}}) {
        test_plane src(w, h), dst(w, h, -1.0f);
        src.fill_noise(0.4f, 0.02f, k);
        const float_plane s = src.view(), d = dst.view();
        EXPECT_EQ(color_nr_filter(&s, &d, k, 0.0f), 0) << w << "x" << h;
        EXPECT_EQ(dst.samples(), src.samples()) << w << "x" << h;
    }
    // A level the filter refuses: the whole destination is the source's.
    test_plane noisy(30, 26), out(30, 26, -1.0f);
    noisy.fill_noise(0.5f, 0.02f, 4);
    const float_plane n = noisy.view(), o = out.view();
    EXPECT_EQ(color_nr_filter(&n, &o, 5, 1.5f), prim_status_bad_noise_level);
    EXPECT_EQ(out.samples(), noisy.samples());
}

} // namespace

namespace {

// A context with six planes of the given size, A1 and A2 holding chroma.
struct chroma_context {
    raw_image_context ctx;
    chroma_context(uint32_t w, uint32_t h)
    {
        ctx.width = w;
        ctx.height = h;
        for (int i = 0; i < 3; ++i) {
            ctx.planes[i].reset(prim_image_alloc_f32(int32_t(w), int32_t(h), &ctx.plane_step));
            ctx.scratch_planes[i].reset(prim_image_alloc_f32(int32_t(w), int32_t(h), &ctx.plane_step));
        }
        std::mt19937 rng(3);
        std::normal_distribution<float> n(0.5f, 0.01f);
        for (int i = 1; i < 3; ++i)
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x)
                    kv::row_of(ctx.planes[i].get(), ctx.plane_step, y)[x] = n(rng);
    }
};

TEST(ReduceColorNoise, EachPassExchangesItsPlanesEvenWhenItFails)
{
    for (float radius : {0.0f, 5.0f}) {
        chroma_context c(64, 48);
        float* a1 = c.ctx.planes[1].get();
        float* b1 = c.ctx.scratch_planes[1].get();
        float* a2 = c.ctx.planes[2].get();
        ASSERT_EQ(reduce_color_noise(&c.ctx, 1.4f, radius), 0);
        // Two exchanges each with the pre-pass, one without.
        EXPECT_EQ(c.ctx.planes[1].get(), radius > 0 ? a1 : b1);
        EXPECT_EQ(c.ctx.planes[2].get() == a2, radius > 0);
    }
    // A strength whose grid step no tile plan can take: both pre-passes run
    // (a plane too small for their 13 x 13 window is copied) and exchange,
    // the first grid pass fails after its exchange, and the second never
    // runs.
    chroma_context c(20, 20);
    float* a1 = c.ctx.planes[1].get();
    float* a2 = c.ctx.planes[2].get();
    EXPECT_NE(reduce_color_noise(&c.ctx, 30000.0f, 13.0f), 0);
    EXPECT_EQ(c.ctx.planes[1].get(), a1);
    EXPECT_NE(c.ctx.planes[2].get(), a2);
    // The same plane at an ordinary strength: the pre-passes leave the planes
    // as they are and the grid smooths them.
    chroma_context d(20, 20);
    EXPECT_EQ(reduce_color_noise(&d.ctx, 1.4f, 13.0f), 0);
}

TEST(ReduceColorNoise, NoStrengthLeavesThePlanes)
{
    raw_image_context ctx;
    for (float a : {0.0f, -2.0f, std::nanf("")})
        EXPECT_EQ(reduce_color_noise(&ctx, a, 5.0f), 0);
    EXPECT_EQ(reduce_color_noise(&ctx, 1.0f, 0.0f), -1); // no planes
}

} // namespace
