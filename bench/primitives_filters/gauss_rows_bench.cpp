// The store policy of the Gaussian filter's short row passes on a
// 100-megapixel plane: one block kernel over every row of the plane with the
// cache-resident flag clear (non-temporal stores and a fence, what the
// passes choose for a block that does not fit the largest cache) and set
// (ordinary stores), then the whole filter on the same plane. The checksum
// shows that the policy changes no value.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "primitives/dispatch/prim_cpu.h"
#include "primitives/dispatch/prim_cpu_hooks.h"
#include "primitives/dispatch/prim_memory.h"
#include "primitives/filters/prim_filter_gauss.h"
#include "primitives/filters/prim_filter_gauss_rows.h"

namespace {

constexpr int32_t big_w = 12288, big_h = 8192; // 100.7 megapixels

// A plane in allocator memory (64-byte aligned rows), filled once.
struct big_plane {
    float* p;
    big_plane() : p(static_cast<float*>(prim_malloc(int32_t(int64_t{big_w} * big_h * 4))))
    {
        uint32_t s = 7;
        for (int64_t i = 0; i < int64_t{big_w} * big_h; ++i) {
            s = s * 1664525u + 1013904223u;
            p[i] = float((i % big_w) % 997) / 997.0f + float(s >> 20) / 40960.0f;
        }
    }
    ~big_plane() { prim_free(p); }
    big_plane(const big_plane&) = delete;
    big_plane& operator=(const big_plane&) = delete;
    float* row(int64_t y) const { return p + y * big_w; }
};

big_plane& source()
{
    static big_plane s;
    return s;
}

uint64_t checksum(const float* v, int64_t n)
{
    uint64_t h = 1469598103934665603ull;
    for (int64_t i = 0; i < n; ++i) {
        uint32_t b;
        std::memcpy(&b, v + i, 4);
        h = (h ^ b) * 1099511628211ull;
    }
    return h % 1000000007ull;
}

void per_megapixel(benchmark::State& state)
{
    state.counters["per_MP"] = benchmark::Counter(
        double(big_w) * big_h * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Arguments: taps (3 or 5), cache-resident flag (0 streams).
void BM_gauss_rows_store_policy(benchmark::State& state)
{
    const int32_t taps = int32_t(state.range(0)), resident = int32_t(state.range(1));
    const big_plane& src = source();
    big_plane dst;
    std::vector<float*> rows(big_h);
    for (int64_t y = 0; y < big_h; ++y)
        rows[size_t(y)] = dst.row(y);
    alignas(16) float vectors[20];
    const float weights[5] = {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f};
    for (int k = 0; k < 5; ++k)
        for (int l = 0; l < 4; ++l)
            vectors[4 * k + l] = weights[k];
    const float three[3] = {0.25f, 0.5f, 0.25f};
    const prim_filter_gauss_block_kernel kernel =
        prim_l0::prim_filter_gauss_block_kernels[taps == 3 ? prim_filter_gauss_block_three
                                                           : prim_filter_gauss_block_five_sym]
            .replicate;
    const float value = 0.0f;
    for (auto _ : state)
        kernel(src.p, rows.data(), big_w - taps / 2, big_h, 0, &value, taps == 3 ? three : vectors, resident);
    per_megapixel(state);
    state.SetLabel(std::string(resident ? "ordinary stores" : "non-temporal stores") + " checksum " +
                   std::to_string(checksum(dst.p, int64_t{big_w} * big_h)));
}
BENCHMARK(BM_gauss_rows_store_policy)->ArgsProduct({{3, 5}, {0, 1}})->Unit(benchmark::kMillisecond)->Iterations(5);

// The whole filter (row passes into its ring of rows, then the column
// passes) on the same plane. Arguments: level (0 or the best, -1), taps.
void BM_gauss_filter_100mp(benchmark::State& state)
{
    const int32_t saved = prim_level.load();
    prim_force_level(state.range(0) < 0 ? prim_hardware_level() : int32_t(state.range(0)));
    const int32_t taps = int32_t(state.range(1));
    const big_plane& src = source();
    big_plane dst;
    int32_t spec_bytes = 0, buffer_bytes = 0;
    prim_filter_gauss_sizes({big_w, big_h}, taps, prim_type_f32, 1, &spec_bytes, &buffer_bytes);
    auto* spec = static_cast<prim_filter_gauss_spec*>(prim_malloc(spec_bytes));
    auto* buffer = static_cast<uint8_t*>(prim_malloc(buffer_bytes));
    prim_filter_gauss_init({big_w, big_h}, taps, prim_border_replicate, prim_type_f32, 1, spec, 1.0f, buffer);
    for (auto _ : state)
        prim_filter_gauss(src.p, big_w * 4, dst.p, big_w * 4, {big_w, big_h}, 0.0f, spec, buffer);
    per_megapixel(state);
    state.SetLabel("level " + std::to_string(prim_level.load()) + " checksum " +
                   std::to_string(checksum(dst.p, int64_t{big_w} * big_h)));
    prim_free(buffer);
    prim_free(spec);
    prim_force_level(saved);
}
BENCHMARK(BM_gauss_filter_100mp)->ArgsProduct({{0, -1}, {3, 5}})->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
