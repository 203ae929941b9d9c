/*
 * Tests the X-Trans demosaic both by its parts and as a whole. The parts are the layout check and
 * hexagon map with its anchor, the split of rows into tile bands, and the threaded green-limit
 * pass, which is compared with a literal serial walk. Full-routine tests write into outputs
 * prefilled with a sentinel, then compare runs that differ only in sentinel, thread count,
 * work-image prefill or failed thread starts. Any byte left unwritten, or any result that depends
 * on scheduling, shows up as a mismatch. The last test covers the cube-root table, the Lab
 * conversion and the Lab matrix.
 */
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include "demosaic/demosaic.h"
#include "demosaic/tests/demosaic_fixtures.h"
#include "demosaic/xtrans_internal.h"
#include "platform/dispatch/parallel_runner.h"
#include "platform/sysinfo/sysinfo.h"

using namespace kv::demosaic;
namespace fx = kv::demosaic::fixtures;

namespace {

// Sets the worker count for one scope. The destructor resets it to 0 even when an ASSERT leaves
// the test early, so later tests do not inherit the count.
struct forced_threads {
    explicit forced_threads(int n) { kv::sysinfo::force_active_cpu_count(n); }
    ~forced_threads() { kv::sysinfo::force_active_cpu_count(0); }
};

// Runs the plain or alternative routine as model X-Pro1, with fixed gains 1.8, 1.0, 1.4, into an
// output of (right - left) x (bottom - top) RGB pixels filled with the sentinel. When status is
// given, the return code is handed back unchecked; otherwise it must be 0.
std::vector<uint16_t> run_xtrans(const std::vector<uint16_t>& mosaic, int W, int H, int top, int left, int bottom,
                                 int right, const uint8_t* pattern, bool alt = false, uint16_t sentinel = 0xA5A5,
                                 int* status = nullptr)
{
    std::vector<uint16_t> out(static_cast<size_t>(right - left) * (bottom - top) * 3, sentinel);
    auto fn = alt ? xtrans_demosaic_alt : xtrans_demosaic;
    int rc = fn("X-Pro1", W, H, top, left, bottom, right, 1.8f, 1.0f, 1.4f, pattern, mosaic.data(), out.data());
    if (status)
        *status = rc;
    else
        EXPECT_EQ(rc, 0);
    return out;
}

int mod3(int v)
{
    // Keeps the remainder in 0..2 for negative v as well: C++ gives -1 % 3 == -1, and (-1 + 3) % 3
    // == 2.
    return ((v % 3) + 3) % 3;
}

// The green-limit walk written out literally, one walk over all rows.
void serial_green_limits(uint16_t (*work)[4], int W, int H, const uint8_t* pattern, const xtrans_hexagon_map& map,
                         int anchor_row)
{
    // With W below 5 there is no column in 2..W-3; heights below 5 simply leave the row loop
    // empty.
    if (W < 5)
        return;
    for (int row = 2; row < H - 2; ++row) {
        // m and M are the running green limits, and M == 0 means none are held yet, so they are
        // taken from the hexagon at the next non-green site. If all six neighbouring greens are 0,
        // the limits stay unset and are taken again at the following site.
        int m = 65535, M = 0;
        int r = row;
        for (int c = 2; c < W - 2;) {
            // A green site (value 1) breaks the run: the limits start over and the walk steps
            // right on the same row.
            if (pattern[(r % 6) * 6 + c % 6] == 1) {
                m = 65535;
                M = 0;
                ++c;
                continue;
            }
            uint16_t(*px)[4] = work + static_cast<size_t>(r) * W + c;
            if (M == 0) {
                // These are offsets into the work image for the site's phase modulo 3. Entry [0]
                // holds strides for the full mosaic width, so the map must have been built with
                // this W.
                const int32_t* h = map.list[r % 3][c % 3][0];
                m = 65535;
                for (int k = 0; k < 6; ++k) {
                    m = std::min<int>(m, px[h[k]][1]);
                    M = std::max<int>(M, px[h[k]][1]);
                }
            }
            // Channel 1 receives the minimum and channel 3 the maximum of the neighbouring greens.
            px[0][1] = static_cast<uint16_t>(m);
            px[0][3] = static_cast<uint16_t>(M);
            // The row's phase relative to the anchor row steers the walk. Phase 1 steps down a
            // row, or right instead once at row H - 3. Phase 2 ends the run, climbs back a row
            // when there is room, and jumps three columns. Any other phase steps right.
            switch (mod3(r - anchor_row)) {
            case 1:
                if (r < H - 3)
                    ++r;
                else
                    ++c;
                break;
            case 2:
                m = 65535;
                M = 0;
                if (c + 2 < W - 3 && r > 2)
                    --r;
                c += 3;
                break;
            default:
                ++c;
            }
        }
        // The next walk starts one row below the row this walk ended on, through the for loop's
        // ++row.
        row = r;
    }
}

} // namespace

// All 36 cyclic shifts of the base layout must pass. ar and ac start at 99 so the checks show they
// were written; the width 100 only scales the map's mosaic offsets.
TEST(XTransPattern, EveryShiftOfTheLayoutIsAccepted)
{
    for (int dy = 0; dy < 6; ++dy)
        for (int dx = 0; dx < 6; ++dx) {
            std::vector<uint8_t> p = fx::xtrans_shifted(dy, dx);
            xtrans_hexagon_map map;
            uint16_t ar = 99, ac = 99;
            ASSERT_TRUE(xtrans_build_hexagon_map(p.data(), 100, &map, &ar, &ac)) << dy << "," << dx;
            EXPECT_EQ(p[ar * 6 + ac], 1); // the anchor is a solitary green
            EXPECT_LT(ar, 3);
            EXPECT_LT(ac, 3);
        }
}

TEST(XTransPattern, UnusableLayoutsAreRefused)
{
    std::vector<uint8_t> bad_value(fx::xtrans_base, fx::xtrans_base + 36);
    // Each layout is refused: bad_value has a value above 2, all_green has nothing but greens,
    // bayer's greens do not repeat every three rows and columns ((3, 0) is green while (0, 0) is
    // not), swapped has a moved green, and zeros has no greens at all.
    bad_value[7] = 3;
    std::vector<uint8_t> all_green(36, 1);
    std::vector<uint8_t> bayer(36);
    for (int i = 0; i < 36; ++i)
        bayer[i] = static_cast<uint8_t>(((i / 6) % 2) + ((i % 6) % 2)); // RGGB repeated
    std::vector<uint8_t> swapped(fx::xtrans_base, fx::xtrans_base + 36);
    std::swap(swapped[0], swapped[2]); // a green moved: greens no longer repeat every 3
    std::vector<uint8_t> zeros(36, 0);
    const std::vector<uint8_t>* cases[] = {&bad_value, &all_green, &bayer, &swapped, &zeros};
    for (const auto* p : cases) {
        xtrans_hexagon_map map;
        uint16_t ar, ac;
        EXPECT_FALSE(xtrans_build_hexagon_map(p->data(), 100, &map, &ar, &ac));
    }
    std::vector<uint16_t> mosaic(64 * 64, 1000), out(64 * 64 * 3, 7);
    // The full routine refuses the Bayer layout with status_cfa_layout before writing anything, so
    // every output value keeps its 7.
    EXPECT_EQ(xtrans_demosaic("X-T3", 64, 64, 0, 0, 64, 64, 1, 1, 1, bayer.data(), mosaic.data(), out.data()),
              status_cfa_layout);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint16_t v) { return v == 7; }));
}

TEST(XTransBands, RowsFollowTheTileStep)
{
    struct Case {
        int h, threads;
        std::vector<int> first;
        int last_end;
    };
    // Worked case: h = 4032 with 16 threads gives 16 bands of Q = 240 rows, starting at row 3.
    // With 15 threads, Q = 240 would give 16 bands, one more than the threads, so Q grows to 480
    // and 8 bands remain. The last band always ends at h - 19.
    const Case cases[] = {
        {4032, 16, {3, 243, 483, 723, 963, 1203, 1443, 1683, 1923, 2163, 2403, 2643, 2883, 3123, 3363, 3603}, 4013},
        {4000, 15, {3, 483, 963, 1443, 1923, 2403, 2883, 3363}, 3981}, // 16 bands > 15 threads: Q grows to 480
        {4000, 1, {3}, 3981},
        {100, 8, {3}, 81}, // lower than one tile step: one band, no division by zero
        {23, 4, {3}, 4},
    };
    for (const Case& c : cases) {
        xtrans_band_plan plan = xtrans_plan_bands(c.h, c.threads);
        EXPECT_EQ(plan.first, c.first) << c.h << "/" << c.threads;
        ASSERT_FALSE(plan.end.empty());
        EXPECT_EQ(plan.end.back(), c.last_end);
        // Bands must abut, with each end equal to the next band's first row, so no tile row is
        // lost or done twice.
        for (size_t k = 0; k + 1 < plan.first.size(); ++k)
            EXPECT_EQ(plan.end[k], plan.first[k + 1]);
    }
}

// The threaded pass splits the serial sequence of walks into ranges, and a later walk may climb
// one row into the range before it. The result must still match the single serial walk byte for
// byte for every count from 1 to 16. This includes counts above the number of walks on the 8 x 6
// mosaic.
TEST(XTransGreenLimits, EqualTheSerialWalkForEveryThreadCount)
{
    struct Case {
        int W, H, dy, dx;
    };
    const Case cases[] = {{61, 47, 0, 0}, {64, 50, 1, 2}, {37, 29, 2, 4},
                          {40, 33, 3, 5}, {8, 6, 5, 1},   {45, 100, 4, 3}};
    for (const Case& k : cases) {
        std::vector<uint8_t> pattern = fx::xtrans_shifted(k.dy, k.dx);
        std::vector<uint16_t> mosaic = fx::xtrans_mosaic(k.W, k.H, pattern.data());
        xtrans_image img;
        img.raw_width = k.W;
        img.raw_height = k.H;
        std::memcpy(img.pattern, pattern.data(), 36);
        ASSERT_TRUE(xtrans_build_hexagon_map(img.pattern, k.W, &img.hexagon_map, &img.anchor_row, &img.anchor_col));
        // Four 16-bit channels per site, viewed as uint16_t[4] over the vector's storage.
        std::vector<uint16_t> reference(static_cast<size_t>(k.W) * k.H * 4);
        img.work_image = reinterpret_cast<uint16_t(*)[4]>(reference.data());
        xtrans_fill_work_image(img, mosaic.data());
        serial_green_limits(img.work_image, k.W, k.H, img.pattern, img.hexagon_map, img.anchor_row);
        for (int threads = 1; threads <= 16; ++threads) {
            std::vector<uint16_t> work(reference.size());
            img.work_image = reinterpret_cast<uint16_t(*)[4]>(work.data());
            // Each thread count starts from a freshly filled work image, so no pass sees limits
            // written by another.
            xtrans_fill_work_image(img, mosaic.data());
            xtrans_green_limit_pass(img, threads);
            ASSERT_EQ(work, reference) << k.W << "x" << k.H << " shift " << k.dy << "," << k.dx << " threads "
                                       << threads;
        }
    }
}

// The mosaic is 300 x 262 with a shifted pattern, run through both routines. One thread gives the
// reference, and two sentinels show every output value is written. Neither the thread count nor
// the work image's earlier contents may change a byte.
TEST(XTransDemosaic, EveryOutputByteIsWrittenAndIndependentOfThreadsAndWorkMemory)
{
    const int W = 300, H = 262;
    std::vector<uint8_t> pattern = fx::xtrans_shifted(1, 4);
    std::vector<uint16_t> mosaic = fx::xtrans_mosaic(W, H, pattern.data());
    for (bool alt : {false, true}) {
        std::vector<uint16_t> reference;
        {
            forced_threads t(1);
            reference = run_xtrans(mosaic, W, H, 0, 0, H, W, pattern.data(), alt, 0x0000);
            // Another sentinel gives the same bytes: nothing was left unwritten.
            EXPECT_EQ(run_xtrans(mosaic, W, H, 0, 0, H, W, pattern.data(), alt, 0xFFFF), reference);
        }
        for (int threads = 2; threads <= 16; ++threads) {
            forced_threads t(threads);
            ASSERT_EQ(run_xtrans(mosaic, W, H, 0, 0, H, W, pattern.data(), alt), reference) << threads;
        }
        for (int fill : {0x0000, 0xFFFF}) {
            forced_threads t(3);
            // Prefills the work image with 0 or 0xFFFF before use; -1 turns the prefill off again
            // for later tests.
            kv::demosaic::testing::set_work_image_prefill(fill);
            EXPECT_EQ(run_xtrans(mosaic, W, H, 0, 0, H, W, pattern.data(), alt), reference) << fill;
            kv::demosaic::testing::set_work_image_prefill(-1);
        }
    }
}

TEST(XTransDemosaic, TallImagesAgreeAcrossBandSeams)
{
    // 500 rows: two or more tile bands as soon as there are two threads.
    const int W = 70, H = 500;
    std::vector<uint16_t> mosaic = fx::xtrans_mosaic(W, H, fx::xtrans_base);
    std::vector<uint16_t> reference;
    {
        forced_threads t(1);
        reference = run_xtrans(mosaic, W, H, 0, 0, H, W, fx::xtrans_base);
    }
    // With H = 500, one thread plans a single 480-row band. Two threads give two 240-row bands
    // (500 / 2 = 250, cut to a multiple of 240), so the tiles meet at the seam at row 243.
    for (int threads : {2, 3, 7}) {
        forced_threads t(threads);
        EXPECT_EQ(run_xtrans(mosaic, W, H, 0, 0, H, W, fx::xtrans_base), reference) << threads;
    }
    // Threads that cannot be started: their bands run on the calling thread.
    forced_threads t(4);
    // Thread starts are made to fail by a mask, some of them with 0b1010 and all of them with ~0;
    // the bytes must not change. The mask goes back to 0 at the end.
    kv::dispatch::testing::fail_thread_starts(0b1010);
    EXPECT_EQ(run_xtrans(mosaic, W, H, 0, 0, H, W, fx::xtrans_base), reference);
    kv::dispatch::testing::fail_thread_starts(~0ull);
    EXPECT_EQ(run_xtrans(mosaic, W, H, 0, 0, H, W, fx::xtrans_base), reference);
    kv::dispatch::testing::fail_thread_starts(0);
}

TEST(XTransDemosaic, FlatMosaicGivesTheFlatValueEverywhere)
{
    forced_threads t(2);
    // 40000 lies above 32767, where the Lab step treats samples as full scale, yet a flat mosaic
    // must still come back as 40000 in every channel.
    for (uint16_t v : {uint16_t(0), uint16_t(1000), uint16_t(40000)}) {
        std::vector<uint16_t> mosaic(80 * 60, v);
        for (bool alt : {false, true}) {
            std::vector<uint16_t> out = run_xtrans(mosaic, 80, 60, 0, 0, 60, 80, fx::xtrans_base, alt);
            EXPECT_TRUE(std::all_of(out.begin(), out.end(), [&](uint16_t s) { return s == v; })) << v << alt;
        }
    }
}

TEST(XTransDemosaic, RedAndBlueCarryTheGreenDetail)
{
    // With a quarter instead of half of the green second difference the
    // error here is about 1200; carried in full it stays below 400.
    forced_threads t(2);
    const int W = 96, H = 96;
    // The colour at each site comes from the base layout at (r mod 6, c mod 6), the same phase
    // that is passed to run_xtrans.
    std::vector<uint16_t> mosaic =
        fx::colour_difference_mosaic(W, H, [](int r, int c) { return fx::xtrans_base[(r % 6) * 6 + c % 6]; });
    for (bool alt : {false, true})
        EXPECT_LT(fx::colour_difference_error(run_xtrans(mosaic, W, H, 0, 0, H, W, fx::xtrans_base, alt), W, H), 600.0);
}

TEST(XTransDemosaic, WindowsAndSmallMosaicsAreFilledFromTheNearestSite)
{
    forced_threads t(2);
    struct Case {
        int W, H, top, left, bottom, right;
    };
    // The 20 x 20 and 30 x 12 mosaics are too small for any tile, so the border average must fill
    // the whole output; the 1 x 1 mosaic has a single site.
    const Case cases[] = {
        {80, 60, 0, 0, 60, 80},   // whole mosaic: the 6-site border comes from the border average
        {80, 60, -3, -5, 63, 84}, // window reaching past every edge
        {80, 60, 10, 20, 30, 70}, // inner window
        {20, 20, 0, 0, 20, 20},   // narrower than a tile column: no tiles at all
        {30, 12, 0, 0, 12, 30},   // lower than a tile row
        {1, 1, 0, 0, 1, 1},
    };
    for (const Case& c : cases) {
        std::vector<uint16_t> mosaic = fx::xtrans_mosaic(c.W, c.H, fx::xtrans_base);
        std::vector<uint16_t> a =
            run_xtrans(mosaic, c.W, c.H, c.top, c.left, c.bottom, c.right, fx::xtrans_base, false, 0x0000);
        std::vector<uint16_t> b =
            run_xtrans(mosaic, c.W, c.H, c.top, c.left, c.bottom, c.right, fx::xtrans_base, false, 0xFFFF);
        EXPECT_EQ(a, b) << c.W << "x" << c.H << " window " << c.top << "," << c.left;
    }
    // Outside the mosaic the pixel repeats the nearest edge site.
    std::vector<uint16_t> mosaic = fx::xtrans_mosaic(80, 60, fx::xtrans_base);
    // The wide window runs from (-2, -2) to (62, 82), 84 pixels across. Output (2, 2) is mosaic
    // (0, 0), and the last output pixel, (63, 83), is mosaic (61, 81) clamped to (59, 79).
    std::vector<uint16_t> full = run_xtrans(mosaic, 80, 60, 0, 0, 60, 80, fx::xtrans_base);
    std::vector<uint16_t> wide = run_xtrans(mosaic, 80, 60, -2, -2, 62, 82, fx::xtrans_base);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(wide[k], full[k]);                    // (-2, -2) -> (0, 0)
        EXPECT_EQ(wide[(2 * 84 + 2) * 3 + k], full[k]); // (0, 0)
        EXPECT_EQ(wide[(63 * 84 + 83) * 3 + k], full[(59 * 80 + 79) * 3 + k]);
    }
}

TEST(XTransDemosaic, SizesBeyondTheAllocatorAreRefused)
{
    std::vector<uint16_t> mosaic(16, 0), out(16 * 3, 5);
    // The work image of 20000 x 20000 pixels needs 3.2 GB: refused before any read of the mosaic.
    EXPECT_EQ(xtrans_demosaic("X-T3", 20000, 20000, 0, 0, 2, 2, 1, 1, 1, fx::xtrans_base, mosaic.data(), out.data()),
              status_memory);
    // A window with bottom equal to top has no rows and is refused before any work; the output
    // keeps its 5s.
    EXPECT_EQ(xtrans_demosaic("X-T3", 4, 4, 0, 0, 0, 2, 1, 1, 1, fx::xtrans_base, mosaic.data(), out.data()),
              status_memory);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint16_t v) { return v == 5; }));
}

TEST(XTransLab, SaturatedSamplesAndTheMatrix)
{
    // Entry i stands for i / 65535 of full scale. Entry 65535 is the cube root of 1, and entry 0
    // lies on the linear part below 0.008856.
    std::vector<float> cube(65536);
    xtrans_fill_cube_root_table(cube.data());
    EXPECT_FLOAT_EQ(cube[65535], 1.0f);
    EXPECT_NEAR(cube[0], 0.13793103f, 1e-7);
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    int16_t a[3], b[3];
    const uint16_t p32768[3] = {32768, 32768, 32768}, pmax[3] = {65535, 65535, 65535};
    xtrans_cielab(p32768, a, cube.data(), identity);
    xtrans_cielab(pmax, b, cube.data(), identity);
    EXPECT_EQ(std::vector<int16_t>(a, a + 3), std::vector<int16_t>(b, b + 3)); // 32768 enters as 65535
    EXPECT_EQ(a[0], 6400);                                                     // 7424 - 1024

    // out = b x a, also when out is a.
    float m1[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const float d[9] = {2, 0, 0, 0, 3, 0, 0, 0, 4};
    // The product sums b[i][k] * a[k][j] into a temporary and copies it out last, so out may alias
    // a. With b = diag(2, 3, 4), each row of m1 is scaled: the row (4, 5, 6) becomes (12, 15, 18).
    multiply_color_matrix3x3(m1, d, m1);
    const float want[9] = {2, 4, 6, 12, 15, 18, 28, 32, 36};
    for (int i = 0; i < 9; ++i)
        EXPECT_FLOAT_EQ(m1[i], want[i]);

    // Model groups: "XQ2" shares the matrix of "X30"; equal gains scale nothing.
    float x30[9], xq2[9], other[9], scaled[9];
    xtrans_build_lab_matrix("X30", 1, 1, 1, x30);
    // The test expects a lowercase name with extra words to land in the X30 matrix group, and
    // X-Pro1 to land in another group.
    xtrans_build_lab_matrix("xq2 special", 1, 1, 1, xq2);
    xtrans_build_lab_matrix("X-Pro1", 1, 1, 1, other);
    // Gains are divided by the largest, so 2, 2, 2 scales by 1, just like 1, 1, 1. All-zero gains
    // have no positive largest gain and leave the matrix unscaled.
    xtrans_build_lab_matrix("X-Pro1", 2, 2, 2, scaled);
    EXPECT_EQ(std::memcmp(x30, xq2, sizeof x30), 0);
    EXPECT_NE(std::memcmp(x30, other, sizeof x30), 0);
    EXPECT_EQ(std::memcmp(other, scaled, sizeof x30), 0);
    float bad[9];
    xtrans_build_lab_matrix("X-Pro1", 0, 0, 0, bad); // no usable gain: unscaled, never NaN
    EXPECT_EQ(std::memcmp(other, bad, sizeof x30), 0);
}
