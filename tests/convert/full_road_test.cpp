// X-Trans and Bayer RAFs take the full road from the command line: the
// default conversion and every level of noise reduction and sharpening, every
// output depth, low and high ISO. exiftool's validator and LibRaw accept every
// DNG; darktable and RawTherapee render the default X-Trans conversion.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/convert/conversion_checks.h"
#include "tests/support/command.h"
#include "tools/rafwriter/raf_writer.h"

namespace fs = std::filesystem;

namespace {

using kv::test_support::command_result;

using kv::convert_tests::run_command;

// Writes a small RAF of the preset at the ISO speed.
fs::path write_raf(const fs::path& path, const char* preset, uint16_t iso, kv::rafwriter::raw_form form, uint32_t width,
                   uint32_t height)
{
    // EXPECT rather than ASSERT throughout, because gtest's ASSERT macros return void and cannot
    // sit in a function that returns a path; a failed preset lookup or write is recorded, and the
    // path is still handed back.
    kv::rafwriter::raf_description d;
    EXPECT_TRUE(kv::rafwriter::preset_description(preset, &d));
    // The caller's size replaces the preset's, and the active area is set eight pixels narrower
    // and shorter than the frame: 768 by 198 gives 760 by 190, and 120 by 90 gives 112 by 82.
    d.width = width;
    d.height = height;
    d.active_width = int(d.width) - 8;
    d.active_height = int(d.height) - 8;
    d.iso = iso;
    d.form = form;
    std::string error;
    // The mosaic is built from the description after the overrides, so its samples follow the new
    // size, ISO and form.
    EXPECT_TRUE(kv::rafwriter::write_raf_file(path.string(), d, kv::rafwriter::make_scene_mosaic(d), &error)) << error;
    // The path comes back unchanged, so callers can build the RAF inline while assembling a
    // command line.
    return path;
}

// Only the program and prefs paths are quoted here; settings and inputs go in verbatim, so callers
// quote each input themselves. For example, empty settings and inputs "'a.RAF'" give "'<build
// root>/app/kelvane' --prefs '<prefs>'  'a.RAF'" (the doubled space is harmless to the shell).
std::string kelvane_command(const fs::path& prefs, const std::string& settings, const std::string& inputs)
{
    const std::string program = std::string(KV_BUILD_ROOT) + "/app/kelvane";
    return "'" + program + "' --prefs '" + prefs.string() + "' " + settings + " " + inputs;
}

// The default conversion of each layout, rendered by both raw editors.
struct default_case {
    // Lets gtest print the parameter by its name in failure messages.
    friend std::ostream& operator<<(std::ostream& os, const default_case& c) { return os << c.name; }
    const char* name;
    const char* preset;
    kv::rafwriter::raw_form form;
    uint32_t width, height;
    // Decides whether the X-Trans post-processing line must appear in the output or must be
    // missing from it.
    bool xtrans;
};

class DefaultConversion : public kv::convert_tests::conversion_folder_test,
                          public ::testing::WithParamInterface<default_case> { };

TEST_P(DefaultConversion, TakesTheFullRoad)
{
    const default_case& c = GetParam();
    // ISO 400 with no --set options, so the conversion runs on the settings from the prefs file
    // passed to it.
    const fs::path raf = write_raf(dir / (std::string(c.name) + ".RAF"), c.preset, 400, c.form, c.width, c.height);
    const command_result conv = run_command(kelvane_command(dir / "prefs", "", "'" + raf.string() + "'"));
    ASSERT_EQ(conv.status, 0) << conv.out;
    // Each of these stage lines must appear somewhere in the output; a failure prints the missing
    // line and the whole output.
    for (const char* line : {"Luminance noise reduction stage 1", "Color noise reduction", "Sharpening",
                             "Luminance noise reduction stage 2", "Success. Saved to"})
        EXPECT_NE(conv.out.find(line), std::string::npos) << line << "\n" << conv.out;
    // Comparing the search result with c.xtrans checks both directions: the line is present for
    // X-Trans and absent for Bayer.
    EXPECT_EQ(conv.out.find("X-Trans RAW post processing") != std::string::npos, c.xtrans) << conv.out;
    // The program writes the DNG beside the RAF under the same stem, e.g. DSCF0007.RAF becomes
    // DSCF0007.dng.
    kv::convert_tests::judge_dng(dir / (std::string(c.name) + ".dng"), dir, true);
}

// Test names come from the layout; the two cases differ in xtrans, so the names stay unique.
INSTANTIATE_TEST_SUITE_P(
    Layouts, DefaultConversion,
    ::testing::Values(default_case{"DSCF0007", "xtrans-small", kv::rafwriter::raw_form::compressed, 768, 198, true},
                      default_case{"GFXS0007", "bayer-small", kv::rafwriter::raw_form::plain16, 200, 150, false}),
    [](const auto& info) { return std::string(info.param.xtrans ? "XTrans" : "Bayer"); });

// X-Trans and Bayer files at low and high ISO (the short Bayer path above ISO
// 12800 among them) with one set of options each: levels 0 (default), 1
// (off), 2, 3 and 4, every output depth and compression, both raw process
// types, lens corrections applied, left to the DNG reader or off.
struct option_set {
    friend std::ostream& operator<<(std::ostream& os, const option_set& o) { return os << o.name; }
    const char* name;
    // Inserted verbatim into the command line between the prefs option and the inputs.
    const char* settings;
};

class EveryOption : public kv::convert_tests::conversion_folder_test,
                    public ::testing::WithParamInterface<option_set> { };

TEST_P(EveryOption, XTransAndBayerConvert)
{
    using kv::rafwriter::raw_form;
    struct raf {
        const char* name;
        const char* preset;
        uint16_t iso;
        raw_form form;
        uint32_t width, height;
    } rafs[] = {
        {"XT200", "xtrans-small", 200, raw_form::plain16, 132, 102},
        {"XT3200", "xtrans-small", 3200, raw_form::compressed, 768, 96},
        {"XT25600", "xtrans-small", 25600, raw_form::plain16, 120, 90},
        {"BY800", "bayer-small", 800, raw_form::plain16, 128, 96},
        {"BY12800", "bayer-small", 12800, raw_form::plain16, 124, 92},
        {"BY51200", "bayer-small", 51200, raw_form::plain16, 120, 90},
    };
    // Each RAF is appended as " '<path>'", so all six go to one run of the program.
    std::string inputs;
    std::vector<fs::path> dngs;
    for (const raf& r : rafs) {
        inputs += " '" +
                  write_raf(dir / (std::string(r.name) + ".RAF"), r.preset, r.iso, r.form, r.width, r.height).string() +
                  "'";
        // The expected DNGs are listed in the same order as the RAFs, named by the same stem.
        dngs.push_back(dir / (std::string(r.name) + ".dng"));
    }
    const command_result conv = run_command(kelvane_command(dir / "prefs", GetParam().settings, inputs));
    // EXPECT rather than ASSERT, so the DNGs that were written are still judged when the exit
    // status is non-zero.
    EXPECT_EQ(conv.status, 0) << conv.out;
    kv::convert_tests::judge_dngs(dngs);
}

// Test names come from each option set's name, which must be unique and made of letters and digits
// only.
INSTANTIATE_TEST_SUITE_P(
    OptionSets, EveryOption,
    ::testing::Values(
        option_set{"Defaults", ""},
        option_set{"Level2RawProcess1",
                   "--set rawOptions_luminanceNoiseReductionLevel=2 "
                   "--set rawOptions_colorNoiseReductionLevel=2 --set rawOptions_sharpeningLevel=2 "
                   "--set dngOptions_compressionOption=60 --set rawOptions_rawProcessType=1"},
        option_set{"Level3", "--set rawOptions_luminanceNoiseReductionLevel=3 "
                             "--set rawOptions_colorNoiseReductionLevel=3 --set rawOptions_sharpeningLevel=3 "
                             "--set dngOptions_compressionOption=70"},
        option_set{"Level4LensOpcodes",
                   "--set rawOptions_luminanceNoiseReductionLevel=4 "
                   "--set rawOptions_colorNoiseReductionLevel=4 --set rawOptions_sharpeningLevel=4 "
                   "--set dngOptions_compressionOption=100 --set rawOptions_lensCorrectionsType=0"},
        option_set{"AllOff", "--set rawOptions_luminanceNoiseReductionLevel=1 "
                             "--set rawOptions_colorNoiseReductionLevel=1 --set rawOptions_sharpeningLevel=1 "
                             "--set dngOptions_compressionOption=90"},
        option_set{"ColourOnlyLossy", "--set rawOptions_luminanceNoiseReductionLevel=1 "
                                      "--set rawOptions_colorNoiseReductionLevel=4 --set rawOptions_sharpeningLevel=1 "
                                      "--set dngOptions_compressionOption=50"},
        option_set{"SharpenOnlyLossyNoLens", "--set rawOptions_luminanceNoiseReductionLevel=1 "
                                             "--set rawOptions_colorNoiseReductionLevel=1 "
                                             "--set rawOptions_sharpeningLevel=0 --set dngOptions_compressionOption=25 "
                                             "--set rawOptions_lensCorrectionsType=2"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
