/*
 * Tests the float image arithmetic entries: addition, in-place addition, constant addition, and
 * constant-alpha composition in twelve modes. A scalar reference per mode fixes each result bit
 * for bit. Most checks run inside prim_expect_same_at_every_level and use guarded buffers at
 * varied start offsets. Every level must produce identical bytes and leave the guards around each
 * image intact.
 */
#include "primitives/image/prim_image_arith.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "primitives/dispatch/testing/prim_level_testing.h"
#include "primitives/image/tests/prim_image_test_support.h"

using prim_image_testing::bits;
using prim_image_testing::guarded_image;
using prim_image_testing::load;
using prim_image_testing::store;

namespace {

// The per-element reference of each mode, written out from the rule table.
float reference(int mode, float s1, float s2, float a1, float a2)
{
    // The complements 1 - a are taken in double, while the s * a products are rounded to float
    // first. The bitwise comparisons below need the reference to round at exactly these points.
    const double o1 = 1.0 - double{a1}, o2 = 1.0 - double{a2};
    switch (mode) {
    case 0:
        return float(double(s1 * a1) + double(s2 * a2) * o1);
    case 1: {
        const float p = a1 * a2;
        return s1 * p;
    }
    case 2:
        return float(double(s1 * a1) * o2);
    case 3: {
        const float p = a1 * a2;
        return float(double(s1 * p) + double(s2 * a2) * o1);
    }
    case 4:
        return float(double(s1 * a1) * o2 + double(s2 * a2) * o1);
    case 5:
        return s1 * a1 + s2 * a2;
    case 6:
        return float(double(s1) + double(s2) * o1);
    case 7:
        return s1 * a2;
    case 8:
        return float(double(s1) * o2);
    case 9:
        return float(double(s1 * a2) + double(s2) * o1);
    case 10:
        return float(double(s1) * o2 + double(s2) * o1);
    // Mode 11 is plain s1 + s2 with no alpha. The tests pass only modes 0 to 11, so no other mode
    // reaches this default.
    default:
        return s1 + s2;
    }
}

TEST(PrimArith, StatusOrder)
{
    float a[4] = {}, b[4] = {}, d[4] = {9, 9, 9, 9};
    // With size {0, 0} the call still reports the null pointer, so pointers are checked before the
    // size.
    EXPECT_EQ(prim_add_f32(nullptr, 4, b, 4, d, 4, {0, 0}), prim_status_null_pointer);
    EXPECT_EQ(prim_add_f32(a, 4, nullptr, 4, d, 4, {0, 0}), prim_status_null_pointer);
    EXPECT_EQ(prim_add_f32(a, 4, b, 4, nullptr, 4, {0, 0}), prim_status_null_pointer);
    // A width of 0 fails even with a height of 1.
    EXPECT_EQ(prim_add_f32(a, 4, b, 4, d, 4, {0, 1}), prim_status_bad_size);
    EXPECT_EQ(prim_add_inplace_f32(nullptr, 4, d, 4, {0, 0}), prim_status_null_pointer);
    EXPECT_EQ(prim_add_inplace_f32(a, 4, nullptr, 4, {0, 0}), prim_status_null_pointer);
    EXPECT_EQ(prim_add_inplace_f32(a, 4, d, 4, {1, 0}), prim_status_bad_size);
    EXPECT_EQ(prim_add_const_inplace_f32(1.0f, nullptr, 4, {0, 0}), prim_status_null_pointer);
    EXPECT_EQ(prim_add_const_inplace_f32(1.0f, d, 4, {-1, 1}), prim_status_bad_size);
    // Null first, then size, then mode; a null second image is refused even
    // for the modes that never read it.
    EXPECT_EQ(prim_alpha_comp_const_f32(a, 4, nullptr, 4, d, 4, {0, 0}, 1, 1, 1), prim_status_null_pointer);
    EXPECT_EQ(prim_alpha_comp_const_f32(a, 4, b, 4, nullptr, 4, {0, 0}, 1, 1, 99), prim_status_null_pointer);
    EXPECT_EQ(prim_alpha_comp_const_f32(a, 4, b, 4, d, 4, {0, 1}, 1, 1, 99), prim_status_bad_size);
    // Valid modes are 0 to 11. Both 12 and -1 fail with the alpha-mode status once pointers and
    // size have passed.
    EXPECT_EQ(prim_alpha_comp_const_f32(a, 4, b, 4, d, 4, {1, 1}, 1, 1, 12), prim_status_bad_alpha_mode);
    EXPECT_EQ(prim_alpha_comp_const_inplace_f32(a, 4, d, 4, {1, 1}, 1, 1, -1), prim_status_bad_alpha_mode);
    EXPECT_EQ(prim_alpha_comp_const_inplace_f32(nullptr, 4, d, 4, {1, 1}, 1, 1, 5), prim_status_null_pointer);
    // None of the failing calls wrote to the destination: it still holds 9.
    EXPECT_EQ(d[0], 9.0f);
}

struct known_case {
    int mode;
    float s1, s2, a1, a2, want;
};

TEST(PrimArith, KnownCompositions)
{
    // Worked values: mode 5 gives 4*0.25 + 8*0.75 = 7. Mode 1 gives 3*0.5*0.5 = 0.75. Mode 0 with
    // a1 = 1 zeroes the second term, leaving 5. Mode 11 adds to 3.75. Mode 8 gives 2*(1 - 0.25) =
    // 1.5. All are exact in float, so values compare directly.
    const known_case cases[] = {
        {5, 4, 8, 0.25f, 0.75f, 7},     {1, 3, 100, 0.5f, 0.5f, 0.75f}, {0, 5, 123, 1.0f, 0.3f, 5},
        {11, 1.5f, 2.25f, 0, 0, 3.75f}, {8, 2, 0, 0, 0.25f, 1.5f},
    };
    for (const auto& c : cases) {
        float s1 = c.s1, s2 = c.s2, d = -1;
        ASSERT_EQ(prim_alpha_comp_const_f32(&s1, 4, &s2, 4, &d, 4, {1, 1}, c.a1, c.a2, c.mode), prim_status_ok);
        EXPECT_EQ(d, c.want) << "mode " << c.mode;
        // The in-place form writes its result over the second image, which is why s2 is checked.
        ASSERT_EQ(prim_alpha_comp_const_inplace_f32(&s1, 4, &s2, 4, {1, 1}, c.a1, c.a2, c.mode), prim_status_ok);
        EXPECT_EQ(s2, c.want) << "in place, mode " << c.mode;
    }
}

// Every mode, widths 1 to 11 around the 8-element blocks, every destination
// alignment: against the reference, with guards, at every level.
TEST(PrimArith, EveryModeAgainstReference)
{
    const float a1 = 0.3f, a2 = 0.85f;
    // Widths 1 to 11 straddle a block of 8. Offsets step by 4 bytes through 64, so every float
    // alignment of the destination is visited while the sources sit at other alignments.
    for (int mode = 0; mode < 12; ++mode)
        for (int width : {1, 2, 7, 8, 11})
            for (int offset = 0; offset < 64; offset += 4) {
                const int height = 3;
                guarded_image s1(width * 4, height, (offset + 16) % 64);
                guarded_image s2(width * 4, height, (offset * 3) % 64);
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x) {
                        store<float>(s1.row(y) + 4 * x, 0.37f * float(x - y) + 1.1f);
                        store<float>(s2.row(y) + 4 * x, -2.9f * float(x + 2 * y) + 0.7f);
                    }
                // The destination is created inside the lambda so each level starts from fresh
                // memory. The bytes it returns are what is compared between levels.
                prim_expect_same_at_every_level([&] {
                    guarded_image d(width * 4, height, offset);
                    EXPECT_EQ(prim_alpha_comp_const_f32(s1.as<float>(), s1.step(), s2.as<float>(), s2.step(),
                                                        d.as<float>(), d.step(), {width, height}, a1, a2, mode),
                              prim_status_ok);
                    for (int y = 0; y < height; ++y)
                        for (int x = 0; x < width; ++x) {
                            const float want =
                                reference(mode, load<float>(s1.row(y) + 4 * x), load<float>(s2.row(y) + 4 * x), a1, a2);
                            // Comparing bit patterns separates +0 from -0 and tells NaNs apart,
                            // which == would not do.
                            EXPECT_EQ(bits(load<float>(d.row(y) + 4 * x)), bits(want));
                        }
                    EXPECT_TRUE(d.guards_intact());
                    return d.rows_bytes();
                });
            }
}

TEST(PrimArith, AdditionsAgainstReference)
{
    for (int width : {1, 5, 9, 33})
        for (int offset = 0; offset < 64; offset += 4) {
            const int height = 2;
            guarded_image a(width * 4, height, offset), b(width * 4, height, (offset + 12) % 64);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    store<float>(a.row(y) + 4 * x, 0.1f * float(x + 1) * float(y + 1));
                    // Values near 1e7 next to small ones make the sums round, so equality with va
                    // + vb pins down a single float addition per element.
                    store<float>(b.row(y) + 4 * x, 1e7f / float(x + 3));
                }
            prim_expect_same_at_every_level([&] {
                guarded_image d(width * 4, height, (offset + 36) % 64);
                EXPECT_EQ(prim_add_f32(a.as<float>(), a.step(), b.as<float>(), b.step(), d.as<float>(), d.step(),
                                       {width, height}),
                          prim_status_ok);
                guarded_image e = b;
                EXPECT_EQ(prim_add_inplace_f32(a.as<float>(), a.step(), e.as<float>(), e.step(), {width, height}),
                          prim_status_ok);
                // Copies of b and a are the in-place targets, so a and b stay intact for the
                // reference loop.
                guarded_image c = a;
                EXPECT_EQ(prim_add_const_inplace_f32(0.5f, c.as<float>(), c.step(), {width, height}), prim_status_ok);
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x) {
                        const float va = load<float>(a.row(y) + 4 * x);
                        const float vb = load<float>(b.row(y) + 4 * x);
                        EXPECT_EQ(load<float>(d.row(y) + 4 * x), va + vb);
                        EXPECT_EQ(load<float>(e.row(y) + 4 * x), vb + va);
                        EXPECT_EQ(load<float>(c.row(y) + 4 * x), va + 0.5f);
                    }
                EXPECT_TRUE(d.guards_intact() && e.guards_intact() && c.guards_intact());
                return prim_bytes(d.rows_bytes(), e.rows_bytes(), c.rows_bytes());
            });
        }
}

TEST(PrimArith, AddingZeroClearsNegativeZero)
{
    float v[3] = {-0.0f, -1.5f, std::numeric_limits<float>::infinity()};
    ASSERT_EQ(prim_add_const_inplace_f32(0.0f, v, 12, {3, 1}), prim_status_ok);
    // -0 + 0 is +0 under round-to-nearest, so a zero bit pattern shows the constant was really
    // added.
    EXPECT_EQ(bits(v[0]), 0u);
    EXPECT_EQ(v[1], -1.5f);
    EXPECT_TRUE(std::isinf(v[2]));
}

// A destination one element behind its source: the row is computed in
// increasing element order, each element read before it is overwritten.
TEST(PrimArith, OverlappingRowsGoElementByElement)
{
    std::vector<float> buf = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    std::vector<float> other(9, 1.0f);
    // Mode 11 with all-ones in the second image gives dst[i] = buf[i + 1] + 1. In increasing
    // order, buf[2] = 3 is read before it is overwritten, giving 4. In decreasing order, dst[8]
    // would become 11 first and dst[7] would read it, giving 12.
    ASSERT_EQ(prim_alpha_comp_const_f32(buf.data() + 1, 36, other.data(), 36, buf.data(), 36, {9, 1}, 1.0f, 1.0f, 11),
              prim_status_ok);
    // The tenth element lies outside the 9-wide row and keeps its 10.
    const std::vector<float> want = {3, 4, 5, 6, 7, 8, 9, 10, 11, 10};
    EXPECT_EQ(buf, want);
}

// The in-place composition of every mode gives the same bytes at every level.
TEST(PrimArith, AlphaCompInPlaceAtEveryLevel)
{
    // 37 elements are four blocks of 8 plus a tail of 5, so the tail is exercised at every level.
    std::vector<float> a(37), b(37);
    for (size_t i = 0; i < a.size(); ++i) {
        a[i] = 0.37f * float(i) - 4.0f;
        b[i] = 1.0f / float(i + 1);
    }
    // Status and bytes are compared together for every mode.
    for (int32_t mode = 0; mode <= 11; ++mode)
        prim_expect_same_at_every_level([&] {
            std::vector<float> d = b;
            const prim_status st =
                prim_alpha_comp_const_inplace_f32(a.data(), 37 * 4, d.data(), 37 * 4, {37, 1}, 0.3f, 0.7f, mode);
            return prim_bytes(st, d);
        });
}

} // namespace
