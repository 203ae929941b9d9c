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
#include <utility>
#include <vector>

#include "primitives/convolution/prim_conv.h"
#include "primitives/convolution/prim_conv_rows.h"
#include "primitives/convolution/tests/conv_test_support.h"
#include "primitives/dispatch/testing/prim_level_testing.h"
#include "primitives/vector/prim_vec_convert.h"

namespace {

uint32_t bits_of(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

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

// ---- The named row kernels ----------------------------------------------

template <typename T>
struct row_kernels {
    void (*single)(const T*, float*, int32_t, const float*, int32_t, int32_t);
    void (*pair)(const T*, float*, float*, int32_t, const float*, const float*, int32_t, int32_t);
};

template <typename T>
row_kernels<T> kernels_of(int c)
{
    if constexpr (std::is_same_v<T, uint8_t>)
        return c == 1   ? row_kernels<T>{prim_conv_row_ftaps_u8_kernel, prim_conv_row_pair_ftaps_u8_kernel}
               : c == 3 ? row_kernels<T>{prim_conv_row_ftaps_c3_u8_kernel, prim_conv_row_pair_ftaps_c3_u8_kernel}
                        : row_kernels<T>{prim_conv_row_ftaps_c4_u8_kernel, prim_conv_row_pair_ftaps_c4_u8_kernel};
    else if constexpr (std::is_same_v<T, int16_t>)
        return c == 1   ? row_kernels<T>{prim_conv_row_ftaps_s16_kernel, prim_conv_row_pair_ftaps_s16_kernel}
               : c == 3 ? row_kernels<T>{prim_conv_row_ftaps_c3_s16_kernel, prim_conv_row_pair_ftaps_c3_s16_kernel}
                        : row_kernels<T>{prim_conv_row_ftaps_c4_s16_kernel, prim_conv_row_pair_ftaps_c4_s16_kernel};
    else
        return c == 1   ? row_kernels<T>{prim_conv_row_ftaps_u16_kernel, prim_conv_row_pair_ftaps_u16_kernel}
               : c == 3 ? row_kernels<T>{prim_conv_row_ftaps_c3_u16_kernel, prim_conv_row_pair_ftaps_c3_u16_kernel}
                        : row_kernels<T>{prim_conv_row_ftaps_c4_u16_kernel, prim_conv_row_pair_ftaps_c4_u16_kernel};
}

// The sum a kernel leaves in sample s of its work row, restated from its
// order: taps in groups of four from the left (a last group of 2, 3 or 5);
// a storing group sums its products from the first, an accumulating one
// adds them to the running value one by one, the two-row kernel's five-tap
// group after its third product; the last n mod 4 samples sum all products
// first (from 0, signed samples from the first product) and add the running
// value after.
template <typename T>
float kernel_sum(const T* src, int64_t s, int64_t n, int c, const float* taps, int kw, bool store, float value,
                 bool pair)
{
    // Signed 16-bit samples meet taps prescaled by 2^-16 as s * 65536.
    auto p = [&](int t) {
        const T v = src[s + int64_t(t) * c];
        return taps[4 * t] * (std::is_same_v<T, int16_t> ? float(int32_t{v} * 65536) : float(v));
    };
    if (s >= n / 4 * 4) {
        // From 0 but for signed samples, which start at the first product.
        float sum = std::is_same_v<T, int16_t> ? p(0) : 0.0f + p(0);
        for (int t = 1; t < kw; ++t)
            sum = sum + p(t);
        return store ? sum : sum + value;
    }
    float v = value;
    for (int t0 = 0; t0 < kw;) {
        const int left = kw - t0, g = left == 2 || left == 3 || left == 5 ? left : 4;
        if (store && t0 == 0) {
            v = p(0);
            for (int k = 1; k < g; ++k)
                v = v + p(k);
        } else if (pair && g == 5) {
            v = ((((p(t0) + p(t0 + 1)) + p(t0 + 2)) + v) + p(t0 + 3)) + p(t0 + 4);
        } else {
            for (int k = 0; k < g; ++k)
                v = v + p(t0 + k);
        }
        t0 += g;
    }
    return v;
}

template <typename T>
void narrow_row(const float* row, T* out, int32_t n)
{
    if constexpr (std::is_same_v<T, uint8_t>)
        prim_vec_convert_f32_u8(row, out, n, prim_round_near, 0);
    else if constexpr (std::is_same_v<T, int16_t>)
        prim_vec_convert_f32_s16(row, out, n, prim_round_near, 0);
    else
        prim_vec_convert_f32_u16(row, out, n, prim_round_near, 0);
}

// Every named kernel against the restated order, bit for bit; then the
// kernels run in the two-row schedule give the driver's bytes; both the same
// at every level.
template <typename T>
void named_kernels_against_order_and_driver()
{
    const prim_size kernels[] = {{3, 1}, {3, 3}, {4, 2}, {5, 3}, {6, 2}, {7, 4}, {9, 3}, {13, 2}};
    random_floats rng(31 + data_type_of<T>());
    for (int c : {1, 3, 4})
        for (int w : {vector_width(c), 23})
            for (prim_size k : kernels) {
                SCOPED_TRACE(testing::Message()
                             << "channels " << c << " width " << w << " kernel " << k.width << "x" << k.height);
                run<T> r{c, w, 5, k.width, k.height, prim_round_near, {}, {}, {}};
                for (int i = 0; i < k.width * k.height; ++i)
                    r.kernel.push_back(float(int(rng.next() % 2001) - 1000) / 9000.0f);
                r.src.resize(size_t(r.src_row()) * (r.h + k.height - 1));
                for (T& v : r.src)
                    v = T(rng.next());
                int32_t spec_size = 0, buffer_size = 0;
                ASSERT_EQ(prim_conv_sizes(k, {w, r.h}, data_type_of<T>(), prim_type_f32, c, &spec_size, &buffer_size),
                          prim_status_ok);
                std::vector<uint8_t> block(static_cast<size_t>(spec_size));
                ASSERT_EQ(prim_conv_init(r.kernel.data(), k, data_type_of<T>(), c, prim_round_near, block.data()),
                          prim_status_ok);
                const auto* spec = reinterpret_cast<const prim_conv_spec*>(
                    block.data() + ((64 - reinterpret_cast<uintptr_t>(block.data()) % 64) % 64));
                const row_kernels<T> named = kernels_of<T>(c);
                const int32_t n = w * c;
                auto window_row = [&](int y) { return r.src.data() + size_t(y) * r.src_row(); };
                auto tap_row = [&](int j) { return spec->taps + 4 * k.width * j; };

                // One call of each kernel from a known running value.
                for (int j : {0, 1, 2}) {
                    std::vector<float> a(static_cast<size_t>(n)), b(static_cast<size_t>(n));
                    for (int32_t i = 0; i < n; ++i) {
                        a[size_t(i)] = float(i % 7) - 3.25f;
                        b[size_t(i)] = float(i % 5) + 0.125f;
                    }
                    const std::vector<float> a0 = a, b0 = b;
                    named.single(window_row(1), a.data(), n, tap_row(0), k.width, j);
                    if (j >= 1)
                        named.pair(window_row(2), b.data(), a.data(), n, tap_row(0), tap_row(0), k.width, j);
                    for (int32_t i = 0; i < n; ++i) {
                        const float single =
                            kernel_sum(window_row(1), i, n, c, tap_row(0), k.width, j == 0, a0[size_t(i)], false);
                        if (j == 0) {
                            ASSERT_EQ(bits_of(a[size_t(i)]), bits_of(single)) << "single, sample " << i;
                            continue;
                        }
                        ASSERT_EQ(bits_of(b[size_t(i)]), bits_of(kernel_sum(window_row(2), i, n, c, tap_row(0), k.width,
                                                                            false, b0[size_t(i)], true)))
                            << "pair row A, j " << j << ", sample " << i;
                        ASSERT_EQ(bits_of(a[size_t(i)]), bits_of(kernel_sum(window_row(2), i, n, c, tap_row(0), k.width,
                                                                            j == 1, single, true)))
                            << "pair row B, j " << j << ", sample " << i;
                    }
                }

                // The driver's schedule: rows in pairs, the last odd row alone.
                prim_expect_same_at_every_level([&] {
                    std::vector<T> by_kernels(size_t(n) * r.h);
                    std::vector<float> a(static_cast<size_t>(n)), b(static_cast<size_t>(n));
                    int y = 0;
                    for (; y + 1 < r.h; y += 2) {
                        named.single(window_row(y), a.data(), n, tap_row(0), k.width, 0);
                        for (int j = 1; j < k.height; ++j)
                            named.pair(window_row(y + j), a.data(), b.data(), n, tap_row(j), tap_row(j - 1), k.width,
                                       j);
                        named.single(window_row(y + k.height), b.data(), n, tap_row(k.height - 1), k.width,
                                     k.height - 1);
                        narrow_row(a.data(), by_kernels.data() + size_t(y) * n, n);
                        narrow_row(b.data(), by_kernels.data() + size_t(y + 1) * n, n);
                    }
                    for (int j = 0; j < k.height; ++j)
                        named.single(window_row(y + j), a.data(), n, tap_row(j), k.width, j);
                    narrow_row(a.data(), by_kernels.data() + size_t(y) * n, n);

                    std::vector<T> by_driver(size_t(n) * r.h);
                    std::vector<float> work(size_t(2 * ((n + 3) / 4 * 4) + 8));
                    float* aligned = work.data() + ((16 - reinterpret_cast<uintptr_t>(work.data()) % 16) % 16) / 4;
                    const T* origin = r.src.data() + size_t((k.height - 1) / 2) * r.src_row() + (k.width - 1) / 2 * c;
                    driver_of<T>(c)(origin, r.src_row() * int32_t(sizeof(T)), by_driver.data(), n * int32_t(sizeof(T)),
                                    w, r.h, spec, reinterpret_cast<uint8_t*>(aligned));
                    EXPECT_EQ(by_kernels, by_driver);
                    return prim_bytes(by_kernels);
                });
            }
}

TEST(conv_rows_ftaps, named_row_kernels_follow_their_order_and_give_the_drivers_bytes)
{
    named_kernels_against_order_and_driver<uint8_t>();
    named_kernels_against_order_and_driver<int16_t>();
    named_kernels_against_order_and_driver<uint16_t>();
}

// Negative taps on zero samples: every product is -0. Groups of four keep
// -0, as they start from their first product or from a running -0; the last
// n mod 4 samples add their products to 0 and give +0 for unsigned samples,
// while signed ones start from the first product and keep -0. Both kernels,
// storing and accumulating, at every level.
template <typename T>
void signed_zero_sums()
{
    constexpr uint32_t minus_zero = 0x80000000u;
    const uint32_t tail_bits = std::is_same_v<T, int16_t> ? minus_zero : 0u;
    for (int c : {1, 3})
        for (int kw : {3, 5, 6}) {
            SCOPED_TRACE(testing::Message() << "channels " << c << " taps " << kw);
            const int32_t w = c == 1 ? 19 : 5, n = w * c; // a tail of three samples
            const std::vector<T> window(size_t(n + c * (kw - 1)), T(0));
            std::vector<float> tap_store(size_t(4 * kw + 4));
            float* taps = tap_store.data() + ((16 - reinterpret_cast<uintptr_t>(tap_store.data()) % 16) % 16) / 4;
            for (int i = 0; i < 4 * kw; ++i)
                taps[i] = -0.5f;
            const row_kernels<T> named = kernels_of<T>(c);
            prim_expect_same_at_every_level([&] {
                std::vector<float> single(size_t(n), -0.0f), a(size_t(n), -0.0f), b(size_t(n), -0.0f);
                std::vector<float> a2 = a, b2 = b;
                named.single(window.data(), single.data(), n, taps, kw, 0);
                named.pair(window.data(), a.data(), b.data(), n, taps, taps, kw, 1);
                named.pair(window.data(), a2.data(), b2.data(), n, taps, taps, kw, 2);
                const std::pair<const char*, const std::vector<float>*> rows[] = {{"single, storing", &single},
                                                                                  {"pair row A", &a},
                                                                                  {"pair row B, storing", &b},
                                                                                  {"pair row A, j 2", &a2},
                                                                                  {"pair row B, j 2", &b2}};
                for (const auto& [name, row] : rows)
                    for (int32_t i = 0; i < n; ++i)
                        EXPECT_EQ(bits_of((*row)[size_t(i)]), i < n / 4 * 4 ? minus_zero : tail_bits)
                            << name << ", sample " << i;
                return prim_bytes(single, a, b, a2, b2);
            });
        }
}

TEST(conv_rows_ftaps, tails_of_minus_zero_products)
{
    signed_zero_sums<uint8_t>();
    signed_zero_sums<int16_t>();
    signed_zero_sums<uint16_t>();
}

} // namespace
