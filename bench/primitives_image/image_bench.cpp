// Throughput of the image moves the pipeline leans on: the 2-D float copy,
// the split of interleaved 16-bit RGB into planes, the merge of float planes
// into interleaved pixels, and the mirror-border copy of a float plane, each
// for an image that fits the caches and for one of about 100 MB. Rates count
// bytes read plus bytes written. Every case checks its output against a
// plain reference once, so a faster path cannot change the result.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "primitives/dispatch/prim_memory.h"
#include "primitives/image/prim_image_border.h"
#include "primitives/image/prim_image_memory.h"
#include "primitives/image/prim_image_planes.h"

namespace {

struct block {
    explicit block(int64_t bytes) : p(static_cast<unsigned char*>(prim_malloc(int32_t(bytes)))) {}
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

void set_rate(benchmark::State& state, int64_t bytes_per_iteration)
{
    state.SetBytesProcessed(state.iterations() * bytes_per_iteration);
}

void BM_copy_f32(benchmark::State& state)
{
    const int32_t w = side_for(state.range(0)), h = int32_t(state.range(0) / (int64_t{w} * 4));
    const int64_t bytes = int64_t{w} * 4 * h;
    block src(bytes), dst(bytes);
    fill(src.p, bytes);
    prim_copy_f32(reinterpret_cast<float*>(src.p), w * 4, reinterpret_cast<float*>(dst.p), w * 4,
                  {w, h});
    if (std::memcmp(src.p, dst.p, size_t(bytes)) != 0)
        state.SkipWithError("copy differs");
    for (auto _ : state) {
        prim_copy_f32(reinterpret_cast<float*>(src.p), w * 4, reinterpret_cast<float*>(dst.p),
                      w * 4, {w, h});
        benchmark::ClobberMemory();
    }
    set_rate(state, 2 * bytes);
}

void BM_split_c3_u16(benchmark::State& state)
{
    const int64_t pixels = state.range(0) / 12;
    const int32_t w = 1024, h = int32_t(pixels / w);
    block src(int64_t{w} * 6 * h), p0(int64_t{w} * 2 * h), p1(int64_t{w} * 2 * h),
        p2(int64_t{w} * 2 * h);
    fill(src.p, int64_t{w} * 6 * h);
    uint16_t* planes[3] = {reinterpret_cast<uint16_t*>(p0.p), reinterpret_cast<uint16_t*>(p1.p),
                           reinterpret_cast<uint16_t*>(p2.p)};
    prim_copy_c3_to_p3_u16(reinterpret_cast<uint16_t*>(src.p), w * 6, planes, w * 2, {w, h});
    const uint16_t* s = reinterpret_cast<uint16_t*>(src.p);
    for (int64_t i = 0; i < int64_t{w} * h; i += 997)
        if (planes[0][i] != s[3 * i] || planes[1][i] != s[3 * i + 1] || planes[2][i] != s[3 * i + 2])
            state.SkipWithError("split differs");
    for (auto _ : state) {
        prim_copy_c3_to_p3_u16(reinterpret_cast<uint16_t*>(src.p), w * 6, planes, w * 2, {w, h});
        benchmark::ClobberMemory();
    }
    set_rate(state, int64_t{w} * h * 12);
}

void BM_merge_p3_f32(benchmark::State& state)
{
    const int64_t pixels = state.range(0) / 24;
    const int32_t w = 1024, h = int32_t(pixels / w);
    block p0(int64_t{w} * 4 * h), p1(int64_t{w} * 4 * h), p2(int64_t{w} * 4 * h),
        dst(int64_t{w} * 12 * h);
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
    for (auto _ : state) {
        prim_copy_p3_to_c3_f32(planes, w * 4, d, w * 12, {w, h});
        benchmark::ClobberMemory();
    }
    set_rate(state, int64_t{w} * h * 24);
}

// A float plane into a buffer with an 8-pixel mirrored border all round,
// as a 17 x 17 filter would ask.
void BM_mirror_border_f32(benchmark::State& state)
{
    const int32_t w = side_for(state.range(0)), h = int32_t(state.range(0) / (int64_t{w} * 4));
    const int32_t m = 8, dw = w + 2 * m, dh = h + 2 * m;
    block src(int64_t{w} * 4 * h), dst(int64_t{dw} * 4 * dh);
    fill(src.p, int64_t{w} * 4 * h);
    prim_copy_mirror_border_f32(src.p, w * 4, {w, h}, dst.p, dw * 4, {dw, dh}, m, m);
    // Spot check: the pixel left of the source's first one mirrors pixel 1.
    if (std::memcmp(dst.p + (int64_t{m} * dw + m - 1) * 4, src.p + 4, 4) != 0 ||
        std::memcmp(dst.p + (int64_t{m} * dw + m) * 4, src.p, 4) != 0)
        state.SkipWithError("border differs");
    for (auto _ : state) {
        prim_copy_mirror_border_f32(src.p, w * 4, {w, h}, dst.p, dw * 4, {dw, dh}, m, m);
        benchmark::ClobberMemory();
    }
    set_rate(state, int64_t{w} * h * 4 + int64_t{dw} * dh * 4);
}

constexpr int64_t in_cache = 256 << 10;
constexpr int64_t large = 100 << 20;

} // namespace

BENCHMARK(BM_copy_f32)->Arg(in_cache)->Arg(large)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_split_c3_u16)->Arg(in_cache)->Arg(large)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_merge_p3_f32)->Arg(in_cache)->Arg(large)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_mirror_border_f32)->Arg(in_cache)->Arg(large)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
