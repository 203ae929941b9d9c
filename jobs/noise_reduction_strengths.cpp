/*
 * Turns an image's ISO and the two menu levels into noise-reduction parameters and the DNG
 * writer's indicator. A stepped ISO table gives a factor f, which sets a base strength s. The
 * luminance level scales s into the stage-1 strength, and that strength alone decides whether
 * stage 2 runs and with what weight and blend. The colour level scales f, floored at 4, into the
 * colour strength. The pre-pass radius and the stage-2 ISO strength come from separate ISO steps.
 */
#include "jobs/noise_reduction_strengths.h"

#include <algorithm>

namespace {

// Products with a double constant are formed in double and rounded once.
float times(float value, double constant)
{
    // For example, times(s, 0.3) multiplies by the double 0.3 rather than the float 0.3f, and
    // rounds only the final product.
    return static_cast<float>(static_cast<double>(value) * constant);
}

float iso_factor(unsigned iso)
{
    struct row {
        unsigned upto;
        float f;
    };
    static constexpr row rows[] = {
        {200, 1.0f},   {280, 1.19f},  {400, 1.41f}, {560, 1.68f}, {800, 2.0f},    {1100, 2.38f},
        {1600, 2.83f}, {2200, 3.36f}, {3200, 4.0f}, {6400, 4.8f}, {12800, 5.76f}, {25600, 7.0f},
    };
    // The first row whose bound is at or above the ISO wins: ISO 500 falls in the 560 row and
    // gives 1.68, and anything above 25600 gives 8.
    for (const row& r : rows)
        if (iso <= r.upto)
            return r.f;
    return 8.0f;
}

float prepass_radius(unsigned iso)
{
    if (iso <= 1600)
        return 5.0f;
    if (iso <= 3200)
        return 6.0f;
    if (iso <= 6400)
        return 7.0f;
    if (iso <= 12800)
        return 9.0f;
    if (iso <= 25600)
        return 11.0f;
    return 13.0f;
}

float stage2_iso_strength(unsigned iso)
{
    if (iso <= 200)
        return 0.2f;
    if (iso <= 400)
        return 0.4f;
    if (iso <= 800)
        return 0.6f;
    if (iso <= 1600)
        return 0.72f;
    if (iso <= 3200)
        return 0.864f;
    return 1.0f;
}

} // namespace

noise_reduction_strengths compute_noise_reduction_strengths(uint16_t iso, int luminance_level, int colour_level)
{
    noise_reduction_strengths r;
    const float f = iso_factor(iso);
    r.iso_factor = f;

    // ISO 800: f = 2.0 and s = 0.5 * 2 + 0.5 = 1.5; ISO 100 gives s = 0.5; ISO 12800 and above
    // give s = f (5.76 at 12800).
    float s;
    if (iso > 12799)
        s = f;
    else if (iso < 101)
        s = 0.5f;
    else
        s = 0.5f * f + 0.5f;
    r.base_strength = s;

    float a = 0.0f;
    switch (luminance_level) {
    case 0:
        // ISO 800 at level 0: a = 1.5 * 0.3 = 0.45, and the tenth of s added below makes it 0.6.
        a = times(s, 0.3);
        break;
    case 2:
        a = times(s, 0.1);
        break;
    case 3:
        a = times(s, 0.2);
        break;
    case 4:
        a = s * 0.5f;
        break;
    // Level 1 (off) and any value outside the menu leave a at 0, so neither luminance stage runs.
    default:
        break;
    }
    // The extra 0.1 * s is added only when a level has already produced a strength.
    if (a > 0.0f)
        a = a + 0.1f * s;
    r.stage1_strength = std::max(a, 0.0f);

    // With f floored at 4, every ISO up to 3200 gives m = 5.32, so level 0 then gives b of about
    // 1.419 regardless of ISO.
    const float m = std::max(f, 4.0f) * 1.33f;
    float b = 0.0f;
    switch (colour_level) {
    case 0:
        b = times(m, 0.26666666666666666);
        break;
    case 2:
        b = times(m, 0.1);
        break;
    case 3:
        b = times(m, 0.2);
        break;
    case 4:
        b = times(m, 0.4);
        break;
    default:
        break;
    }
    r.colour_strength = b;
    r.prepass_radius = prepass_radius(iso);
    // The working-space pre-filter is switched on when either luminance or colour reduction has a
    // strength.
    r.prefilter = b > 0.0f || a > 0.0f;

    if (a > 0.0f) {
        // a is above 0 only for the levels 0, 2, 3 and 4.
        const float t = stage2_iso_strength(iso);
        r.run_stage2 = true;
        switch (luminance_level) {
        case 0:
            r.stage2_strength = t * 0.66f;
            r.stage2_blend = 0.2f;
            break;
        case 2:
            r.stage2_strength = t * 0.5f;
            r.stage2_blend = 0.125f;
            break;
        case 3:
            r.stage2_strength = t * 0.75f;
            r.stage2_blend = 0.25f;
            break;
        // Only level 4 can reach this branch, because a is above 0 only for levels 0, 2, 3 and 4.
        default:
            r.stage2_strength = t;
            r.stage2_blend = 0.5f;
            break;
        }
    }
    return r;
}

int noise_reduction_indicator(int luminance_level, int colour_level, bool disable_luminance, bool disable_colour)
{
    // Level 0 is the default strength, counted as level 3. The sum is taken in
    // 64 bits and held to 2..10, so no level outside the menu can push the
    // luminance part past 100, where the writer would read it as the colour flag.
    const int64_t l = luminance_level == 0 ? 3 : luminance_level;
    const int64_t c = colour_level == 0 ? 3 : colour_level;
    const int64_t n = std::clamp<int64_t>(l + c, 2, 10);
    // Levels 0 and 0 give n = 6 and a luminance part of (6 - 2) * 12.5 = 50; levels 1 and 1 give
    // 0; levels 4 and 4 give 75.
    const int luminance_part = disable_luminance ? 100 : static_cast<int>(static_cast<float>(n - 2) * 12.5f);
    return luminance_part + (disable_colour ? 101 : 0);
}
