/*
 * Tests the vector arithmetic routines: argument checks, float routines with their constant
 * shortcuts, square root, the floating-point control word around a call, scaled u16 subtraction,
 * u16 left shift, and the level-0 row kernels called directly. Most tests run their body through
 * prim_expect_same_at_every_level, returning prim_bytes of every status and output. Per the test's
 * own comment, each routine runs at every level. Results are compared by bit pattern, so -0.0 and
 * NaN outputs must match exactly.
 */
#include "primitives/vector/prim_vec_arith.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>
#include <xmmintrin.h>

#include "primitives/dispatch/testing/prim_level_testing.h"
#include "primitives/vector/prim_vec_internal.h"
#include "primitives/vector/prim_vec_kernels.h"

namespace {

const float inf = std::numeric_limits<float>::infinity();
const float nan_ = std::numeric_limits<float>::quiet_NaN();

uint32_t bits(float x)
{
    return prim_vec_internal::bits_of(x);
}

// Lets whole arrays be compared element by element on bit patterns, so -0.0 against +0.0 counts as
// a mismatch.
std::vector<uint32_t> bits(const std::vector<float>& v)
{
    std::vector<uint32_t> out;
    for (float x : v)
        out.push_back(bits(x));
    return out;
}

TEST(PrimVecArith, ArgumentChecks)
{
    // d and u start at values no correct routine would write, so the checks at the end show that
    // no failing call touched them.
    float a[2] = {1, 2}, b[2] = {3, 4}, d[2] = {9, 9};
    uint16_t u[2] = {5, 5};
    // Each routine is called while the table is built, so every call has run before any
    // expectation is checked.
    const struct {
        const char* name;
        prim_status got, want;
    } cases[] = {
        {"add null", prim_vec_add_f32(a, nullptr, d, 0), -8},
        {"add len 0", prim_vec_add_f32(a, b, d, 0), -6},
        {"add_inplace len -1", prim_vec_add_inplace_f32(a, d, -1), -6},
        {"add_const_inplace null", prim_vec_add_const_inplace_f32(1, nullptr, 2), -8},
        {"sub len 0", prim_vec_sub_f32(a, b, d, 0), -6},
        {"sub_const_inplace len 0", prim_vec_sub_const_inplace_f32(0, d, 0), -6},
        {"mul_const null", prim_vec_mul_const_f32(nullptr, 0, d, 2), -8},
        {"mul_const_inplace len 0", prim_vec_mul_const_inplace_f32(1, d, 0), -6},
        {"sqr null", prim_vec_sqr_f32(a, nullptr, 2), -8},
        {"sqrt len 0", prim_vec_sqrt_f32(a, d, 0), -6},
        {"sqrt_inplace null", prim_vec_sqrt_inplace_f32(nullptr, 2), -8},
        {"add_const null", prim_vec_add_const_f32(nullptr, 0, d, 2), -8},
        {"sub_const len 0", prim_vec_sub_const_f32(a, 0, d, 0), -6},
        {"sub_scaled_inplace null", prim_vec_sub_const_scaled_inplace_u16(1, nullptr, 2, 1), -8},
        {"sub_scaled_inplace scale 17 len 0", prim_vec_sub_const_scaled_inplace_u16(1, u, 0, 17), -6},
        {"sub_scaled copy shortcut null", prim_vec_sub_const_scaled_u16(nullptr, 0, u, 2, 0), -8},
        {"sub_scaled scale 17 null src", prim_vec_sub_const_scaled_u16(nullptr, 1, u, 2, 17), -8},
        {"sub_scaled len 0", prim_vec_sub_const_scaled_u16(u, 1, u, 0, 1), -6},
        {"lshift negative", prim_vec_lshift_const_inplace_u16(-1, u, 2), -32},
        {"lshift null", prim_vec_lshift_const_inplace_u16(-1, nullptr, 2), -8},
        {"lshift 16 len 0", prim_vec_lshift_const_inplace_u16(16, u, 0), -6},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want) << c.name;
    EXPECT_EQ(d[0], 9.0f);
    EXPECT_EQ(u[0], 5);
}

// Float routines and their shortcuts, each at every level.
TEST(PrimVecArith, FloatRoutinesAndShortcuts)
{
    const std::vector<float> a{1.5f,  -0.0f, inf,  nan_,  -3.0f, 1e30f, 2.0f,  0.25f, 7.0f,
                               -1.0f, 8.0f,  9.0f, 10.0f, 11.0f, 12.0f, 13.0f, 14.0f};
    const std::vector<float> b{2.0f, 0.0f, -inf, 1.0f, 3.0f, 1e30f, -2.0f, 0.5f, 1.0f,
                               1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f,  1.0f,  1.0f};
    const int32_t n = static_cast<int32_t>(a.size());
    // all collects the bytes of every call in order, so a difference at any step shows in the
    // returned bytes.
    prim_expect_same_at_every_level([&] {
        std::vector<unsigned char> all;
        auto keep = [&all](prim_status st, const std::vector<float>& v) {
            auto more = prim_bytes(st, v);
            all.insert(all.end(), more.begin(), more.end());
        };
        std::vector<float> d(n);
        keep(prim_vec_add_f32(a.data(), b.data(), d.data(), n), d);
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(bits(d[i]), bits(a[i] + b[i])) << i;
        keep(prim_vec_sub_f32(a.data(), b.data(), d.data(), n), d);
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(bits(d[i]), bits(b[i] - a[i])) << "second minus first " << i;
        d = b;
        keep(prim_vec_add_inplace_f32(a.data(), d.data(), n), d);
        // d holds b, and a is added into it: 2.0 + 1.5 = 3.5.
        EXPECT_EQ(d[0], 3.5f);

        // mul by 0 (either sign) writes +0 everywhere, infinities and NaNs included.
        for (float zero : {0.0f, -0.0f}) {
            keep(prim_vec_mul_const_f32(a.data(), zero, d.data(), n), d);
            for (float x : d)
                EXPECT_EQ(bits(x), 0u);
            d = a;
            keep(prim_vec_mul_const_inplace_f32(zero, d.data(), n), d);
            for (float x : d)
                EXPECT_EQ(bits(x), 0u);
        }
        keep(prim_vec_mul_const_f32(a.data(), 1.0f, d.data(), n), d);
        EXPECT_EQ(bits(d), bits(a));
        keep(prim_vec_mul_const_f32(a.data(), 3.0f, d.data(), n), d);
        // 1.5 * 3 = 4.5; below, -3 * -2 gives d[4] = 6.
        EXPECT_EQ(d[0], 4.5f);
        d = a;
        keep(prim_vec_mul_const_inplace_f32(-2.0f, d.data(), n), d);
        EXPECT_EQ(d[4], 6.0f);

        // add/sub of 0 copies bit for bit (-0.0 stays) or leaves the array alone.
        keep(prim_vec_add_const_f32(a.data(), 0.0f, d.data(), n), d);
        EXPECT_EQ(bits(d), bits(a));
        keep(prim_vec_sub_const_f32(a.data(), -0.0f, d.data(), n), d);
        EXPECT_EQ(bits(d), bits(a));
        d = a;
        keep(prim_vec_add_const_inplace_f32(0.0f, d.data(), n), d);
        EXPECT_EQ(bits(d), bits(a));
        // d still holds a copy of a, so d[0] is 1.5 - 0.5 = 1.0.
        keep(prim_vec_sub_const_inplace_f32(0.5f, d.data(), n), d);
        EXPECT_EQ(d[0], 1.0f);
        keep(prim_vec_add_const_f32(a.data(), 1.0f, d.data(), n), d);
        // a[1] is -0.0, and -0.0 + 1 = 1; the next check is 1.5 - 1 = 0.5.
        EXPECT_EQ(d[1], 1.0f);
        keep(prim_vec_sub_const_f32(a.data(), 1.0f, d.data(), n), d);
        EXPECT_EQ(d[0], 0.5f);
        // A NaN constant goes through the arithmetic.
        d = a;
        keep(prim_vec_add_const_inplace_f32(nan_, d.data(), n), d);
        for (float x : d)
            EXPECT_TRUE(std::isnan(x));

        keep(prim_vec_sqr_f32(a.data(), d.data(), n), d);
        EXPECT_EQ(d[4], 9.0f);
        // 1e30 squared overflows to infinity.
        EXPECT_EQ(d[5], inf);
        return all;
    });
}

TEST(PrimVecArith, SquareRoot)
{
    // A nonzero status is expected for exactly the arrays that hold a value below zero, -inf
    // included; -0.0 alone counts as not negative.
    struct {
        std::vector<float> src;
        prim_status status;
    } cases[] = {
        {{4, -1, 0, 9}, 3},
        {{-0.0f}, 0},
        {{inf, nan_, 2.0f}, 0},
        {{-inf, 16, 25, 36, 49, 64, 81, 100, 121, 144, 169, 196, 225, 256, 289, 324, 361}, 3},
        {{1e-40f, 1, 2, 3, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15, 17, 18, 19, 20, 1e38f}, 0},
    };
    for (const auto& c : cases) {
        prim_expect_same_at_every_level([&] {
            std::vector<float> d(c.src.size());
            const int32_t n = static_cast<int32_t>(c.src.size());
            const prim_status st = prim_vec_sqrt_f32(c.src.data(), d.data(), n);
            EXPECT_EQ(st, c.status);
            for (size_t i = 0; i < d.size(); ++i) {
                const float x = c.src[i];
                // Only values below zero take the NaN branch; -0.0 and NaN inputs must match
                // std::sqrt bit for bit.
                if (x < 0)
                    EXPECT_TRUE(std::isnan(d[i]));
                else
                    EXPECT_EQ(bits(d[i]), bits(std::sqrt(x))) << x;
            }
            std::vector<float> in_place = c.src;
            // The in-place form must give the same status and the same bits as the out-of-place
            // call.
            EXPECT_EQ(prim_vec_sqrt_inplace_f32(in_place.data(), n), c.status);
            EXPECT_EQ(bits(in_place), bits(d));
            return prim_bytes(st, d);
        });
    }
}

TEST(PrimVecArith, SquareRootRestoresTheCallersControlWord)
{
    // The caller's control word is restored before the expectations, so a failed check does not
    // leave the altered word for later tests.
    const uint32_t saved = _mm_getcsr();
    const float src[3] = {-1.0f, 4.0f, 2.0f};
    float d[3];
    // Unmasked invalid-operation exception and rounding up: no trap, and
    // both come back with the invalid flag as it was.
    const uint32_t caller = (0x1F80 & ~0x80u) | 0x4000;
    _mm_setcsr(caller);
    const prim_status st = prim_vec_sqrt_f32(src, d, 3);
    const uint32_t after = _mm_getcsr();
    _mm_setcsr(saved);
    EXPECT_EQ(st, prim_status_sqrt_negative);
    // Masking out 0x3A drops the denormal, overflow, underflow and precision flags, so the invalid
    // and divide-by-zero flags must come back as the caller had them.
    EXPECT_EQ(after & ~0x3Au, caller);
}

struct scaled_case {
    uint16_t value;
    int32_t scale;
    std::vector<uint16_t> src, want;
};

TEST(PrimVecArith, SubtractConstScaledU16)
{
    // Expected values show subtract, clamp at 0, then divide by 2^scale with halves rounded to
    // even: value 0 scale 1 maps 3, 5, 7 to 2, 2, 4. Value 3 scale 2 maps 9, 13, 17, 21 to 1.5,
    // 2.5, 3.5, 4.5, which round to 2, 2, 4, 4. A negative scale multiplies and saturates: (12 -
    // 10) * 2^15 = 65536 becomes 65535.
    const scaled_case cases[] = {
        {100, 0, {50, 100, 1000}, {0, 0, 900}},     {0, 1, {1, 2, 3, 5, 7, 65535}, {0, 1, 2, 2, 4, 32768}},
        {0, 16, {32768, 32769, 65535}, {0, 1, 1}},  {0, 17, {1, 65535}, {0, 0}},
        {0, -1, {40000, 1000}, {65535, 2000}},      {0, -16, {1, 0}, {65535, 0}},
        {10, -15, {11, 12, 10}, {32768, 65535, 0}}, {0, 0, {7, 65535}, {7, 65535}},
        {3, 2, {9, 13, 17, 21}, {2, 2, 4, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "value " << c.value << " scale " << c.scale);
        prim_expect_same_at_every_level([&] {
            const int32_t n = static_cast<int32_t>(c.src.size());
            // 0xEEEE fill shows any element the routine failed to write.
            std::vector<uint16_t> d(c.src.size(), 0xEEEE);
            EXPECT_EQ(prim_vec_sub_const_scaled_u16(c.src.data(), c.value, d.data(), n, c.scale), 0);
            EXPECT_EQ(d, c.want);
            std::vector<uint16_t> in_place = c.src;
            EXPECT_EQ(prim_vec_sub_const_scaled_inplace_u16(c.value, in_place.data(), n, c.scale), 0);
            EXPECT_EQ(in_place, c.want);
            return prim_bytes(d, in_place);
        });
    }
}

TEST(PrimVecArith, LeftShiftU16)
{
    const struct {
        int32_t shift;
        uint16_t in, out;
    } cases[] = {{4, 0x1234, 0x2340}, {16, 0x1234, 0}, {0, 0x1234, 0x1234}, {15, 3, 0x8000}, {1, 0x8001, 2}};
    for (const auto& c : cases) {
        prim_expect_same_at_every_level([&] {
            std::vector<uint16_t> v(11, c.in);
            EXPECT_EQ(prim_vec_lshift_const_inplace_u16(c.shift, v.data(), 11), 0);
            for (uint16_t x : v)
                EXPECT_EQ(x, c.out) << c.shift;
            return prim_bytes(v);
        });
    }
}

TEST(PrimVecArith, RowKernels)
{
    const float a[3] = {1, 2, 3}, b[3] = {10, 20, 30};
    float d[3] = {7, 7, 7};
    // The kernels are called with no argument checks; length 0 must leave d untouched.
    prim_l0::prim_vec_add_f32_kernel(a, b, d, 0);
    EXPECT_EQ(d[0], 7.0f);
    // Like the routine, the kernel yields b - a: 30 - 3 = 27.
    prim_l0::prim_vec_sub_f32_kernel(a, b, d, 3);
    EXPECT_EQ(d[2], 27.0f);
    prim_l0::prim_vec_mul_const_f32_kernel(a, 1.0f, d, 3);
    EXPECT_EQ(d[1], 2.0f);
    // d holds a after the multiply by 1, so adding a gives 3 + 3 = 6.
    prim_l0::prim_vec_add_inplace_f32_kernel(a, d, 3);
    EXPECT_EQ(d[2], 6.0f);
}

} // namespace
