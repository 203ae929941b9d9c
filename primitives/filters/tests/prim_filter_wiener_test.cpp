/*
 * Tests the Wiener filter on float images against window statistics computed in double. For each
 * pixel the window gives a mean and `dev`, the sum of squared deviations. The noise term is `nu =
 * n * r^2 * level`, where `n` is the mask area and `r` is the range of all pixels the windows
 * read. The output is `mean + (v - nu) / v * (src - mean)` with `v = max(dev, nu)`.
 * `prim_filter_wiener_f32` estimates the level when it is given 0, writes it back, and leaves a
 * given level alone. `prim_filter_wiener_given_f32` takes the level by value. Argument-check
 * order, buffer sizes, `prim_minmax_f32` and identical bytes at every dispatch level are also
 * tested.
 */
#include "primitives/filters/prim_filter_wiener.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "primitives/dispatch/testing/prim_level_testing.h"

namespace {

// An image with `margin` readable pixels around it (the windows' reach).
struct plane {
    // `stride` is counted in floats. It is the width plus both margins plus one float of row
    // padding.
    int64_t w, h, margin, stride;
    std::vector<float> mem;

    plane(int64_t w_, int64_t h_, int64_t margin_)
        : w(w_), h(h_), margin(margin_), stride(w_ + 2 * margin_ + 1),
          mem(static_cast<size_t>(stride * (h_ + 2 * margin_)), 0.0f)
    { }
    // Arguments are x first; negative coordinates or ones up to `margin` past the edge reach the
    // margin.
    float& at(int64_t x, int64_t y) { return mem[static_cast<size_t>((y + margin) * stride + x + margin)]; }
    float at(int64_t x, int64_t y) const { return mem[static_cast<size_t>((y + margin) * stride + x + margin)]; }
    float* data() { return &at(0, 0); }
    // The step is in bytes, which is what the filter entries take.
    int32_t step() const { return static_cast<int32_t>(stride * 4); }
    void fill(float lo, float hi, uint32_t seed)
    {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> d(lo, hi);
        // The margin is filled as well, so windows reaching past the image read random values
        // rather than zeros.
        for (float& v : mem)
            v = d(rng);
    }
};

struct wiener_case {
    prim_size size;
    prim_size mask;
    prim_point anchor;
};

std::vector<uint8_t> buffer_for(prim_size size, prim_size mask)
{
    int32_t n = 0;
    EXPECT_EQ(prim_filter_wiener_buffer_size(size, mask, 1, &n), prim_status_ok);
    return std::vector<uint8_t>(static_cast<size_t>(n) + 1, 0xEE);
}

// Window statistics in double: the mean and the sum of squared deviations.
struct window_stats {
    double mean, dev;
};
window_stats stats_at(const plane& p, const wiener_case& c, int64_t x, int64_t y)
{
    double s = 0, q = 0;
    // The window spans rows y - (mh - 1 - ay) to y + ay, and the same rule holds for columns. For
    // a 2-high mask, anchor 0 gives rows y - 1 and y, while anchor 1 gives rows y and y + 1.
    for (int64_t j = y - (c.mask.height - 1 - c.anchor.y); j <= y + c.anchor.y; ++j)
        for (int64_t i = x - (c.mask.width - 1 - c.anchor.x); i <= x + c.anchor.x; ++i) {
            const double v = p.at(i, j);
            s += v;
            q += v * v;
        }
    const double n = double{1} * c.mask.width * c.mask.height;
    // `q - s*s/n` is `n` times the variance.
    return {s / n, q - s * s / n};
}

double range_of(const plane& p, const wiener_case& c)
{
    double lo = INFINITY, hi = -INFINITY;
    // These bounds cover every pixel that any window of any image pixel reads, margin included.
    for (int64_t y = -(c.mask.height - 1 - c.anchor.y); y < p.h + c.anchor.y; ++y)
        for (int64_t x = -(c.mask.width - 1 - c.anchor.x); x < p.w + c.anchor.x; ++x) {
            lo = std::min<double>(lo, p.at(x, y));
            hi = std::max<double>(hi, p.at(x, y));
        }
    return hi - lo;
}

double reference_output(const plane& p, const wiener_case& c, int64_t x, int64_t y, double nu)
{
    const window_stats st = stats_at(p, c, x, y);
    // Taking `v = max(dev, nu)` keeps the gain in [0, 1). When `dev <= nu` the output is the
    // window mean.
    const double v = std::max(st.dev, nu);
    return st.mean + (v - nu) / v * (p.at(x, y) - st.mean);
}

// These cases place the anchor at each corner and the centre, use masks wider or taller than the
// image (7 x 2 over width 8, 9 x 9 over 6 x 5), and use single rows. A margin of 10 covers every
// mask here.
const wiener_case cases[] = {
    {{37, 23}, {2, 2}, {0, 0}}, {{37, 23}, {2, 2}, {1, 1}}, {{37, 23}, {3, 3}, {1, 1}}, {{40, 9}, {5, 5}, {2, 2}},
    {{17, 6}, {4, 3}, {1, 2}},  {{16, 16}, {6, 6}, {2, 2}}, {{8, 3}, {7, 2}, {6, 0}},   {{5, 1}, {3, 2}, {0, 1}},
    {{1, 4}, {2, 3}, {1, 1}},   {{3, 7}, {5, 3}, {4, 2}},   {{6, 5}, {9, 9}, {4, 4}},   {{13, 11}, {2, 5}, {1, 0}},
};

prim_status run_wiener(plane& src, plane& dst, const wiener_case& c, float* level)
{
    std::vector<uint8_t> buf = buffer_for(c.size, c.mask);
    return prim_filter_wiener_f32(src.data(), src.step(), dst.data(), dst.step(), c.size, c.mask, c.anchor, level,
                                  buf.data());
}

void expect_near(const plane& got, const plane& want, double tolerance)
{
    for (int64_t y = 0; y < want.h; ++y)
        for (int64_t x = 0; x < want.w; ++x)
            ASSERT_NEAR(got.at(x, y), want.at(x, y), tolerance) << x << "," << y;
}

void expect_reference(const plane& dst, const plane& src, const wiener_case& c, double nu, double tolerance)
{
    for (int64_t y = 0; y < c.size.height; ++y)
        for (int64_t x = 0; x < c.size.width; ++x)
            ASSERT_NEAR(dst.at(x, y), reference_output(src, c, x, y, nu), tolerance)
                << "mask " << c.mask.width << "x" << c.mask.height << " anchor " << c.anchor.x << "," << c.anchor.y
                << " at " << x << "," << y;
}

// A given level and an estimated one (0) against double window statistics;
// filtering again with the written-back estimate gives the same image up to
// the rounding of the noise term.
TEST(PrimFilterWiener, matches_a_double_reference)
{
    for (const float given : {0.02f, 0.0f})
        for (const wiener_case& c : cases) {
            plane src(c.size.width, c.size.height, 10);
            src.fill(0.0f, 1.0f, static_cast<uint32_t>(c.mask.width * 10 + c.size.width));
            plane dst(c.size.width, c.size.height, 0);
            float level = given;
            ASSERT_EQ(run_wiener(src, dst, c, &level), prim_status_ok);
            const double r = range_of(src, c);
            const double n = double{1} * c.mask.width * c.mask.height;
            if (given > 0) {
                EXPECT_EQ(level, given); // a given level is not written
                // For a 3 x 3 mask with `r` near 1, the given level 0.02 makes `nu` about 9 * 0.02
                // = 0.18.
                expect_reference(dst, src, c, n * r * r * given, 2e-5);
                continue;
            }
            // The mean deviation sum per window (row means averaged).
            double sum = 0;
            for (int64_t y = 0; y < c.size.height; ++y) {
                double row = 0;
                for (int64_t x = 0; x < c.size.width; ++x)
                    row += std::max(stats_at(src, c, x, y).dev, 0.0);
                sum += row / c.size.width;
            }
            const double nu = sum / c.size.height;
            // The written-back estimate is `nu / (n * r^2)`, the inverse of the given-level
            // formula. Passing it back in therefore reproduces `nu` up to float rounding.
            EXPECT_NEAR(level, nu / n / (r * r), 1e-5 * nu / n / (r * r) + 1e-7)
                << "mask " << c.mask.width << "x" << c.mask.height;
            expect_reference(dst, src, c, nu, 2e-5);

            plane again(c.size.width, c.size.height, 0);
            float kept = level;
            ASSERT_EQ(run_wiener(src, again, c, &kept), prim_status_ok);
            // A nonzero level passed back in is taken as given and is not rewritten.
            EXPECT_EQ(kept, level);
            expect_near(again, dst, 1e-5);
        }
}

// A constant block has range 0: the estimate is 0 (not 0 / 0) and the image
// passes unchanged, as it does with a given level.
TEST(PrimFilterWiener, a_flat_image_stays_flat)
{
    for (const wiener_case& c : cases) {
        plane src(c.size.width, c.size.height, 10);
        // The margin is set to 0.7 as well, so `r` is 0.
        std::fill(src.mem.begin(), src.mem.end(), 0.7f);
        for (const float given : {0.0f, 0.5f}) {
            plane dst(c.size.width, c.size.height, 0);
            float level = given;
            ASSERT_EQ(run_wiener(src, dst, c, &level), prim_status_ok);
            EXPECT_EQ(level, given);
            // A tolerance of 0 requires an exact copy, both with the estimate of 0 and with 0.5
            // given.
            expect_near(dst, src, 0.0);
        }
    }
}

// A noise term below 2^-23 copies the source; the entry without estimation
// applies a level below the estimation threshold as it is.
TEST(PrimFilterWiener, small_levels)
{
    const wiener_case c{{24, 10}, {2, 2}, {0, 0}};
    std::vector<uint8_t> buf = buffer_for(c.size, c.mask);

    plane faint(24, 10, 2);
    faint.fill(0.0f, 0.3f, 4);
    plane copy(24, 10, 0);
    // For a 2 x 2 mask `n` = 4, and values in [0, 0.3) give `r^2 < 0.09`. So `nu < 5.4e-8`, which
    // is below 2^-23 (about 1.19e-7).
    float level = 1.5e-7f; // above the threshold, nu = 4 * 0.09 * level below it
    ASSERT_EQ(run_wiener(faint, copy, c, &level), prim_status_ok);
    EXPECT_EQ(level, 1.5e-7f);
    expect_near(copy, faint, 0.0);

    plane bright(24, 10, 2);
    bright.fill(0.0f, 1000.0f, 5);
    plane given(24, 10, 0);
    // With values up to 1000, `r` is near 1000, so `nu = 4 * r^2 * 1e-8` is about 0.04. That is
    // large enough to change more than 100 pixels. Outputs near 1000 in float need the 2e-2
    // tolerance.
    const float tiny_level = 1e-8f;
    ASSERT_EQ(prim_filter_wiener_given_f32(bright.data(), bright.step(), given.data(), given.step(), c.size, c.mask,
                                           c.anchor, tiny_level, buf.data()),
              prim_status_ok);
    const double r = range_of(bright, c);
    expect_reference(given, bright, c, 4.0 * r * r * tiny_level, 2e-2);
    int changed = 0;
    for (int64_t y = 0; y < 10; ++y)
        for (int64_t x = 0; x < 24; ++x)
            changed += given.at(x, y) != bright.at(x, y);
    EXPECT_GT(changed, 100);

    // The estimating entry would have replaced that level by its estimate.
    float asked = tiny_level;
    plane estimated(24, 10, 0);
    ASSERT_EQ(run_wiener(bright, estimated, c, &asked), prim_status_ok);
    // Given this small level, the estimating entry estimates instead and writes back a level above
    // 1e-3.
    EXPECT_GT(asked, 1e-3f);
}

TEST(PrimFilterWiener, the_window_follows_the_anchor)
{
    // One bright pixel at (5, 5): with a 2 x 2 mask the anchor (0, 0) window
    // reaches left and up, so (5, 5) and (6, 5), (5, 6), (6, 6) see it;
    // anchor (1, 1) reaches right and down: (4, 4) .. (5, 5).
    for (const prim_point anchor : {prim_point{0, 0}, prim_point{1, 1}}) {
        plane src(12, 12, 2);
        src.at(5, 5) = 1.0f;
        plane dst(12, 12, 0);
        // With one pixel of 1, `r` = 1 and `nu` = 4 * 0.9 = 3.6. A window holding the pixel has
        // `dev` = 1 - 1/4 = 0.75 < `nu`, so the gain is 0 and the output is the mean, 0.25.
        float level = 0.9f; // everything is noise: the output is the window mean
        ASSERT_EQ(run_wiener(src, dst, {{12, 12}, {2, 2}, anchor}, &level), prim_status_ok);
        const int64_t x0 = anchor.x == 0 ? 5 : 4, y0 = anchor.y == 0 ? 5 : 4;
        for (int64_t y = 0; y < 12; ++y)
            for (int64_t x = 0; x < 12; ++x) {
                const bool sees = x >= x0 && x <= x0 + 1 && y >= y0 && y <= y0 + 1;
                ASSERT_EQ(dst.at(x, y), sees ? 0.25f : 0.0f) << x << "," << y;
            }
    }
}

TEST(PrimFilterWiener, arguments_are_checked_in_order)
{
    std::vector<float> img(64 * 16, 0.5f);
    std::vector<uint8_t> buf(4096);
    // `p` starts 4 rows and 4 columns into a 64-float-wide block, so windows have readable pixels
    // around it. A step of 256 bytes is 64 floats.
    float* p = img.data() + 64 * 4 + 4;
    uint8_t* b = buf.data();
    float ok_level = 0.1f, one = 1.0f, negative = -0.5f, not_a_number = std::numeric_limits<float>::quiet_NaN();
    struct check_case {
        const char* name;
        float* dst;
        int32_t src_step;
        prim_size size;
        prim_size mask;
        prim_point anchor;
        float* level;
        uint8_t* buffer;
        prim_status want;
    };
    std::vector<float> out(64 * 16);
    float* d = out.data();
    // The rows show which check wins: null pointers, then size, mask, anchor, step and level. A
    // step of 258 is not a multiple of 4, and 28 bytes is less than 8 floats (32 bytes). The
    // anchor must lie in [0, mask) on each axis. The level must lie in [0, 1), and NaN is refused.
    const check_case table[] = {
        {"null noise", d, 256, {8, 8}, {3, 3}, {1, 1}, nullptr, b, prim_status_null_pointer},
        {"null buffer", d, 256, {8, 8}, {3, 3}, {1, 1}, &ok_level, nullptr, prim_status_null_pointer},
        {"null dst", nullptr, 256, {8, 8}, {3, 3}, {1, 1}, &ok_level, b, prim_status_null_pointer},
        {"height 0", d, 256, {8, 0}, {1, 3}, {1, 1}, &ok_level, b, prim_status_bad_size},
        {"mask 1 x 3", d, 256, {8, 8}, {1, 3}, {0, 0}, &ok_level, b, prim_status_bad_mask_size},
        {"anchor (mw, 0)", d, 256, {8, 8}, {3, 3}, {3, 0}, &ok_level, b, prim_status_bad_anchor},
        {"anchor -1", d, 256, {8, 8}, {3, 3}, {1, -1}, &ok_level, b, prim_status_bad_anchor},
        {"step 0", d, 0, {8, 8}, {3, 3}, {1, 1}, &ok_level, b, prim_status_bad_step},
        {"step not whole floats", d, 258, {8, 8}, {3, 3}, {1, 1}, &ok_level, b, prim_status_step_alignment},
        {"step below the row", d, 28, {8, 8}, {3, 3}, {1, 1}, &ok_level, b, prim_status_bad_step},
        {"level 1", d, 256, {8, 8}, {3, 3}, {1, 1}, &one, b, prim_status_bad_noise_level},
        {"level -0.5", d, 256, {8, 8}, {3, 3}, {1, 1}, &negative, b, prim_status_bad_noise_level},
        {"level NaN", d, 256, {8, 8}, {3, 3}, {1, 1}, &not_a_number, b, prim_status_bad_noise_level},
        {"valid", d, 256, {8, 8}, {3, 3}, {1, 1}, &ok_level, b, prim_status_ok},
    };
    for (const check_case& c : table) {
        EXPECT_EQ(prim_filter_wiener_f32(p, c.src_step, c.dst, 256, c.size, c.mask, c.anchor, c.level, c.buffer),
                  c.want)
            << c.name;
        // The given-level entry takes the level by value, so the "null noise" row has nothing to
        // pass and is skipped. Every other row must give the same status there.
        if (c.level) {
            EXPECT_EQ(
                prim_filter_wiener_given_f32(p, c.src_step, c.dst, 256, c.size, c.mask, c.anchor, *c.level, c.buffer),
                c.want)
                << "given: " << c.name;
        }
    }
    // None of these calls changed the 0.1 level.
    EXPECT_EQ(ok_level, 0.1f);
    EXPECT_TRUE(std::isnan(not_a_number));
}

TEST(PrimFilterWiener, buffer_sizes)
{
    int32_t n = -1;
    // 10 x 4 with a 3 x 3 mask needs 271 bytes for one channel and 591 for three.
    EXPECT_EQ(prim_filter_wiener_buffer_size({10, 4}, {3, 3}, 1, &n), 0);
    EXPECT_EQ(n, 16 * 16 + 15);
    EXPECT_EQ(prim_filter_wiener_buffer_size({10, 4}, {3, 3}, 3, &n), 0);
    EXPECT_EQ(n, 36 * 16 + 15);
    EXPECT_EQ(prim_filter_wiener_buffer_size({10, 4}, {3, 3}, 1, nullptr), prim_status_null_pointer);
    // The size is checked before the channel count, and the channel count before the mask. Four
    // channels pass the channel check, and only the 1 x 3 mask is refused.
    EXPECT_EQ(prim_filter_wiener_buffer_size({0, 4}, {1, 3}, 2, &n), prim_status_bad_size);
    EXPECT_EQ(prim_filter_wiener_buffer_size({10, 4}, {1, 3}, 2, &n), prim_status_channel_count);
    EXPECT_EQ(prim_filter_wiener_buffer_size({10, 4}, {1, 3}, 4, &n), prim_status_bad_mask_size);
    EXPECT_EQ(prim_filter_wiener_buffer_size({0x7FFFFFF0, 4}, {3, 3}, 1, &n), prim_status_buffer_too_large);
    EXPECT_EQ(n, 36 * 16 + 15);
}

float min_max_span(const std::vector<float>& v)
{
    float lo = 0, hi = 0;
    // The values are passed as a single row, so the step is the byte length of that row.
    prim_minmax_f32(v.data(), 4 * static_cast<int32_t>(v.size()), {static_cast<int32_t>(v.size()), 1}, &lo, &hi);
    return hi - lo;
}

TEST(PrimFilterWiener, minmax)
{
    // For {3, -1, 2.5} the minimum is -1 and the maximum is 3, giving a span of 4.
    EXPECT_EQ(min_max_span({3.0f, -1.0f, 2.5f}), 4.0f);
    float lo, hi;
    const float one = 1.0f;
    EXPECT_EQ(prim_minmax_f32(nullptr, 4, {1, 1}, &lo, &hi), prim_status_null_pointer);
    EXPECT_EQ(prim_minmax_f32(&one, 4, {1, 1}, nullptr, &hi), prim_status_null_pointer);
    EXPECT_EQ(prim_minmax_f32(&one, 4, {1, 0}, &lo, &hi), prim_status_bad_size);
}

TEST(PrimFilterWiener, every_level_gives_the_same_bytes)
{
    // Long rows with few lines, plus one small image; each case is run with an estimated level and
    // with a given one.
    const wiener_case level_cases[] = {
        {{1031, 13}, {2, 2}, {0, 0}}, {{1031, 13}, {3, 3}, {1, 1}}, {{1029, 9}, {5, 5}, {2, 2}},
        {{1027, 7}, {8, 6}, {3, 2}},  {{7, 5}, {2, 2}, {1, 1}},
    };
    for (const wiener_case& c : level_cases)
        for (const float given : {0.0f, 0.05f})
            prim_expect_same_at_every_level([&] {
                plane src(c.size.width, c.size.height, 8);
                src.fill(0.0f, 1.0f, static_cast<uint32_t>(c.mask.width));
                plane dst(c.size.width, c.size.height, 0);
                std::vector<uint8_t> buf = buffer_for(c.size, c.mask);
                float level = given;
                const prim_status st = prim_filter_wiener_f32(src.data(), src.step(), dst.data(), dst.step(), c.size,
                                                              c.mask, c.anchor, &level, buf.data());
                // The compared bytes include the status, the written-back level and the whole
                // destination memory.
                return prim_bytes(st, level, dst.mem);
            });
}

} // namespace
