// A high-ISO Bayer RAF with noise reduction and sharpening off takes the
// short path from the command line; the DNG it writes must satisfy exiftool's
// validator, decode in LibRaw at the converted size, and render in darktable
// and RawTherapee.
#include <gtest/gtest.h>

#include <libraw/libraw.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/convert/conversion_checks.h"
#include "tests/support/command.h"
#include "tools/rafwriter/raf_writer.h"

namespace fs = std::filesystem;

namespace {

using kv::test_support::command_result;
using kv::test_support::have_program;

using kv::convert_tests::run_command;

class ConvertFromCommandLine : public kv::convert_tests::conversion_folder_test { };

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
    const command_result conv =
        run_command("'" + program + "' --prefs '" + (dir / "prefs").string() + "'" +
                    " --set rawOptions_luminanceNoiseReductionLevel=1 --set rawOptions_colorNoiseReductionLevel=1"
                    " --set rawOptions_sharpeningLevel=1 --set dngOptions_compressionOption=90 '" +
                    raf.string() + "'");
    ASSERT_EQ(conv.status, 0) << conv.out;
    const fs::path dng = dir / "DSCF0042.dng";
    ASSERT_TRUE(fs::exists(dng)) << conv.out;
    EXPECT_NE(conv.out.find("Success. Saved to"), std::string::npos) << conv.out;

    kv::convert_tests::judge_dng(dng, dir, true, 201, 151);
}

} // namespace

// Where a value lies on LibRaw's linearisation curve, in codes (fractional
// between two entries); the curve has `codes` entries and rises.
double position_on_curve(const unsigned short* curve, int codes, double value)
{
    if (value <= curve[0])
        return 0.0;
    for (int c = 0; c + 1 < codes; ++c)
        if (value < curve[c + 1])
            return c + (value - curve[c]) / double(curve[c + 1] - curve[c]);
    return codes - 1;
}

struct decoded_dng {
    uint32_t width = 0, height = 0;
    std::vector<uint16_t> samples; // three a pixel, as LibRaw unpacked them (curve applied)
    double black[3] = {0, 0, 0};
    double maximum = 0;
    std::vector<unsigned short> curve;
};

decoded_dng decode_dng(const fs::path& dng)
{
    decoded_dng d;
    std::unique_ptr<libraw_data_t, void (*)(libraw_data_t*)> lr(libraw_init(0), libraw_close);
    if (!lr || libraw_open_file(lr.get(), dng.c_str()) != LIBRAW_SUCCESS || libraw_unpack(lr.get()) != LIBRAW_SUCCESS ||
        !lr->rawdata.color4_image)
        return d;
    d.width = lr->sizes.raw_width;
    d.height = lr->sizes.raw_height;
    const size_t pixels = size_t(d.width) * d.height;
    d.samples.resize(pixels * 3);
    for (size_t i = 0; i < pixels; ++i)
        for (int c = 0; c < 3; ++c)
            d.samples[i * 3 + c] = lr->rawdata.color4_image[i][c];
    for (int c = 0; c < 3; ++c)
        d.black[c] = double(lr->color.black) + lr->color.cblack[c];
    d.maximum = lr->color.maximum;
    d.curve.assign(lr->color.curve, lr->color.curve + 0x10000);
    return d;
}

// Every output depth takes the short path (split and join of the float
// planes below 16 bits): LibRaw reads each DNG back within one step of that
// depth of the 16-bit conversion of the same file.
TEST_F(ConvertFromCommandLine, HighIsoBayerShortPathAtEveryOutputDepth)
{
    struct depth_case {
        int camera_bits;
        int compression_tag; // 60: 8 bits, 70: 10 bits, 80: the camera's depth, 90: 16 bits
        int bits;
    } cases[] = {{14, 90, 16}, {14, 80, 14}, {14, 70, 10}, {14, 60, 8}, {12, 90, 16}, {12, 80, 12}};
    const std::string program = std::string(KV_BUILD_ROOT) + "/app/kelvane";
    decoded_dng reference[2]; // 16-bit conversions of the 14- and 12-bit files
    for (const depth_case& dc : cases) {
        SCOPED_TRACE(std::to_string(dc.camera_bits) + "-bit file, " + std::to_string(dc.bits) + "-bit output");
        kv::rafwriter::raf_description d;
        ASSERT_TRUE(kv::rafwriter::preset_description("bayer-small", &d));
        d.width = 264;
        d.height = 200;
        d.active_width = int(d.width) - 8;
        d.active_height = int(d.height) - 8;
        d.iso = 25600;
        d.bits_per_sample = dc.camera_bits;
        const uint32_t black = dc.camera_bits == 12 ? 256 : 1024;
        d.black = {black, black, black, black};
        const fs::path folder = dir / (std::to_string(dc.camera_bits) + "_" + std::to_string(dc.bits));
        fs::create_directories(folder);
        const fs::path raf = folder / "DSCF0042.RAF";
        std::string error;
        ASSERT_TRUE(kv::rafwriter::write_raf_file(raf.string(), d, kv::rafwriter::make_scene_mosaic(d), &error))
            << error;
        const command_result conv =
            run_command("'" + program + "' --prefs '" + (folder / "prefs").string() + "'" +
                        " --set rawOptions_luminanceNoiseReductionLevel=1 --set rawOptions_colorNoiseReductionLevel=1"
                        " --set rawOptions_sharpeningLevel=1 --set dngOptions_compressionOption=" +
                        std::to_string(dc.compression_tag) + " '" + raf.string() + "'");
        ASSERT_EQ(conv.status, 0) << conv.out;
        const fs::path dng = folder / "DSCF0042.dng";
        ASSERT_TRUE(fs::exists(dng)) << conv.out;

        const decoded_dng got = decode_dng(dng);
        ASSERT_FALSE(got.samples.empty()) << "LibRaw could not read " << dng;
        decoded_dng& ref = reference[dc.camera_bits == 12 ? 1 : 0];
        if (dc.bits == 16) {
            ref = got;
            continue;
        }
        ASSERT_FALSE(ref.samples.empty());
        ASSERT_EQ(got.width, ref.width);
        ASSERT_EQ(got.height, ref.height);
        const bool companded = dc.bits <= 11;
        const int codes = 1 << dc.bits;
        double worst = 0;
        for (size_t i = 0; i < got.samples.size(); ++i) {
            const int c = int(i % 3);
            const double v = std::clamp((ref.samples[i] - ref.black[c]) / (ref.maximum - ref.black[c]), 0.0, 1.0);
            double want, have;
            if (companded) {
                want = position_on_curve(got.curve.data(), codes, v * 65535.0);
                have = position_on_curve(got.curve.data(), codes, got.samples[i]);
            } else {
                want = v * (got.maximum - got.black[c]);
                have = got.samples[i] - got.black[c];
            }
            worst = std::max(worst, std::fabs(have - want));
            ASSERT_LE(std::fabs(have - want), 1.0) << "sample " << i << ": " << have << " codes, want " << want;
        }
        EXPECT_EQ(got.maximum, companded ? 65535.0 : double(codes - 1));
        // Measured: about half a code linear, up to one code companded (the
        // rounding of the code plus the writer's inverse curve).
        RecordProperty("worst_" + std::to_string(dc.bits), std::to_string(worst));
    }
}
