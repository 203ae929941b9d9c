// RAF load time (read + decode + repair + normalise) of the realistic
// samples, beside LibRaw's open + unpack of the same files in the same run.
// The samples are written once into $TMPDIR/kv_bench_raw (deterministic).
// Every iteration's mosaic checksum must equal the first one, and a raw-only
// load must give exactly the samples that were written.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <libraw/libraw.h>
#include <map>
#include <string>

#include "raw/raf_reader.h"
#include "raw/raw_status.h"
#include "tools/rafwriter/raf_writer.h"

namespace {

namespace rw = kv::rafwriter;

// One generated sample file. ok is set only when the file exists and a raw-only load of it gives
// back exactly the generated mosaic; otherwise error holds the reason, and every case that uses
// this sample skips with that reason.
struct sample {
    std::string path;
    uint64_t pixels = 0;
    bool ok = false;
    std::string error;
};

// XORs each whole 16-bit sample into the hash before multiplying, so the result is not the same as
// a byte-wise hash of the same buffer.
uint64_t checksum(const uint16_t* p, uint64_t n)
{
    uint64_t h = 1469598103934665603ull;
    for (uint64_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

const sample& get_sample(const std::string& name)
{
    // Each name is generated, written and checked only once per process; every later case reuses
    // the entry, including a failed one. References into a std::map stay valid when more names are
    // inserted.
    static std::map<std::string, sample> cache;
    auto it = cache.find(name);
    if (it != cache.end())
        return it->second;
    sample s;
    rw::raf_description d;
    if (name == "xtrans_26mp_compressed") {
        rw::preset_description("xtrans-26mp", &d);
    } else if (name == "bayer_51mp_plain") {
        rw::preset_description("bayer-51mp", &d);
    } else if (name == "bayer_51mp_compressed") {
        rw::preset_description("bayer-51mp", &d);
        d.form = rw::raw_form::compressed;
    }
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = std::string(tmp ? tmp : "/tmp") + "/kv_bench_raw";
    std::filesystem::create_directories(dir);
    s.path = dir + "/" + name + ".RAF";
    s.pixels = uint64_t(d.width) * d.height;
    const auto mosaic = rw::make_scene_mosaic(d, 11);
    // An existing file is not rewritten. The memcmp below still compares it with the mosaic
    // generated in this run, so a file that does not match fails the sample.
    if (!std::filesystem::exists(s.path) && !rw::write_raf_file(s.path, d, mosaic, &s.error)) {
        cache[name] = s;
        return cache[name];
    }
    raw_image_context ctx;
    raf_load_options o;
    // Stops after the raw samples so they can be compared byte for byte (mosaic.size() * 2 bytes
    // of 16-bit samples) with what was written.
    o.stop_before_pixel_steps = true;
    if (load_raf_image(wxString(s.path), &ctx, o) != status_ok || !ctx.mosaic ||
        std::memcmp(ctx.mosaic.get(), mosaic.data(), mosaic.size() * 2) != 0)
        s.error = "raw-only load differs from the written samples";
    else
        s.ok = true;
    cache[name] = s;
    return cache[name];
}

void bm_load_raf(benchmark::State& state, const char* name, bool raw_only)
{
    const sample& s = get_sample(name);
    if (!s.ok) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    uint64_t first = 0;
    for (auto _ : state) {
        raw_image_context ctx;
        raf_load_options o;
        o.stop_before_pixel_steps = raw_only;
        if (load_raf_image(wxString(s.path), &ctx, o) != status_ok || !ctx.mosaic) {
            state.SkipWithError("load failed");
            return;
        }
        // Hashes width × height samples, so it relies on ctx.mosaic holding at least that many.
        const uint64_t sum = checksum(ctx.mosaic.get(), s.pixels);
        if (first == 0)
            first = sum;
        else if (sum != first) {
            state.SkipWithError("checksum changed between iterations");
            return;
        }
    }
    // kIsIterationInvariantRate multiplies by the iteration count and divides by the elapsed time.
    // For example, 26e6 pixels loaded in 0.2 s per iteration gives 130.
    state.counters["MP/s"] = benchmark::Counter(double(s.pixels) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    // Only the low 32 bits are reported, because counters are doubles: they hold any 32-bit
    // integer exactly, but not every 64-bit one.
    state.counters["checksum_lo32"] = double(first & 0xFFFFFFFFu);
}

void bm_libraw(benchmark::State& state, const char* name)
{
    const sample& s = get_sample(name);
    if (!s.ok) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    for (auto _ : state) {
        libraw_data_t* lr = libraw_init(0);
        // Each iteration does a full init, open, unpack and close, so handle setup and teardown
        // are part of the time. A failed handle is still closed before the case skips.
        if (libraw_open_file(lr, s.path.c_str()) != 0 || libraw_unpack(lr) != 0 || !lr->rawdata.raw_image) {
            libraw_close(lr);
            state.SkipWithError("LibRaw failed");
            return;
        }
        // Reads one sample so the unpacked data counts as used before the handle is closed.
        benchmark::DoNotOptimize(lr->rawdata.raw_image[0]);
        libraw_close(lr);
    }
    state.counters["MP/s"] = benchmark::Counter(double(s.pixels) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// Measured in wall-clock time, so time spent waiting on file reads is counted as well as CPU time.
BENCHMARK_CAPTURE(bm_load_raf, xtrans_26mp_compressed, "xtrans_26mp_compressed", false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// Only the X-Trans sample has a raw-only case. Set against the full load above, it shows how long
// read and decode take apart from the later pixel steps.
BENCHMARK_CAPTURE(bm_load_raf, xtrans_26mp_compressed_raw_only, "xtrans_26mp_compressed", true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(bm_libraw, xtrans_26mp_compressed, "xtrans_26mp_compressed")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(bm_load_raf, bayer_51mp_plain, "bayer_51mp_plain", false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(bm_libraw, bayer_51mp_plain, "bayer_51mp_plain")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(bm_load_raf, bayer_51mp_compressed, "bayer_51mp_compressed", false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(bm_libraw, bayer_51mp_compressed, "bayer_51mp_compressed")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
