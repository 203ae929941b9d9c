/*
 * Checks the Gaussian filter, whose call order is prim_filter_gauss_sizes, then
 * prim_filter_gauss_init to write a spec record holding the taps, then prim_filter_gauss to apply
 * it. A double reference forms a row pass and then a column pass under the same border rules.
 * record places specs off 16-byte boundaries and reads back their taps, so the reference can use
 * the spec's own weights. The second half calls the three- and five-tap row passes, block kernels,
 * middle-of-row kernels and window builders directly, and compares their bits with row_output,
 * which restates their grouping. Further tests check argument order, sizes, null rows and equality
 * across dispatch levels.
 */
#include "primitives/filters/prim_filter_gauss.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "primitives/dispatch/testing/prim_level_testing.h"
#include "primitives/filters/prim_filter_gauss_rows.h"
#include "primitives/filters/tests/prim_filter_test_support.h"

using namespace prim_filter_testing;

namespace {

// Index i of an extent of n under the Gaussian's border rule, or `outside`
// when the constant kind supplies the value. Sides in memory are read as
// they are; the mirror bounces between the ends until it lands inside or on
// a side in memory.
constexpr int64_t outside = INT64_MIN;
// Example of the mirror: for n = 4, i = -2 becomes 2 and i = 5 becomes 2·3 - 5 = 1, so the edge
// pixel is not repeated.
int64_t border_index(int64_t i, int64_t n, int32_t kind, bool lo_mem, bool hi_mem)
{
    if ((i >= 0 && i < n) || (i < 0 && lo_mem) || (i >= n && hi_mem))
        return i;
    if (kind == prim_border_const)
        return outside;
    // With one pixel and no side in memory, the reflection would go from -1 to 1 to -1 and never
    // end. That case is clamped to the pixel.
    if (kind == prim_border_replicate || (n == 1 && !lo_mem && !hi_mem))
        return i < 0 ? 0 : n - 1;
    for (;;) {
        // Reflects about pixel 0 or pixel n - 1, whichever end i is past, and repeats until an
        // accepted index is reached.
        i = i < 0 ? -i : 2 * (n - 1) - i;
        if ((i >= 0 && i < n) || (i < 0 && lo_mem) || (i >= n && hi_mem))
            return i;
    }
}

// dst(x, y) = sum_j t[j] H(x, y - a + j), H(x, y') = sum_k t[k] P(x - a + k, y'),
// in double; rows the constant kind supplies give H = the value.
std::vector<double> reference(const plane& p, const std::vector<float>& t, int32_t border, float value)
{
    // a = n / 2 puts the odd kernel's centre tap on the output.
    const int64_t n = int64_t(t.size()), a = n / 2, w = p.width(), h = p.height();
    // Bits 0x10 and 0x20 mark the top and bottom in memory; 0x40 and 0x80 mark the left and right.
    const int32_t kind = border & 0xF;
    // The row pass for row yy: taps across the columns, with the row itself bordered first.
    auto H = [&](int64_t x, int64_t yy) {
        const int64_t y = border_index(yy, h, kind, border & 0x10, border & 0x20);
        if (y == outside)
            return double(value);
        double s = 0;
        for (int64_t k = 0; k < n; ++k) {
            const int64_t xx = border_index(x - a + k, w, kind, border & 0x40, border & 0x80);
            // p.at takes the row first. A constant column contributes tap × value.
            s += double(t[size_t(k)]) * (xx == outside ? double(value) : double(p.at(y, xx)));
        }
        return s;
    };
    std::vector<double> out;
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            double s = 0;
            // The column pass: taps across the H values of the n rows around y.
            for (int64_t j = 0; j < n; ++j)
                s += double(t[size_t(j)]) * H(x, y - a + j);
            out.push_back(s);
        }
    return out;
}

struct record {
    // The spec plus 16 spare bytes, so the record can be moved to the chosen address.
    std::vector<uint8_t> mem;
    // 12 bytes past a 16-byte boundary: aligned for the header, and the taps'
    // boundary then lies right at the record plus 20, so a record taken as
    // 16-byte aligned puts them elsewhere.
    prim_filter_gauss_spec* spec()
    {
        const uintptr_t base = reinterpret_cast<uintptr_t>(mem.data());
        // Offset that makes the address 12 mod 16. For example, base % 16 = 0 gives 12 and base %
        // 16 = 4 gives 8.
        return reinterpret_cast<prim_filter_gauss_spec*>(mem.data() + ((12 - base % 16) + 16) % 16);
    }
    template <typename T>
    std::vector<T> taps()
    {
        // The taps' 16-byte boundary at or after spec + 20.
        const uintptr_t at = (reinterpret_cast<uintptr_t>(spec()) + 20 + 15) & ~uintptr_t{15};
        // kernel_size values of type T, copied out of the record.
        std::vector<T> t(size_t(spec()->kernel_size));
        std::memcpy(t.data(), reinterpret_cast<const void*>(at), t.size() * sizeof(T));
        return t;
    }
};

// A record at an address that is not 16-byte aligned, and the buffer size
// for `size`.
record make(prim_size size, int32_t n, int32_t border, float sigma, int32_t* buffer_bytes, int32_t type = prim_type_f32)
{
    int32_t spec_bytes = 0;
    // The spec size goes into the record; the buffer size goes back to the caller for the filter
    // call.
    EXPECT_EQ(prim_filter_gauss_sizes(size, n, type, 1, &spec_bytes, buffer_bytes), prim_status_ok);
    record r;
    r.mem.assign(size_t(spec_bytes) + 16, 0);
    // init gets its own scratch of the buffer size.
    std::vector<uint8_t> scratch(static_cast<size_t>(*buffer_bytes));
    EXPECT_EQ(prim_filter_gauss_init(size, n, border, type, 1, r.spec(), sigma, scratch.data()), prim_status_ok);
    return r;
}

std::vector<float> run(const plane& p, prim_filter_gauss_spec* spec, int32_t buffer_bytes, float value)
{
    // The buffer has guard bytes around it that the filter must not touch.
    guarded_buffer buf(buffer_bytes);
    plane out(p.width(), p.height(), 2);
    // Fills the output, margin included, with a known value, so any write outside the image shows
    // against the copy.
    out.fill(5);
    const plane before = out;
    EXPECT_EQ(prim_filter_gauss(p.image(), p.step(), out.image(), out.step(), {p.width(), p.height()}, value, spec,
                                buf.data()),
              prim_status_ok);
    EXPECT_TRUE(buf.guards_intact());
    expect_outside_unchanged(out, before);
    return out.image_values();
}

TEST(PrimFilterGauss, MatchesDoubleReferenceForEveryKernelBorderAndStrip)
{
    // Single pixels, single rows and columns, and sizes around multiples of 4 and 16.
    const prim_size sizes[] = {{1, 1}, {2, 2},  {1, 7},  {7, 1},   {3, 5},   {5, 3},
                               {9, 9}, {10, 4}, {11, 6}, {16, 10}, {17, 12}, {23, 31}};
    // The three kinds, each with one or two in-memory side bits, plus 0xF0 with every side in
    // memory.
    const int32_t borders[] = {0x01, 0x03, 0x06, 0x13, 0x16, 0x23, 0x43, 0x83, 0xC3, 0xF0, 0x31, 0x46, 0x81};
    for (int32_t n : {3, 5, 7, 9, 11})
        for (prim_size s : sizes)
            for (int32_t border : borders) {
                SCOPED_TRACE(testing::Message()
                             << "n " << n << " size " << s.width << "x" << s.height << " border " << border);
                // Margin 6 covers the in-memory reach of 5 of the 11-tap kernel.
                plane p(s.width, s.height, 6);
                p.fill(uint32_t(n * 1000 + s.width * 37 + s.height + border), 0.0f, 1.0f);
                int32_t bytes = 0;
                // sigma grows with n, so the wide kernels have real weight in their outer taps.
                record r = make(s, n, border, 0.4f * float(n), &bytes);
                // The reference uses the spec's own taps, so this test checks the summing, not how
                // the weights are made.
                const std::vector<double> want = reference(p, r.taps<float>(), border, 0.3f);
                const std::vector<float> got = run(p, r.spec(), bytes, 0.3f);
                for (size_t i = 0; i < got.size(); ++i)
                    ASSERT_NEAR(got[i], want[i], 2e-6) << "pixel " << i;
            }
}

TEST(PrimFilterGauss, WorkedWeights)
{
    int32_t bytes = 0;
    record f = make({4, 4}, 3, prim_border_const, 1.0f, &bytes);
    const std::vector<float> t = f.taps<float>();
    // The float weights for sigma 1 with three taps.
    EXPECT_NEAR(t[0], 0.2740686f, 1e-7f);
    EXPECT_NEAR(t[1], 0.4518628f, 1e-7f);
    // The kernel is symmetric to the bit.
    EXPECT_EQ(bits(t[0]), bits(t[2]));
    EXPECT_EQ(f.spec()->kernel_size, 3);
    // Matches the 20 that record.taps adds to the spec address.
    EXPECT_EQ(f.spec()->tap_offset, 20);
    EXPECT_EQ(f.spec()->data_type, 13);
    EXPECT_EQ(f.spec()->border_type, prim_border_const);
    // Float taps have no fixed-point scale.
    EXPECT_EQ(f.spec()->fraction_bits, 0);
    // For integer types the taps are fixed point: 12 fraction bits for u8 and 15 for u16 and s16.
    struct int_case {
        int32_t type, bits;
        float sigma;
        uint16_t t0, t1;
    } cases[] = {
        {prim_type_u8, 12, 1.0f, 1123, 1851},   {prim_type_u16, 15, 1.0f, 8981, 14807},
        {prim_type_s16, 15, 1.0f, 8981, 14807}, {prim_type_u8, 12, 0.01f, 0, 4096},
        {prim_type_u16, 15, 0.01f, 0, 0x8000},  {prim_type_s16, 15, 0.01f, 0, 0x8000},
    };
    for (const int_case& c : cases) {
        record r = make({4, 4}, 3, prim_border_replicate, c.sigma, &bytes, c.type);
        const std::vector<uint16_t> q = r.taps<uint16_t>();
        EXPECT_EQ(q[0], c.t0) << c.type;
        EXPECT_EQ(q[1], c.t1) << c.type;
        EXPECT_EQ(q[2], c.t0) << c.type;
        EXPECT_EQ(r.spec()->fraction_bits, c.bits);
    }
    // A tiny sigma: taps 0, 1, 0, and the filter copies.
    record tiny = make({6, 5}, 3, prim_border_mirror, 0.01f, &bytes);
    // With taps 0, 1, 0 every output is 1 × centre plus zero terms, so the bits of the source come
    // back.
    EXPECT_EQ(tiny.taps<float>(), (std::vector<float>{0.0f, 1.0f, 0.0f}));
    plane p(6, 5, 2);
    p.fill(4);
    const std::vector<float> got = run(p, tiny.spec(), bytes, 0);
    const std::vector<float> src = p.image_values();
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(bits(got[i]), bits(src[i]));
}

TEST(PrimFilterGauss, SinglePixelAndOneRow)
{
    int32_t bytes = 0;
    plane p(1, 1, 2);
    p.fill(8);
    // v is the pixel, c the constant used for the border.
    const double v = p.at(0, 0), c = 0.7;
    record rep = make({1, 1}, 3, prim_border_replicate, 1.0f, &bytes);
    const std::vector<float> t = rep.taps<float>();
    // Under replicate, every tap reads the pixel, in both the row pass and the column pass.
    const double hr = double(t[0]) * v + double(t[1]) * v + double(t[2]) * v;
    EXPECT_NEAR(run(p, rep.spec(), bytes, 0)[0], t[0] * hr + t[1] * hr + t[2] * hr, 1e-7);
    record con = make({1, 1}, 3, prim_border_const, 1.0f, &bytes);
    // Under constant, the centre row sees c on both sides, and the rows above and below are c.
    const double hc = t[0] * c + t[1] * v + t[2] * c;
    EXPECT_NEAR(run(p, con.spec(), bytes, 0.7f)[0], t[0] * c + t[1] * hc + t[2] * c, 1e-7);

    // One row: the mirror's rows above and below are the row itself, as
    // under replicate (the columns read from memory in both).
    plane row(13, 1, 2);
    row.fill(2);
    // 0xC0 keeps both column sides in memory, so only rows are bordered.
    record m = make({13, 1}, 5, prim_border_mirror | 0xC0, 1.5f, &bytes);
    record r = make({13, 1}, 5, prim_border_replicate | 0xC0, 1.5f, &bytes);
    const std::vector<float> a = run(row, m.spec(), bytes, 0), b = run(row, r.spec(), bytes, 0);
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_EQ(bits(a[i]), bits(b[i]));
}

TEST(PrimFilterGauss, AsymmetricHandBuiltTaps)
{
    for (int32_t n : {3, 5, 7}) {
        int32_t bytes = 0;
        record r = make({12, 9}, n, prim_border_mirror, 1.0f, &bytes);
        // An arbitrary spread of weights, then the first three taps set so that even n = 3 is
        // asymmetric.
        std::vector<float> t(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i)
            t[size_t(i)] = 0.25f + 0.05f * float(i * i % 5);
        t[0] = 0.25f;
        t[1] = 0.5f;
        t[2] = 0.3f;
        // Writes the taps over the spec's own, at the address record.taps reads.
        const uintptr_t at = (reinterpret_cast<uintptr_t>(r.spec()) + 20 + 15) & ~uintptr_t{15};
        std::memcpy(reinterpret_cast<void*>(at), t.data(), t.size() * 4);
        plane p(12, 9, 2);
        p.fill(uint32_t(n));
        // The reference gets the hand-built taps, not the ones init computed.
        const std::vector<double> want = reference(p, t, prim_border_mirror, 0);
        const std::vector<float> got = run(p, r.spec(), bytes, 0);
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_NEAR(got[i], want[i], 4e-6) << n << " pixel " << i;
    }
}

TEST(PrimFilterGauss, ChecksAndSizes)
{
    int32_t s = 0, b = 0;
    struct size_case {
        prim_size size;
        int32_t n, type, ch, want, spec, buffer;
    } sizes[] = {
        {{0, 4}, 3, 13, 1, prim_status_bad_size, -1, -1},
        {{4, 4}, 1, 13, 1, prim_status_bad_arg, -1, -1},
        {{4, 4}, 4, 13, 1, prim_status_bad_arg, -1, -1},
        {{4, 4}, 3, 2, 1, prim_status_bad_data_type, -1, -1},
        {{4, 4}, 3, 13, 2, prim_status_channel_error, -1, -1},
        // 4 * 6 * 104 + 4 * 3 * 104 + (128 * 3 + 96) + 32 + 8 * 6 + 192
        {{100, 50}, 3, 13, 1, prim_status_ok, 48, 4496},
        // 2 * 10 * 112 + 4 * 2 * 112 + (36 * 5 + 144) + (12 * 100 + 64) + 8 * 55 + 192
        {{100, 50}, 5, 1, 1, prim_status_ok, 52, 5356},
        {{1 << 29, 10}, 3, 13, 1, prim_status_buffer_too_large, 0, 0},
        {{INT32_MAX, INT32_MAX}, INT32_MAX, 13, 3, prim_status_buffer_too_large, 0, 0},
        {{INT32_MAX, INT32_MAX}, INT32_MAX, 7, 3, prim_status_buffer_too_large, 0, 0},
    };
    for (const size_case& c : sizes) {
        EXPECT_EQ(prim_filter_gauss_sizes(c.size, c.n, c.type, c.ch, &s, &b), c.want);
        if (c.spec >= 0) {
            EXPECT_EQ(s, c.spec);
            EXPECT_EQ(b, c.buffer);
        }
    }
    // The spec size pointer may not be null.
    EXPECT_EQ(prim_filter_gauss_sizes({4, 4}, 3, 13, 1, nullptr, &b), prim_status_null_pointer);

    // Pattern 0xEE shows whether a failing init wrote to the record.
    std::vector<uint8_t> mem(256, 0xEE), buf(4096);
    auto* spec = reinterpret_cast<prim_filter_gauss_spec*>(mem.data());
    struct init_case {
        int32_t border;
        float sigma;
        int32_t want;
    } inits[] = {
        {6, 0.0f, prim_status_bad_arg},    {6, -1.0f, prim_status_bad_arg},       {6, NAN, prim_status_bad_arg},
        {2, 1.0f, prim_status_bad_border}, {0x100, 1.0f, prim_status_bad_border}, {0x10, 1.0f, prim_status_bad_border},
    };
    for (const init_case& c : inits) {
        EXPECT_EQ(prim_filter_gauss_init({4, 4}, 3, c.border, 13, 1, spec, c.sigma, buf.data()), c.want);
        // Every failing init leaves all 256 bytes as they were.
        EXPECT_EQ(mem, std::vector<uint8_t>(256, 0xEE));
    }
    EXPECT_EQ(prim_filter_gauss_init({4, 4}, 3, 6, 13, 1, nullptr, 1, buf.data()), prim_status_null_pointer);
    // init accepts 3 channels, where prim_filter_gauss_sizes above rejected 2.
    EXPECT_EQ(prim_filter_gauss_init({4, 4}, 3, 6, 13, 3, spec, 1, buf.data()), 0);

    plane p(8, 4, 1), out(8, 4, 1);
    p.fill(1);
    int32_t bytes = 0;
    record good = make({8, 4}, 3, prim_border_const, 1, &bytes);
    record u8 = make({8, 4}, 3, prim_border_const, 1, &bytes, prim_type_u8);
    // Records made valid, then corrupted in a single field each, so apply must check the spec
    // itself.
    record bad_border = make({8, 4}, 3, prim_border_const, 1, &bytes);
    bad_border.spec()->border_type = 0x100;
    record bad_n = make({8, 4}, 3, prim_border_const, 1, &bytes);
    bad_n.spec()->kernel_size = 4;
    // Sized from the last make; all four records share the same image size.
    std::vector<uint8_t> work(static_cast<size_t>(bytes));
    struct apply_case {
        const float* src;
        float* dst;
        int32_t ss;
        prim_size size;
        prim_filter_gauss_spec* spec;
        uint8_t* buf;
        int32_t want;
    } applies[] = {
        {nullptr, out.image(), 32, {8, 4}, good.spec(), work.data(), prim_status_null_pointer},
        {p.image(), out.image(), 32, {8, 4}, nullptr, work.data(), prim_status_null_pointer},
        {p.image(), out.image(), 32, {8, 4}, good.spec(), nullptr, prim_status_null_pointer},
        {p.image(), out.image(), 28, {8, 4}, good.spec(), work.data(), prim_status_bad_step},
        {p.image(), out.image(), 34, {8, 4}, good.spec(), work.data(), prim_status_step_alignment},
        {p.image(), out.image(), 32, {8, 0}, good.spec(), work.data(), prim_status_bad_size},
        {p.image(), out.image(), 32, {8, 4}, bad_border.spec(), work.data(), prim_status_bad_border},
        {p.image(), out.image(), 32, {8, 4}, bad_n.spec(), work.data(), prim_status_bad_arg},
        {p.image(), out.image(), 32, {8, 4}, u8.spec(), work.data(), prim_status_bad_data_type},
    };
    for (const apply_case& c : applies) {
        const std::vector<float> before = out.memory();
        EXPECT_EQ(prim_filter_gauss(c.src, c.ss, c.dst, out.step(), c.size, 0, c.spec, c.buf), c.want);
        // A failing call leaves the output memory exactly as it was.
        EXPECT_EQ(out.memory(), before);
    }
}

TEST(PrimFilterGauss, EveryLevelGivesTheSameBytes)
{
    for (int32_t n : {3, 5, 7, 13}) {
        // Covers the constant kind, and the mirror with in-memory sides, at kernel sizes up to 13.
        prim_expect_same_at_every_level([&] {
            plane p(203, 45, 7);
            p.fill(uint32_t(n));
            int32_t bytes = 0;
            record c = make({203, 45}, n, prim_border_const, 1.1f, &bytes);
            record m = make({203, 45}, n, prim_border_mirror | 0x50, 2.0f, &bytes);
            return prim_bytes(run(p, c.spec(), bytes, 0.0f), run(p, m.spec(), bytes, 0.0f));
        });
    }
}

// ---- The three- and five-tap row passes and their kernels ----------------

// Output x of a row of w pixels in the row passes' one grouping: three taps
// (t0 l1 + t1 c) + t2 r1; five in tap order, or (t2 c + t0 (l2 + r2)) +
// t1 (l1 + r1) when t0 = t4 and t1 = t3.
float row_output(const float* row, int64_t w, int64_t x, const std::vector<float>& t, int32_t anchor, int32_t border,
                 float value)
{
    // n is 3 or 5; v holds the bordered samples in tap order.
    const size_t n = t.size();
    float v[5];
    for (size_t k = 0; k < n; ++k) {
        // The row passes border only columns, so only the 0x40 and 0x80 side bits apply.
        const int64_t i = border_index(x - anchor + int64_t(k), w, border & 0xF, border & 0x40, border & 0x80);
        v[k] = i == outside ? value : row[i];
    }
    if (n == 3)
        return (t[0] * v[0] + t[1] * v[1]) + t[2] * v[2];
    // Symmetric taps add the mirrored pairs before multiplying, which rounds differently from tap
    // order.
    if (t[0] == t[4] && t[1] == t[3])
        return (t[2] * v[2] + t[0] * (v[0] + v[4])) + t[1] * (v[1] + v[3]);
    return (((t[0] * v[0] + t[1] * v[1]) + t[2] * v[2]) + t[3] * v[3]) + t[4] * v[4];
}

// Destination rows at 16-byte boundaries plus `shift` floats, with guards.
struct row_block {
    // stride covers the row, the shift and at least 8 more floats, rounded to whole 4-float
    // groups.
    int64_t w, stride;
    std::unique_ptr<float, decltype(&std::free)> mem;
    std::vector<float*> rows;
    row_block(int64_t w_, int64_t h, int64_t shift)
        : w(w_), stride(((w_ + shift + 8) + 3) & ~int64_t{3}),
          mem(static_cast<float*>(std::aligned_alloc(64, size_t((stride * h * 4 + 127) & ~int64_t{63}))), &std::free)
    {
        // Every float starts as 7, the value outside_untouched looks for.
        std::fill(mem.get(), mem.get() + stride * h, 7.0f);
        // mem is 64-byte aligned and stride is a multiple of 4, so each row starts at a 16-byte
        // boundary plus shift floats.
        for (int64_t r = 0; r < h; ++r)
            rows.push_back(mem.get() + r * stride + shift);
    }
    // Every float of the block but the rows' w outputs still 7.
    bool outside_untouched() const
    {
        for (size_t r = 0; r < rows.size(); ++r)
            for (int64_t i = 0; i < stride; ++i) {
                const float* f = mem.get() + int64_t(r) * stride + i;
                // Any float outside [rows[r], rows[r] + w) that is no longer 7 counts as a stray
                // write.
                if ((f < rows[r] || f >= rows[r] + w) && *f != 7.0f)
                    return false;
            }
        return true;
    }
};

// The last tap is slightly off the first, so the three taps are not symmetric.
const std::vector<float> three_taps = {0.25f, 0.5f, 0.2500001f};
// Symmetric five taps, which row_output sums in folded form.
const std::vector<float> five_sym = {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f};
// The outer taps differ slightly, so these five taps take the tap-order grouping.
const std::vector<float> five_general = {0.1f, 0.2f, 0.4f, 0.2f, 0.1000001f};

// Both row passes against the written sums, in their block form (wide rows,
// no flag, the radius as anchor) and their row form (narrow rows, any
// in-memory flag, another anchor), at aligned and unaligned rows.
TEST(PrimFilterGaussRows, RowPassesGiveTheWrittenSumsInEveryForm)
{
    const int32_t borders[] = {0x01, 0x03, 0x06, 0x11, 0x43, 0x83, 0xF3, 0x26};
    const std::vector<float>* tap_sets[] = {&three_taps, &five_sym, &five_general};
    for (const std::vector<float>* taps : tap_sets) {
        const int32_t n = int32_t(taps->size());
        // Every width from 1 to 20, then 27 and 34.
        for (int32_t w = 1; w <= 40; w += (w < 20 ? 1 : 7))
            for (int32_t border : borders)
                for (int32_t anchor : {n / 2, 0, n - 1})
                    for (int32_t shift : {0, 1}) {
                        SCOPED_TRACE(testing::Message() << "taps " << n << " width " << w << " border " << border
                                                        << " anchor " << anchor << " shift " << shift);
                        // Margin 4 and a stride of whole vectors put every
                        // row at a 16-byte boundary when shift is 0.
                        plane p(w + shift, 3, 4, (4 - (w + shift + 8) % 4) % 4);
                        p.fill(uint32_t(w * 31 + border + anchor));
                        row_block out(w, 3, shift);
                        // 64 aligned bytes of work for the row pass.
                        alignas(32) uint8_t work[64];
                        const float* src = p.image() + shift;
                        // The row passes take the step in floats.
                        const int32_t step = p.step() / 4;
                        const prim_status st =
                            n == 3 ? prim_l0::prim_filter_gauss_row3_f32(src, step, out.rows.data(), work, {w, 3},
                                                                         taps->data(), anchor, border, 0.75f)
                                   : prim_l0::prim_filter_gauss_row5_f32(src, step, out.rows.data(), work, {w, 3},
                                                                         taps->data(), anchor, border, 0.75f);
                        ASSERT_EQ(st, prim_status_ok);
                        for (int32_t r = 0; r < 3; ++r)
                            for (int32_t x = 0; x < w; ++x) {
                                // Row r is read from the source with the same anchor, border and
                                // value as the pass.
                                const float want = row_output(src + r * step, w, x, *taps, anchor, border, 0.75f);
                                ASSERT_EQ(bits(out.rows[size_t(r)][x]), bits(want)) << "row " << r << " x " << x;
                            }
                        EXPECT_TRUE(out.outside_untouched());
                    }
    }
}

// The nine block kernels of the table, with the store policy both ways and
// rows on and off 16-byte boundaries: the same sums, nothing else written.
TEST(PrimFilterGaussRows, EveryBlockKernelWithEitherStorePolicy)
{
    const int32_t kinds[] = {prim_border_const, prim_border_replicate, prim_border_mirror};
    for (int set = 0; set < 3; ++set) {
        const std::vector<float>& taps = set == 0 ? three_taps : set == 1 ? five_general : five_sym;
        const int32_t n = int32_t(taps.size()), a = n / 2;
        // Each of the five taps repeated across 4 lanes. The three-tap kernels take the plain taps
        // instead.
        alignas(16) float vectors[20];
        for (int k = 0; k < 5 && k < n; ++k)
            std::fill(vectors + 4 * k, vectors + 4 * k + 4, taps[size_t(k)]);
        const float* kernel_taps = n == 3 ? taps.data() : vectors;
        for (int32_t kind_index = 0; kind_index < 3; ++kind_index) {
            // Table entries 0, 1 and 2 hold the three-tap, general five-tap and symmetric five-tap
            // kernels; each has one kernel per border kind.
            const prim_filter_gauss_block_set& s = prim_l0::prim_filter_gauss_block_kernels[set];
            const prim_filter_gauss_block_kernel kernel = kind_index == 0   ? s.const_kind
                                                          : kind_index == 1 ? s.replicate
                                                                            : s.mirror;
            const int32_t kind = kinds[kind_index];
            // Widths from the smallest tried per kernel up to 64.
            for (int32_t w : {n == 3 ? 11 : 17, 18, 33, 64})
                for (int32_t shift : {0, 1, 3})
                    for (int32_t resident : {0, 1}) {
                        SCOPED_TRACE(testing::Message() << "set " << set << " kind " << kind << " width " << w
                                                        << " shift " << shift << " resident " << resident);
                        plane p(w + shift, 4, 4, (4 - (w + shift + 8) % 4) % 4);
                        p.fill(uint32_t(set * 100 + w + kind));
                        row_block out(w, 4, shift);
                        const float* src = p.image() + shift;
                        const int32_t step = p.step() / 4;
                        const float value = -2.5f;
                        // The count passed is w - a and the row gap is (step - w) * 4 bytes. All w
                        // outputs of each row are compared below.
                        kernel(src, out.rows.data(), w - a, 4, (step - w) * 4, &value, kernel_taps, resident);
                        for (int32_t r = 0; r < 4; ++r)
                            for (int32_t x = 0; x < w; ++x)
                                ASSERT_EQ(bits(out.rows[size_t(r)][x]),
                                          bits(row_output(src + r * step, w, x, taps, a, kind, value)))
                                    << "row " << r << " x " << x;
                        EXPECT_TRUE(out.outside_untouched());
                    }
        }
    }
}

// The middle-of-row kernels from their first tap, any count, either store
// policy, at every destination offset.
TEST(PrimFilterGaussRows, MiddleOfRowKernels)
{
    // A single row of 64 samples; every window read below stays inside it.
    plane p(64, 1, 0, 0);
    p.fill(9);
    const float* src = p.image();
    alignas(16) float sym_vectors[20], general_vectors[20];
    for (int k = 0; k < 5; ++k) {
        std::fill(sym_vectors + 4 * k, sym_vectors + 4 * k + 4, five_sym[size_t(k)]);
        std::fill(general_vectors + 4 * k, general_vectors + 4 * k + 4, five_general[size_t(k)]);
    }
    for (int32_t count = 0; count <= 40; ++count)
        for (int32_t shift = 0; shift < 4; ++shift)
            for (int32_t resident : {0, 1}) {
                SCOPED_TRACE(testing::Message() << "count " << count << " shift " << shift << " resident " << resident);
                struct form {
                    const std::vector<float>& taps;
                    void (*run)(const float*, float*, int32_t, const float*, int32_t);
                    const float* arg;
                };
                const form forms[] = {
                    {three_taps, prim_l0::prim_filter_gauss_row3_f32_kernel, three_taps.data()},
                    {five_general, prim_l0::prim_filter_gauss_row5_f32_kernel, general_vectors},
                    {five_sym, prim_l0::prim_filter_gauss_row5_sym_f32_kernel, sym_vectors},
                };
                for (const form& f : forms) {
                    row_block out(count, 1, shift);
                    // Output k reads from src + 1 + k. With k up to 39, no window reaches a
                    // border, so the border argument of row_output never takes effect.
                    f.run(src + 1, out.rows[0], count, f.arg, resident);
                    // a is the centre anchor of the kernel's taps.
                    const int32_t a = int32_t(f.taps.size()) / 2;
                    for (int32_t k = 0; k < count; ++k)
                        ASSERT_EQ(bits(out.rows[0][k]), bits(row_output(src, 64, 1 + k + a, f.taps, a, 6, 0.0f)))
                            << "taps " << f.taps.size() << " output " << k;
                    EXPECT_TRUE(out.outside_untouched());
                }
            }
}

// The row windows at the ends of their rules: their values and right index.
TEST(PrimFilterGaussRows, RowWindows)
{
    struct window_case {
        int32_t n, width, anchor, border;
        std::vector<float> row; // from position -2 on; the image starts at row[2]
        std::vector<float> want;
        int32_t right;
    };
    const window_case cases[] = {
        // One pixel, mirror without flags: the pixel everywhere.
        {3, 1, 1, 0x03, {0, 0, 5, 0, 0}, {5, 5, 5}, 1},
        // One pixel, mirror with the left side in memory: s(1) reflects to
        // position -1, which is read from memory.
        {3, 1, 1, 0x43, {0, 8, 5, 0, 0}, {8, 5, 8}, 1},
        // Two pixels, five taps, mirror: the reflection turns at both ends.
        {5, 2, 2, 0x03, {0, 0, 1, 2, 0, 0}, {1, 2, 1, 2, 1, 2}, 2},
        // Two pixels, three taps, constant 9.
        {3, 2, 1, 0x06, {0, 0, 1, 2, 0}, {9, 1, 2, 9}, 1},
        // Wide rows: the ends and their borders, right index anchor + n - 1.
        {3, 4, 1, 0x01, {0, 0, 1, 2, 3, 4, 0}, {1, 1, 2, 3, 4, 4}, 3},
        {5, 5, 2, 0x03, {0, 0, 1, 2, 3, 4, 5, 0, 0}, {3, 2, 1, 2, 3, 4, 2, 3, 4, 5, 4, 3}, 6},
        {5, 5, 0, 0x83, {0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 2, 3, 4, 5, 6, 7, 8, 9}, 4},
        // Anchors at the kernel's ends: the mirror reaches one pixel past the
        // n - 1 pixels at that end of a wide row.
        {3, 4, 0, 0x03, {0, 0, 1, 2, 3, 4, 0, 0}, {1, 2, 3, 4, 3, 2}, 2},
        {3, 4, 2, 0x03, {0, 0, 1, 2, 3, 4, 0}, {3, 2, 1, 2, 3, 4}, 4},
        // One pixel, anchor 0, the left side in memory: the right values
        // reflect to positions -1 and -2, read from memory.
        {3, 1, 0, 0x43, {7, 8, 5, 0, 0}, {5, 8, 7}, 0},
    };
    for (const window_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "taps " << c.n << " width " << c.width << " border " << c.border);
        // 12 floats of -1; only the first want.size() of them are compared.
        std::vector<float> window(12, -1.0f);
        // row[-2] and row[-1] are the memory before the image.
        const float* row = c.row.data() + 2;
        // The returned index is compared with c.right.
        const int32_t right =
            c.n == 3 ? prim_l0::prim_filter_gauss_row3_window_f32(row, window.data(), c.width, c.anchor, c.border, 9)
                     : prim_l0::prim_filter_gauss_row5_window_f32(row, window.data(), c.width, c.anchor, c.border, 9);
        EXPECT_EQ(right, c.right);
        EXPECT_EQ(std::vector<float>(window.begin(), window.begin() + ptrdiff_t(c.want.size())), c.want);
    }
}

// The row form stops at a null destination row with -8: the rows before it
// are written, the others untouched.
TEST(PrimFilterGaussRows, RowFormRefusesANullRowAfterWritingTheRowsBeforeIt)
{
    for (int32_t n : {3, 5}) {
        plane p(8, 3, 4);
        p.fill(3);
        row_block out(8, 3, 0);
        // The null row is rows[1], so row 0 comes before it and row 2 after it.
        out.rows[1] = nullptr;
        alignas(32) uint8_t work[64];
        const std::vector<float>& taps = n == 3 ? three_taps : five_sym;
        const prim_status st = n == 3 ? prim_l0::prim_filter_gauss_row3_f32(p.image(), p.step() / 4, out.rows.data(),
                                                                            work, {8, 3}, taps.data(), 1, 0x01, 0.0f)
                                      : prim_l0::prim_filter_gauss_row5_f32(p.image(), p.step() / 4, out.rows.data(),
                                                                            work, {8, 3}, taps.data(), 2, 0x01, 0.0f);
        // The pass reports the null row.
        EXPECT_EQ(st, prim_status_null_pointer);
        for (int32_t x = 0; x < 8; ++x)
            EXPECT_EQ(bits(out.rows[0][x]), bits(row_output(p.image(), 8, x, taps, n / 2, 0x01, 0.0f)));
        // Row 2 is never touched and still holds its 7s.
        EXPECT_EQ(std::vector<float>(out.rows[2], out.rows[2] + 8), std::vector<float>(8, 7.0f));
    }
}

// The filter's bytes at every level across the widths where the row passes
// change form, on rows at 16-byte boundaries (the streaming path) and off.
TEST(PrimFilterGaussRows, EveryLevelGivesTheSameBytesAcrossTheForms)
{
    for (int32_t n : {3, 5})
        for (int32_t w : {10, 11, 16, 17, 40})
            prim_expect_same_at_every_level([&] {
                std::vector<unsigned char> all;
                for (int32_t border : {0x01, 0x03, 0x06, 0x11}) {
                    for (int32_t pad : {0, 3}) {
                        // Pad 0 keeps the rows on 16-byte boundaries; pad 3 moves every row after
                        // the first off them.
                        plane p(w, 9, 4, pad);
                        p.fill(uint32_t(w + n + border));
                        int32_t bytes = 0;
                        record r = make({w, 9}, n, border, 0.8f, &bytes);
                        // The bytes of all eight border and pad runs, joined in order, form one
                        // value to compare across levels.
                        const std::vector<unsigned char> part = prim_bytes(run(p, r.spec(), bytes, 0.5f));
                        all.insert(all.end(), part.begin(), part.end());
                    }
                }
                return all;
            });
}

} // namespace
