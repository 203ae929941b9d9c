// The same RAF gives the same DNG whatever the number of processors the
// program may use: every stage's band and tile plan, not the thread count,
// decides the bytes. The program is run under CPU affinity masks of one,
// two and three processors and with every processor, on noisy high-ISO
// files of both layouts whose lens tables it applies to the pixels: the
// noise is what the speckle pre-filter and the noise estimates react to.
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/convert/conversion_checks.h"
#include "tests/support/command.h"
#include "tools/rafwriter/raf_writer.h"

namespace fs = std::filesystem;

namespace {

// Sensor-like noise: the sum of four hashed uniforms (nearly Gaussian) with
// a standard deviation of `sigma` of the range above black, the same for
// every run.
void add_sensor_noise(std::vector<uint16_t>& mosaic, const kv::rafwriter::raf_description& d, double sigma)
{
    const double black = d.black.empty() ? 0.0 : d.black[0];
    const double white = double((1u << d.bits_per_sample) - 1);
    uint32_t h = 12345;
    for (uint16_t& v : mosaic) {
        double sum = 0;
        for (int i = 0; i < 4; ++i) {
            h = h * 1664525u + 1013904223u;
            sum += (h >> 8) / 16777216.0 - 0.5;
        }
        // Four uniforms of variance 1/12 each: the sum has variance 1/3.
        const double noisy = v + sum * std::sqrt(3.0) * sigma * (white - black);
        v = uint16_t(std::clamp(std::lround(noisy), 0L, long(white)));
    }
}

class ThreadCount : public kv::convert_tests::conversion_folder_test { };

TEST_F(ThreadCount, SameDngOnOneTwoThreeAndEveryProcessor)
{
    if (!kv::test_support::have_program("taskset"))
        GTEST_SKIP() << "taskset is not installed";
    cpu_set_t mine;
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &mine))
            cpus.push_back(c);

    // Each run gets a folder of its own, so every DNG has the same name.
    std::vector<std::string> masks{""};
    std::string list;
    for (size_t n = 1; n <= std::min<size_t>(3, cpus.size()); ++n) {
        list += (n > 1 ? "," : "") + std::to_string(cpus[n - 1]);
        masks.push_back(list);
    }
    const std::string program = std::string(KV_BUILD_ROOT) + "/app/kelvane";
    struct layout {
        const char* preset;
        const char* model;
    };
    for (const layout& l : {layout{"xtrans-small", "X-T3"}, layout{"bayer-small", "X-A7"}}) {
        SCOPED_TRACE(l.model);
        kv::rafwriter::raf_description d;
        ASSERT_TRUE(kv::rafwriter::preset_description(l.preset, &d));
        d.model = l.model;
        d.width = 1200;
        d.height = 798;
        d.active_width = static_cast<int>(d.width) - 8;
        d.active_height = static_cast<int>(d.height) - 8;
        d.iso = 3200;
        d.frame_width = static_cast<uint16_t>(d.width);
        d.frame_height = static_cast<uint16_t>(d.height);
        kv::rafwriter::add_example_lens_tables(&d);
        std::vector<uint16_t> mosaic = kv::rafwriter::make_scene_mosaic(d, 5);
        add_sensor_noise(mosaic, d, 0.02);
        std::vector<fs::path> dngs;
        for (size_t m = 0; m < masks.size(); ++m) {
            const fs::path run = dir / (std::string(l.preset) + "-" + std::to_string(m));
            fs::create_directories(run);
            std::string error;
            ASSERT_TRUE(kv::rafwriter::write_raf_file((run / "T.RAF").string(), d, mosaic, &error)) << error;
            const std::string affinity = masks[m].empty() ? "" : "taskset -c " + masks[m] + " ";
            const kv::test_support::command_result conv = kv::convert_tests::run_command(
                affinity + "'" + program + "' --prefs '" + (run / "prefs").string() +
                "' --set rawOptions_lensCorrectionsType=1 '" + (run / "T.RAF").string() + "'");
            ASSERT_EQ(conv.status, 0) << conv.out;
            ASSERT_NE(conv.out.find("Lens correction"), std::string::npos) << conv.out;
            dngs.push_back(run / "T.dng");
        }
        for (size_t m = 1; m < dngs.size(); ++m)
            EXPECT_TRUE(kv::convert_tests::same_but_for_time_stamps(dngs[0], dngs[m])) << "processors " << masks[m];
    }
}

} // namespace
