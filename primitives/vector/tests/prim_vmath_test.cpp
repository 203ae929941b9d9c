/*
 * Tests raising each element of a float array to one scalar exponent. A table of special bases and
 * exponents fixes the results and the returned status, and runs at every dispatch level and in
 * place. Other tests check that exponent 1 passes NaN payloads through and that argument errors
 * leave the MXCSR and the output alone. They also check that the caller's rounding and flush
 * settings neither change the results nor stay altered, measure accuracy against double precision,
 * and require identical bytes at every level for long arrays that mix ordinary and special inputs.
 */
#include "primitives/vector/prim_vmath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>
#include <xmmintrin.h>

#include "primitives/dispatch/testing/prim_level_testing.h"
#include "primitives/vector/prim_vec_internal.h"

namespace {

const float inf = std::numeric_limits<float>::infinity();
const float nan_ = std::numeric_limits<float>::quiet_NaN();

// Bit patterns let comparisons tell -0.0 from 0.0 and see NaN payloads.
uint32_t bits(float x)
{
    return prim_vec_internal::bits_of(x);
}
float from_bits(uint32_t b)
{
    return prim_vec_internal::float_of(b);
}

// One exponent is applied to every element of src; status is the value the call must return.
struct pow_case {
    const char* name;
    float exponent;
    std::vector<float> src;
    std::vector<float> want; // NaN matches any NaN
    prim_status status;
};

const std::vector<pow_case>& pow_cases()
{
    // Built once on first use and kept for the whole run. Worked case: 1e-25 squared is 1e-50,
    // below the float range, so the square is 0 and its reciprocal is infinite with status 18.
    // 1e-20 squared is about 1e-40, a subnormal, whose reciprocal 1e40 overflows to infinity with
    // status 0.
    static const std::vector<pow_case> cases = {
        {"zero exponent", 0.0f, {nan_, inf, -inf, 0.0f, -3.0f}, {1, 1, 1, 1, 1}, 0},
        {"minus zero exponent", -0.0f, {nan_, 2.0f}, {1, 1}, 0},
        {"cube by products", 3.0f, {-2.0f, 1.5f}, {-8.0f, 3.375f}, 0},
        {"eleven, general path", 11.0f, {-2.0f}, {-2048.0f}, 0},
        {"reciprocal of +0", -1.0f, {0.0f, 4.0f, -0.5f}, {inf, 0.25f, -2.0f}, 18},
        {"-3 of -0", -3.0f, {-0.0f, 2.0f}, {-inf, 0.125f}, 18},
        {"-2 of 1e-25: square underflows", -2.0f, {1e-25f}, {inf}, 18},
        {"-2 of 1e-20: subnormal square", -2.0f, {1e-20f}, {inf}, 0},
        {"square root of -4", 0.5f, {-4.0f, 9.0f}, {nan_, 3.0f}, 19},
        {"square root of -0", 0.5f, {-0.0f}, {-0.0f}, 0},
        {"reciprocal square root of 0", -0.5f, {0.0f, 4.0f, inf}, {inf, 0.5f, 0.0f}, 18},
        {"reciprocal square root of -1", -0.5f, {-1.0f, -0.0f}, {nan_, -inf}, 18},
        {"1.5 of -1", 1.5f, {-1.0f, 4.0f}, {nan_, 8.0f}, 19},
        {"1.5 of 5e25", 1.5f, {5e25f, -0.0f, inf}, {inf, 0.0f, inf}, 0},
        {"1.5 of tiny", 1.5f, {1e-31f, 1e-20f}, {0.0f, static_cast<float>(std::pow(double{1e-20f}, 1.5))}, 0},
        {"2.2 of -8", 2.2f, {-8.0f}, {nan_}, 19},
        {"2.2 of 0", 2.2f, {0.0f, -0.0f}, {0.0f, 0.0f}, 0},
        {"-2.2 of 0", -2.2f, {0.0f}, {inf}, 19},
        {"2.2 of 1e30", 2.2f, {1e30f}, {inf}, 0},
        {"general path specials", 2.5f, {1.0f, nan_, inf, -inf, 0.25f}, {1.0f, nan_, inf, inf, 0.03125f}, 0},
        {"infinite exponent", inf, {2.0f, 0.5f, -1.0f, -3.0f}, {inf, 0.0f, 1.0f, inf}, 0},
        {"minus infinite exponent", -inf, {2.0f, 0.5f, -1.0f}, {0.0f, inf, 1.0f}, 0},
        {"NaN exponent", nan_, {1.0f, 2.0f}, {1.0f, nan_}, 0},
        {"odd -5 of -inf and -0", -5.0f, {-inf, -0.0f, 2.0f}, {-0.0f, -inf, 0.03125f}, 19},
        {"even -6 of -0", -6.0f, {-0.0f}, {inf}, 19},
    };
    return cases;
}

// NaN expectations accept any NaN; every other value must match bit for bit, so a zero of the
// wrong sign fails.
void expect_values(const std::vector<float>& got, const std::vector<float>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        if (std::isnan(want[i]))
            EXPECT_TRUE(std::isnan(got[i])) << i;
        else
            EXPECT_EQ(bits(got[i]), bits(want[i])) << i << ": " << got[i];
    }
}

TEST(PrimVmath, PowSpecialValuesAndStatuses)
{
    for (const pow_case& c : pow_cases()) {
        SCOPED_TRACE(c.name);
        prim_expect_same_at_every_level([&] {
            // The 123 prefill makes any unwritten element visible.
            std::vector<float> dst(c.src.size(), 123.0f);
            const prim_status st =
                prim_vmath_pow_scalar_f32(c.src.data(), dst.data(), static_cast<int32_t>(c.src.size()), c.exponent);
            EXPECT_EQ(st, c.status);
            expect_values(dst, c.want);
            // In place gives the same.
            std::vector<float> same = c.src;
            // Running with src and dst as the same array must return the same status and bytes.
            EXPECT_EQ(
                prim_vmath_pow_scalar_f32(same.data(), same.data(), static_cast<int32_t>(same.size()), c.exponent),
                c.status);
            EXPECT_EQ(0, std::memcmp(same.data(), dst.data(), dst.size() * 4));
            return prim_bytes(st, dst);
        });
    }
}

// Exponent 1 must pass NaN bit patterns through unchanged, sign and payload included.
TEST(PrimVmath, ExponentOneCopiesNanPayloads)
{
    const float src[2] = {from_bits(0x7FA00001), from_bits(0xFFC0BEEF)};
    float dst[2];
    ASSERT_EQ(prim_vmath_pow_scalar_f32(src, dst, 2, 1.0f), 0);
    EXPECT_EQ(bits(dst[0]), 0x7FA00001u);
    EXPECT_EQ(bits(dst[1]), 0xFFC0BEEFu);
}

TEST(PrimVmath, ArgumentErrorsLeaveEverythingAlone)
{
    const uint32_t saved = _mm_getcsr();
    _mm_setcsr(0xFFC0); // FTZ, DAZ, toward zero: the guard would change it
    float d[1] = {5.0f};
    const float s[1] = {2.0f};
    const prim_status a = prim_vmath_pow_scalar_f32(nullptr, nullptr, 0, 2.2f);
    const prim_status b = prim_vmath_pow_scalar_f32(s, nullptr, 1, 2.2f);
    const prim_status c = prim_vmath_pow_scalar_f32(nullptr, d, 1, -1.0f);
    const prim_status e = prim_vmath_pow_scalar_f32(s, d, -1, 0.5f);
    const uint32_t after = _mm_getcsr();
    _mm_setcsr(saved);
    EXPECT_EQ(a, -6); // the length is tested before the pointers
    EXPECT_EQ(b, -8);
    EXPECT_EQ(c, -8);
    EXPECT_EQ(e, -6);
    // The control word must match exactly, so besides the mode bits no exception flag may have
    // been raised.
    EXPECT_EQ(after, 0xFFC0u);
    EXPECT_EQ(d[0], 5.0f);
}

// The results do not depend on the caller's rounding or flush settings, and
// the caller's control word comes back exactly.
TEST(PrimVmath, CallerFloatingPointStateDoesNotMatter)
{
    // 1e-39 is subnormal and reads as zero when DAZ is set, and powers of 1e-20 can land in or
    // below the subnormal range, where FTZ flushes. The results must still equal those computed
    // under the default word.
    const std::vector<float> src{1e-39f, 0.3f, 2.0f, 7.77f, 1e-20f, 65535.0f};
    const uint32_t saved = _mm_getcsr();
    for (float e : {0.45f, 1.0f / 0.45f, 3.0f, -2.0f, 0.5f, -0.5f, 1.5f, -1.0f}) {
        std::vector<float> ref(src.size()), got(src.size());
        _mm_setcsr(0x1F80);
        const prim_status st_ref = prim_vmath_pow_scalar_f32(src.data(), ref.data(), 6, e);
        _mm_setcsr(0xFFC0);
        const prim_status st = prim_vmath_pow_scalar_f32(src.data(), got.data(), 6, e);
        const uint32_t after = _mm_getcsr();
        _mm_setcsr(saved);
        EXPECT_EQ(after, 0xFFC0u) << e;
        EXPECT_EQ(st, st_ref) << e;
        EXPECT_EQ(0, std::memcmp(ref.data(), got.data(), ref.size() * 4)) << e;
    }
}

// The general path against a double-precision reference: within 1 ULP for
// the gamma exponents and others, over the normal float range.
TEST(PrimVmath, GeneralPathWithinOneUlp)
{
    std::vector<float> xs;
    // Geometric steps of about 0.73% run from the smallest normal float up to 3e38.
    for (float x = 1.1754944e-38f; x < 3e38f; x *= 1.00731f)
        xs.push_back(x);
    const int32_t n = static_cast<int32_t>(xs.size());
    for (float y : {0.45f, 1.0f / 0.45f, 1.0f / 2.4f, 2.4f, 2.2f, -2.2f, 0.3f, 11.0f, -7.0f, 0.9999f}) {
        std::vector<float> dst(xs.size());
        ASSERT_EQ(prim_vmath_pow_scalar_f32(xs.data(), dst.data(), n, y), 0);
        for (size_t i = 0; i < xs.size(); ++i) {
            const float ref = static_cast<float>(std::pow(static_cast<double>(xs[i]), static_cast<double>(y)));
            // Where the double result overflows or underflows in float, the bits must match
            // exactly.
            if (std::isinf(ref) || ref == 0.0f) {
                EXPECT_EQ(bits(dst[i]), bits(ref)) << xs[i] << "^" << y;
                continue;
            }
            // All bases are positive, so every result is a non-negative float and the difference
            // of the bit patterns counts ULPs.
            const int64_t d = std::llabs(static_cast<int64_t>(bits(dst[i])) - static_cast<int64_t>(bits(ref)));
            ASSERT_LE(d, 1) << xs[i] << "^" << y << " = " << dst[i] << " want " << ref;
        }
    }
}

TEST(PrimVmath, SquareRootKernelsAreExactlyRounded)
{
    std::vector<float> xs;
    // Among subnormals, multiplying by 1.0371 can round back to the same value: at 1e-44, about 7
    // of the smallest subnormal, 7 × 1.0371 rounds to 7. nextafter forces progress.
    for (float x = 1e-44f; x < 3e38f; x = std::max(x * 1.0371f, std::nextafter(x, inf)))
        xs.push_back(x);
    const int32_t n = static_cast<int32_t>(xs.size());
    std::vector<float> s(xs.size()), r(xs.size()), p(xs.size());
    ASSERT_EQ(prim_vmath_pow_scalar_f32(xs.data(), s.data(), n, 0.5f), 0);
    ASSERT_EQ(prim_vmath_pow_scalar_f32(xs.data(), r.data(), n, -0.5f), 0);
    ASSERT_EQ(prim_vmath_pow_scalar_f32(xs.data(), p.data(), n, 1.5f), 0);
    for (size_t i = 0; i < xs.size(); ++i) {
        const double x = xs[i];
        // The square root must equal the correctly rounded double result; the reciprocal square
        // root and the 1.5 power may differ by one ULP.
        EXPECT_EQ(bits(s[i]), bits(static_cast<float>(std::sqrt(x))));
        const float rr = static_cast<float>(1.0 / std::sqrt(x));
        EXPECT_LE(std::llabs(int64_t(bits(r[i])) - int64_t(bits(rr))), 1);
        const float pp = static_cast<float>(std::pow(x, 1.5));
        EXPECT_LE(std::llabs(int64_t(bits(p[i])) - int64_t(bits(pp))), 1) << x;
    }
}

} // namespace

namespace {

// The general path at every level: ordinary values, values the method
// hands to the scalar route (zeros, negatives, subnormals, infinities,
// NaNs, products beyond the float range) scattered through long arrays at
// every offset, in place and out of place.
TEST(PrimVmath, GeneralPathSameBytesAtEveryLevel)
{
    std::vector<float> src;
    // A fixed linear congruential sequence makes the array the same on every run.
    uint32_t s = 7;
    for (int i = 0; i < 4099; ++i) {
        s = s * 1664525u + 1013904223u;
        // s % 0x7F000000 plus 0x00800000 spans the bit patterns from the smallest positive normal
        // to the largest finite float.
        float x = from_bits(0x00800000u + s % (0x7F000000u)); // any positive normal
        // The top four bits pick the kind: values 0 to 5 replace x with a special input, about 6
        // in every 16 elements, and the rest keep the normal value.
        switch (s >> 28) {
        case 0:
            x = 0.0f;
            break;
        case 1:
            x = -x;
            break;
        case 2:
            // The low 23 bits give a subnormal, or +0 when they are all zero.
            x = from_bits(s & 0x7FFFFF);
            break; // subnormal
        case 3:
            x = (s & 1) ? inf : -inf;
            break;
        case 4:
            x = nan_;
            break;
        case 5:
            x = 1.0f;
            break;
        default:
            break;
        }
        src.push_back(x);
    }
    // Tiny and huge exponents such as 0.0001 and 1e6 push many results to 1, 0 or infinity.
    for (float y : {0.45f, 1.0f / 0.45f, -2.2f, 0.0001f, 1e6f, -7.0f, 123.456f}) {
        SCOPED_TRACE(y);
        prim_expect_same_at_every_level([&] {
            std::vector<unsigned char> all;
            for (int off = 0; off < 4; ++off) {
                // Each offset shortens the run so it still ends at the end of the array; dst
                // elements past n stay 0 and are compared too.
                const int32_t n = static_cast<int32_t>(src.size()) - off;
                std::vector<float> dst(src.size());
                const prim_status st = prim_vmath_pow_scalar_f32(src.data() + off, dst.data(), n, y);
                std::vector<float> same(src.begin() + off, src.end());
                EXPECT_EQ(prim_vmath_pow_scalar_f32(same.data(), same.data(), n, y), st);
                EXPECT_EQ(0, std::memcmp(same.data(), dst.data(), same.size() * 4));
                auto more = prim_bytes(st, dst);
                all.insert(all.end(), more.begin(), more.end());
            }
            return all;
        });
    }
}

} // namespace
