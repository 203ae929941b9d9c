#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "demosaic/demosaic.h"
#include "lens/lens.h"
#include "platform/sysinfo/sysinfo.h"
#include "raw/lens_models.h"
#include "raw/raf_reader.h"
#include "raw/raw_image_context.h"
#include "tests/support/temp_folder.h"
#include "tools/rafwriter/raf_writer.h"

using namespace kv::rafwriter;

namespace {

// Mean of all samples in a square of the image.
double mean_around(const raw_image_context& ctx, uint32_t row, uint32_t col, uint32_t half)
{
    double sum = 0.0, n = 0.0;
    for (uint32_t r = row - half; r < row + half; ++r)
        for (uint32_t c = col - half; c < col + half; ++c)
            for (int p = 0; p < 3; ++p, ++n)
                sum += ctx.rgb.get()[(uint64_t(r) * ctx.width + c) * 3 + p];
    return sum / n;
}

// Writes d as a RAF (with its scene) and reads it into ctx.
void write_and_load(const raf_description& d, raw_image_context* ctx)
{
    const kv::test_support::temp_file file("in.RAF", "kv_raf_lens_");
    std::string error;
    ASSERT_TRUE(write_raf_file(file.path(), d, make_scene_mosaic(d, 3), &error)) << error;
    raf_load_options options;
    ASSERT_EQ(load_raf_image(wxString::FromUTF8(file.path().c_str()), ctx, options), 0);
}

} // namespace

// Lens mode 1: the file's vignetting and distortion tables correct the
// demosaiced pixels; the corners brighten by the tables' fall-off.
TEST(RafLens, FileTablesCorrectThePixels)
{
    kv::sysinfo::force_active_cpu_count(2);
    raf_description d;
    ASSERT_TRUE(preset_description("bayer-small", &d));
    d.model = "GFX 50S";
    d.width = 240;
    d.height = 180;
    d.frame_width = 240;
    d.frame_height = 180;
    add_example_lens_tables(&d);
    const kv::test_support::temp_file file("in.RAF", "kv_raf_lens_");
    std::string error;
    ASSERT_TRUE(write_raf_file(file.path(), d, make_scene_mosaic(d, 3), &error)) << error;

    auto load = [&](raw_image_context& ctx) {
        raf_load_options options;
        ASSERT_EQ(load_raf_image(wxString::FromUTF8(file.path().c_str()), &ctx, options), 0);
        ASSERT_TRUE(ctx.lens_warp);
        ASSERT_TRUE(ctx.lens_vignette);
        ASSERT_EQ(process_raw_image(ctx, 0), 0);
    };
    raw_image_context plain, corrected, vignetting_only;
    load(plain);
    load(corrected);
    load(vignetting_only);
    ASSERT_EQ(apply_lens_corrections(corrected, true, true, true), kv::lens::status_ok);
    ASSERT_EQ(apply_lens_corrections(vignetting_only, false, false, true), kv::lens::status_ok);
    ASSERT_EQ(corrected.width, plain.width);
    ASSERT_EQ(corrected.height, plain.height);

    const uint32_t w = plain.width, h = plain.height;
    const std::vector<uint16_t> before(plain.rgb.get(), plain.rgb.get() + uint64_t(w) * h * 3);
    const std::vector<uint16_t> after(corrected.rgb.get(), corrected.rgb.get() + uint64_t(w) * h * 3);
    EXPECT_NE(before, after);
    const double gain_corner = mean_around(vignetting_only, 8, 8, 6) / mean_around(plain, 8, 8, 6);
    const double gain_centre = mean_around(vignetting_only, h / 2, w / 2, 6) / mean_around(plain, h / 2, w / 2, 6);
    EXPECT_GT(gain_corner, gain_centre * 1.1);
    EXPECT_NEAR(gain_centre, 1.0, 0.02);
}

// A lens table with bits of one entry changed (its top bits). A distortion
// model would then read the source from far outside the picture, so the
// warp fails with its own code before allocating its buffers; a vignetting
// header that lost its high bits puts the knots in the image's centre and
// the fit's terms far beyond any lens. The stage names the data as damaged
// and the image stays as it was.
TEST(RafLens, ADamagedLensTableFailsTheStageAndKeepsTheImage)
{
    kv::sysinfo::force_active_cpu_count(2);
    struct row {
        const char* what;
        bool vignetting; // the vignetting table is changed and corrected, else the distortion table
        int index;       // entry changed, 0: none
        int32_t flipped; // its numerator, with bits changed
        int status;
    };
    const row rows[] = {
        {"distortion intact", false, 0, 0, kv::lens::status_ok},
        {"last value's top byte cleared", false, 16, int32_t(uint32_t(-64) & 0x00FFFFFFu), kv::lens::status_lens_range},
        // Unbounded, its warp took over a gigabyte of source tiles for this image.
        {"last value's top four bits cleared", false, 16, int32_t(uint32_t(-64) & 0x0FFFFFFFu),
         kv::lens::status_lens_range},
        {"last value's sign bit flipped", false, 16, int32_t(uint32_t(-64) ^ 0x80000000u), kv::lens::status_lens_range},
        {"vignetting intact", true, 0, 0, kv::lens::status_ok},
        // 150, half the 240 x 180 frame's diagonal, becomes 6.
        {"vignetting header's high bits cleared", true, 0, 150 & 0x0F, kv::lens::status_lens_range},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        raf_description d;
        ASSERT_TRUE(preset_description("bayer-lens", &d));
        std::vector<rational>& table = r.vignetting ? d.vignetting : d.distortion;
        if (r.flipped != 0)
            table[size_t(r.index)].num = r.flipped;
        raw_image_context ctx;
        ASSERT_NO_FATAL_FAILURE(write_and_load(d, &ctx));
        ASSERT_TRUE(r.vignetting ? bool(ctx.lens_vignette) : bool(ctx.lens_warp));
        ASSERT_EQ(process_raw_image(ctx, 0), 0);
        const std::vector<uint16_t> before(ctx.rgb.get(), ctx.rgb.get() + uint64_t(ctx.width) * ctx.height * 3);
        EXPECT_EQ(apply_lens_corrections(ctx, !r.vignetting, !r.vignetting, r.vignetting), r.status);
        if (r.status != kv::lens::status_ok) {
            const std::vector<uint16_t> after(ctx.rgb.get(), ctx.rgb.get() + uint64_t(ctx.width) * ctx.height * 3);
            EXPECT_EQ(after, before);
        }
    }
}

// The example tables describe one lens whatever the frame: a 0.3 r^2
// vignetting fall-off and a barrel of 0.64 % at the corner (r in
// half-diagonals), and the stage corrects with them. Their knots once sat at
// fixed pixel radii, so on a 6048 x 4032 frame the vignetting knots lay
// within 5 % of the half-diagonal and the fit asked for a gain of millions at
// the corner. The raw image stays small: the fit reads only the frame.
TEST(RafLens, ExampleTablesDescribeOneLensOnEveryFrame)
{
    kv::sysinfo::force_active_cpu_count(2);
    struct frame {
        uint16_t width, height;
    };
    for (const frame f :
         {frame{96, 72}, frame{240, 180}, frame{3000, 2004}, frame{6048, 4032}, frame{6240, 4160}, frame{8256, 6192}}) {
        SCOPED_TRACE(testing::Message() << f.width << " x " << f.height);
        raf_description d;
        ASSERT_TRUE(preset_description("bayer-small", &d));
        d.model = "GFX 50S";
        d.frame_width = f.width;
        d.frame_height = f.height;
        add_example_lens_tables(&d);
        raw_image_context ctx;
        ASSERT_NO_FATAL_FAILURE(write_and_load(d, &ctx));
        ASSERT_EQ(ctx.frame_width, f.width);
        ASSERT_TRUE(ctx.lens_vignette);
        ASSERT_TRUE(ctx.lens_warp);

        const double* k = ctx.lens_vignette->k;
        EXPECT_NEAR(k[0], 0.3, 1e-4);
        for (int i = 1; i < 5; ++i)
            EXPECT_NEAR(k[i], 0.0, 1e-4) << "k" << i;
        EXPECT_NEAR(1 + k[0] + k[1] + k[2] + k[3] + k[4], 1.3, 1e-5) << "gain at the corner";
        // y = 0.96 x (1 - 0.0064 x^2): k1 = -0.006144; k0 is the bisected
        // scale, just above 1 (the nearer edge's midpoint binds).
        const double* w = ctx.lens_warp->radial[0];
        EXPECT_NEAR(w[1], -0.006144, 1e-7);
        EXPECT_NEAR(w[2], 0.0, 1e-7);
        EXPECT_NEAR(w[3], 0.0, 1e-7);
        EXPECT_GT(w[0], 1.0);
        EXPECT_LT(w[0], 1.006144);

        ASSERT_EQ(process_raw_image(ctx, 0), 0);
        EXPECT_EQ(apply_lens_corrections(ctx, true, true, true), kv::lens::status_ok);
    }
}
