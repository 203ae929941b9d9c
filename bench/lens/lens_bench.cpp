// Lens-correction speed on a 26-megapixel (6240 × 4160) image: megapixels
// per second of the distortion and lateral-CA warp (planes of their own),
// of the distortion-only warp (one position per pixel), and of the vignetting
// correction, on one thread and on every active processor. Every run checks
// the checksum of its output against the first one-thread result, since
// the result must not depend on the thread count. Beside them, the time of
// the one check of the lens models on that image, which each file with
// lens corrections goes through before they are applied or recorded.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "lens/lens.h"
#include "platform/sysinfo/sysinfo.h"
#include "raw/lens_model_check.h"
#include "raw/lens_models.h"

namespace {

constexpr uint64_t bench_width = 6240, bench_height = 4160;

const std::vector<uint16_t>& source()
{
    static const std::vector<uint16_t> img = [] {
        std::vector<uint16_t> v(bench_width * bench_height * 3);
        for (uint64_t r = 0; r < bench_height; ++r)
            for (uint64_t c = 0; c < bench_width; ++c)
                for (uint64_t p = 0; p < 3; ++p)
                    v[(r * bench_width + c) * 3 + p] =
                        uint16_t(30000 + 12000 * std::sin(0.013 * c + 0.7 * p) * std::cos(0.011 * r) +
                                 (((r * 7 + c * 13 + p) * 2654435761u) >> 22));
        return v;
    }();
    return img;
}

uint64_t fnv1a(const std::vector<uint16_t>& v)
{
    uint64_t h = 1469598103934665603ull;
    for (uint16_t s : v) {
        h = (h ^ (s & 0xFF)) * 1099511628211ull;
        h = (h ^ (s >> 8)) * 1099511628211ull;
    }
    return h;
}

enum correction { warp, warp_shared, vignette };

// The vignetting terms: k0..k4, centre x, centre y.
constexpr double vignetting_terms[7] = {0.35, -0.08, 0.02, 0.0, 0.0, 0.5, 0.5};

lens_warp_input warp_input(correction which)
{
    lens_warp_input in;
    in.model = kv::lens::warp_model_per_plane;
    const double k0[3] = {1.0008, 1.0, 0.9993};
    for (int p = 0; p < 3; ++p) {
        in.radial[p][0] = k0[p];
        in.radial[p][1] = -0.045;
        in.radial[p][2] = 0.012;
        in.radial[p][3] = -0.002;
    }
    if (which == warp_shared) { // distortion only: one position per pixel
        in.model = kv::lens::warp_model_single;
        in.radial[0][0] = 1.0;
    }
    in.frame_width = double(bench_width);
    in.frame_height = double(bench_height);
    return in;
}

void run(benchmark::State& state, correction which)
{
    const int threads = static_cast<int>(state.range(0));
    const std::vector<uint16_t>& src = source();
    std::vector<uint16_t> out(src.size());
    rgb16_view sv{const_cast<uint16_t*>(src.data()), bench_width, bench_height, int64_t(bench_width * 6)};
    rgb16_view dv{out.data(), bench_width, bench_height, int64_t(bench_width * 6)};
    const lens_warp_input in = warp_input(which);
    const double* k = vignetting_terms;

    kv::sysinfo::force_active_cpu_count(threads);
    int cancel = 0, rc = 0;
    for (auto _ : state) {
        rc = which == vignette ? correct_vignette(sv, dv, k, 0, &cancel) : warp_image(sv, dv, &in, &cancel);
        benchmark::DoNotOptimize(out.data());
    }
    kv::sysinfo::force_active_cpu_count(0);
    if (rc != 0) {
        state.SkipWithError("correction failed");
        return;
    }
    static std::map<int, uint64_t> first;
    const uint64_t sum = fnv1a(out);
    auto it = first.emplace(which, sum).first;
    if (it->second != sum)
        state.SkipWithError("checksum differs from the one-thread result");
    state.counters["MP/s"] = benchmark::Counter(double(bench_width * bench_height) / 1e6 * double(state.iterations()),
                                                benchmark::Counter::kIsRate);
}

// The one verdict on the lens models (the per-plane warp and the
// vignetting gain), as both stages reach it before correcting or recording.
void check(benchmark::State& state)
{
    const lens_warp_input in = warp_input(warp);
    lens_warp_model model{};
    model.model = lens_model_per_plane;
    model.projection = lens_projection_rectilinear;
    for (int p = 0; p < 3; ++p)
        for (int i = 0; i < 4; ++i)
            model.radial[p][i] = in.radial[p][i];
    model.center_x = model.center_y = 0.5;
    lens_vignette_model vignetting{};
    for (int i = 0; i < 5; ++i)
        vignetting.k[i] = vignetting_terms[i];
    vignetting.center_x = vignetting_terms[5];
    vignetting.center_y = vignetting_terms[6];
    vignetting.table_gain = 1.3;
    bool fits = false;
    for (auto _ : state) {
        fits = kv::lens_check::warp_model_fits_image(model, bench_width, bench_height, bench_width, bench_height) &&
               kv::lens_check::vignette_model_fits_image(vignetting);
        benchmark::DoNotOptimize(fits);
    }
    if (!fits)
        state.SkipWithError("the models fail the check");
}

int all_threads()
{
    return kv::sysinfo::active_cpu_count();
}

} // namespace

BENCHMARK_CAPTURE(run, warp, warp)->Arg(1)->Arg(all_threads())->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(run, warp_distortion_only, warp_shared)
    ->Arg(1)
    ->Arg(all_threads())
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(run, vignette, vignette)->Arg(1)->Arg(all_threads())->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(check)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
