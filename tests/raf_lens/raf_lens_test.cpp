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
#include "tools/rafwriter/raf_writer.h"

using namespace kv::rafwriter;

namespace {

struct temp_file {
    std::string path = "/tmp/kv_raf_lens_" + std::to_string(getpid()) + ".RAF";
    ~temp_file() { std::remove(path.c_str()); }
};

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
    d.distortion = {{5160, 8}};
    for (int i = 1; i <= 8; ++i)
        d.distortion.push_back({i * 125, 1000});
    for (int i = 1; i <= 8; ++i)
        d.distortion.push_back({-i * i, 100});
    d.vignetting = {{150, 11}};
    for (int i = 1; i <= 11; ++i)
        d.vignetting.push_back({i, 10});
    for (int i = 1; i <= 11; ++i) {
        const double r = i / 10.0;
        d.vignetting.push_back({int32_t(std::lround(1e6 * 100 / (1 + 0.3 * r * r))), 1000000});
    }
    temp_file file;
    std::string error;
    ASSERT_TRUE(write_raf_file(file.path, d, make_scene_mosaic(d, 3), &error)) << error;

    auto load = [&](raw_image_context& ctx) {
        raf_load_options options;
        ASSERT_EQ(load_raf_image(wxString::FromUTF8(file.path.c_str()), &ctx, options), 0);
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
