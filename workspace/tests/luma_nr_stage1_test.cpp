/*
 * Tests smooth_directional and plan_stage1. The smooth helper forces a thread count, filters the
 * source into a fresh plane of the same size and returns its samples with padding left out, so
 * thread counts and band splits can be compared byte for byte. The cases cover flat planes,
 * clamping of negative values, a lone bright sample, NaN input, the right edge, tiny planes and a
 * thread that fails to start. The last test pins the strength and window that plan_stage1 derives
 * from its input, including saturation at huge inputs.
 */
#include "workspace/luma_nr_stage1.h"

#include <cmath>

#include <gtest/gtest.h>

#include "platform/dispatch/parallel_runner.h"
#include "workspace/tests/test_planes.h"

using kv::workspace::testing::test_plane;
using kv::workspace::testing::thread_count_guard;

namespace {

std::vector<float> smooth(test_plane& src, float strength, int threads, int32_t* status = nullptr)
{
    thread_count_guard guard(threads);
    test_plane dst(src.width(), src.height());
    const float_plane s = src.view(), d = dst.view();
    const int32_t st = smooth_directional(&s, &d, strength);
    if (status)
        *status = st;
    return dst.samples();
}

TEST(SmoothDirectional, FlatPlanesPassAndNegativeResultsClampToZero)
{
    struct {
        float value, expected;
    } cases[] = {{0.0f, 0.0f}, {0.3f, 0.3f}, {1.0f, 1.0f}, {-0.5f, 0.0f}};
    for (const auto& c : cases) {
        test_plane p(9, 7, c.value);
        // A flat plane has no direction to smooth along, so each sample keeps its value except
        // that negative values become 0.
        for (float v : smooth(p, 0.7f, 1))
            EXPECT_NEAR(v, c.expected, 1e-6f) << c.value;
    }
}

TEST(SmoothDirectional, LoneSampleMovesByStrengthCappedAtOne)
{
    for (float strength : {0.3f, 0.8f, 1.0f, 4.0f}) {
        test_plane p(7, 7, 0.0f);
        p.at(3, 3) = 1.0f;
        const std::vector<float> out = smooth(p, strength, 1);
        // At strength 1, a lone 1.0 drops to 0.25; at 0.3 it drops to 0.775; strength 4 behaves
        // like 1.
        EXPECT_NEAR(out[3 * 7 + 3], 1.0f - 0.75f * std::min(strength, 1.0f), 1e-4f) << strength;
    }
}

TEST(SmoothDirectional, NotANumberBecomesZero)
{
    test_plane p(6, 5, 0.25f);
    p.at(2, 2) = std::nanf("");
    const std::vector<float> out = smooth(p, 0.5f, 1);
    EXPECT_EQ(out[2 * 6 + 2], 0.0f);
    for (float v : out)
        EXPECT_FALSE(std::isnan(v));
}

TEST(SmoothDirectional, RightEdgeNeverReadsRowPadding)
{
    // The padding of test planes holds NaN; a read would poison the last column.
    test_plane p(11, 6);
    // Fills the interior with noise while the padding keeps its NaN.
    p.fill_noise(0.5f, 0.1f, 3);
    for (float v : smooth(p, 0.6f, 1))
        EXPECT_FALSE(std::isnan(v));
}

TEST(SmoothDirectional, SameBytesForAnyBandSplit)
{
    test_plane p(37, 29);
    p.fill_noise(0.4f, 0.05f, 11);
    const std::vector<float> one = smooth(p, 0.45f, 1);
    for (int threads : {2, 3, 8, 64})
        EXPECT_EQ(smooth(p, 0.45f, threads), one) << threads;
}

TEST(SmoothDirectional, TinyPlanesUseClampedNeighbours)
{
    for (auto [w, h] : {std::pair{1, 1}, {1, 4}, {5, 1}, {2, 2}}) {
        test_plane p(w, h, 0.2f);
        for (float v : smooth(p, 1.0f, 2))
            EXPECT_NEAR(v, 0.2f, 1e-6f);
    }
}

TEST(SmoothDirectional, BandOfAThreadThatCannotStartIsStillFiltered)
{
    test_plane p(16, 21);
    p.fill_noise(0.3f, 0.05f, 6);
    const std::vector<float> one = smooth(p, 0.5f, 1);
    // The mask makes the second thread's start fail; its band must still be filtered, giving
    // status 0 and the one-thread bytes.
    kv::dispatch::testing::fail_thread_starts(0b10);
    int32_t status = -7;
    const std::vector<float> failing = smooth(p, 0.5f, 4, &status);
    kv::dispatch::testing::fail_thread_starts(0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(failing, one);
}

TEST(Stage1Plan, SmoothingStrengthAndBilateralWindow)
{
    struct {
        float b, smoothing, window;
    } cases[] = {
        {0.4f, 0.2081818f, 3}, {1.0f, 0.2954546f, 3},   {1.49f, 0.3667273f, 3}, {1.5f, 0.3681818f, 5},
        {2.0f, 0.4409091f, 5}, {2.304f, 0.4851273f, 5}, {2.5f, 0.5136364f, 7},  {1e12f, 1.4545456e11f, 7},
    };
    for (const auto& c : cases) {
        const kv::workspace::stage1_plan p = kv::workspace::plan_stage1(c.b);
        EXPECT_NEAR(p.smoothing, c.smoothing, std::fabs(c.smoothing) * 1e-6f) << c.b;
        // The window widens from 3 to 5 between b = 1.49 and 1.5, and to 7 by b = 2.5, while
        // smoothing keeps growing with b.
        EXPECT_EQ(p.bilateral_window, c.window) << c.b;
    }
    // Past the integer range the truncation saturates: the widest window.
    for (float b : {4294967040.0f, 4294967296.0f, INFINITY})
        EXPECT_EQ(kv::workspace::plan_stage1(b).bilateral_window, 7.0f) << b;
}

} // namespace
