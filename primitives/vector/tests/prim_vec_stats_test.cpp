#include "primitives/vector/prim_vec_stats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "primitives/dispatch/prim_types.h"
#include "primitives/dispatch/testing/prim_level_testing.h"

namespace {

const float nan_ = std::numeric_limits<float>::quiet_NaN();

TEST(PrimVecStats, MeanCases)
{
    const struct {
        const char* name;
        std::vector<float> src;
        float mean;
    } cases[] = {
        {"one element", {7.25f}, 7.25f},
        {"1 2 3 4", {1, 2, 3, 4}, 2.5f},
        {"sum beyond single range", {3.0e38f, 3.0e38f}, std::numeric_limits<float>::infinity()},
        {"37 elements", std::vector<float>(37, 0.5f), 0.5f},
    };
    for (const auto& c : cases) {
        for (int32_t hint : {prim_hint_fast, prim_hint_accurate, 0}) {
            // At every start alignment: the summation order may move, the
            // result of these cases does not.
            for (int off = 0; off < 4; ++off) {
                std::vector<float> v(c.src.size() + off);
                std::copy(c.src.begin(), c.src.end(), v.begin() + off);
                float m = -1.0f;
                ASSERT_EQ(prim_vec_mean_f32(v.data() + off, static_cast<int32_t>(c.src.size()), &m, hint), 0);
                EXPECT_EQ(m, c.mean) << c.name << " hint " << hint << " offset " << off;
            }
        }
    }
}

TEST(PrimVecStats, MeanRoundsTheSumBeforeDividing)
{
    // 2^24 + 1 ones: the exact sum is rounded to 2^24 in single precision.
    const int32_t n = 16777217;
    std::vector<float> v(n, 1.0f);
    for (int32_t hint : {prim_hint_fast, prim_hint_accurate}) {
        float m = 0;
        ASSERT_EQ(prim_vec_mean_f32(v.data(), n, &m, hint), 0);
        EXPECT_EQ(m, 0.99999994f) << hint;
    }
}

TEST(PrimVecStats, FastSummationOrder)
{
    // The order of additions shows: in single precision lane 0 holds 1e8
    // when the 3 arrives and loses it, and only the fold cancels 1e8 with
    // lane 8; the accurate sum adds in double precision and keeps it.
    std::vector<float> v(48, 0.0f);
    v[0] = 1e8f;
    v[8] = -1e8f;
    v[1] = 1.0f;
    v[16] = 3.0f;
    // Aligned start: no head elements.
    alignas(16) float buf[48];
    std::memcpy(buf, v.data(), sizeof buf);
    EXPECT_EQ(prim_vec_sum_f32_fast(buf, 48), 1.0);
    EXPECT_EQ(prim_vec_sum_f32_accurate(buf, 48), 4.0);
}

TEST(PrimVecStats, MeanArgumentChecks)
{
    float m = 5.0f, x = 1.0f;
    EXPECT_EQ(prim_vec_mean_f32(nullptr, 1, &m, 1), -8);
    EXPECT_EQ(prim_vec_mean_f32(&x, 1, nullptr, 1), -8);
    EXPECT_EQ(prim_vec_mean_f32(&x, 0, &m, 1), -6);
    EXPECT_EQ(m, 5.0f);
}

TEST(PrimVecStats, Threshold)
{
    const struct {
        const char* name;
        float lt, vlt, gt, vgt;
        std::vector<float> in, out;
        prim_status status;
    } cases[] = {
        {"clamp to [0, 1]", 0, 0, 1, 1, {-2, 0.5f, 7, nan_, -0.0f}, {0, 0.5f, 1, 0, -0.0f}, 0},
        {"equal levels", 5, 1, 5, 9, {4, 5, 6}, {1, 5, 9}, 0},
        {"levels out of order", 2, 0, 1, 0, {4, 5, 6}, {4, 5, 6}, -19},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prim_expect_same_at_every_level([&] {
            std::vector<float> v = c.in;
            const prim_status st = prim_vec_threshold_lt_gt_val_inplace_f32(v.data(), static_cast<int32_t>(v.size()),
                                                                            c.lt, c.vlt, c.gt, c.vgt);
            EXPECT_EQ(st, c.status);
            EXPECT_EQ(0, std::memcmp(v.data(), c.out.data(), v.size() * 4));
            return prim_bytes(st, v);
        });
    }
    float x = 1;
    EXPECT_EQ(prim_vec_threshold_lt_gt_val_inplace_f32(nullptr, 1, 0, 0, 1, 1), -8);
    EXPECT_EQ(prim_vec_threshold_lt_gt_val_inplace_f32(&x, 0, 2, 0, 1, 1), -6);
}

} // namespace
