/*
 * Writes small synthetic RAFs, loads each with load_raf_image into a raw_image_context and runs
 * process_raw_image on it. The first test checks, for X-Trans and Bayer presets under both process
 * types, that the stage releases the mosaic, fills a packed RGB buffer, keeps a crop inside the
 * image and gives channel means close to the mosaic's per-colour site means. The second checks
 * that the RGB output is identical byte for byte under forced processor counts of 1, 2, 3 and 8.
 * Both tests force the processor count through sysinfo and set it back to 0 when they finish.
 */
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "demosaic/demosaic.h"
#include "platform/sysinfo/sysinfo.h"
#include "raw/raf_reader.h"
#include "raw/raw_image_context.h"
#include "tests/support/temp_folder.h"
#include "tools/rafwriter/raf_writer.h"

using namespace kv::rafwriter;
using kv::test_support::temp_file;

TEST(RafToRgb, ReaderAndStageAgreeOnLayoutAndCrop)
{
    // Fixed at three, so the run does not depend on how many processors the machine has.
    kv::sysinfo::force_active_cpu_count(3);
    struct Case {
        const char* preset;
        const char* model;
        int type;
    };
    // Each layout is run under two models and under both process types, 0 and 1.
    const Case cases[] = {{"xtrans-small", "X-T3", 0},
                          {"xtrans-small", "X-Pro2", 1},
                          {"bayer-small", "GFX 50S", 0},
                          {"bayer-small", "GFX 100", 1}};
    for (const Case& c : cases) {
        raf_description d;
        ASSERT_TRUE(preset_description(c.preset, &d));
        d.model = c.model;
        d.width = 288;
        d.height = 216;
        // The active area of 270 x 200 at offset (6, 4) ends at column 276 and row 204, inside the
        // 288 x 216 raw frame.
        d.crop_top = 4;
        d.crop_left = 6;
        d.active_height = 200;
        d.active_width = 270;
        const temp_file file(std::string(c.preset) + ".RAF", "kv_raf_demosaic_");
        std::string error;
        ASSERT_TRUE(write_raf_file(file.path(), d, make_scene_mosaic(d, 7), &error)) << error;

        raw_image_context ctx;
        raf_load_options options;
        ASSERT_EQ(load_raf_image(wxString::FromUTF8(file.path().c_str()), &ctx, options), 0) << c.model;
        ASSERT_TRUE(ctx.mosaic);
        const uint32_t W = ctx.raw_width, H = ctx.raw_height;
        // Copied now, because process_raw_image releases ctx.mosaic, as checked below.
        std::vector<uint16_t> mosaic(ctx.mosaic.get(), ctx.mosaic.get() + size_t(W) * H);
        auto colour = [&](uint32_t r, uint32_t col) {
            // A filters value of 9 selects the 6 x 6 X-Trans table. Otherwise two bits per site
            // are read from the packed Bayer word, at index (row mod 8) * 2 + column parity. For
            // example, row 1, column 0 gives index 2, so the colour sits in bits 4 and 5.
            return ctx.filters == 9 ? ctx.xtrans_pattern[(r % 6) * 6 + col % 6]
                                    : (ctx.filters >> ((((r << 1) & 14) | (col & 1)) << 1) & 3);
        };
        double site_mean[3] = {0, 0, 0}, site_count[3] = {0, 0, 0};
        for (uint32_t r = 0; r < H; ++r)
            for (uint32_t col = 0; col < W; ++col) {
                site_mean[colour(r, col)] += mosaic[size_t(r) * W + col];
                ++site_count[colour(r, col)];
            }

        ASSERT_EQ(process_raw_image(ctx, c.type), 0) << c.model;
        EXPECT_FALSE(ctx.mosaic);
        ASSERT_TRUE(ctx.rgb);
        // rgb_step counts bytes: three 16-bit samples per pixel.
        EXPECT_EQ(ctx.rgb_step, ctx.width * 6);
        // The crop lies inside the image and keeps the active size.
        EXPECT_GE(ctx.crop_top, 0);
        EXPECT_GE(ctx.crop_left, 0);
        EXPECT_LE(ctx.crop_bottom, int32_t(ctx.height));
        EXPECT_LE(ctx.crop_right, int32_t(ctx.width));
        EXPECT_GT(ctx.crop_bottom - ctx.crop_top, 150);
        EXPECT_GT(ctx.crop_right - ctx.crop_left, 200);
        // Each output channel averages close to the samples of its colour:
        // the stage read the layout the reader wrote (red and blue differ by a
        // third in this scene).
        double out_mean[3] = {0, 0, 0};
        const size_t pixels = size_t(ctx.width) * ctx.height;
        for (size_t i = 0; i < pixels; ++i)
            for (int k = 0; k < 3; ++k)
                out_mean[k] += ctx.rgb.get()[i * 3 + k];
        for (int k = 0; k < 3; ++k) {
            // Each channel may differ from its site mean by up to 8 %.
            const double want = site_mean[k] / site_count[k], got = out_mean[k] / double(pixels);
            EXPECT_NEAR(got, want, 0.08 * want) << c.model << " channel " << k;
        }
    }
    kv::sysinfo::force_active_cpu_count(0);
}

// The same file gives the same picture on any number of processors: a Bayer
// and an X-Trans file at high ISO (noisy, so a seam between threads' parts
// would change samples), wide enough for several threads to share the rows
// and the columns of every pass.
TEST(RafToRgb, SameBytesOnEveryThreadCount)
{
    struct Case {
        const char* preset;
        uint32_t width, height;
    };
    const Case cases[] = {{"bayer-small", 1208, 408}, {"xtrans-small", 1206, 408}};
    for (const Case& c : cases) {
        raf_description d;
        ASSERT_TRUE(preset_description(c.preset, &d));
        d.width = c.width;
        d.height = c.height;
        d.active_width = int(c.width) - 8;
        d.active_height = int(c.height) - 8;
        d.iso = 3200;
        const temp_file file(std::string(c.preset) + ".RAF", "kv_raf_demosaic_");
        std::string error;
        ASSERT_TRUE(write_raf_file(file.path(), d, make_scene_mosaic(d, 11), &error)) << error;
        std::vector<uint16_t> first;
        // The output of the first count, one thread, is the reference, and every later count must
        // match it exactly.
        for (int threads : {1, 2, 3, 8}) {
            kv::sysinfo::force_active_cpu_count(threads);
            raw_image_context ctx;
            ASSERT_EQ(load_raf_image(wxString::FromUTF8(file.path().c_str()), &ctx, raf_load_options()), 0);
            ASSERT_EQ(process_raw_image(ctx, 0), 0) << c.preset << " " << threads;
            // Three samples per pixel with no padding, the layout the first test checks through
            // rgb_step.
            std::vector<uint16_t> rgb(ctx.rgb.get(), ctx.rgb.get() + size_t(ctx.width) * ctx.height * 3);
            if (first.empty())
                first = rgb;
            else
                EXPECT_EQ(rgb, first) << c.preset << " on " << threads << " threads";
        }
    }
    kv::sysinfo::force_active_cpu_count(0);
}
