/*
 * Tests the RAF reader. Each test builds a synthetic RAF from a description with the shared
 * helpers, loads it through load or load_raf_image with chosen options, and checks the fields the
 * reader fills in raw_image_context. Between them, the tests cover the model table (CFA filters
 * and crop factor), crop, aspect and white-balance derivation, normalisation and the 16-bit shift,
 * path errors, the XMP packet built from the embedded JPEG, and the conversion of lens tables into
 * correction models.
 */
#include "raw/raf_reader.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

#include "raw/lens_models.h"
#include "raw/raw_status.h"
#include "raw/tests/raf_test_util.h"

using namespace kv::rawtest;

namespace {

TEST(RafReader, LoadsEveryLayoutRowAndFormFieldByField)
{
    // One model to load: whether tag 0x131 is written, the filters value the reader must report (9
    // for X-Trans, otherwise the Bayer word), the expected crop factor, and the raw form and bit
    // depth used to write it.
    struct layout_case {
        const char* model;
        bool xtrans_tag;         // tag 0x131 written
        uint32_t expect_filters; // 9 or a Bayer word
        float crop_factor;
        rw::raw_form form;
        int bits;
    };
    const layout_case cases[] = {
        {"GFX 50S", false, bayer_filters_rggb, 0.8f, rw::raw_form::plain16, 14},
        {"GFX 100S", false, bayer_filters_rggb, 0.8f, rw::raw_form::packed, 14},
        {"X-T200", true, bayer_filters_rggb, 1.5f, rw::raw_form::plain16, 14}, // Bayer despite the tag
        {"X-T3", true, 9, 1.5f, rw::raw_form::plain16, 14},
        {"X-T20", true, 9, 1.5f, rw::raw_form::packed, 14},
        {"X-A5", false, bayer_filters_rggb, 1.5f, rw::raw_form::packed, 12},
        {"X-T1", true, 9, 1.5f, rw::raw_form::plain16, 14},
        {"X-A10", false, bayer_filters_rggb, 1.5f, rw::raw_form::packed, 12},
        {"x-e1", true, 9, 1.5f, rw::raw_form::plain16, 12},
        {"XQ2", true, 9, 3.9f, rw::raw_form::packed, 12},
        {"FinePix X100", false, bayer_filters_rggb, 1.5f, rw::raw_form::plain16, 12},
    };
    temp_dir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        auto d = small_desc(c.model, c.xtrans_tag, c.form, c.bits);
        // A 2:3 aspect pair and an exposure bias of -1/2 are set so that the aspect cut and a
        // raw_exposure_bias of -0.5 can be checked below.
        d.aspect_a = 2;
        d.aspect_b = 3;
        d.exposure_bias_num = -1;
        d.exposure_bias_den = 2;
        const auto mosaic = rw::make_scene_mosaic(d);
        const auto path = dir.file("a.RAF");
        ASSERT_TRUE(rw::write_raf_file(path, d, mosaic));

        raw_image_context ctx;
        ASSERT_EQ(load(path, &ctx, false, true), status_ok);
        EXPECT_EQ(ctx.file, nullptr);
        EXPECT_STREQ(ctx.make, "FUJIFILM");
        EXPECT_STREQ(ctx.model, c.model);
        EXPECT_EQ(ctx.filters, c.expect_filters);
        if (c.expect_filters == 9) {
            EXPECT_EQ(0, std::memcmp(ctx.xtrans_pattern, d.xtrans_pattern, 36));
        }
        EXPECT_FLOAT_EQ(ctx.crop_factor, c.crop_factor);
        EXPECT_EQ(ctx.raw_width, d.width);
        EXPECT_EQ(ctx.raw_height, d.height);
        // mosaic_step counts bytes, two per 16-bit sample, so a 48-sample row is 96 bytes.
        EXPECT_EQ(ctx.mosaic_step, 2 * d.width);
        EXPECT_EQ(ctx.bits_per_sample, c.bits);
        EXPECT_EQ(ctx.raw_format, c.form == rw::raw_form::plain16 ? raw_format_u16 : raw_format_packed);
        EXPECT_EQ(ctx.crop_top, 2);
        EXPECT_EQ(ctx.crop_left, 4);
        // crop_bottom and crop_right are exclusive ends, at height - 2 and width - 4. This leaves
        // the 40 × 32 active area that the aspect figures below are based on.
        EXPECT_EQ(ctx.crop_bottom, int(d.height) - 2);
        EXPECT_EQ(ctx.crop_right, int(d.width) - 4);
        EXPECT_EQ(ctx.frame_width, d.width);
        EXPECT_EQ(ctx.frame_height, d.height);
        // 40 x 32 active, ratio 1.5: too tall, cut = 32 - trunc(40 / 1.5) = 6.
        EXPECT_EQ(ctx.aspect_top, 3);
        // The 6 cut rows are split evenly, 3 above, leaving 32 - 6 = 26 rows.
        EXPECT_EQ(ctx.aspect_height, 26);
        EXPECT_EQ(ctx.aspect_left, 0);
        EXPECT_EQ(ctx.aspect_width, 40);
        // The sub-directory's records override the CFA header's.
        EXPECT_NEAR(ctx.wb_as_shot[0], 555.0 / 302, 1e-5);
        // The ratios divide by the green value 302, so green itself is always 1. Red and blue
        // become 555/302 and 420/302.
        EXPECT_EQ(ctx.wb_as_shot[1], 1.0f);
        EXPECT_NEAR(ctx.wb_as_shot[2], 420.0 / 302, 1e-5);
        EXPECT_NEAR(ctx.wb_auto[0], 512.0 / 302, 1e-5);
        EXPECT_NEAR(ctx.wb_auto[2], 401.0 / 302, 1e-5);
        EXPECT_EQ(ctx.wb_d65[0], 610.0f);
        EXPECT_EQ(ctx.wb_d65[1], 302.0f);
        EXPECT_EQ(ctx.wb_d65[2], 380.0f);
        EXPECT_FLOAT_EQ(ctx.raw_exposure_bias, -0.5f);
        EXPECT_FLOAT_EQ(ctx.exposure_offset, -0.07f);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(ctx.black_level[i], 1024);
            // The white level is full scale for the bit depth: 16383 at 14 bits and 4095 at 12
            // bits.
            EXPECT_EQ(ctx.white_level[i], (1 << c.bits) - 1);
        }
        EXPECT_FALSE(ctx.black_per_channel);
        EXPECT_EQ(ctx.iso, 400);
        EXPECT_EQ(ctx.orientation, 1);
        EXPECT_STREQ(ctx.date_time, "2026:05:04 10:11:12");
        EXPECT_STREQ(ctx.date_time_original, "2026:05:04 10:11:12");
        EXPECT_STREQ(ctx.date_time_digitized, "2026:05:04 10:11:12");
        EXPECT_EQ(ctx.film_mode, 0x200);
        EXPECT_EQ(ctx.color_mode, 0);
        EXPECT_EQ(ctx.dynamic_range, 200);
        EXPECT_EQ(ctx.rating, 3u);
        // 0x4949 and 0x4D4D are the TIFF little-endian and big-endian marks. The Exif block is
        // read as Intel order and the RAF's own structures as Motorola order.
        EXPECT_EQ(ctx.exif_byte_order, 0x4949);
        EXPECT_EQ(ctx.tiff_byte_order, 0x4D4D);
        EXPECT_TRUE(ctx.path.EndsWith("/a.RAF"));
        ASSERT_TRUE(ctx.mosaic);
        EXPECT_EQ(0, std::memcmp(ctx.mosaic.get(), mosaic.data(), mosaic.size() * 2)) << "strip samples";
        EXPECT_EQ(ctx.lens_warp.get(), nullptr);
        EXPECT_EQ(ctx.lens_vignette.get(), nullptr);
    }
}

TEST(RafReader, NormalisesToFullRange)
{
    temp_dir dir;
    // All 4096 samples sit at the 1024 black level except the few set below, so every unmarked
    // sample, such as mosaic[1], must normalise to 0.
    auto d = small_desc("GFX 50S", false, rw::raw_form::plain16, 14, 64, 64); // 4096 samples
    std::vector<uint16_t> m(64 * 64, 1024);
    m[0] = 16383;
    m[4095] = 16383;
    m[5] = 1000; // below black: 0
    m[6] = 8704; // (8704 - 1024) * 65535 / 15359 = 32769.64 -> 32770
    const auto path = dir.file("n.raf");
    ASSERT_TRUE(rw::write_raf_file(path, d, m));
    raw_image_context ctx;
    ASSERT_EQ(load(path, &ctx), status_ok);
    EXPECT_EQ(ctx.mosaic[0], 65535);
    EXPECT_EQ(ctx.mosaic[4095], 65535);
    EXPECT_EQ(ctx.mosaic[1], 0);
    EXPECT_EQ(ctx.mosaic[5], 0);
    EXPECT_EQ(ctx.mosaic[6], 32770);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(ctx.black_level[i], 0);
        // After normalising, the reported levels become the full 16-bit range, not the file's 1024
        // and 16383.
        EXPECT_EQ(ctx.white_level[i], 65535);
    }
}

// With normalisation off and the shift on, 14-bit samples move left by 2 bits. The levels scale
// the same way, becoming 4096 and 65532.
TEST(RafReader, ShiftsTo16BitsWithoutNormalising)
{
    temp_dir dir;
    auto d = small_desc("X-T2", true, rw::raw_form::plain16, 14);
    const auto m = rw::make_scene_mosaic(d);
    const auto path = dir.file("s.raf");
    ASSERT_TRUE(rw::write_raf_file(path, d, m));
    raw_image_context ctx;
    raf_load_options o;
    o.normalise = false;
    o.shift_to_16 = true;
    ASSERT_EQ(load_raf_image(wxString(path), &ctx, o), status_ok);
    EXPECT_EQ(ctx.black_level[0], 1024 << 2);
    EXPECT_EQ(ctx.white_level[0], 16383 << 2);
    // Dark centres may have been repaired; compare a bright sample.
    size_t bright = 0;
    // Looks for the first sample of 8000 or more, which the dark-sample repair leaves alone.
    while (m[bright] < 8000)
        ++bright;
    EXPECT_EQ(ctx.mosaic[bright], uint16_t(m[bright] << 2));
}

// Both a path that does not exist and a directory are refused as bad paths, and no file handle is
// left open in ctx.
TEST(RafReader, StatusOfPathsAndOpen)
{
    temp_dir dir;
    raw_image_context ctx;
    EXPECT_EQ(load(dir.file("missing.raf"), &ctx), status_bad_path);
    EXPECT_EQ(load(dir.file(""), &ctx), status_bad_path); // a folder is not a file
    EXPECT_EQ(ctx.file, nullptr);
}

} // namespace

namespace {

// With build_xmp set, the packet the reader produces must carry the embedded Rating of 5 along
// with text the reader adds itself. A second file then shows the packet is kept even when the load
// later fails.
TEST(RafReader, BuildsTheOutputXmpFromTheEmbeddedJpeg)
{
    temp_dir dir;
    auto d = small_desc("X-T2", true);
    d.xmp = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
            "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
            "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"5\"/>"
            "</rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
    const auto mosaic = rw::make_scene_mosaic(d);
    ASSERT_TRUE(rw::write_raf_file(dir.file("x.RAF"), d, mosaic));
    raw_image_context ctx;
    raf_load_options o;
    o.build_xmp = true;
    ASSERT_EQ(load_raf_image(wxString(dir.file("x.RAF")), &ctx, o), status_ok);
    EXPECT_TRUE(ctx.build_xmp);
    EXPECT_NE(ctx.xmp_packet.find("Kelvane"), std::string::npos);
    EXPECT_NE(ctx.xmp_packet.find("Rating"), std::string::npos);
    EXPECT_NE(ctx.xmp_packet.find('5'), std::string::npos);

    // An unsupported raw form still ends the load after the packet was built.
    auto bytes = rw::build_raf(d, mosaic);
    // Header offset 108 holds the raw form code. As in the malformed cases, a code of 1 is
    // refused.
    put_be32(bytes, 108, 1);
    ASSERT_TRUE(write_bytes(dir.file("u.RAF"), bytes));
    raw_image_context u;
    EXPECT_EQ(load_raf_image(wxString(dir.file("u.RAF")), &u, o), status_unsupported);
    EXPECT_FALSE(u.xmp_packet.empty());
    EXPECT_EQ(u.file, nullptr);
}

} // namespace

namespace {

// A 6000 × 4000 frame carries three tables: 17 distortion entries, 25 chromatic-aberration
// entries, and 23 vignetting entries. The reader must turn them into a per-plane warp model and a
// vignette model whose first coefficient is near the 0.2 used to generate the table.
TEST(RafReader, LensTablesBecomeModels)
{
    temp_dir dir;
    auto d = small_desc("X-T3", true, rw::raw_form::plain16, 14, 48, 36);
    d.form_code = 0;
    d.frame_width = 6000;
    d.frame_height = 4000;
    d.distortion = {{5160, 8}};
    for (int i = 1; i <= 8; ++i)
        d.distortion.push_back({i * 125, 1000}); // radii 0.125 .. 1
    for (int i = 1; i <= 8; ++i)
        d.distortion.push_back({-i * i, 100}); // barrel, percent
    d.chromatic_aberration = {{5160, 8}};
    for (int i = 0; i < 8; ++i)
        d.chromatic_aberration.push_back({0, 1});
    for (int i = 1; i <= 8; ++i)
        d.chromatic_aberration.push_back({i, 10000});
    for (int i = 1; i <= 8; ++i)
        d.chromatic_aberration.push_back({-i, 10000});
    d.vignetting = {{3605, 11}};
    for (int i = 1; i <= 11; ++i)
        d.vignetting.push_back({i, 10}); // radii 0.1 .. 1.1
    for (int i = 1; i <= 11; ++i) {
        const double r = i / 10.0;
        // Each value is 100 / (1 + 0.2 r²) scaled by 1e6 over a 1e6 denominator. At r = 0.5, for
        // example, 100 / 1.05 becomes 95238095 / 1000000.
        d.vignetting.push_back({int32_t(std::lround(1e6 * 100 / (1 + 0.2 * r * r))), 1000000});
    }
    ASSERT_EQ(d.vignetting.size(), 23u);
    ASSERT_TRUE(rw::write_raf_file(dir.file("l.RAF"), d, rw::make_scene_mosaic(d)));
    raw_image_context ctx;
    ASSERT_EQ(load(dir.file("l.RAF"), &ctx, false, true), status_ok);
    ASSERT_TRUE(ctx.lens_warp);
    EXPECT_EQ(ctx.lens_warp.get()->model, lens_model_per_plane);
    EXPECT_GT(ctx.lens_warp.get()->radial[1][0], 1.0); // barrel: the scale fills the frame
    ASSERT_TRUE(ctx.lens_vignette);
    EXPECT_NEAR(ctx.lens_vignette.get()->k[0], 0.2, 0.02);
}

} // namespace
