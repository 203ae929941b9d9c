// Throughput of the unrolled convolution drivers in nanoseconds per output
// sample per kernel tap (the counter ns_per_tap), for square kernels of 3 to
// 31 taps a side on one-, three- and four-channel float images, in cache
// (128 x 32 pixels) and out of cache (2048 x 1024 pixels), at the portable
// level 0, at the best level of this machine, and beside a naive running
// sum (the yardstick). Every level's output is checked against level 0's
// once, so a faster path cannot change the result.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/primitives_convolution/naive_conv.h"
#include "primitives/convolution/prim_conv_unrolled.h"
#include "primitives/dispatch/prim_cpu.h"
#include "primitives/dispatch/prim_cpu_hooks.h"
#include "primitives/dispatch/prim_memory.h"

namespace {

struct floats {
    explicit floats(int64_t n) : p(static_cast<float*>(prim_malloc(int32_t(n * 4)))), n(n) {}
    ~floats() { prim_free(p); }
    floats(const floats&) = delete;
    floats& operator=(const floats&) = delete;
    float* p;
    int64_t n;
};

void fill(float* p, int64_t n, uint32_t seed)
{
    for (int64_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        p[i] = float(seed >> 8) * (1.0f / 16777216.0f) - 0.5f;
    }
}

enum variant { level0 = 0, best = 1, naive = 2 };

using driver_fn = void (*)(const float*, int32_t, prim_size, const float*, int64_t, int32_t,
                           prim_size, float*, int32_t);

void BM_conv(benchmark::State& state)
{
    const int32_t c = int32_t(state.range(0)), k = int32_t(state.range(1));
    const bool big = state.range(2) != 0;
    const auto how = variant(state.range(3));
    const int32_t w = big ? 2048 : 128, h = big ? 1024 : 32;
    // Rows padded to 64 bytes so the aligned kernels run.
    const int64_t src_stride = (int64_t{c} * (w + k - 1) + 15) / 16 * 16;
    const int64_t dst_stride = (int64_t{c} * w + 15) / 16 * 16;
    floats src(src_stride * (h + k - 1)), dst(dst_stride * h), check(dst_stride * h),
        taps(int64_t{k} * k);
    fill(src.p, src.n, 1);
    fill(taps.p, taps.n, 2);
    const driver_fn run = c == 1 ? prim_conv_unrolled_f32
                                 : c == 3 ? prim_conv_unrolled_c3_f32 : prim_conv_unrolled_c4_f32;
    const int32_t level = how == level0 ? 0 : prim_hardware_level();
    auto once = [&](float* out) {
        if (how == naive)
            naive_conv(src.p, src_stride, out, dst_stride, c, w, h, taps.p, k, k);
        else
            run(src.p, int32_t(src_stride * 4), {w, h}, taps.p, int64_t{k} * k - 4, k, {k, k},
                out, int32_t(dst_stride * 4));
    };
    prim_force_level(0);
    run(src.p, int32_t(src_stride * 4), {w, h}, taps.p, int64_t{k} * k - 4, k, {k, k}, check.p,
        int32_t(dst_stride * 4));
    prim_force_level(level);
    once(dst.p);
    if (how != naive && std::memcmp(dst.p, check.p, size_t(dst.n) * 4) != 0)
        state.SkipWithError("level differs from level 0");
    for (auto _ : state) {
        once(dst.p);
        benchmark::DoNotOptimize(dst.p);
        benchmark::ClobberMemory();
    }
    const double work = double(c) * w * h * k * k;
    state.counters["ns_per_tap"] =
        benchmark::Counter(work * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                            benchmark::Counter::kInvert);
    state.SetLabel(how == naive ? "naive" : how == level0 ? "level 0" : "best level");
}

void conv_args(benchmark::internal::Benchmark* b)
{
    for (int big : {0, 1})
        for (int c : {1, 3, 4})
            for (int k : {3, 5, 7, 9, 15, 31})
                for (int how : {level0, best, naive}) {
                    if (big && how == naive && k > 9)
                        continue;  // minutes per run for nothing new
                    b->Args({c, k, big, how});
                }
    b->ArgNames({"ch", "k", "big", "how"});
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_conv)->Apply(conv_args);

} // namespace

BENCHMARK_MAIN();
