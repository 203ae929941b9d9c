// Noise-reduction stage speed on 24-megapixel (6000 x 4000) planes:
// megapixels per second of the directional smoothing, the colour grid
// filter, the colour pre-pass (one plane, mask 5) and the second luminance
// stage (the job runner's call at the default level and ISO 200) at the
// default strengths for ISO 200, on one thread and on every active
// processor. Every run checks the checksum of its output against the
// first one-thread result, since the result must not depend on the thread
// count.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/sysinfo/sysinfo.h"
#include "primitives/image/prim_image_memory.h"
#include "workspace/chroma_nr.h"
#include "workspace/luma_nr_stage1.h"
#include "workspace/luma_nr_stage2.h"

namespace {

constexpr uint64_t bench_width = 6000, bench_height = 4000;

struct image_plane {
    float* data = nullptr;
    int32_t step = 0;
    image_plane() { data = prim_image_alloc_f32(int32_t(bench_width), int32_t(bench_height), &step); }
    ~image_plane() { prim_image_free(data); }
    float_plane view() const
    {
        float_plane p;
        p.data = data;
        p.width = bench_width;
        p.height = bench_height;
        p.step = step;
        return p;
    }
};

// A smooth chroma-like plane around 0.5 with noise.
const image_plane& source()
{
    static const image_plane* p = [] {
        auto* img = new image_plane;
        uint32_t seed = 7;
        for (uint64_t y = 0; y < bench_height; ++y) {
            float* row = img->view().row(y);
            for (uint64_t x = 0; x < bench_width; ++x) {
                seed = seed * 1664525u + 1013904223u;
                row[x] = 0.5f + 0.08f * float(std::sin(0.004 * x) * std::cos(0.003 * y)) +
                         0.004f * (float((seed >> 16) & 0xFF) / 255.0f - 0.5f);
            }
        }
        return img;
    }();
    return *p;
}

uint64_t checksum(const float_plane& p)
{
    uint64_t h = 1469598103934665603ull;
    for (uint64_t y = 0; y < p.height; ++y) {
        const float* row = p.row(y);
        for (uint64_t x = 0; x < p.width; ++x) {
            uint32_t bits;
            std::memcpy(&bits, &row[x], 4);
            h = (h ^ bits) * 1099511628211ull;
        }
    }
    return h;
}

// colour_grid_wide: the grid filter on a wide, short strip of the plane
// (6000 x 501), whose quarter tile width is more than its tile height.
enum stage { directional, colour_grid, colour_prepass, luminance_stage2, colour_grid_wide };
constexpr uint64_t wide_height = 501;

void run(benchmark::State& state, stage which)
{
    const int threads = static_cast<int>(state.range(0));
    const float_plane src = source().view();
    image_plane out;
    const float_plane dst = out.view();
    // Touched once before timing, as the pipeline's planes are by the split.
    std::memset(out.data, 0, size_t(out.step) * bench_height);
    kv::sysinfo::force_active_cpu_count(threads);
    image_plane scratch1, scratch2;
    const float_plane s1 = scratch1.view(), s2 = scratch2.view();
    std::memset(scratch1.data, 0, size_t(scratch1.step) * bench_height);
    std::memset(scratch2.data, 0, size_t(scratch2.step) * bench_height);
    int rc = 0;
    for (auto _ : state) {
        switch (which) {
        case directional:
            rc = smooth_directional(&src, &dst, 0.208f);
            break;
        case colour_grid:
            rc = filter_tiles_mt(&src, &dst, 15.256f, 0.004047f);
            break;
        case colour_prepass:
            rc = color_nr_filter(&src, &dst, 5, 0.0f);
            break;
        case colour_grid_wide: {
            float_plane strip = src, strip_out = dst;
            strip.height = strip_out.height = wide_height;
            rc = filter_tiles_mt(&strip, &strip_out, 15.256f, 0.004047f);
            break;
        }
        case luminance_stage2:
            // Filters in place: a fresh copy of the source each time.
            state.PauseTiming();
            for (uint64_t y = 0; y < bench_height; ++y)
                std::memcpy(dst.row(y), src.row(y), bench_width * sizeof(float));
            state.ResumeTiming();
            rc = luminance_nr_stage2(&dst, &s1, &s2, 0.0f, 0.66f * 0.2f, 0.2f);
            break;
        }
        benchmark::DoNotOptimize(dst.data);
    }
    kv::sysinfo::force_active_cpu_count(0);
    if (rc != 0) {
        state.SkipWithError("stage failed");
        return;
    }
    static std::map<int, uint64_t> reference;
    const uint64_t sum = checksum(dst);
    auto [it, first] = reference.emplace(int(which), sum);
    if (!first && it->second != sum)
        state.SkipWithError("result depends on the thread count");
    state.counters["MP/s"] =
        benchmark::Counter(double(bench_width * bench_height) * 1e-6 * state.iterations(), benchmark::Counter::kIsRate);
}

int all_threads()
{
    return kv::sysinfo::active_cpu_count();
}

void directional_smoothing(benchmark::State& s)
{
    run(s, directional);
}
void colour_grid_filter(benchmark::State& s)
{
    run(s, colour_grid);
}

void colour_grid_filter_wide(benchmark::State& s)
{
    run(s, colour_grid_wide);
}

void colour_prepass_filter(benchmark::State& s)
{
    run(s, colour_prepass);
}
void luminance_nr_stage2_run(benchmark::State& s)
{
    run(s, luminance_stage2);
}

BENCHMARK(directional_smoothing)->Arg(1)->Arg(all_threads())->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(colour_grid_filter)->Arg(1)->Arg(all_threads())->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(colour_grid_filter_wide)->Arg(1)->Arg(all_threads())->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(colour_prepass_filter)->Arg(1)->Arg(all_threads())->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(luminance_nr_stage2_run)->Arg(1)->Arg(all_threads())->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
