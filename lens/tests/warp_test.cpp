#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "dng/vx_dng_buffer_image.h"
#include "dng/vx_dng_host.h"
#include "lens/lens.h"
#include "lens/tests/lens_test_images.h"
#include "lens/vx_lcp_filter_warp.h"
#include "platform/sysinfo/sysinfo.h"

using lens_test::point;
using lens_test::rgb_image;
using namespace kv::lens;

namespace {

struct thread_count_guard {
    explicit thread_count_guard(int n) { kv::sysinfo::force_active_cpu_count(n); }
    ~thread_count_guard() { kv::sysinfo::force_active_cpu_count(0); }
};

lens_warp_input input_of(uint8_t model, std::initializer_list<std::initializer_list<double>> radial, double frame_w,
                         double frame_h)
{
    lens_warp_input in;
    in.model = model;
    int p = 0;
    for (const auto& k : radial) {
        int i = 0;
        for (double x : k)
            in.radial[p][i++] = x;
        ++p;
    }
    for (; p < 3; ++p)
        for (int i = 0; i < 4; ++i)
            in.radial[p][i] = in.radial[0][i];
    in.frame_width = frame_w;
    in.frame_height = frame_h;
    return in;
}

// Where the lens put the scene point p of plane `plane`: the model maps a
// corrected pixel to its place in the shot, so a dot at p in the scene
// appears at that place.
point shot_position(const lens_warp_input& in, int plane, point p, double w, double h)
{
    const double cv = h / 2, ch = w / 2;
    const double R = std::sqrt(in.frame_width * in.frame_width + in.frame_height * in.frame_height) / 2;
    const double dv = p.v - cv, dh = p.h - ch;
    const double r2 = (dv * dv + dh * dh) / (R * R);
    const double* k = in.radial[in.model == 3 ? plane : 0];
    const double ratio = k[0] + r2 * (k[1] + r2 * (k[2] + k[3] * r2));
    return point{cv + ratio * dv, ch + ratio * dh};
}

// A grid of dots reaching the corners and edges of the frame.
std::vector<point> grid(uint64_t w, uint64_t h, double margin, double spacing)
{
    std::vector<point> g;
    for (double v = margin; v <= h - 1 - margin + 1e-9; v += spacing)
        for (double x = margin; x <= w - 1 - margin + 1e-9; x += spacing)
            g.push_back({v, x});
    return g;
}

// The shot: per plane, dots where the lens put the scene's grid.
rgb_image shoot(const lens_warp_input& in, uint64_t w, uint64_t h, const std::vector<point>& scene)
{
    rgb_image img(w, h);
    for (int p = 0; p < 3; ++p) {
        std::vector<point> placed;
        for (const point& s : scene)
            placed.push_back(shot_position(in, p, s, double(w), double(h)));
        for (uint64_t r = 0; r < h; ++r)
            for (uint64_t c = 0; c < w; ++c)
                img.at(r, c, p) = uint16_t(std::lround(lens_test::dots_at(placed, r, c, 1.6, 40000.0, 2000.0)));
    }
    return img;
}

rgb_image gradient(uint64_t w, uint64_t h)
{
    rgb_image img(w, h);
    for (uint64_t r = 0; r < h; ++r)
        for (uint64_t c = 0; c < w; ++c)
            for (int p = 0; p < 3; ++p)
                img.at(r, c, p) =
                    uint16_t(20000 + 15000 * std::sin(0.05 * c + 0.031 * r + p) + 5000 * std::cos(0.37 * c - 0.23 * r));
    return img;
}

} // namespace

// A grid shot through a barrel distortion lands within 0.1 pixel of the
// true grid once corrected, corners and edges included.
TEST(Warp, DistortedGridLandsOnTheTrueGrid)
{
    const uint64_t w = 480, h = 320;
    const lens_warp_input in = input_of(1, {{1.0, -0.08, 0.02, -0.005}}, double(w), double(h));
    const std::vector<point> scene = grid(w, h, 7.0, 29.0);
    rgb_image shot = shoot(in, w, h, scene);
    rgb_image out(w, h);
    int cancel = 0;
    ASSERT_EQ(warp_image(shot.view(), out.view(), &in, &cancel), status_ok);

    double worst = 0.0, worst_before = 0.0;
    for (const point& s : scene) {
        for (int p = 0; p < 3; ++p) {
            const point c = lens_test::centroid(out, p, s, 5, 2000.0);
            worst = std::max(worst, std::hypot(c.v - s.v, c.h - s.h));
            const point b = lens_test::centroid(shot, p, s, 5, 2000.0);
            worst_before = std::max(worst_before, std::hypot(b.v - s.v, b.h - s.h));
        }
    }
    EXPECT_LT(worst, 0.1);
    EXPECT_GT(worst_before, 3.0); // the distortion was there to correct
}

// Lateral chromatic aberration: red and blue scaled against green by a
// known factor; corrected, the three planes' dots coincide.
TEST(Warp, LateralChromaticAberrationRemoved)
{
    const uint64_t w = 420, h = 300;
    const lens_warp_input in = input_of(3, {{1.004, 0, 0, 0}, {1, 0, 0, 0}, {0.9965, 0, 0, 0}}, double(w), double(h));
    const std::vector<point> scene = grid(w, h, 7.0, 31.0);
    rgb_image shot = shoot(in, w, h, scene);
    rgb_image out(w, h);
    int cancel = 0;
    ASSERT_EQ(warp_image(shot.view(), out.view(), &in, &cancel), status_ok);

    double worst = 0.0, worst_before = 0.0;
    for (const point& s : scene) {
        const point g = lens_test::centroid(out, 1, s, 5, 2000.0);
        for (int p : {0, 2}) {
            const point c = lens_test::centroid(out, p, s, 5, 2000.0);
            worst = std::max(worst, std::hypot(c.v - g.v, c.h - g.h));
            const point b = lens_test::centroid(shot, p, s, 5, 2000.0);
            const point bg = lens_test::centroid(shot, 1, s, 5, 2000.0);
            worst_before = std::max(worst_before, std::hypot(b.v - bg.v, b.h - bg.h));
        }
    }
    EXPECT_LT(worst, 0.1);
    EXPECT_GT(worst_before, 0.4);
    // Green has the identity model: its plane is copied unchanged.
    for (uint64_t r = 0; r < h; r += 7)
        for (uint64_t c = 0; c < w; c += 5)
            ASSERT_EQ(out.at(r, c, 1), shot.at(r, c, 1));
}

TEST(Warp, SameResultForOneAndEightThreads)
{
    const uint64_t w = 200, h = 1100;
    const lens_warp_input in =
        input_of(3, {{1.01, -0.06, 0.01, 0}, {1, -0.05, 0.01, 0}, {0.995, -0.05, 0.012, 0}}, 240, 1150);
    rgb_image src = gradient(w, h);
    rgb_image one(w, h), eight(w, h);
    int cancel = 0;
    {
        thread_count_guard g(1);
        ASSERT_EQ(warp_image(src.view(), one.view(), &in, &cancel), status_ok);
    }
    {
        thread_count_guard g(8);
        ASSERT_EQ(warp_image(src.view(), eight.view(), &in, &cancel), status_ok);
    }
    EXPECT_EQ(one.pixels, eight.pixels);
}

// Tiles read their source with the kernel's support across their edges:
// small odd tiles, the default tiles and one tile for the whole image give
// the same pixels. A strong pincushion reads the corner tiles' sources
// wholly outside the image, from its repeated edges as elsewhere. Planes
// whose sources lie far apart (red 25 % farther out than green, blue 20 %
// nearer in) have every tile's source hold all three planes' taps: sized
// for each plane alone, such a source tile ended the warp with "Area
// exceeds tile size".
TEST(Warp, NoSeamsAtTileEdges)
{
    const uint64_t w = 300, h = 260;
    rgb_image src = gradient(w, h);
    enum model { barrel, barrel_tangential, pincushion, planes_far_apart };
    auto run = [&](dng_point tile, model m) {
        rgb_image out(w, h);
        vx_dng_buffer_image s(dng_rect(uint32_t(h), uint32_t(w)), 3, ttShort, src.pixels.data(), 0, false);
        vx_dng_buffer_image d(dng_rect(uint32_t(h), uint32_t(w)), 3, ttShort, out.pixels.data(), 0, false);
        dng_vector radial[3], tan[3];
        for (int p = 0; p < 3; ++p) {
            radial[p] = dng_vector(4);
            tan[p] = dng_vector(2);
            radial[p][0] = 1.0 + 0.003 * p;
            radial[p][1] = m == pincushion ? 0.5 : -0.12;
            radial[p][2] = m == pincushion ? 0.3 : 0.03;
            if (m == barrel_tangential) {
                tan[p][0] = 0.004;
                tan[p][1] = -0.003;
            }
            if (m == planes_far_apart) {
                const double k0[3] = {1.25, 1.0, 0.8};
                radial[p][0] = k0[p];
                radial[p][1] = -0.03;
                radial[p][2] = 0.0;
            }
        }
        vx_dng_host host;
        vx_lcp_filter_warp task(
            s, d, std::make_unique<vx_dng_warp_params_rectilinear>(3, radial, tan, dng_point_real64(0.5, 0.5)),
            dng_point_real64(0, 0));
        EXPECT_FALSE(task.folds());
        if (tile.v > 0)
            task.set_max_tile_size(tile);
        task.initialize(host);
        host.run_area_task(task, d.bounds());
        return out;
    };
    thread_count_guard g(1);
    for (model m : {barrel, barrel_tangential, pincushion, planes_far_apart}) {
        SCOPED_TRACE(m);
        rgb_image whole(w, h), tiled(w, h), small(w, h);
        ASSERT_NO_THROW(whole = run(dng_point(4096, 4096), m));
        ASSERT_NO_THROW(tiled = run(dng_point(0, 0), m));
        ASSERT_NO_THROW(small = run(dng_point(17, 23), m));
        EXPECT_EQ(tiled.pixels, whole.pixels);
        EXPECT_EQ(small.pixels, whole.pixels);
    }
}

TEST(Warp, NothingToDoWrongModelAndBadTerms)
{
    rgb_image src(64, 48, 1000), dst(64, 48, 9);
    int cancel = 0;
    lens_warp_input id = input_of(1, {{1, 0, 0, 0}}, 64, 48);
    EXPECT_EQ(warp_image(src.view(), dst.view(), &id, &cancel), status_lens_nothing);
    EXPECT_EQ(warp_image(src.view(), dst.view(), nullptr, &cancel), status_lens_params);

    lens_warp_input two = input_of(2, {{1, -0.1, 0, 0}}, 64, 48);
    EXPECT_EQ(warp_image(src.view(), dst.view(), &two, &cancel), status_lens_model);

    // Model 1 takes plane 0's terms for every plane, whatever the others hold.
    lens_warp_input one = input_of(1, {{1, 0, 0, 0}, {1, -0.1, 0, 0}, {1, 0.1, 0, 0}}, 64, 48);
    EXPECT_EQ(warp_image(src.view(), dst.view(), &one, &cancel), status_lens_nothing);

    // Terms no lens has: the data is named as damaged or out of range.
    for (double bad : {double(NAN), double(INFINITY), -1e300, 2e6}) {
        lens_warp_input in = input_of(3, {{1, 0, 0, 0}, {1, bad, 0, 0}, {1, 0, 0, 0}}, 64, 48);
        EXPECT_EQ(warp_image(src.view(), dst.view(), &in, &cancel), status_lens_range) << bad;
        in = input_of(1, {{1, 0, 0, 0}}, 64, 48);
        in.tangential[0][1] = bad;
        EXPECT_EQ(warp_image(src.view(), dst.view(), &in, &cancel), status_lens_range) << bad;
    }
    EXPECT_EQ(dst.at(5, 5, 0), 9);

    lens_warp_input nan_frame = input_of(1, {{1, -0.1, 0, 0}}, NAN, 48);
    EXPECT_EQ(warp_image(src.view(), dst.view(), &nan_frame, &cancel), status_lens_params);

    // Cancelled before the first tile.
    lens_warp_input in = input_of(1, {{1, -0.1, 0, 0}}, 64, 48);
    cancel = 1;
    EXPECT_EQ(warp_image(src.view(), dst.view(), &in, &cancel), status_lens_params);
}

// A frame of zero size falls back to the image's own radius; a tangential
// model alone is corrected too.
TEST(Warp, TangentialOnlyAndMissingFrame)
{
    const uint64_t w = 160, h = 120;
    rgb_image src = gradient(w, h);
    rgb_image out(w, h, 1);
    lens_warp_input in = input_of(1, {{1, 0, 0, 0}}, 0, 0);
    in.tangential[0][0] = 0.01;
    int cancel = 0;
    ASSERT_EQ(warp_image(src.view(), out.view(), &in, &cancel), status_ok);
    EXPECT_NE(out.pixels, src.pixels);
    // The centre pixel of an even-sized image keeps its place.
    for (int p = 0; p < 3; ++p)
        EXPECT_EQ(out.at(h / 2, w / 2, p), src.at(h / 2, w / 2, p));
}

// Far outside positions (a strong pincushion) read the repeated edge and
// stay in range.
TEST(Warp, StrongPincushionReadsTheEdges)
{
    const uint64_t w = 128, h = 96;
    rgb_image src(w, h, 30000), out(w, h);
    lens_warp_input in = input_of(1, {{1.2, 0.5, 0.3, 0.2}}, double(w), double(h));
    int cancel = 0;
    ASSERT_EQ(warp_image(src.view(), out.view(), &in, &cancel), status_ok);
    for (uint16_t v : out.pixels)
        ASSERT_NEAR(v, 30000, 1);
}

// A model that reads the source from farther than the image's own height or
// width beyond its edges (a damaged table) is refused before any buffer is
// allocated or pixel written; every model the task accepts asks for source
// tiles that fit in that reach, so each thread's buffer is bounded by the
// image.
TEST(Warp, ModelsReachingFarOutsideTheImageAreRefusedBeforeAllocating)
{
    const uint32_t w = 480, h = 320;
    struct row {
        const char* what;
        std::array<double, 4> k;
        double tangential;
        bool refused; // by warp_image, through the check of the lens models
        bool folds;   // the source rows or columns turn back somewhere (or may: tangential terms are bounded loosely)
        bool beyond_reach; // the task's own test of its source tiles refuses it
    };
    const row rows[] = {
        {"barrel", {1.0, -0.08, 0.02, -0.005}, 0.0, false, false, false},
        {"strong pincushion", {1.2, 0.5, 0.3, 0.2}, 0.0, false, false, false},
        {"tangential", {1.0, 0.0, 0.0, 0.0}, 0.01, false, false, false},
        {"corners three images away", {1.0, 0.0, 0.0, 5.0}, 0.0, true, false, true},
        {"corners far outside", {1.0, 0.0, 0.0, 1.0e4}, 0.0, true, false, true},
        {"corners beyond 32-bit positions", {1.0, 0.0, 0.0, 1.0e6}, 0.0, true, false, true},
        {"tangential far outside", {1.0, 0.0, 0.0, 0.0}, 50.0, true, true, true},
        // Within the reach, but the source radius turns back at r = 0.53
        // (damaged tables fit such curves): a tile's source can lie anywhere.
        {"folded", {1.0, -1.2, 0.0, 0.0}, 0.0, true, true, true},
        {"mirrored", {-1.0, 0.0, 0.0, 0.0}, 0.0, true, true, true},
        // Within the reach and unfolded, but no lens magnifies the centre
        // so: the check refuses it, the task would run it.
        {"centre magnified a thousand times", {0.001, 3.0, -3.0, 1.0}, 0.0, true, false, false},
    };
    rgb_image src = gradient(w, h);
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        lens_warp_input in = input_of(1, {{r.k[0], r.k[1], r.k[2], r.k[3]}}, double(w), double(h));
        in.tangential[0][0] = r.tangential;
        rgb_image out(w, h, 7);
        int cancel = 0;
        EXPECT_EQ(warp_image(src.view(), out.view(), &in, &cancel), r.refused ? status_lens_range : status_ok);
        if (r.refused) {
            EXPECT_EQ(out.pixels, std::vector<uint16_t>(out.pixels.size(), 7));
        }

        // The task itself: refused in src_tile_size, else within the reach.
        vx_dng_buffer_image s(dng_rect(h, w), 3, ttShort, src.pixels.data(), int32_t(w * 3), false);
        vx_dng_buffer_image d(dng_rect(h, w), 3, ttShort, out.pixels.data(), int32_t(w * 3), false);
        dng_vector radial[3], tangential[3];
        for (int p = 0; p < 3; ++p) {
            radial[p] = dng_vector(4);
            tangential[p] = dng_vector(2);
            for (int i = 0; i < 4; ++i)
                radial[p][i] = r.k[size_t(i)];
            tangential[p][0] = r.tangential;
        }
        const double radius = std::sqrt(double(w) * w + double(h) * h) / 2;
        vx_lcp_filter_warp task(
            s, d, std::make_unique<vx_dng_warp_params_rectilinear>(3, radial, tangential, dng_point_real64(0.5, 0.5)),
            dng_point_real64(radius, radius));
        vx_dng_host host(nullptr, nullptr);
        task.initialize(host);
        EXPECT_EQ(task.folds(), r.folds);
        if (r.beyond_reach) {
            EXPECT_THROW(task.src_tile_size(dng_point(128, 128)), warp_reach_error);
        } else {
            const dng_point tile = task.src_tile_size(dng_point(128, 128));
            EXPECT_LE(tile.v, int32_t(3 * h + 64));
            EXPECT_LE(tile.h, int32_t(3 * w + 64));
        }
    }
}

// Planes whose sources lie farther apart than max_plane_spread of the
// radius come from a damaged table: refused before anything is allocated or
// written. A spread within it converts alike on every thread count.
TEST(Warp, PlanesFarApartAreRefused)
{
    const uint64_t w = 384, h = 258;
    rgb_image src = gradient(w, h);
    int cancel = 0;
    rgb_image out(w, h, 7);
    const lens_warp_input far = input_of(3, {{1.25, -0.03, 0, 0}, {1, -0.03, 0, 0}, {0.8, -0.03, 0, 0}}, 0, 0);
    EXPECT_EQ(warp_image(src.view(), out.view(), &far, &cancel), status_lens_range);
    EXPECT_EQ(out.pixels, std::vector<uint16_t>(out.pixels.size(), 7));
    // 1.4 % and 1.7 % of the radius apart at the corners: the first a
    // lens could not have either, but within the limit; the second beyond.
    const lens_warp_input near = input_of(3, {{1.014, -0.03, 0, 0}, {1, -0.03, 0, 0}, {1, -0.03, 0, 0}}, 0, 0);
    const lens_warp_input beyond = input_of(3, {{1.017, -0.03, 0, 0}, {1, -0.03, 0, 0}, {1, -0.03, 0, 0}}, 0, 0);
    EXPECT_EQ(warp_image(src.view(), out.view(), &beyond, &cancel), status_lens_range);
    rgb_image one(w, h), all(w, h);
    {
        thread_count_guard one_thread(1);
        ASSERT_EQ(warp_image(src.view(), one.view(), &near, &cancel), status_ok);
    }
    {
        thread_count_guard eight(8);
        ASSERT_EQ(warp_image(src.view(), all.view(), &near, &cancel), status_ok);
    }
    EXPECT_EQ(one.pixels, all.pixels);
}
