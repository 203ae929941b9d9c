#include "primitives/filters/prim_filter_median.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "primitives/dispatch/prim_cpu_hooks.h"
#include "primitives/dispatch/testing/prim_level_testing.h"
#include "primitives/filters/tests/prim_filter_test_support.h"

using namespace prim_filter_testing;

namespace {

// The median of each pixel's window over the extended image, by sorting.
std::vector<float> reference(const plane& p, prim_size mask, int32_t border, float value)
{
    const int32_t hw = mask.width / 2, hh = mask.height / 2;
    // A one-pixel side of the mask reads nothing beside the pixel.
    std::vector<float> out, v;
    for (int32_t y = 0; y < p.height(); ++y)
        for (int32_t x = 0; x < p.width(); ++x) {
            v.clear();
            for (int32_t dy = -hh; dy <= hh; ++dy)
                for (int32_t dx = -hw; dx <= hw; ++dx)
                    v.push_back(extended(p, border, value, y + dy, x + dx));
            std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
            out.push_back(v[v.size() / 2]);
        }
    return out;
}

int32_t buffer_size(prim_size size, prim_size mask)
{
    int32_t n = -1;
    EXPECT_EQ(prim_filter_median_buffer_size(size, mask, prim_type_f32, 1, &n), prim_status_ok);
    return n;
}

// Filters p (into a second plane, or in place) and returns the image values;
// checks that nothing outside the destination image and the buffer changed.
std::vector<float> run(plane& p, prim_size mask, int32_t border, float value, bool in_place)
{
    const prim_size size{p.width(), p.height()};
    guarded_buffer buf(buffer_size(size, mask));
    plane out(p.width(), p.height(), p.margin());
    out.fill(99);
    plane& dst = in_place ? p : out;
    const plane before = dst;
    EXPECT_EQ(
        prim_filter_median_f32(p.image(), p.step(), dst.image(), dst.step(), size, mask, border, value, buf.data()),
        prim_status_ok);
    EXPECT_TRUE(buf.guards_intact());
    expect_outside_unchanged(dst, before);
    return dst.image_values();
}

void expect_same_bits(const std::vector<float>& got, const std::vector<float>& want, const char* what)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
        if (bits(got[i]) != bits(want[i])) {
            ADD_FAILURE() << what << ": pixel " << i << " " << got[i] << " want " << want[i];
            return;
        }
}

TEST(PrimFilterMedian, MatchesSortedWindowsForEveryMaskBorderAndLayout)
{
    const prim_size masks[] = {{1, 3}, {1, 5}, {3, 1}, {5, 1}, {3, 3}, {5, 5},
                               {3, 5}, {7, 3}, {1, 7}, {7, 1}, {9, 9}, {1, 1}};
    const prim_size sizes[] = {{1, 1}, {2, 2}, {5, 4}, {7, 9}, {17, 13}, {33, 8}, {11, 23}};
    const int32_t borders[] = {0x01, 0x06, 0x16, 0x21, 0x41, 0x86, 0xF0, 0x31, 0xC6, 0x76};
    uint32_t seed = 1;
    for (prim_size mask : masks)
        for (prim_size size : sizes)
            for (int32_t border : borders)
                for (bool in_place : {false, true}) {
                    SCOPED_TRACE(testing::Message()
                                 << "mask " << mask.width << "x" << mask.height << " size " << size.width << "x"
                                 << size.height << " border " << border << (in_place ? " in place" : ""));
                    plane p(size.width, size.height, 4);
                    // Few levels: windows full of ties.
                    ++seed;
                    p.fill(seed, 0.0625f, 1.0f, seed % 2 ? 7 : 1u << 20);
                    const std::vector<float> want = reference(p, mask, border, 0.75f);
                    expect_same_bits(run(p, mask, border, 0.75f, in_place), want, "median");
                }
}

TEST(PrimFilterMedian, ConstantBorderRaisesOnlyTheCornersWithFiveBorderPositions)
{
    plane p(6, 5, 1);
    p.fill(3, 0.0625f, 0.9f);
    const std::vector<float> got = run(p, {3, 3}, prim_border_const, 2.0f, false);
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 6; ++x) {
            const bool corner = (y == 0 || y == 4) && (x == 0 || x == 5);
            EXPECT_EQ(got[size_t(y * 6 + x)] == 2.0f, corner) << y << "," << x;
        }
}

TEST(PrimFilterMedian, OneByOneCopiesAndLeavesInPlaceAlone)
{
    plane p(5, 3, 1);
    p.fill(5);
    const std::vector<float> v = p.image_values();
    expect_same_bits(run(p, {1, 1}, prim_border_replicate, 0, false), v, "copy");
    expect_same_bits(run(p, {1, 1}, prim_border_replicate, 0, true), v, "in place");
}

TEST(PrimFilterMedian, ApplyChecksInOrder)
{
    float img[16] = {}, out[16] = {};
    // Sides said to be in memory are read: the 4 x 4 image inside a frame of
    // one sample (6 x 6, step 24 bytes).
    float framed[36] = {};
    const float* inner = framed + 7;
    uint8_t buf[4096];
    const prim_size s{4, 4}, m{3, 3};
    struct c {
        const float* src;
        float* dst;
        uint8_t* buf;
        prim_size size, mask;
        int32_t ss, ds, border, want;
    } cases[] = {
        {nullptr, out, buf, s, m, 16, 16, 1, prim_status_null_pointer},
        {img, nullptr, buf, s, m, 16, 16, 1, prim_status_null_pointer},
        {img, out, nullptr, s, m, 16, 16, 1, prim_status_null_pointer},
        {img, out, buf, {0, 4}, m, 16, 16, 1, prim_status_bad_size},
        {img, out, buf, s, m, 18, 16, 1, prim_status_step_alignment},
        {img, out, buf, s, m, 16, 14, 1, prim_status_step_alignment},
        {img, out, buf, s, m, 12, 16, 1, prim_status_bad_step},
        {img, out, buf, s, m, 16, -16, 1, prim_status_bad_step},
        {img, out, buf, s, {2, 3}, 16, 16, 1, prim_status_bad_mask_size},
        {img, out, buf, s, {3, 0}, 16, 16, 1, prim_status_bad_mask_size},
        {img, out, buf, s, m, 16, 16, 3, prim_status_bad_border},
        {img, out, buf, s, m, 16, 16, 0x0F, prim_status_bad_border},
        {img, out, buf, s, m, 16, 16, 0x100, prim_status_bad_border},
        {img, out, buf, s, m, 16, 16, 0x30, prim_status_bad_border},
        {img, out, buf, s, m, 16, 16, -1, prim_status_bad_border},
        {inner, out, buf, s, m, 24, 16, 0xF0, prim_status_ok},
        {inner, out, buf, s, m, 24, 16, 0x16, prim_status_ok},
    };
    for (const c& k : cases) {
        std::fill(out, out + 16, 7.0f);
        EXPECT_EQ(prim_filter_median_f32(k.src, k.ss, k.dst, k.ds, k.size, k.mask, k.border, 0, k.buf), k.want);
        if (k.want != prim_status_ok) {
            EXPECT_EQ(out[0], 7.0f);
        }
    }
}

TEST(PrimFilterMedian, SizeQuery)
{
    int32_t n = 5;
    struct c {
        prim_size size, mask;
        int32_t type, channels, want, bytes;
    } cases[] = {
        {{4, 4}, {3, 3}, 13, 1, prim_status_ok, -1},
        {{0, 4}, {3, 3}, 13, 1, prim_status_bad_size, -1},
        {{4, 4}, {2, 3}, 13, 1, prim_status_bad_mask_size, -1},
        {{4, 4}, {3, -1}, 13, 1, prim_status_bad_mask_size, -1},
        {{4, 4}, {3, 3}, 13, 2, prim_status_channel_count, -1},
        {{4, 4}, {3, 3}, 13, 3, prim_status_bad_data_type, -1},
        {{4, 4}, {3, 3}, 2, 1, prim_status_bad_data_type, -1},
        {{4, 4}, {3, 3}, 5, 4, prim_status_ok, -1},
        // 100 x 50, 3 x 3, float: two row blocks 2*3*416, strips 2 * 400 and
        // 2 * 200, work max(102*4*4, 4*52*4), each rounded up to 32 bytes.
        {{100, 50}, {3, 3}, 13, 1, prim_status_ok, 2 * 3 * 416 + 2 * 416 + 2 * 224 + 1632},
        // Whole-image layout: 3 x 2 image, 3 x 3 mask: two row blocks plus the
        // bordered copy 5 * 4 * 4.
        {{3, 2}, {3, 3}, 13, 1, prim_status_ok, 2 * 3 * 32 + 96},
        // 7 x 7 with the general kernel's scratch 196 rounded up to 224 in front.
        {{100, 50}, {7, 7}, 13, 1, prim_status_ok, 224 + 2 * 7 * 416 + 2 * 1216 + 2 * 608 + 4256},
        // Byte counts past 2^31 - 1, which 32-bit arithmetic would wrap.
        {{1 << 30, 2}, {3, 3}, 13, 1, prim_status_buffer_too_large, 0},
        {{1 << 30, 2}, {3, 3}, 1, 3, prim_status_buffer_too_large, 0},
        {{46341, 46341}, {3, 3}, 5, 4, prim_status_ok, -1},
        // Products past 2^64 saturate instead of wrapping.
        {{INT32_MAX, INT32_MAX}, {INT32_MAX, INT32_MAX}, 13, 1, prim_status_buffer_too_large, 0},
        {{INT32_MAX, INT32_MAX}, {INT32_MAX, INT32_MAX}, 5, 3, prim_status_buffer_too_large, 0},
    };
    for (const c& k : cases) {
        n = 5;
        EXPECT_EQ(prim_filter_median_buffer_size(k.size, k.mask, k.type, k.channels, &n), k.want)
            << k.size.width << "x" << k.size.height;
        if (k.bytes >= 0) {
            EXPECT_EQ(n, k.bytes) << k.size.width << "x" << k.size.height;
        }
    }
    EXPECT_EQ(prim_filter_median_buffer_size({4, 4}, {3, 3}, 13, 1, nullptr), prim_status_null_pointer);
}

TEST(PrimFilterMedian, EveryLevelGivesTheSameBytes)
{
    for (prim_size mask : {prim_size{3, 3}, prim_size{5, 5}, prim_size{3, 1}, prim_size{1, 5}, prim_size{7, 5}}) {
        prim_expect_same_at_every_level([&] {
            plane p(301, 37, 4);
            p.fill(11);
            std::vector<float> a = run(p, mask, prim_border_replicate, 0, false);
            std::vector<float> b = run(p, mask, prim_border_const | 0x40, 0.5f, true);
            return prim_bytes(a, b);
        });
    }
}

// The exchange sort of the 5 x 5 and general kernels, from its rule: pass p
// carries the smallest value of the prefix of length n - p to its end by
// exchanging neighbours when the later one is greater.
float exchange_sort_median(std::vector<float> v)
{
    const size_t n = v.size();
    for (size_t p = 0; p < n - n / 2; ++p) {
        const size_t len = n - p;
        for (size_t k = 0; k < (len - 1) / 2; ++k) {
            if (v[2 * k + 1] > v[2 * k])
                std::swap(v[2 * k], v[2 * k + 1]);
            if (v[2 * k + 2] > v[2 * k + 1])
                std::swap(v[2 * k + 1], v[2 * k + 2]);
        }
        if ((len - 1) % 2 == 1 && v[len - 1] > v[len - 2])
            std::swap(v[len - 2], v[len - 1]);
    }
    return v[n / 2];
}

// Windows with NaNs (either sign) and zeros of both signs: the result is
// the bits the exchange sort leaves in the middle, at every level, for
// pixels computed side by side and for the ends of rows alike.
TEST(PrimFilterMedian, NaNsAndSignedZerosKeepTheExchangeSortsBits)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float values[] = {nan, -nan, 0.0f, -0.0f, 0.0f, -0.0f, 0.5f, -0.5f, 1.0f, 0.25f};
    // Without NaNs, zeros of both signs are often the median: the 5 x 5
    // kernel's short network must not decide their sign.
    for (const bool with_nan : {true, false})
        for (prim_size mask : {prim_size{5, 5}, prim_size{3, 5}, prim_size{7, 3}, prim_size{9, 9}}) {
            SCOPED_TRACE(testing::Message() << "mask " << mask.width << "x" << mask.height << (with_nan ? " NaN" : ""));
            plane p(45, 6, 4);
            lcg rng(uint32_t(mask.width * 10 + mask.height));
            // With NaNs: one value in eight, among values that are not zero;
            // without: two values in three are zeros.
            for (int32_t y = -4; y < 10; ++y)
                for (int32_t x = -4; x < 49; ++x)
                    p.at(y, x) = with_nan ? (rng.next() % 8 ? values[6 + rng.next() % 4] : values[rng.next() % 2])
                                          : (rng.next() % 3 ? values[2 + rng.next() % 4] : values[2 + rng.next() % 8]);
            std::vector<float> want;
            for (int32_t y = 0; y < p.height(); ++y)
                for (int32_t x = 0; x < p.width(); ++x) {
                    std::vector<float> v;
                    for (int32_t dy = -mask.height / 2; dy <= mask.height / 2; ++dy)
                        for (int32_t dx = -mask.width / 2; dx <= mask.width / 2; ++dx)
                            v.push_back(p.at(y + dy, x + dx));
                    want.push_back(exchange_sort_median(v));
                }
            for (int32_t level = 0; level <= prim_hardware_level(); ++level) {
                SCOPED_TRACE(testing::Message() << "level " << level);
                prim_scoped_level forced(level);
                expect_same_bits(run(p, mask, prim_border_in_mem_all, 0.0f, false), want, "median");
            }
        }
}

} // namespace
