/*
 * Tests the mapping from an ISO value and the luminance and colour levels to a set of
 * noise-reduction strengths, and the indicator number built from two levels and two flags. Each
 * test walks a table of rows, and SCOPED_TRACE names the failing row's input. EXPECT_EQ compares
 * floats exactly, so the table values must equal the computed floats bit for bit.
 */
#include "jobs/noise_reduction_strengths.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// Each band appears as its first and last ISO, so an off-by-one at any edge fails. For example,
// 201 and 280 both expect factor 1.19, and 281 moves to 1.41.
TEST(NoiseReductionStrengths, IsoFactorAndRadiusAtEveryBoundary)
{
    struct row {
        uint16_t iso;
        float f;
        float r;
        float t;
    };
    static const row rows[] = {
        {0, 1.0f, 5, 0.2f},      {200, 1.0f, 5, 0.2f},    {201, 1.19f, 5, 0.4f},    {280, 1.19f, 5, 0.4f},
        {281, 1.41f, 5, 0.4f},   {400, 1.41f, 5, 0.4f},   {401, 1.68f, 5, 0.6f},    {560, 1.68f, 5, 0.6f},
        {561, 2.0f, 5, 0.6f},    {800, 2.0f, 5, 0.6f},    {801, 2.38f, 5, 0.72f},   {1100, 2.38f, 5, 0.72f},
        {1101, 2.83f, 5, 0.72f}, {1600, 2.83f, 5, 0.72f}, {1601, 3.36f, 6, 0.864f}, {2200, 3.36f, 6, 0.864f},
        {2201, 4.0f, 6, 0.864f}, {3200, 4.0f, 6, 0.864f}, {3201, 4.8f, 7, 1.0f},    {6400, 4.8f, 7, 1.0f},
        {6401, 5.76f, 9, 1.0f},  {12800, 5.76f, 9, 1.0f}, {12801, 7.0f, 11, 1.0f},  {25600, 7.0f, 11, 1.0f},
        {25601, 8.0f, 13, 1.0f}, {65535, 8.0f, 13, 1.0f},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.iso);
        // Luminance level 4 with colour level 1 is held fixed, so only the ISO decides the factor,
        // the radius and the stage-2 strength.
        const noise_reduction_strengths s = compute_noise_reduction_strengths(r.iso, 4, 1);
        EXPECT_EQ(s.iso_factor, r.f);
        EXPECT_EQ(s.prepass_radius, r.r);
        // Level 4 passes the ISO strength of stage 2 through unchanged.
        EXPECT_TRUE(s.run_stage2);
        EXPECT_EQ(s.stage2_strength, r.t);
        EXPECT_EQ(s.stage2_blend, 0.5f);
    }
}

// At or below ISO 100 the rows expect 0.5 and from 101 to 200 they expect 1.0. ISO 12799 expects
// half of 5.76 plus 0.5, which is 3.38, while 12800 jumps to the full factor 5.76.
TEST(NoiseReductionStrengths, BaseStrength)
{
    struct row {
        uint16_t iso;
        float s;
    };
    static const row rows[] = {
        {100, 0.5f}, {50, 0.5f}, {101, 1.0f}, {200, 1.0f}, {12799, 0.5f * 5.76f + 0.5f}, {12800, 5.76f}, {30000, 8.0f},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.iso);
        EXPECT_EQ(compute_noise_reduction_strengths(r.iso, 0, 0).base_strength, r.s);
    }
    EXPECT_NEAR(compute_noise_reduction_strengths(12799, 0, 0).base_strength, 3.38f, 1e-6);
}

TEST(NoiseReductionStrengths, LevelsAtIso200)
{
    struct row {
        int level;
        float a;
        bool stage2;
        float t;
        float blend;
        float b;
    };
    // At ISO 200 the expected colour strengths are m = 5.32 scaled per level. Level 4 gives 5.32 ×
    // 0.4 = 2.128.
    const float m = 4.0f * 1.33f;
    const row rows[] = {
        {0, 0.4f, true, 0.2f * 0.66f, 0.2f, static_cast<float>(static_cast<double>(m) * 0.26666666666666666)},
        {1, 0.0f, false, 0.0f, 0.0f, 0.0f},
        {2, static_cast<float>(0.1) + 0.1f, true, 0.1f, 0.125f, static_cast<float>(static_cast<double>(m) * 0.1)},
        {3, 0.3f, true, 0.15f, 0.25f, static_cast<float>(static_cast<double>(m) * 0.2)},
        {4, 0.6f, true, 0.2f, 0.5f, static_cast<float>(static_cast<double>(m) * 0.4)},
        {7, 0.0f, false, 0.0f, 0.0f, 0.0f},
        {-1, 0.0f, false, 0.0f, 0.0f, 0.0f},
        {INT_MIN, 0.0f, false, 0.0f, 0.0f, 0.0f},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.level);
        const noise_reduction_strengths s = compute_noise_reduction_strengths(200, r.level, r.level);
        EXPECT_FLOAT_EQ(s.stage1_strength, r.a);
        EXPECT_EQ(s.run_stage2, r.stage2);
        EXPECT_FLOAT_EQ(s.stage2_strength, r.t);
        EXPECT_EQ(s.stage2_blend, r.blend);
        EXPECT_EQ(s.colour_strength, r.b);
        // The pre-filter is expected whenever either the stage-1 or the colour strength is
        // positive.
        EXPECT_EQ(s.prefilter, r.a > 0 || r.b > 0);
    }
    EXPECT_NEAR(compute_noise_reduction_strengths(200, 1, 0).colour_strength, 1.4187f, 1e-4);
    // Colour level 3 with luminance off gives 5.32 × 0.2 = 1.064.
    EXPECT_NEAR(compute_noise_reduction_strengths(200, 1, 3).colour_strength, 1.064f, 1e-6);
    // At level 4 the stage-1 share is 0.6, and 0.6 × 5.76 = 3.456.
    EXPECT_NEAR(compute_noise_reduction_strengths(12800, 4, 1).stage1_strength, 3.456f, 1e-5);
    // Colour alone still asks for the pre-filter.
    EXPECT_TRUE(compute_noise_reduction_strengths(200, 1, 3).prefilter);
}

TEST(NoiseReductionStrengths, Indicator)
{
    struct row {
        int l, c;
        bool dl, dc;
        int expected;
    };
    // Rows include levels far outside the menu (±9, 1000, INT_MAX, INT_MIN) to check that the
    // indicator does not overflow or wrap.
    static const row rows[] = {
        {0, 0, false, false, 50},
        {1, 1, false, false, 0},
        {0, 0, true, true, 201},
        {1, 1, false, true, 101},
        {4, 4, false, false, 75},
        {3, 1, true, false, 100},
        {2, 1, false, false, 12},
        {7, 0, false, false, 100},
        {-9, -9, false, false, 0},
        // Levels far outside the menu stay within the luminance part's range.
        {1000, 1000, false, false, 100},
        {INT_MAX, INT_MAX, false, true, 201},
        {INT_MIN, INT_MIN, false, false, 0},
    };
    for (const row& r : rows) {
        // The row has no single key, so the trace prints all four inputs.
        SCOPED_TRACE(testing::Message() << r.l << "," << r.c << "," << r.dl << "," << r.dc);
        EXPECT_EQ(noise_reduction_indicator(r.l, r.c, r.dl, r.dc), r.expected);
    }
}

} // namespace
