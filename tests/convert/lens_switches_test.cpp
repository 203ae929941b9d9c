// The lens switches from the command line. The camera describes a lens's
// distortion and its lateral chromatic aberration as one warp: while
// Chromatic aberration is on, Distortion off changes the DNG only where the
// corrections are recorded for a lens whose file holds chromatic aberration
// data (the recorded warp then corrects the colour fringes alone). Applied
// to the image, or recorded for a lens without that data, the warp stays
// whole and the DNG is the same with Distortion on or off. With Chromatic
// aberration off, Distortion off always changes it. The DNG's XMP tells a
// raw editor that the chromatic aberration is corrected wherever the pixels
// or the recorded warp correct it.
#include <gtest/gtest.h>

#include <libraw/libraw.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/convert/conversion_checks.h"
#include "tests/support/command.h"
#include "tools/rafwriter/raf_writer.h"

namespace fs = std::filesystem;

namespace {

class LensSwitches : public kv::convert_tests::conversion_folder_test {
protected:
    // The small lens file: distortion at eight radii and vignetting. The
    // same lens with chromatic aberration at those radii (red outwards,
    // blue inwards, growing with r^2), in the layout that goes with them.
    void SetUp() override
    {
        conversion_folder_test::SetUp();
        ASSERT_TRUE(kv::rafwriter::preset_description("bayer-lens", &plain));
        colour = plain;
        colour.chromatic_aberration = {{5160, 8}};
        for (int32_t i = 1; i <= 8; ++i)
            colour.chromatic_aberration.push_back(plain.distortion[size_t(i)]);
        for (int32_t i = 1; i <= 8; ++i)
            colour.chromatic_aberration.push_back({60 * i * i, 1000000});
        for (int32_t i = 1; i <= 8; ++i)
            colour.chromatic_aberration.push_back({-50 * i * i, 1000000});
        mosaic = kv::rafwriter::make_scene_mosaic(plain, 3);
    }

    struct run {
        const char* name;
        int mode; // 0: recorded in the DNG, 1: applied to the image, 2: none
        bool distortion, chromatic_aberration;
    };
    // Both lenses' RAFs converted in a folder of the run's name, to
    // plain.dng and colour.dng there.
    void convert(const run& r)
    {
        const std::string program = std::string(KV_BUILD_ROOT) + "/app/kelvane";
        const fs::path folder = dir / r.name;
        fs::create_directories(folder);
        std::string error;
        EXPECT_TRUE(kv::rafwriter::write_raf_file((folder / "plain.RAF").string(), plain, mosaic, &error)) << error;
        EXPECT_TRUE(kv::rafwriter::write_raf_file((folder / "colour.RAF").string(), colour, mosaic, &error)) << error;
        const kv::test_support::command_result conv = kv::convert_tests::run_command(
            "'" + program + "' --prefs '" + (folder / "prefs").string() + "' --set rawOptions_lensCorrectionsType=" +
            std::to_string(r.mode) + " --set rawOptions_useLensDistortionCorrection=" + (r.distortion ? "1" : "0") +
            " --set rawOptions_useLensChromaticAberrationCorrection=" + (r.chromatic_aberration ? "1" : "0") + " '" +
            folder.string() + "'");
        EXPECT_EQ(conv.status, 0) << conv.out;
        EXPECT_TRUE(fs::exists(folder / "plain.dng")) << conv.out;
        EXPECT_TRUE(fs::exists(folder / "colour.dng")) << conv.out;
    }

    kv::rafwriter::raf_description plain, colour;
    std::vector<uint16_t> mosaic;
};

TEST_F(LensSwitches, DistortionOffChangesTheDngOnlyWhereChromaticAberrationLeavesItOut)
{
    struct row {
        run on, off; // Distortion on, then off
        bool plain_same, colour_same;
    };
    const row rows[] = {
        {{"applied", 1, true, true}, {"applied-without-distortion", 1, false, true}, true, true},
        {{"recorded", 0, true, true}, {"recorded-without-distortion", 0, false, true}, true, false},
        {{"applied-without-ca", 1, true, false}, {"applied-without-either", 1, false, false}, false, false},
        {{"recorded-without-ca", 0, true, false}, {"recorded-without-either", 0, false, false}, false, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.on.name);
        convert(r.on);
        convert(r.off);
        for (const char* name : {"plain.dng", "colour.dng"}) {
            const bool same = std::string(name) == "plain.dng" ? r.plain_same : r.colour_same;
            EXPECT_EQ(
                bool(kv::convert_tests::same_but_for_time_stamps(dir / r.on.name / name, dir / r.off.name / name)),
                same)
                << name << (same ? " differs" : " is the same") << " with Distortion off";
        }
    }
}

// The DNG's raw samples as LibRaw decodes them.
std::vector<uint16_t> dng_samples(const fs::path& dng)
{
    std::unique_ptr<libraw_data_t, void (*)(libraw_data_t*)> lr(libraw_init(0), libraw_close);
    if (!lr || libraw_open_file(lr.get(), dng.c_str()) != LIBRAW_SUCCESS || libraw_unpack(lr.get()) != LIBRAW_SUCCESS ||
        !lr->rawdata.color4_image)
        return {};
    const size_t pixels = size_t(lr->sizes.raw_width) * lr->sizes.raw_height;
    std::vector<uint16_t> out;
    out.reserve(pixels * 3);
    for (size_t i = 0; i < pixels; ++i)
        for (int c = 0; c < 3; ++c)
            out.push_back(lr->rawdata.color4_image[i][c]);
    return out;
}

// The XMP's word that the lateral chromatic aberration is corrected: with
// the corrections applied to the image, Chromatic aberration off leaves it
// corrected while Distortion is on, for the one warp corrects both; recorded
// in the DNG, the warp then corrects the distortion alone. A lens whose file
// holds no chromatic aberration data has a warp without it, which corrects
// none. Vignetting (on throughout) is said corrected in either mode.
TEST_F(LensSwitches, TheXmpSaysTheChromaticAberrationIsCorrectedWheneverItIs)
{
    struct row {
        run settings;
        bool colour_flag, plain_flag;
    };
    const row rows[] = {
        {{"recorded", 0, true, true}, true, true},
        {{"recorded-without-ca", 0, true, false}, false, false},
        {{"recorded-without-distortion", 0, false, true}, true, true},
        {{"recorded-without-either", 0, false, false}, false, false},
        {{"applied", 1, true, true}, true, true},
        {{"applied-without-ca", 1, true, false}, true, false},
        {{"applied-without-distortion", 1, false, true}, true, true},
        {{"applied-without-either", 1, false, false}, false, false},
        {{"none", 2, true, true}, false, false},
        {{"none-without-ca", 2, true, false}, false, false},
        {{"none-without-distortion", 2, false, true}, false, false},
        {{"none-without-either", 2, false, false}, false, false},
    };
    std::string files;
    for (const row& r : rows) {
        SCOPED_TRACE(r.settings.name);
        convert(r.settings);
        for (const char* name : {"colour.dng", "plain.dng"})
            files += " '" + (dir / r.settings.name / name).string() + "'";
    }
    // One line a file, in the order given; "-" for a property not there.
    const kv::test_support::command_result tags =
        kv::convert_tests::run_command("exiftool -q -f -T -XMP-aux:LateralChromaticAberrationCorrectionAlreadyApplied "
                                       "-XMP-aux:VignetteCorrectionAlreadyApplied" +
                                       files);
    ASSERT_EQ(tags.status, 0) << tags.out;
    std::istringstream lines(tags.out);
    const auto said = [](bool corrected) { return corrected ? "True" : "-"; };
    for (const row& r : rows) {
        SCOPED_TRACE(r.settings.name);
        for (const bool colour_lens : {true, false}) {
            const bool flag = colour_lens ? r.colour_flag : r.plain_flag;
            std::string line;
            ASSERT_TRUE(std::getline(lines, line)) << tags.out;
            EXPECT_EQ(line, std::string(said(flag)) + "\t" + said(r.settings.mode != 2))
                << (colour_lens ? "colour.dng" : "plain.dng");
        }
    }
    // Applied while Distortion is on, Chromatic aberration off changes no
    // pixel, for either lens; the colour lens's DNG is the same whole.
    for (const char* name : {"colour.dng", "plain.dng"}) {
        SCOPED_TRACE(name);
        const std::vector<uint16_t> on = dng_samples(dir / "applied" / name);
        EXPECT_FALSE(on.empty());
        EXPECT_TRUE(on == dng_samples(dir / "applied-without-ca" / name));
    }
    EXPECT_TRUE(kv::convert_tests::same_but_for_time_stamps(dir / "applied" / "colour.dng",
                                                            dir / "applied-without-ca" / "colour.dng"));
}

} // namespace
