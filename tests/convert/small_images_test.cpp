// Small and strip-shaped RAFs convert with the default options, whatever
// their size and ISO speed: smoothing steps whose window does not fit a
// plane leave it as it is. Only a Bayer mosaic without a site two samples
// in from every edge (4 rows or columns or fewer) is refused, with a line
// that says the image is too small.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/convert/conversion_checks.h"
#include "tests/support/command.h"
#include "tools/rafwriter/raf_writer.h"

namespace fs = std::filesystem;

namespace {

struct small_raf {
    std::string name;
    bool xtrans;
    uint32_t width, height;
    uint16_t iso;
};

// Smallest sides LibRaw decodes; smaller DNGs are judged by exiftool alone.
constexpr uint32_t libraw_min_side = 22;

class SmallImages : public kv::convert_tests::conversion_folder_test { };

TEST_F(SmallImages, ConvertWithDefaultOptionsOrAreRefusedAsTooSmall)
{
    std::vector<small_raf> rafs;
    for (bool xtrans : {true, false}) {
        const std::string layout = xtrans ? "X" : "B";
        for (uint32_t side = 1; side <= 17; ++side)
            rafs.push_back({layout + std::to_string(side) + "sq", xtrans, side, side, 400});
        rafs.push_back({layout + "600x9", xtrans, 600, 9, 400});
        rafs.push_back({layout + "9x600", xtrans, 9, 600, 400});
        // The colour pre-pass window grows with the ISO speed (5 up to ISO
        // 1600, 13 above 25600).
        for (uint16_t iso : {100, 1600, 3200, 6400, 12800, 25600, 51200, 65535})
            rafs.push_back({layout + "608x26iso" + std::to_string(iso), xtrans, 608, 26, iso});
    }
    rafs.push_back({"B600x10", false, 600, 10, 400});

    std::string inputs;
    for (const small_raf& r : rafs) {
        kv::rafwriter::raf_description d;
        ASSERT_TRUE(kv::rafwriter::preset_description(r.xtrans ? "xtrans-small" : "bayer-small", &d));
        d.width = r.width;
        d.height = r.height;
        d.crop_top = d.crop_left = 0;
        d.active_width = static_cast<int>(r.width);
        d.active_height = static_cast<int>(r.height);
        d.iso = r.iso;
        const fs::path raf = dir / (r.name + ".RAF");
        std::string error;
        ASSERT_TRUE(kv::rafwriter::write_raf_file(raf.string(), d, kv::rafwriter::make_scene_mosaic(d), &error))
            << r.name << ": " << error;
        inputs += " '" + raf.string() + "'";
    }
    const std::string program = std::string(KV_BUILD_ROOT) + "/app/kelvane";
    const kv::test_support::command_result conv =
        kv::convert_tests::run_command("'" + program + "' --prefs '" + (dir / "prefs").string() + "'" + inputs);

    std::vector<fs::path> dngs;
    for (const small_raf& r : rafs) {
        SCOPED_TRACE(r.name);
        const fs::path dng = dir / (r.name + ".dng");
        const std::string prefix = r.name + ".RAF: ";
        const bool too_small = !r.xtrans && (r.width <= 4 || r.height <= 4);
        if (too_small) {
            EXPECT_NE(conv.out.find(prefix + "ERROR: The image is too small to process (err=-9903)."),
                      std::string::npos)
                << conv.out;
            EXPECT_FALSE(fs::exists(dng));
            continue;
        }
        EXPECT_NE(conv.out.find(prefix + "Success. Saved to"), std::string::npos) << conv.out;
        ASSERT_TRUE(fs::exists(dng)) << conv.out;
        dngs.push_back(dng);
    }
    // Some files were refused: the program says so in its status.
    EXPECT_NE(conv.status, 0);
    kv::convert_tests::validate_dngs(dngs);
    for (const fs::path& dng : dngs) {
        const small_raf& r =
            *std::find_if(rafs.begin(), rafs.end(), [&](const small_raf& s) { return dir / (s.name + ".dng") == dng; });
        if (r.width >= libraw_min_side + 4 && r.height >= libraw_min_side + 4)
            kv::convert_tests::expect_libraw_reads(dng);
    }
}

} // namespace
