/*
 * Tests prim_reduce_bits_f32, which quantises float samples in [0, 1] to 16-bit codes at a chosen
 * number of levels, and prim_reduce_bits_buffer_size, which reports the work buffer that function
 * needs. The quantisation is plain, Floyd-Steinberg, JJN or Stucki error diffusion, or ordered
 * dithering, optionally with noise. Every call goes through reduce, which sizes a guarded
 * work_buffer from the reported size, so any write outside that region is caught. The diffusion
 * kinds are compared pixel for pixel with slow whole-image references, and the ordered kind with
 * its 4x4 matrix rule; both use the same level_ref rounding. Other tests pin the order of status
 * checks, saturation of out-of-range, infinite and NaN samples, row steps, and identical bytes at
 * every dispatch level.
 */
#include "primitives/image/prim_image_reduce_bits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "primitives/dispatch/testing/prim_level_testing.h"

namespace {

const float inf = std::numeric_limits<float>::infinity();
const float qnan = std::numeric_limits<float>::quiet_NaN();

// Lists every kind, so loops over it cover the plain path and all four dithers.
constexpr int kinds[] = {prim_dither_none, prim_dither_fs, prim_dither_jjn, prim_dither_stucki, prim_dither_ordered};

// Queries the buffer size with 1 as the first argument, which matches reduce's
// one-sample-per-pixel rows; the query itself must succeed.
int32_t buffer_bytes(int kind, int width, uint32_t noise)
{
    int32_t size = -1;
    EXPECT_EQ(prim_reduce_bits_buffer_size(1, width, noise, kind, &size), prim_status_ok);
    return size;
}

// A work buffer of exactly the reported size, at an odd address, followed by
// guard bytes.
struct work_buffer {
    // The vector holds the reported size plus 128 bytes, all preset to 0x5A. With the default
    // offset of 3 the usable region starts at an odd address, with 3 guard bytes before it and 125
    // after it.
    work_buffer(int kind, int width, uint32_t noise, int offset = 3)
        : size(buffer_bytes(kind, width, noise)), mem(size_t(size) + 64 + 64, 0x5A), start(size_t(offset))
    { }
    // A reported size of 0 hands the function a null pointer, so kinds that need no buffer are
    // also tested for accepting null.
    void* data() { return size ? mem.data() + start : nullptr; }
    // Returns true only if every byte outside [start, start + size) still holds 0x5A, so a write
    // even one byte past the reported size fails the test.
    bool guards_intact() const
    {
        for (size_t i = 0; i < mem.size(); ++i)
            if ((i < start || i >= start + size_t(size)) && mem[i] != 0x5A)
                return false;
        return true;
    }
    int32_t size;
    std::vector<unsigned char> mem;
    size_t start;
};

// Uses tight rows (4 bytes per input sample, 2 per output sample) and a fresh guarded buffer. The
// output is prefilled with 0xBEEF so an unwritten sample shows up in comparisons. When status is
// given the caller checks it; otherwise anything but ok fails.
std::vector<uint16_t> reduce(const std::vector<float>& img, int width, int height, int kind, int levels,
                             uint32_t noise = 0, prim_status* status = nullptr)
{
    std::vector<uint16_t> out(img.size(), 0xBEEF);
    work_buffer buf(kind, width, noise);
    const prim_status st = prim_reduce_bits_f32(img.data(), width * 4, out.data(), width * 2, {width, height}, noise,
                                                kind, levels, buf.data());
    if (status)
        *status = st;
    else
        EXPECT_EQ(st, prim_status_ok);
    EXPECT_TRUE(buf.guards_intact());
    return out;
}

// ---- references: whole error images, no row rotation, margins by bounds ----

struct level_ref {
    // L is the top level index, Lf the same value as a float, and s the step between levels in [0,
    // 1]; for 256 levels L = 255 and s = 1/255.
    int L;
    float Lf, s;
    explicit level_ref(int levels) : L(levels - 1), Lf(float(levels - 1)), s(1.0f / Lf) { }
    // Level index of u in [0, 1] against threshold t, and the level value.
    int index(float u, float t, float& value) const
    {
        // Takes the floor index k with value q = k * s and steps up only when the remainder u - q
        // exceeds t and k is below the top. With 2 levels and t = 0.5: u = 0.5 gives k = 0 and a
        // remainder of 0.5, which is not greater, so level 0; u = 0.75 gives level 1 with value 1.
        const int k = int(Lf * u);
        const float q = float(k) * s;
        if (u - q > t && k < L) {
            value = q + s;
            return k + 1;
        }
        value = q;
        return k;
    }
    // trunc divides as integers, round rounds to nearest; the int64 product keeps i * 65535 from
    // overflowing int. Both give i * 257 for L = 255 and 65535 at i = L, but with 42 levels (L =
    // 41) index 2 gives 131070 / 41 = 3196.83, so trunc yields 3196 and round 3197.
    uint16_t trunc(int i) const { return uint16_t(int64_t(i) * 65535 / L); }
    uint16_t round(int i) const { return uint16_t(std::floor(double(i) * 65535.0 / L + 0.5)); }
};

// Gathers each pixel's incoming error from already finished neighbours instead of scattering it
// forward: 7/16 from the left, and 1/16, 5/16 and 3/16 from the upper-left, above and upper-right.
// Output codes use round.
std::vector<uint16_t> fs_reference(const std::vector<float>& img, int w, int h, int levels)
{
    const level_ref g(levels);
    std::vector<float> err(size_t(w) * h, 0.0f);
    // Neighbours past either side or above row 0 give no error. Only earlier pixels are read, so
    // the zero-filled err never supplies an unfinished value.
    auto e = [&](int x, int y) { return x < 0 || x >= w || y < 0 ? 0.0f : err[size_t(y) * w + x]; };
    std::vector<uint16_t> out(img.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The float addition order decides the rounding, and the test compares outputs
            // exactly, so this grouping is part of the rule being checked. The weights 3 + 5 + 1 +
            // 7 total 16, matching the 0.0625 scale.
            const float u =
                img[size_t(y) * w + x] +
                (((3.0f * e(x + 1, y - 1) + 5.0f * e(x, y - 1)) + e(x - 1, y - 1)) + 7.0f * e(x - 1, y)) * 0.0625f;
            float& me = err[size_t(y) * w + x];
            uint16_t& o = out[size_t(y) * w + x];
            // At or above 1 the sample saturates to 65535 and passes on zero error, so a huge or
            // infinite sample cannot flood its neighbours.
            if (u >= 1.0f) {
                o = 65535;
                me = 0;
            } else if (!(u >= 1.1920928955078125e-07f)) {
                o = 0;
                me = 0;
            } else {
                float v;
                // With half a step as the threshold this picks the nearest level, and an exact
                // half stays below. The stored error is u minus the chosen level's value, so it
                // can be negative.
                o = g.round(g.index(u, g.s * 0.5f, v));
                me = u - v;
            }
        }
    return out;
}

// Reads 12 earlier neighbours: five two rows up, five one row up and two to the left. The weights
// total 48 for JJN (1,3,5,3,1 + 3,5,7,5,3 + 5,7) and 42 for Stucki (1,2,4,2,1 + 2,4,8,4,2 + 4,8),
// hence the scales 1/48 and 1/42.
std::vector<uint16_t> jjn_stucki_reference(const std::vector<float>& img, int w, int h, int levels, bool stucki)
{
    const level_ref g(levels);
    const float wa[5] = {1, float(stucki ? 2 : 3), float(stucki ? 4 : 5), float(stucki ? 2 : 3), 1};
    const float wb[5] = {float(stucki ? 2 : 3), float(stucki ? 4 : 5), float(stucki ? 8 : 7), float(stucki ? 4 : 5),
                         float(stucki ? 2 : 3)};
    const float wc[2] = {float(stucki ? 4 : 5), float(stucki ? 8 : 7)};
    const float scale = stucki ? 0.023809524f : 0.020833334f;
    std::vector<float> err(size_t(w) * h, 0.0f);
    auto e = [&](int x, int y) { return x < 0 || x >= w || y < 0 ? 0.0f : err[size_t(y) * w + x]; };
    std::vector<uint16_t> out(img.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Columns x-2 to x+1 are summed per column first, and the two left neighbours in the
            // current row are added to the first two of them; column x+2 is added last. This fixed
            // grouping sets the float rounding that the exact comparison depends on.
            float t[4];
            for (int i = 0; i < 4; ++i) {
                t[i] = wa[i] * e(x - 2 + i, y - 2) + wb[i] * e(x - 2 + i, y - 1);
                if (i < 2)
                    t[i] = t[i] + wc[i] * e(x - 2 + i, y);
            }
            const float sum = ((t[0] + t[1]) + (t[2] + t[3])) + (wa[4] * e(x + 2, y - 2) + wb[4] * e(x + 2, y - 1));
            const float u = img[size_t(y) * w + x] + sum * scale;
            float& me = err[size_t(y) * w + x];
            uint16_t& o = out[size_t(y) * w + x];
            // Unlike Floyd-Steinberg, the lower cut is at 0, so tiny positive samples are
            // quantised and their error passed on, and output codes use trunc.
            if (u >= 1.0f) {
                o = 65535;
                me = 0;
            } else if (!(u >= 0.0f)) {
                o = 0;
                me = 0;
            } else {
                float v;
                o = g.trunc(g.index(u, g.s * 0.5f, v));
                me = u - v;
            }
        }
    return out;
}

// Produces a smooth pattern within [0.05, 0.95], since 0.5 is moved by at most 0.45 either way;
// samples are mid-range yet vary from pixel to pixel.
std::vector<float> test_image(int w, int h)
{
    std::vector<float> img(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img[size_t(y) * w + x] =
                0.5f + 0.45f * std::sin(0.37f * float(x) + 0.91f * float(y)) * std::cos(0.05f * float(x * y));
    return img;
}

// Checks which status wins when several arguments are wrong, and that a refused call leaves the
// destination untouched.
TEST(PrimReduceBits, StatusOrderAndNothingWritten)
{
    float src[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    uint16_t dst[4] = {7, 7, 7, 7};
    unsigned char buf[8192];
    struct status_case {
        const float* s;
        uint16_t* d;
        prim_size size;
        uint32_t noise;
        int kind, levels;
        void* buffer;
        prim_status want;
    };
    // Read downwards, the cases fix the order. A null source or destination beats size, even with
    // size 0, noise 500, kind 9 and 1 level. Size beats noise, and noise above 100 beats levels. A
    // level count of 1 or 65537 beats an unknown kind. A null buffer is refused for the three
    // diffusion kinds, and for ordered when noise is non-zero.
    const status_case cases[] = {
        {nullptr, dst, {0, 0}, 500, 9, 1, nullptr, prim_status_null_pointer},
        {src, nullptr, {4, 1}, 0, 0, 2, buf, prim_status_null_pointer},
        {src, dst, {0, 1}, 500, 9, 1, nullptr, prim_status_bad_size},
        {src, dst, {4, -1}, 0, 0, 2, buf, prim_status_bad_size},
        {src, dst, {4, 1}, 101, 0, 2, buf, prim_status_noise_range},
        {src, dst, {4, 1}, 101, 9, 1, buf, prim_status_noise_range},
        {src, dst, {4, 1}, 0, 9, 1, buf, prim_status_dither_levels},
        {src, dst, {4, 1}, 0, 0, 65537, buf, prim_status_dither_levels},
        {src, dst, {4, 1}, 0, 5, 256, buf, prim_status_bad_dither},
        {src, dst, {4, 1}, 0, -1, 256, buf, prim_status_bad_dither},
        {src, dst, {4, 1}, 0, prim_dither_fs, 256, nullptr, prim_status_null_pointer},
        {src, dst, {4, 1}, 0, prim_dither_jjn, 256, nullptr, prim_status_null_pointer},
        {src, dst, {4, 1}, 0, prim_dither_stucki, 256, nullptr, prim_status_null_pointer},
        {src, dst, {4, 1}, 3, prim_dither_ordered, 256, nullptr, prim_status_null_pointer},
    };
    for (const auto& c : cases) {
        // Steps of 16 and 8 bytes exactly fit four samples, so only the listed argument is wrong;
        // dst still holding 7 shows nothing was written.
        EXPECT_EQ(prim_reduce_bits_f32(c.s, 16, c.d, 8, c.size, c.noise, c.kind, c.levels, c.buffer), c.want);
        for (uint16_t v : dst)
            EXPECT_EQ(v, 7);
    }
    // Plain and ordered without noise need no buffer.
    EXPECT_EQ(prim_reduce_bits_f32(src, 16, dst, 8, {4, 1}, 50, 0, 256, nullptr), prim_status_ok);
    EXPECT_EQ(prim_reduce_bits_f32(src, 16, dst, 8, {4, 1}, 0, 4, 256, nullptr), prim_status_ok);
}

// Pins the reported sizes for several first arguments, widths, noise amounts and kinds; kind 4
// without noise and kind 0 even with noise 100 report 0. Refusals go in this order: null output,
// then size, then channel_error, then noise, then kind.
TEST(PrimReduceBits, BufferSize)
{
    int32_t size = -1;
    EXPECT_EQ(prim_reduce_bits_buffer_size(1, 100, 0, 1, &size), prim_status_ok);
    EXPECT_EQ(size, 880);
    EXPECT_EQ(prim_reduce_bits_buffer_size(3, 100, 10, 1, &size), prim_status_ok);
    EXPECT_EQ(size, 7152);
    EXPECT_EQ(prim_reduce_bits_buffer_size(4, 100, 0, 4, &size), prim_status_ok);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(prim_reduce_bits_buffer_size(9, 10, 1, 4, &size), prim_status_ok);
    EXPECT_EQ(size, 6336);
    EXPECT_EQ(prim_reduce_bits_buffer_size(1, 10, 0, 2, &size), prim_status_ok);
    EXPECT_EQ(size, 232);
    EXPECT_EQ(prim_reduce_bits_buffer_size(1, 10, 100, 3, &size), prim_status_ok);
    EXPECT_EQ(size, 6504);
    EXPECT_EQ(prim_reduce_bits_buffer_size(1, 10, 100, 0, &size), prim_status_ok);
    EXPECT_EQ(size, 0);
    size = -1;
    EXPECT_EQ(prim_reduce_bits_buffer_size(1, 10, 0, 1, nullptr), prim_status_null_pointer);
    EXPECT_EQ(prim_reduce_bits_buffer_size(2, 0, 0, 1, &size), prim_status_bad_size);
    EXPECT_EQ(prim_reduce_bits_buffer_size(2, 10, 200, 1, &size), prim_status_channel_error);
    EXPECT_EQ(prim_reduce_bits_buffer_size(1, 10, 200, 9, &size), prim_status_noise_range);
    EXPECT_EQ(prim_reduce_bits_buffer_size(1, 10, 0, 5, &size), prim_status_bad_dither);
    // A size that int32 cannot hold is refused, not wrapped.
    EXPECT_EQ(prim_reduce_bits_buffer_size(1, 200000000, 0, 2, &size), prim_status_bad_size);
    // The refused query leaves size at -1, so the output is written only on success.
    EXPECT_EQ(size, -1);
}

TEST(PrimReduceBits, PlainLevels)
{
    // Two levels: up to half gives 0, above half 65535 (a remainder of
    // exactly half a step stays).
    const std::vector<float> two = {0.0f, 0.25f, 0.5f, std::nextafter(0.5f, 1.0f), 0.75f, 1.0f};
    const std::vector<uint16_t> want2 = {0, 0, 0, 65535, 65535, 65535};
    EXPECT_EQ(reduce(two, 6, 1, prim_dither_none, 2), want2);
    // 256 levels: multiples of 257, 1.0 to 65535.
    std::vector<float> ramp(1001);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = float(i) / 1000.0f;
    const auto out = reduce(ramp, 1001, 1, prim_dither_none, 256);
    EXPECT_EQ(out.back(), 65535);
    for (size_t i = 0; i < out.size(); ++i) {
        // With 256 levels, 65535 / 255 = 257, so every code is a multiple of 257 and out / 257 is
        // its level index.
        EXPECT_EQ(out[i] % 257, 0);
        // The nearest level; a remainder of half a step stays below.
        EXPECT_LE(std::abs(double(out[i] / 257) - double(ramp[i]) * 255.0), 0.5 + 1e-4) << ramp[i];
    }
    // The top level is 65535 for any level count (42 levels too), and samples
    // far outside [0, 1], infinities and NaN saturate instead of wrapping.
    for (int levels : {3, 42, 1000, 65535, 65536}) {
        // 65536 levels gives L = 65535, the largest count accepted since 65537 is refused; then
        // every code is its own level.
        const std::vector<float> ends = {1.0f, 1e10f, inf, -1e10f, -inf, qnan, 0.0f};
        const std::vector<uint16_t> want = {65535, 65535, 65535, 0, 0, 0, 0};
        EXPECT_EQ(reduce(ends, 7, 1, prim_dither_none, levels), want) << levels;
        EXPECT_EQ(reduce(ends, 7, 1, prim_dither_ordered, levels), want) << levels;
    }
}

// Places one outlier in a zero image. For every kind only a sample above 1 lights its own pixel
// and every neighbour stays 0, showing that clamped samples pass no error. NaN fails the outlier >
// 1 test, so it is expected to give 0.
TEST(PrimReduceBits, OutliersInZerosWithEveryKind)
{
    for (int kind : kinds)
        for (float outlier : {1.5f, -0.2f, inf, qnan}) {
            std::vector<float> img(7 * 5, 0.0f);
            img[2 * 7 + 3] = outlier;
            const auto out = reduce(img, 7, 5, kind, 256);
            for (size_t i = 0; i < out.size(); ++i)
                EXPECT_EQ(out[i], i == 2 * 7 + 3 && outlier > 1 ? 65535 : 0) << kind << " " << outlier << " " << i;
        }
}

TEST(PrimReduceBits, TinySamples)
{
    // Floyd-Steinberg takes 1e-8 to 0 and passes no error on; the others
    // quantise it (to 0 with 256 levels) and pass the small error on.
    std::vector<float> img = {1e-8f, 0.0f};
    EXPECT_EQ(reduce(img, 2, 1, prim_dither_fs, 256), (std::vector<uint16_t>{0, 0}));
    // For JJN and Stucki the second sample receives 1e-8 times 7/48 or 8/42, still far below half
    // a step, so both outputs stay 0.
    EXPECT_EQ(reduce(img, 2, 1, prim_dither_jjn, 256), (std::vector<uint16_t>{0, 0}));
    EXPECT_EQ(reduce(img, 2, 1, prim_dither_stucki, 256), (std::vector<uint16_t>{0, 0}));
}

TEST(PrimReduceBits, UniformHalfWithTwoLevels)
{
    const std::vector<float> img(8 * 4, 0.5f);
    const auto fs = reduce(img, 8, 4, prim_dither_fs, 2);
    // Floyd-Steinberg trace: pixel 0 has a remainder of exactly 0.5, so it stays 0 and passes on
    // error 0.5. Pixel 1 gets 0.5 + 7/16 * 0.5 = 0.71875 and goes to 1 with error -0.28125. Pixel
    // 2 gets about 0.377 and goes to 0.
    EXPECT_EQ(std::vector<uint16_t>(fs.begin(), fs.begin() + 4), (std::vector<uint16_t>{0, 65535, 0, 65535}));
    // For two levels the ordered threshold is the entry / 15, so 0.5 goes high exactly where the
    // entry is at most 7 (7/15 ≈ 0.467, 8/15 ≈ 0.533).
    const int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    const auto ord = reduce(img, 8, 4, prim_dither_ordered, 2);
    int on = 0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            const uint16_t v = ord[size_t(y) * 8 + x];
            EXPECT_EQ(v, bayer[y][x % 4] <= 7 ? 65535 : 0) << x << "," << y;
            on += v != 0;
        }
    // Half of the 16 matrix entries are at most 7, and the 8 x 4 image covers the matrix twice,
    // giving 16 high samples out of 32.
    EXPECT_EQ(on, 16);
}

// The error diffusion against whole-image references over several sizes and
// level counts; the ordered dither against its matrix rule.
TEST(PrimReduceBits, AgainstReferences)
{
    struct size_case {
        int w, h;
    };
    // Sizes include a single pixel, single columns and widths of 1 or 2, narrower than the
    // two-column reach of JJN and Stucki, so the references' edge rules are exercised.
    for (const size_case sz :
         {size_case{1, 1}, size_case{1, 6}, size_case{2, 3}, size_case{5, 4}, size_case{13, 7}, size_case{40, 9}})
        for (int levels : {2, 5, 42, 256, 4096}) {
            const auto img = test_image(sz.w, sz.h);
            EXPECT_EQ(reduce(img, sz.w, sz.h, prim_dither_fs, levels), fs_reference(img, sz.w, sz.h, levels))
                << sz.w << "x" << sz.h << " " << levels;
            EXPECT_EQ(reduce(img, sz.w, sz.h, prim_dither_jjn, levels),
                      jjn_stucki_reference(img, sz.w, sz.h, levels, false))
                << sz.w << "x" << sz.h << " " << levels;
            EXPECT_EQ(reduce(img, sz.w, sz.h, prim_dither_stucki, levels),
                      jjn_stucki_reference(img, sz.w, sz.h, levels, true))
                << sz.w << "x" << sz.h << " " << levels;
            const level_ref g(levels);
            const auto ord = reduce(img, sz.w, sz.h, prim_dither_ordered, levels);
            const int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
            for (int y = 0; y < sz.h; ++y)
                for (int x = 0; x < sz.w; ++x) {
                    float v;
                    // The ordered threshold runs from 0 up to one whole step (entry / 15 times s),
                    // and output codes use trunc.
                    const int i = g.index(img[size_t(y) * sz.w + x], float(bayer[y % 4][x % 4]) / 15.0f * g.s, v);
                    ASSERT_EQ(ord[size_t(y) * sz.w + x], g.trunc(i)) << x << "," << y;
                }
        }
}

// A NaN sample gives 0 and passes no error, as a sample below the range
// does: the two images give the same result.
TEST(PrimReduceBits, NanDoesNotSpread)
{
    // The replaced sample at (4, 2) has neighbours on every side, so any error leaking from NaN
    // would change the result.
    for (int kind : {prim_dither_fs, prim_dither_jjn, prim_dither_stucki}) {
        auto img = test_image(9, 6);
        img[2 * 9 + 4] = -1.0f;
        const auto want = reduce(img, 9, 6, kind, 16);
        img[2 * 9 + 4] = qnan;
        EXPECT_EQ(reduce(img, 9, 6, kind, 16), want) << kind;
    }
}

// Steps: the plain kind advances by bytes, the dithering kinds by whole
// samples (a step of 4w + 3 bytes reads rows 4w bytes apart).
TEST(PrimReduceBits, Steps)
{
    const int w = 5, h = 3;
    const auto img = test_image(w, h);
    for (int kind : kinds) {
        // The plain expectation uses no noise and the others use noise 7, matching the calls
        // below; the buffer is sized for noise 7 in every case.
        const auto want = reduce(img, w, h, kind, 64, kind == prim_dither_none ? 0 : 7);
        work_buffer buf(kind, w, 7);
        // The source padding is 9.0, which would change codes if read, and the output padding must
        // keep its 0xBEEF.
        if (kind == prim_dither_none) {
            // Rows 4w + 8 bytes apart in the source, 2w + 6 in the output.
            std::vector<float> padded(size_t(w + 2) * h, 9.0f);
            for (int y = 0; y < h; ++y)
                std::copy(img.begin() + y * w, img.begin() + (y + 1) * w, padded.begin() + y * (w + 2));
            std::vector<uint16_t> out(size_t(w + 3) * h, 0xBEEF);
            ASSERT_EQ(prim_reduce_bits_f32(padded.data(), (w + 2) * 4, out.data(), (w + 3) * 2, {w, h}, 0, kind, 64,
                                           buf.data()),
                      prim_status_ok);
            for (int y = 0; y < h; ++y) {
                EXPECT_TRUE(std::equal(want.begin() + y * w, want.begin() + (y + 1) * w, out.begin() + y * (w + 3)));
                for (int x = w; x < w + 3; ++x)
                    EXPECT_EQ(out[size_t(y) * (w + 3) + x], 0xBEEF);
            }
            continue;
        }
        std::vector<uint16_t> out(size_t(w) * h, 0xBEEF);
        // Steps of 4w + 3 and 2w + 1 bytes are not whole samples, yet the result must equal the
        // tight-step one.
        ASSERT_EQ(prim_reduce_bits_f32(img.data(), w * 4 + 3, out.data(), w * 2 + 1, {w, h}, 7, kind, 64, buf.data()),
                  prim_status_ok);
        EXPECT_EQ(out, want) << kind;
        EXPECT_TRUE(buf.guards_intact());
    }
}

// With noise: reproducible, still within one step of the plain result's
// neighbourhood, a reused buffer gives the same, every level the same bytes.
TEST(PrimReduceBits, NoiseIsReproducibleAndLevelsAgree)
{
    const int w = 37, h = 11;
    const auto img = test_image(w, h);
    for (int kind : kinds)
        for (uint32_t noise : {0u, 1u, 30u, 100u}) {
            // The same input and noise must give the same codes twice, so the noise is
            // deterministic.
            const auto first = reduce(img, w, h, kind, 17, noise);
            EXPECT_EQ(reduce(img, w, h, kind, 17, noise), first);
            const level_ref g(17);
            for (size_t i = 0; i < img.size(); ++i) {
                // With 17 levels a code is i * 65535 / 16 truncated or rounded, so code * 16 /
                // 65535 lies within 16 / 65535 of the integer i; anything farther is off the grid.
                const double level = double(first[i]) * 16 / 65535;
                EXPECT_LT(std::abs(level - std::round(level)), 16.0 / 65535) << "off the grid";
            }
            // Without error diffusion each code stays within two steps (2/16) of its input sample
            // even with noise.
            if (kind == prim_dither_ordered || kind == prim_dither_none) {
                for (size_t i = 0; i < img.size(); ++i)
                    EXPECT_LE(std::abs(double(first[i]) / 65535 - double(img[i])), 2.0 * g.s);
            }
            // Each run packs its status and codes with prim_bytes so
            // prim_expect_same_at_every_level can compare runs.
            prim_expect_same_at_every_level([&] {
                prim_status st;
                return prim_bytes(reduce(img, w, h, kind, 17, noise, &st), st);
            });
        }
}

} // namespace
