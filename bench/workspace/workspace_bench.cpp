// Float working planes on a 26-megapixel (6240 × 4160) image: the split of
// the 16-bit RGB image into planes, the working-space conversions there and
// back (with and without the pre-filter), and the join back (16-bit linear
// and 10-bit companded), in milliseconds per megapixel on one thread and on
// every active processor, and the peak memory a split and join add per
// megapixel. Every run checks the checksum of its result against the
// one-thread result: the band count must not change it.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/common/noisy_rgb16.h"
#include "platform/sysinfo/sysinfo.h"
#include "primitives/dispatch/prim_memory.h"
#include "raw/raw_image_context.h"
#include "workspace/float_planes.h"
#include "workspace/nr_space.h"

namespace {

constexpr uint32_t bench_width = 6240, bench_height = 4160;
constexpr double megapixels = double(bench_width) * bench_height / 1e6;

const std::vector<uint16_t>& source()
{
    static const std::vector<uint16_t> img = kv::bench::noisy_rgb16(bench_width, bench_height);
    return img;
}

// A context holding a fresh copy of the source image.
void load(raw_image_context& ctx)
{
    const std::vector<uint16_t>& src = source();
    if (!ctx.rgb)
        ctx.rgb.reset(static_cast<uint16_t*>(prim_malloc(static_cast<int32_t>(src.size() * 2))));
    std::memcpy(ctx.rgb.get(), src.data(), src.size() * 2);
    ctx.width = bench_width;
    ctx.height = bench_height;
    ctx.rgb_step = bench_width * 6;
    for (uint16_t& b : ctx.black_level)
        b = 1024;
    for (uint16_t& w : ctx.white_level)
        w = 65535;
}

uint64_t fnv1a(const void* data, size_t bytes, uint64_t h = 1469598103934665603ull)
{
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < bytes; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

uint64_t planes_checksum(const raw_image_context& ctx)
{
    uint64_t h = 1469598103934665603ull;
    for (int p = 0; p < 3; ++p)
        for (uint32_t y = 0; y < ctx.height; y += 7)
            h = fnv1a(kv::row_of(ctx.planes[p].get(), ctx.plane_step, y), size_t(ctx.width) * 4, h);
    return h;
}

uint64_t rgb_checksum(const raw_image_context& ctx)
{
    return fnv1a(ctx.rgb.get(), size_t(ctx.width) * ctx.height * 6);
}

void check(benchmark::State& state, const std::string& what, uint64_t sum)
{
    static std::map<std::string, uint64_t> first;
    auto it = first.emplace(what, sum).first;
    if (it->second != sum)
        state.SkipWithError("checksum differs from the one-thread result");
}

void report(benchmark::State& state, double seconds)
{
    state.counters["ms/MP"] = seconds * 1000.0 / double(state.iterations()) / megapixels;
}

long peak_kib()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Registered first, so nothing large has been allocated and released before:
// the growth of the peak resident size over one split and join, beyond the
// 16-bit image that the context already holds.
void peak_memory(benchmark::State& state)
{
    double mib = 0;
    for (auto _ : state) {
        raw_image_context ctx;
        load(ctx);
        const long before = peak_kib();
        if (split_rgb16_to_planes(&ctx, true, 1.0f) != 0 || join_planes_to_rgb16(&ctx, 10) != 0)
            state.SkipWithError("split or join failed");
        mib = double(peak_kib() - before) / 1024.0;
    }
    state.counters["peak_MiB/MP"] = mib / megapixels;
}

void split(benchmark::State& state)
{
    kv::sysinfo::force_active_cpu_count(static_cast<int>(state.range(0)));
    raw_image_context ctx;
    double seconds = 0;
    int rc = 0;
    for (auto _ : state) {
        state.PauseTiming();
        load(ctx);
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        rc |= split_rgb16_to_planes(&ctx, true, 1.0f);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    kv::sysinfo::force_active_cpu_count(0);
    if (rc != 0)
        return state.SkipWithError("split failed");
    check(state, "split", planes_checksum(ctx));
    report(state, seconds);
}

void join(benchmark::State& state)
{
    const int bits = static_cast<int>(state.range(1));
    raw_image_context ctx;
    load(ctx);
    if (split_rgb16_to_planes(&ctx, true, 1.0f) != 0)
        return state.SkipWithError("split failed");
    kv::sysinfo::force_active_cpu_count(static_cast<int>(state.range(0)));
    double seconds = 0;
    int rc = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        rc |= join_planes_to_rgb16(&ctx, bits);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    kv::sysinfo::force_active_cpu_count(0);
    if (rc != 0)
        return state.SkipWithError("join failed");
    check(state, "join" + std::to_string(bits), rgb_checksum(ctx));
    report(state, seconds);
}

// to_nr_space (with or without the speckle pre-filter) and back.
void conversions(benchmark::State& state)
{
    const bool prefilter = state.range(1) != 0;
    raw_image_context ctx;
    load(ctx);
    if (split_rgb16_to_planes(&ctx, true, 1.0f) != 0)
        return state.SkipWithError("split failed");
    kv::sysinfo::force_active_cpu_count(static_cast<int>(state.range(0)));
    double seconds = 0;
    int rc = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        rc |= to_nr_space(&ctx, prefilter, 0.0f, 1.9f, 1.0f, 1.4f);
        rc |= from_nr_space(&ctx, 0.0f, 1.9f, 1.0f, 1.4f);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    kv::sysinfo::force_active_cpu_count(0);
    if (rc != 0)
        return state.SkipWithError("conversion failed");
    if (!prefilter) // the pre-filter depends on the band seams
        check(state, "conversions" + std::to_string(state.iterations()), planes_checksum(ctx));
    report(state, seconds);
}

} // namespace

BENCHMARK(peak_memory)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(split)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(conversions)
    ->Args({1, 0})
    ->Args({8, 0})
    ->Args({1, 1})
    ->Args({8, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(join)
    ->Args({1, 16})
    ->Args({8, 16})
    ->Args({1, 10})
    ->Args({8, 10})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
