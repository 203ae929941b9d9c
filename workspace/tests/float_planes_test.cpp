/*
 * Tests the round trip between an interleaved 16-bit RGB image in a raw_image_context and three
 * float planes. split_rgb16_to_planes normalises each colour by its black and white levels.
 * join_planes_to_rgb16 quantises back to a chosen depth, either linearly or through tables from
 * build_companding_tables, and rewrites the white levels and companding fields. A split must come
 * first, because a join reads the planes it allocates. The helpers build contexts and read, write
 * or flatten samples through the byte stride plane_step, and the tests force thread counts to show
 * that banding never changes the bytes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/sysinfo/sysinfo.h"
#include "primitives/dispatch/prim_memory.h"
#include "raw/raw_image_context.h"
#include "workspace/float_planes.h"
#include "workspace/workspace_status.h"

namespace {

// Forces the active CPU count for the guard's lifetime and sets it back to 0 when the guard goes
// out of scope, so one test's thread count does not carry into later code.
struct thread_count_guard {
    explicit thread_count_guard(int n) { kv::sysinfo::force_active_cpu_count(n); }
    ~thread_count_guard() { kv::sysinfo::force_active_cpu_count(0); }
};

// A context holding a width x height interleaved image filled by fill(x, y, c).
template <typename Fill>
void make_rgb(raw_image_context& ctx, uint32_t width, uint32_t height, Fill fill)
{
    ctx.width = width;
    ctx.height = height;
    // A stride in bytes: three channels of two bytes each, so a width of 5 gives 30.
    ctx.rgb_step = width * 6;
    // The buffer holds width * height * 3 packed samples with no row padding, which is what the
    // indexing below and rgb_at assume.
    ctx.rgb.reset(static_cast<uint16_t*>(prim_malloc(static_cast<int32_t>(width * height * 6))));
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                ctx.rgb[(size_t(y) * width + x) * 3 + c] = fill(x, y, c);
}

float plane_at(const raw_image_context& ctx, int plane, uint32_t x, uint32_t y)
{
    // plane_step counts bytes, so the row offset goes onto a char pointer before the cast to
    // float; with a step of 64, row 1 starts 16 floats after row 0.
    const char* base = reinterpret_cast<const char*>(ctx.planes[plane].get());
    return reinterpret_cast<const float*>(base + int64_t(y) * ctx.plane_step)[x];
}

// Uses the same byte-stride addressing as plane_at, but writes; the join tests use it to plant
// exact float inputs.
void set_plane(raw_image_context& ctx, int plane, uint32_t x, uint32_t y, float v)
{
    char* base = reinterpret_cast<char*>(ctx.planes[plane].get());
    reinterpret_cast<float*>(base + int64_t(y) * ctx.plane_step)[x] = v;
}

uint16_t rgb_at(const raw_image_context& ctx, uint32_t x, uint32_t y, int c)
{
    return ctx.rgb[(size_t(y) * ctx.width + x) * 3 + c];
}

// Packs plane by plane, then row by row, leaving out row padding, so two contexts compare equal
// whenever their visible samples match.
std::vector<float> all_planes(const raw_image_context& ctx)
{
    std::vector<float> out;
    for (int p = 0; p < 3; ++p)
        for (uint32_t y = 0; y < ctx.height; ++y)
            for (uint32_t x = 0; x < ctx.width; ++x)
                out.push_back(plane_at(ctx, p, x, y));
    return out;
}

std::vector<uint16_t> all_rgb(const raw_image_context& ctx)
{
    // The RGB buffer has no padding, so one contiguous copy covers every sample.
    return std::vector<uint16_t>(ctx.rgb.get(), ctx.rgb.get() + size_t(ctx.width) * ctx.height * 3);
}

TEST(PlaneBands, RowsPerBandAreWholeUnitsOf192AndTheLastBandTakesTheRest)
{
    struct row {
        uint64_t height;
        int threads;
        uint64_t rows, count;
    } cases[] = {
        {4000, 8, 384, 10}, // the last band 544 rows
        {4000, 1, 3840, 1}, {100, 4, 100, 1},  {383, 2, 383, 1}, {384, 2, 192, 2},
        {1535, 8, 1535, 1}, {1536, 8, 192, 8}, {1, 8, 1, 1},     {0, 8, 0, 0},
    };
    // Rows per band are the rows per thread rounded down to a multiple of 192, with one band
    // whenever that drops below 192. For example, 4000 rows on 8 threads gives 500 rounded down to
    // 384, which makes 10 bands, and the last one takes 4000 - 9 * 384 = 544 rows. 383 rows on 2
    // threads gives 191 per thread, so there is one band of 383.
    for (const row& r : cases) {
        const plane_band_plan p = plan_plane_bands(r.height, r.threads);
        EXPECT_EQ(p.rows_per_band, r.rows) << r.height << " rows, " << r.threads << " threads";
        EXPECT_EQ(p.count, r.count) << r.height << " rows, " << r.threads << " threads";
    }
}

TEST(CompandingTables, TellingRowsAt8And10Bits)
{
    std::vector<int32_t> linear(companding_table_size), coded8(companding_table_size), coded10(companding_table_size);
    build_companding_tables(8, linear.data(), coded8.data());
    // Both calls write the same linear vector, so the checks below see the entries from the 10-bit
    // call; the 8-bit and 10-bit expected values agree only because linear does not depend on the
    // depth.
    build_companding_tables(10, linear.data(), coded10.data());
    struct row {
        int i;
        int32_t linear, c8, c10;
    } rows[] = {{1, 16, 1, 3},           {51, 816, 38, 154},       {52, 832, 39, 157},       {100, 1600, 62, 249},
                {1000, 16004, 176, 705}, {4000, 64015, 254, 1017}, {4094, 65519, 255, 1023}, {4095, 65535, 255, 1023}};
    for (const row& r : rows) {
        EXPECT_EQ(linear[r.i], r.linear) << r.i;
        EXPECT_EQ(coded8[r.i], r.c8) << r.i;
        EXPECT_EQ(coded10[r.i], r.c10) << r.i;
    }
}

TEST(CompandingTables, MonotoneAndEndingAtTheLargestCodeForEveryCompandedDepth)
{
    for (int bits = 1; bits <= companding_max_bits; ++bits) {
        std::vector<int32_t> linear(companding_table_size), coded(companding_table_size);
        build_companding_tables(bits, linear.data(), coded.data());
        EXPECT_EQ(linear.front(), 0);
        EXPECT_EQ(coded.front(), 0);
        EXPECT_EQ(linear.back(), 65535) << bits;
        EXPECT_EQ(coded.back(), (1 << bits) - 1) << bits;
        // ASSERT stops at the first bad entry of a depth instead of reporting thousands.
        for (int i = 1; i < companding_table_size; ++i) {
            ASSERT_GT(linear[i], linear[i - 1]) << bits << " bits, entry " << i;
            // Coded entries may repeat, because at low depths many linear steps fall on one code;
            // linear entries may not.
            ASSERT_GE(coded[i], coded[i - 1]) << bits << " bits, entry " << i;
            ASSERT_LE(coded[i], (1 << bits) - 1) << bits << " bits, entry " << i;
        }
    }
}

TEST(Split, NormalisesByTheLevelsOfEachColour)
{
    raw_image_context ctx;
    const uint16_t red[] = {0, 64, 65, 4095, 4096};
    make_rgb(ctx, 5, 1, [&](uint32_t x, uint32_t, int c) { return c == 0 ? red[x] : uint16_t(61 + x); });
    // Order is red, the two greens, then blue, as the green and blue checks below use it.
    const uint16_t black[4] = {64, 60, 62, 70};
    std::copy(black, black + 4, ctx.black_level);
    for (uint16_t& w : ctx.white_level)
        w = 4095;
    ASSERT_EQ(split_rgb16_to_planes(&ctx, true, 1.0f), 0);
    for (int p = 0; p < 3; ++p) {
        ASSERT_TRUE(ctx.planes[p]);
        ASSERT_TRUE(ctx.scratch_planes[p]);
    }
    // A 5-sample row takes 20 bytes but is stored with a 64-byte stride, so plane rows carry
    // padding.
    EXPECT_EQ(ctx.plane_step, 64);
    // Samples at or below black, here 0 and 64, come out as 0: the subtraction clamps at zero.
    EXPECT_EQ(plane_at(ctx, 0, 0, 0), 0.0f);
    EXPECT_EQ(plane_at(ctx, 0, 1, 0), 0.0f);
    // Exact equality holds because the split multiplies (value - black) by the reciprocal of white
    // - black = 4031, and this test builds the same float expression.
    EXPECT_EQ(plane_at(ctx, 0, 2, 0), 1.0f / 4031.0f);
    EXPECT_EQ(plane_at(ctx, 0, 3, 0), 4031.0f * (1.0f / 4031.0f));
    EXPECT_NEAR(plane_at(ctx, 0, 3, 0), 1.0f, 1e-6f);
    // Nothing clamps at the top: 4096 lies past white and normalises above 1.
    EXPECT_GT(plane_at(ctx, 0, 4, 0), 1.0f);
    // Green black is the mean of the two green entries, 61.
    EXPECT_EQ(plane_at(ctx, 1, 0, 0), 0.0f);
    // Green range is 4095 - 61 = 4034, and the sample 62 sits 1 above black.
    EXPECT_EQ(plane_at(ctx, 1, 1, 0), 1.0f * (1.0f / 4034.0f));
    // Blue black 70: 61 + x stays black up to x = 9.
    EXPECT_EQ(plane_at(ctx, 2, 4, 0), 0.0f);
    // Once black has been subtracted, the levels describe normalised data: black drops to 0 while
    // white is kept.
    for (uint16_t b : ctx.black_level)
        EXPECT_EQ(b, 0);
    for (uint16_t w : ctx.white_level)
        EXPECT_EQ(w, 4095);
}

TEST(Split, WithoutBlackSubtractionDividesByWhiteAndKeepsTheLevels)
{
    raw_image_context ctx;
    make_rgb(ctx, 2, 1, [](uint32_t x, uint32_t, int) { return uint16_t(x ? 1000 : 100); });
    const uint16_t black[4] = {64, 60, 62, 70};
    std::copy(black, black + 4, ctx.black_level);
    ctx.white_level[0] = 1000;
    ctx.white_level[1] = ctx.white_level[2] = 2000;
    ctx.white_level[3] = 0; // unscaled
    ASSERT_EQ(split_rgb16_to_planes(&ctx, false, 1.0f), 0);
    // Without subtraction, each sample is divided by its colour's white alone: red 100 / 1000 and
    // 1000 / 1000.
    EXPECT_EQ(plane_at(ctx, 0, 0, 0), 100.0f * (1.0f / 1000.0f));
    EXPECT_EQ(plane_at(ctx, 0, 1, 0), 1.0f);
    // Green white is 2000, so 1000 gives 0.5.
    EXPECT_EQ(plane_at(ctx, 1, 1, 0), 0.5f);
    // A blue white of 0 gives no division, so the raw 100 and 1000 pass through as they are.
    EXPECT_EQ(plane_at(ctx, 2, 0, 0), 100.0f);
    EXPECT_EQ(plane_at(ctx, 2, 1, 0), 1000.0f);
    EXPECT_TRUE(std::equal(black, black + 4, ctx.black_level));
}

TEST(Split, RefusesWhatItCannotNormalise)
{
    struct row {
        uint16_t black[4];
        uint16_t white[4];
        bool subtract;
        float exponent;
        bool have_rgb;
        int status;
    } cases[] = {
        {{100, 0, 0, 0}, {100, 4095, 4095, 4095}, true, 1.0f, true, workspace_status_bad_levels},
        {{0, 0, 0, 500}, {4095, 4095, 4095, 400}, true, 1.0f, true, workspace_status_bad_levels},
        {{0, 900, 900, 0}, {4095, 800, 1000, 4095}, true, 1.0f, true, workspace_status_bad_levels},
        {{0, 0, 0, 0}, {4095, 4095, 4095, 4095}, true, 2.2f, true, workspace_status_bad_exponent},
        {{0, 0, 0, 0}, {4095, 4095, 4095, 4095}, true, 1.0f, false, workspace_status_memory},
    };
    for (const row& r : cases) {
        raw_image_context ctx;
        make_rgb(ctx, 3, 2, [](uint32_t, uint32_t, int) { return uint16_t(500); });
        if (!r.have_rgb)
            ctx.rgb.reset();
        std::copy(r.black, r.black + 4, ctx.black_level);
        std::copy(r.white, r.white + 4, ctx.white_level);
        EXPECT_EQ(split_rgb16_to_planes(&ctx, r.subtract, r.exponent), r.status);
        // Every refusal happens before any allocation, and the black levels stay untouched.
        EXPECT_FALSE(ctx.planes[0]) << "nothing is allocated for a refused split";
        EXPECT_TRUE(std::equal(r.black, r.black + 4, ctx.black_level));
    }
    // The same black above white is accepted when black is not subtracted.
    raw_image_context ctx;
    make_rgb(ctx, 3, 2, [](uint32_t, uint32_t, int) { return uint16_t(50); });
    ctx.black_level[0] = 100;
    ctx.white_level[0] = 100;
    EXPECT_EQ(split_rgb16_to_planes(&ctx, false, 1.0f), 0);
    // With no subtraction, the equal black and white do not matter: 50 / 100 = 0.5.
    EXPECT_EQ(plane_at(ctx, 0, 0, 0), 0.5f);
}

// A context whose set A holds the given values, one pixel each, as red; green and blue 0.
void planes_with_red(raw_image_context& ctx, const std::vector<float>& red)
{
    // An all-zero image is split with subtraction, and then red is overwritten, so the join tests
    // control their float inputs exactly while green and blue stay 0.
    make_rgb(ctx, uint32_t(red.size()), 1, [](uint32_t, uint32_t, int) { return uint16_t(0); });
    ASSERT_EQ(split_rgb16_to_planes(&ctx, true, 1.0f), 0);
    for (uint32_t x = 0; x < red.size(); ++x)
        set_plane(ctx, 0, x, 0, red[x]);
}

TEST(Join, LinearDepthsScaleAndRoundHalfAway)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The inputs cover an exact half, a negative value, a value above 1, NaN and both infinities.
    const std::vector<float> in = {1.0f, 0.5f, -0.25f, 0.0f, 1.7f, nan, inf, -inf};
    struct row {
        int bits;
        std::vector<uint16_t> out;
    } cases[] = {
        {16, {65535, 32768, 0, 0, 65535, 0, 65535, 0}},
        {14, {16383, 8192, 0, 0, 16383, 0, 16383, 0}},
        {12, {4095, 2048, 0, 0, 4095, 0, 4095, 0}},
    };
    for (const row& r : cases) {
        raw_image_context ctx;
        planes_with_red(ctx, in);
        ASSERT_EQ(join_planes_to_rgb16(&ctx, r.bits), 0);
        for (uint32_t x = 0; x < in.size(); ++x) {
            EXPECT_EQ(rgb_at(ctx, x, 0, 0), r.out[x]) << r.bits << " bits, pixel " << x;
            EXPECT_EQ(rgb_at(ctx, x, 0, 1), 0);
        }
        // Linear depths leave no companding table behind.
        EXPECT_EQ(ctx.companding_size, 0);
        EXPECT_FALSE(ctx.companding_linear);
        for (uint16_t w : ctx.white_level)
            EXPECT_EQ(w, (1 << r.bits) - 1);
    }
}

TEST(Join, CompandedDepthsMapThroughTheTables)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // 832 / 65535 is the linear entry at index 52 exactly, and 824 / 65535 lies halfway between
    // the entries 816 and 832.
    const std::vector<float> in = {1.0f, 0.0f, 832.0f / 65535.0f, 824.0f / 65535.0f, 2.0f, nan, -1.0f};
    struct row {
        int bits;
        std::vector<uint16_t> out;
    } cases[] = {
        {8, {255, 0, 39, 39, 255, 0, 0}} /* 38.5 rounds up */,
        {10, {1023, 0, 157, 156, 1023, 0, 0}},
        {11, {2047, 0, 314, 312, 2047, 0, 0}},
    };
    for (const row& r : cases) {
        raw_image_context ctx;
        planes_with_red(ctx, in);
        ASSERT_EQ(join_planes_to_rgb16(&ctx, r.bits), 0);
        for (uint32_t x = 0; x < in.size(); ++x)
            EXPECT_EQ(rgb_at(ctx, x, 0, 0), r.out[x]) << r.bits << " bits, pixel " << x;
        // Companded depths attach the tables to the context; the last coded entry is the top code
        // for the depth.
        EXPECT_EQ(ctx.companding_size, companding_table_size);
        ASSERT_TRUE(ctx.companding_coded);
        EXPECT_EQ(ctx.companding_coded[companding_table_size - 1], (1 << r.bits) - 1);
        for (uint16_t w : ctx.white_level)
            EXPECT_EQ(w, (1 << r.bits) - 1);
    }
}

TEST(Join, ALaterJoinReplacesOrDropsTheTables)
{
    raw_image_context ctx;
    planes_with_red(ctx, {0.25f, 0.75f});
    ASSERT_EQ(join_planes_to_rgb16(&ctx, 8), 0);
    const int32_t* first = ctx.companding_coded.get();
    ASSERT_NE(first, nullptr);
    // The 10-bit join replaces the 8-bit tables, as its last coded entry of 1023 shows.
    ASSERT_EQ(join_planes_to_rgb16(&ctx, 10), 0);
    EXPECT_EQ(ctx.companding_size, companding_table_size);
    EXPECT_EQ(ctx.companding_coded[companding_table_size - 1], 1023);
    ASSERT_EQ(join_planes_to_rgb16(&ctx, 12), 0);
    EXPECT_EQ(ctx.companding_size, 0) << "a linear output must not be described as companded";
    EXPECT_FALSE(ctx.companding_coded);
    // The 12-bit output is linear: 0.75 * 4095 = 3071.25 rounds to 3071.
    EXPECT_EQ(rgb_at(ctx, 1, 0, 0), 3071);
}

TEST(Join, RefusesDepthsOutsideOneToSixteenBitsAndMissingPlanes)
{
    for (int bits : {0, -3, 17, 32}) {
        raw_image_context ctx;
        planes_with_red(ctx, {0.5f});
        const std::vector<uint16_t> before = all_rgb(ctx);
        EXPECT_EQ(join_planes_to_rgb16(&ctx, bits), workspace_status_bad_bits) << bits;
        // A refused depth leaves the samples, the white level of 65535 and the companding size as
        // they were.
        EXPECT_EQ(all_rgb(ctx), before);
        EXPECT_EQ(ctx.white_level[0], 65535);
        EXPECT_EQ(ctx.companding_size, 0);
    }
    raw_image_context ctx;
    make_rgb(ctx, 2, 2, [](uint32_t, uint32_t, int) { return uint16_t(1); });
    // RGB data alone, with no planes, gets the memory status.
    EXPECT_EQ(join_planes_to_rgb16(&ctx, 16), workspace_status_memory);
}

TEST(Join, RescalesBlackAndLeavesItAtZeroForAWhiteOfZero)
{
    raw_image_context ctx;
    make_rgb(ctx, 2, 1, [](uint32_t, uint32_t, int) { return uint16_t(3000); });
    const uint16_t black[4] = {1024, 1000, 1000, 512};
    std::copy(black, black + 4, ctx.black_level);
    ctx.white_level[0] = 16383;
    ctx.white_level[1] = ctx.white_level[2] = 16383;
    ctx.white_level[3] = 0;
    // The split runs without subtraction so that the black levels survive until the join.
    ASSERT_EQ(split_rgb16_to_planes(&ctx, false, 1.0f), 0);
    // The join rescales black by the new top code over the old white, truncating the result, and
    // leaves black at 0 wherever white was 0.
    ASSERT_EQ(join_planes_to_rgb16(&ctx, 12), 0);
    EXPECT_EQ(ctx.black_level[0], 255); // 1024 * 4095 / 16383 = 255.95
    // 1000 * 4095 / 16383 = 249.95, truncated to 249.
    EXPECT_EQ(ctx.black_level[1], 249);
    EXPECT_EQ(ctx.black_level[3], 0);
    for (uint16_t w : ctx.white_level)
        EXPECT_EQ(w, 4095);
}

// The expected join of a normalised value: linear to 2^bits - 1, or the
// table's interpolation of its 16-bit value (double precision here).
double expected_code(double v, int bits, const std::vector<int32_t>& linear, const std::vector<int32_t>& coded)
{
    // Clamps the same way the join does, so below black gives 0 and above white gives the top
    // code.
    v = std::min(std::max(v, 0.0), 1.0);
    const double top = (1 << bits) - 1;
    // Depths above the companded range are linear; leaving the value unrounded lets the caller's
    // tolerance of 0.5 cover rounding.
    if (bits > companding_max_bits)
        return v * top;
    const double s = std::floor(v * 65535.0 + 0.5); // the table maps 16-bit values
    // Finds the segment with linear[j] <= s < linear[j + 1] and interpolates coded linearly along
    // it.
    for (int j = 0; j + 1 < companding_table_size; ++j)
        if (s < linear[j + 1])
            return coded[j] + (s - linear[j]) * (coded[j + 1] - coded[j]) / (linear[j + 1] - linear[j]);
    // Only s = 65535, the last linear entry, gets here, and it maps to the top code.
    return top;
}

TEST(SplitJoin, RoundTripIsTheIdentityWithinTheDepthsQuantisation)
{
    const uint32_t w = 37, h = 11;
    const uint16_t black = 1024, white = 16383;
    // Values run from 0 to 16999, so samples below black 1024 and above white 16383 both occur and
    // exercise the clamps.
    auto fill = [](uint32_t x, uint32_t y, int c) { return uint16_t((x * 977 + y * 4111 + c * 1361) % 17000); };
    for (int bits = 1; bits <= 16; ++bits) {
        raw_image_context ctx;
        make_rgb(ctx, w, h, fill);
        for (uint16_t& b : ctx.black_level)
            b = black;
        for (uint16_t& v : ctx.white_level)
            v = white;
        ASSERT_EQ(split_rgb16_to_planes(&ctx, true, 1.0f), 0);
        ASSERT_EQ(join_planes_to_rgb16(&ctx, bits), 0);
        std::vector<int32_t> linear(companding_table_size), coded(companding_table_size);
        if (bits <= companding_max_bits)
            build_companding_tables(bits, linear.data(), coded.data());
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) {
                    // Builds the normalised value in double precision, with the same clamp at zero
                    // as the split.
                    const double v = double(std::max(int(fill(x, y, c)) - black, 0)) / double(white - black);
                    const double want = expected_code(v, bits, linear, coded);
                    // The split normalises in single precision: a hundredth of a code at 16 bits.
                    ASSERT_LE(std::fabs(rgb_at(ctx, x, y, c) - want), 0.5 + 1e-2)
                        << bits << " bits at " << x << "," << y << "," << c;
                }
    }
}

TEST(SplitJoin, SameResultForOneTwoAndEightThreads)
{
    // 1600 rows: one band on one thread, two of 768 and 832 rows on two,
    // eight of 192 rows and a last of 256 on eight.
    const uint32_t w = 5, h = 1600;
    auto fill = [](uint32_t x, uint32_t y, int c) { return uint16_t((x * 7919 + y * 104729 + c * 31) % 65536); };
    std::vector<float> planes_ref;
    std::vector<uint16_t> rgb_ref[2];
    for (int threads : {1, 2, 8}) {
        // Each thread count gets its own guard, so the count is restored before the next
        // iteration.
        thread_count_guard guard(threads);
        for (int k = 0; k < 2; ++k) {
            const int bits = k == 0 ? 10 : 14;
            raw_image_context ctx;
            make_rgb(ctx, w, h, fill);
            // Only black is set; white keeps the context's default.
            ctx.black_level[0] = ctx.black_level[1] = ctx.black_level[2] = ctx.black_level[3] = 512;
            ASSERT_EQ(split_rgb16_to_planes(&ctx, true, 1.0f), 0);
            // The split is the same for both depths, so planes are compared only on the first
            // pass.
            if (k == 0) {
                if (planes_ref.empty())
                    planes_ref = all_planes(ctx);
                else
                    EXPECT_EQ(all_planes(ctx), planes_ref) << threads << " threads";
            }
            ASSERT_EQ(join_planes_to_rgb16(&ctx, bits), 0);
            if (rgb_ref[k].empty())
                rgb_ref[k] = all_rgb(ctx);
            else
                EXPECT_EQ(all_rgb(ctx), rgb_ref[k]) << threads << " threads, " << bits << " bits";
        }
    }
}

} // namespace

namespace {

TEST(LargePages, TheHintKeepsEveryByteAndIgnoresWhatItCannotUse)
{
    kv::workspace::prefer_large_pages(nullptr, uint64_t{1} << 30);
    // A block with written contents (unaligned start, odd length) and a small one.
    std::vector<uint8_t> big((uint64_t{9} << 20) + 13), small(100, 7);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = uint8_t(i * 31);
    // Starts one byte in, so the range begins off any page boundary.
    kv::workspace::prefer_large_pages(big.data() + 1, big.size() - 1);
    kv::workspace::prefer_large_pages(small.data(), small.size());
    for (size_t i = 0; i < big.size(); ++i)
        ASSERT_EQ(big[i], uint8_t(i * 31)) << i;
    EXPECT_EQ(small, std::vector<uint8_t>(100, 7));
}

} // namespace
