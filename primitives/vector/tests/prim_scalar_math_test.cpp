/*
 * Checks prim_exp and prim_pow against two kinds of evidence: fixed worked values compared by bit
 * pattern, and sweeps scored in units in the last place against the double-precision std::exp and
 * std::pow results rounded to float.
 */
#include "primitives/vector/prim_scalar_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "primitives/vector/prim_vec_internal.h"

namespace {

const float inf = std::numeric_limits<float>::infinity();
const float nan_ = std::numeric_limits<float>::quiet_NaN();

using prim_vec_internal::bits_of;
uint32_t bits(float x)
{
    return bits_of(x);
}

// Distance in units in the last place between two finite floats of the
// same sign.
int64_t ulps(float a, float b)
{
    // For floats of one sign the bit patterns grow with magnitude, so their difference counts the
    // floats between them: 1.0f against the next float up gives 1.
    return std::llabs(static_cast<int64_t>(bits(a)) - static_cast<int64_t>(bits(b)));
}

TEST(PrimScalarMath, ExpWorkedValues)
{
    // Compared by bits, so each expected value must match exactly, sign of zero included, and the
    // -103 case must land on the smallest subnormal.
    const struct {
        float x;
        float want;
    } cases[] = {
        {0.0f, 1.0f},
        {1.0f, 2.7182817f},
        {-1.0f, 0.36787945f},
        {89.0f, inf},
        {-103.0f, std::numeric_limits<float>::denorm_min()},
        {-128.0f, 0.0f},
        {-130.0f, 0.0f},
        {-inf, 0.0f},
        {200.0f, inf},
        {inf, inf},
        {1e-9f, 1.0f},
        {-51.870758f, 2.9704075e-23f},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bits(prim_exp(c.x)), bits(c.want)) << c.x;
    // Just below the float overflow point near 88.7228, so the result must stay finite.
    EXPECT_TRUE(std::isfinite(prim_exp(88.72f)));
    EXPECT_TRUE(std::isnan(prim_exp(nan_)));
}

TEST(PrimScalarMath, ExpAccuracy)
{
    // Within one unit in the last place of the correctly rounded value over
    // the whole finite range.
    for (float x = -87.0f; x < 88.0f; x += 0.0137f) {
        // The double result rounded once to float stands in for the correctly rounded value.
        const float ref = static_cast<float>(std::exp(static_cast<double>(x)));
        ASSERT_LE(ulps(prim_exp(x), ref), 1) << x;
    }
}

TEST(PrimScalarMath, PowWorkedValues)
{
    const struct {
        float x, y, want;
    } cases[] = {
        {2, 0.5f, 1.4142135f}, {0.5f, 0.45f, 0.73204285f},
        {-2, 3, -8},           {-2, 2, 4},
        {0, -1, inf},          {-0.0f, -1, -inf},
        {-0.0f, 3, -0.0f},     {nan_, 0, 1},
        {1, nan_, 1},          {-1, inf, 1},
        {0.5f, -inf, inf},     {2, 128, inf},
        {2, -150, 0.0f},       {-8, 1.0f / 3.0f, nan_},
    };
    for (const auto& c : cases) {
        const float got = prim_pow(c.x, c.y);
        // NaN results are tested with isnan, since no particular NaN bit pattern is expected.
        if (std::isnan(c.want))
            EXPECT_TRUE(std::isnan(got)) << c.x << "^" << c.y;
        else
            EXPECT_EQ(bits(got), bits(c.want)) << c.x << "^" << c.y;
    }
    EXPECT_TRUE(std::isnan(prim_pow(-2, 0.5f)));
    // An exponent of 1 must return x bit for bit, subnormal and negative x included.
    for (float x : {1e-40f, 0.3f, 1.0f, 7.5f, 3e38f, -5.0f})
        EXPECT_EQ(bits(prim_pow(x, 1.0f)), bits(x)) << x;
}

TEST(PrimScalarMath, PowAccuracy)
{
    for (float y : {0.45f, 1.0f / 0.45f, 2.2f, -2.2f, 0.3f, 17.5f, -0.8f}) {
        // Steps by a factor of 1.0137 give about 2000 log-spaced points from 1e-6 to 1e6.
        for (float x = 1e-6f; x < 1e6f; x *= 1.0137f) {
            const double r = std::pow(static_cast<double>(x), static_cast<double>(y));
            const float ref = static_cast<float>(r);
            // Infinite, zero and subnormal references are skipped; 1.1754944e-38 is the smallest
            // normal float.
            if (!std::isfinite(ref) || ref == 0.0f || std::fabs(ref) < 1.1754944e-38f)
                continue;
            ASSERT_LE(ulps(prim_pow(x, y), ref), 1) << x << "^" << y;
        }
    }
}

} // namespace
