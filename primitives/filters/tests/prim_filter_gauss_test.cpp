#include "primitives/filters/prim_filter_gauss.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "primitives/dispatch/testing/prim_level_testing.h"
#include "primitives/filters/tests/prim_filter_test_support.h"

using namespace prim_filter_testing;

namespace {

// Index i of an extent of n under the Gaussian's border rule, or `outside`
// when the constant kind supplies the value. Sides in memory are read as
// they are; the mirror bounces between the ends until it lands inside or on
// a side in memory.
constexpr int64_t outside = INT64_MIN;
int64_t border_index(int64_t i, int64_t n, int32_t kind, bool lo_mem, bool hi_mem)
{
    if ((i >= 0 && i < n) || (i < 0 && lo_mem) || (i >= n && hi_mem))
        return i;
    if (kind == prim_border_const)
        return outside;
    if (kind == prim_border_replicate || (n == 1 && !lo_mem && !hi_mem))
        return i < 0 ? 0 : n - 1;
    for (;;) {
        i = i < 0 ? -i : 2 * (n - 1) - i;
        if ((i >= 0 && i < n) || (i < 0 && lo_mem) || (i >= n && hi_mem))
            return i;
    }
}

// dst(x, y) = sum_j t[j] H(x, y - a + j), H(x, y') = sum_k t[k] P(x - a + k, y'),
// in double; rows the constant kind supplies give H = the value.
std::vector<double> reference(const plane& p, const std::vector<float>& t, int32_t border, float value)
{
    const int64_t n = int64_t(t.size()), a = n / 2, w = p.width(), h = p.height();
    const int32_t kind = border & 0xF;
    auto H = [&](int64_t x, int64_t yy) {
        const int64_t y = border_index(yy, h, kind, border & 0x10, border & 0x20);
        if (y == outside)
            return double(value);
        double s = 0;
        for (int64_t k = 0; k < n; ++k) {
            const int64_t xx = border_index(x - a + k, w, kind, border & 0x40, border & 0x80);
            s += double(t[size_t(k)]) * (xx == outside ? double(value) : double(p.at(y, xx)));
        }
        return s;
    };
    std::vector<double> out;
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            double s = 0;
            for (int64_t j = 0; j < n; ++j)
                s += double(t[size_t(j)]) * H(x, y - a + j);
            out.push_back(s);
        }
    return out;
}

struct record {
    std::vector<uint8_t> mem;
    // 12 bytes past a 16-byte boundary: aligned for the header, and the taps'
    // boundary then lies right at the record plus 20, so a record taken as
    // 16-byte aligned puts them elsewhere.
    prim_filter_gauss_spec* spec()
    {
        const uintptr_t base = reinterpret_cast<uintptr_t>(mem.data());
        return reinterpret_cast<prim_filter_gauss_spec*>(mem.data() + ((12 - base % 16) + 16) % 16);
    }
    template <typename T>
    std::vector<T> taps()
    {
        const uintptr_t at = (reinterpret_cast<uintptr_t>(spec()) + 20 + 15) & ~uintptr_t{15};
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
    EXPECT_EQ(prim_filter_gauss_sizes(size, n, type, 1, &spec_bytes, buffer_bytes), prim_status_ok);
    record r;
    r.mem.assign(size_t(spec_bytes) + 16, 0);
    std::vector<uint8_t> scratch(static_cast<size_t>(*buffer_bytes));
    EXPECT_EQ(prim_filter_gauss_init(size, n, border, type, 1, r.spec(), sigma, scratch.data()), prim_status_ok);
    return r;
}

std::vector<float> run(const plane& p, prim_filter_gauss_spec* spec, int32_t buffer_bytes, float value)
{
    guarded_buffer buf(buffer_bytes);
    plane out(p.width(), p.height(), 2);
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
    const prim_size sizes[] = {{1, 1}, {2, 2},  {1, 7},  {7, 1},   {3, 5},   {5, 3},
                               {9, 9}, {10, 4}, {11, 6}, {16, 10}, {17, 12}, {23, 31}};
    const int32_t borders[] = {0x01, 0x03, 0x06, 0x13, 0x16, 0x23, 0x43, 0x83, 0xC3, 0xF0, 0x31, 0x46, 0x81};
    for (int32_t n : {3, 5, 7, 9, 11})
        for (prim_size s : sizes)
            for (int32_t border : borders) {
                SCOPED_TRACE(testing::Message()
                             << "n " << n << " size " << s.width << "x" << s.height << " border " << border);
                plane p(s.width, s.height, 6);
                p.fill(uint32_t(n * 1000 + s.width * 37 + s.height + border), 0.0f, 1.0f);
                int32_t bytes = 0;
                record r = make(s, n, border, 0.4f * float(n), &bytes);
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
    EXPECT_NEAR(t[0], 0.2740686f, 1e-7f);
    EXPECT_NEAR(t[1], 0.4518628f, 1e-7f);
    EXPECT_EQ(bits(t[0]), bits(t[2]));
    EXPECT_EQ(f.spec()->kernel_size, 3);
    EXPECT_EQ(f.spec()->tap_offset, 20);
    EXPECT_EQ(f.spec()->data_type, 13);
    EXPECT_EQ(f.spec()->border_type, prim_border_const);
    EXPECT_EQ(f.spec()->fraction_bits, 0);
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
    const double v = p.at(0, 0), c = 0.7;
    record rep = make({1, 1}, 3, prim_border_replicate, 1.0f, &bytes);
    const std::vector<float> t = rep.taps<float>();
    const double hr = double(t[0]) * v + double(t[1]) * v + double(t[2]) * v;
    EXPECT_NEAR(run(p, rep.spec(), bytes, 0)[0], t[0] * hr + t[1] * hr + t[2] * hr, 1e-7);
    record con = make({1, 1}, 3, prim_border_const, 1.0f, &bytes);
    const double hc = t[0] * c + t[1] * v + t[2] * c;
    EXPECT_NEAR(run(p, con.spec(), bytes, 0.7f)[0], t[0] * c + t[1] * hc + t[2] * c, 1e-7);

    // One row: the mirror's rows above and below are the row itself, as
    // under replicate (the columns read from memory in both).
    plane row(13, 1, 2);
    row.fill(2);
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
        std::vector<float> t(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i)
            t[size_t(i)] = 0.25f + 0.05f * float(i * i % 5);
        t[0] = 0.25f;
        t[1] = 0.5f;
        t[2] = 0.3f;
        const uintptr_t at = (reinterpret_cast<uintptr_t>(r.spec()) + 20 + 15) & ~uintptr_t{15};
        std::memcpy(reinterpret_cast<void*>(at), t.data(), t.size() * 4);
        plane p(12, 9, 2);
        p.fill(uint32_t(n));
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
    EXPECT_EQ(prim_filter_gauss_sizes({4, 4}, 3, 13, 1, nullptr, &b), prim_status_null_pointer);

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
        EXPECT_EQ(mem, std::vector<uint8_t>(256, 0xEE));
    }
    EXPECT_EQ(prim_filter_gauss_init({4, 4}, 3, 6, 13, 1, nullptr, 1, buf.data()), prim_status_null_pointer);
    EXPECT_EQ(prim_filter_gauss_init({4, 4}, 3, 6, 13, 3, spec, 1, buf.data()), 0);

    plane p(8, 4, 1), out(8, 4, 1);
    p.fill(1);
    int32_t bytes = 0;
    record good = make({8, 4}, 3, prim_border_const, 1, &bytes);
    record u8 = make({8, 4}, 3, prim_border_const, 1, &bytes, prim_type_u8);
    record bad_border = make({8, 4}, 3, prim_border_const, 1, &bytes);
    bad_border.spec()->border_type = 0x100;
    record bad_n = make({8, 4}, 3, prim_border_const, 1, &bytes);
    bad_n.spec()->kernel_size = 4;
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
        EXPECT_EQ(out.memory(), before);
    }
}

TEST(PrimFilterGauss, EveryLevelGivesTheSameBytes)
{
    for (int32_t n : {3, 5, 7, 13}) {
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

} // namespace
