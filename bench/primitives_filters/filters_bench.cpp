// Cost per megapixel of the neighbourhood filters at the sizes the
// noise-reduction stages hand them: the 3 x 3 median and speckle marking on a
// whole 24-megapixel plane, the bilateral and Gaussian filters on the tiles
// of the tiled runners, the box filter over mask sizes 3 to 31 and the
// Wiener filter with 2 x 2 and k x k windows on the whole plane; the 3, 5 and
// 7 medians on the plane as well. Each case runs at level 0 and at the
// machine's best level (the median and bilateral cases also at level 3, the
// widest many machines have), and reports a checksum of its output so a faster path cannot
// change the result unnoticed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "primitives/dispatch/prim_cpu.h"
#include "primitives/dispatch/prim_cpu_hooks.h"
#include "primitives/dispatch/prim_memory.h"
#include "primitives/filters/prim_filter_bilateral.h"
#include "primitives/filters/prim_filter_box.h"
#include "primitives/filters/prim_filter_gauss.h"
#include "primitives/filters/prim_filter_median.h"
#include "primitives/filters/prim_filter_speckle.h"
#include "primitives/filters/prim_filter_wiener.h"

namespace {

constexpr int32_t plane_w = 6048, plane_h = 4032;

// Smooth gradient plus noise in [0, 1], the same values on every run.
std::vector<float> noisy_plane(int32_t w, int32_t h)
{
    std::vector<float> v(size_t(w) * h);
    uint32_t s = 1;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            s = s * 1664525u + 1013904223u;
            const float base = float((x * 5 + y * 3) % 4000) / 5000.0f;
            v[size_t(y) * w + x] = base + float(s >> 20) / 40960.0f;
        }
    return v;
}

uint64_t checksum(const std::vector<float>& v)
{
    uint64_t h = 1469598103934665603ull;
    for (float f : v) {
        uint32_t b;
        std::memcpy(&b, &f, 4);
        h = (h ^ b) * 1099511628211ull;
    }
    return h;
}

struct byte_block {
    explicit byte_block(int32_t n) : p(static_cast<uint8_t*>(prim_malloc(n))) { }
    ~byte_block() { prim_free(p); }
    byte_block(const byte_block&) = delete;
    byte_block& operator=(const byte_block&) = delete;
    uint8_t* p;
};

// Level from the first argument: that level (at most the machine's), or the
// best this machine has (-1).
struct level_scope {
    explicit level_scope(int64_t arg) : saved(prim_level.load())
    {
        prim_force_level(arg < 0 ? prim_hardware_level() : std::min(int32_t(arg), prim_hardware_level()));
    }
    ~level_scope() { prim_force_level(saved); }
    int32_t saved;
};

void report(benchmark::State& state, int64_t pixels, const std::vector<float>& out)
{
    // Seconds per megapixel (the library prints it with a time unit).
    state.counters["per_MP"] = benchmark::Counter(double(pixels) * 1e-6, benchmark::Counter::kIsIterationInvariantRate |
                                                                             benchmark::Counter::kInvert);
    state.SetLabel("level " + std::to_string(prim_level.load()) + " checksum " +
                   std::to_string(checksum(out) % 1000000007ull));
}

// Square masks on the whole plane: 3 and 5 (the sizes the peer script times
// beside OpenCV's medianBlur) and 7 (the general kernel).
void BM_median(benchmark::State& state)
{
    level_scope level(state.range(0));
    const int32_t w = plane_w, h = plane_h, m = int32_t(state.range(1));
    std::vector<float> src = noisy_plane(w, h), dst(src.size());
    int32_t n = 0;
    prim_filter_median_buffer_size({w, h}, {m, m}, prim_type_f32, 1, &n);
    byte_block buf(n);
    for (auto _ : state)
        prim_filter_median_f32(src.data(), w * 4, dst.data(), w * 4, {w, h}, {m, m}, prim_border_replicate, 0.0f,
                               buf.p);
    report(state, int64_t{w} * h, dst);
}
BENCHMARK(BM_median)->ArgsProduct({{0, 3, -1}, {3, 5, 7}})->Unit(benchmark::kMillisecond);

// The working space's speckle mask: values in [0, 0.25], regions of at most
// 7 pixels within 0.015 of each other marked 2.0. The plane is restored
// before every pass (outside the timing).
void BM_mark_speckles(benchmark::State& state)
{
    level_scope level(state.range(0));
    const int32_t w = plane_w, h = plane_h;
    std::vector<float> src = noisy_plane(w, h);
    for (float& v : src)
        v = v * 0.2f;
    std::vector<float> work(src.size());
    int32_t n = 0;
    prim_mark_speckles_buffer_size({w, h}, prim_type_f32, 1, &n);
    byte_block buf(n);
    for (auto _ : state) {
        state.PauseTiming();
        work = src;
        state.ResumeTiming();
        prim_mark_speckles_f32(work.data(), w * 4, {w, h}, 7, 1, buf.p, 2.0f, 0.015f);
    }
    report(state, int64_t{w} * h, work);
}
BENCHMARK(BM_mark_speckles)->Arg(0)->Arg(-1)->Unit(benchmark::kMillisecond);

// Tiles of the tiled runners, margins included: bilateral about 256 + 2m on
// a side, Gaussian about 208 x 128 + 2 x 4. Each iteration filters as many
// tiles as a 24-megapixel plane holds, from one source tile.
constexpr int64_t plane_pixels = int64_t{plane_w} * plane_h;

void BM_bilateral_tile(benchmark::State& state)
{
    level_scope level(state.range(0));
    const int32_t r = int32_t(state.range(1)), side = 256 + 2 * (r);
    std::vector<float> src = noisy_plane(side, side), dst(src.size());
    int32_t spec_bytes = 0, n = 0;
    prim_filter_bilateral_sizes(prim_filter_bilateral_kind_gauss, {side, side}, r, prim_type_f32, 1,
                                prim_filter_bilateral_dist_l1, &spec_bytes, &n);
    byte_block spec(spec_bytes), buf(n);
    prim_filter_bilateral_init(prim_filter_bilateral_kind_gauss, {side, side}, r, prim_type_f32, 1,
                               prim_filter_bilateral_dist_l1, 0.002f, 4.0f, spec.p);
    const float zero = 0.0f;
    const int64_t tiles = plane_pixels / (int64_t{side} * side);
    for (auto _ : state)
        for (int64_t t = 0; t < tiles; ++t)
            prim_filter_bilateral_f32(src.data(), side * 4, dst.data(), side * 4, {side, side}, prim_border_const,
                                      &zero, spec.p, buf.p);
    report(state, tiles * side * side, dst);
}
BENCHMARK(BM_bilateral_tile)->ArgsProduct({{0, 3, -1}, {2, 3, 4}})->Unit(benchmark::kMillisecond);

void BM_gauss_tile(benchmark::State& state)
{
    level_scope level(state.range(0));
    const int32_t k = int32_t(state.range(1)), w = 216, h = 136;
    std::vector<float> src = noisy_plane(w, h), dst(src.size());
    int32_t spec_bytes = 0, n = 0;
    prim_filter_gauss_sizes({w, h}, k, prim_type_f32, 1, &spec_bytes, &n);
    byte_block spec(spec_bytes), buf(n);
    auto* record = reinterpret_cast<prim_filter_gauss_spec*>(spec.p);
    prim_filter_gauss_init({w, h}, k, prim_border_const, prim_type_f32, 1, record, 1.2f, buf.p);
    const int64_t tiles = plane_pixels / (int64_t{w} * h);
    for (auto _ : state)
        for (int64_t t = 0; t < tiles; ++t)
            prim_filter_gauss(src.data(), w * 4, dst.data(), w * 4, {w, h}, 0.0f, record, buf.p);
    report(state, tiles * w * h, dst);
}
BENCHMARK(BM_gauss_tile)->ArgsProduct({{0, -1}, {3, 5, 9}})->Unit(benchmark::kMillisecond);

// The box filter of the working-space conversion (replicated border) over
// mask sizes 3 to 31: the running sums should keep the cost flat. In place,
// the plane is restored before every pass (outside the timing).
void BM_box(benchmark::State& state, bool in_place)
{
    level_scope level(state.range(0));
    const int32_t m = int32_t(state.range(1)), w = plane_w, h = plane_h;
    const std::vector<float> src = noisy_plane(w, h);
    std::vector<float> work(src.size()), dst(src.size());
    int32_t n = 0;
    prim_filter_box_buffer_size({w, h}, {m, m}, prim_type_f32, 1, &n);
    byte_block buf(n);
    const float zero = 0.0f;
    for (auto _ : state) {
        if (in_place) {
            state.PauseTiming();
            work = src;
            state.ResumeTiming();
        }
        const float* from = in_place ? work.data() : src.data();
        float* to = in_place ? work.data() : dst.data();
        prim_filter_box_f32(from, w * 4, to, w * 4, {w, h}, {m, m}, prim_border_replicate, &zero, buf.p);
    }
    report(state, int64_t{w} * h, in_place ? work : dst);
}
void box_masks(benchmark::internal::Benchmark* b)
{
    for (const int64_t level : {0, -1})
        for (const int64_t m : {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 16, 19, 23, 24, 27, 31})
            b->Args({level, m});
}
BENCHMARK_CAPTURE(BM_box, out_of_place, false)->Apply(box_masks)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_box, in_place, true)->Apply(box_masks)->Unit(benchmark::kMillisecond);

// The Wiener filter with a centred k x k window (2 x 2: the luminance
// stage's), the noise level estimated (an extra pass) or given. The plane
// keeps a margin of 16 pixels for the windows to read.
void BM_wiener(benchmark::State& state, bool estimate)
{
    level_scope level(state.range(0));
    constexpr int32_t margin = 16;
    const int32_t k = int32_t(state.range(1)), w = plane_w - 2 * margin, h = plane_h - 2 * margin;
    const std::vector<float> plane = noisy_plane(plane_w, plane_h);
    const float* src = plane.data() + margin * plane_w + margin;
    std::vector<float> dst(size_t(w) * h);
    int32_t n = 0;
    prim_filter_wiener_buffer_size({w, h}, {k, k}, 1, &n);
    byte_block buf(n);
    const prim_point anchor{(k - 1) / 2, (k - 1) / 2};
    for (auto _ : state) {
        float noise = estimate ? 0.0f : 0.01f;
        prim_filter_wiener_f32(src, plane_w * 4, dst.data(), w * 4, {w, h}, {k, k}, anchor, &noise, buf.p);
    }
    report(state, int64_t{w} * h, dst);
}
BENCHMARK_CAPTURE(BM_wiener, given, false)->ArgsProduct({{0, -1}, {2, 3, 5, 7, 9, 15}})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_wiener, estimated, true)
    ->ArgsProduct({{0, -1}, {2, 3, 5, 7, 9, 15}})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
