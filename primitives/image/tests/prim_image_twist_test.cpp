/*
 * Tests the three-plane float colour twist, where output channel j is m[j][3] plus the three input
 * samples weighted by m[j][0] to m[j][2]. The checks cover which status comes first for bad
 * arguments with nothing written, small matrices worked by hand including an infinite input, and a
 * general matrix compared exactly against the rule over widths and alignments, with separate,
 * in-place and plane-swapped destinations.
 */
#include "primitives/image/prim_image_twist.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "primitives/dispatch/testing/prim_level_testing.h"
#include "primitives/image/tests/prim_image_test_support.h"

using prim_image_testing::guarded_image;
using prim_image_testing::load;
using prim_image_testing::store;

namespace {

const float inf = std::numeric_limits<float>::infinity();

// The zero fourth column adds no offset, so the output equals the input.
const float identity[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};

// The rule for output channel j, in its grouping.
float twisted(const float m[3][4], int j, float x0, float x1, float x2)
{
    // Results are compared with exact equality, so the expected value must be summed in this
    // grouping; another order can round differently.
    return (m[j][3] + m[j][0] * x0) + (m[j][2] * x2 + m[j][1] * x1);
}

// The first call has both a zero size and a null matrix and expects null_pointer, so pointer
// checks precede the size check; a zero source step and a negative destination step are refused,
// and d must keep its -1 fill after all eight calls.
TEST(PrimColorTwist, StatusOrderAndNothingWritten)
{
    float s[3] = {1, 2, 3}, d[3] = {-1, -1, -1};
    const float* src[3] = {s, s + 1, s + 2};
    float* dst[3] = {d, d + 1, d + 2};
    float* bad[3] = {d, d + 1, nullptr};
    EXPECT_EQ(prim_color_twist_p3_f32(src, 4, dst, 4, {0, 0}, nullptr), prim_status_null_pointer);
    EXPECT_EQ(prim_color_twist_p3_f32(nullptr, 4, dst, 4, {1, 1}, identity), prim_status_null_pointer);
    EXPECT_EQ(prim_color_twist_p3_f32(src, 4, bad, 4, {1, 1}, identity), prim_status_null_pointer);
    EXPECT_EQ(prim_color_twist_p3_f32(src, 4, dst, 4, {1, 0}, identity), prim_status_bad_size);
    EXPECT_EQ(prim_color_twist_p3_f32(src, 0, dst, 4, {1, 1}, identity), prim_status_bad_step);
    EXPECT_EQ(prim_color_twist_p3_f32(src, 4, dst, -4, {1, 1}, identity), prim_status_bad_step);
    EXPECT_EQ(prim_color_twist_p3_inplace_f32(bad, 4, {1, 1}, identity), prim_status_null_pointer);
    EXPECT_EQ(prim_color_twist_p3_inplace_f32(dst, 0, {1, 1}, identity), prim_status_bad_step);
    for (float v : d)
        EXPECT_EQ(v, -1.0f);
}

// offsets has zero weights and only the fourth column set, so each output is just that column.
TEST(PrimColorTwist, WorkedMatrices)
{
    float s[3] = {0.25f, -7.5f, 3.0f}, d[3] = {};
    const float* src[3] = {s, s + 1, s + 2};
    float* dst[3] = {d, d + 1, d + 2};
    ASSERT_EQ(prim_color_twist_p3_f32(src, 4, dst, 4, {1, 1}, identity), prim_status_ok);
    EXPECT_EQ(d[0], 0.25f);
    EXPECT_EQ(d[1], -7.5f);
    EXPECT_EQ(d[2], 3.0f);
    const float offsets[3][4] = {{0, 0, 0, 1}, {0, 0, 0, 2}, {0, 0, 0, 3}};
    ASSERT_EQ(prim_color_twist_p3_f32(src, 4, dst, 4, {1, 1}, offsets), prim_status_ok);
    EXPECT_EQ(d[0], 1.0f);
    EXPECT_EQ(d[1], 2.0f);
    EXPECT_EQ(d[2], 3.0f);
    // A zero coefficient still multiplies: 0 x infinity is NaN.
    s[1] = inf;
    ASSERT_EQ(prim_color_twist_p3_f32(src, 4, dst, 4, {1, 1}, identity), prim_status_ok);
    // With s = (0.25, inf, 3), d[0] = (0 + 1 x 0.25) + (0 x 3 + 0 x inf) is NaN, d[1] is inf, and
    // d[2] is NaN the same way.
    EXPECT_TRUE(std::isnan(d[0]));
    EXPECT_EQ(d[1], inf);
    EXPECT_TRUE(std::isnan(d[2]));
}

// A general matrix against the rule over widths, steps and alignments,
// separate planes, in place and with destination planes 0 and 2 swapped
// against the source; guards intact, every level the same bytes.
TEST(PrimColorTwist, AgainstRuleInPlaceAndSwapped)
{
    const float m[3][4] = {{0.7f, 0.2f, 0.1f, 0.01f}, {-0.3f, 1.3f, 0.05f, -0.2f}, {0.1f, -0.6f, 1.9f, 0.5f}};
    for (int width : {1, 2, 5, 9})
        for (int offset : {0, 4, 12}) {
            const int height = 3;
            auto make = [&](int off) {
                std::vector<guarded_image> planes;
                for (int p = 0; p < 3; ++p)
                    planes.emplace_back(width * 4, height, off + 16 * p);
                return planes;
            };
            auto src = make(offset);
            for (int p = 0; p < 3; ++p)
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x)
                        store<float>(src[size_t(p)].row(y) + 4 * x,
                                     0.1f * float(x + 1) - 0.37f * float(y * (p + 1)) + 0.013f * p);
            auto sample = [&](int p, int x, int y) { return load<float>(src[size_t(p)].row(y) + 4 * x); };
            prim_expect_same_at_every_level([&] {
                // out always starts at offset 4, so for source offsets 0 and 12 source and
                // destination alignments differ.
                auto out = make(4), in = make(offset), sw = make(offset);
                for (int p = 0; p < 3; ++p)
                    for (int y = 0; y < height; ++y) {
                        std::memcpy(in[size_t(p)].row(y), src[size_t(p)].row(y), size_t(width) * 4);
                        std::memcpy(sw[size_t(p)].row(y), src[size_t(p)].row(y), size_t(width) * 4);
                    }
                const float* s[3] = {src[0].as<float>(), src[1].as<float>(), src[2].as<float>()};
                float* d[3] = {out[0].as<float>(), out[1].as<float>(), out[2].as<float>()};
                float* ip[3] = {in[0].as<float>(), in[1].as<float>(), in[2].as<float>()};
                const float* sws[3] = {sw[0].as<float>(), sw[1].as<float>(), sw[2].as<float>()};
                // swd reverses sws, so output plane 0 goes into the memory of input plane 2; the
                // rule's values come out only if writing one output does not change a sample still
                // to be read.
                float* swd[3] = {sw[2].as<float>(), sw[1].as<float>(), sw[0].as<float>()};
                EXPECT_EQ(prim_color_twist_p3_f32(s, src[0].step(), d, out[0].step(), {width, height}, m),
                          prim_status_ok);
                EXPECT_EQ(prim_color_twist_p3_inplace_f32(ip, in[0].step(), {width, height}, m), prim_status_ok);
                EXPECT_EQ(prim_color_twist_p3_f32(sws, sw[0].step(), swd, sw[0].step(), {width, height}, m),
                          prim_status_ok);
                std::vector<unsigned char> bytes;
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x)
                        for (int j = 0; j < 3; ++j) {
                            const float want = twisted(m, j, sample(0, x, y), sample(1, x, y), sample(2, x, y));
                            EXPECT_EQ(load<float>(out[size_t(j)].row(y) + 4 * x), want);
                            EXPECT_EQ(load<float>(in[size_t(j)].row(y) + 4 * x), want);
                            // The swapped call's output j lies in sw[2 - j], where swd sent it.
                            EXPECT_EQ(load<float>(sw[size_t(2 - j)].row(y) + 4 * x), want);
                        }
                for (int p = 0; p < 3; ++p) {
                    EXPECT_TRUE(out[size_t(p)].guards_intact() && in[size_t(p)].guards_intact() &&
                                sw[size_t(p)].guards_intact());
                    // Only out's bytes are returned, so the level comparison covers the
                    // separate-plane call.
                    const auto r = out[size_t(p)].rows_bytes();
                    bytes.insert(bytes.end(), r.begin(), r.end());
                }
                return bytes;
            });
        }
}

} // namespace
