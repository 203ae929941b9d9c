// Decode rate of corlanedec beside LibRaw's unpack of the same strip in a
// minimal RAF, for a 26-megapixel X-Trans and a 51-megapixel Bayer lossless
// stream. Both check the decoded mosaic against the encoder's input.
#include <benchmark/benchmark.h>
#include <libraw/libraw.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "corlanedec/CorlaneDec_API.h"
#include "tools/corlane_encoder/corlane_encoder.h"
#include "tools/corlane_encoder/minimal_raf.h"

namespace {

namespace enc = kv::corlane;

// One test image made once: the encoder's 14-bit input mosaic, its lossless stream for corlanedec,
// and that stream wrapped in a minimal RAF for LibRaw, so both decoders read the same compressed
// data.
struct fixture {
    int width = 0, height = 0;
    std::vector<uint16_t> mosaic;
    std::vector<uint8_t> stream;
    std::vector<uint8_t> raf;
};

// 0: 26 MP X-Trans (X-T3), 1: 51 MP Bayer (GFX 50S); 14 bits, lossless.
const fixture& get_fixture(int which)
{
    // Cached by `which`, so the costly synthesis and encoding run once per image for both
    // benchmarks; references stay valid because std::map never moves its elements when more are
    // inserted.
    static std::map<int, fixture> made;
    auto it = made.find(which);
    if (it != made.end())
        return it->second;
    fixture f;
    const bool xtrans = which == 0;
    f.width = xtrans ? 6240 : 8256;
    f.height = xtrans ? 4170 : 6192;
    f.mosaic = enc::synthetic_mosaic(f.width, f.height, 14, 11, 60);
    enc::encode_options o;
    o.cfa_type = xtrans ? enc::cfa_xtrans : enc::cfa_bayer;
    o.bits = 14;
    enc::encode_result r;
    std::string error;
    // Without a stream nothing can be measured, so a failed encode ends the whole run.
    if (!enc::encode_stream(f.mosaic.data(), f.width, f.height, o, &r, &error))
        std::abort();
    f.stream = std::move(r.stream);
    f.raf = enc::wrap_in_minimal_raf(f.stream, xtrans ? "X-T3" : "GFX 50S");
    return made.emplace(which, std::move(f)).first->second;
}

void set_rate(benchmark::State& state, const fixture& f)
{
    // An iteration-invariant rate is multiplied by the iteration count and divided by the time,
    // giving megapixels per second: 6240 x 4170 is about 26.0 MP, so 100 ms per decode reads as
    // about 260 MP/s.
    state.counters["MP/s"] =
        benchmark::Counter(double(f.width) * f.height / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(std::to_string(f.width) + "x" + std::to_string(f.height));
}

void corlanedec_decode(benchmark::State& state)
{
    const fixture& f = get_fixture(int(state.range(0)));
    // Buffers are made outside the loop so that only the work of the decoder is timed; uint64_t
    // elements give the work memory 8-byte alignment.
    std::vector<uint64_t> work(CORLANEDEC_WORK_SIZE / 8);
    std::vector<uint16_t> out(f.mosaic.size());
    for (auto _ : state) {
        // Each pass runs the whole Init, Decode, Finish sequence with fresh parameters, so the
        // timing includes setup.
        CorlaneDecParam p{};
        p.workSize = CORLANEDEC_WORK_SIZE;
        p.workMemory = work.data();
        p.data = f.stream.data();
        p.dataSize = uint32_t(f.stream.size());
        CorlaneDecInfo info{};
        if (CorlaneDecInit(&info, &p) != 0)
            state.SkipWithError("init failed");
        p.output = out.data();
        if (CorlaneDecode(&p) != 0)
            state.SkipWithError("decode failed");
        CorlaneDecFinish(&p);
        benchmark::DoNotOptimize(out.data());
    }
    // Compared once after the loop, on the last pass's output, so the comparison costs no measured
    // time.
    if (out != f.mosaic)
        state.SkipWithError("decoded mosaic differs from the encoder's input");
    set_rate(state, f);
}

struct libraw_closer {
    void operator()(libraw_data_t* lr) const { libraw_close(lr); }
};

void libraw_unpack_same_raf(benchmark::State& state)
{
    const fixture& f = get_fixture(int(state.range(0)));
    bool same = false;
    for (auto _ : state) {
        // Opening the buffer, checking and closing are paused so that only libraw_unpack is timed.
        state.PauseTiming();
        std::unique_ptr<libraw_data_t, libraw_closer> lr(libraw_init(0));
        if (libraw_open_buffer(lr.get(), const_cast<uint8_t*>(f.raf.data()), f.raf.size()) != LIBRAW_SUCCESS)
            state.SkipWithError("libraw_open_buffer failed");
        state.ResumeTiming();
        if (libraw_unpack(lr.get()) != LIBRAW_SUCCESS)
            state.SkipWithError("libraw_unpack failed");
        state.PauseTiming();
        const auto& s = lr->sizes;
        // raw_pitch counts bytes, so half of it is samples per row; rows are compared one at a
        // time because the pitch may be wider than the image.
        same = lr->rawdata.raw_image != nullptr && s.raw_width == f.width && s.raw_height == f.height;
        for (int y = 0; same && y < f.height; ++y)
            same = std::memcmp(lr->rawdata.raw_image + size_t(y) * (s.raw_pitch / 2),
                               f.mosaic.data() + size_t(y) * f.width, size_t(f.width) * 2) == 0;
        lr.reset();
        state.ResumeTiming();
    }
    // `same` holds only the last pass's result.
    if (!same)
        state.SkipWithError("LibRaw's mosaic differs from the encoder's input");
    set_rate(state, f);
}

} // namespace

// Argument 0 is the X-Trans image and 1 the Bayer one, labelled bayer:0 and bayer:1; wall-clock
// time is reported.
BENCHMARK(corlanedec_decode)->Arg(0)->Arg(1)->ArgName("bayer")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(libraw_unpack_same_raf)->Arg(0)->Arg(1)->ArgName("bayer")->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
