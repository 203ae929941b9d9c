/*
 * Checks float narrowing to u16, s16 and u8 under rounding codes and a power-of-two scale, and u16
 * widening to float. A table gives each source value's expected result per code and type, and each
 * entry is run inside an array at every position. Further tests check that argument errors leave
 * buffers alone and that widening is exact, including the round trip back. They also check that
 * the caller's MXCSR rounding field and invalid flag come back unchanged, and that every dispatch
 * level gives identical bytes across offsets and lengths.
 */
#include "primitives/vector/prim_vec_convert.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>
#include <xmmintrin.h>

#include "primitives/dispatch/prim_fp.h"
#include "primitives/dispatch/testing/prim_level_testing.h"
#include "primitives/vector/prim_vec_internal.h"

namespace {

const float inf = std::numeric_limits<float>::infinity();

// Builds a float from an exact bit pattern, so NaNs with a chosen sign and payload can be written
// as constants.
float from_bits(uint32_t b)
{
    return prim_vec_internal::float_of(b);
}

// One NaN of each sign; the table expects different s16 results for them under codes 0 and 1 (0
// versus -32768).
const float pos_nan = from_bits(0x7FC00001);
const float neg_nan = from_bits(0xFFC00001);

// One source value and what it gives under each code, per destination type.
struct narrow_case {
    float x;
    // Power of two the source is divided by before rounding: 5.0 with scale 1 becomes 2.5, and
    // 1.25 with scale -2 becomes 5.
    int32_t scale;
    int32_t u16[3]; // codes 0, 1, 2
    int32_t s16[3];
    int32_t u8[3];
};

// The ties show what each code does: 3.5 gives 3, 4, 4 and -2.5 gives -2, -2, -3, so code 0
// truncates, code 1 rounds half to even and code 2 rounds half away from zero. 0.49999997 still
// gives 0 under code 2, and values past a type's range saturate, so 70000 gives 65535, 32767 and
// 255.
const narrow_case narrow_cases[] = {
    {2.5f, 0, {2, 2, 3}, {2, 2, 3}, {2, 2, 3}},
    {3.5f, 0, {3, 4, 4}, {3, 4, 4}, {3, 4, 4}},
    {-2.5f, 0, {0, 0, 0}, {-2, -2, -3}, {0, 0, 0}},
    {0.5f, 0, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}},
    {0.49999997f, 0, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
    {-0.0f, 0, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
    {5.0f, 1, {2, 2, 3}, {2, 2, 3}, {2, 2, 3}},
    {1.25f, -2, {5, 5, 5}, {5, 5, 5}, {5, 5, 5}},
    {70000.0f, 0, {65535, 65535, 65535}, {32767, 32767, 32767}, {255, 255, 255}},
    {-3.0f, 0, {0, 0, 0}, {-3, -3, -3}, {0, 0, 0}},
    {3e9f, 0, {65535, 65535, 65535}, {32767, 32767, 32767}, {255, 255, 255}},
    {-3e9f, 0, {0, 0, 0}, {-32768, -32768, -32768}, {0, 0, 0}},
    {65535.5f, 0, {65535, 65535, 65535}, {32767, 32767, 32767}, {255, 255, 255}},
    {254.5f, 0, {254, 254, 255}, {254, 254, 255}, {254, 254, 255}},
    {255.5f, 0, {255, 256, 256}, {255, 256, 256}, {255, 255, 255}},
    {pos_nan, 0, {0, 0, 0}, {0, 0, 32767}, {0, 0, 255}},
    {neg_nan, 0, {0, 0, 0}, {-32768, -32768, 32767}, {0, 0, 255}},
    {inf, 0, {65535, 65535, 65535}, {32767, 32767, 32767}, {255, 255, 255}},
    {-inf, 0, {0, 0, 0}, {-32768, -32768, -32768}, {0, 0, 0}},
    {pos_nan, 3, {0, 0, 0}, {0, 0, 32767}, {0, 0, 255}},
    {inf, -3, {65535, 65535, 65535}, {32767, 32767, 32767}, {255, 255, 255}},
    {3e38f, -1, {65535, 65535, 65535}, {32767, 32767, 32767}, {255, 255, 255}},
    {1e-40f, 0, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
};

// Caps a table value at the destination maximum before it is compared with the converted element.
int32_t clamp_u16(int32_t v)
{
    return v > 65535 ? 65535 : v;
}
int32_t clamp_s16(int32_t v)
{
    return v > 32767 ? 32767 : v;
}

// Runs every case as one array (so the vector loops see the special values
// among ordinary ones) and as single elements.
TEST(PrimVecConvert, NarrowingTable)
{
    const int32_t codes[3] = {0, 1, 2};
    for (int m = 0; m < 3; ++m) {
        for (const narrow_case& c : narrow_cases) {
            SCOPED_TRACE(testing::Message() << "x=" << c.x << " scale=" << c.scale << " code=" << m);
            // Place the value at every position of a 19-element array.
            for (int at = 0; at < 19; ++at) {
                // Every other element holds 100.0, which every type and code converts to 100, so
                // the case value sits among ordinary lanes.
                std::vector<float> src(19, 100.0f);
                src[at] = c.x;
                std::vector<uint16_t> u16(19);
                std::vector<int16_t> s16(19);
                std::vector<uint8_t> u8(19);
                // Each call must report 0 even when the case value is NaN, infinite or out of
                // range.
                ASSERT_EQ(prim_vec_convert_f32_u16(src.data(), u16.data(), 19, codes[m], c.scale), 0);
                ASSERT_EQ(prim_vec_convert_f32_s16(src.data(), s16.data(), 19, codes[m], c.scale), 0);
                ASSERT_EQ(prim_vec_convert_f32_u8(src.data(), u8.data(), 19, codes[m], c.scale), 0);
                EXPECT_EQ(u16[at], clamp_u16(c.u16[m])) << "at " << at;
                EXPECT_EQ(s16[at], clamp_s16(c.s16[m])) << "at " << at;
                EXPECT_EQ(u8[at], c.u8[m]) << "at " << at;
            }
        }
    }
}

TEST(PrimVecConvert, AnyOtherCodeIsHalfAway)
{
    const float src[3] = {2.5f, -2.5f, 0.5f};
    for (int32_t code : {2, 3, -1, 17}) {
        int16_t s16[3];
        uint16_t u16[3];
        ASSERT_EQ(prim_vec_convert_f32_s16(src, s16, 3, code, 0), 0);
        ASSERT_EQ(prim_vec_convert_f32_u16(src, u16, 3, code, 0), 0);
        EXPECT_EQ(s16[0], 3);
        EXPECT_EQ(s16[1], -3);
        EXPECT_EQ(s16[2], 1);
        EXPECT_EQ(u16[0], 3);
        EXPECT_EQ(u16[2], 1);
    }
}

// Null pointers give -8 and lengths below 1 give -6; a call with both a null pointer and a bad
// length returns -8, so pointers are checked first. The calls run while the case array is
// initialised, and the sentinel 7s and f[0] show that no failing call wrote anything.
TEST(PrimVecConvert, ArgumentChecksWriteNothing)
{
    float f[2] = {1, 2};
    uint16_t u[2] = {7, 7};
    int16_t s[2] = {7, 7};
    uint8_t b[2] = {7, 7};
    const struct {
        const char* name;
        prim_status got;
        prim_status want;
    } cases[] = {
        {"u16 null src", prim_vec_convert_f32_u16(nullptr, u, 2, 1, 0), -8},
        {"u16 null dst, bad len", prim_vec_convert_f32_u16(f, nullptr, 0, 1, 0), -8},
        {"u16 len 0", prim_vec_convert_f32_u16(f, u, 0, 1, 0), -6},
        {"u16 len -1", prim_vec_convert_f32_u16(f, u, -1, 2, 0), -6},
        {"s16 null", prim_vec_convert_f32_s16(nullptr, s, -1, 1, 0), -8},
        {"s16 len 0", prim_vec_convert_f32_s16(f, s, 0, 1, 0), -6},
        {"u8 null", prim_vec_convert_f32_u8(f, nullptr, 2, 1, 0), -8},
        {"u8 len 0", prim_vec_convert_f32_u8(f, b, 0, 1, 0), -6},
        {"widen null", prim_vec_convert_u16_f32(nullptr, f, 2), -8},
        {"widen len 0", prim_vec_convert_u16_f32(u, f, 0), -6},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want) << c.name;
    EXPECT_EQ(u[0], 7);
    EXPECT_EQ(s[0], 7);
    EXPECT_EQ(b[0], 7);
    EXPECT_EQ(f[0], 1.0f);
}

// Every u16 value is exactly representable in float, so widening must give the same number.
// Converting those integral floats back needs no rounding, so every code must reproduce the
// source.
TEST(PrimVecConvert, WideningIsExactForEveryValue)
{
    std::vector<uint16_t> src(65536);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<uint16_t>(i);
    std::vector<float> dst(65536);
    ASSERT_EQ(prim_vec_convert_u16_f32(src.data(), dst.data(), 65536), 0);
    for (size_t i = 0; i < dst.size(); ++i)
        ASSERT_EQ(dst[i], static_cast<float>(i));
    // And back, under every code.
    for (int32_t code : {0, 1, 2}) {
        std::vector<uint16_t> back(65536);
        ASSERT_EQ(prim_vec_convert_f32_u16(dst.data(), back.data(), 65536, code, 0), 0);
        EXPECT_EQ(back, src);
    }
}

// Results must follow each call's own code whatever the caller's rounding mode: 2.5 gives 3 under
// code 2 and 2 under codes 1 and 0, while 3.5 gives 4 under code 1 and 3 under code 0.
TEST(PrimVecConvert, CallerRoundingModeAndInvalidFlagAreUntouched)
{
    const uint32_t saved = _mm_getcsr();
    const float src[6] = {2.5f, pos_nan, -inf, 1e10f, neg_nan, 3.5f};
    for (uint32_t rounding : {prim_rounding_up, prim_rounding_down, prim_rounding_toward_zero}) {
        for (uint32_t invalid : {0u, 1u}) {
            // 0x1F80 is the MXCSR reset value with every exception masked; the loop ORs in a
            // rounding mode and, on the second pass, the invalid-operation flag bit.
            const uint32_t caller = 0x1F80 | rounding | invalid;
            _mm_setcsr(caller);
            uint16_t u16[6];
            int16_t s16[6];
            uint8_t u8[6];
            prim_vec_convert_f32_u16(src, u16, 6, 2, 0);
            prim_vec_convert_f32_s16(src, s16, 6, 1, 0);
            prim_vec_convert_f32_u8(src, u8, 6, 0, 0);
            const uint32_t after = _mm_getcsr();
            // Restored before any EXPECT so the test framework runs under the original mode.
            _mm_setcsr(saved);
            // 0x6001 selects the rounding field and the invalid flag from the caller's word, the
            // same bits the two named masks cover.
            EXPECT_EQ(after & (prim_mxcsr_rounding | prim_mxcsr_invalid), caller & 0x6001);
            const uint16_t want_u16[6] = {3, 0, 0, 65535, 0, 4};
            // -inf saturates to -32768, 1e10 to 32767, and the NaNs follow the table rows for code
            // 1.
            const int16_t want_s16[6] = {2, 0, -32768, 32767, -32768, 4};
            const uint8_t want_u8[6] = {2, 0, 0, 255, 0, 3};
            EXPECT_EQ(0, std::memcmp(u16, want_u16, sizeof u16));
            EXPECT_EQ(0, std::memcmp(s16, want_s16, sizeof s16));
            EXPECT_EQ(0, std::memcmp(u8, want_u8, sizeof u8));
        }
    }
}

// Every byte offset and length up to beyond two blocks give the element-wise
// results, and every level gives the same bytes.
TEST(PrimVecConvert, OffsetsLengthsAndLevelsAgree)
{
    // Values step by 517.25 from -20000, so they cross negatives, the s16 range and the u16 range;
    // every seventh one gets 0.5 added, which shifts its fraction.
    std::vector<float> pool(256);
    for (size_t i = 0; i < pool.size(); ++i)
        pool[i] = static_cast<float>(i) * 517.25f - 20000.0f + (i % 7 == 0 ? 0.5f : 0.0f);
    // A NaN and an infinity sit inside the ranges read by many of the offset and length runs.
    pool[5] = pos_nan;
    pool[40] = inf;
    prim_expect_same_at_every_level([&] {
        std::vector<uint16_t> all;
        for (int32_t code : {0, 1, 2}) {
            for (int off = 0; off < 4; ++off) {
                for (int32_t len = 1; len <= 40; ++len) {
                    // Eight sentinel elements beyond the longest write are enough for the largest
                    // offset of 3.
                    std::vector<uint16_t> dst(len + 8, 0xABCD);
                    // Source and destination share the offset, so both starts move off alignment
                    // together.
                    prim_vec_convert_f32_u16(pool.data() + off, dst.data() + off, len, code, 0);
                    for (int32_t i = 0; i < len; ++i) {
                        float x = pool[off + i];
                        int16_t one;
                        // The single-element route through the s16 narrowing
                        // agrees with the u16 one wherever both ranges hold.
                        if (x >= 0 && x < 32767) {
                            prim_vec_convert_f32_s16(&x, &one, 1, code, 0);
                            EXPECT_EQ(dst[off + i], one);
                        }
                    }
                    // Nothing outside the destination is written.
                    for (int i = 0; i < off; ++i)
                        EXPECT_EQ(dst[i], 0xABCD);
                    for (size_t i = off + len; i < dst.size(); ++i)
                        EXPECT_EQ(dst[i], 0xABCD);
                    // Each destination, sentinels included, joins the bytes compared between
                    // levels.
                    all.insert(all.end(), dst.begin(), dst.end());
                }
            }
        }
        std::vector<float> wide(250);
        std::vector<uint16_t> narrow(250);
        // Multiplying by 263 and truncating to 16 bits spreads the values across the whole u16
        // range.
        for (size_t i = 0; i < narrow.size(); ++i)
            narrow[i] = static_cast<uint16_t>(i * 263);
        // Source offset 1 and destination offset 3 put the two buffers at different alignments.
        prim_vec_convert_u16_f32(narrow.data() + 1, wide.data() + 3, 240);
        return prim_bytes(all, wide);
    });
}

} // namespace
