// The lens switches from the command line. The camera describes a lens's
// distortion and its lateral chromatic aberration as one warp: while
// Chromatic aberration is on, Distortion off changes the DNG only where the
// corrections are recorded for a lens whose file holds chromatic aberration
// data (the recorded warp then corrects the colour fringes alone). Applied
// to the image, or recorded for a lens without that data, the warp stays
// whole and the DNG is the same with Distortion on or off. With Chromatic
// aberration off, Distortion off always changes it.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/convert/conversion_checks.h"
#include "tests/support/command.h"
#include "tools/rafwriter/raf_writer.h"

namespace fs = std::filesystem;

namespace {

class LensSwitches : public kv::convert_tests::conversion_folder_test { };

TEST_F(LensSwitches, DistortionOffChangesTheDngOnlyWhereChromaticAberrationLeavesItOut)
{
    // The small lens file: distortion at eight radii and vignetting. The
    // same lens with chromatic aberration at those radii (red outwards,
    // blue inwards, growing with r^2), in the layout that goes with them.
    kv::rafwriter::raf_description plain;
    ASSERT_TRUE(kv::rafwriter::preset_description("bayer-lens", &plain));
    kv::rafwriter::raf_description colour = plain;
    colour.chromatic_aberration = {{5160, 8}};
    for (int32_t i = 1; i <= 8; ++i)
        colour.chromatic_aberration.push_back(plain.distortion[size_t(i)]);
    for (int32_t i = 1; i <= 8; ++i)
        colour.chromatic_aberration.push_back({60 * i * i, 1000000});
    for (int32_t i = 1; i <= 8; ++i)
        colour.chromatic_aberration.push_back({-50 * i * i, 1000000});
    const std::vector<uint16_t> mosaic = kv::rafwriter::make_scene_mosaic(plain, 3);

    struct run {
        const char* name;
        int mode; // 0: recorded in the DNG, 1: applied to the image
        bool distortion, chromatic_aberration;
    };
    const std::string program = std::string(KV_BUILD_ROOT) + "/app/kelvane";
    auto convert = [&](const run& r) {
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
    };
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

} // namespace
