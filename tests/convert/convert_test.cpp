// A high-ISO Bayer RAF with noise reduction and sharpening off takes the
// short path from the command line; the DNG it writes must satisfy exiftool's
// validator, decode in LibRaw at the converted size, and render in darktable.
#include <gtest/gtest.h>

#include <libraw/libraw.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "tools/rafwriter/raf_writer.h"
#include "tests/support/command.h"

namespace fs = std::filesystem;

namespace {

using kv::test_support::command_result;
using kv::test_support::have_program;

command_result run_command(const std::string& cmd)
{
    return kv::test_support::run_command(cmd + " 2>&1");
}

class ConvertFromCommandLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("kv_convert_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(ConvertFromCommandLine, HighIsoBayerShortPathWritesAValidDng)
{
    kv::rafwriter::raf_description d;
    ASSERT_TRUE(kv::rafwriter::preset_description("bayer-small", &d));
    d.width = 264; // large enough for every outside reader
    d.height = 200;
    d.active_width = int(d.width) - 8;
    d.active_height = int(d.height) - 8;
    d.iso = 12800;
    const fs::path raf = dir / "DSCF0042.RAF";
    std::string error;
    ASSERT_TRUE(kv::rafwriter::write_raf_file(raf.string(), d, kv::rafwriter::make_scene_mosaic(d), &error)) << error;

    const std::string program = std::string(KV_BUILD_ROOT) + "/app/kelvane";
    const command_result conv = run_command(
        "'" + program + "' --prefs '" + (dir / "prefs").string() + "'" +
        " --set rawOptions_luminanceNoiseReductionLevel=1 --set rawOptions_colorNoiseReductionLevel=1"
        " --set rawOptions_sharpeningLevel=1 --set dngOptions_compressionOption=90 '" + raf.string() + "'");
    ASSERT_EQ(conv.status, 0) << conv.out;
    const fs::path dng = dir / "DSCF0042.dng";
    ASSERT_TRUE(fs::exists(dng)) << conv.out;
    EXPECT_NE(conv.out.find("Success. Saved to"), std::string::npos) << conv.out;

    // exiftool: -m lets it decode the profile's large hue/saturation arrays,
    // which it otherwise only notes as a minor warning.
    const command_result verdict = run_command("exiftool -m -validate -warning -a '" + dng.string() + "'");
    EXPECT_NE(verdict.out.find("Validate"), std::string::npos) << verdict.out;
    EXPECT_NE(verdict.out.find(": OK"), std::string::npos) << verdict.out;
    EXPECT_EQ(verdict.out.find("Warning"), std::string::npos) << verdict.out;

    // LibRaw reads it as a linear DNG of the converted size with real data.
    std::unique_ptr<libraw_data_t, void (*)(libraw_data_t*)> lr(libraw_init(0), libraw_close);
    ASSERT_TRUE(lr);
    ASSERT_EQ(libraw_open_file(lr.get(), dng.c_str()), LIBRAW_SUCCESS);
    ASSERT_EQ(libraw_unpack(lr.get()), LIBRAW_SUCCESS);
    EXPECT_STREQ(lr->idata.make, "Fujifilm");
    EXPECT_GT(lr->sizes.raw_width, 200u);
    EXPECT_GT(lr->sizes.raw_height, 150u);
    ASSERT_NE(lr->rawdata.color4_image, nullptr);
    uint64_t sum = 0;
    const size_t pixels = size_t(lr->sizes.raw_width) * lr->sizes.raw_height;
    for (size_t i = 0; i < pixels; ++i)
        sum += lr->rawdata.color4_image[i][0] + lr->rawdata.color4_image[i][1] + lr->rawdata.color4_image[i][2];
    EXPECT_GT(sum, 0u);

    if (!have_program("darktable-cli")) {
        GTEST_SKIP() << "SKIPPED: darktable-cli is not installed; the rendering check did not run";
    }
    const fs::path tif = dir / "render.tif";
    const command_result render = run_command(
        "darktable-cli '" + dng.string() + "' '" + tif.string() + "' --core --configdir '" +
        (dir / "dt").string() + "' --library :memory:");
    EXPECT_EQ(render.status, 0) << render.out;
    EXPECT_TRUE(fs::exists(tif)) << render.out;
    EXPECT_EQ(render.out.find("Failed to find MAKE entry"), std::string::npos) << render.out;
}

} // namespace
