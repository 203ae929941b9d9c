// Rates of the vector routines the pipeline leans on, each beside a plain
// -O3 scalar loop doing the same job (the plain_ cases). Each routine runs
// at the portable level 0 and at this processor's best level (the second
// argument, "level"), and every case checks a checksum of its output against
// the portable level's, so a wider level cannot change the result.
#include <benchmark/benchmark.h>

#include <cstring>
#include <type_traits>

#include "bench/primitives_vector/plain_loops.h"
#include "primitives/dispatch/prim_cpu.h"
#include "primitives/dispatch/prim_cpu_hooks.h"
#include "primitives/dispatch/prim_memory.h"
#include "primitives/vector/prim_vec_arith.h"
#include "primitives/vector/prim_vec_convert.h"
#include "primitives/vector/prim_vec_copy.h"
#include "primitives/vector/prim_vmath.h"

namespace {

template <typename T>
struct aligned_array {
    explicit aligned_array(size_t n) : data(static_cast<T*>(prim_malloc(static_cast<int32_t>(n * sizeof(T))))), size(n)
    { }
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

constexpr float gamma_exponent = 0.45f;
constexpr float inverse_gamma_exponent = 1.0f / 0.45f;

void prim_pow_gamma(const float* s, float* d, size_t n)
{
    prim_vmath_pow_scalar_f32(s, d, static_cast<int32_t>(n), gamma_exponent);
}
void plain_pow_gamma(const float* s, float* d, size_t n)
{
    plain_pow(s, d, n, gamma_exponent);
}
void prim_pow_inverse_gamma(const float* s, float* d, size_t n)
{
    prim_vmath_pow_scalar_f32(s, d, static_cast<int32_t>(n), inverse_gamma_exponent);
}
void plain_pow_inverse_gamma(const float* s, float* d, size_t n)
{
    plain_pow(s, d, n, inverse_gamma_exponent);
}
void prim_copy(const float* s, float* d, size_t n)
{
    prim_vec_copy_f32(s, d, static_cast<int32_t>(n));
}
void prim_set(const float*, float* d, size_t n)
{
    prim_vec_set_f32(0.5f, d, static_cast<int32_t>(n));
}
void plain_set_half(const float*, float* d, size_t n)
{
    plain_set(0.5f, d, n);
}
void prim_scale(const float* s, float* d, size_t n)
{
    prim_vec_mul_const_f32(s, 1.0f / 65535.0f, d, static_cast<int32_t>(n));
}
void plain_scale_unit(const float* s, float* d, size_t n)
{
    plain_scale(s, 1.0f / 65535.0f, d, n);
}
void prim_square_root(const float* s, float* d, size_t n)
{
    prim_vec_sqrt_f32(s, d, static_cast<int32_t>(n));
}

// One routine over n elements (state.range(0)) at level state.range(1);
// run_plain measures the plain loop itself.
template <typename In, typename Out>
void measure(benchmark::State& state, void (*prim)(const In*, Out*, size_t), void (*plain)(const In*, Out*, size_t),
             bool run_plain)
{
    const size_t n = static_cast<size_t>(state.range(0));
    aligned_array<In> in(n);
    aligned_array<Out> out(n);
    fill_samples(in.data, n);
    prim_init();
    const int32_t saved = prim_level.load();
    // The checksum to meet: the plain loop's own output when it is measured,
    // else the primitive's output at the portable level 0, so the measured
    // level must give the same bytes.
    if (run_plain && plain) {
        plain(in.data, out.data, n);
    } else {
        prim_force_level(0);
        prim(in.data, out.data, n);
    }
    const uint64_t want = checksum(out.data, n);
    std::memset(out.data, 0, n * sizeof(Out));
    prim_force_level(static_cast<int32_t>(state.range(1)));
    auto* run = run_plain ? plain : prim;
    for (auto _ : state) {
        run(in.data, out.data, n);
        benchmark::ClobberMemory();
    }
    prim_force_level(saved);
    if (checksum(out.data, n) != want)
        state.SkipWithError("checksum differs from the reference output");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(n * (sizeof(In) + sizeof(Out))));
}

// Sizes, each at level 0 and at the best level this processor runs.
void levels(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"n", "level"});
    const int64_t top = prim_hardware_level();
    for (int64_t n : {1 << 10, 1 << 16, 1 << 24}) {
        b->Args({n, 0});
        if (top > 0)
            b->Args({n, top});
    }
}

// The plain loops do not depend on the level: one run per size.
void plain_sizes(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"n", "level"});
    for (int64_t n : {1 << 10, 1 << 16, 1 << 24})
        b->Args({n, 0});
}

BENCHMARK_CAPTURE(measure, convert_u16_f32, prim_u16_to_f32, plain_u16_to_f32, false)->Apply(levels);
BENCHMARK_CAPTURE(measure, plain_u16_f32, prim_u16_to_f32, plain_u16_to_f32, true)->Apply(plain_sizes);
BENCHMARK_CAPTURE(measure, convert_f32_u16, prim_f32_to_u16, plain_f32_to_u16, false)->Apply(levels);
BENCHMARK_CAPTURE(measure, plain_f32_u16, prim_f32_to_u16, plain_f32_to_u16, true)->Apply(plain_sizes);
BENCHMARK_CAPTURE(measure, pow_0_45, prim_pow_gamma, plain_pow_gamma, false)->Apply(levels);
BENCHMARK_CAPTURE(measure, plain_pow_0_45, prim_pow_gamma, plain_pow_gamma, true)->Apply(plain_sizes);
BENCHMARK_CAPTURE(measure, pow_1_over_0_45, prim_pow_inverse_gamma, plain_pow_inverse_gamma, false)->Apply(levels);
BENCHMARK_CAPTURE(measure, plain_pow_1_over_0_45, prim_pow_inverse_gamma, plain_pow_inverse_gamma, true)
    ->Apply(plain_sizes);
BENCHMARK_CAPTURE(measure, mul_const_f32, prim_scale, plain_scale_unit, false)->Apply(levels);
BENCHMARK_CAPTURE(measure, plain_mul_const_f32, prim_scale, plain_scale_unit, true)->Apply(plain_sizes);
BENCHMARK_CAPTURE(measure, sqrt_f32, prim_square_root, plain_sqrt, false)->Apply(levels);
BENCHMARK_CAPTURE(measure, plain_sqrt_f32, prim_square_root, plain_sqrt, true)->Apply(plain_sizes);
BENCHMARK_CAPTURE(measure, copy_f32, prim_copy, plain_copy, false)->Apply(levels);
BENCHMARK_CAPTURE(measure, plain_copy_f32, prim_copy, plain_copy, true)->Apply(plain_sizes);
BENCHMARK_CAPTURE(measure, set_f32, prim_set, plain_set_half, false)->Apply(levels);
BENCHMARK_CAPTURE(measure, plain_set_f32, prim_set, plain_set_half, true)->Apply(plain_sizes);

} // namespace

BENCHMARK_MAIN();
