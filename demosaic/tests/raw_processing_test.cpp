/*
 * Checks the raw pipeline on hand-built raw_image_context values. plan_raw_output_window picks a
 * window of the mosaic by model group and filter word, and rewrites the crop relative to that
 * window. process_raw_image demosaics a Bayer or X-Trans mosaic into ctx.rgb. Each case sets the
 * model, filters, raw size and crop, calls the function, then checks the status and every context
 * field the call changed. The processing tests also compare the pipeline's bytes with a direct
 * call to the matching demosaic routine, and check that a refusal leaves no mosaic, no image and
 * zero sizes.
 */
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "demosaic/demosaic.h"
#include "demosaic/tests/demosaic_fixtures.h"
#include "platform/sysinfo/sysinfo.h"
#include "primitives/dispatch/prim_memory.h"
#include "raw/raw_image_context.h"

using namespace kv::demosaic;
namespace fx = kv::demosaic::fixtures;

namespace {

// A crop rectangle with a defaulted ==, so one EXPECT_EQ compares all four context crop fields
// against the expected ones.
struct crop {
    int top, left, bottom, right;
    bool operator==(const crop&) const = default;
};

void set_model(raw_image_context& ctx, const char* model)
{
    // Copying through snprintf with %s cuts a long name to fit the fixed model buffer and always
    // ends it with a terminator.
    std::snprintf(ctx.model, sizeof ctx.model, "%s", model);
}

void give_mosaic(raw_image_context& ctx, const std::vector<uint16_t>& samples)
{
    // Two bytes per sample, passed to prim_malloc as a signed 32-bit count; the mosaics here are
    // at most 72 x 60 or 64 x 64 samples.
    ctx.mosaic.reset(static_cast<uint16_t*>(prim_malloc(static_cast<int32_t>(samples.size() * 2))));
    std::memcpy(ctx.mosaic.get(), samples.data(), samples.size() * 2);
}

} // namespace

TEST(RawOutputWindow, ModelGroupsAndFixedWindows)
{
    struct Case {
        const char* model;
        uint32_t filters;
        uint32_t raw_width, raw_height, frame_width;
        crop in;
        int64_t first_row, first_col, end_row, end_col;
        crop out;
    };
    // X is the filters value the pipeline treats as X-Trans; the processing test below keys on
    // filters == 9 the same way. B is one Bayer filter word, used for every Bayer case.
    const uint32_t X = 9, B = 0x94949494u;
    // Each row gives the model, filters, raw width and height, frame width, the crop passed in,
    // the expected window (first row, first column, end row, end column) and the crop as
    // rewritten. For example GFX 50S with crop {4, 4, 6204, 8304} gets rows 2..6206 and columns
    // 2..8306. Its crop becomes {2, 2, 6202, 8302}, which is the old edges less the window's first
    // row and column.
    const Case cases[] = {
        // X-Trans model outside the groups: window is the crop plus as much again.
        {"X-Pro1", X, 6200, 4100, 0, {0, 0, 4000, 6000}, 0, 0, 4000, 6000, {0, 0, 4000, 6000}},
        {"X-Pro1", X, 6200, 4100, 0, {10, 20, 4010, 6020}, 0, 0, 4020, 6040, {10, 20, 4010, 6020}},
        {"X-Pro1", X, 6000, 4000, 0, {10, 20, 4010, 6020}, 0, 0, 4000, 6000, {10, 20, 4000, 6000}}, // cut by the mosaic
        // First group: columns from 4, left and right edges move by 4 ("X-T100" is Bayer).
        {"X-T100", B, 6000, 4000, 0, {2, 10, 3998, 5990}, 0, 4, 4000, 5996, {2, 6, 3998, 5986}},
        {"x-e2s", X, 5000, 3300, 0, {0, 8, 3296, 4992}, 0, 4, 3296, 4996, {0, 4, 3296, 4988}},
        // FinePix X100: the right edge moves 2 further than the left.
        {"FinePix X100", X, 4500, 3000, 0, {10, 80, 2900, 4400}, 2, 68, 2908, 4410, {8, 12, 2898, 4330}},
        // Bayer model outside the groups: all edges - 2, margins 2.
        {"GFX 50S", B, 8400, 6300, 0, {4, 4, 6204, 8304}, 2, 2, 6206, 8306, {2, 2, 6202, 8302}},
        // "X-T200" never takes the fixed windows.
        {"X-T200", B, 6000, 4000, 0, {2, 2, 3998, 5998}, 2, 2, 3998, 5998, {0, 0, 3996, 5996}},
        // Fixed windows of newer models.
        {"X-T2", X, 6160, 4032, 0, {0, 0, 4000, 6000}, 0, 0, 4032, 6032, {0, 0, 4000, 6000}},
        {"X-T30", X, 6000, 4132, 0, {20, 10, 4100, 5990}, 50, 0, 4082, 6000, {20, 10, 4032, 5990}},
        {"X-H1", X, 6240, 3510, 5000, {0, 600, 3500, 5600}, 0, 468, 3510, 5733, {0, 132, 3500, 5132}},
        // Ratio exactly 1.66 keeps the plain columns.
        {"X-T3", X, 1660, 1000, 0, {0, 0, 1000, 1660}, 0, 0, 1000, 1660, {0, 0, 1000, 1660}},
        // 3:2 window with half = 0: the crop still moves into the window.
        {"X-T3", X, 2000, 1000, 1500, {0, 200, 1000, 1700}, 0, 200, 1000, 1700, {0, 0, 1000, 1500}},
        // 3:2 window starting before column 0: cut at 0, crop moved by nothing.
        {"X-T3", X, 2000, 1000, 1200, {0, 100, 1000, 1300}, 0, 0, 1000, 1450, {0, 100, 1000, 1300}},
    };
    for (const Case& c : cases) {
        raw_image_context ctx;
        set_model(ctx, c.model);
        ctx.filters = c.filters;
        ctx.raw_width = c.raw_width;
        ctx.raw_height = c.raw_height;
        ctx.frame_width = c.frame_width;
        ctx.crop_top = c.in.top;
        ctx.crop_left = c.in.left;
        ctx.crop_bottom = c.in.bottom;
        ctx.crop_right = c.in.right;
        raw_output_window w;
        ASSERT_EQ(plan_raw_output_window(ctx, &w), status_ok) << c.model;
        EXPECT_EQ(w.first_row, c.first_row) << c.model;
        EXPECT_EQ(w.first_col, c.first_col) << c.model;
        EXPECT_EQ(w.end_row, c.end_row) << c.model;
        EXPECT_EQ(w.end_col, c.end_col) << c.model;
        // The crop is rewritten in ctx itself, so it is read back from the context fields.
        EXPECT_EQ((crop{ctx.crop_top, ctx.crop_left, ctx.crop_bottom, ctx.crop_right}), c.out) << c.model;
    }
}

TEST(RawOutputWindow, EmptyWindowsAreRefused)
{
    struct Case {
        const char* model;
        uint32_t filters;
        crop in;
    };
    // None of these crops has any area: an empty rectangle, an end row or end column before its
    // start, and a single point for a Bayer model.
    const Case cases[] = {
        {"X-Pro1", 9, {0, 0, 0, 0}},      // no crop at all
        {"X-Pro1", 9, {0, 0, -50, 600}},  // end row before the start (would wrap as unsigned)
        {"X-Pro1", 9, {0, 0, 400, -700}}, // end column before the start
        {"GFX 50S", 0x94949494u, {1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        raw_image_context ctx;
        set_model(ctx, c.model);
        ctx.filters = c.filters;
        // The raw size is the same 600 x 400 for every case, so only the crop decides the refusal.
        ctx.raw_width = 600;
        ctx.raw_height = 400;
        ctx.crop_top = c.in.top;
        ctx.crop_left = c.in.left;
        ctx.crop_bottom = c.in.bottom;
        ctx.crop_right = c.in.right;
        raw_output_window w;
        EXPECT_EQ(plan_raw_output_window(ctx, &w), status_too_small) << c.in.bottom << "," << c.in.right;
    }
}

TEST(ProcessRawImage, DemosaicsBothFamiliesAndReleasesTheMosaic)
{
    // Three worker threads, matching the thread count passed to the direct Bayer call below; the
    // override is set back to 0 after the loop.
    kv::sysinfo::force_active_cpu_count(3);
    struct Case {
        const char* model;
        uint32_t filters;
        int type;
    };
    // Two Bayer filter words, plus X-Trans with its pattern; type 1 selects the _alt routine and
    // any other type selects the plain one.
    const Case cases[] = {
        {"GFX 100", 0x94949494u, 0}, {"GFX 100", 0x49494949u, 1}, {"X-Pro1", 9, 0}, {"X-Pro1", 9, 1}, {"X-Pro1", 9, 2}};
    const int W = 72, H = 60;
    for (const Case& c : cases) {
        raw_image_context ctx;
        set_model(ctx, c.model);
        ctx.filters = c.filters;
        ctx.raw_width = W;
        ctx.raw_height = H;
        ctx.crop_top = 4;
        ctx.crop_left = 6;
        ctx.crop_bottom = H - 4;
        ctx.crop_right = W - 6;
        // The pattern is set for every case, but only the X-Trans cases build their mosaic from
        // it.
        std::memcpy(ctx.xtrans_pattern, fx::xtrans_base, 36);
        // Only red and blue gains are set. The direct call below passes 1.7, 1.0, 1.3, so the
        // pipeline is expected to pair these with a green gain of 1.0.
        ctx.wb_as_shot[0] = 1.7f;
        ctx.wb_as_shot[2] = 1.3f;
        std::vector<uint16_t> mosaic =
            c.filters == 9 ? fx::xtrans_mosaic(W, H, fx::xtrans_base) : fx::bayer_mosaic(W, H, c.filters);
        give_mosaic(ctx, mosaic);
        // A 64-byte rgb buffer left from an earlier image; the full-size comparison below needs
        // the call to put the new image in its place.
        ctx.rgb.reset(static_cast<uint16_t*>(prim_malloc(64))); // an earlier image is replaced
        ASSERT_EQ(process_raw_image(ctx, c.type), status_ok);
        EXPECT_FALSE(ctx.mosaic);
        ASSERT_TRUE(ctx.rgb);
        const bool x = c.filters == 9;
        // Bayer output loses a 2-site margin on every side, X-Trans none. With W = 72 and H = 60,
        // a Bayer result is 68 x 56 with a row step of 68 * 6 bytes (three 16-bit channels). Its
        // crop {4, 6, 56, 66} becomes {2, 4, 54, 64}.
        const int m = x ? 0 : 2;
        const uint32_t w = W - 2 * m, h = H - 2 * m; // the crop plus its own margin on the far side
        EXPECT_EQ(ctx.width, w);
        EXPECT_EQ(ctx.height, h);
        EXPECT_EQ(ctx.rgb_step, w * 6);
        EXPECT_EQ((crop{ctx.crop_top, ctx.crop_left, ctx.crop_bottom, ctx.crop_right}),
                  (crop{4 - m, 6 - m, H - 4 - m, W - 6 - m}));
        // The same routine called directly gives the same bytes.
        std::vector<uint16_t> direct(static_cast<size_t>(w) * h * 3);
        const bool alt = c.type == 1;
        // X-Trans is called on the whole mosaic (0, 0, H, W) with the same gains. Bayer is called
        // on the window inset by m, with 65535 and three threads as its last arguments.
        int rc = x ? (alt ? xtrans_demosaic_alt : xtrans_demosaic)(c.model, W, H, 0, 0, H, W, 1.7f, 1.0f, 1.3f,
                                                                   fx::xtrans_base, mosaic.data(), direct.data())
                   : (alt ? demosaic_bayer_mt_alt : demosaic_bayer_mt)(W, H, m, m, H - m, W - m, c.filters, 65535,
                                                                       mosaic.data(), direct.data(), 3);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(std::memcmp(direct.data(), ctx.rgb.get(), direct.size() * 2), 0) << c.model << " " << c.type;
        // A second call finds no mosaic.
        EXPECT_EQ(process_raw_image(ctx, c.type), status_memory);
        EXPECT_TRUE(ctx.rgb);
    }
    kv::sysinfo::force_active_cpu_count(0);
}

TEST(ProcessRawImage, UnsupportedLayoutsAndSizes)
{
    std::vector<uint8_t> broken(fx::xtrans_base, fx::xtrans_base + 36);
    broken[0] = 0; // a green turned red
    struct Case {
        uint32_t filters;
        const uint8_t* pattern;
        uint32_t raw_width, raw_height;
        int expected;
    };
    // Filters 0 and an arbitrary word match no known layout, and filters 9 with the broken pattern
    // fails the X-Trans layout check. The last case is a valid Bayer word whose 40000 x 40000
    // output would need 9.6e9 bytes.
    const Case cases[] = {
        {0, fx::xtrans_base, 64, 64, status_cfa_layout},
        {0x12345678u, fx::xtrans_base, 64, 64, status_cfa_layout},
        {9, broken.data(), 64, 64, status_cfa_layout},
        // 40000 x 40000 x 6 bytes is beyond what the allocator can give.
        {0x94949494u, fx::xtrans_base, 40000, 40000, status_memory},
    };
    for (const Case& c : cases) {
        raw_image_context ctx;
        set_model(ctx, "GFX 50R");
        ctx.filters = c.filters;
        std::memcpy(ctx.xtrans_pattern, c.pattern, 36);
        ctx.raw_width = c.raw_width;
        ctx.raw_height = c.raw_height;
        ctx.crop_bottom = static_cast<int32_t>(c.raw_height);
        ctx.crop_right = static_cast<int32_t>(c.raw_width);
        give_mosaic(ctx, std::vector<uint16_t>(64 * 64, 500)); // never read past 64 x 64 when refused
        // The image state is non-empty before the call, so the checks after it show that a refusal
        // clears the image and zeroes width, height and step, besides freeing the mosaic.
        ctx.rgb.reset(static_cast<uint16_t*>(prim_malloc(64)));
        ctx.rgb_step = 6;
        ctx.width = ctx.height = 1;
        EXPECT_EQ(process_raw_image(ctx, 0), c.expected) << std::hex << c.filters;
        EXPECT_FALSE(ctx.mosaic);
        EXPECT_FALSE(ctx.rgb);
        EXPECT_EQ(ctx.width, 0u);
        EXPECT_EQ(ctx.height, 0u);
        EXPECT_EQ(ctx.rgb_step, 0u);
    }
    // A default context holds no mosaic, and it is refused the same way as a second call.
    raw_image_context empty;
    EXPECT_EQ(process_raw_image(empty, 0), status_memory);
}
