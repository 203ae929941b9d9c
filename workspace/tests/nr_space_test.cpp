/*
 * Tests the conversion of three linear planes into the noise-reduction space and back: band
 * planning, white-balance gains, the luminance and chroma encoding, round trips, results that are
 * the same on any thread count, the pre-filter, refusals, and the whole split-to-join path at 1 to
 * 16 bits. Most tests build a raw_image_context through make_planes, which allocates a 16-bit
 * image, splits it into planes and then overwrites the first three with a fill function. The
 * helpers at and set_a read those planes back. thread_count_guard forces the active CPU count for
 * one scope, so the same input can be converted on different thread counts and the results
 * compared exactly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "platform/sysinfo/sysinfo.h"
#include "primitives/dispatch/prim_memory.h"
#include "raw/raw_image_context.h"
#include "workspace/float_planes.h"
#include "workspace/nr_space.h"
#include "workspace/workspace_status.h"

namespace {

struct thread_count_guard {
    // Forces the active CPU count to n for the guard's lifetime. The destructor calls
    // force_active_cpu_count(0), which also runs when an ASSERT leaves the test early.
    explicit thread_count_guard(int n) { kv::sysinfo::force_active_cpu_count(n); }
    ~thread_count_guard() { kv::sysinfo::force_active_cpu_count(0); }
};

// A context with six planes of width x height whose set A holds fill(x, y, plane).
void make_planes(raw_image_context& ctx, uint32_t width, uint32_t height,
                 const std::function<float(uint32_t, uint32_t, int)>& fill)
{
    ctx.width = width;
    ctx.height = height;
    // Three 16-bit channels per pixel make a row width * 6 bytes.
    ctx.rgb_step = width * 6;
    // The buffer is only allocated here. Whatever the split reads from it is overwritten below in
    // planes 0 to 2, which are the only planes the tests look at.
    ctx.rgb.reset(static_cast<uint16_t*>(prim_malloc(static_cast<int32_t>(width * height * 6))));
    ASSERT_EQ(split_rgb16_to_planes(&ctx, true, 1.0f), 0);
    // Only planes 0 to 2 are filled; the other three keep what the split wrote.
    for (int p = 0; p < 3; ++p)
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                kv::row_of(ctx.planes[p].get(), ctx.plane_step, y)[x] = fill(x, y, p);
}

float at(const raw_image_context& ctx, int p, uint32_t x, uint32_t y)
{
    return kv::row_of(ctx.planes[p].get(), ctx.plane_step, y)[x];
}

std::vector<float> set_a(const raw_image_context& ctx)
{
    std::vector<float> out;
    for (int p = 0; p < 3; ++p)
        for (uint32_t y = 0; y < ctx.height; ++y)
            for (uint32_t x = 0; x < ctx.width; ++x)
                out.push_back(at(ctx, p, x, y));
    return out;
}

float bt709(float x)
{
    // This is the forward curve the expected values are built from. Below 0.018 it is linear
    // (4.5x); from 0.018 upward it is a 0.45 power with offset 0.099.
    return x < 0.018f ? 4.5f * x : 1.099f * std::pow(x, 0.45f) - 0.099f;
}

TEST(NrBands, FixedBandsOf128RowsWithTheRestInTheLast)
{
    struct row {
        uint64_t height;
        uint64_t rows, count;
    } cases[] = {
        {4032, 128, 31}, {4000, 128, 31}, {256, 128, 2}, {255, 255, 1}, {130, 130, 1}, {1, 1, 1}, {0, 0, 0},
    };
    // Bands are 128 rows and the last band takes the remainder. For example, 4032 rows give 31
    // bands, with the last holding 4032 - 30 * 128 = 192 rows, and 4000 rows leave 160 rows for
    // the last band. Below 256 rows there is one band as tall as the image, and zero rows give no
    // bands.
    for (const row& r : cases) {
        const nr_band_plan p = plan_nr_bands(r.height);
        EXPECT_EQ(p.rows_per_band, r.rows) << r.height << " rows";
        EXPECT_EQ(p.count, r.count) << r.height << " rows";
    }
}

TEST(NrSpace, GainsAreTheMultipliersOverTheirLargestAndInvalidOnesCountAsOne)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct row {
        float wb[3];
        float gains[3];
    } cases[] = {
        {{2.0f, 1.0f, 1.5f}, {1.0f, 0.5f, 0.75f}},  {{1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f}},
        {{0.0f, 1.0f, 2.0f}, {0.5f, 0.5f, 1.0f}},   {{nan, -1.0f, inf}, {1.0f, 1.0f, 1.0f}},
        {{1.25f, 1.0f, -0.0f}, {1.0f, 0.8f, 0.8f}},
    };
    // Each gain is the multiplier divided by the largest valid one, and zero, negative, NaN or
    // infinite multipliers count as 1. For example, {0, 1, 2} becomes {1, 1, 2} / 2 = {0.5, 0.5,
    // 1}, and {1.25, 1, -0} becomes {1.25, 1, 1} / 1.25 = {1, 0.8, 0.8}.
    for (const row& r : cases) {
        float g[3];
        working_space_gains(r.wb[0], r.wb[1], r.wb[2], g);
        for (int c = 0; c < 3; ++c)
            EXPECT_FLOAT_EQ(g[c], r.gains[c]) << r.wb[0] << " " << r.wb[1] << " " << r.wb[2];
    }
}

TEST(NrSpace, LuminanceIsEncodedGreenAndChromaIsHalfTheDifferencePlusHalf)
{
    struct row {
        float rgb[3];
        float wb[3];
        float y, c1, c2;
    } cases[] = {
        {{0.3f, 0.3f, 0.3f}, {1, 1, 1}, bt709(0.3f), 0.5f, 0.5f},
        {{0.5f, 0.5f, 0.5f}, {1, 1, 1}, 0.705515f, 0.5f, 0.5f},
        {{1.0f, 0.0f, 0.0f}, {1, 1, 1}, 0.0f, 1.0f, 0.5f},
        {{0.0f, 1.3f, 0.0f}, {1, 1, 1}, 1.0f, 0.0f, 0.0f}, // clamped to 1 before the curve
        {{0.5f, 0.5f, 0.5f},
         {2.0f, 1.0f, 1.5f},
         bt709(0.25f),
         0.5f + (bt709(0.5f) - bt709(0.25f)) / 2,
         0.5f + (bt709(0.375f) - bt709(0.25f)) / 2},
    };
    // In these cases Y is the curve of green times its gain, and each chroma is 0.5 plus half of
    // (curve of that channel minus Y). In the last case the gains are {1, 0.5, 0.75}, so the
    // channels become 0.5, 0.25 and 0.375 before the curve. Green 1.3 clamps to 1, which gives Y =
    // 1 and c1 = 0.5 + (0 - 1) / 2 = 0.
    for (const row& r : cases) {
        raw_image_context ctx;
        make_planes(ctx, 3, 2, [&](uint32_t, uint32_t, int p) { return r.rgb[p]; });
        ASSERT_EQ(to_nr_space(&ctx, false, 0.0f, r.wb[0], r.wb[1], r.wb[2]), 0);
        // Pixel (1,1) is inside the 3x2 plane; the corner pixel is checked only for the grey cases
        // below.
        EXPECT_NEAR(at(ctx, 0, 1, 1), r.y, 2e-6f);
        EXPECT_NEAR(at(ctx, 1, 1, 1), r.c1, 2e-6f);
        EXPECT_NEAR(at(ctx, 2, 1, 1), r.c2, 2e-6f);
        if (r.rgb[0] == r.rgb[1] && r.rgb[1] == r.rgb[2] && r.wb[0] == 1.0f) {
            EXPECT_EQ(at(ctx, 1, 0, 0), 0.5f) << "a grey pixel has no chroma";
            EXPECT_EQ(at(ctx, 2, 0, 0), 0.5f);
        }
    }
}

TEST(NrSpace, ThereAndBackGivesTheBalancedClampedInputWithoutTheGains)
{
    const float wb[3] = {2.0f, 1.0f, 1.5f};
    // 600 rows: several bands on eight threads, one band on one.
    auto fill = [](uint32_t x, uint32_t y, int p) { return float((x * 37 + y * 11 + p * 101) % 1000) / 999.0f; };
    for (int threads : {1, 8}) {
        thread_count_guard guard(threads);
        raw_image_context ctx;
        make_planes(ctx, 9, 600, fill);
        // Blue 1.6 with gain 0.75 clips at 1 and comes back as 1 / 0.75.
        kv::row_of(ctx.planes[2].get(), ctx.plane_step, 5)[4] = 1.6f;
        ASSERT_EQ(to_nr_space(&ctx, false, 0.0f, wb[0], wb[1], wb[2]), 0);
        ASSERT_EQ(from_nr_space(&ctx, 0.0f, wb[0], wb[1], wb[2]), 0);
        for (int p = 0; p < 3; ++p)
            for (uint32_t y = 0; y < ctx.height; ++y)
                for (uint32_t x = 0; x < ctx.width; ++x) {
                    // The fill values are at most 999/999 = 1, and no gain is above 1, so every
                    // value except the planted blue one stays below the clip and comes back
                    // unchanged.
                    const float want = (p == 2 && y == 5 && x == 4) ? 1.0f / 0.75f : fill(x, y, p);
                    ASSERT_NEAR(at(ctx, p, x, y), want, 2e-5f)
                        << threads << " threads, plane " << p << " at " << x << "," << y;
                }
    }
}

TEST(NrSpace, SameBytesOnAnyThreadCountWithAndWithoutThePrefilter)
{
    // Dark, noisy planes: most pixels stand out from their neighbours, so the
    // pre-filter marks and replaces many of them from its median and box
    // means; 700 rows are several bands.
    auto fill = [](uint32_t x, uint32_t y, int p) {
        // An integer mix of x, y and p gives each pixel a fixed pseudo-random value. Keeping the
        // top 24 bits (h >> 8) and dividing by 2^24 gives a value in [0, 1), which is then scaled
        // to 0..0.01.
        const uint32_t h = (x * 7919u + y * 104729u + unsigned(p) * 31u) * 2654435761u;
        // Pixels where (13x + 7y) is a multiple of 23 become bright speckles on the dark
        // background.
        const bool speckle = (x * 13u + y * 7u) % 23u == 0;
        return (speckle ? 0.2f : 0.004f) + float(h >> 8) / 16777216.0f * 0.01f;
    };
    for (bool prefilter : {false, true}) {
        std::vector<float> there, back;
        for (int threads : {1, 2, 3, 8}) {
            thread_count_guard guard(threads);
            raw_image_context ctx;
            make_planes(ctx, 40, 700, fill);
            ASSERT_EQ(to_nr_space(&ctx, prefilter, 0.0f, 1.8f, 1.0f, 1.4f), 0);
            // Chroma overshoot as a noise stage may leave it.
            kv::row_of(ctx.planes[1].get(), ctx.plane_step, 300)[3] = 1.7f;
            kv::row_of(ctx.planes[2].get(), ctx.plane_step, 699)[6] = -0.6f;
            // The first thread count sets the reference, and every later one must match it
            // exactly, because vector == compares the floats exactly.
            if (there.empty())
                there = set_a(ctx);
            else
                EXPECT_EQ(set_a(ctx), there) << threads << " threads, prefilter " << prefilter;
            ASSERT_EQ(from_nr_space(&ctx, 0.0f, 1.8f, 1.0f, 1.4f), 0);
            if (back.empty())
                back = set_a(ctx);
            else
                EXPECT_EQ(set_a(ctx), back) << threads << " threads, prefilter " << prefilter;
        }
    }
}

TEST(NrSpace, ChromaOvershootIsClampedAsADifference)
{
    raw_image_context ctx;
    make_planes(ctx, 2, 1, [](uint32_t, uint32_t, int) { return 0.0f; });
    // Y = 0.5, chroma 1.7 and -0.6: differences 2.4 and -2.2 clamp to 1 and -1,
    // so R' = 1.5 and B' = -0.5 (linear branch, negative) before the join clamps.
    for (int p = 0; p < 3; ++p)
        kv::row_of(ctx.planes[p].get(), ctx.plane_step, 0)[0] = p == 0 ? 0.5f : (p == 1 ? 1.7f : -0.6f);
    ASSERT_EQ(from_nr_space(&ctx, 0.0f, 1.0f, 1.0f, 1.0f), 0);
    // Red comes from the power branch of the inverse curve applied to R' = 1.5, with no clamp at
    // this stage.
    EXPECT_NEAR(at(ctx, 0, 0, 0), std::pow((1.5f + 0.099f) / 1.099f, 1.0f / 0.45f), 1e-5f);
    // Blue comes from the linear branch: -0.5 / 4.5.
    EXPECT_NEAR(at(ctx, 2, 0, 0), -0.5f / 4.5f, 1e-6f);
}

TEST(NrSpace, PrefilterReplacesAnIsolatedBrightSpeckleAlsoInASingleBand)
{
    // 100 rows are one band; 300 rows are two.
    for (uint32_t height : {100u, 300u}) {
        thread_count_guard guard(4);
        auto flat = [](uint32_t, uint32_t, int) { return 0.01f; };
        raw_image_context speckled, reference;
        // The lone 0.2 pixel at (9, 40) sits in all three planes; the rest of the plane is 0.01.
        make_planes(speckled, 20, height, [](uint32_t x, uint32_t y, int) { return x == 9 && y == 40 ? 0.2f : 0.01f; });
        make_planes(reference, 20, height, flat);
        ASSERT_EQ(to_nr_space(&speckled, true, 0.0f, 1.0f, 1.0f, 1.0f), 0);
        // With the pre-filter off, the flat plane gives the value that the replaced speckle must
        // equal exactly.
        ASSERT_EQ(to_nr_space(&reference, false, 0.0f, 1.0f, 1.0f, 1.0f), 0);
        for (int p = 0; p < 3; ++p)
            EXPECT_EQ(at(speckled, p, 9, 40), at(reference, p, 9, 40)) << height << " rows, plane " << p;
    }
}

TEST(NrSpace, RefusesMissingPlanesAndUnknownTransfers)
{
    raw_image_context ctx;
    make_planes(ctx, 4, 3, [](uint32_t x, uint32_t, int) { return float(x) / 4; });
    const std::vector<float> before = set_a(ctx);
    // Only exponent 0.0 is used elsewhere in these tests; both 1.0 into the space and 2.2 back out
    // are refused.
    EXPECT_EQ(to_nr_space(&ctx, false, 1.0f, 1, 1, 1), workspace_status_bad_exponent);
    EXPECT_EQ(from_nr_space(&ctx, 2.2f, 1, 1, 1), workspace_status_bad_exponent);
    // Without one scratch plane both directions fail with a memory status. The check below
    // confirms that none of the four failed calls changed the planes.
    ctx.scratch_planes[2].reset();
    EXPECT_EQ(to_nr_space(&ctx, true, 0.0f, 1, 1, 1), workspace_status_memory);
    EXPECT_EQ(from_nr_space(&ctx, 0.0f, 1, 1, 1), workspace_status_memory);
    EXPECT_EQ(set_a(ctx), before);
}

// split -> to_nr_space -> from_nr_space -> join returns the 16-bit image at
// every output depth within its quantisation; the curve's inverse reaches
// its power branch only at 0.0812 while the forward curve leaves its linear
// branch at 0.018 (0.081 encoded), so values just above 0.018 come back up
// to about 5e-5 low.
TEST(NrSpace, SplitThereBackAndJoinIsTheIdentityWithinEachDepth)
{
    const uint32_t w = 31, h = 9;
    const uint16_t black = 1024, white = 16383;
    // Values run up to 16999, so some fall below black 1024 and some above white 16383, and both
    // clamps are reached.
    auto fill = [](uint32_t x, uint32_t y, int c) { return uint16_t((x * 977 + y * 4111 + c * 1361) % 17000); };
    for (int bits = 1; bits <= 16; ++bits) {
        raw_image_context ctx;
        ctx.width = w;
        ctx.height = h;
        ctx.rgb_step = w * 6;
        ctx.rgb.reset(static_cast<uint16_t*>(prim_malloc(static_cast<int32_t>(w * h * 6))));
        for (uint32_t i = 0; i < w * h; ++i)
            for (int c = 0; c < 3; ++c)
                ctx.rgb[i * 3 + c] = fill(i % w, i / w, c);
        for (uint16_t& b : ctx.black_level)
            b = black;
        for (uint16_t& v : ctx.white_level)
            v = white;
        ASSERT_EQ(split_rgb16_to_planes(&ctx, true, 1.0f), 0);
        ASSERT_EQ(to_nr_space(&ctx, false, 0.0f, 2.1f, 1.0f, 1.6f), 0);
        ASSERT_EQ(from_nr_space(&ctx, 0.0f, 2.1f, 1.0f, 1.6f), 0);
        ASSERT_EQ(join_planes_to_rgb16(&ctx, bits), 0);
        std::vector<int32_t> linear(companding_table_size), coded(companding_table_size);
        if (bits <= companding_max_bits)
            build_companding_tables(bits, linear.data(), coded.data());
        const double top = (1 << bits) - 1;
        for (uint32_t i = 0; i < w * h; ++i)
            for (int c = 0; c < 3; ++c) {
                // The expected value is the raw value with black subtracted, scaled by white -
                // black and clamped to [0, 1].
                double v = std::min(1.0, double(std::max(int(fill(i % w, i / w, c)) - black, 0)) / (white - black));
                // The tolerance is half an output step, plus the 5e-5 low error of the inverse
                // curve scaled to the output range, plus a little slack.
                double want = v * top, tolerance = 0.5 + 5e-5 * top + 0.01;
                // At these depths the expected value follows the companding tables: s is v on a
                // 16-bit scale, and coded is interpolated linearly on the segment [linear[j],
                // linear[j+1]] that holds s.
                if (bits <= companding_max_bits) {
                    const double s = v * 65535.0;
                    int j = 0;
                    // Stopping at j + 2 < size keeps j + 1 a valid index; values past the last
                    // break use the last segment.
                    while (j + 2 < companding_table_size && s >= linear[j + 1])
                        ++j;
                    const double slope = double(coded[j + 1] - coded[j]) / (linear[j + 1] - linear[j]);
                    want = coded[j] + (s - linear[j]) * slope;
                    // An error measured in 16-bit linear units becomes an error in coded units
                    // when multiplied by the segment's slope.
                    tolerance = 0.5 + (0.5 + 5e-5 * 65535.0) * slope + 0.01;
                }
                ASSERT_LE(std::fabs(ctx.rgb[i * 3 + c] - want), tolerance)
                    << bits << " bits, pixel " << i << ", channel " << c;
            }
    }
}

} // namespace
