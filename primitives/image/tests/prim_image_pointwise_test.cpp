/*
 * Tests pointwise float operations: multiplying by a constant (copied or in place), squaring,
 * subtracting, and in-place square root, plus the accurate image sum. It checks the order of
 * argument checks and that refused calls write nothing. It checks per-pixel results over many
 * widths, alignments and padded steps, repeated at every dispatch level. It also covers IEEE
 * special values, zero and negative steps, and the exact addition order of prim_sum_f32 under
 * prim_hint_accurate. fill and sample build the inputs, and accurate_reference spells out the
 * sum's order of additions.
 */
#include "primitives/image/prim_image_pointwise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "primitives/dispatch/testing/prim_level_testing.h"
#include "primitives/image/prim_image_arith.h"
#include "primitives/image/prim_image_stats.h"
#include "primitives/image/tests/prim_image_test_support.h"

using prim_image_testing::bits;
using prim_image_testing::guarded_image;
using prim_image_testing::load;
using prim_image_testing::store;

namespace {

const float inf = std::numeric_limits<float>::infinity();
const float qnan = std::numeric_limits<float>::quiet_NaN();

// Many pixels come out negative, e.g. (0, 1) gives -0.74 + 0.625 = -0.115, so the square root sees
// both signs; the fraction keeps values non-integral.
float sample(int x, int y)
{
    return 0.37f * float(x - 2 * y) + 1.25f / float(x + y + 1);
}

// Writes f(x, y) into the first width floats of each row, leaving padding untouched.
void fill(guarded_image& img, int width, int height, float (*f)(int, int))
{
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            store<float>(img.row(y) + 4 * x, f(x, y));
}

TEST(PrimPointwise, StatusOrderAndNothingWritten)
{
    float a[8] = {1, 2, 3, 4, 5, 6, 7, 8}, d[8] = {};
    // Null pointers are reported before the size; here {0, 0} would also be bad.
    EXPECT_EQ(prim_mul_const_inplace_f32(2, nullptr, 16, {0, 0}), prim_status_null_pointer);
    EXPECT_EQ(prim_mul_const_inplace_f32(2, a, 16, {0, 1}), prim_status_bad_size);
    EXPECT_EQ(prim_mul_const_f32(a, 16, 2, nullptr, 16, {0, 0}), prim_status_null_pointer);
    EXPECT_EQ(prim_mul_const_f32(nullptr, 16, 2, d, 16, {1, 1}), prim_status_null_pointer);
    EXPECT_EQ(prim_mul_const_f32(a, 16, 2, d, 16, {1, -1}), prim_status_bad_size);
    EXPECT_EQ(prim_sqr_f32(a, 16, nullptr, 16, {0, 0}), prim_status_null_pointer);
    // Size is checked before the step. Step 0 with width 0 is bad_size, and step 0 with width 4 is
    // bad_step even for a single row.
    EXPECT_EQ(prim_sqr_f32(a, 0, d, 16, {0, 1}), prim_status_bad_size);
    EXPECT_EQ(prim_sqr_f32(a, 0, d, 16, {4, 1}), prim_status_bad_step);
    // A negative destination step is refused.
    EXPECT_EQ(prim_sqr_f32(a, 16, d, -16, {4, 1}), prim_status_bad_step);
    EXPECT_EQ(prim_sqrt_inplace_f32(nullptr, 0, {0, 0}), prim_status_null_pointer);
    EXPECT_EQ(prim_sqrt_inplace_f32(a, 0, {0, 1}), prim_status_bad_size);
    EXPECT_EQ(prim_sqrt_inplace_f32(a, 0, {1, 1}), prim_status_bad_step);
    EXPECT_EQ(prim_sub_f32(a, 16, nullptr, 16, d, 16, {0, 0}), prim_status_null_pointer);
    EXPECT_EQ(prim_sub_f32(a, 16, a, 16, d, 16, {3, 0}), prim_status_bad_size);
    // Rows that overlap after the step is rounded down to whole floats.
    EXPECT_EQ(prim_sqrt_inplace_f32(a, 3, {2, 2}), prim_status_bad_step);
    EXPECT_EQ(prim_sqrt_inplace_f32(a, 7, {2, 2}), prim_status_bad_step);
    // An overlapping destination is refused the same way: a 2-byte step for rows of 2 floats.
    EXPECT_EQ(prim_sqr_f32(a, 16, a, 2, {2, 3}), prim_status_bad_step);
    // None of the refused calls touched a or d.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(a[i], float(i + 1));
        EXPECT_EQ(d[i], 0.0f);
    }
    // One row may use any step of 1 or more; so may a source alone.
    EXPECT_EQ(prim_sqrt_inplace_f32(a, 3, {2, 1}), prim_status_ok);
    EXPECT_EQ(a[1], std::sqrt(2.0f));
    // The source step of 1 rounds to 0 floats, so every row reads a[4] and a[5]. Destination row 2
    // starts at d[4] with an 8-byte step, giving 5 * 5 and 6 * 6.
    EXPECT_EQ(prim_sqr_f32(a + 4, 1, d, 8, {2, 3}), prim_status_ok);
    EXPECT_EQ(d[4], 25.0f);
    EXPECT_EQ(d[5], 36.0f);
}

// Each operation against its per-pixel rule over widths around the vector
// blocks, steps with padding, alignments on the float grid; guards intact,
// every level the same bytes.
TEST(PrimPointwise, AgainstPerPixelRule)
{
    const float value = -1.7f;
    for (int width : {1, 3, 7, 8, 9, 17, 33})
        for (int offset : {0, 4, 8, 12, 20, 36})
            for (int height : {1, 3}) {
                guarded_image s1(width * 4, height, (offset + 16) % 64);
                // The second operand has 40 bytes of padding and a different alignment from the
                // first.
                guarded_image s2(width * 4, height, (offset * 3) % 64, 40);
                fill(s1, width, height, sample);
                fill(s2, width, height, [](int x, int y) { return 3.5f - 0.11f * float(x * y); });
                prim_expect_same_at_every_level([&] {
                    guarded_image mul(width * 4, height, offset), mul_in(width * 4, height, offset),
                        sqr(width * 4, height, offset), sub(width * 4, height, offset), root(width * 4, height, offset);
                    // The in-place inputs start with s1's values, so their results follow the same
                    // per-pixel a.
                    fill(mul_in, width, height, sample);
                    fill(root, width, height, sample);
                    const prim_size size{width, height};
                    EXPECT_EQ(prim_mul_const_f32(s1.as<float>(), s1.step(), value, mul.as<float>(), mul.step(), size),
                              prim_status_ok);
                    EXPECT_EQ(prim_mul_const_inplace_f32(value, mul_in.as<float>(), mul_in.step(), size),
                              prim_status_ok);
                    EXPECT_EQ(prim_sqr_f32(s1.as<float>(), s1.step(), sqr.as<float>(), sqr.step(), size),
                              prim_status_ok);
                    EXPECT_EQ(prim_sub_f32(s1.as<float>(), s1.step(), s2.as<float>(), s2.step(), sub.as<float>(),
                                           sub.step(), size),
                              prim_status_ok);
                    // The status is kept and checked after the loop, once it is known whether any
                    // input was negative.
                    const prim_status root_st = prim_sqrt_inplace_f32(root.as<float>(), root.step(), size);
                    bool negative = false;
                    for (int y = 0; y < height; ++y)
                        for (int x = 0; x < width; ++x) {
                            const float a = load<float>(s1.row(y) + 4 * x);
                            const float b = load<float>(s2.row(y) + 4 * x);
                            // Exact equality: each result must be the correctly rounded
                            // single-precision operation.
                            EXPECT_EQ(load<float>(mul.row(y) + 4 * x), a * value);
                            EXPECT_EQ(load<float>(mul_in.row(y) + 4 * x), a * value);
                            EXPECT_EQ(load<float>(sqr.row(y) + 4 * x), a * a);
                            // prim_sub_f32 gives the second operand minus the first.
                            EXPECT_EQ(load<float>(sub.row(y) + 4 * x), b - a);
                            const float r = load<float>(root.row(y) + 4 * x);
                            if (a < 0) {
                                negative = true;
                                EXPECT_TRUE(std::isnan(r));
                            } else {
                                EXPECT_EQ(r, std::sqrt(a));
                            }
                        }
                    EXPECT_EQ(root_st, negative ? prim_status_sqrt_negative : prim_status_ok);
                    for (const guarded_image* g : {&mul, &mul_in, &sqr, &sub, &root})
                        EXPECT_TRUE(g->guards_intact());
                    // The status and all five outputs must be identical at every level.
                    return prim_bytes(root_st, mul.rows_bytes(), mul_in.rows_bytes(), sqr.rows_bytes(),
                                      sub.rows_bytes(), root.rows_bytes());
                });
            }
}

TEST(PrimPointwise, SpecialValuesAndSteps)
{
    // Multiplying by 0 turns infinities and NaNs into NaN; by 1 keeps bits.
    float v[4] = {inf, qnan, -0.0f, 2.5f};
    ASSERT_EQ(prim_mul_const_inplace_f32(0.0f, v, 16, {4, 1}), prim_status_ok);
    EXPECT_TRUE(std::isnan(v[0]) && std::isnan(v[1]));
    // 0 times -0 keeps the negative sign, while 0 times 2.5 is +0.
    EXPECT_EQ(bits(v[2]), bits(-0.0f));
    EXPECT_EQ(bits(v[3]), bits(0.0f));
    float w[3] = {-0.0f, 7.0f, -inf};
    ASSERT_EQ(prim_mul_const_inplace_f32(1.0f, w, 12, {3, 1}), prim_status_ok);
    EXPECT_EQ(bits(w[0]), bits(-0.0f));
    EXPECT_EQ(w[2], -inf);

    // Square root: -0 stays -0 without a warning; one negative pixel gives
    // NaN there, roots elsewhere and the warning.
    float r[2][3] = {{-0.0f, 4.0f, qnan}, {9.0f, -1.0f, 16.0f}};
    // The first row alone succeeds: -0 and the NaN input do not count as negative.
    EXPECT_EQ(prim_sqrt_inplace_f32(&r[0][0], 12, {3, 1}), prim_status_ok);
    EXPECT_EQ(bits(r[0][0]), bits(-0.0f));
    // Over both rows, row 0 is rooted again. The -1 in row 1 raises the warning without stopping
    // the other pixels.
    EXPECT_EQ(prim_sqrt_inplace_f32(&r[0][0], 12, {3, 2}), prim_status_sqrt_negative);
    EXPECT_EQ(r[1][0], 3.0f);
    EXPECT_TRUE(std::isnan(r[1][1]));
    EXPECT_EQ(r[1][2], 4.0f);

    // A step of 0 repeats row 0 for the operations without a step check; a
    // negative step walks upwards from the given first pixel.
    float img[3][2] = {{1, 2}, {3, 4}, {5, 6}};
    float out[3][2] = {};
    // Reading from the last row upward, out row 0 is 5 and 6 doubled, and out row 2 is 1 and 2
    // doubled.
    ASSERT_EQ(prim_mul_const_f32(&img[2][0], -8, 2.0f, &out[0][0], 8, {2, 3}), prim_status_ok);
    EXPECT_EQ(out[0][0], 10.0f);
    EXPECT_EQ(out[2][1], 4.0f);
    // Step 0 makes the first operand row 0 every time: out[2][0] = 5 - 1 and out[1][1] = 4 - 2.
    ASSERT_EQ(prim_sub_f32(&img[0][0], 0, &img[0][0], 8, &out[0][0], 8, {2, 3}), prim_status_ok);
    EXPECT_EQ(out[2][0], 4.0f);
    EXPECT_EQ(out[1][1], 2.0f);
    // The difference written over its first operand, as the tiled runner does.
    ASSERT_EQ(prim_sub_f32(&out[0][0], 8, &img[0][0], 8, &out[0][0], 8, {2, 3}), prim_status_ok);
    EXPECT_EQ(out[2][0], 1.0f);
}

// The accurate sum's plan written out from its index sets: within the
// blocked part of a row, even positions 0, 2 (mod 16) go to the first
// accumulator's lanes, 4, 6 to the second, 8, 10 the third, 12, 14 the
// fourth, every odd position in turn to the odd accumulator's lanes.
double accurate_reference(const std::vector<std::vector<float>>& rows)
{
    double e = 0, o = 0;
    for (const auto& row : rows) {
        // Only whole groups of 16 elements are blocked, and only once a row has 8 pairs. Width 17
        // blocks 16, width 47 has 23 pairs and blocks 32, and width 15 blocks none.
        const int64_t w = int64_t(row.size()), pairs = w / 2;
        const int64_t blocked = pairs >= 8 ? 16 * (pairs / 8) : 0;
        if (blocked) {
            // The running even and odd sums enter the first lane of their accumulators, so totals
            // carry from row to row.
            double lanes[4][2] = {{e, 0}, {0, 0}, {0, 0}, {0, 0}}, q[2] = {o, 0};
            for (int64_t i = 0; i < blocked; ++i) {
                const int64_t k = i % 16;
                if (k % 2 == 0)
                    lanes[k / 4][(k / 2) % 2] += double(row[size_t(i)]);
                else
                    q[(k / 2) % 2] += double(row[size_t(i)]);
            }
            // The lanes reduce pairwise, first lanes then second lanes. That order is part of the
            // plan because the double results are compared for exact equality.
            e = ((lanes[0][0] + lanes[1][0]) + (lanes[2][0] + lanes[3][0])) +
                ((lanes[0][1] + lanes[1][1]) + (lanes[2][1] + lanes[3][1]));
            o = q[0] + q[1];
        }
        // Tail elements alternate into the even and odd sums by their position in the row.
        for (int64_t i = blocked; i < w; ++i)
            (i % 2 == 0 ? e : o) += double(row[size_t(i)]);
    }
    // The odd sum comes first, then the even: the order of the final addition is matched too.
    return o + e;
}

TEST(PrimPointwise, AccurateSumFollowsItsPlan)
{
    for (int width : {1, 2, 3, 15, 16, 17, 31, 32, 47, 48, 70})
        for (int offset : {0, 4, 8, 12}) {
            const int height = 3;
            guarded_image img(width * 4, height, offset);
            std::vector<std::vector<float>> rows(height);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    // Magnitudes far apart, so the order of additions shows.
                    const float v = (x % 5 == 0 ? 3e15f : 0.1f) * float(1 + x + y) * (x % 3 == 1 ? -1.0f : 1.0f);
                    rows[size_t(y)].push_back(v);
                    store<float>(img.row(y) + 4 * x, v);
                }
            double got = 0;
            ASSERT_EQ(prim_sum_f32(img.as<float>(), img.step(), {width, height}, &got, prim_hint_accurate),
                      prim_status_ok);
            // Exact equality, so any other order of additions would change these sums.
            EXPECT_EQ(got, accurate_reference(rows)) << width;
        }
    // Hints other than 2 take the fast sum, which adds a row in single
    // precision and so loses the small terms here.
    std::vector<float> row(32, 1.0f);
    // Floats near 1e8 are 8 apart, so adding 1.0f to 1e8f in single precision leaves it unchanged
    // and the 31 ones vanish. In double precision they survive.
    row[0] = 1e8f;
    double fast = 0, accurate = 0;
    for (int hint : {0, 1, 3, -7}) {
        ASSERT_EQ(prim_sum_f32(row.data(), 128, {32, 1}, &fast, hint), prim_status_ok);
        EXPECT_NE(fast, 1e8 + 31) << hint;
    }
    ASSERT_EQ(prim_sum_f32(row.data(), 128, {32, 1}, &accurate, prim_hint_accurate), prim_status_ok);
    EXPECT_EQ(accurate, 1e8 + 31);
}

} // namespace
