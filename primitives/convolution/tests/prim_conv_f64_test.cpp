// The double convolution: its record, the row, column and two-dimensional
// filters against a long-double reference, bit for bit against references
// that follow the fixed orders of addition, the generic driver with every
// border rule, checks that write nothing, the caller's rounding kept, and
// the same bytes at every level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "primitives/convolution/prim_conv.h"
#include "primitives/convolution/prim_conv_f64.h"
#include "primitives/convolution/tests/border_reference.h"
#include "primitives/convolution/tests/conv_test_support.h"
#include "primitives/dispatch/prim_fp.h"
#include "primitives/dispatch/testing/prim_fake_cpu.h"
#include "primitives/dispatch/testing/prim_level_testing.h"

namespace {

using namespace conv_testing;
using framed = border_testing::framed_image<double>;
using border = border_testing::border_case<double>;

// ---- references ----

// The taps as the routines receive them (the kernel rotated), and tap (k, m)
// of the kernel as written.
struct kernel64 {
    int32_t kw, kh;
    std::vector<double> written, rotated;
    kernel64(int32_t w, int32_t h, uint64_t seed) : kw(w), kh(h)
    {
        written = random_floats(seed).doubles(size_t(w) * h);
        rotated.assign(written.rbegin(), written.rend());
    }
    double tap(int64_t k, int64_t m) const { return written[size_t(k * kw + m)]; }
};

// Output pixel at window `win` (stride in doubles) in long double, with the
// sum of magnitudes for the tolerance.
struct exact_sum {
    long double sum = 0, mag = 0;
};
exact_sum long_sum(const double* win, int64_t stride, const kernel64& K)
{
    exact_sum e;
    for (int64_t k = 0; k < K.kh; ++k)
        for (int64_t m = 0; m < K.kw; ++m) {
            const long double p = (long double)K.tap(k, m) * win[k * stride + m];
            e.sum += p;
            e.mag += std::fabs(p);
        }
    return e;
}

// Within the error bound of a sum of n double products in any grouping.
void expect_close(double got, const exact_sum& e, int64_t n, const char* what)
{
    const long double bound = e.mag * (n + 2) * 0x1p-52L + 1e-300L;
    EXPECT_LE(std::fabs((long double)got - e.sum), bound) << what;
}

// The bit pattern of a double: the orders are checked bit for bit, the sign
// of a zero included.
uint64_t bits(double v)
{
    uint64_t b = 0;
    std::memcpy(&b, &v, 8);
    return b;
}

// A value by the fixed order of addition where the routines must follow one
// (`fixed`), or by some order where the grouping is free.
struct ordered {
    double v;
    bool fixed;
};

// One kernel row of t taps, tap i weighting s[i]: the product for one tap,
// groups of four for 4, 8 and 12, the generic order for 6, 10, 14, 16 and
// from 17 on (its alignment step read off the address of s). The members of
// the other counts group freely.
ordered row_order(const double* s, const kernel64& K)
{
    const int64_t t = K.kw;
    auto p = [&](int64_t i) { return K.tap(0, i) * s[i]; };
    if (t == 1)
        return {p(0), true};
    if (t == 4 || t == 8 || t == 12) {
        double d = (p(0) + p(1)) + (p(2) + p(3));
        for (int64_t g = 4; g < t; g += 4)
            d = ((p(g) + p(g + 1)) + (p(g + 2) + p(g + 3))) + d;
        return {d, true};
    }
    const bool member = t == 2 || (t <= 15 && t % 2 == 1);
    double v = p(0);
    int64_t i = 1;
    if (!member && t - i >= 8) {
        if (reinterpret_cast<uintptr_t>(s + i) % 16 != 0)
            v = v + p(i++);
        double a[8] = {v, 0, 0, 0, 0, 0, 0, 0}; // a0 lanes 0 and 1, a1, a2, a3
        for (; t - i >= 8; i += 8)
            for (int j = 0; j < 8; ++j)
                a[j] = a[j] + p(i + j);
        v = ((a[0] + a[2]) + (a[4] + a[6])) + ((a[1] + a[3]) + (a[5] + a[7]));
    }
    for (; i < t; ++i)
        v = v + p(i);
    return {v, !member};
}

// One kernel column, tap k weighting s[k * stride], in the plain column
// order: columns in the groups of four (x below width rounded down to 4) sum
// even and odd taps pairwise apart; the last columns take eight taps a step
// in two-lane accumulators from eight taps on, the rest one by one.
ordered column_order(const double* s, int64_t stride, const kernel64& K, int32_t x, int32_t width)
{
    const int64_t kh = K.kh;
    auto p = [&](int64_t k) { return K.tap(k, 0) * s[k * stride]; };
    if (kh == 1)
        return {p(0), true};
    if (x < width / 4 * 4) {
        double e = 0, o = 0;
        for (int64_t k = 0; k + 1 < kh; k += 2) {
            e = e + p(k);
            o = o + p(k + 1);
        }
        double v = e + o;
        if (kh & 1)
            v = v + p(kh - 1);
        return {v, true};
    }
    int64_t k = 0;
    double v = 0;
    if (kh >= 8) {
        double a[8] = {};
        for (; kh - k >= 8; k += 8)
            for (int j = 0; j < 8; ++j)
                a[j] = a[j] + p(k + j);
        v = ((a[0] + a[2]) + (a[4] + a[6])) + ((a[1] + a[3]) + (a[5] + a[7]));
    } else {
        v = p(k++);
    }
    for (; k < kh; ++k)
        v = v + p(k);
    return {v, true};
}

// The two-dimensional order: each kernel row cut into groups (up to five
// columns one group, taken a tap at a time for one or two; six as two
// threes; else groups of four and a rest of three, five or six, the six as
// two threes), every group of four of every kernel row added to the
// destination in turn, then the rest of every kernel row, the first group
// stored. Inside a group of three or five the grouping is free; these sums
// take (a + b) + c and ((a + b) + (c + d)) + e, as the filter does, so that
// the cut and the order of the groups are checked bit for bit.
ordered grid_order(const double* win, int64_t stride, const kernel64& K)
{
    auto p = [&](int64_t k, int64_t m) { return K.tap(k, m) * win[k * stride + m]; };
    auto group = [&](int64_t k, int64_t m, int64_t n) {
        switch (n) {
        case 1:
            return p(k, m);
        case 3:
            return (p(k, m) + p(k, m + 1)) + p(k, m + 2);
        case 4:
            return (p(k, m) + p(k, m + 1)) + (p(k, m + 2) + p(k, m + 3));
        default:
            return ((p(k, m) + p(k, m + 1)) + (p(k, m + 2) + p(k, m + 3))) + p(k, m + 4);
        }
    };
    const int64_t kw = K.kw;
    int64_t fours = 0;
    if (kw >= 7)
        fours = kw % 4 == 0 || kw % 4 == 3 ? kw / 4 : kw / 4 - 1;
    const int64_t rest = kw - 4 * fours;
    std::vector<int64_t> rest_groups; // sizes, left to right
    if (rest == 6)
        rest_groups = {3, 3};
    else if (rest <= 2)
        rest_groups.assign(size_t(rest), 1);
    else
        rest_groups = {rest};
    double d = 0;
    bool first = true;
    auto add = [&](double g) {
        d = first ? g : g + d;
        first = false;
    };
    for (int64_t k = 0; k < K.kh; ++k)
        for (int64_t g = 0; g < fours; ++g)
            add(group(k, 4 * g, 4));
    for (int64_t k = 0; k < K.kh; ++k) {
        int64_t m = 4 * fours;
        for (int64_t n : rest_groups) {
            add(group(k, m, n));
            m += n;
        }
    }
    return {d, true};
}

// Output pixel x of a rectangle `width` wide whose window origin is `win`:
// the order the shape asks for. `work` tells whether a work area was given
// (wide columns of three or more taps then take the freely grouped form).
ordered pixel_order(const double* win, int64_t stride, const kernel64& K, int32_t x, int32_t width, bool work)
{
    if (K.kw == 1) {
        if (K.kh > 2 && width > 15 && work)
            return {0, false};
        return column_order(win, stride, K, x, width);
    }
    if (K.kh == 1)
        return row_order(win, K);
    return grid_order(win, stride, K);
}

// A work area as the driver gives it, and a record built by prim_conv_init_f64.
struct setup64 {
    std::vector<uint8_t> spec, buffer;
    setup64(const kernel64& K, prim_size image)
    {
        int32_t ss = 0, bs = 0;
        EXPECT_EQ(prim_conv_sizes({K.kw, K.kh}, image, prim_type_f64, prim_type_f64, 1, &ss, &bs), prim_status_ok);
        spec.assign(size_t(ss), 0);
        buffer.assign(size_t(bs), 0);
        EXPECT_EQ(prim_conv_init_f64(K.written.data(), {K.kw, K.kh}, spec.data()), prim_status_ok);
        EXPECT_EQ(std::vector<double>(record()->kernel_f64, record()->kernel_f64 + K.rotated.size()), K.rotated);
    }
    prim_conv_spec* record()
    {
        return reinterpret_cast<prim_conv_spec*>(spec.data() +
                                                 ((64 - reinterpret_cast<uintptr_t>(spec.data()) % 64) % 64));
    }
    // The work area behind the band area of this image (the driver's layout).
    uint8_t* work(prim_size image)
    {
        return conv_testing::driver_work(buffer.data(), record()->kernel_width, record()->kernel_height, image.width,
                                         image.height, 8);
    }
};

// ---- the record ----

TEST(conv_f64_init, taps_rotated_wherever_the_kernel_lies)
{
    const double kernel[] = {1.5, -2.25, 3.0, 0x1p-60, -5.0, 6.125};
    const std::vector<double> want{6.125, -5.0, 0x1p-60, 3.0, -2.25, 1.5};
    int32_t ss = 0, bs = 0;
    ASSERT_EQ(prim_conv_sizes({3, 2}, {9, 9}, prim_type_f64, prim_type_f64, 1, &ss, &bs), prim_status_ok);
    // The kernel apart, at the start of the tap area, and overlapping it by
    // some doubles: the same record, nothing written past the record's size.
    for (int shift : {-100, 0, 1, 3, 5, -3}) {
        std::vector<uint8_t> block(size_t(ss) + 64, 0xA5);
        auto* rec = reinterpret_cast<prim_conv_spec*>(block.data() +
                                                      ((64 - reinterpret_cast<uintptr_t>(block.data()) % 64) % 64));
        const double* from = kernel;
        // Where the test's own copy of the kernel ends: a copy shifted past
        // the tap area may reach beyond the record's size (by the block's
        // alignment), and those bytes are not the builder's.
        size_t copied_to = 0;
        if (shift != -100) {
            double* at = reinterpret_cast<double*>(reinterpret_cast<uint8_t*>(rec) + 128) + shift;
            std::memcpy(at, kernel, sizeof kernel);
            from = at;
            copied_to = size_t(reinterpret_cast<uint8_t*>(at) + sizeof kernel - block.data());
        }
        rec->int_divisor = 777; // the integer-tap form is left alone
        ASSERT_EQ(prim_conv_init_f64(from, {3, 2}, block.data()), prim_status_ok);
        EXPECT_EQ(rec->kernel_width, 3);
        EXPECT_EQ(rec->kernel_height, 2);
        EXPECT_EQ(rec->channels, 1);
        EXPECT_EQ(rec->int_divisor, 777);
        ASSERT_EQ(reinterpret_cast<uint8_t*>(rec->kernel_f64), reinterpret_cast<uint8_t*>(rec) + 128);
        EXPECT_EQ(std::vector<double>(rec->kernel_f64, rec->kernel_f64 + 6), want) << shift;
        for (size_t i = std::max(size_t(ss), copied_to); i < block.size(); ++i)
            ASSERT_EQ(block[i], 0xA5) << "byte " << i << " past the record";
    }
    // The float convolution refuses a record of double data (it has no float
    // kernel) and writes nothing.
    {
        std::vector<uint8_t> spec(size_t(ss), 0), buffer(size_t(bs) + 4096, 0x11);
        ASSERT_EQ(prim_conv_init_f64(kernel, {3, 2}, spec.data()), prim_status_ok);
        std::vector<float> src(81, 1.0f), dst(81, 3.0f);
        const std::vector<uint8_t> before = buffer;
        EXPECT_EQ(prim_conv_f32(src.data(), 36, dst.data(), 36, {9, 9}, prim_border_replicate, nullptr, spec.data(),
                                buffer.data()),
                  prim_status_bad_data_type);
        EXPECT_EQ(dst, std::vector<float>(81, 3.0f));
        EXPECT_EQ(buffer, before);
    }
    // Refusals write nothing; the float builder refuses double data.
    std::vector<uint8_t> block(size_t(ss), 0x5A);
    const float narrow[6] = {};
    EXPECT_EQ(prim_conv_init_f64(nullptr, {3, 2}, block.data()), prim_status_null_pointer);
    EXPECT_EQ(prim_conv_init_f64(kernel, {3, 2}, nullptr), prim_status_null_pointer);
    EXPECT_EQ(prim_conv_init_f64(kernel, {0, 2}, block.data()), prim_status_bad_size);
    EXPECT_EQ(prim_conv_init(narrow, {3, 2}, prim_type_f64, 1, 1, block.data()), prim_status_bad_data_type);
    EXPECT_EQ(block, std::vector<uint8_t>(size_t(ss), 0x5A));
    // The record holds pointers into its block: compare what they reach.
    prim_expect_same_at_every_level([&] {
        std::vector<uint8_t> built(size_t(ss), 0);
        const prim_status st = prim_conv_init_f64(kernel, {3, 2}, built.data());
        const auto* rec = reinterpret_cast<const prim_conv_spec*>(
            built.data() + ((64 - reinterpret_cast<uintptr_t>(built.data()) % 64) % 64));
        std::vector<double> seen(rec->kernel_f64, rec->kernel_f64 + 6);
        seen.push_back(rec->kernel_width);
        seen.push_back(rec->kernel_height);
        seen.push_back(rec->kind);
        seen.push_back(rec->channels);
        return prim_bytes(st, seen);
    });
}

// ---- the filters, checked directly ----

struct shape {
    int32_t kw, kh, w, h;
};

// Every kernel shape class (each row member, the groups of four, the generic
// row with and without its alignment step, plain and cached columns, every
// cut of the two-dimensional filter) on rows that start on and off 16-byte
// boundaries: within the long-double bound, bit for bit where the order is
// fixed, nothing written beside the destination.
TEST(conv_f64, every_shape_against_references)
{
    std::vector<shape> shapes;
    for (int32_t t = 1; t <= 19; ++t)
        shapes.push_back({t, 1, 23, 3});
    for (int32_t t : {25, 33})
        shapes.push_back({t, 1, 9, 2});
    for (int32_t kh : {1, 2, 3, 5, 8, 9, 17})
        for (int32_t w : {7, 15, 16, 33})
            shapes.push_back({1, kh, w, 4});
    for (int32_t kw = 2; kw <= 17; ++kw)
        shapes.push_back({kw, 3, 21, 3});
    shapes.push_back({4, 4, 300, 2}); // more than one chunk of a row
    shapes.push_back({2, 7, 5, 5});
    int seed = 0;
    for (const shape& sh : shapes)
        for (int32_t misalign : {0, 1}) {
            const kernel64 K(sh.kw, sh.kh, uint64_t(sh.kw * 40 + sh.kh));
            const int64_t sstride = sh.w + sh.kw - 1 + 3, dstride = sh.w + 2;
            random_floats rnd(uint64_t(++seed));
            std::vector<double> src = rnd.doubles(size_t(sstride * (sh.h + sh.kh) + 2));
            const double* origin = src.data() + misalign;
            std::vector<double> dst(size_t(dstride * sh.h + 1), 42.0);
            std::vector<uint8_t> work(size_t(32 * sh.kh + 64 * sh.kw * sh.kh + 256));
            ASSERT_EQ(prim_conv_f64(origin, int32_t(sstride * 8), dst.data() + misalign, int32_t(dstride * 8),
                                    {sh.w, sh.h}, K.rotated.data(), {sh.kw, sh.kh}, {(sh.kw - 1) / 2, (sh.kh - 1) / 2},
                                    work.data()),
                      prim_status_ok);
            for (int32_t y = 0; y < sh.h; ++y)
                for (int32_t x = 0; x < sh.w; ++x) {
                    const double* win = origin + y * sstride + x;
                    const double got = dst[size_t(misalign + y * dstride + x)];
                    expect_close(got, long_sum(win, sstride, K), int64_t{sh.kw} * sh.kh, "sum");
                    const ordered want = pixel_order(win, sstride, K, x, sh.w, true);
                    if (want.fixed) {
                        ASSERT_EQ(bits(got), bits(want.v)) << "kernel " << sh.kw << "x" << sh.kh << " width " << sh.w
                                                           << " at " << x << "," << y << " misalign " << misalign;
                    }
                }
            for (int32_t y = 0; y < sh.h; ++y)
                for (int64_t x = sh.w; x < dstride; ++x)
                    ASSERT_EQ(dst[size_t(misalign + y * dstride + x)], 42.0);
            if (misalign) {
                ASSERT_EQ(dst[0], 42.0);
            }
        }
}

// Without a work area the columns take the plain order at any width.
TEST(conv_f64, columns_without_work_area_follow_the_plain_order)
{
    for (int32_t kh : {3, 8, 11}) {
        const kernel64 K(1, kh, uint64_t(kh));
        const int32_t w = 38, h = 3;
        std::vector<double> src = random_floats(uint64_t(kh) + 9).doubles(size_t(w * (h + kh)));
        std::vector<double> dst(size_t(w * h));
        ASSERT_EQ(prim_conv_f64_cols(src.data(), w * 8, dst.data(), w * 8, {w, h}, K.rotated.data(), kh, nullptr),
                  prim_status_ok);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                ASSERT_EQ(bits(dst[size_t(y * w + x)]), bits(column_order(src.data() + y * w + x, w, K, x, w).v))
                    << kh << " at " << x << "," << y;
    }
    int32_t declined = -1;
    const kernel64 K(1, 2, 3);
    std::vector<double> src(64, 1.0), dst(32);
    uint8_t work[64];
    declined = prim_conv_f64_cols_cached(src.data(), 256, dst.data(), 256, 32, 1, K.rotated.data(), 2, work);
    EXPECT_EQ(declined, 0);
}

// The cached columns give the same bytes whether they stream the
// destination (a processor with a small cache) or not (no cache figure).
TEST(conv_f64, streamed_and_cached_columns_agree)
{
    const int32_t w = 263, h = 130; // 16 x W x H above 512 KiB
    const kernel64 K(1, 5, 77);
    std::vector<double> src = random_floats(5).doubles(size_t(w + 1) * (h + 5));
    std::vector<std::vector<double>> results;
    for (uint32_t descriptor : {0x43u, 0x00u}) {
        prim_fake_cpu cpu;
        cpu.set(2, 0, {0x00000001u | (descriptor << 8), 0, 0, 0});
        prim_scoped_level level(prim_hardware_level());
        std::vector<double> dst(size_t(w + 1) * h + 1, 9.0);
        uint8_t work[256];
        EXPECT_EQ(
            prim_conv_f64_cols(src.data(), (w + 1) * 8, dst.data() + 1, (w + 1) * 8, {w, h}, K.rotated.data(), 5, work),
            prim_status_ok);
        EXPECT_EQ(dst[0], 9.0);
        results.push_back(dst);
    }
    EXPECT_EQ(results[0], results[1]);
}

TEST(conv_f64, checks_in_order_write_nothing)
{
    const kernel64 K(3, 1, 1);
    std::vector<double> src(64, 1.0);
    uint8_t work[256];
    struct bad {
        int routine; // 0 prim_conv_f64 (3 x 2 kernel), 1 rows, 2 cols, 3 prim_conv_f64 (3 x 1)
        bool null_src, null_dst, null_taps, null_work;
        int32_t src_step, dst_step, w, h, taps;
        prim_status want;
    };
    const bad cases[] = {
        {0, false, false, false, true, 80, 64, 8, 2, 3, prim_status_null_pointer},
        {0, true, false, false, false, 80, 64, 8, 2, 3, prim_status_null_pointer},
        {0, false, false, true, false, 80, 64, 8, 2, 3, prim_status_null_pointer},
        {0, false, false, false, false, 80, 64, 0, 2, 3, prim_status_bad_size},
        {0, false, false, false, false, 80, 64, 8, 2, 0, prim_status_bad_size},
        {0, false, false, false, false, 56, 64, 8, 2, 3, prim_status_bad_step},
        {3, false, false, false, false, 72, 64, 8, 2, 3, prim_status_bad_step},
        {0, false, false, false, false, 84, 64, 8, 2, 3, prim_status_step_alignment},
        {0, false, false, false, false, 80, 68, 8, 2, 3, prim_status_step_alignment},
        {1, false, true, false, false, 80, 64, 8, 2, 3, prim_status_null_pointer},
        {1, false, false, false, false, 80, 64, 8, 0, 3, prim_status_bad_size},
        {1, false, false, false, false, 80, 64, 8, 2, 0, prim_status_bad_size},
        {1, false, false, false, false, 80, 56, 8, 2, 3, prim_status_bad_step},
        {1, false, false, false, false, 76, 64, 8, 2, 3, prim_status_bad_step},
        {1, false, false, false, false, 84, 64, 8, 2, 3, prim_status_step_alignment},
        {2, false, false, true, false, 64, 64, 8, 2, 3, prim_status_null_pointer},
        {2, false, false, false, false, 64, 64, 8, 2, 0, prim_status_bad_size},
        {2, false, false, false, false, 60, 64, 8, 2, 3, prim_status_bad_step},
        {2, false, false, false, false, 68, 64, 8, 2, 3, prim_status_step_alignment},
        {2, false, false, false, false, 64, 100, 8, 2, 3, prim_status_step_alignment},
    };
    for (const bad& c : cases) {
        std::vector<double> dst(64, 7.0);
        std::memset(work, 0x33, sizeof work);
        const double* s = c.null_src ? nullptr : src.data();
        double* d = c.null_dst ? nullptr : dst.data();
        const double* t = c.null_taps ? nullptr : K.rotated.data();
        uint8_t* wk = c.null_work ? nullptr : work;
        prim_status st = 0;
        if (c.routine == 0 || c.routine == 3)
            st = prim_conv_f64(s, c.src_step, d, c.dst_step, {c.w, c.h}, t, {c.taps, c.routine == 0 ? 2 : 1}, {1, 0},
                               wk);
        else if (c.routine == 1)
            st = prim_conv_f64_rows(s, c.src_step, d, c.dst_step, {c.w, c.h}, t, c.taps);
        else
            st = prim_conv_f64_cols(s, c.src_step, d, c.dst_step, {c.w, c.h}, t, c.taps, wk);
        EXPECT_EQ(st, c.want) << "routine " << c.routine << " steps " << c.src_step << "/" << c.dst_step;
        EXPECT_EQ(dst, std::vector<double>(64, 7.0));
        for (uint8_t b : work)
            ASSERT_EQ(b, 0x33);
    }
}

// ---- through the generic driver ----

// Every border rule (in-memory sides included) on images larger and smaller
// than the kernel, mirror included: within the long-double bound of the
// bordered image, bit for bit where the order is fixed (the generic row's
// alignment step depends on where the driver's copies lie, so those rows
// are held to the bound only), nothing written beside the destination.
TEST(conv_f64, every_border_rule_through_the_driver)
{
    const border borders[] = {
        {prim_border_replicate, 0},       {prim_border_mirror, 0},           {prim_border_const, 0.375},
        {prim_border_const | 0x10, -2.0}, {prim_border_replicate | 0x60, 0}, {prim_border_mirror | 0x90, 0},
        {prim_border_in_mem_all, 0},
    };
    const prim_size kernels[] = {{1, 1}, {2, 2}, {3, 3}, {1, 5}, {6, 1}, {4, 3}, {7, 7}, {13, 2}};
    const prim_size images[] = {{1, 1}, {2, 3}, {3, 2}, {5, 5}, {19, 6}, {40, 23}};
    int cases = 0;
    for (const border& b : borders)
        for (const prim_size k : kernels)
            for (const prim_size im : images) {
                const kernel64 K(k.width, k.height, uint64_t(k.width * 31 + k.height));
                framed img(im.width, im.height, 14, uint64_t(cases));
                random_floats rnd(uint64_t(cases) + 1000);
                for (double& v : img.mem)
                    v = rnd.double_value();
                setup64 setup(K, im);
                const int64_t dstride = im.width + 3;
                std::vector<double> dst(size_t(dstride * im.height + 5), 123.0);
                ASSERT_EQ(prim_conv_driver(img.image(), img.step(), dst.data(), int32_t(dstride * 8), im, k, b.type,
                                           &b.value, setup.record(), setup.buffer.data(), setup.work(im), prim_type_f64,
                                           1, 0),
                          0);
                const std::vector<double> bi = border_testing::bordered(img, k.width, k.height, b);
                const int64_t bw = im.width + k.width - 1;
                border_testing::for_each_rectangle(
                    k.width, k.height, im.width, im.height, b.type,
                    [&](int32_t x0, int32_t y0, int32_t rw, int32_t rh) {
                        for (int32_t y = y0; y < y0 + rh; ++y)
                            for (int32_t x = x0; x < x0 + rw; ++x) {
                                const double* win = bi.data() + y * bw + x;
                                const double got = dst[size_t(y * dstride + x)];
                                expect_close(got, long_sum(win, bw, K), int64_t{k.width} * k.height, "sum");
                                ordered want = pixel_order(win, bw, K, x - x0, rw, true);
                                if (k.height == 1 && k.width >= 9)
                                    want.fixed = false;
                                if (want.fixed) {
                                    ASSERT_EQ(bits(got), bits(want.v))
                                        << "border " << b.type << " kernel " << k.width << "x" << k.height << " image "
                                        << im.width << "x" << im.height << " at " << x << "," << y;
                                }
                            }
                    });
                for (int32_t y = 0; y < im.height; ++y)
                    for (int64_t x = im.width; x < dstride; ++x)
                        ASSERT_EQ(dst[size_t(y * dstride + x)], 123.0);
                ++cases;
            }
}

// A kernel of double taps that floats cannot hold: [a, b, c] gives
// a s(x - 1) + b s(x) + c s(x + 1), not flipped (values whose sums are exact
// in any grouping).
TEST(conv_f64, kernel_applied_as_handed_over)
{
    kernel64 exact(3, 1, 0);
    const double a = 1.0 + 0x1p-30, b = 2.0, c = 0x1p-35;
    exact.written = {a, b, c};
    exact.rotated.assign(exact.written.rbegin(), exact.written.rend());
    setup64 setup(exact, {4, 1});
    const double s[] = {3.0, 0x1p20, 0x1p30, 1000.0};
    double d[4];
    const double zero = 0.0;
    ASSERT_EQ(prim_conv_driver(s, 32, d, 32, {4, 1}, {3, 1}, prim_border_const, &zero, setup.record(),
                               setup.buffer.data(), setup.work({4, 1}), prim_type_f64, 1, 0),
              0);
    EXPECT_EQ(d[0], 6.0 + 0x1p-15);
    EXPECT_EQ(d[1], 0x1p21 + 3.0 + 0x1p-5 + 3 * 0x1p-30);
}

// Combinations without a row driver are refused before anything is written,
// whatever index they would reach.
TEST(conv_f64, driver_refuses_combinations_it_has_no_row_driver_for)
{
    const kernel64 K(3, 3, 4);
    setup64 setup(K, {8, 8});
    std::vector<double> src(64, 1.0), dst(64, 5.0);
    const std::vector<uint8_t> buffer_before = setup.buffer;
    const double zero = 0.0;
    struct combo {
        int32_t type, channels, tap_form;
    };
    const combo combos[] = {{prim_type_f64, 3, 0},
                            {prim_type_f64, 1, 1},
                            {prim_type_f64, 1, -1},
                            {prim_type_f64, 5, 0},
                            {prim_type_u16, 1, 2},
                            {11, 1, 0},
                            // Forms past the table's rows for 8-bit data
                            // would reach the double driver's slot.
                            {prim_type_u8, 1, 2},
                            {prim_type_u8, 4, 2},
                            {prim_type_s16, 1, 3}};
    for (const combo& c : combos) {
        EXPECT_EQ(prim_conv_driver(src.data(), 64, dst.data(), 64, {8, 8}, {3, 3}, prim_border_const, &zero,
                                   setup.record(), setup.buffer.data(), setup.work({8, 8}), c.type, c.channels,
                                   c.tap_form),
                  prim_status_bad_data_type)
            << c.type << " " << c.channels << " " << c.tap_form;
        EXPECT_EQ(dst, std::vector<double>(64, 5.0));
        EXPECT_EQ(setup.buffer, buffer_before);
    }
}

// Every level gives the same bytes, and no call changes the caller's
// floating-point control.
TEST(conv_f64, same_bytes_at_every_level_and_rounding_mode_kept)
{
    const shape shapes[] = {{3, 3, 61, 37}, {1, 7, 40, 9},  {1, 2, 40, 9}, {5, 1, 33, 5}, {10, 1, 33, 5},
                            {20, 1, 30, 4}, {13, 4, 50, 6}, {6, 6, 17, 9}, {8, 2, 17, 3}, {9, 9, 5, 4}};
    const border borders[] = {{prim_border_const, 0.0}, {prim_border_mirror, 0}, {prim_border_replicate | 0x30, 0}};
    for (const shape& sh : shapes) {
        const kernel64 K(sh.kw, sh.kh, uint64_t(sh.kw + sh.kh));
        framed img(sh.w, sh.h, 10, uint64_t(sh.w));
        random_floats rnd(uint64_t(sh.h));
        for (double& v : img.mem)
            v = rnd.double_value();
        setup64 setup(K, {sh.w, sh.h});
        for (const border& b : borders)
            prim_expect_same_at_every_level([&] {
                std::vector<double> out(size_t(sh.w) * sh.h);
                const int32_t st = prim_conv_driver(img.image(), img.step(), out.data(), sh.w * 8, {sh.w, sh.h},
                                                    {sh.kw, sh.kh}, b.type, &b.value, setup.record(),
                                                    setup.buffer.data(), setup.work({sh.w, sh.h}), prim_type_f64, 1, 0);
                return prim_bytes(st, out);
            });
        for (uint32_t mode : {prim_rounding_up, prim_rounding_toward_zero}) {
            scoped_env env({mode, true});
            const uint32_t before = prim_read_fp_control();
            std::vector<double> out(size_t(sh.w) * sh.h);
            prim_conv_driver(img.image(), img.step(), out.data(), sh.w * 8, {sh.w, sh.h}, {sh.kw, sh.kh},
                             prim_border_mirror, nullptr, setup.record(), setup.buffer.data(), setup.work({sh.w, sh.h}),
                             prim_type_f64, 1, 0);
            EXPECT_EQ(prim_read_fp_control() & ~prim_mxcsr_flags, before & ~prim_mxcsr_flags);
        }
    }
}

} // namespace
