// Demosaic speed on a 6000 x 4000 synthetic photographic scene: megapixels
// per second of the four routines at 1, 2, 4 and 8 threads. Each run checks
// a checksum of its output against the known result, so a faster version
// that changes the picture fails here.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <vector>

#include "demosaic/demosaic.h"
#include "platform/sysinfo/sysinfo.h"
#include "tools/demosaic_quality/synthetic_scene.h"

using namespace kv::demosaic_quality;

namespace {

// 24 megapixels, the pixel count used for the MP/s rate.
constexpr int bench_width = 6000, bench_height = 4000;

enum routine { xtrans_default, xtrans_alt, bayer_default, bayer_alt };

struct scene_mosaics {
    std::vector<uint16_t> xtrans, bayer;
};

const scene_mosaics& mosaics()
{
    // Built on first use and shared by every benchmark and thread count: the same scene sampled as
    // an X-Trans and as a Bayer mosaic.
    static const scene_mosaics m = [] {
        const rgb_image scene = make_photo_scene(bench_width, bench_height);
        return scene_mosaics{mosaic_of(scene, true), mosaic_of(scene, false)};
    }();
    return m;
}

uint64_t fnv1a(const std::vector<uint16_t>& v)
{
    // Each sample is hashed as two bytes, low byte first, so the checksum depends only on the
    // sample values and not on how the host stores them.
    uint64_t h = 1469598103934665603ull;
    for (uint16_t s : v) {
        h = (h ^ (s & 0xFF)) * 1099511628211ull;
        h = (h ^ (s >> 8)) * 1099511628211ull;
    }
    return h;
}

// Known output checksums, the same for every thread count.
uint64_t expected_checksum(routine r)
{
    static const std::map<int, uint64_t> known = {
        {xtrans_default, 0x3143044ff5f71660ull},
        {xtrans_alt, 0x50b73c00d0e255abull},
        {bayer_default, 0x49d2005b3d647e11ull},
        {bayer_alt, 0xea5ce62ba9d81482ull},
    };
    auto it = known.find(r);
    // A routine without a known checksum gets 0, which makes `run` skip the comparison.
    return it == known.end() ? 0 : it->second;
}

void run(benchmark::State& state, routine r)
{
    const int threads = static_cast<int>(state.range(0));
    const scene_mosaics& m = mosaics();
    std::vector<uint16_t> out(static_cast<size_t>(bench_width) * bench_height * 3);
    // The X-Trans routines take no thread count, so the count is forced for the whole run and set
    // back to 0 after the loop; the Bayer routines also get it as an argument.
    kv::sysinfo::force_active_cpu_count(threads);
    int rc = 0;
    for (auto _ : state) {
        switch (r) {
        case xtrans_default:
        case xtrans_alt:
            // The ternary picks one of two routines with the same signature, then calls it with
            // the shared arguments.
            rc = (r == xtrans_alt ? xtrans_demosaic_alt : xtrans_demosaic)("X-T3", bench_width, bench_height, 0, 0,
                                                                           bench_height, bench_width, 1.0f, 1.0f, 1.0f,
                                                                           xtrans_layout, m.xtrans.data(), out.data());
            break;
        case bayer_default:
        case bayer_alt:
            rc = (r == bayer_alt ? demosaic_bayer_mt_alt
                                 : demosaic_bayer_mt)(bench_width, bench_height, 0, 0, bench_height, bench_width,
                                                      bayer_rggb, 65535, m.bayer.data(), out.data(), threads);
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    kv::sysinfo::force_active_cpu_count(0);
    // The checksum and the return code both come from the last pass; earlier passes write the same
    // buffer.
    const uint64_t sum = fnv1a(out);
    state.counters["MP/s"] = benchmark::Counter(bench_width * static_cast<double>(bench_height) / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
    char label[32];
    std::snprintf(label, sizeof label, "checksum %016llx", static_cast<unsigned long long>(sum));
    state.SetLabel(label);
    const uint64_t want = expected_checksum(r);
    if (rc != 0)
        state.SkipWithError("demosaic failed");
    else if (want != 0 && sum != want)
        state.SkipWithError("output checksum changed");
}

void thread_counts(benchmark::internal::Benchmark* b)
{
    for (int t : {1, 2, 4, 8})
        b->Arg(t);
    // Each 24 MP demosaic is long, so every thread count runs exactly two passes instead of
    // letting the library pick a count.
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
}

} // namespace

// One benchmark per routine, each at 1, 2, 4 and 8 threads.
BENCHMARK_CAPTURE(run, xtrans_demosaic, xtrans_default)->Apply(thread_counts);
BENCHMARK_CAPTURE(run, xtrans_demosaic_alt, xtrans_alt)->Apply(thread_counts);
BENCHMARK_CAPTURE(run, demosaic_bayer_mt, bayer_default)->Apply(thread_counts);
BENCHMARK_CAPTURE(run, demosaic_bayer_mt_alt, bayer_alt)->Apply(thread_counts);

BENCHMARK_MAIN();
