#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include "demosaic/bayer_internal.h"
#include "demosaic/demosaic.h"
#include "demosaic/tests/demosaic_fixtures.h"
#include "platform/dispatch/parallel_runner.h"

using namespace kv::demosaic;
namespace fx = kv::demosaic::fixtures;

namespace {

constexpr uint32_t filter_words[] = {0x94949494u, 0x16161616u, 0x61616161u, 0x49494949u};

struct window {
    int top, left, bottom, right;
    size_t samples() const { return static_cast<size_t>(right - left) * (bottom - top) * 3; }
};

std::vector<uint16_t> run_bayer(const std::vector<uint16_t>& mosaic, int W, int H, window w, uint32_t filters,
                                int threads, bool alt = false, uint16_t sentinel = 0xA5A5, uint16_t white = 65535)
{
    std::vector<uint16_t> out(w.samples(), sentinel);
    auto fn = alt ? demosaic_bayer_mt_alt : demosaic_bayer_mt;
    EXPECT_EQ(fn(W, H, w.top, w.left, w.bottom, w.right, filters, white, mosaic.data(), out.data(), threads), 0);
    return out;
}

} // namespace

TEST(BayerDemosaic, ConstantColourComesBackForEveryFilterWord)
{
    const int W = 48, H = 44;
    const uint16_t colour[3] = {12000, 30000, 7000};
    for (uint32_t filters : filter_words) {
        std::vector<uint16_t> mosaic(W * H);
        for (int r = 0; r < H; ++r)
            for (int c = 0; c < W; ++c)
                mosaic[r * W + c] = colour[fx::bayer_colour(filters, r, c)];
        for (bool alt : {false, true}) {
            std::vector<uint16_t> out = run_bayer(mosaic, W, H, {0, 0, H, W}, filters, 2, alt);
            for (size_t i = 0; i < out.size(); ++i)
                ASSERT_NEAR(out[i], colour[i % 3], alt ? 12 : 1)
                    << std::hex << filters << std::dec << " pixel " << i / 3 << " alt " << alt;
        }
    }
}

TEST(BayerDemosaic, RedAndBlueCarryTheGreenDetail)
{
    // Half of the green difference in passes 4 and 5 gives about 1040 here;
    // carried in full, about 760.
    const int W = 96, H = 96;
    const uint32_t filters = 0x94949494u;
    std::vector<uint16_t> mosaic =
        fx::colour_difference_mosaic(W, H, [&](int r, int c) { return fx::bayer_colour(filters, r, c); });
    EXPECT_LT(fx::colour_difference_error(run_bayer(mosaic, W, H, {0, 0, H, W}, filters, 1), W, H), 900.0);
}

TEST(BayerDemosaic, FlatAndZeroMosaics)
{
    const int W = 40, H = 40;
    for (bool alt : {false, true}) {
        std::vector<uint16_t> zero(W * H, 0);
        std::vector<uint16_t> out = run_bayer(zero, W, H, {2, 2, H - 2, W - 2}, 0x94949494u, 1, alt);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint16_t v) { return v == 0; }));
        for (uint16_t v : {uint16_t(1000), uint16_t(65535)}) {
            std::vector<uint16_t> flat(W * H, v);
            out = run_bayer(flat, W, H, {2, 2, H - 2, W - 2}, 0x94949494u, 1, alt);
            const int ow = W - 4;
            for (int y = 0; y < H - 4; ++y)
                for (int x = 0; x < ow; ++x)
                    for (int k = 0; k < 3; ++k) {
                        const int s = out[(y * ow + x) * 3 + k];
                        const int r = y + 2, c = x + 2;
                        const bool green = fx::bayer_colour(0x94949494u, r, c) == 1;
                        const bool refined = r >= 4 && r < H - 4 && c >= 4 && c < W - 4; // reached by pass 3
                        const int low = v == 1000 ? 999 : 65533;
                        if (alt && green && k == 1 && refined)
                            // 3 x 0.3333 < 1: the centre candidate of the variant runs low
                            EXPECT_EQ(s, low) << y << "," << x;
                        else if (alt)
                            // the lowered greens carry into red and blue nearby
                            EXPECT_TRUE(s >= low && s <= v) << y << "," << x << "," << k << " " << s;
                        else
                            EXPECT_TRUE(s == v || s == v - 1) << y << "," << x << "," << k << " " << s;
                    }
        }
    }
}

TEST(BayerDemosaic, CallersRectangleKeepsItsShapeWhenMarginsAreRaised)
{
    const int W = 60, H = 56;
    const uint32_t filters = 0x61616161u;
    std::vector<uint16_t> mosaic = fx::bayer_mosaic(W, H, filters);
    // Rectangle with margins of 0 and 1: the passes cover rows/columns from
    // 2 on; the output keeps the caller's row step and puts every site at
    // its own place.
    const window wide{0, 1, H, W - 1};
    const window inner{2, 2, H - 2, W - 2};
    std::vector<uint16_t> a = run_bayer(mosaic, W, H, wide, filters, 2, false, 0x0000);
    std::vector<uint16_t> b = run_bayer(mosaic, W, H, wide, filters, 2, false, 0xFFFF);
    EXPECT_EQ(a, b); // every sample written
    std::vector<uint16_t> in = run_bayer(mosaic, W, H, inner, filters, 2);
    const int aw = wide.right - wide.left, iw = inner.right - inner.left;
    auto at = [](const std::vector<uint16_t>& v, int w, int y, int x, int k) { return v[(y * w + x) * 3 + k]; };
    for (int r = 0; r < H; ++r)
        for (int c = wide.left; c < wide.right; ++c) {
            const int rr = std::clamp(r, 2, H - 3), cc = std::clamp(c, 2, W - 3); // nearest inner site
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(at(a, aw, r - wide.top, c - wide.left, k), at(in, iw, rr - 2, cc - 2, k))
                    << r << "," << c << "," << k;
        }
}

// Passes 2 and 3 rewrite greens row after row, each row reading the new
// greens of the row above. However many threads share the work, and whether
// or not their threads start, the picture is the one of a single pass down
// the whole area (one thread): sizes with several strips of columns, blocks
// of rows and a last block cut short, on a noisy scene where any seam would
// change samples.
TEST(BayerDemosaic, OutputDoesNotDependOnTheThreadCount)
{
    struct Case {
        int W, H;
        uint32_t filters;
    };
    const Case cases[] = {{1100, 300, 0x94949494u}, {540, 140, 0x49494949u}, {2200, 40, 0x16161616u}};
    for (const Case& c : cases) {
        std::vector<uint16_t> mosaic = fx::bayer_mosaic(c.W, c.H, c.filters);
        uint32_t seed = 99;
        for (uint16_t& v : mosaic) {
            seed = seed * 1664525u + 1013904223u;
            v = static_cast<uint16_t>(std::clamp(v + (static_cast<int>(seed >> 20) - 2048) * 4, 0, 65535));
        }
        const window w{2, 2, c.H - 2, c.W - 2};
        for (bool alt : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << (alt ? " alt" : ""));
            const std::vector<uint16_t> single = run_bayer(mosaic, c.W, c.H, w, c.filters, 1, alt);
            for (int threads : {2, 3, 8})
                EXPECT_EQ(run_bayer(mosaic, c.W, c.H, w, c.filters, threads, alt), single) << threads;
            // Threads that cannot start leave their strips to the calling
            // thread, after the others.
            for (uint64_t failing : {~0ull, 0b0101ull}) {
                kv::dispatch::testing::fail_thread_starts(failing);
                const std::vector<uint16_t> out = run_bayer(mosaic, c.W, c.H, w, c.filters, 8, alt);
                kv::dispatch::testing::fail_thread_starts(0);
                EXPECT_EQ(out, single) << failing;
            }
        }
    }
}

// A flat field stays flat on many threads: no row or column where strips or
// blocks meet differs from the rest.
TEST(BayerDemosaic, FlatFieldShowsNoSeam)
{
    const int W = 1100, H = 300;
    const uint16_t colour[3] = {21000, 40000, 9000};
    for (uint32_t filters : filter_words) {
        std::vector<uint16_t> mosaic(static_cast<size_t>(W) * H);
        for (int r = 0; r < H; ++r)
            for (int c = 0; c < W; ++c)
                mosaic[static_cast<size_t>(r) * W + c] = colour[fx::bayer_colour(filters, r, c)];
        const std::vector<uint16_t> out = run_bayer(mosaic, W, H, {2, 2, H - 2, W - 2}, filters, 8);
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_NEAR(out[i], colour[i % 3], 1) << filters << " pixel " << i / 3;
    }
}

// Output bytes pinned by checksum on a noisy scene (every branch of every
// pass taken), for each filter word, both variants and a width that leaves
// sites over after any grouping of columns: reworking the passes for speed
// must not change one sample. (Pinned again when passes 2 and 3 stopped
// starting bands from their upper neighbour's old greens: the bytes are
// those of one pass down the whole area, for every thread count.)
TEST(BayerDemosaic, OutputBytesArePinned)
{
    const int W = 203, H = 141;
    uint64_t h = 1469598103934665603ull;
    uint32_t seed = 12345;
    for (uint32_t filters : filter_words) {
        std::vector<uint16_t> mosaic = fx::bayer_mosaic(W, H, filters);
        for (uint16_t& v : mosaic) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = static_cast<int>(seed >> 20) - 2048; // about +-2000
            v = static_cast<uint16_t>(std::clamp(v + noise * ((seed >> 8 & 7) == 0 ? 16 : 1), 0, 65535));
        }
        for (bool alt : {false, true})
            for (int threads : {1, 5}) {
                for (uint16_t s : run_bayer(mosaic, W, H, {2, 3, H - 2, W - 1}, filters, threads, alt)) {
                    h = (h ^ (s & 0xFF)) * 1099511628211ull;
                    h = (h ^ (s >> 8)) * 1099511628211ull;
                }
            }
    }
    EXPECT_EQ(h, 0x5e93391b66fcbd7bull);
}

TEST(BayerDemosaic, SamplesStayWithinWhiteAndVariantsDiffer)
{
    const int W = 50, H = 50;
    const uint32_t filters = 0x16161616u;
    std::vector<uint16_t> mosaic = fx::bayer_mosaic(W, H, filters, 4095.0);
    // Spikes at the ceiling to push the clamps.
    for (int i = 0; i < W * H; i += 37)
        mosaic[i] = 4095;
    std::vector<uint16_t> a = run_bayer(mosaic, W, H, {2, 2, H - 2, W - 2}, filters, 3, false, 0, 4095);
    std::vector<uint16_t> b = run_bayer(mosaic, W, H, {2, 2, H - 2, W - 2}, filters, 3, true, 0, 4095);
    EXPECT_LE(*std::max_element(a.begin(), a.end()), 4095);
    EXPECT_LE(*std::max_element(b.begin(), b.end()), 4095);
    EXPECT_NE(a, b);
}

TEST(BayerDemosaic, RefusedInputsLeaveTheOutputAlone)
{
    struct Case {
        int W, H;
        window w;
        int expected;
    };
    const Case cases[] = {
        {40, 40, {2, 2, 2, 38}, status_memory},      // empty
        {40, 40, {5, 2, 3, 38}, status_memory},      // end before start
        {40, 40, {2, 20, 38, 20}, status_memory},    // no column
        {4, 40, {0, 0, 40, 4}, status_too_small},    // 4 columns: no site two columns in from both edges
        {40, 4, {0, 0, 4, 40}, status_too_small},    // 4 rows
        {40, 40, {0, 0, 2, 40}, status_too_small},   // a rectangle inside the 2-row margin
        {40, 40, {2, 39, 38, 40}, status_too_small}, // a rectangle inside the 2-column margin
    };
    for (const Case& c : cases) {
        std::vector<uint16_t> mosaic(static_cast<size_t>(c.W) * c.H, 100);
        std::vector<uint16_t> out(static_cast<size_t>(40) * 40 * 3, 9);
        EXPECT_EQ(demosaic_bayer_mt(c.W, c.H, c.w.top, c.w.left, c.w.bottom, c.w.right, 0x94949494u, 65535,
                                    mosaic.data(), out.data(), 4),
                  c.expected)
            << c.W << "x" << c.H;
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint16_t v) { return v == 9; }));
    }
}

// Small mosaics down to a single inner site are demosaiced: every output
// sample is written (no 0xA5A5 left) and a constant colour comes back.
TEST(BayerDemosaic, SmallMosaicsAreDemosaiced)
{
    const uint16_t colour[3] = {12000, 30000, 7000};
    const uint32_t filters = 0x16161616u;
    for (int H : {5, 6, 7, 9, 12, 33})
        for (int W : {5, 6, 7, 10, 604}) {
            SCOPED_TRACE(testing::Message() << W << "x" << H);
            std::vector<uint16_t> mosaic(static_cast<size_t>(W) * H);
            for (int r = 0; r < H; ++r)
                for (int c = 0; c < W; ++c)
                    mosaic[static_cast<size_t>(r) * W + c] = colour[fx::bayer_colour(filters, r, c)];
            for (bool alt : {false, true}) {
                // The whole mosaic: the margins are raised to 2 and the rest
                // of the rectangle repeats the nearest inner pixel.
                const std::vector<uint16_t> out = run_bayer(mosaic, W, H, {0, 0, H, W}, filters, 8, alt, 0xA5A5);
                for (size_t i = 0; i < out.size(); ++i)
                    ASSERT_NEAR(out[i], colour[i % 3], alt ? 12 : 1) << "pixel " << i / 3 << " alt " << alt;
            }
        }
}
