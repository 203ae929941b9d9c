// The whole noise-reduction and sharpening chain on a 24-megapixel
// (6000 x 4000) demosaiced image, X-Trans and Bayer at default levels and
// ISO 200, 6400 and 12800: from the split of the 16-bit RGB image to the join, on
// every active processor and on one. Reports the wall time and, as
// counters, each stage's seconds; checks that the result does not depend on
// the thread count.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/common/noisy_rgb16.h"
#include "platform/sysinfo/sysinfo.h"
#include "primitives/dispatch/prim_memory.h"
#include "raw/raw_image_context.h"
#include "tools/nr_quality/nr_chain.h"

namespace {

constexpr uint32_t bench_width = 6000, bench_height = 4000;

// Built once and copied into a fresh context by load on every iteration, so each run starts from
// the same input.
const std::vector<uint16_t>& source()
{
    static const std::vector<uint16_t> img = kv::bench::noisy_rgb16(bench_width, bench_height);
    return img;
}

// Hashes whole 16-bit samples, one multiply each.
uint64_t fnv1a(const uint16_t* p, size_t n)
{
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// Each row is 6000 × 3 samples × 2 bytes = 36,000 bytes, and the whole buffer is 144,000,000
// bytes, which fits the int32_t size prim_malloc takes. The filters value picks the X-Trans or
// RGGB layout.
void load(raw_image_context& ctx, bool xtrans, uint16_t iso)
{
    ctx.width = ctx.raw_width = bench_width;
    ctx.height = ctx.raw_height = bench_height;
    ctx.rgb_step = bench_width * 6;
    ctx.rgb.reset(static_cast<uint16_t*>(prim_malloc(int32_t(source().size() * 2))));
    std::memcpy(ctx.rgb.get(), source().data(), source().size() * 2);
    ctx.wb_as_shot[0] = 1.9f;
    ctx.wb_as_shot[2] = 1.5f;
    ctx.iso = iso;
    ctx.crop_factor = 1.5f;
    ctx.filters = xtrans ? filters_xtrans : bayer_filters_rggb;
    ctx.bits_per_sample = 14;
}

void chain(benchmark::State& state, bool xtrans, uint16_t iso)
{
    const int threads = static_cast<int>(state.range(0));
    kv::sysinfo::force_active_cpu_count(threads);
    std::map<std::string, double> seconds;
    uint64_t sum = 0;
    int rc = 0;
    for (auto _ : state) {
        // Allocating and copying 144 MB is kept out of the timing; only run_float_pipeline is
        // measured.
        state.PauseTiming();
        raw_image_context ctx;
        load(ctx, xtrans, iso);
        std::vector<kv::nr_quality::stage_time> times;
        state.ResumeTiming();
        rc = kv::nr_quality::run_float_pipeline(ctx, {}, &times);
        state.PauseTiming();
        // Stage times add up over iterations and are divided by the iteration count below, giving
        // the mean seconds per stage.
        for (const auto& t : times)
            seconds[t.name] += t.seconds;
        // Overwritten each iteration, so the check uses the last iteration's output.
        sum = fnv1a(ctx.rgb.get(), source().size());
        state.ResumeTiming();
    }
    kv::sysinfo::force_active_cpu_count(0);
    if (rc != 0) {
        state.SkipWithError("a stage failed");
        return;
    }
    static std::map<std::string, uint64_t> reference;
    // The key joins the sensor flag and ISO, e.g. "1/6400". The first case to run under a key sets
    // the reference, and later cases under that key are compared with it.
    auto [it, first] = reference.emplace(std::to_string(xtrans) + "/" + std::to_string(iso), sum);
    if (!first && it->second != sum)
        state.SkipWithError("result depends on the thread count");
    for (const auto& [name, s] : seconds)
        state.counters[name] = s / double(state.iterations());
}

void xtrans_iso200(benchmark::State& s)
{
    chain(s, true, 200);
}
void xtrans_iso6400(benchmark::State& s)
{
    chain(s, true, 6400);
}
void xtrans_iso12800(benchmark::State& s)
{
    chain(s, true, 12800);
}
void bayer_iso200(benchmark::State& s)
{
    chain(s, false, 200);
}

// Read when the benchmarks are registered, before any case forces the count.
int all_threads()
{
    return kv::sysinfo::active_cpu_count();
}

// The all-threads run is registered first and sets the reference, so the two-thread and one-thread
// runs are checked against it.
BENCHMARK(xtrans_iso200)
    ->Arg(all_threads())
    ->Arg(2)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
// These cases register only one thread count, so each only records its reference and has no other
// run to compare with.
BENCHMARK(xtrans_iso6400)->Arg(all_threads())->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(xtrans_iso12800)->Arg(all_threads())->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(bayer_iso200)->Arg(all_threads())->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace

BENCHMARK_MAIN();
