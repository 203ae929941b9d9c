// Rates of the second set of image primitives, each at the portable level 0
// and at this processor's best level (second argument 0 or 1): bytes per
// second (read plus written) for the memory-bound routines, at sizes in the
// caches, around the four-channel mirror's streaming threshold (512 KiB of
// traffic) and far beyond the caches; samples per second for the gamma
// curves, the colour twist and each dither kind. Every case compares a
// checksum of its output with the level-0 output, so a faster level cannot
// change the result.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "primitives/dispatch/prim_cpu.h"
#include "primitives/dispatch/prim_cpu_hooks.h"
#include "primitives/dispatch/prim_memory.h"
#include "primitives/image/prim_image_arith.h"
#include "primitives/image/prim_image_gamma.h"
#include "primitives/image/prim_image_mirror.h"
#include "primitives/image/prim_image_pointwise.h"
#include "primitives/image/prim_image_reduce_bits.h"
#include "primitives/image/prim_image_replicate.h"
#include "primitives/image/prim_image_stats.h"
#include "primitives/image/prim_image_twist.h"

namespace {

struct block {
    explicit block(int64_t bytes) : p(static_cast<unsigned char*>(prim_malloc(static_cast<int32_t>(bytes)))), n(bytes)
    { }
    ~block() { prim_free(p); }
    block(const block&) = delete;
    block& operator=(const block&) = delete;
    float* f() const { return reinterpret_cast<float*>(p); }
    unsigned char* p;
    int64_t n;
};

// Floats in [-0.05, 1.05): the working range with a little outside it.
void fill(const block& b)
{
    uint32_t s = 7;
    float* f = b.f();
    for (int64_t i = 0; i < b.n / 4; ++i) {
        s = s * 1664525u + 1013904223u;
        f[i] = -0.05f + 1.1f * static_cast<float>(s >> 8) / 16777216.0f;
    }
}

uint64_t checksum(const std::vector<const block*>& outs)
{
    uint64_t h = 1469598103934665603ull;
    for (const block* b : outs)
        for (int64_t i = 0; i < b->n; ++i)
            h = (h ^ b->p[i]) * 1099511628211ull;
    return h;
}

// A case: `run` does one call; `outs` are the blocks it writes; `restore`
// puts in-place inputs back before the reference run.
struct bench_case {
    std::function<void()> run;
    std::vector<const block*> outs;
    std::function<void()> restore = [] {};
};

// Runs the case at level 0 once for the reference checksum, then measures
// it at the level the second argument names (0, or 1 for the best).
void measure(benchmark::State& state, bench_case& c, int64_t bytes, int64_t items)
{
    prim_init();
    const int32_t saved = prim_level.load();
    prim_force_level(0);
    c.restore();
    c.run();
    const uint64_t want = checksum(c.outs);
    const int32_t level = state.range(1) ? prim_hardware_level() : 0;
    prim_force_level(level);
    c.restore();
    c.run();
    if (checksum(c.outs) != want)
        state.SkipWithError("output differs from level 0");
    for (auto _ : state) {
        c.run();
        benchmark::ClobberMemory();
    }
    prim_force_level(saved);
    state.SetLabel("level " + std::to_string(level));
    if (bytes)
        state.SetBytesProcessed(state.iterations() * bytes);
    state.SetItemsProcessed(state.iterations() * items);
}

// A float plane of about `bytes` bytes, 1024 pixels wide.
struct plane_shape {
    int32_t w, h;
    int32_t step() const { return w * 4; }
    int64_t bytes() const { return int64_t{w} * h * 4; }
};
plane_shape plane_for(int64_t bytes)
{
    const int32_t w = 1024;
    return {w, static_cast<int32_t>(std::max<int64_t>(1, bytes / (4 * w)))};
}

void BM_mul_const_f32(benchmark::State& state)
{
    const plane_shape s = plane_for(state.range(0));
    block src(s.bytes()), dst(s.bytes());
    fill(src);
    bench_case c{[&] { prim_mul_const_f32(src.f(), s.step(), 0.5f, dst.f(), s.step(), {s.w, s.h}); }, {&dst}};
    measure(state, c, 2 * s.bytes(), s.bytes() / 4);
}

void BM_sub_f32(benchmark::State& state)
{
    const plane_shape s = plane_for(state.range(0));
    block a(s.bytes()), b(s.bytes()), dst(s.bytes());
    fill(a);
    fill(b);
    bench_case c{[&] { prim_sub_f32(a.f(), s.step(), b.f(), s.step(), dst.f(), s.step(), {s.w, s.h}); }, {&dst}};
    measure(state, c, 3 * s.bytes(), s.bytes() / 4);
}

void BM_sqr_f32(benchmark::State& state)
{
    const plane_shape s = plane_for(state.range(0));
    block src(s.bytes()), dst(s.bytes());
    fill(src);
    bench_case c{[&] { prim_sqr_f32(src.f(), s.step(), dst.f(), s.step(), {s.w, s.h}); }, {&dst}};
    measure(state, c, 2 * s.bytes(), s.bytes() / 4);
}

// In place on positive data: the square root of a root stays positive.
void BM_sqrt_inplace_f32(benchmark::State& state)
{
    const plane_shape s = plane_for(state.range(0));
    block img(s.bytes()), orig(s.bytes());
    fill(orig);
    for (int64_t i = 0; i < s.bytes() / 4; ++i)
        orig.f()[i] = std::abs(orig.f()[i]);
    bench_case c{[&] {
                     prim_sqrt_inplace_f32(img.f(), s.step(), {s.w, s.h});
                 },
                 {&img},
                 [&] { std::memcpy(img.p, orig.p, size_t(s.bytes())); }};
    measure(state, c, 2 * s.bytes(), s.bytes() / 4);
}

void BM_threshold_lt_gt_inplace_f32(benchmark::State& state)
{
    const plane_shape s = plane_for(state.range(0));
    block img(s.bytes());
    fill(img);
    bench_case c{[&] {
                     prim_threshold_lt_gt_val_inplace_f32(img.f(), s.step(), {s.w, s.h}, 0.0f, 0.0f, 1.0f, 1.0f);
                 },
                 {&img}};
    measure(state, c, 2 * s.bytes(), s.bytes() / 4);
}

void sum_case(benchmark::State& state, int32_t hint)
{
    const plane_shape s = plane_for(state.range(0));
    block img(s.bytes()), result(8);
    fill(img);
    bench_case c{[&] {
                     double v = 0;
                     prim_sum_f32(img.f(), s.step(), {s.w, s.h}, &v, hint);
                     std::memcpy(result.p, &v, 8);
                 },
                 {&result}};
    measure(state, c, s.bytes(), s.bytes() / 4);
}
void BM_sum_fast_f32(benchmark::State& state)
{
    sum_case(state, prim_hint_fast);
}
void BM_sum_accurate_f32(benchmark::State& state)
{
    sum_case(state, prim_hint_accurate);
}

// A plane of 4-byte pixels into a buffer with a border of `margin` pixels
// all round, by one of the replicate forms.
using replicate_fn = prim_status (*)(const void*, int32_t, prim_size, void*, int32_t, prim_size, int32_t, int32_t);
void replicate_case(benchmark::State& state, replicate_fn fn, int32_t margin)
{
    const plane_shape s = plane_for(state.range(0));
    const int32_t dw = s.w + 2 * margin, dh = s.h + 2 * margin;
    block src(s.bytes()), dst(int64_t{dw} * dh * 4);
    fill(src);
    bench_case c{[&] { fn(src.p, s.step(), {s.w, s.h}, dst.p, dw * 4, {dw, dh}, margin, margin); }, {&dst}};
    measure(state, c, s.bytes() + dst.n, s.bytes() / 4);
}
// Floats with the border of a 17 x 17 filter.
void BM_replicate_border_f32(benchmark::State& state)
{
    replicate_case(state, prim_copy_replicate_border_f32, 8);
}
// Four-channel 8-bit pixels with the border of a 7 x 7 filter.
void BM_replicate_border_c4_u8(benchmark::State& state)
{
    replicate_case(state, prim_copy_replicate_border_c4_u8, 3);
}

// Four-channel 32-bit mirrors about the vertical axis: the first argument is
// the width of a square image; 128 is exactly the streaming threshold's
// 524,288 bytes of traffic, 129 just above it.
void BM_mirror_c4_32_vertical(benchmark::State& state)
{
    const int32_t w = static_cast<int32_t>(state.range(0)), h = w == 129 ? 128 : w;
    const int64_t bytes = int64_t{w} * h * 16;
    block src(bytes), dst(bytes);
    fill(src);
    bench_case c{[&] { prim_mirror_c4_32(src.p, w * 16, dst.p, w * 16, {w, h}, prim_axis_vertical); }, {&dst}};
    measure(state, c, 2 * bytes, int64_t{w} * h);
}

// Three source and three destination planes of 1024 x 256 floats.
struct three_planes {
    static constexpr int32_t w = 1024, h = 256;
    static constexpr int64_t bytes = int64_t{w} * h * 4;
    block s0{bytes}, s1{bytes}, s2{bytes}, d0{bytes}, d1{bytes}, d2{bytes};
    const float* src[3] = {s0.f(), s1.f(), s2.f()};
    float* dst[3] = {d0.f(), d1.f(), d2.f()};
    three_planes()
    {
        fill(s0);
        fill(s1);
        fill(s2);
    }
    std::vector<const block*> outs() const { return {&d0, &d1, &d2}; }
    int64_t samples() const { return 3 * int64_t{w} * h; }
};

// The curves on three planes, out of place.
template <bool forward>
void BM_gamma_p3(benchmark::State& state)
{
    three_planes p;
    const int32_t w = p.w, h = p.h;
    bench_case c{[&] {
                     if (forward)
                         prim_gamma_fwd_p3_f32(p.src, w * 4, p.dst, w * 4, {w, h}, 0.0f, 1.0f);
                     else
                         prim_gamma_inv_p3_f32(p.src, w * 4, p.dst, w * 4, {w, h}, 0.0f, 1.0f);
                 },
                 p.outs()};
    measure(state, c, 0, p.samples());
}

void BM_color_twist_p3(benchmark::State& state)
{
    three_planes p;
    const float m[3][4] = {{0.7f, 0.2f, 0.1f, 0.01f}, {-0.3f, 1.3f, 0.05f, -0.2f}, {0.1f, -0.6f, 1.9f, 0.5f}};
    bench_case c{[&] { prim_color_twist_p3_f32(p.src, p.w * 4, p.dst, p.w * 4, {p.w, p.h}, m); }, p.outs()};
    measure(state, c, 0, p.samples());
}

// Reduction to 256 levels; the first argument is kind * 1000 + noise.
void BM_reduce_bits(benchmark::State& state)
{
    const int32_t kind = static_cast<int32_t>(state.range(0) / 1000);
    const uint32_t noise = static_cast<uint32_t>(state.range(0) % 1000);
    const int32_t w = 1024, h = 256;
    block src(int64_t{w} * h * 4), dst(int64_t{w} * h * 2);
    fill(src);
    int32_t size = 0;
    prim_reduce_bits_buffer_size(1, w, noise, kind, &size);
    std::vector<unsigned char> buffer(static_cast<size_t>(size) + 1);
    bench_case c{[&] {
                     prim_reduce_bits_f32(src.f(), w * 4, reinterpret_cast<uint16_t*>(dst.p), w * 2, {w, h}, noise,
                                          kind, 256, buffer.data());
                 },
                 {&dst}};
    measure(state, c, 0, int64_t{w} * h);
}

constexpr int64_t in_cache = 256 << 10;
constexpr int64_t mid = 4 << 20;
constexpr int64_t large = 64 << 20;

void plane_sizes(benchmark::internal::Benchmark* b)
{
    for (int64_t size : {in_cache, mid, large})
        for (int64_t best : {0, 1})
            b->Args({size, best});
    b->Unit(benchmark::kMicrosecond);
}
void levels_only(benchmark::internal::Benchmark* b)
{
    b->Args({0, 0})->Args({0, 1})->Unit(benchmark::kMicrosecond);
}

} // namespace

BENCHMARK(BM_mul_const_f32)->Apply(plane_sizes);
BENCHMARK(BM_sub_f32)->Apply(plane_sizes);
BENCHMARK(BM_sqr_f32)->Apply(plane_sizes);
BENCHMARK(BM_sqrt_inplace_f32)->Apply(plane_sizes);
BENCHMARK(BM_threshold_lt_gt_inplace_f32)->Apply(plane_sizes);
BENCHMARK(BM_sum_fast_f32)->Apply(plane_sizes);
BENCHMARK(BM_sum_accurate_f32)->Apply(plane_sizes);
BENCHMARK(BM_replicate_border_f32)->Apply(plane_sizes);
BENCHMARK(BM_replicate_border_c4_u8)->Apply(plane_sizes);
BENCHMARK(BM_mirror_c4_32_vertical)->ArgsProduct({{64, 128, 129, 2048}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_gamma_p3<true>)->Apply(levels_only);
BENCHMARK(BM_gamma_p3<false>)->Apply(levels_only);
BENCHMARK(BM_color_twist_p3)->Apply(levels_only);
BENCHMARK(BM_reduce_bits)
    ->ArgsProduct({{0, 1000, 1030, 2000, 2030, 3000, 4000, 4030}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
