// Rates of the vector routines the pipeline leans on, each beside a plain
// -O3 scalar loop doing the same job. Every case checks a checksum of its
// output against the plain loop's, so a speed-up cannot change the result.
#include <benchmark/benchmark.h>

#include <cstring>
#include <type_traits>

#include "bench/primitives_vector/plain_loops.h"
#include "primitives/dispatch/prim_memory.h"
#include "primitives/vector/prim_vec_convert.h"

namespace {

template <typename T>
struct aligned_array {
    explicit aligned_array(size_t n)
        : data(static_cast<T*>(prim_malloc(static_cast<int32_t>(n * sizeof(T))))), size(n)
    {
    }
    ~aligned_array() { prim_free(data); }
    aligned_array(const aligned_array&) = delete;
    aligned_array& operator=(const aligned_array&) = delete;
    T* data;
    size_t size;
};

template <typename T>
uint64_t checksum(const T* p, size_t n)
{
    uint64_t h = 1469598103934665603ull;
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n * sizeof(T); ++i)
        h = (h ^ b[i]) * 1099511628211ull;
    return h;
}

// 14-bit raw samples, or floats in 0..65535 as normalised planes hold them.
template <typename T>
void fill_samples(T* p, size_t n)
{
    uint32_t s = 12345;
    for (size_t i = 0; i < n; ++i) {
        s = s * 1664525u + 1013904223u;
        if constexpr (std::is_same_v<T, uint16_t>)
            p[i] = static_cast<uint16_t>(s >> 18);
        else
            p[i] = static_cast<float>(s >> 8) / 256.0f;
    }
}

// The primitives in the plain loops' shape.
void prim_u16_to_f32(const uint16_t* s, float* d, size_t n)
{
    prim_vec_convert_u16_f32(s, d, static_cast<int32_t>(n));
}
void prim_f32_to_u16(const float* s, uint16_t* d, size_t n)
{
    prim_vec_convert_f32_u16(s, d, static_cast<int32_t>(n), 2, 0);
}

// One routine over n elements (state.range(0)); run_plain measures the
// plain loop itself.
template <typename In, typename Out>
void measure(benchmark::State& state, void (*prim)(const In*, Out*, size_t),
             void (*plain)(const In*, Out*, size_t), bool run_plain)
{
    const size_t n = static_cast<size_t>(state.range(0));
    aligned_array<In> in(n);
    aligned_array<Out> out(n);
    fill_samples(in.data, n);
    plain(in.data, out.data, n);
    const uint64_t want = checksum(out.data, n);
    std::memset(out.data, 0, n * sizeof(Out));
    auto* run = run_plain ? plain : prim;
    for (auto _ : state) {
        run(in.data, out.data, n);
        benchmark::ClobberMemory();
    }
    if (checksum(out.data, n) != want)
        state.SkipWithError("checksum differs from the plain loop");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

void sizes(benchmark::internal::Benchmark* b)
{
    b->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 24);
}

BENCHMARK_CAPTURE(measure, convert_u16_f32, prim_u16_to_f32, plain_u16_to_f32, false)->Apply(sizes);
BENCHMARK_CAPTURE(measure, plain_u16_f32, prim_u16_to_f32, plain_u16_to_f32, true)->Apply(sizes);
BENCHMARK_CAPTURE(measure, convert_f32_u16, prim_f32_to_u16, plain_f32_to_u16, false)->Apply(sizes);
BENCHMARK_CAPTURE(measure, plain_f32_u16, prim_f32_to_u16, plain_f32_to_u16, true)->Apply(sizes);

} // namespace

BENCHMARK_MAIN();
