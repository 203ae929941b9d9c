// Convolution throughput.
// - The unrolled drivers in nanoseconds per output sample per kernel tap (the
//   counter ns_per_tap; Google Benchmark prints it with an "s" suffix), for
//   square kernels of 3 to 31 taps a side on one-, three- and four-channel
//   float images, in cache (128 x 32 pixels) and out of cache (2048 x 1024
//   pixels), at the portable level 0, at the best level of this machine, and
//   beside a naive running sum (the yardstick).
// - The 3 x 3 convolution with a zero border on the tile sizes the tiled
//   runners use (ns_per_pixel).
// - The same tiles as double images, 3 x 3 and 7 x 7 kernels (ns_per_pixel).
// - Richardson-Lucy deconvolution, milliseconds per iteration per megapixel
//   of the image (ms_per_iter_mp).
// Every level's output is checked against level 0's once, so a faster path
// cannot change the result.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/primitives_convolution/naive_conv.h"
#include "primitives/convolution/prim_conv.h"
#include "primitives/convolution/prim_conv_unrolled.h"
#include "primitives/dispatch/prim_cpu.h"
#include "primitives/dispatch/prim_cpu_hooks.h"
#include "primitives/dispatch/prim_memory.h"

namespace {

template <typename T>
struct samples {
    explicit samples(int64_t n) : p(static_cast<T*>(prim_malloc(int32_t(n * int64_t(sizeof(T)))))), n(n) { }
    ~samples() { prim_free(p); }
    samples(const samples&) = delete;
    samples& operator=(const samples&) = delete;
    T* p;
    int64_t n;
};
using floats = samples<float>;

template <typename T>
void fill(T* p, int64_t n, uint32_t seed)
{
    for (int64_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        p[i] = T(seed >> 8) * T(1.0 / 16777216.0) - T(0.5);
    }
}

// Runs `once` into `check` at level 0 and into `out` at `level`, refuses a
// difference, then times it at `level`.
template <typename Once, typename T>
void time_checked(benchmark::State& state, int32_t level, const Once& once, const samples<T>& out,
                  const samples<T>& check)
{
    const size_t bytes = size_t(out.n) * sizeof(T);
    std::memset(out.p, 0, bytes); // row padding stays as it is
    std::memset(check.p, 0, bytes);
    prim_force_level(0);
    once(check.p);
    prim_force_level(level);
    once(out.p);
    if (std::memcmp(out.p, check.p, bytes) != 0)
        state.SkipWithError("level differs from level 0");
    for (auto _ : state) {
        once(out.p);
        benchmark::ClobberMemory();
    }
}

enum variant { level0 = 0, best = 1, naive = 2 };

using driver_fn = void (*)(const float*, int32_t, prim_size, const float*, int64_t, int32_t, prim_size, float*,
                           int32_t);

void BM_conv(benchmark::State& state)
{
    const int32_t c = int32_t(state.range(0)), k = int32_t(state.range(1));
    const bool big = state.range(2) != 0;
    const auto how = variant(state.range(3));
    const int32_t w = big ? 2048 : 128, h = big ? 1024 : 32;
    // Rows padded to 64 bytes so the aligned kernels run.
    const int64_t src_stride = (int64_t{c} * (w + k - 1) + 15) / 16 * 16;
    const int64_t dst_stride = (int64_t{c} * w + 15) / 16 * 16;
    floats src(src_stride * (h + k - 1)), dst(dst_stride * h), check(dst_stride * h), taps(int64_t{k} * k);
    fill(src.p, src.n, 1);
    fill(taps.p, taps.n, 2);
    const driver_fn run = c == 1   ? prim_conv_unrolled_f32
                          : c == 3 ? prim_conv_unrolled_c3_f32
                                   : prim_conv_unrolled_c4_f32;
    const int32_t level = how == level0 ? 0 : prim_hardware_level();
    auto once = [&](float* out) {
        if (how == naive)
            naive_conv(src.p, src_stride, out, dst_stride, c, w, h, taps.p, k, k);
        else
            run(src.p, int32_t(src_stride * 4), {w, h}, taps.p, int64_t{k} * k - 4, k, {k, k}, out,
                int32_t(dst_stride * 4));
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
        benchmark::Counter(work * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetLabel(how == naive ? "naive" : how == level0 ? "level 0" : "best level");
}

void conv_args(benchmark::internal::Benchmark* b)
{
    for (int big : {0, 1})
        for (int c : {1, 3, 4})
            for (int k : {3, 5, 7, 9, 15, 31})
                for (int how : {level0, best, naive}) {
                    if (big && how == naive && k > 9)
                        continue; // minutes per run for nothing new
                    b->Args({c, k, big, how});
                }
    b->ArgNames({"ch", "k", "big", "how"});
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_conv)->Apply(conv_args);

std::vector<uint8_t> bytes(int32_t n)
{
    return std::vector<uint8_t>(size_t(n));
}

// One tile of the tiled convolution runner: a 3 x 3 kernel, constant border 0,
// spec and buffer sized for the tile. Arguments: tile width and height
// (margins included), level (0 or best).
void BM_conv3x3_tile(benchmark::State& state)
{
    const int32_t w = int32_t(state.range(0)), h = int32_t(state.range(1));
    const int32_t level = state.range(2) ? prim_hardware_level() : 0;
    const float kernel[9] = {0.0625f, 0.125f, 0.0625f, 0.125f, 0.25f, 0.125f, 0.0625f, 0.125f, 0.0625f};
    int32_t spec_size = 0, buffer_size = 0;
    prim_conv_sizes({3, 3}, {w, h}, prim_type_f32, prim_type_f32, 1, &spec_size, &buffer_size);
    std::vector<uint8_t> spec = bytes(spec_size), buffer = bytes(buffer_size);
    prim_conv_init(kernel, {3, 3}, prim_type_f32, 1, prim_round_half_away, spec.data());
    const int32_t step = (w * 4 + 63) & ~63;
    floats src(int64_t{step / 4} * h), dst(int64_t{step / 4} * h), check(int64_t{step / 4} * h);
    fill(src.p, src.n, 3);
    const float zero = 0.0f;
    time_checked(
        state, level,
        [&](float* out) {
            prim_conv_f32(src.p, step, out, step, {w, h}, prim_border_const, &zero, spec.data(), buffer.data());
        },
        dst, check);
    state.counters["ns_per_pixel"] = benchmark::Counter(
        double(w) * h * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetLabel(level == 0 ? "level 0" : "best level");
}
BENCHMARK(BM_conv3x3_tile)
    ->ArgNames({"w", "h", "best"})
    ->Args({192, 128, 0})
    ->Args({192, 128, 1})
    ->Args({176, 176, 0})
    ->Args({176, 176, 1})
    ->Args({168, 88, 0})
    ->Args({168, 88, 1})
    ->Args({64, 64, 0})
    ->Args({64, 64, 1})
    ->Args({6240, 4160, 1});

// The same tiles as double images through the generic driver, with a 3 x 3
// and a 7 x 7 kernel (a larger kernel takes the two-dimensional filter's
// groups of four and its rest of three). Arguments: tile width and height,
// kernel side, level (0 or best).
void BM_conv_f64_tile(benchmark::State& state)
{
    const int32_t w = int32_t(state.range(0)), h = int32_t(state.range(1));
    const int32_t k = int32_t(state.range(2));
    const int32_t level = state.range(3) ? prim_hardware_level() : 0;
    std::vector<double> kernel(size_t(k) * k);
    fill(kernel.data(), int64_t(kernel.size()), 7);
    int32_t spec_size = 0, buffer_size = 0;
    prim_conv_sizes({k, k}, {w, h}, prim_type_f64, prim_type_f64, 1, &spec_size, &buffer_size);
    std::vector<uint8_t> spec = bytes(spec_size), buffer = bytes(buffer_size);
    prim_conv_init_f64(kernel.data(), {k, k}, spec.data());
    const auto* record = reinterpret_cast<const prim_conv_spec*>(
        spec.data() + ((64 - reinterpret_cast<uintptr_t>(spec.data()) % 64) % 64));
    // The work area behind the largest band (the driver's layout).
    const int64_t ax = (k - 1) / 2, rest = k - 1 - ax;
    const int64_t band = std::max((int64_t{w} + k - 1) * (k - 1 + rest), (k - 1 + rest) * (int64_t{h} + k - 1));
    const uintptr_t base = reinterpret_cast<uintptr_t>(buffer.data());
    uint8_t* work = buffer.data() + (((base + uintptr_t((8 * band + 31) / 32 * 32) + 32 + 63) & ~uintptr_t{63}) - base);
    const int32_t step = (w * 8 + 63) & ~63;
    samples<double> src(int64_t{step / 8} * h), dst(int64_t{step / 8} * h), check(int64_t{step / 8} * h);
    fill(src.p, src.n, 3);
    const double zero = 0.0;
    time_checked(
        state, level,
        [&](double* out) {
            prim_conv_driver(src.p, step, out, step, {w, h}, {k, k}, prim_border_const, &zero, record, buffer.data(),
                             work, prim_type_f64, 1, 0);
        },
        dst, check);
    state.counters["ns_per_pixel"] = benchmark::Counter(
        double(w) * h * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetLabel(level == 0 ? "level 0" : "best level");
}
void conv_f64_tile_args(benchmark::internal::Benchmark* b)
{
    const int32_t tiles[][2] = {{192, 128}, {176, 176}, {168, 88}, {64, 64}};
    for (int32_t k : {3, 7})
        for (const auto& t : tiles)
            for (int best : {0, 1})
                b->Args({t[0], t[1], k, best});
    b->Args({6240, 4160, 3, 1});
    b->ArgNames({"w", "h", "k", "best"});
}
BENCHMARK(BM_conv_f64_tile)->Apply(conv_f64_tile_args);

// Richardson-Lucy: a 112 x 112 tile with a 3 x 3 kernel (the deconvolution
// runner's tile for five iterations) and a 512 x 512 image with a 5 x 5
// kernel. Arguments: image side, kernel side, iterations, level.
void BM_deconv_rl(benchmark::State& state)
{
    const int32_t side = int32_t(state.range(0)), n = int32_t(state.range(1));
    const int32_t iterations = int32_t(state.range(2));
    const int32_t level = state.range(3) ? prim_hardware_level() : 0;
    std::vector<float> kernel(size_t(n) * n);
    float total = 0;
    for (int32_t k = 0; k < n; ++k)
        for (int32_t m = 0; m < n; ++m) {
            const float dy = float(k - n / 2), dx = float(m - n / 2);
            kernel[size_t(k * n + m)] = 1.0f / (1.0f + dx * dx + dy * dy);
            total += kernel[size_t(k * n + m)];
        }
    for (float& v : kernel)
        v /= total;
    const prim_size max{side + n - 1, side + n - 1};
    int32_t size = 0;
    prim_deconv_rl_state_size(1, n, max, &size);
    std::vector<uint8_t> st = bytes(size);
    prim_deconv_rl_init(st.data(), kernel.data(), n, max, 7.629510946571827e-06f);
    floats src(int64_t{side} * side), dst(int64_t{side} * side), check(int64_t{side} * side);
    fill(src.p, src.n, 4);
    for (int64_t i = 0; i < src.n; ++i)
        src.p[i] += 0.75f;
    time_checked(
        state, level,
        [&](float* out) {
            prim_deconv_rl_f32(src.p, side * 4, out, side * 4, {side, side}, iterations, st.data());
        },
        dst, check);
    state.counters["ms_per_iter_mp"] =
        benchmark::Counter(double(iterations) * side * side * 1e-6 * 1e-3,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetLabel(level == 0 ? "level 0" : "best level");
}
BENCHMARK(BM_deconv_rl)
    ->ArgNames({"side", "n", "iter", "best"})
    ->Args({112, 3, 5, 0})
    ->Args({112, 3, 5, 1})
    ->Args({512, 5, 3, 0})
    ->Args({512, 5, 3, 1})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
