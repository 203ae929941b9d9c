// Throughput of the image moves the pipeline leans on: the 2-D float copy,
// the split of interleaved 16-bit RGB into planes, the merge of float planes
// into interleaved pixels, and the mirror-border copy of a float plane, each
// for an image that fits the caches and for one of about 100 MB, and the
// float addition, threshold and 16-bit look-up table on the same sizes.
// Rates count bytes read plus bytes written. Each case runs at the portable
// level 0 and at this processor's best level (the second argument, "level")
// and checks its output once against a plain reference or the portable
// level's bytes, so a faster path cannot change the result.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "primitives/dispatch/prim_cpu.h"
#include "primitives/dispatch/prim_cpu_hooks.h"
#include "primitives/dispatch/prim_memory.h"
#include "primitives/image/prim_image_arith.h"
#include "primitives/image/prim_image_border.h"
#include "primitives/image/prim_image_lut.h"
#include "primitives/image/prim_image_memory.h"
#include "primitives/image/prim_image_planes.h"
#include "primitives/image/prim_image_stats.h"

namespace {

struct block {
    explicit block(int64_t bytes) : p(static_cast<unsigned char*>(prim_malloc(int32_t(bytes)))) { }
    ~block() { prim_free(p); }
    block(const block&) = delete;
    block& operator=(const block&) = delete;
    unsigned char* p;
};

void fill(unsigned char* p, int64_t n)
{
    uint32_t s = 7;
    for (int64_t i = 0; i < n; ++i) {
        s = s * 1664525u + 1013904223u;
        p[i] = static_cast<unsigned char>(s >> 24);
    }
}

// Image side for a float plane of about `bytes` bytes.
int32_t side_for(int64_t bytes)
{
    int32_t w = 1;
    while (int64_t{w} * w * 4 < bytes)
        w *= 2;
    return w;
}

// A float plane of about `bytes` bytes: its sides and its exact size.
struct plane_dims {
    int32_t w, h;
    int64_t bytes;
};
plane_dims float_plane(int64_t bytes)
{
    const int32_t w = side_for(bytes), h = int32_t(bytes / (int64_t{w} * 4));
    return {w, h, int64_t{w} * 4 * h};
}

void set_rate(benchmark::State& state, int64_t bytes_per_iteration)
{
    state.SetBytesProcessed(state.iterations() * bytes_per_iteration);
}

// Runs the case at the level of its second argument, then puts the
// processor's own level back.
class forced_level {
public:
    explicit forced_level(const benchmark::State& state)
    {
        prim_init();
        saved_ = prim_level.load();
        prim_force_level(static_cast<int32_t>(state.range(1)));
    }
    ~forced_level() { prim_force_level(saved_); }
    forced_level(const forced_level&) = delete;
    forced_level& operator=(const forced_level&) = delete;

private:
    int32_t saved_ = -1;
};

// Times run and reports bytes_per_iteration per run.
template <typename Run>
void time_runs(benchmark::State& state, Run run, int64_t bytes_per_iteration)
{
    for (auto _ : state) {
        run();
        benchmark::ClobberMemory();
    }
    set_rate(state, bytes_per_iteration);
}

// Runs `once` at level 0 and at the case's level and reports a difference.
template <typename Once>
void expect_level_0_bytes(benchmark::State& state, const unsigned char* out, int64_t bytes, Once once)
{
    const int32_t level = prim_level.load();
    prim_force_level(0);
    once();
    const std::vector<unsigned char> want(out, out + bytes);
    prim_force_level(level);
    once();
    if (std::memcmp(want.data(), out, size_t(bytes)) != 0)
        state.SkipWithError("output differs from level 0");
}

void BM_copy_f32(benchmark::State& state)
{
    const forced_level at(state);
    const auto [w, h, bytes] = float_plane(state.range(0));
    block src(bytes), dst(bytes);
    fill(src.p, bytes);
    auto run = [&, w = w, h = h] {
        prim_copy_f32(reinterpret_cast<float*>(src.p), w * 4, reinterpret_cast<float*>(dst.p), w * 4, {w, h});
    };
    run();
    if (std::memcmp(src.p, dst.p, size_t(bytes)) != 0)
        state.SkipWithError("copy differs");
    time_runs(state, run, 2 * bytes);
}

void BM_split_c3_u16(benchmark::State& state)
{
    const forced_level at(state);
    const int64_t pixels = state.range(0) / 12;
    const int32_t w = 1024, h = int32_t(pixels / w);
    block src(int64_t{w} * 6 * h), p0(int64_t{w} * 2 * h), p1(int64_t{w} * 2 * h), p2(int64_t{w} * 2 * h);
    fill(src.p, int64_t{w} * 6 * h);
    uint16_t* planes[3] = {reinterpret_cast<uint16_t*>(p0.p), reinterpret_cast<uint16_t*>(p1.p),
                           reinterpret_cast<uint16_t*>(p2.p)};
    prim_copy_c3_to_p3_u16(reinterpret_cast<uint16_t*>(src.p), w * 6, planes, w * 2, {w, h});
    const uint16_t* s = reinterpret_cast<uint16_t*>(src.p);
    for (int64_t i = 0; i < int64_t{w} * h; i += 997)
        if (planes[0][i] != s[3 * i] || planes[1][i] != s[3 * i + 1] || planes[2][i] != s[3 * i + 2])
            state.SkipWithError("split differs");
    auto run = [&] { prim_copy_c3_to_p3_u16(reinterpret_cast<uint16_t*>(src.p), w * 6, planes, w * 2, {w, h}); };
    time_runs(state, run, int64_t{w} * h * 12);
}

void BM_merge_p3_f32(benchmark::State& state)
{
    const forced_level at(state);
    const int64_t pixels = state.range(0) / 24;
    const int32_t w = 1024, h = int32_t(pixels / w);
    block p0(int64_t{w} * 4 * h), p1(int64_t{w} * 4 * h), p2(int64_t{w} * 4 * h), dst(int64_t{w} * 12 * h);
    fill(p0.p, int64_t{w} * 4 * h);
    fill(p1.p, int64_t{w} * 4 * h);
    fill(p2.p, int64_t{w} * 4 * h);
    const float* planes[3] = {reinterpret_cast<float*>(p0.p), reinterpret_cast<float*>(p1.p),
                              reinterpret_cast<float*>(p2.p)};
    float* d = reinterpret_cast<float*>(dst.p);
    prim_copy_p3_to_c3_f32(planes, w * 4, d, w * 12, {w, h});
    for (int64_t i = 0; i < int64_t{w} * h; i += 997)
        for (int c = 0; c < 3; ++c)
            if (std::memcmp(d + 3 * i + c, planes[c] + i, 4) != 0)
                state.SkipWithError("merge differs");
    auto run = [&] { prim_copy_p3_to_c3_f32(planes, w * 4, d, w * 12, {w, h}); };
    time_runs(state, run, int64_t{w} * h * 24);
}

// A float plane into a buffer with an 8-pixel mirrored border all round,
// as a 17 x 17 filter would ask.
void BM_mirror_border_f32(benchmark::State& state)
{
    const forced_level at(state);
    const int32_t w = side_for(state.range(0)), h = int32_t(state.range(0) / (int64_t{w} * 4));
    const int32_t m = 8, dw = w + 2 * m, dh = h + 2 * m;
    block src(int64_t{w} * 4 * h), dst(int64_t{dw} * 4 * dh);
    fill(src.p, int64_t{w} * 4 * h);
    prim_copy_mirror_border_f32(src.p, w * 4, {w, h}, dst.p, dw * 4, {dw, dh}, m, m);
    // Spot check: the pixel left of the source's first one mirrors pixel 1.
    if (std::memcmp(dst.p + (int64_t{m} * dw + m - 1) * 4, src.p + 4, 4) != 0 ||
        std::memcmp(dst.p + (int64_t{m} * dw + m) * 4, src.p, 4) != 0)
        state.SkipWithError("border differs");
    auto run = [&] { prim_copy_mirror_border_f32(src.p, w * 4, {w, h}, dst.p, dw * 4, {dw, dh}, m, m); };
    time_runs(state, run, int64_t{w} * h * 4 + int64_t{dw} * dh * 4);
}

// dst = a + b over two float planes.
void BM_add_f32(benchmark::State& state)
{
    const forced_level at(state);
    const auto [w, h, bytes] = float_plane(state.range(0));
    block a(bytes), b(bytes), d(bytes);
    fill(a.p, bytes);
    fill(b.p, bytes);
    // Byte noise makes NaNs and infinities too; keep the values finite.
    for (int64_t i = 3; i < bytes; i += 4) {
        a.p[i] &= 0x3F;
        b.p[i] &= 0x3F;
    }
    auto run = [&, w = w, h = h] {
        prim_add_f32(reinterpret_cast<float*>(a.p), w * 4, reinterpret_cast<float*>(b.p), w * 4,
                     reinterpret_cast<float*>(d.p), w * 4, {w, h});
    };
    expect_level_0_bytes(state, d.p, bytes, run);
    time_runs(state, run, 3 * bytes);
}

// Both thresholds in place on a float plane. Thresholding is idempotent, so
// each iteration takes the plane as the one before left it.
void BM_threshold_lt_gt_inplace_f32(benchmark::State& state)
{
    const forced_level at(state);
    const auto [w, h, bytes] = float_plane(state.range(0));
    block src(bytes), img(bytes);
    fill(src.p, bytes);
    auto run = [&, w = w, h = h] {
        prim_threshold_lt_gt_val_inplace_f32(reinterpret_cast<float*>(img.p), w * 4, {w, h}, -1.0f, -1.0f, 1.0f, 1.0f);
    };
    expect_level_0_bytes(state, img.p, bytes, [&, bytes = bytes] {
        std::memcpy(img.p, src.p, size_t(bytes));
        run();
    });
    time_runs(state, run, 2 * bytes);
}

// A 16-bit plane mapped in place through a linear curve of 17 levels (the
// full-table path).
void BM_lut_apply_u16(benchmark::State& state)
{
    const forced_level at(state);
    const int32_t w = side_for(state.range(0) * 2), h = int32_t(state.range(0) / (int64_t{w} * 2));
    const int64_t bytes = int64_t{w} * 2 * h;
    int32_t levels[17], values[17];
    for (int k = 0; k < 17; ++k) {
        levels[k] = k == 16 ? 65535 : k * 4096;
        values[k] = k * k * 255;
    }
    const int32_t n = 17;
    int32_t spec_bytes = 0;
    prim_lut_spec_size(prim_interp_linear, prim_type_u16, prim_channels_c1, {w, h}, &n, &spec_bytes);
    block spec(spec_bytes), src(bytes), img(bytes);
    const int32_t* v[1] = {values};
    const int32_t* l[1] = {levels};
    if (prim_lut_init(prim_interp_linear, prim_channels_c1, {w, h}, v, l, &n, spec.p) != prim_status_ok)
        state.SkipWithError("spec not built");
    fill(src.p, bytes);
    auto run = [&] { prim_lut_apply_inplace_u16(reinterpret_cast<uint16_t*>(img.p), w * 2, {w, h}, spec.p); };
    expect_level_0_bytes(state, img.p, bytes, [&] {
        std::memcpy(img.p, src.p, size_t(bytes));
        run();
    });
    time_runs(state, run, 2 * bytes);
}

constexpr int64_t in_cache = 256 << 10;
constexpr int64_t large = 100 << 20;

// Each size at level 0 and at the best level this processor runs.
void levels(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"bytes", "level"});
    const int64_t top = prim_hardware_level();
    for (int64_t bytes : {in_cache, large}) {
        b->Args({bytes, 0});
        if (top > 0)
            b->Args({bytes, top});
    }
    b->Unit(benchmark::kMicrosecond);
}

} // namespace

BENCHMARK(BM_copy_f32)->Apply(levels);
BENCHMARK(BM_split_c3_u16)->Apply(levels);
BENCHMARK(BM_merge_p3_f32)->Apply(levels);
BENCHMARK(BM_mirror_border_f32)->Apply(levels);
BENCHMARK(BM_add_f32)->Apply(levels);
BENCHMARK(BM_threshold_lt_gt_inplace_f32)->Apply(levels);
BENCHMARK(BM_lut_apply_u16)->Apply(levels);

BENCHMARK_MAIN();
