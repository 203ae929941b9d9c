/*
 * Tests of the chroma grid filter's pieces. They check the tile plan and its exact cover of the
 * plane, the thread count for a tile count, tile copies with edge-replicating margins, and
 * filtering a single tile. They also check that the multi-threaded run gives identical samples for
 * any thread count, or when thread starts fail. The scenes come from seeded noise, so results
 * repeat between runs.
 */
#include "workspace/chroma_nr.h"

#include <cmath>

#include <gtest/gtest.h>

#include "platform/dispatch/parallel_runner.h"
#include "workspace/tests/test_planes.h"

using kv::workspace::testing::test_plane;
using kv::workspace::testing::thread_count_guard;

namespace {

TEST(GridTilePlan, SixThousandByFourThousandAtIso200)
{
    const kv::workspace::grid_steps g = kv::workspace::plan_grid_steps(1.4186667f);
    EXPECT_NEAR(g.spatial, 15.256f, 1e-3f);
    EXPECT_NEAR(g.range, 0.004047f, 1e-6f);
    const std::vector<grid_tile_rect> tiles = kv::workspace::plan_grid_tiles(6000, 4000, g.spatial);
    // 6000 / 436 rounds up to 14 columns and 4000 / 368 rounds up to 11 rows, giving 154 tiles.
    // The 11 tiles per column explain why tile 11 starts at x = 436.
    ASSERT_EQ(tiles.size(), 154u);
    EXPECT_EQ(tiles[0].margin, 46u);
    EXPECT_EQ(tiles[0].width, 436u);
    EXPECT_EQ(tiles[0].height, 368u);
    // Column order: the second tile lies below the first.
    EXPECT_EQ(tiles[1].x, 0u);
    EXPECT_EQ(tiles[1].y, 368u);
    EXPECT_EQ(tiles[11].x, 436u);
    EXPECT_EQ(tiles.back().x + tiles.back().width, 6000u);
    EXPECT_EQ(tiles.back().y + tiles.back().height, 4000u);
    EXPECT_EQ(kv::workspace::grid_thread_count(8, 154), 8);
}

// Every plane sample lies in exactly one non-empty core.
void expect_cover(const std::vector<grid_tile_rect>& tiles, uint64_t w, uint64_t h)
{
    // Counts how often each sample is covered by a tile core.
    std::vector<int> hits(w * h, 0);
    for (const grid_tile_rect& t : tiles) {
        ASSERT_GT(t.width, 0u);
        ASSERT_GT(t.height, 0u);
        for (uint64_t y = t.y; y < t.y + t.height; ++y)
            for (uint64_t x = t.x; x < t.x + t.width; ++x)
                ++hits[y * w + x];
    }
    for (int n : hits)
        ASSERT_EQ(n, 1);
}

TEST(GridTilePlan, WideShortAndTinyPlanesKeepNonEmptyCores)
{
    struct {
        uint64_t w, h;
    } cases[] = {{6000, 501}, {501, 6000}, {1, 1}, {3, 200}, {97, 13}, {6240, 4160}};
    for (const auto& c : cases) {
        const std::vector<grid_tile_rect> tiles = kv::workspace::plan_grid_tiles(c.w, c.h, 15.256f);
        ASSERT_FALSE(tiles.empty()) << c.w << "x" << c.h;
        expect_cover(tiles, c.w, c.h);
    }
    EXPECT_TRUE(kv::workspace::plan_grid_tiles(0, 10, 15.0f).empty());
}

// Wide, short planes: the quarter tile width is more than the tile height,
// so no height avoids a short last tile; the planned height stays instead of
// shrinking the cores to a couple of rows (1255 tiles for 6000 x 501). Plans
// that found a height keep it.
TEST(GridTilePlan, WideShortPlanesKeepTallCores)
{
    struct {
        uint64_t w, h;
        size_t tiles;
        uint64_t core_height;
    } cases[] = {{6000, 501, 10, 368}, {6008, 509, 10, 368}, {6000, 600, 15, 258}};
    for (const auto& c : cases) {
        const std::vector<grid_tile_rect> tiles = kv::workspace::plan_grid_tiles(c.w, c.h, 15.256f);
        ASSERT_EQ(tiles.size(), c.tiles) << c.w << "x" << c.h;
        EXPECT_EQ(tiles[0].height, c.core_height) << c.w << "x" << c.h;
        expect_cover(tiles, c.w, c.h);
    }
}

TEST(GridThreads, AtLeastFourTilesEachWhenThereAreMoreTilesThanThreads)
{
    struct {
        int available;
        uint32_t tiles;
        int expected;
    } cases[] = {{8, 154, 8}, {8, 10, 2}, {8, 3, 3}, {1, 154, 1}, {2, 3, 1}, {8, 20, 5}, {8, 1, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(kv::workspace::grid_thread_count(c.available, c.tiles), c.expected) << c.available << " " << c.tiles;
}

TEST(CopyTileWithBorder, MarginsOutsideThePlaneReplicateTheEdges)
{
    test_plane p(4, 3);
    p.fill([](uint64_t x, uint64_t y) { return float(10 * y + x); });
    const float_plane src = p.view();
    // A tile of the whole plane with a margin wider than the plane.
    grid_tile_rect tile{0, 0, 4, 3, 5};
    std::vector<float> buf(14 * 13, -1.0f);
    float_plane b;
    b.data = buf.data();
    ASSERT_EQ(copy_tile_with_border(&src, &tile, &b), 0);
    EXPECT_EQ(b.width, 14u);
    EXPECT_EQ(b.height, 13u);
    EXPECT_EQ(b.step, 14 * 4);
    for (int64_t r = 0; r < 13; ++r)
        for (int64_t c = 0; c < 14; ++c) {
            const int64_t sy = std::clamp<int64_t>(r - 5, 0, 2), sx = std::clamp<int64_t>(c - 5, 0, 3);
            ASSERT_EQ(buf[r * 14 + c], float(10 * sy + sx)) << r << "," << c;
        }
    float_plane none;
    // A default float_plane destination is refused with -1.
    EXPECT_EQ(copy_tile_with_border(&src, &tile, &none), -1);
}

TEST(FilterTile, ConstantTilePassesAndNotANumberPassesThrough)
{
    const int W = 40, H = 30;
    std::vector<float> in(W * H, 0.37f), out(W * H, 0.0f);
    tile_matrix a{W, H, in.data()}, b{0, 0, out.data()};
    ASSERT_EQ(filter_tile(&a, &b, 15.0f, 0.004f), 0);
    EXPECT_EQ(b.width, W);
    EXPECT_EQ(b.height, H);
    for (float v : out)
        EXPECT_NEAR(v, 0.37f, 1e-6f);
    // A not-a-number sample stays not a number in the output, and no other sample turns into one,
    // including its bright neighbour.
    in[5] = std::nanf("");
    in[6] = 0.9f;
    ASSERT_EQ(filter_tile(&a, &b, 15.0f, 0.004f), 0);
    EXPECT_TRUE(std::isnan(out[5]));
    for (int i = 0; i < W * H; ++i) {
        if (i != 5) {
            EXPECT_FALSE(std::isnan(out[i]));
        }
    }
}

TEST(FilterTile, RangeTooWideForAGridIsAMemoryFailure)
{
    std::vector<float> in = {0.0f, 1e30f}, out(2);
    tile_matrix a{1, 2, in.data()}, b{0, 0, out.data()};
    // A value span from 0 to 1e30 at a range step of 0.004 would need too many grid cells, so the
    // filter reports -1.
    EXPECT_EQ(filter_tile(&a, &b, 15.0f, 0.004f), -1);
}

test_plane chroma_scene(uint64_t w, uint64_t h, uint32_t seed)
{
    // Two flat chroma areas split by a vertical edge, with noise.
    test_plane p(w, h);
    // The seed fixes the noise, which has a deviation of 0.003, so every call with the same seed
    // yields the same plane.
    std::mt19937 rng(seed);
    std::normal_distribution<float> n(0.0f, 0.003f);
    p.fill([&](uint64_t x, uint64_t) { return (x < w / 2 ? 0.45f : 0.6f) + n(rng); });
    return p;
}

std::vector<float> grid_filter(test_plane& src, int threads, float s = 15.256f)
{
    thread_count_guard guard(threads);
    // The destination is prefilled with -7 so any sample the filter leaves unwritten shows up in
    // the comparison.
    test_plane dst(src.width(), src.height(), -7.0f);
    const float_plane sv = src.view(), d = dst.view();
    EXPECT_EQ(filter_tiles_mt(&sv, &d, s, 0.004047f), 0);
    return dst.samples();
}

TEST(FilterTilesMt, SameBytesOnOneThreadAsOnMany)
{
    test_plane p = chroma_scene(300, 220, 5);
    // Four tiles let 2 and 8 threads split the work differently; the outputs must match bit for
    // bit.
    ASSERT_EQ(kv::workspace::plan_grid_tiles(300, 220, 5.0f).size(), 4u);
    const std::vector<float> one = grid_filter(p, 1, 5.0f);
    EXPECT_EQ(grid_filter(p, 2, 5.0f), one);
    EXPECT_EQ(grid_filter(p, 8, 5.0f), one);
}

TEST(FilterTilesMt, SmoothsNoiseAndKeepsTheEdge)
{
    test_plane p = chroma_scene(200, 120, 9);
    const std::vector<float> out = grid_filter(p, 4);
    std::vector<float> left_in, left_out;
    for (uint64_t y = 10; y < 110; ++y)
        for (uint64_t x = 20; x < 80; ++x) {
            left_in.push_back(p.at(x, y));
            left_out.push_back(out[y * 200 + x]);
        }
    // Inside the left area, the noise deviation must drop by more than half.
    EXPECT_LT(kv::workspace::testing::sample_stddev(left_out), 0.5 * kv::workspace::testing::sample_stddev(left_in));
    // Two samples beside the edge stay on their own sides.
    EXPECT_NEAR(out[60 * 200 + 98], 0.45f, 0.02f);
    EXPECT_NEAR(out[60 * 200 + 101], 0.6f, 0.02f);
}

TEST(FilterTilesMt, RefusesEmptyPlanesAndLosesNoTileToAThreadThatCannotStart)
{
    test_plane p(0, 0), q(0, 0);
    float_plane s = p.view(), d = q.view();
    // Empty planes are refused with -1.
    EXPECT_EQ(filter_tiles_mt(&s, &d, 15.0f, 0.004f), -1);

    test_plane a = chroma_scene(300, 220, 1);
    const std::vector<float> one = grid_filter(a, 1, 5.0f);
    // Some of the four thread starts are made to fail, and the tiles must still all be filtered,
    // matching the one-thread result. Passing 0 afterwards resets the failures.
    kv::dispatch::testing::fail_thread_starts(0b101);
    const std::vector<float> failing = grid_filter(a, 4, 5.0f);
    kv::dispatch::testing::fail_thread_starts(0);
    EXPECT_EQ(failing, one);
}

} // namespace
