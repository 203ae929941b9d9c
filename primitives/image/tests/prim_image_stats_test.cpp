/*
 * Tests the float image statistics: one- and two-sided value thresholds, in place and into another
 * image, the sum into a double, and the min/max kernel. Status tests pin which error wins and that
 * refusals write nothing, and table tests pin results for infinities, NaN and signed zero. Row
 * tests cover every 4-byte alignment using guarded images. Sum tests compare with an independently
 * written accumulation order, since float rounding makes the order visible, and several tests
 * require identical bytes at every dispatch level.
 */
#include "primitives/image/prim_image_stats.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include "primitives/dispatch/testing/prim_level_testing.h"
#include "primitives/image/prim_image_kernels.h"
#include "primitives/image/tests/prim_image_test_support.h"

using prim_image_testing::bits;
using prim_image_testing::guarded_image;
using prim_image_testing::load;
using prim_image_testing::store;

namespace {

const float inf = std::numeric_limits<float>::infinity();
const float qnan = std::numeric_limits<float>::quiet_NaN();

TEST(PrimStats, StatusOrder)
{
    float img[4] = {1, 2, 3, 4};
    double sum = 0;
    // For the one-sided threshold a null image beats a zero size, a zero size beats a zero step,
    // and a step of 0 is refused for a one-pixel row.
    EXPECT_EQ(prim_threshold_gt_val_inplace_f32(nullptr, 0, {0, 0}, 0, 0), prim_status_null_pointer);
    EXPECT_EQ(prim_threshold_gt_val_inplace_f32(img, 0, {0, 1}, 0, 0), prim_status_bad_size);
    EXPECT_EQ(prim_threshold_gt_val_inplace_f32(img, 0, {1, 1}, 0, 0), prim_status_bad_step);
    // For the two-sided copy a null destination wins, then size, then a destination step of 0 even
    // when the source step is valid.
    EXPECT_EQ(prim_threshold_lt_gt_val_f32(img, 0, nullptr, 0, {0, 0}, 2, 0, 1, 0), prim_status_null_pointer);
    EXPECT_EQ(prim_threshold_lt_gt_val_f32(img, 0, img, 0, {0, 1}, 2, 0, 1, 0), prim_status_bad_size);
    EXPECT_EQ(prim_threshold_lt_gt_val_f32(img, 16, img, 0, {1, 1}, 2, 0, 1, 0), prim_status_bad_step);
    // A lower threshold of 2 above an upper threshold of 1 is refused before any element is
    // touched.
    EXPECT_EQ(prim_threshold_lt_gt_val_inplace_f32(img, 16, {4, 1}, 2, 0, 1, 0), prim_status_threshold_order);
    // A NaN threshold has no order: refused, nothing written.
    EXPECT_EQ(prim_threshold_lt_gt_val_inplace_f32(img, 16, {4, 1}, qnan, 0, 1, 0), prim_status_threshold_order);
    EXPECT_EQ(prim_threshold_lt_gt_val_inplace_f32(img, 16, {4, 1}, 0, 0, qnan, 0), prim_status_threshold_order);
    EXPECT_EQ(img[0], 1.0f);
    EXPECT_EQ(prim_sum_f32(nullptr, 16, {4, 1}, &sum, 1), prim_status_null_pointer);
    EXPECT_EQ(prim_sum_f32(img, 16, {4, 1}, nullptr, 1), prim_status_null_pointer);
    // The sum checks size before step.
    EXPECT_EQ(prim_sum_f32(img, 0, {4, 0}, &sum, 1), prim_status_bad_size);
}

TEST(PrimStats, ThresholdTables)
{
    struct one_sided {
        float x, want;
    };
    // Only values strictly greater than 0.25 are replaced, so 0.25 and -inf stay and +inf becomes
    // 0.25.
    const one_sided gt[] = {{0.3f, 0.25f}, {0.25f, 0.25f}, {0.1f, 0.1f}, {inf, 0.25f}, {-inf, -inf}};
    for (const auto& c : gt) {
        float v = c.x;
        ASSERT_EQ(prim_threshold_gt_val_inplace_f32(&v, 4, {1, 1}, 0.25f, 0.25f), prim_status_ok);
        EXPECT_EQ(v, c.want) << c.x;
    }
    // NaN is not greater than the threshold, so it stays NaN.
    float n = qnan;
    prim_threshold_gt_val_inplace_f32(&n, 4, {1, 1}, 0.25f, 0.25f);
    EXPECT_TRUE(std::isnan(n));

    // Under the two-sided rule NaN becomes 0, the value given for the low side, unlike the
    // one-sided case. -0.0 is neither below 0 nor above 1 and keeps its sign; bits() checks this
    // because == treats -0.0 and 0 as equal.
    const one_sided clamp[] = {{-0.5f, 0}, {1.5f, 1}, {qnan, 0}, {0, 0}, {1, 1}, {0.5f, 0.5f}, {-0.0f, -0.0f}};
    for (const auto& c : clamp) {
        float v = c.x;
        ASSERT_EQ(prim_threshold_lt_gt_val_inplace_f32(&v, 4, {1, 1}, 0, 0, 1, 1), prim_status_ok);
        EXPECT_EQ(bits(v), bits(c.want)) << c.x;
    }
}

// Thresholds over rows at every alignment, in place and into another image.
TEST(PrimStats, ThresholdRowsWithGuards)
{
    // Offsets step by 4 so each float stays aligned while the row start visits all 16 positions in
    // 64 bytes; the values 0.1 * (x - 3y) fall on both sides of every threshold used.
    for (int width : {1, 3, 9, 21})
        for (int offset = 0; offset < 64; offset += 4) {
            guarded_image src(width * 4, 3, offset);
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < width; ++x)
                    store<float>(src.row(y) + 4 * x, 0.1f * float(x - 3 * y));
            prim_expect_same_at_every_level([&] {
                guarded_image a = src;
                // b is shifted 20 bytes from src so the source and destination alignments differ.
                guarded_image b(width * 4, 3, (offset + 20) % 64);
                EXPECT_EQ(prim_threshold_gt_val_inplace_f32(a.as<float>(), a.step(), {width, 3}, 0.25f, 0.25f),
                          prim_status_ok);
                EXPECT_EQ(prim_threshold_lt_gt_val_f32(src.as<float>(), src.step(), b.as<float>(), b.step(), {width, 3},
                                                       -0.2f, -7.0f, 0.3f, 9.0f),
                          prim_status_ok);
                for (int y = 0; y < 3; ++y)
                    for (int x = 0; x < width; ++x) {
                        const float v = load<float>(src.row(y) + 4 * x);
                        EXPECT_EQ(load<float>(a.row(y) + 4 * x), v > 0.25f ? 0.25f : v);
                        EXPECT_EQ(load<float>(b.row(y) + 4 * x), v > 0.3f ? 9.0f : (v < -0.2f ? -7.0f : v));
                    }
                EXPECT_TRUE(a.guards_intact() && b.guards_intact());
                return prim_bytes(a.rows_bytes(), b.rows_bytes());
            });
        }
}

// The lane plan of the sum, written out independently: element k of an
// aligned 16-element row goes to lane k % 4 of accumulator k / 4.
TEST(PrimStats, SumFollowsTheLanePlan)
{
    // Every third element is 1e8, where the float spacing is 8, so adding the small values rounds
    // and the order matters. The expected total follows the lanes: per lane the four accumulators
    // combine in pairs, then lanes 0 with 2 and 1 with 3 in float, and the two halves are added in
    // double.
    alignas(64) float row[16];
    for (int k = 0; k < 16; ++k)
        row[k] = k % 3 == 0 ? 1e8f : 1.0f + float(k);
    float acc[4][4] = {};
    for (int k = 0; k < 16; ++k)
        acc[k / 4][k % 4] = acc[k / 4][k % 4] + row[k];
    float r[4];
    for (int l = 0; l < 4; ++l)
        r[l] = (acc[0][l] + acc[1][l]) + (acc[2][l] + acc[3][l]);
    const double want = double(r[0] + r[2]) + double(r[1] + r[3]);
    double got = 0;
    ASSERT_EQ(prim_sum_f32(row, 64, {16, 1}, &got, 1), prim_status_ok);
    EXPECT_EQ(got, want);

    // A single element comes back exactly, only widened to double.
    float one = 0.1f;
    ASSERT_EQ(prim_sum_f32(&one, 4, {1, 1}, &got, 1), prim_status_ok);
    EXPECT_EQ(got, double{0.1f});
}

// Small integers sum exactly whatever the plan, so every width and
// alignment can be checked against the exact total; the bytes must match
// across levels for values where the plan matters.
TEST(PrimStats, SumAtEveryAlignment)
{
    // The first fill uses small integers whose partial sums are exact in float, so any order gives
    // the exact total. The second mixes fractions with 1e6 on odd columns, so the order matters
    // and only the cross-level byte comparison checks it.
    for (int width : {1, 2, 3, 5, 16, 17, 31, 40})
        for (int offset = 0; offset < 64; offset += 4)
            for (int hint : {1, 2}) {
                guarded_image img(width * 4, 3, offset);
                double exact = 0;
                for (int y = 0; y < 3; ++y)
                    for (int x = 0; x < width; ++x) {
                        store<float>(img.row(y) + 4 * x, float(x * 7 - y * 3));
                        exact += x * 7 - y * 3;
                    }
                double got = 0;
                ASSERT_EQ(prim_sum_f32(img.as<float>(), img.step(), {width, 3}, &got, hint), prim_status_ok);
                EXPECT_EQ(got, exact);
                for (int y = 0; y < 3; ++y)
                    for (int x = 0; x < width; ++x)
                        store<float>(img.row(y) + 4 * x, 1.0f / float(x + y + 1) + 1e6f * float(x % 2));
                prim_expect_same_at_every_level([&] {
                    double s = 0;
                    prim_sum_f32(img.as<float>(), img.step(), {width, 3}, &s, hint);
                    return prim_bytes(s);
                });
            }
}

// A row start that is not 4-byte aligned takes the unaligned plan.
TEST(PrimStats, SumOfUnalignedRow)
{
    // Samples start one byte in, so the row pointer is not 4-byte aligned; store<> writes them
    // without a misaligned float store, and 1 to 7 sum to 28.
    std::vector<unsigned char> buf(64 + 4 * 7);
    for (int k = 0; k < 7; ++k)
        store<float>(buf.data() + 1 + 4 * k, float(k + 1));
    double got = 0;
    prim_l0::prim_sum_f32_kernel(reinterpret_cast<const float*>(buf.data() + 1), 28, 7, 1, &got);
    EXPECT_EQ(got, 28.0);
}

TEST(PrimStats, MinMaxStartsAtTheLargestFiniteFloats)
{
    struct mm_case {
        std::vector<float> v;
        float lo, hi;
    };
    const mm_case cases[] = {
        {{inf, inf}, FLT_MAX, inf},
        {{-inf, -inf, -inf}, -inf, -FLT_MAX},
        {{2.5f}, 2.5f, 2.5f},
        {{3, -1, 7, 0.5f, -8, 2, 2, 2, 9, 1}, -8, 9},
    };
    // The kernel starts min at FLT_MAX and max at -FLT_MAX, so a row of +inf leaves min at FLT_MAX
    // and a row of -inf leaves max at -FLT_MAX.
    for (const auto& c : cases) {
        float lo = 0, hi = 0;
        prim_l0::prim_minmax_f32_kernel(c.v.data(), int32_t(c.v.size() * 4), int32_t(c.v.size()), 1, &lo, &hi);
        EXPECT_EQ(lo, c.lo);
        EXPECT_EQ(hi, c.hi);
    }
    // Over several rows with a padded step.
    float img[3][5] = {{1, 2, 3, 99, 99}, {0, -4, 6, -99, -99}, {5, 5, 5, 99, 99}};
    float lo = 0, hi = 0;
    // Only 3 of the 5 floats per row are read, so the ±99 padding must not reach the result.
    prim_l0::prim_minmax_f32_kernel(&img[0][0], 20, 3, 3, &lo, &hi);
    EXPECT_EQ(lo, -4.0f);
    EXPECT_EQ(hi, 6.0f);
}

// The in-place two-sided threshold (NaNs, both bounds, elements between)
// gives the same bytes at every level.
TEST(PrimStats, InPlaceTwoSidedThresholdAtEveryLevel)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The inputs cover NaN, values on and beyond both thresholds, -0.0, a subnormal, and a ramp of
    // 40 values from -0.4 to 0.38 crossing both bounds.
    std::vector<float> src = {nan, -3.0f, -0.2f, 0.0f, 0.3f, 0.31f, 5.0f, -0.0f, 1e-40f};
    for (int i = 0; i < 40; ++i)
        src.push_back(0.02f * float(i - 20));
    const int32_t width = static_cast<int32_t>(src.size());
    prim_expect_same_at_every_level([&] {
        std::vector<float> v = src;
        const prim_status st =
            prim_threshold_lt_gt_val_inplace_f32(v.data(), width * 4, {width, 1}, -0.2f, -7.0f, 0.3f, 9.0f);
        return prim_bytes(st, v);
    });
}

} // namespace
