// Rendering and encoding the previews of a 26-megapixel 16-bit image
// (6240 × 4160): the 256-pixel thumbnail plus the JPEG preview at each
// preview size (1024, 1920, full), on one thread and on every thread.
// Rates are of the stored image's pixels. Each case checks the CRC of the
// JPEG it produced: the bytes must not depend on the thread count.
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "bench/common/noisy_rgb16.h"
#include "dng/dng_previews.h"
#include "dng/dng_status.h"
#include "dng/vx_dng_buffer_image.h"
#include "dng/vx_dng_host.h"
#include "platform/dngsdk/dng_negative.h"
#include "platform/dngsdk/dng_preview.h"
#include "platform/sysinfo/sysinfo.h"

namespace {

constexpr uint32_t width = 6240;
constexpr uint32_t height = 4160;

// Generated on first use and kept for every later case; the first call happens while the negative
// is built, so the timed loop never pays for it.
std::vector<uint16_t>& image()
{
    static std::vector<uint16_t> rgb = kv::bench::noisy_rgb16(width, height);
    return rgb;
}

// A constant date handed to add_previews, so any time it records is the same on every run and the
// JPEG's CRC can stay stable.
dng_date_time_info fixed_time()
{
    dng_date_time_info t;
    t.year = 2026, t.month = 1, t.day = 1;
    return t;
}

void bm_previews(benchmark::State& state)
{
    const int size_option = int(state.range(0));
    // A nonzero second argument means every hardware thread (8 on an eight-thread machine); zero
    // means one.
    const int threads = state.range(1) ? int(std::thread::hardware_concurrency()) : 1;
    kv::sysinfo::force_active_cpu_count(threads);
    uLong crc = 0;
    {
        vx_dng_host host;
        dng_negative negative(host);
        // The rectangle spans rows 0 to 4160 and columns 0 to 6240, read as three 16-bit planes of
        // the shared image.
        negative.set_stage3_image(std::make_unique<vx_dng_buffer_image>(dng_rect(0, 0, int32_t(height), int32_t(width)),
                                                                        3, ttShort, image().data(), 0, false));
        negative.set_color_channels(3);
        negative.set_black_level(0.0);
        negative.set_white_level(65535);
        dng_vector neutral(3);
        neutral[0] = 0.5, neutral[1] = 1.0, neutral[2] = 0.7;
        negative.set_camera_neutral(neutral);
        auto profile = std::make_unique<dng_camera_profile>();
        profile->color_matrix1 = dng_matrix(3, 3);
        // Row-major 3 × 3: element i goes to row i / 3, column i % 3, so cm[5] = 0.1 lands at
        // [1][2].
        const double cm[9] = {1.1, -0.3, -0.1, -0.4, 1.3, 0.1, -0.05, 0.2, 0.6};
        for (int i = 0; i < 9; ++i)
            profile->color_matrix1[i / 3][i % 3] = cm[i];
        negative.add_profile(std::move(profile));
        for (auto _ : state) {
            dng_preview_list previews;
            if (add_previews(host, negative, previews, size_option, 0, width, fixed_time) != dng_status_ok) {
                state.SkipWithError("previews failed");
                break;
            }
            // The cast assumes the second preview is the JPEG one; the CRC restarts each
            // iteration, so it holds the last iteration's bytes.
            const auto& jpeg = static_cast<const dng_jpeg_preview&>(previews.preview(1));
            crc = crc32(crc32(0, nullptr, 0), jpeg.compressed_data().data(), uInt(jpeg.compressed_data().size()));
        }
    }
    kv::sysinfo::force_active_cpu_count(0);
    // Items are stored pixels: 6240 × 4160 = 25,958,400 per iteration.
    state.SetItemsProcessed(int64_t(state.iterations()) * width * height);
    state.counters["threads"] = threads;
    // Equal CRCs on the all_threads 0 and 1 rows of one size_option show the bytes do not depend
    // on the thread count.
    state.counters["crc"] = double(crc);
}

} // namespace

BENCHMARK(bm_previews)
    ->ArgNames({"size_option", "all_threads"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Args({3, 0})
    ->Args({3, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

BENCHMARK_MAIN();
