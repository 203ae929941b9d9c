// Row drivers of 8-bit and 16-bit signed images: integer taps beside float
// taps on the same kernel, over a 1920 x 1080 band (ns_per_pixel, the counter
// Google Benchmark prints with an "s" suffix), at the portable level 0 and at
// the best level of this machine. Kernels: 3 x 3, 5 x 5 and 7 x 7 (the
// two-dimensional paths), 1 x 7 (the 8-bit column path) and 7 x 1 (the row
// path); one and three channels of 8-bit data, one of 16-bit signed data.
// Each level's output is checked against level 0's once.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "primitives/convolution/prim_conv.h"
#include "primitives/convolution/prim_conv_itaps.h"
#include "primitives/convolution/prim_conv_rows.h"
#include "primitives/dispatch/prim_cpu.h"
#include "primitives/dispatch/prim_cpu_hooks.h"

namespace {

constexpr int32_t width = 1920, height = 1080;

struct aligned_block {
    explicit aligned_block(int64_t bytes) : raw(size_t(bytes) + 64)
    {
        p = raw.data() + (64 - reinterpret_cast<uintptr_t>(raw.data()) % 64) % 64;
    }
    std::vector<uint8_t> raw;
    uint8_t* p;
};

// A separable binomial-like kernel, integer taps summing to a power of two
// and the same taps divided by that sum as floats.
std::vector<int16_t> int_kernel(int kw, int kh)
{
    auto row = [](int n) {
        std::vector<int> r{1};
        for (int i = 1; i < n; ++i) {
            std::vector<int> next(r.size() + 1, 0);
            for (size_t j = 0; j < r.size(); ++j) {
                next[j] += r[j];
                next[j + 1] += r[j];
            }
            r = next;
        }
        return r;
    };
    const std::vector<int> a = row(kw), b = row(kh);
    std::vector<int16_t> k;
    for (int j = 0; j < kh; ++j)
        for (int i = 0; i < kw; ++i)
            k.push_back(int16_t(a[size_t(i)] * b[size_t(j)]));
    return k;
}

int log2_of_sum(int kw, int kh)
{
    return (kw - 1) + (kh - 1);
}

template <typename T>
void BM_rows(benchmark::State& state)
{
    const int32_t c = int32_t(state.range(0)), kw = int32_t(state.range(1)), kh = int32_t(state.range(2));
    const bool integer = state.range(3) != 0;
    const int32_t level = state.range(4) != 0 ? prim_hardware_level() : 0;
    const int32_t type = sizeof(T) == 1 ? prim_type_u8 : prim_type_s16;
    const std::vector<int16_t> ik = int_kernel(kw, kh);
    const int s = log2_of_sum(kw, kh);
    std::vector<float> fk;
    for (int16_t t : ik)
        fk.push_back(float(t) / float(1 << s));

    int32_t spec_size = 0, buffer_size = 0;
    if (prim_conv_sizes({kw, kh}, {width, height}, type, integer ? prim_type_s16 : prim_type_f32, c, &spec_size,
                        &buffer_size) != prim_status_ok) {
        state.SkipWithError("sizes");
        return;
    }
    aligned_block spec(spec_size), work(buffer_size);
    const prim_status st =
        integer ? prim_conv_init_itaps(ik.data(), {kw, kh}, s == 0 ? prim_conv_no_division : prim_conv_shift_division,
                                       s, type, c, prim_round_near, spec.p)
                : prim_conv_init(fk.data(), {kw, kh}, type, c, prim_round_near, spec.p);
    if (st < 0) {
        state.SkipWithError("init");
        return;
    }
    const auto* record = reinterpret_cast<const prim_conv_spec*>(spec.p);
    const int64_t src_row = int64_t{c} * (width + kw - 1), dst_row = int64_t{c} * width;
    std::vector<T> src(size_t(src_row * (height + kh - 1))), dst(size_t(dst_row * height)), check(dst.size());
    uint32_t seed = 1;
    for (T& v : src) {
        seed = seed * 1664525u + 1013904223u;
        v = T(seed >> 16);
    }
    const T* origin = src.data() + (kh - 1) / 2 * src_row + (kw - 1) / 2 * c;
    prim_conv_row_driver driver;
    if constexpr (sizeof(T) == 1)
        driver = integer ? (c == 1 ? prim_conv_rows_itaps_u8 : prim_conv_rows_itaps_c3_u8)
                         : (c == 1 ? prim_conv_rows_ftaps_u8 : prim_conv_rows_ftaps_c3_u8);
    else
        driver = integer ? prim_conv_rows_itaps_s16 : prim_conv_rows_ftaps_s16;
    auto once = [&](T* out) {
        driver(origin, int32_t(src_row * sizeof(T)), out, int32_t(dst_row * sizeof(T)), width, height, record, work.p);
    };
    prim_force_level(0);
    once(check.data());
    prim_force_level(level);
    once(dst.data());
    if (dst != check)
        state.SkipWithError("level differs from level 0");
    for (auto _ : state) {
        once(dst.data());
        benchmark::ClobberMemory();
    }
    prim_force_level(prim_hardware_level());
    state.counters["ns_per_pixel"] = benchmark::Counter(
        double(width) * height, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void args(benchmark::internal::Benchmark* b, bool three_channels)
{
    b->ArgNames({"c", "kw", "kh", "int", "best"});
    for (int c : three_channels ? std::vector<int>{1, 3} : std::vector<int>{1})
        for (auto k : std::vector<std::pair<int, int>>{{3, 3}, {5, 5}, {7, 7}, {1, 7}, {7, 1}})
            for (int integer : {1, 0})
                for (int best : {0, 1})
                    b->Args({c, k.first, k.second, integer, best});
    b->Unit(benchmark::kMillisecond)->MinTime(0.3);
}

BENCHMARK_TEMPLATE(BM_rows, uint8_t)->Apply([](auto* b) { args(b, true); });
BENCHMARK_TEMPLATE(BM_rows, int16_t)->Apply([](auto* b) { args(b, false); });

} // namespace

BENCHMARK_MAIN();
