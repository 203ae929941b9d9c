/*
 * Checks the tiled runners against whole-plane filtering: the arithmetic of plan_tiles and
 * tile_size_estimate, the thread rule of tiled_thread_count, and copy_tile's choice between a view
 * and an edge-replicating copy. The runner tests build a reference by running the primitive on the
 * whole plane with a replicated border (whole_gaussian, whole_bilateral). They then demand equal
 * samples for thread counts forced by thread_count_guard, and also when thread starts fail. The
 * local test_plane owns its samples through a tile_buffer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/dispatch/parallel_runner.h"
#include "platform/sysinfo/sysinfo.h"
#include "primitives/dispatch/prim_memory.h"
#include "primitives/dispatch/prim_types.h"
#include "primitives/filters/prim_filter_bilateral.h"
#include "primitives/filters/prim_filter_gauss.h"
#include "primitives/image/prim_image_memory.h"
#include "workspace/tiled_runners.h"
#include "workspace/workspace_status.h"

namespace {

struct thread_count_guard {
    explicit thread_count_guard(int n) { kv::sysinfo::force_active_cpu_count(n); }
    ~thread_count_guard() { kv::sysinfo::force_active_cpu_count(0); }
};

// A float image of its own with a view on it.
struct test_plane {
    tile_buffer image;
    // Without a fill function every sample is 0.
    test_plane(int32_t w, int32_t h, const std::function<float(int32_t, int32_t)>& fill = {})
    {
        image.allocate(w, h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                image.plane.row(uint64_t(y))[x] = fill ? fill(x, y) : 0.0f;
    }
    float_plane& plane() { return image.plane; }
    float at(int32_t x, int32_t y) const { return image.plane.row(uint64_t(y))[x]; }
    std::vector<float> values() const
    {
        std::vector<float> v;
        for (uint64_t y = 0; y < image.plane.height; ++y)
            v.insert(v.end(), image.plane.row(y), image.plane.row(y) + image.plane.width);
        return v;
    }
};

// Gives a deterministic, non-flat pattern in about [0, 1.012]: the modulo term gives [0, 0.999]
// and x % 13 adds up to 0.012, so the filters have structure to act on.
float texture(int32_t x, int32_t y)
{
    return float((uint32_t(x) * 7919u + uint32_t(y) * 104729u) % 1000u) / 1000.0f + 0.001f * float(x % 13);
}

TEST(PlanTiles, TheWorkedExampleOfA3x3RunOnA26MegapixelPlane)
{
    // Data is null because plan_tiles is given only the sizes here: 6240 x 4160 with a step of 4
    // bytes per sample.
    float_plane plane{nullptr, 6240, 4160, 6240 * 4};
    int32_t count = 0;
    EXPECT_EQ(tile_size_estimate(4, 128), 128u);
    auto tiles = plan_tiles(&plane, 4, 128, &count);
    ASSERT_TRUE(tiles);
    // 34 columns of 184 (33 full ones end at 6072, the last is 168 wide) times 35 rows of 120 (34
    // full ones end at 4080, the last is 80 high) give 1190.
    ASSERT_EQ(count, 1190);
    EXPECT_EQ(tiles[0].width, 184);
    EXPECT_EQ(tiles[0].height, 120);
    EXPECT_EQ(tiles[1].x, 184);
    EXPECT_EQ(tiles[33].width, 168); // the last column
    EXPECT_EQ(tiles[count - 1].height, 80);
    EXPECT_EQ(tiles[count - 1].x, 33 * 184);
    EXPECT_EQ(tiles[count - 1].y, 34 * 120);
    // Every tile carries the requested margin, edge tiles included.
    for (int32_t i = 0; i < count; ++i)
        ASSERT_EQ(tiles[i].margin, 4);
}

TEST(PlanTiles, SizesFromTheMarginAndTheFloor)
{
    struct row {
        uint64_t width, height;
        int32_t margin;
        uint64_t floor;
        int32_t count, tile_width, tile_height; // the first tile with its margins
    } cases[] = {
        // Bilateral, margin 2: L = 1024 is a power of two, so 960, s = 240;
        // 964 mod 240 leaves a last tile of 4, so 224.
        {960, 960, 2, 256, 25, 224, 224},
        // A plane narrower than the smallest tile: one column, cores the full width.
        {30, 5000, 4, 128, 3, 38, 2272},
        {1, 1, 4, 128, 1, 9, 9},
    };
    // In the second row, 30 + 2 * 4 = 38 wide; cores of 2264 rows, two full and a last one of 472,
    // give 3 tiles. In the third, a 1 x 1 plane is one tile of 9 x 9.
    for (const row& r : cases) {
        float_plane plane{nullptr, r.width, r.height, int64_t(r.width * 4)};
        int32_t count = 0;
        auto tiles = plan_tiles(&plane, r.margin, tile_size_estimate(r.margin, r.floor), &count);
        ASSERT_TRUE(tiles) << r.width << "x" << r.height;
        EXPECT_EQ(count, r.count) << r.width << "x" << r.height;
        EXPECT_EQ(tiles[0].width + 2 * r.margin, r.tile_width) << r.width << "x" << r.height;
        EXPECT_EQ(tiles[0].height + 2 * r.margin, r.tile_height) << r.width << "x" << r.height;
        // The cores cover the plane once.
        uint64_t covered = 0;
        for (int32_t i = 0; i < count; ++i)
            covered += uint64_t(tiles[i].width) * uint64_t(tiles[i].height);
        EXPECT_EQ(covered, r.width * r.height);
    }
    // A plane of width 0 plans nothing, and the count goes from 7 back to 0.
    float_plane empty{nullptr, 0, 10, 0};
    int32_t count = 7;
    EXPECT_FALSE(plan_tiles(&empty, 4, 128, &count));
    EXPECT_EQ(count, 0);
}

TEST(TiledThreads, AtLeastFourTilesEachWhenTilesOutnumberThreads)
{
    struct row {
        int32_t available, count, threads;
    } cases[] = {{8, 1190, 8}, {8, 20, 5}, {8, 3, 3}, {2, 3, 1}, {1, 100, 1}, {8, 1, 1}, {4, 16, 4}, {4, 15, 3}};
    for (const row& r : cases)
        EXPECT_EQ(tiled_thread_count(r.available, r.count), r.threads) << r.available << " available, " << r.count;
}

TEST(CopyTile, InteriorTilesAreViewsAndEdgeTilesReplicateTheEdges)
{
    test_plane src(40, 30, texture);
    tile_buffer buffer;
    // Core 12 x 9 at (10, 8) with margin 4: the margins end inside the 40 x 30 plane, so the
    // buffer is a 20 x 17 view starting at (6, 4).
    const tile_rect inner{10, 8, 12, 9, 4};
    copy_tile(&src.plane(), &inner, &buffer);
    EXPECT_FALSE(buffer.owns);
    EXPECT_EQ(buffer.plane.data, src.plane().row(4) + 6);
    EXPECT_EQ(buffer.plane.width, 20u);
    EXPECT_EQ(buffer.plane.height, 17u);

    // Takes a tile at the top-left corner, one whose core reaches the bottom-right corner (30 + 10
    // = 40, 24 + 6 = 30), and the whole plane with margin 5. Each margin leaves the plane, so each
    // buffer must be a copy.
    for (const tile_rect& t : {tile_rect{0, 0, 12, 9, 4}, tile_rect{30, 24, 10, 6, 4}, tile_rect{0, 0, 40, 30, 5}}) {
        copy_tile(&src.plane(), &t, &buffer);
        ASSERT_TRUE(buffer.owns);
        ASSERT_EQ(buffer.plane.width, uint64_t(t.width + 2 * t.margin));
        for (int32_t r = 0; r < t.height + 2 * t.margin; ++r)
            for (int32_t c = 0; c < t.width + 2 * t.margin; ++c) {
                // Clamping the source coordinate is edge replication: each outside sample takes
                // the nearest edge sample.
                const int32_t sx = std::clamp(t.x - t.margin + c, 0, 39);
                const int32_t sy = std::clamp(t.y - t.margin + r, 0, 29);
                ASSERT_EQ(buffer.plane.row(uint64_t(r))[c], src.at(sx, sy))
                    << t.x << "," << t.y << " at " << c << "," << r;
            }
    }
}

// The whole plane filtered by the primitive with a replicated border: what
// the runners' tiles must add up to.
std::vector<float> whole_gaussian(test_plane& src, int32_t k, float sigma)
{
    const prim_size size{int32_t(src.plane().width), int32_t(src.plane().height)};
    int32_t spec_bytes = 0, buffer_bytes = 0;
    EXPECT_EQ(prim_filter_gauss_sizes(size, k, prim_type_f32, 1, &spec_bytes, &buffer_bytes), 0);
    // The work buffer gets at least one byte even when the primitive asks for none.
    std::vector<uint8_t*> blocks = {prim_vec_malloc_u8(spec_bytes), prim_vec_malloc_u8(std::max(buffer_bytes, 1))};
    auto* spec = reinterpret_cast<prim_filter_gauss_spec*>(blocks[0]);
    EXPECT_EQ(prim_filter_gauss_init(size, k, prim_border_replicate, prim_type_f32, 1, spec, sigma, blocks[1]), 0);
    test_plane out(size.width, size.height);
    EXPECT_EQ(prim_filter_gauss(src.plane().data, int32_t(src.plane().step), out.plane().data,
                                int32_t(out.plane().step), size, 0.0f, spec, blocks[1]),
              0);
    for (uint8_t* b : blocks)
        prim_vec_free(b);
    return out.values();
}

std::vector<float> whole_bilateral(test_plane& src, float window, float value_variance)
{
    const prim_size size{int32_t(src.plane().width), int32_t(src.plane().height)};
    // Uses the same radius the runner computes: window 5 gives r 5 and radius 3, while 2.9
    // truncates to 2, is raised to 3 and gives radius 2.
    const int32_t r = std::max(int32_t(window), 3), radius = r / 2 + 1;
    int32_t spec_bytes = 0, buffer_bytes = 0;
    EXPECT_EQ(prim_filter_bilateral_sizes(prim_filter_bilateral_kind_gauss, size, radius, prim_type_f32, 1,
                                          prim_filter_bilateral_dist_l1, &spec_bytes, &buffer_bytes),
              0);
    std::vector<uint8_t*> blocks = {prim_vec_malloc_u8(spec_bytes), prim_vec_malloc_u8(buffer_bytes)};
    EXPECT_EQ(prim_filter_bilateral_init(prim_filter_bilateral_kind_gauss, size, radius, prim_type_f32, 1,
                                         prim_filter_bilateral_dist_l1, value_variance, window, blocks[0]),
              0);
    test_plane out(size.width, size.height);
    EXPECT_EQ(prim_filter_bilateral_f32(src.plane().data, int32_t(src.plane().step), out.plane().data,
                                        int32_t(out.plane().step), size, prim_border_replicate, nullptr, blocks[0],
                                        blocks[1]),
              0);
    for (uint8_t* b : blocks)
        prim_vec_free(b);
    return out.values();
}

TEST(TiledRunners, TilesAddUpToTheWholePlaneFilteredAndNoThreadCountChangesIt)
{
    // 400 x 300 gives 3 x 3 Gaussian tiles and 2 x 2 bilateral tiles.
    test_plane src(400, 300, texture);
    const std::vector<float> gauss = whole_gaussian(src, 5, 1.2f);
    const std::vector<float> bilateral = whole_bilateral(src, 5.0f, 0.02f);
    // EXPECT_EQ compares whole vectors, so the tiled result must match bit for bit, with no
    // tolerance.
    for (int threads : {1, 2, 8}) {
        // The guard lives inside the loop, so each count is forced for one pass and released
        // before the next.
        thread_count_guard guard(threads);
        test_plane g(400, 300), b(400, 300);
        ASSERT_EQ(run_tiled_gaussian(&src.plane(), &g.plane(), 5, 1.2f), 0);
        EXPECT_EQ(g.values(), gauss) << threads << " threads";
        ASSERT_EQ(run_tiled_bilateral(&src.plane(), &b.plane(), 5.0f, 0.02f), 0);
        EXPECT_EQ(b.values(), bilateral) << threads << " threads";
    }
}

// A worker whose thread cannot be started leaves its tiles to the others:
// the whole plane is filtered as on one thread and the run succeeds.
TEST(TiledRunners, GaussianTilesOfAThreadThatCannotStartAreStillFiltered)
{
    test_plane src(400, 300, texture);
    const std::vector<float> gauss = whole_gaussian(src, 5, 1.2f);
    thread_count_guard guard(4);
    test_plane g(400, 300);
    kv::dispatch::testing::fail_thread_starts(0b101);
    const int status = run_tiled_gaussian(&src.plane(), &g.plane(), 5, 1.2f);
    // Failing starts are switched off before the checks, so they cannot reach later tests.
    kv::dispatch::testing::fail_thread_starts(0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(g.values(), gauss);
}

TEST(TiledRunners, BilateralWindowsGiveRadiusAndMargin)
{
    // A window of 2.9 counts as 3, 7.5 as 7; the spatial variance is the
    // window value itself.
    test_plane src(50, 40, texture);
    for (float window : {2.9f, 3.0f, 5.0f, 7.5f}) {
        test_plane out(50, 40);
        ASSERT_EQ(run_tiled_bilateral(&src.plane(), &out.plane(), window, 0.05f), 0) << window;
        // The reference is rebuilt for each window, because the radius and the spatial variance
        // both change with it.
        EXPECT_EQ(out.values(), whole_bilateral(src, window, 0.05f)) << window;
    }
}

TEST(TiledRunners, FailuresAreReported)
{
    test_plane src(64, 48, texture), dst(64, 48), small(10, 10);
    const std::vector<float> untouched = dst.values();
    // Width 0 over real data, so only the size makes this plane invalid.
    float_plane empty{src.plane().data, 0, 48, src.plane().step};
    // Each bad argument returns workspace_status_memory: here an empty source, then the source as
    // its own destination, a destination smaller than the source, and a null destination.
    EXPECT_EQ(run_tiled_gaussian(&empty, &dst.plane(), 3, 1.0f), workspace_status_memory);
    EXPECT_EQ(run_tiled_gaussian(&src.plane(), &src.plane(), 3, 1.0f), workspace_status_memory);
    EXPECT_EQ(run_tiled_gaussian(&src.plane(), &small.plane(), 3, 1.0f), workspace_status_memory);
    EXPECT_EQ(run_tiled_bilateral(&src.plane(), nullptr, 3.0f, 1.0f), workspace_status_memory);
    // None of the refused runs wrote to dst.
    EXPECT_EQ(dst.values(), untouched);
    // The primitive's own refusals: a sigma not above 0, an even kernel.
    EXPECT_EQ(run_tiled_gaussian(&src.plane(), &dst.plane(), 3, 0.0f), prim_status_bad_arg);
    EXPECT_EQ(run_tiled_gaussian(&src.plane(), &dst.plane(), 4, 1.0f), prim_status_bad_arg);
}

} // namespace

namespace {

TEST(TiledRunners, ConvolutionLeavesAFlatPlaneAndDeconvolutionWithAPointSpreadOfOneKeepsThePlane)
{
    const float box[9] = {1 / 9.f, 1 / 9.f, 1 / 9.f, 1 / 9.f, 1 / 9.f, 1 / 9.f, 1 / 9.f, 1 / 9.f, 1 / 9.f};
    // A point spread of a single centre tap, which gives the deconvolution nothing to undo.
    const float delta[9] = {0, 0, 0, 0, 1, 0, 0, 0, 0};
    for (int threads : {1, 8}) {
        thread_count_guard guard(threads);
        test_plane flat(300, 200, [](int32_t, int32_t) { return 0.375f; }), out(300, 200);
        // The box sums to 1, so a flat plane convolves to itself. The residue is 0, scaling and
        // centring give 0.5, and hard light with 0.5 yields 2 * 0.375 * 0.5 = 0.375.
        ASSERT_EQ(run_tiled_convolution(&flat.plane(), &out.plane(), box, 3, 3, 2.0f), 0);
        for (float v : out.values())
            ASSERT_NEAR(v, 0.375f, 1e-6f) << threads << " threads";
        // Samples of 0.2 plus half the texture stay inside about [0.2, 0.71].
        test_plane src(300, 200, [](int32_t x, int32_t y) { return 0.2f + 0.5f * texture(x, y); }), dec(300, 200);
        // Two iterations of a 3 x 3 PSF reach (3 / 2 + 1) * 3 = 6 pixels, which margin_above
        // raises to a margin of 8.
        ASSERT_EQ(run_tiled_deconvolution(&src.plane(), &dec.plane(), delta, 3, 3, 2), 0);
        const std::vector<float> a = src.values(), b = dec.values();
        for (size_t i = 0; i < a.size(); ++i)
            ASSERT_NEAR(b[i], a[i], 1e-5f) << threads << " threads, sample " << i;
    }
}

} // namespace
