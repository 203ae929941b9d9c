/*
 * Tests the three-plane float gamma curves, forward and inverse, out of place and in place. A
 * single-sample helper pushes one value through a curve on a chosen [lo, hi] range. fwd_ref and
 * inv_ref give the expected piecewise curves on the normalised signal: linear below a threshold,
 * power above it. The tests check status codes, their precedence and that nothing is written on
 * failure; exact values at segment edges and beyond [0, 1]; agreement and round trips over several
 * ranges; the window near the inverse threshold where round trips break; and that multi-plane,
 * multi-width runs match the one-sample results bit for bit at every level.
 */
#include "primitives/image/prim_image_gamma.h"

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

const float qnan = std::numeric_limits<float>::quiet_NaN();

using curve_fn = prim_status (*)(const float* const*, int32_t, float* const*, int32_t, prim_size, float, float);

// One sample through a curve on [lo, hi] (plane 0; planes 1 and 2 get the
// same sample).
float one(curve_fn fn, float v, float lo = 0.0f, float hi = 1.0f)
{
    // Each plane is its own 1 x 1 image; a step of 4 is one float per row.
    float s[3] = {v, v, v}, d[3] = {};
    const float* src[3] = {&s[0], &s[1], &s[2]};
    float* dst[3] = {&d[0], &d[1], &d[2]};
    EXPECT_EQ(fn(src, 4, dst, 4, {1, 1}, lo, hi), prim_status_ok);
    return d[0];
}

float fwd(float v, float lo = 0.0f, float hi = 1.0f)
{
    return one(prim_gamma_fwd_p3_f32, v, lo, hi);
}
float inv(float v, float lo = 0.0f, float hi = 1.0f)
{
    return one(prim_gamma_inv_p3_f32, v, lo, hi);
}

// The curves in double precision, for tolerance checks.
double fwd_ref(double t)
{
    // On the normalised signal t, at t = 1 this gives 1.099 - 0.099 = 1, so the range end maps to
    // itself.
    return t < 0.018 ? 4.5 * t : 1.099 * std::pow(t, 0.45) - 0.099;
}
double inv_ref(double t)
{
    // The inverse switches at 0.0812 while the forward linear segment ends at 4.5 x 0.018 = 0.081.
    // For y in [0.081, 0.0812) the inverse stays linear but gives a value at or above 0.018, so
    // forward(inverse(y)) takes the power segment and misses y.
    return t < 0.0812 ? t / 4.5 : std::pow((t + 0.099) / 1.099, 1 / 0.45);
}

TEST(PrimGamma, StatusOrderAndNothingWritten)
{
    // The -1 fill exposes any write, including to d[3], which no plane points at.
    float s[4] = {0.5f, 0.5f, 0.5f, 0.5f}, d[4] = {-1, -1, -1, -1};
    const float* src[3] = {s, s + 1, s + 2};
    float* dst[3] = {d, d + 1, d + 2};
    float* bad[3] = {d, nullptr, d + 2};
    for (curve_fn fn : {prim_gamma_fwd_p3_f32, prim_gamma_inv_p3_f32}) {
        // The range comes first, whatever else is wrong; NaN ranges fail it.
        EXPECT_EQ(fn(nullptr, 0, nullptr, 0, {0, 0}, 1, 1), prim_status_bad_range);
        EXPECT_EQ(fn(src, 4, dst, 4, {1, 1}, 2, 1), prim_status_bad_range);
        EXPECT_EQ(fn(src, 4, dst, 4, {1, 1}, qnan, 1), prim_status_bad_range);
        EXPECT_EQ(fn(src, 4, dst, 4, {1, 1}, 0, qnan), prim_status_bad_range);
        EXPECT_EQ(fn(nullptr, 4, dst, 4, {1, 1}, 0, 1), prim_status_null_pointer);
        // A null destination plane with an empty size reports null_pointer, so pointers are
        // checked before size.
        EXPECT_EQ(fn(src, 4, bad, 4, {0, 1}, 0, 1), prim_status_null_pointer);
        // Zero steps with size {0, 1} report bad_size, so size comes before step.
        EXPECT_EQ(fn(src, 0, dst, 0, {0, 1}, 0, 1), prim_status_bad_size);
        EXPECT_EQ(fn(src, 4, dst, 0, {1, 1}, 0, 1), prim_status_bad_step);
        EXPECT_EQ(fn(src, -4, dst, 4, {1, 1}, 0, 1), prim_status_bad_step);
    }
    EXPECT_EQ(prim_gamma_fwd_p3_inplace_f32(dst, 4, {1, 1}, 1, 0), prim_status_bad_range);
    EXPECT_EQ(prim_gamma_inv_p3_inplace_f32(bad, 4, {1, 1}, 0, 1), prim_status_null_pointer);
    EXPECT_EQ(prim_gamma_inv_p3_inplace_f32(dst, 0, {1, 1}, 0, 1), prim_status_bad_step);
    // No failing call wrote to any of the four floats.
    for (float v : d)
        EXPECT_EQ(v, -1.0f);
}

TEST(PrimGamma, WorkedValues)
{
    EXPECT_EQ(fwd(0.0f), 0.0f);
    EXPECT_EQ(fwd(1.0f), 1.0f);
    EXPECT_EQ(inv(1.0f), 1.0f);
    EXPECT_EQ(inv(0.0f), 0.0f);
    // 0.018 takes the power segment; just below it the line.
    const float below = std::nextafter(0.018f, 0.0f);
    // Exact equality: on range [0, 1] the linear segment must give exactly below x 4.5f in float.
    EXPECT_EQ(fwd(below), below * 4.5f);
    EXPECT_NEAR(fwd(0.018f), 1.099 * std::pow(double(0.018f), 0.45) - 0.099, 1e-7);
    const float below_inv = std::nextafter(0.0812f, 0.0f);
    // The inverse linear segment must equal a multiply by 0.22222222f bit for bit.
    EXPECT_EQ(inv(below_inv), below_inv * 0.22222222f);
    EXPECT_NEAR(inv(0.0812f), inv_ref(0.0812f), 1e-7);
    // No clamping at either end.
    EXPECT_EQ(fwd(-0.25f), -0.25f * 4.5f);
    EXPECT_EQ(inv(-0.25f), -0.25f * 0.22222222f);
    EXPECT_NEAR(fwd(2.0f), 1.099 * std::pow(2.0, 0.45) - 0.099, 1e-6);
    EXPECT_NEAR(inv(2.0f), std::pow(2.099 / 1.099, 1 / 0.45), 1e-5);
    // Range 0 to 10: 10 maps to 10 both ways.
    EXPECT_EQ(fwd(10.0f, 0, 10), 10.0f);
    EXPECT_EQ(inv(10.0f, 0, 10), 10.0f);
    // With a valid range, a NaN sample passes through as NaN.
    EXPECT_TRUE(std::isnan(fwd(qnan)));
    EXPECT_TRUE(std::isnan(inv(qnan)));
}

// Each curve against the double-precision curve, and each other's inverse,
// on several ranges; outside [0.081, 0.08126) of the normalised signal the
// round trips hold within a few single-precision units.
TEST(PrimGamma, CurvesAndRoundTrips)
{
    struct range_case {
        float lo, hi;
    };
    // The ranges include a negative lo and an offset range far from zero.
    for (const range_case r : {range_case{0, 1}, range_case{0, 10}, range_case{-2, 3}, range_case{100, 116}}) {
        const double range = double(r.hi) - double(r.lo);
        double worst_fi = 0, worst_if = 0;
        for (int i = -200; i <= 1400; ++i) {
            // i % 7 is negative for negative i, so t runs from about -0.2 to 1.4 with a jitter in
            // [-6e-4, 6e-4].
            const double t = i / 1000.0 + 1e-4 * (i % 7);
            const float v = float(r.lo + t * range);
            // tv is recomputed from the float v, because rounding v moves it off t.
            const double tv = (double(v) - r.lo) / range;
            // Against the curves, relative to the range.
            EXPECT_NEAR((fwd(v, r.lo, r.hi) - r.lo) / range, fwd_ref(tv), 2e-6) << v;
            if (tv > -0.099) {
                EXPECT_NEAR((inv(v, r.lo, r.hi) - r.lo) / range, inv_ref(tv), 2e-6) << v;
            }
            // inverse(forward(x)) everywhere.
            const double e_if = std::abs(double(inv(fwd(v, r.lo, r.hi), r.lo, r.hi)) - v) / range;
            worst_if = std::max(worst_if, e_if);
            // forward(inverse(y)) outside the window below the inverse threshold.
            if (tv < 0.0809 || tv > 0.0814) {
                const double e_fi = std::abs(double(fwd(inv(v, r.lo, r.hi), r.lo, r.hi)) - v) / range;
                worst_fi = std::max(worst_fi, e_fi);
            }
        }
        // A few units of 2^-24 of the range, plus the rounding of v_min.
        const double tol = 8 * std::ldexp(1.0, -24) * (1 + std::abs(r.lo) / range + 1.5);
        EXPECT_LE(worst_if, tol) << r.lo << ".." << r.hi;
        EXPECT_LE(worst_fi, tol) << r.lo << ".." << r.hi;
    }
}

// The documented window: the inverse falls back at its threshold, and
// forward(inverse(y)) misses y by up to about 3e-4 of the range there.
TEST(PrimGamma, NonMonotonicWindowNearInverseThreshold)
{
    const float just_below = std::nextafter(0.0812f, 0.0f);
    // Just below 0.0812 the inverse is linear, y / 4.5; at 0.0812 the power segment gives a
    // smaller value, about 5.4e-5 lower.
    EXPECT_GT(inv(just_below), inv(0.0812f));
    EXPECT_NEAR(inv(just_below) - inv(0.0812f), 5.4e-5, 1e-5);
    double worst = 0;
    // Steps through every float in the window.
    for (float y = 0.0809f; y < 0.0814f; y = std::nextafter(y, 1.0f)) {
        const double e = std::abs(double(fwd(inv(y))) - y);
        worst = std::max(worst, e);
        // Away from [0.081, 0.08125], with 1e-6 of slack, the round trip stays within 1e-7.
        if (y < 0.081f - 1e-6f || y > 0.08125f + 1e-6f) {
            EXPECT_LT(e, 1e-7) << y;
        }
    }
    EXPECT_GT(worst, 1e-4);
    EXPECT_LT(worst, 4e-4);
}

// Planes, steps, widths across the inverse's 384-sample blocks, in place
// against out of place, guards, every level the same bytes.
TEST(PrimGamma, PlanesBlocksAndLevels)
{
    for (int width : {1, 5, 383, 384, 385, 800})
        for (int offset : {0, 4, 12}) {
            const int height = 2;
            // The three planes sit at offsets 8 bytes apart but share the step of src[0].
            guarded_image src[3] = {guarded_image(width * 4, height, offset),
                                    guarded_image(width * 4, height, offset + 8),
                                    guarded_image(width * 4, height, offset + 16)};
            for (int p = 0; p < 3; ++p)
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x)
                        store<float>(src[p].row(y) + 4 * x,
                                     -0.05f + 1.1f * float((x * 37 + y * 11 + p * 5) % 1000) / 1000.0f);
            const float* s[3] = {src[0].as<float>(), src[1].as<float>(), src[2].as<float>()};
            for (bool forward : {true, false}) {
                prim_expect_same_at_every_level([&] {
                    // Output planes get different offsets from each other and from the sources.
                    guarded_image out[3] = {guarded_image(width * 4, height, 4), guarded_image(width * 4, height, 8),
                                            guarded_image(width * 4, height, 0)};
                    // Copies of the sources, for the in-place call.
                    guarded_image in[3] = {guarded_image(width * 4, height, offset),
                                           guarded_image(width * 4, height, offset),
                                           guarded_image(width * 4, height, offset)};
                    float* d[3] = {out[0].as<float>(), out[1].as<float>(), out[2].as<float>()};
                    float* ip[3] = {in[0].as<float>(), in[1].as<float>(), in[2].as<float>()};
                    for (int p = 0; p < 3; ++p)
                        for (int y = 0; y < height; ++y)
                            std::memcpy(in[p].row(y), src[p].row(y), size_t(width) * 4);
                    const prim_status a =
                        forward
                            ? prim_gamma_fwd_p3_f32(s, src[0].step(), d, out[0].step(), {width, height}, -0.1f, 1.2f)
                            : prim_gamma_inv_p3_f32(s, src[0].step(), d, out[0].step(), {width, height}, -0.1f, 1.2f);
                    const prim_status b =
                        forward ? prim_gamma_fwd_p3_inplace_f32(ip, in[0].step(), {width, height}, -0.1f, 1.2f)
                                : prim_gamma_inv_p3_inplace_f32(ip, in[0].step(), {width, height}, -0.1f, 1.2f);
                    EXPECT_EQ(a, prim_status_ok);
                    EXPECT_EQ(b, prim_status_ok);
                    std::vector<unsigned char> bytes;
                    for (int p = 0; p < 3; ++p) {
                        for (int y = 0; y < height; ++y)
                            for (int x = 0; x < width; ++x) {
                                const float v = load<float>(src[p].row(y) + 4 * x);
                                // Exact equality with the one-sample helper means the block path
                                // must round like the single-sample path, across every block
                                // boundary near 384.
                                const float want = forward ? fwd(v, -0.1f, 1.2f) : inv(v, -0.1f, 1.2f);
                                EXPECT_EQ(load<float>(out[p].row(y) + 4 * x), want);
                                EXPECT_EQ(load<float>(in[p].row(y) + 4 * x), want);
                            }
                        EXPECT_TRUE(out[p].guards_intact() && in[p].guards_intact());
                        const auto r = out[p].rows_bytes();
                        bytes.insert(bytes.end(), r.begin(), r.end());
                    }
                    // Only the out-of-place bytes are compared across levels; the in-place results
                    // are checked value by value above.
                    return bytes;
                });
            }
        }
}

} // namespace
