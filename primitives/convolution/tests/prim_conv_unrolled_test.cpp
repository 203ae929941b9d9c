// The unrolled convolution kernels against a reference written from the
// tables of sums: bit for bit, at every processor level, in every rounding
// mode with and without flush-to-zero, for every block pattern of a row.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "primitives/convolution/prim_conv_unrolled.h"
#include "primitives/convolution/tests/conv_test_support.h"
#include "primitives/convolution/tests/unrolled_reference.h"
#include "primitives/dispatch/prim_cpu.h"
#include "primitives/dispatch/testing/prim_level_testing.h"

namespace {

using namespace conv_testing;

using driver_fn = void (*)(const float*, int32_t, prim_size, const float*, int64_t, int32_t, prim_size, float*,
                           int32_t);
using narrow_fn = void (*)(const float*, int32_t, float*, int32_t, prim_size, const float*, int64_t, int32_t, prim_size,
                           int32_t);

driver_fn driver_for(int C)
{
    return C == 1 ? prim_conv_unrolled_f32 : C == 3 ? prim_conv_unrolled_c3_f32 : prim_conv_unrolled_c4_f32;
}

struct narrow_entry {
    int C, N;
    narrow_fn any, aligned;
};
#define NARROW_ENTRY(C, N, infix)                                                                                      \
    {C, N, prim_conv_unrolled_w##N##infix##_f32, prim_conv_unrolled_w##N##infix##_f32_aligned},
#define NARROW_SET(C, infix) PRIM_CONV_UNROLLED_WIDTHS(NARROW_ENTRY, C, infix)
const narrow_entry narrow_kernels[] = {PRIM_CONV_UNROLLED_SETS(NARROW_SET)};

narrow_fn narrow_for(int C, int N, bool aligned)
{
    for (const narrow_entry& e : narrow_kernels)
        if (e.C == C && e.N == N)
            return aligned ? e.aligned : e.any;
    return nullptr;
}

// Source window, taps and destination of one case, laid out aligned (every
// row on a 16-byte boundary) or deliberately not.
struct buffers {
    geometry g;
    bool aligned;
    int64_t ss, ds;
    std::vector<float> src_mem, dst_mem, taps;
    float* src;
    std::vector<float> dst_init; // destination with canaries around the rectangle
    size_t dst_off;

    buffers(const geometry& geo, bool align, uint64_t seed) : g(geo), aligned(align)
    {
        random_floats rnd(seed);
        const int64_t row = int64_t{g.C} * (g.W + g.kw - 1);
        ss = align ? (row + 3) / 4 * 4 + 4 : row + 1 + (seed % 3);
        ds = align ? (int64_t{g.C} * g.W + 3) / 4 * 4 + 4 : int64_t{g.C} * g.W + 3;
        const int64_t rows = g.H + g.kh - 1;
        src_mem.assign(size_t(ss * rows + 8), 0.0f);
        const size_t off = align ? 0 : 1;
        src = src_mem.data() + off;
        rnd.fill(src, size_t(ss * rows));
        taps.resize(size_t(g.kw) * g.kh);
        rnd.fill(taps.data(), taps.size());
        dst_off = align ? 0 : 3;
        dst_init.assign(size_t(ds * g.H) + 8, std::numeric_limits<float>::quiet_NaN());
        for (int y = 0; y < g.H; ++y)
            for (int64_t f = 0; f < int64_t{g.C} * g.W; ++f)
                dst_init[dst_off + size_t(y * ds + f)] = rnd.value();
    }
    int64_t tap_index() const { return int64_t(taps.size()) - 4; }
};

// The parameterised sweep: every output width of the block patterns (1 to 17,
// 23, 37) with every kernel width 1 to 33, kernel heights 1, 2, 3 and 5
// against destination heights 1 to 3, under the eight environments, at every
// level. Kernel widths up to 7 also run their kernel directly with store 0
// onto a destination that holds values.
class unrolled_sweep : public ::testing::TestWithParam<std::tuple<int, bool>> { };

TEST_P(unrolled_sweep, bit_exact_against_reference_everywhere)
{
    const int C = std::get<0>(GetParam());
    const bool aligned = std::get<1>(GetParam());
    const int widths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 23, 37};
    const int heights[] = {1, 2, 3, 5};
    const auto envs = all_envs();
    const int32_t top = prim_hardware_level();
    int failures = 0;
    for (int W : widths)
        for (int kw = 1; kw <= 33 && failures < 5; ++kw) {
            const geometry g{C, W, 1 + (W * 7 + kw) % 3, kw, heights[(W + kw) % 4]};
            buffers b(g, aligned, uint64_t(W * 100 + kw + C * 10000));
            const int32_t sstep = int32_t(b.ss * 4), dstep = int32_t(b.ds * 4);
            for (int pass = 0; pass < (kw < 8 ? 2 : 1); ++pass) {
                const int store = pass == 0 ? -1 : 0;
                for (const fp_env& env : envs) {
                    std::vector<float> want = b.dst_init;
                    {
                        scoped_env scope(env);
                        reference(g, b.src, b.ss, b.taps.data(), b.tap_index(), want.data() + b.dst_off, b.ds, store);
                    }
                    for (int32_t level = 0; level <= top; ++level) {
                        std::vector<float> got = b.dst_init;
                        {
                            prim_scoped_level forced(level);
                            scoped_env scope(env);
                            if (store < 0)
                                driver_for(C)(b.src, sstep, {W, g.H}, b.taps.data(), b.tap_index(), kw, {kw, g.kh},
                                              got.data() + b.dst_off, dstep);
                            else
                                narrow_for(C, kw, aligned)(b.src, int32_t(b.ss), got.data() + b.dst_off, int32_t(b.ds),
                                                           {W, g.H}, b.taps.data(), b.tap_index(), kw, {kw, g.kh},
                                                           store);
                        }
                        if (!same_bits(got.data(), want.data(), got.size())) {
                            ADD_FAILURE()
                                << "C=" << C << " aligned=" << aligned << " W=" << W << " H=" << g.H << " kw=" << kw
                                << " kh=" << g.kh << (store < 0 ? " driver" : " kernel store 0")
                                << " env=" << env.name() << " level=" << level;
                            ++failures;
                        }
                    }
                }
            }
        }
}

INSTANTIATE_TEST_SUITE_P(sets, unrolled_sweep, ::testing::Combine(::testing::Values(1, 3, 4), ::testing::Bool()),
                         [](const auto& info) {
                             return "c" + std::to_string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) ? "_aligned" : "_any");
                         });

// The cancellation examples: kernel height 1, all taps 1, every channel
// alike; the grouping decides the result.
TEST(unrolled_grouping, cancellation_examples)
{
    const float big = 16777216.0f;
    struct example {
        int C, kw, store;
        float d;
        std::vector<float> samples;
        float want;
    };
    const example examples[] = {
        {1, 2, 0, 1, {big, -big}, 0},
        {1, 4, 0, 1, {big, -big, 0, 0}, 1},
        {1, 3, 1, 0, {1, big, -big}, 1},
        {4, 3, 1, 0, {1, big, -big}, 0},
        {4, 2, 0, 1, {big, -big}, 0},
        {4, 4, 0, 1, {0, 0, big, -big}, 1},
        {4, 4, 0, 1, {big, -big, 0, 0}, 0},
        {4, 5, 0, 1, {big, 0, 0, 0, -big}, 0},
        {4, 7, 1, 0, {big, 0, 0, 0, 1, 1, -big}, 2},
        {4, 8, 1, 0, {big, 0, 0, 0, 0, 0, -big, 1}, 0},
        {3, 2, 0, 1, {big, -big}, 1}, // one pixel: the last of an odd row
    };
    for (const example& e : examples) {
        const int N = int(e.samples.size());
        std::vector<float> src, taps(size_t(N), 1.0f), dst(size_t(e.C), e.d);
        for (float s : e.samples)
            src.insert(src.end(), size_t(e.C), s);
        if (N == 8)
            prim_conv_unrolled_w8_c4_f32(src.data(), int32_t(src.size()), dst.data(), e.C, {1, 1}, taps.data(), N - 4,
                                         N, {N, 1});
        else
            narrow_for(e.C, N, false)(src.data(), int32_t(src.size()), dst.data(), e.C, {1, 1}, taps.data(), N - 4, N,
                                      {N, 1}, e.store);
        for (int c = 0; c < e.C; ++c)
            EXPECT_EQ(dst[size_t(c)], e.want) << "C=" << e.C << " kw=" << N << " channel " << c;
    }
    // Three channels, width 2, a row of three pixels: the blocks let the
    // destination join after the first product, the last pixel adds the
    // finished row sum.
    std::vector<float> src, taps{1.0f, 1.0f}, dst(9, 1.0f);
    for (float s : {big, -big, big, -big})
        src.insert(src.end(), 3, s);
    prim_conv_unrolled_w2_c3_f32(src.data(), 12, dst.data(), 9, {3, 1}, taps.data(), -2, 2, {2, 1}, 0);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(dst[size_t(c)], 0.0f);
        EXPECT_EQ(dst[size_t(6 + c)], 1.0f);
    }
}

// Reads stay inside the window and the tap array: both are placed against
// inaccessible pages, before and after, for every set, kernel width and
// short and long rows; results still match the reference.
TEST(unrolled_bounds, no_read_outside_window_or_taps)
{
    for (int C : {1, 3, 4})
        for (int kw = 1; kw <= 17; ++kw)
            for (int W : {1, 2, 3, 5, 8, 9})
                for (bool at_end : {true, false}) {
                    const geometry g{C, W, 2, kw, kw % 3 + 1};
                    const int64_t row = int64_t{C} * (W + kw - 1);
                    const int64_t rows = g.H + g.kh - 1;
                    fenced_floats window(size_t(row * rows)), taps(size_t(kw) * g.kh);
                    ASSERT_TRUE(window.ok() && taps.ok());
                    float* src = at_end ? window.end() : window.start();
                    float* t = at_end ? taps.end() : taps.start();
                    random_floats rnd(uint64_t(C * 1000 + kw * 10 + W));
                    rnd.fill(src, size_t(row * rows));
                    rnd.fill(t, size_t(kw) * g.kh);
                    const int64_t index = int64_t{kw} * g.kh - 4;
                    std::vector<float> got(size_t(C * W * g.H)), want(got.size());
                    driver_for(C)(src, int32_t(row * 4), {W, g.H}, t, index, kw, {kw, g.kh}, got.data(), C * W * 4);
                    reference(g, src, row, t, index, want.data(), int64_t{C} * W);
                    EXPECT_TRUE(same_bits(got.data(), want.data(), got.size()))
                        << "C=" << C << " kw=" << kw << " W=" << W;
                    if (kw < 8) {
                        narrow_for(C, kw, false)(src, int32_t(row), got.data(), C * W, {W, g.H}, t, index, kw,
                                                 {kw, g.kh}, 0);
                        reference(g, src, row, t, index, want.data(), int64_t{C} * W, 0);
                        EXPECT_TRUE(same_bits(got.data(), want.data(), got.size()))
                            << "store 0, C=" << C << " kw=" << kw << " W=" << W;
                    }
                }
}

// A written destination keeps nothing of its previous content (NaN and
// infinity included); the pass order fills kernel heights above the
// destination height from the rows below.
TEST(unrolled_store, previous_destination_has_no_influence)
{
    for (int C : {1, 3, 4})
        for (int kw : {3, 8, 16, 23}) {
            const geometry g{C, 9, 1, kw, 5};
            buffers b(g, true, uint64_t(kw * 3 + C));
            std::vector<float> a(size_t(C * 9)), nan(a.size(), std::nanf("")), inf(a.size(), INFINITY);
            for (auto* d : {&a, &nan, &inf})
                driver_for(C)(b.src, int32_t(b.ss * 4), {9, 1}, b.taps.data(), b.tap_index(), kw, {kw, 5}, d->data(),
                              C * 9 * 4);
            EXPECT_TRUE(same_bits(a.data(), nan.data(), a.size()));
            EXPECT_TRUE(same_bits(a.data(), inf.data(), a.size()));
            for (float v : a)
                EXPECT_TRUE(std::isfinite(v));
        }
}

} // namespace
