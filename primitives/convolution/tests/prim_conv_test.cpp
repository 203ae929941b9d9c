// The convolution with borders: sizes, convolution record, argument checks, and
// results against a double-precision reference under every border rule and
// against single-precision references that follow the summation order of
// each rectangle bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "primitives/convolution/prim_conv.h"
#include "primitives/convolution/tests/border_reference.h"
#include "primitives/convolution/tests/conv_test_support.h"
#include "primitives/convolution/tests/unrolled_reference.h"
#include "primitives/dispatch/prim_fp.h"
#include "primitives/dispatch/testing/prim_level_testing.h"
#include "primitives/image/prim_image_border.h"

namespace {

using namespace conv_testing;

// Result of one size query: the status and the two byte counts the query writes, the spec size and
// the work buffer size.
struct sizes {
    prim_status status;
    int32_t spec, buffer;
};

// Both counts start at -1, so a caller can tell whether the query wrote them. The defaults ask for
// float data, float taps and one channel, the form most tests here use.
sizes query(prim_size k, prim_size d, int32_t dt = prim_type_f32, int32_t kt = prim_type_f32, int32_t c = 1)
{
    sizes s{0, -1, -1};
    s.status = prim_conv_sizes(k, d, dt, kt, c, &s.spec, &s.buffer);
    return s;
}

// Byte counts pinned for float data and float taps. A change in the layout of the record or the
// work buffer shows up here first. The notes give the band each buffer must hold for that kernel
// and image.
TEST(conv_sizes, known_sizes)
{
    struct row {
        prim_size k, d;
        int32_t spec, buffer;
    };
    const row rows[] = {
        {{3, 3}, {100, 100}, 639, 1791}, // band area 306
        {{5, 5}, {640, 480}, 1279, 16511},
        {{5, 5}, {3, 3}, 1279, 1279}, // whole bordered image: 7 x 7 band
        {{2, 3}, {10, 10}, 511, 575}, // kw = 2 counts two right columns: 3 x 12 strip
    };
    // The kernel size goes into the message, so a failing row can be found without a debugger.
    for (const row& r : rows) {
        const sizes s = query(r.k, r.d);
        EXPECT_EQ(s.status, prim_status_ok);
        EXPECT_EQ(s.spec, r.spec) << r.k.width << "x" << r.k.height;
        EXPECT_EQ(s.buffer, r.buffer) << r.k.width << "x" << r.k.height;
    }
    // Integer taps on 16-bit unsigned data take the float-tap sizes.
    for (int32_t c : {1, 3, 4}) {
        // Pairs the integer-tap query with the float-tap one for 1, 3 and 4 channels; both must
        // give the same spec and buffer sizes.
        const sizes a = query({4, 3}, {50, 20}, prim_type_u16, prim_type_s16, c);
        const sizes b = query({4, 3}, {50, 20}, prim_type_u16, prim_type_f32, c);
        EXPECT_EQ(a.spec, b.spec);
        EXPECT_EQ(a.buffer, b.buffer);
    }
}

// Each call below has one faulty argument and gets the status for that argument alone. None of
// these failures writes either output, as the two -1 checks after them confirm.
TEST(conv_sizes, checks_in_order_and_64_bit_sizes)
{
    int32_t s = -1, b = -1;
    EXPECT_EQ(prim_conv_sizes({0, 3}, {9, 9}, 13, 13, 1, &s, &b), prim_status_bad_size);
    EXPECT_EQ(prim_conv_sizes({3, 3}, {9, 9}, 13, 19, 1, &s, &b), prim_status_bad_data_type);
    EXPECT_EQ(prim_conv_sizes({3, 3}, {9, 9}, 19, 19, 2, &s, &b), prim_status_channel_error);
    EXPECT_EQ(prim_conv_sizes({3, 3}, {9, 9}, 19, 19, 1, nullptr, &b), prim_status_null_pointer);
    EXPECT_EQ(prim_conv_sizes({3, 3}, {9, 9}, 2, 13, 1, &s, &b), prim_status_bad_data_type);
    EXPECT_EQ(prim_conv_sizes({3, 3}, {9, 9}, 13, 5, 1, &s, &b), prim_status_bad_data_type);
    EXPECT_EQ(prim_conv_sizes({3, 3}, {9, 9}, 13, 13, 5, &s, &b), prim_status_channel_error);
    EXPECT_EQ(prim_conv_sizes({3, 3}, {9, 9}, 13, 13, 1, &s, nullptr), prim_status_null_pointer);
    EXPECT_EQ(s, -1);
    EXPECT_EQ(b, -1);
    // A band of about 3.6e9 pixels: 32-bit products would wrap to a small
    // size; the query refuses it.
    EXPECT_EQ(prim_conv_sizes({30000, 30000}, {30000, 30000}, 13, 13, 1, &s, &b), prim_status_buffer_too_large);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(s, -1);
    // Reset so the 64-bit path of the type-19 query starts from the same state as the type-13 one.
    b = -1;
    EXPECT_EQ(prim_conv_sizes({30000, 30000}, {30000, 30000}, 19, 19, 1, &s, &b), prim_status_buffer_too_large);
    // A 3x3 kernel of type-19 data needs a 319-byte spec: the 128 bytes before the kernel area
    // plus 191.
    EXPECT_EQ(prim_conv_sizes({3, 3}, {9, 9}, 19, 19, 1, &s, &b), prim_status_ok);
    EXPECT_EQ(s, 128 + 191);
}

// A zeroed block as large as the spec query asks for with kernel k. The 64 x 64 image only has to
// be a valid size for the query.
std::vector<uint8_t> spec_block(prim_size k)
{
    const sizes s = query(k, {64, 64});
    return std::vector<uint8_t>(size_t(s.spec), 0);
}

// The record starts at the first 64-byte boundary inside the block: (64 - addr % 64) % 64 gives 0
// for an aligned block and 24 when addr % 64 is 40. The block's size must leave room for that
// skip.
TEST(conv_init, kernel_stored_rotated_wherever_it_lies)
{
    const float kernel[] = {1, 2, 3, 4, 5, 6};
    std::vector<uint8_t> block = spec_block({3, 2});
    auto* rec =
        reinterpret_cast<prim_conv_spec*>(block.data() + ((64 - reinterpret_cast<uintptr_t>(block.data()) % 64) % 64));
    // Sentinel value: float init must not touch the integer divisor.
    rec->int_divisor = 12345; // a field the float form leaves alone
    ASSERT_EQ(prim_conv_init(kernel, {3, 2}, prim_type_f32, 1, prim_round_near, block.data()), prim_status_ok);
    EXPECT_EQ(rec->kernel_width, 3);
    EXPECT_EQ(rec->kernel_height, 2);
    EXPECT_EQ(rec->kind, 6);
    EXPECT_EQ(rec->channels, 1);
    EXPECT_EQ(rec->round_mode, prim_round_near);
    EXPECT_EQ(rec->int_divisor, 12345);
    // The kernel area begins 128 bytes past the record start, not just anywhere in the block.
    ASSERT_EQ(reinterpret_cast<uint8_t*>(rec->kernel), reinterpret_cast<uint8_t*>(rec) + 128);
    // Taps are stored in reverse: tap i of the caller's kernel lands at 5 - i, so 1..6 becomes
    // 6..1.
    const std::vector<float> want{6, 5, 4, 3, 2, 1};
    EXPECT_EQ(std::vector<float>(rec->kernel, rec->kernel + 6), want);
    // The kernel already in the kernel area, and overlapping it partly.
    for (int shift : {0, 1, 3, -2}) {
        std::vector<uint8_t> again = spec_block({3, 2});
        auto* r2 = reinterpret_cast<prim_conv_spec*>(again.data() +
                                                     ((64 - reinterpret_cast<uintptr_t>(again.data()) % 64) % 64));
        float* at = reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(r2) + 128) + shift;
        std::memcpy(at, kernel, sizeof kernel);
        ASSERT_EQ(prim_conv_init(at, {3, 2}, prim_type_f32, 1, 1, again.data()), prim_status_ok);
        EXPECT_EQ(std::vector<float>(r2->kernel, r2->kernel + 6), want) << "shift " << shift;
    }
}

TEST(conv_init, modes_types_and_expanded_taps)
{
    const float kernel[] = {1, -2, 0.5f};
    std::vector<uint8_t> block = spec_block({3, 1});
    // Mode 18 is accepted with a warning status rather than refused, and the record keeps mode 2
    // (checked below).
    EXPECT_EQ(prim_conv_init(kernel, {3, 1}, prim_type_f32, 1, 18, block.data()), prim_status_rounding_flag_ignored);
    auto* rec =
        reinterpret_cast<prim_conv_spec*>(block.data() + ((64 - reinterpret_cast<uintptr_t>(block.data()) % 64) % 64));
    EXPECT_EQ(rec->round_mode, 2);
    struct bad {
        const float* k;
        prim_size size;
        int32_t type, channels, mode;
        prim_status want;
    };
    // Each case has exactly one bad argument. Modes 3 and 0x20 are refused outright, unlike 18
    // above.
    const bad cases[] = {
        {nullptr, {3, 1}, 13, 1, 1, prim_status_null_pointer},
        {kernel, {0, 1}, 13, 1, 1, prim_status_bad_size},
        {kernel, {3, 1}, 11, 1, 1, prim_status_bad_data_type},
        {kernel, {3, 1}, 19, 1, 1, prim_status_bad_data_type}, // double data has its own builder
        {kernel, {3, 1}, 13, 0, 1, prim_status_channel_error},
        {kernel, {3, 1}, 13, 1, 3, prim_status_bad_rounding_mode},
        {kernel, {3, 1}, 13, 1, 0x20, prim_status_bad_rounding_mode},
    };
    // Each case gets a fresh 0x5A block; a refused init must leave every byte of it as it was.
    for (const bad& c : cases) {
        std::vector<uint8_t> untouched(block.size(), 0x5A), copy = untouched;
        EXPECT_EQ(prim_conv_init(c.k, c.size, c.type, c.channels, c.mode, copy.data()), c.want);
        EXPECT_EQ(copy, untouched);
    }
    // 16-bit signed data: every tap four times, in the caller's order,
    // scaled by 2^-16.
    ASSERT_EQ(prim_conv_init(kernel, {3, 1}, prim_type_s16, 3, 1, block.data()), prim_status_ok);
    EXPECT_EQ(rec->kind, 4);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(rec->taps[i * 4 + j], kernel[i] * 0.0000152587890625f);
}

// ---- the convolution ----

// A float kernel spec and a buffer sized for one image.
struct conv_setup {
    // Byte blocks for the record and the work buffer, sized by one query for this kernel and
    // image.
    std::vector<uint8_t> spec, buffer;
    // Uses EXPECT, not ASSERT, because a constructor cannot return early from the test. A failed
    // query leaves empty blocks that the later calls then reject.
    conv_setup(const std::vector<float>& kernel, prim_size k, prim_size image)
    {
        const sizes s = query(k, image);
        EXPECT_EQ(s.status, prim_status_ok);
        spec.assign(size_t(s.spec), 0);
        buffer.assign(size_t(s.buffer), 0);
        EXPECT_EQ(prim_conv_init(kernel.data(), k, prim_type_f32, 1, prim_round_half_away, spec.data()),
                  prim_status_ok);
    }
};

using framed_image = border_testing::framed_image<float>;
using border_case = border_testing::border_case<float>;
using border_testing::bordered;

// Output pixel (x, y) as K[k][m] x S summed in double, S from the bordered
// image; also the sum of the magnitudes for the tolerance.
void double_sum(const std::vector<float>& bi, int32_t bw, const std::vector<float>& kernel, int32_t kw, int32_t kh,
                int32_t x, int32_t y, double* sum, double* mag)
{
    *sum = 0;
    *mag = 0;
    // Walks the kernel in the caller's order against the bordered image at offset (x, y). The
    // magnitude sum lets the tolerance scale with how large the products were, not with how much
    // they cancelled.
    for (int32_t k = 0; k < kh; ++k)
        for (int32_t m = 0; m < kw; ++m) {
            const double p = double(kernel[size_t(k * kw + m)]) * bi[size_t(y + k) * bw + x + m];
            *sum += p;
            *mag += std::fabs(p);
        }
}

// The single-precision value of every output pixel following the order of
// the rectangle that computes it: the unrolled sums for rectangles wider
// than kw + 8, the paired sums otherwise.
std::vector<float> ordered_reference(const std::vector<float>& bi, int32_t w, int32_t h,
                                     const std::vector<float>& kernel, int32_t kw, int32_t kh, int32_t type)
{
    // Bordered width: kw - 1 extra columns, as bordered() builds them.
    const int32_t bw = w + kw - 1;
    std::vector<float> out(size_t(w) * h, 0.0f);
    // The reversed kernel, which is how init stores taps (see the rotated-kernel test). The
    // unrolled reference is fed that stored form.
    std::vector<float> area(kernel.rbegin(), kernel.rend());
    const int64_t n = int64_t{kw} * kh;
    // Fills the output for one rectangle at (x0, y0) of rw x rh pixels. Empty rectangles from the
    // split are skipped.
    auto run = [&](int32_t x0, int32_t y0, int32_t rw, int32_t rh) {
        if (rw < 1 || rh < 1)
            return;
        const float* origin = bi.data() + size_t(y0) * bw + x0;
        // Rectangles wider than kw + 8 use the unrolled order. For a 3-wide kernel that means rw
        // of 12 or more.
        if (rw > kw + 8) {
            std::vector<float> d(size_t(rw) * rh);
            reference({1, rw, rh, kw, kh}, origin, bw, area.data(), n - 4, d.data(), rw);
            for (int32_t y = 0; y < rh; ++y)
                for (int32_t x = 0; x < rw; ++x)
                    out[size_t(y0 + y) * w + x0 + x] = d[size_t(y) * rw + x];
            return;
        }
        // Narrower rectangles: each kernel row splits into two accumulators. Even taps go straight
        // into s and odd taps into t, which joins s at the end of the row; an odd last tap comes
        // after that. For kw = 5: s += p0, t += p1, s += p2, t += p3, s += t, s += p4. s carries
        // across rows, while t restarts at 0 for each row.
        for (int32_t y = 0; y < rh; ++y)
            for (int32_t x = 0; x < rw; ++x) {
                float s = 0.0f;
                for (int32_t k = 0; k < kh; ++k) {
                    const float* row = origin + size_t(y + k) * bw + x;
                    const float* kr = kernel.data() + size_t(k) * kw;
                    float t = 0.0f;
                    for (int32_t j = 0; j < kw / 2; ++j) {
                        s = s + kr[2 * j] * row[2 * j];
                        t = t + kr[2 * j + 1] * row[2 * j + 1];
                    }
                    if (kw >= 2)
                        s = s + t;
                    if (kw & 1)
                        s = s + kr[kw - 1] * row[kw - 1];
                }
                out[size_t(y0 + y) * w + x0 + x] = s;
            }
    };
    // Covers the image with the rectangles the helper yields for this kernel, size and border
    // type. Every output pixel must be written by one of them.
    border_testing::for_each_rectangle(kw, kh, w, h, type, run);
    return out;
}

// Taps are multiples of 2^-9 between about -1.95 and 1.95, reproducible from the seed.
std::vector<float> kernel_of(int32_t kw, int32_t kh, uint64_t seed)
{
    std::vector<float> k(size_t(kw) * kh);
    random_floats rnd(seed);
    for (float& v : k)
        v = std::ldexp(float(int32_t(rnd.next() % 2001) - 1000), -9);
    return k;
}

// Every border rule (with in-memory sides) on images larger and smaller than
// the kernel: bit for bit against the ordered single-precision reference,
// within a few units of the last place against double precision, nothing
// written outside the destination, the same bytes at every level.
TEST(conv_f32, every_border_rule_against_references)
{
    // The base rules plus forms with extra high bits set (0x10, 0x60, 0x90). Each must convolve
    // like its low-nibble rule, as the references build the border from the same type.
    const border_case borders[] = {
        {prim_border_replicate, 0},        {prim_border_mirror, 0},           {prim_border_const, 0.75f},
        {prim_border_const | 0x10, -2.0f}, {prim_border_replicate | 0x60, 0}, {prim_border_mirror | 0x90, 0},
        {prim_border_in_mem_all, 0},
    };
    const prim_size kernels[] = {{1, 1}, {2, 2}, {3, 3}, {5, 3}, {2, 5}, {4, 4}, {7, 7}, {9, 4}, {13, 13}};
    // Includes images smaller than every non-trivial kernel, such as 1 x 1 and 2 x 3, so borders
    // overlap from both sides.
    const prim_size images[] = {{1, 1}, {2, 3}, {3, 2}, {5, 5}, {10, 10}, {17, 6}, {40, 23}};
    int cases = 0;
    for (const border_case& b : borders)
        for (const prim_size k : kernels)
            for (const prim_size im : images) {
                const std::vector<float> kernel = kernel_of(k.width, k.height, uint64_t(k.width * 31 + k.height));
                framed_image img(im.width, im.height, 14, uint64_t(im.width * 7 + im.height + cases));
                // Values in [-1, 1] with random mantissas.
                for (float& v : img.mem)
                    v = std::ldexp(float(int32_t(uint32_t(std::fabs(v) * 1e9f) % 200001) - 100000), -17);
                conv_setup setup(kernel, k, im);
                // Three spare floats per row (and five at the end) stay at 123, so any write past
                // the width is caught below.
                const int64_t dstride = im.width + 3;
                std::vector<float> dst(size_t(dstride * im.height + 5), 123.0f);
                // Only constant borders get a value pointer; the low four bits select the rule.
                const float* value = (b.type & 0xF) == prim_border_const ? &b.value : nullptr;
                ASSERT_EQ(prim_conv_f32(img.image(), img.step(), dst.data(), int32_t(dstride * 4), im, b.type, value,
                                        setup.spec.data(), setup.buffer.data()),
                          prim_status_ok);
                const std::vector<float> bi = bordered(img, k.width, k.height, b);
                const std::vector<float> want =
                    ordered_reference(bi, im.width, im.height, kernel, k.width, k.height, b.type);
                for (int32_t y = 0; y < im.height; ++y)
                    for (int32_t x = 0; x < im.width; ++x) {
                        const float got = dst[size_t(y * dstride + x)];
                        double sum, mag;
                        double_sum(bi, im.width + k.width - 1, kernel, k.width, k.height, x, y, &sum, &mag);
                        // Exact match with the summation order the library uses for that
                        // rectangle.
                        ASSERT_EQ(got, want[size_t(y) * im.width + x])
                            << "border " << b.type << " kernel " << k.width << "x" << k.height << " image " << im.width
                            << "x" << im.height << " at " << x << "," << y;
                        // Error within 1e-6 of the magnitude sum. The 1e-30 term keeps the bound
                        // above zero when every product is zero.
                        ASSERT_NEAR(got, sum, mag * 1e-6 + 1e-30);
                    }
                for (int32_t y = 0; y < im.height; ++y)
                    for (int64_t x = im.width; x < dstride; ++x)
                        ASSERT_EQ(dst[size_t(y * dstride + x)], 123.0f);
                ++cases;
            }
}

TEST(conv_f32, same_bytes_at_every_level_and_rounding_mode_kept)
{
    const std::vector<float> kernel = kernel_of(5, 5, 9);
    framed_image img(61, 37, 3, 4);
    conv_setup setup(kernel, {5, 5}, {61, 37});
    const float zero = 0.0f;
    for (int32_t border : {prim_border_const, prim_border_mirror, prim_border_replicate}) {
        // Status and output must match across levels for constant, mirror and replicate borders.
        prim_expect_same_at_every_level([&] {
            std::vector<float> out(61 * 37);
            const prim_status st = prim_conv_f32(img.image(), img.step(), out.data(), 61 * 4, {61, 37}, border, &zero,
                                                 setup.spec.data(), setup.buffer.data());
            return prim_bytes(st, out);
        });
    }
    // Under a non-default rounding mode, the call must restore the control word. Only the sticky
    // flags may differ afterwards (masked out below).
    for (uint32_t mode : {prim_rounding_up, prim_rounding_toward_zero}) {
        scoped_env env({mode, true});
        const uint32_t before = prim_read_fp_control();
        std::vector<float> out(61 * 37);
        prim_conv_f32(img.image(), img.step(), out.data(), 61 * 4, {61, 37}, prim_border_const, &zero,
                      setup.spec.data(), setup.buffer.data());
        EXPECT_EQ(prim_read_fp_control() & ~prim_mxcsr_flags, before & ~prim_mxcsr_flags);
    }
}

TEST(conv_f32, checks_in_order_write_nothing)
{
    const std::vector<float> kernel = kernel_of(3, 3, 1);
    conv_setup setup(kernel, {3, 3}, {8, 4});
    framed_image img(8, 4, 2, 5);
    const float value = 1.0f;
    struct bad {
        bool null_src, null_dst, null_spec, null_buffer;
        int32_t src_step, dst_step;
        prim_size size;
        int32_t border;
        const float* value;
        prim_status want;
    };
    const int32_t ss = img.step();
    // Ordering shown by the fifth case: border 0x106 without a value gives a null pointer status
    // even though the width is zero, so the value pointer is checked before the size. A
    // destination step of 31 is below the 32-byte row, while steps of ss + 2 and 34 are long
    // enough but not float-aligned.
    const bad cases[] = {
        {true, false, false, false, ss, 32, {8, 4}, 6, &value, prim_status_null_pointer},
        {false, true, false, false, ss, 32, {8, 4}, 6, &value, prim_status_null_pointer},
        {false, false, true, false, ss, 32, {8, 4}, 6, &value, prim_status_null_pointer},
        {false, false, false, true, ss, 32, {8, 4}, 6, &value, prim_status_null_pointer},
        {false, false, false, false, ss, 32, {0, 4}, 0x106, nullptr, prim_status_null_pointer},
        {false, false, false, false, ss, 32, {8, 0}, 6, &value, prim_status_bad_size},
        {false, false, false, false, 0, 32, {8, 4}, 6, &value, prim_status_bad_step},
        {false, false, false, false, ss, 31, {8, 4}, 6, &value, prim_status_bad_step},
        {false, false, false, false, ss + 2, 32, {8, 4}, 6, &value, prim_status_step_alignment},
        {false, false, false, false, ss, 34, {8, 4}, 6, &value, prim_status_step_alignment},
        {false, false, false, false, ss, 32, {8, 4}, 0x10, &value, prim_status_bad_border},
        {false, false, false, false, ss, 32, {8, 4}, 0x105, &value, prim_status_bad_border},
        {false, false, false, false, ss, 32, {8, 4}, 2, &value, prim_status_bad_border},
    };
    // A fresh destination and a 0x33 buffer for each case; a refused call writes to neither.
    for (const bad& c : cases) {
        std::vector<float> dst(64, 7.0f);
        std::vector<uint8_t> buffer(setup.buffer.size(), 0x33);
        const std::vector<uint8_t> buffer_before = buffer;
        EXPECT_EQ(prim_conv_f32(c.null_src ? nullptr : img.image(), c.src_step, c.null_dst ? nullptr : dst.data(),
                                c.dst_step, c.size, c.border, c.value, c.null_spec ? nullptr : setup.spec.data(),
                                c.null_buffer ? nullptr : buffer.data()),
                  c.want)
            << "border " << c.border << " steps " << c.src_step << "/" << c.dst_step;
        EXPECT_EQ(dst, std::vector<float>(64, 7.0f));
        EXPECT_EQ(buffer, buffer_before);
    }
    // Only a source step of at least 1 is asked for.
    std::vector<float> src(64, 1.0f), dst(32);
    // 1x1 kernel of 2 with a 4-byte source step, so consecutive rows start one float apart over
    // the same all-ones data. Every output is 2.
    conv_setup one({2.0f}, {1, 1}, {8, 4});
    EXPECT_EQ(prim_conv_f32(src.data(), 4, dst.data(), 32, {8, 4}, prim_border_replicate, nullptr, one.spec.data(),
                            one.buffer.data()),
              prim_status_ok);
    EXPECT_EQ(dst, std::vector<float>(32, 2.0f));
}

// Output rows are stored while the source rows around them are still to be
// read, so a destination that shares bytes with what the call reads is
// refused and left as it is; one just clear of it is convolved as usual.
TEST(conv_f32, destination_over_the_source_is_refused)
{
    const std::vector<float> kernel = kernel_of(3, 3, 4);
    const int32_t w = 6, h = 5, step = w * 4;
    conv_setup setup(kernel, {3, 3}, {w, h});
    std::vector<float> alone(w * h), want(w * h);
    for (int i = 0; i < w * h; ++i)
        alone[i] = float(i % 7) - 2.5f;
    // Reference result from separate source and destination buffers.
    ASSERT_EQ(prim_conv_f32(alone.data(), step, want.data(), step, {w, h}, prim_border_replicate, nullptr,
                            setup.spec.data(), setup.buffer.data()),
              prim_status_ok);
    struct placement {
        const char* name;
        int32_t dst_at; // floats into a block of 4n with the source at 2n
        int32_t border;
        prim_status want;
    };
    // A block of 4n floats with the source at 2n. The destination placements range from a full
    // overlap to exact adjacency on either side.
    const int32_t n = w * h, src_at = 2 * n;
    const placement cases[] = {
        {"same pointer", src_at, prim_border_replicate, prim_status_overlap},
        {"one row further", src_at + w, prim_border_replicate, prim_status_overlap},
        {"first pixel on the source's last", src_at + n - 1, prim_border_replicate, prim_status_overlap},
        {"ends where the source starts", src_at - n, prim_border_replicate, prim_status_ok},
        {"starts where the source ends", src_at + n, prim_border_replicate, prim_status_ok},
        {"over the row read above it", src_at - n, prim_border_in_mem_all, prim_status_overlap},
        {"over the row read below it", src_at + n, prim_border_in_mem_all, prim_status_overlap},
    };
    for (const placement& c : cases) {
        // Everything outside the source reads 9, so an unwanted write anywhere in the block shows
        // up.
        std::vector<float> block(size_t(4 * n), 9.0f);
        std::copy(alone.begin(), alone.end(), block.begin() + src_at);
        const std::vector<float> before = block;
        const prim_status st = prim_conv_f32(block.data() + src_at, step, block.data() + c.dst_at, step, {w, h},
                                             c.border, nullptr, setup.spec.data(), setup.buffer.data());
        EXPECT_EQ(st, c.want) << c.name;
        // A refused call must leave the whole block, source included, as it was.
        if (c.want != prim_status_ok)
            EXPECT_EQ(block, before) << c.name;
        else
            EXPECT_EQ(std::vector<float>(block.begin() + c.dst_at, block.begin() + c.dst_at + n), want) << c.name;
    }
}

// Images that share a buffer but no byte: what counts is the rows the call
// reads (with the in-memory border reach) against the rows it writes, not
// the byte ranges they span. Two 6 x 5 images side by side in 12-float rows,
// and one on the even rows of a buffer of 6-float rows with the other on its
// odd rows. A
// refused call leaves the buffer as it was; an accepted one writes what a
// separate destination gets from the same reads, at every level.
TEST(conv_f32, destination_beside_the_source_is_convolved)
{
    // Each block row holds two 6-float images side by side.
    const int32_t w = 6, h = 5, cols = 2 * w;
    conv_setup setup(kernel_of(3, 3, 5), {3, 3}, {w, h});
    const int32_t top_bottom = prim_border_replicate | prim_border_in_mem_top | prim_border_in_mem_bottom;
    struct placement {
        const char* name;
        int32_t src_at, dst_at; // floats into the block
        int32_t step;           // floats
        int32_t border;
        prim_status want;
    };
    // Both images start in block row 2, which leaves two rows above and below for the in-memory
    // border reads.
    const int32_t left = 2 * cols, right = 2 * cols + w;
    const placement cases[] = {
        {"left half into the right half", left, right, cols, prim_border_replicate, prim_status_ok},
        {"right half into the left half", right, left, cols, prim_border_mirror, prim_status_ok},
        {"left into right, rows above and below from memory", left, right, cols, top_bottom, prim_status_ok},
        {"left into right, the left column read from the end of the row above", left, right, cols,
         prim_border_in_mem_left | top_bottom, prim_status_overlap},
        {"left into right, the right column read from it", left, right, cols,
         prim_border_mirror | prim_border_in_mem_right, prim_status_overlap},
        {"right into left, the left column read from it", right, left, cols, prim_border_in_mem_all,
         prim_status_overlap},
        {"even rows into odd rows", 4 * w, 5 * w, 2 * w, prim_border_const, prim_status_ok},
        {"even rows into odd rows, rows above and below from memory", 4 * w, 5 * w, 2 * w, top_bottom, prim_status_ok},
        {"even rows into odd rows, the right column read from them", 4 * w, 5 * w, 2 * w,
         prim_border_const | prim_border_in_mem_right, prim_status_overlap},
        {"odd rows into even rows, the left column read from them", 5 * w, 4 * w, 2 * w,
         prim_border_replicate | prim_border_in_mem_left, prim_status_overlap},
    };
    const float zero = 0.0f;
    for (const placement& c : cases) {
        SCOPED_TRACE(c.name);
        // 2h + 4 rows of 12 floats cover either layout plus the rows in-memory borders reach.
        const size_t floats = size_t(cols) * (2 * h + 4);
        std::vector<float> block(floats);
        for (size_t i = 0; i < floats; ++i)
            block[i] = float(i % 11) - 4.5f;
        const std::vector<float> before = block;
        // Steps are given in floats per case and converted to bytes for the call.
        const int32_t step = c.step * 4;
        // The same reads into a buffer of its own.
        std::vector<float> alone(size_t(c.step) * h, 0.0f);
        // The separate-destination run must not change the block, so it can serve as the expected
        // result for the in-place run.
        ASSERT_EQ(prim_conv_f32(block.data() + c.src_at, step, alone.data(), step, {w, h}, c.border, &zero,
                                setup.spec.data(), setup.buffer.data()),
                  prim_status_ok);
        ASSERT_EQ(block, before);
        // Same source and reads, now written into the block itself.
        EXPECT_EQ(prim_conv_f32(block.data() + c.src_at, step, block.data() + c.dst_at, step, {w, h}, c.border, &zero,
                                setup.spec.data(), setup.buffer.data()),
                  c.want);
        if (c.want != prim_status_ok) {
            EXPECT_EQ(block, before);
            continue;
        }
        // Only the w x h destination pixels are compared. Other bytes in the destination rows
        // belong to the source image here.
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                ASSERT_EQ(block[size_t(c.dst_at + y * c.step + x)], alone[size_t(y * c.step + x)])
                    << "x " << x << " y " << y;
        // Each level starts again from the untouched block, because the in-place call changes it.
        prim_expect_same_at_every_level([&] {
            std::vector<float> again = before;
            const prim_status st = prim_conv_f32(again.data() + c.src_at, step, again.data() + c.dst_at, step, {w, h},
                                                 c.border, &zero, setup.spec.data(), setup.buffer.data());
            return prim_bytes(st, again);
        });
    }
}

TEST(conv_f32, in_memory_borders_leave_the_buffer_alone)
{
    const std::vector<float> kernel = kernel_of(3, 3, 2);
    conv_setup setup(kernel, {3, 3}, {20, 9});
    // Fill with 0x77: with every side read from memory, the work buffer must not be written at
    // all.
    std::fill(setup.buffer.begin(), setup.buffer.end(), uint8_t{0x77});
    framed_image img(20, 9, 2, 8);
    std::vector<float> out(20 * 9);
    ASSERT_EQ(prim_conv_f32(img.image(), img.step(), out.data(), 80, {20, 9}, prim_border_in_mem_all, nullptr,
                            setup.spec.data(), setup.buffer.data()),
              prim_status_ok);
    EXPECT_EQ(setup.buffer, std::vector<uint8_t>(setup.buffer.size(), 0x77));
}

// With a zero border, a corner pixel sees four of the nine samples: 4 × 0.9 / 9 = 0.4. The
// top-edge pixel x = 2 sees six: 0.6. The inner pixel (2, 1) sees all nine: 0.9.
TEST(conv_f32, box_kernel_darkens_edges_with_zero_border)
{
    const std::vector<float> ninth(9, 1.0f / 9.0f);
    conv_setup setup(ninth, {3, 3}, {6, 5});
    std::vector<float> src(30, 0.9f), dst(30);
    const float zero = 0.0f;
    ASSERT_EQ(prim_conv_f32(src.data(), 24, dst.data(), 24, {6, 5}, prim_border_const, &zero, setup.spec.data(),
                            setup.buffer.data()),
              prim_status_ok);
    EXPECT_NEAR(dst[0], 0.4f, 1e-6f);
    EXPECT_NEAR(dst[2], 0.6f, 1e-6f);
    EXPECT_NEAR(dst[6 + 2], 0.9f, 1e-6f);
    // The kernel is applied as handed over: [1, 2, 3] gives
    // 1 s(x - 1) + 2 s(x) + 3 s(x + 1).
    conv_setup row({1.0f, 2.0f, 3.0f}, {3, 1}, {4, 1});
    const float s[] = {1, 10, 100, 1000};
    float d[4];
    ASSERT_EQ(prim_conv_f32(s, 16, d, 16, {4, 1}, prim_border_const, &zero, row.spec.data(), row.buffer.data()),
              prim_status_ok);
    // d[1] reads s[0], s[1] and s[2] with taps 1, 2 and 3 as given, giving 321. A flipped kernel
    // would give 3 + 20 + 100 = 123 instead.
    EXPECT_EQ(d[1], 1.0f + 20.0f + 300.0f);
}

} // namespace
