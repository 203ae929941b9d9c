// Row drivers of 8- and 16-bit samples with float taps: exact results against
// double references (taps and samples chosen so that every float sum is
// exact), the rounding and saturation of each path, the choice of path, and
// the same bytes at every level.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "primitives/convolution/prim_conv.h"
#include "primitives/convolution/prim_conv_rows.h"
#include "primitives/convolution/tests/conv_test_support.h"
#include "primitives/dispatch/testing/prim_level_testing.h"

namespace {

using conv_testing::fenced_floats;
using conv_testing::random_floats;

template <typename T>
constexpr int32_t data_type_of()
{
    return std::is_same_v<T, uint8_t> ? prim_type_u8 : std::is_same_v<T, int16_t> ? prim_type_s16 : prim_type_u16;
}

template <typename T>
prim_conv_row_driver driver_of(int c)
{
    if constexpr (std::is_same_v<T, uint8_t>)
        return c == 1 ? prim_conv_rows_ftaps_u8 : c == 3 ? prim_conv_rows_ftaps_c3_u8 : prim_conv_rows_ftaps_c4_u8;
    else if constexpr (std::is_same_v<T, int16_t>)
        return c == 1 ? prim_conv_rows_ftaps_s16 : c == 3 ? prim_conv_rows_ftaps_c3_s16 : prim_conv_rows_ftaps_c4_s16;
    else
        return c == 1 ? prim_conv_rows_ftaps_u16 : c == 3 ? prim_conv_rows_ftaps_c3_u16 : prim_conv_rows_ftaps_c4_u16;
}

int vector_width(int c)
{
    return c == 1 ? 17 : c == 3 ? 6 : 5;
}

// One convolution of a w x h rectangle: the bordered source (kw - 1 extra
// columns, kh - 1 extra rows) ends just before an inaccessible page, the
// destination has a guard column and row that must stay untouched.
template <typename T>
struct run {
    int c, w, h, kw, kh, mode;
    std::vector<float> kernel; // kw x kh, row-major, as handed over
    std::vector<T> src;        // (w + kw - 1) x (h + kh - 1) pixels
    std::vector<T> dst;        // (w + 1) x (h + 1) pixels

    int src_row() const { return (w + kw - 1) * c; }
    int dst_row() const { return (w + 1) * c; }
    T at(int x, int y, int ch) const { return src[size_t(y) * src_row() + x * c + ch]; }

    void go()
    {
        int32_t spec_size = 0, buffer_size = 0;
        ASSERT_EQ(prim_conv_sizes({kw, kh}, {w, h}, data_type_of<T>(), prim_type_f32, c, &spec_size, &buffer_size),
                  prim_status_ok);
        std::vector<uint8_t> block(static_cast<size_t>(spec_size));
        ASSERT_EQ(prim_conv_init(kernel.data(), {kw, kh}, data_type_of<T>(), c, mode, block.data()), prim_status_ok);
        const auto* spec = reinterpret_cast<const prim_conv_spec*>(
            block.data() + ((64 - reinterpret_cast<uintptr_t>(block.data()) % 64) % 64));
        const size_t len = size_t(w) * c, row_floats = (len + 3) / 4 * 4;
        std::vector<float> work(2 * row_floats + 16, -7.0f);
        float* aligned = work.data() + ((16 - reinterpret_cast<uintptr_t>(work.data()) % 16) % 16) / 4;

        fenced_floats fence((src.size() * sizeof(T) + 3) / 4);
        ASSERT_TRUE(fence.ok());
        T* placed = reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(fence.end() + (src.size() * sizeof(T) + 3) / 4) -
                                         src.size() * sizeof(T));
        std::memcpy(placed, src.data(), src.size() * sizeof(T));
        const int ax = (kw - 1) / 2, ay = (kh - 1) / 2;
        const T* origin = placed + size_t(ay) * src_row() + ax * c;
        dst.assign(size_t(dst_row()) * (h + 1), T(0x5A));
        driver_of<T>(c)(origin, int32_t(src_row() * sizeof(T)), dst.data(), int32_t(dst_row() * sizeof(T)), w, h, spec,
                        reinterpret_cast<uint8_t*>(aligned));
    }

    double exact(int x, int y, int ch) const
    {
        double s = 0.0;
        for (int j = 0; j < kh; ++j)
            for (int i = 0; i < kw; ++i)
                s += double(kernel[size_t(j) * kw + i]) * double(at(x + i, y + j, ch));
        return s;
    }
    T out(int x, int y, int ch) const { return dst[size_t(y) * dst_row() + x * c + ch]; }
    bool guard_intact() const
    {
        for (int y = 0; y <= h; ++y)
            for (int x = 0; x <= w; ++x)
                for (int ch = 0; ch < c; ++ch)
                    if ((y == h || x == w) && out(x, y, ch) != T(0x5A))
                        return false;
        return true;
    }
};

template <typename T>
double rounded(double v, int mode)
{
    const double lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
    const double r = mode == prim_round_zero   ? std::trunc(v)
                     : mode == prim_round_near ? std::nearbyint(v)
                                               : std::round(v);
    return r < lo ? lo : r > hi ? hi : r;
}

// Taps in quarters from -2 to 2 and samples over the whole range: every
// partial sum is a multiple of 1/4 below 2^22, so exact in float, and halves
// (ties) come up often.
template <typename T>
void exact_cases()
{
    const prim_size kernels[] = {{1, 1}, {2, 3}, {3, 1}, {3, 3}, {4, 2}, {5, 2}, {6, 3}, {7, 1}, {9, 2}, {13, 1}};
    const int heights[] = {1, 2, 3};
    random_floats rng(data_type_of<T>());
    for (int c : {1, 3, 4})
        for (int w : {1, 4, vector_width(c) - 1, vector_width(c), vector_width(c) + 2, 23})
            for (prim_size k : kernels)
                for (int h : heights)
                    for (int mode : {prim_round_zero, prim_round_near, prim_round_half_away}) {
                        run<T> r{c, w, h, k.width, k.height, mode, {}, {}, {}};
                        for (int i = 0; i < k.width * k.height; ++i)
                            r.kernel.push_back(float(int(rng.next() % 17) - 8) / 4.0f);
                        r.src.resize(size_t(r.src_row()) * (h + k.height - 1));
                        for (T& s : r.src)
                            s = T(rng.next() % 8 == 0 ? std::numeric_limits<T>::max() : rng.next());
                        r.go();
                        if (::testing::Test::HasFatalFailure())
                            return;
                        // Sixteen-bit data with taps this small always fits the
                        // work rows.
                        const bool vector = k.width >= 3 && w >= vector_width(c);
                        const int m = vector ? prim_round_near : mode;
                        bool ok = r.guard_intact();
                        for (int y = 0; y < h && ok; ++y)
                            for (int x = 0; x < w && ok; ++x)
                                for (int ch = 0; ch < c && ok; ++ch)
                                    ok = double(r.out(x, y, ch)) == rounded<T>(r.exact(x, y, ch), m);
                        ASSERT_TRUE(ok) << "c " << c << " w " << w << " h " << h << " kernel " << k.width << "x"
                                        << k.height << " mode " << mode;
                    }
}

TEST(conv_rows_ftaps, u8_exact_sums_rounded_and_saturated_by_path)
{
    exact_cases<uint8_t>();
}
TEST(conv_rows_ftaps, s16_exact_sums_rounded_and_saturated_by_path)
{
    exact_cases<int16_t>();
}
TEST(conv_rows_ftaps, u16_exact_sums_rounded_and_saturated_by_path)
{
    exact_cases<uint16_t>();
}

// One output value of a kw x 1 kernel over a constant image.
template <typename T>
T one_value(int c, int w, std::vector<float> kernel, T sample, int mode)
{
    run<T> r{c, w, 1, int(kernel.size()), 1, mode, kernel, {}, {}};
    r.src.assign(size_t(r.src_row()), sample);
    r.go();
    return r.out(0, 0, 0);
}

TEST(conv_rows_ftaps, worked_rounding_examples)
{
    // Scalar path (one tap): the convolution record's mode; a sum of v from a
    // single tap of v / 10 over samples of 10.
    struct u8_case {
        float v;
        uint8_t zero, near, away;
    };
    for (const u8_case& e : {u8_case{2.5f, 2, 2, 3}, u8_case{0.5f, 0, 0, 1}, u8_case{1.5f, 1, 2, 2},
                             u8_case{254.5f, 254, 254, 255}, u8_case{254.9f, 254, 255, 255}}) {
        const float tap = e.v / 2.0f;
        EXPECT_EQ(one_value<uint8_t>(1, 32, {tap}, 2, prim_round_zero), e.zero) << e.v;
        EXPECT_EQ(one_value<uint8_t>(1, 32, {tap}, 2, prim_round_near), e.near) << e.v;
        EXPECT_EQ(one_value<uint8_t>(1, 32, {tap}, 2, prim_round_half_away), e.away) << e.v;
    }
    // Vector path: ties to even whatever the mode.
    for (int mode : {prim_round_zero, prim_round_near, prim_round_half_away}) {
        EXPECT_EQ(one_value<uint8_t>(1, 17, {0.5f, 0.0f, 0.0f}, 5, mode), 2);
        EXPECT_EQ(one_value<int16_t>(1, 17, {0.5f, 0.0f, 0.0f}, 5, mode), 2);
        EXPECT_EQ(one_value<int16_t>(1, 17, {0.5f, 0.0f, 0.0f}, 7, mode), 4);
        EXPECT_EQ(one_value<uint16_t>(1, 17, {0.5f, 0.0f, 0.0f}, 5, mode), 2);
        EXPECT_EQ(one_value<uint16_t>(4, 5, {0.5f, 0.0f, 0.0f}, 7, mode), 4);
    }
    // Scalar 16-bit: 2.5 and -2.5 under the three modes.
    const int16_t pos[] = {2, 2, 3}, neg[] = {-2, -2, -3};
    for (int mode = 0; mode < 3; ++mode) {
        EXPECT_EQ(one_value<int16_t>(1, 16, {0.5f, 0.0f, 0.0f}, 5, mode), pos[mode]);
        EXPECT_EQ(one_value<int16_t>(3, 5, {0.5f, 0.0f, 0.0f}, -5, mode), neg[mode]);
        EXPECT_EQ(one_value<uint16_t>(1, 16, {0.5f, 0.0f, 0.0f}, 5, mode), uint16_t(pos[mode]));
    }
    EXPECT_EQ(one_value<uint16_t>(1, 16, {0.5f, 0.0f, 0.0f}, 7, prim_round_near), 4);
}

// Sixteen-bit taps whose magnitudes sum beyond the sample range keep the
// pixel-by-pixel path at any width, and with it the convolution record's mode.
TEST(conv_rows_ftaps, large_tap_sums_take_the_pixel_path)
{
    EXPECT_EQ(one_value<uint16_t>(1, 40, {40000.0f, -40000.0f, 0.5f}, 5, prim_round_half_away), 3);
    EXPECT_EQ(one_value<uint16_t>(1, 40, {30000.0f, -30000.0f, 0.5f}, 5, prim_round_half_away), 2);
    EXPECT_EQ(one_value<int16_t>(1, 40, {2147483648.0f, -2147483648.0f, 0.5f}, 5, prim_round_half_away), 3);
    EXPECT_EQ(one_value<int16_t>(1, 40, {536870912.0f, -536870912.0f, 0.5f}, 5, prim_round_half_away), 2);
}

// A sum that is not a number gives 0 on either path.
TEST(conv_rows_ftaps, not_a_number_gives_zero)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int w : {4, 17}) {
        EXPECT_EQ(one_value<uint8_t>(1, w, {1.0f, nan, 1.0f}, 9, prim_round_near), 0) << w;
        EXPECT_EQ(one_value<uint16_t>(1, w, {1.0f, nan, 1.0f}, 9, prim_round_near), 0) << w;
    }
    EXPECT_EQ(one_value<int16_t>(1, 4, {1.0f, nan, 1.0f}, 9, prim_round_half_away), 0);
}

// Arbitrary float taps: within one of the double reference, and the same
// bytes at every level.
template <typename T>
void random_taps_every_level()
{
    const prim_size kernels[] = {{2, 2}, {3, 3}, {5, 4}, {8, 1}, {11, 3}};
    random_floats rng(11 + data_type_of<T>());
    for (int c : {1, 3, 4})
        for (int w : {vector_width(c) - 1, 19, 30})
            for (prim_size k : kernels) {
                run<T> r{c, w, 5, k.width, k.height, prim_round_half_away, {}, {}, {}};
                for (int i = 0; i < k.width * k.height; ++i)
                    r.kernel.push_back(float(int(rng.next() % 2001) - 1000) / 3000.0f);
                r.src.resize(size_t(r.src_row()) * (r.h + k.height - 1));
                for (T& s : r.src)
                    s = T(rng.next());
                prim_expect_same_at_every_level([&] {
                    r.go();
                    return prim_bytes(r.dst);
                });
                for (int y = 0; y < r.h; ++y)
                    for (int x = 0; x < w; ++x)
                        for (int ch = 0; ch < c; ++ch)
                            ASSERT_LE(
                                std::fabs(double(r.out(x, y, ch)) - rounded<T>(r.exact(x, y, ch), prim_round_near)),
                                1.0)
                                << c << " " << w << " " << k.width << "x" << k.height;
            }
}

TEST(conv_rows_ftaps, random_taps_same_bytes_at_every_level)
{
    random_taps_every_level<uint8_t>();
    random_taps_every_level<int16_t>();
    random_taps_every_level<uint16_t>();
}

} // namespace
