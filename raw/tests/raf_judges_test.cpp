// Outside judges: LibRaw must see the same raw samples our reader puts in
// the mosaic, and exiftool must decode the directories of the files we write.
#include <array>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <libraw/libraw.h>

#include "raw/raw_status.h"
#include "raw/tests/raf_test_util.h"
#include "tests/support/command.h"

using namespace kv::rawtest;

namespace {

// One file to write and judge: the model string handed to small_desc, whether the X-Trans layout
// is used, the raw form, the bit depth, and the mosaic width and height in samples.
struct judge_case {
    const char* name;
    const char* model;
    bool xtrans;
    rw::raw_form form;
    int bits;
    uint32_t width, height;
};

// LibRaw refuses 12-bit packed strips and forces its own size on plain X-T3
// files, so the plain and packed X-Trans cases use the X-T2.
const judge_case libraw_cases[] = {
    {"xtrans_plain", "X-T2", true, rw::raw_form::plain16, 14, 48, 36},
    {"xtrans_packed14", "X-T2", true, rw::raw_form::packed, 14, 48, 36},
    {"xtrans_compressed", "X-T3", true, rw::raw_form::compressed, 14, 768, 36},
    {"bayer_plain", "GFX 50S", false, rw::raw_form::plain16, 14, 48, 36},
    {"bayer_packed14", "GFX 50S", false, rw::raw_form::packed, 14, 48, 36},
    {"bayer_compressed", "GFX 50S", false, rw::raw_form::compressed, 14, 768, 36},
    {"xtrans_compressed_12", "X-T3", true, rw::raw_form::compressed, 12, 768, 24},
};

// For each case, a scene mosaic is written to a RAF and loaded twice: once by the reader in
// raw-only mode and once by LibRaw's unpack. The test then counts every sample where the two
// disagree. Last, it compares the reader's mosaic byte for byte with the samples that were
// written, so all three must be equal.
TEST(RafJudges, LibRawSeesTheSameRawMosaic)
{
    temp_dir dir;
    for (const auto& c : libraw_cases) {
        SCOPED_TRACE(c.name);
        auto d = small_desc(c.model, c.xtrans, c.form, c.bits, c.width, c.height);
        const auto mosaic = rw::make_scene_mosaic(d, 7);
        const auto path = dir.file(std::string(c.name) + ".RAF");
        std::string err;
        ASSERT_TRUE(rw::write_raf_file(path, d, mosaic, &err)) << err;

        raw_image_context ctx;
        // The memcmp at the end of the loop needs this raw-only load to hand back the written
        // values unchanged. They must not be normalised or shifted.
        ASSERT_EQ(load(path, &ctx, true, /*raw_only=*/true), status_ok);
        ASSERT_TRUE(ctx.mosaic);

        libraw_data_t* lr = libraw_init(0);
        ASSERT_NE(lr, nullptr);
        ASSERT_EQ(libraw_open_file(lr, path.c_str()), 0);
        ASSERT_EQ(libraw_unpack(lr), 0);
        const auto& s = lr->rawdata.sizes;
        ASSERT_NE(lr->rawdata.raw_image, nullptr);
        // The loop below walks the reader's dimensions across LibRaw's buffer, so the sizes must
        // agree before any sample is read.
        ASSERT_EQ(s.raw_width, ctx.raw_width);
        ASSERT_EQ(s.raw_height, ctx.raw_height);
        size_t diff = 0;
        // LibRaw's raw_pitch is a byte count, so halving it gives the row stride in 16-bit
        // samples. A 1536-byte pitch, for example, steps 768 samples per row.
        for (uint32_t y = 0; y < ctx.raw_height; ++y)
            for (uint32_t x = 0; x < ctx.raw_width; ++x)
                diff += lr->rawdata.raw_image[size_t(y) * (s.raw_pitch / 2) + x] !=
                        ctx.mosaic[size_t(y) * ctx.raw_width + x];
        // Mismatches are counted instead of asserted one by one, so a broken case reports a single
        // failure that carries the total.
        EXPECT_EQ(diff, 0u);
        libraw_close(lr);
        // And both equal what was written.
        EXPECT_EQ(0, std::memcmp(ctx.mosaic.get(), mosaic.data(), mosaic.size() * 2));
    }
}

// The same compressed mosaic is written twice, changing only d.form_code (3, then 2). The reader
// must send the first file to its own decoder and the second to LibRaw. Both paths must produce
// the same samples, for X-Trans and for Bayer alike.
TEST(RafJudges, CompressedStripThroughLibRawAndCorlanedecAgree)
{
    temp_dir dir;
    for (bool xtrans : {true, false}) {
        SCOPED_TRACE(xtrans ? "X-Trans" : "Bayer");
        auto d = small_desc(xtrans ? "X-T3" : "GFX 50S", xtrans, rw::raw_form::compressed, 14, 768, 30);
        const auto mosaic = rw::make_scene_mosaic(d, 3);
        d.form_code = 3;
        ASSERT_TRUE(rw::write_raf_file(dir.file("own.RAF"), d, mosaic));
        d.form_code = 2;
        ASSERT_TRUE(rw::write_raf_file(dir.file("libraw.RAF"), d, mosaic));
        raw_image_context own, lib;
        ASSERT_EQ(load(dir.file("own.RAF"), &own), status_ok);
        ASSERT_EQ(load(dir.file("libraw.RAF"), &lib), status_ok);
        EXPECT_EQ(own.raw_format, raw_format_corlanedec);
        EXPECT_EQ(lib.raw_format, raw_format_libraw);
        ASSERT_TRUE(own.mosaic && lib.mosaic);
        // 768 × 30 samples at 2 bytes each is 46080 bytes, which is the whole mosaic.
        EXPECT_EQ(0, std::memcmp(own.mosaic.get(), lib.mosaic.get(), size_t(768) * 30 * 2));
    }
}

// Returns whatever the shell command printed. The exiftool test treats an empty result from
// "command -v" as meaning the tool is absent.
std::string run_capture(const std::string& cmd)
{
    return kv::test_support::command_output(cmd);
}

// Skipped when exiftool cannot be found. Otherwise exiftool's validation must print exactly "OK".
// Each requested tag must then decode to its pinned value, and only the opening of the distortion
// parameters is checked.
TEST(RafJudges, ExiftoolDecodesTheDirectoriesWeWrite)
{
    if (run_capture("command -v exiftool").empty())
        GTEST_SKIP() << "exiftool is not installed";
    temp_dir dir;
    auto d = small_desc("X-T3", true, rw::raw_form::compressed, 14, 768, 36);
    // A 17-entry distortion table: one leading pair, then eight entries with positive numerators
    // and eight with negative ones.
    d.distortion = {{5160, 8}, {1, 10},  {2, 10},  {3, 10},  {4, 10},  {5, 10},  {6, 10},  {7, 10}, {8, 10},
                    {-1, 10},  {-2, 10}, {-3, 10}, {-4, 10}, {-5, 10}, {-6, 10}, {-7, 10}, {-8, 10}};
    const auto path = dir.file("x.RAF");
    ASSERT_TRUE(rw::write_raf_file(path, d, rw::make_scene_mosaic(d)));
    const std::string v = run_capture("exiftool -validate -warning -a -s -s -s '" + path + "'");
    EXPECT_EQ(v, "OK\n");
    const std::string out = run_capture(
        "exiftool -s -s -s -n -IFD0:Make -IFD0:Model -ExifIFD:ISO -FujiFilm:FilmMode -FujiFilm:Rating "
        "-RAF:RawImageFullSize -RAF:RawImageCroppedSize -FujiIFD:RawImageFullWidth -FujiIFD:RawImageFullHeight "
        "-FujiIFD:BitsPerSample -FujiIFD:BlackLevel -FujiIFD:WB_GRBLevels '" +
        path + "'");
    // With -s -s -s, exiftool prints one bare value per line in the order the tags were requested.
    // With -n, the values stay numeric. This gives the full size 768 36, the cropped size 760 32,
    // and the four equal black levels.
    EXPECT_EQ(out, "FUJIFILM\nX-T3\n400\n512\n3\n768 36\n760 32\n768\n36\n14\n1024 1024 1024 1024\n302 555 420\n");
    const std::string geo = run_capture("exiftool -s -s -s -n -FujiIFD:GeometricDistortionParams '" + path + "'");
    // Only the first ten characters are pinned, so how exiftool prints the later decimal values
    // cannot break the test.
    EXPECT_EQ(geo.substr(0, 10), "645 0.1 0.");
}

} // namespace
