// Writing a 26-megapixel 16-bit RGB DNG (6240 × 4160), uncompressed and
// with lossless JPEG tiles, on one thread and on every thread, beside
// zlib's deflate of the same samples as a yardstick. Rates are of the
// image's bytes (width × height × 6). Each case checks the CRC of the file
// it produced: the bytes must not depend on the thread count or the run.
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "bench/common/noisy_rgb16.h"
#include "dng/vx_dng_buffer_image.h"
#include "dng/vx_dng_host.h"
#include "dng/vx_dng_image_writer.h"
#include "platform/dngsdk/dng_negative.h"
#include "platform/dngsdk/dng_stream.h"
#include "platform/sysinfo/sysinfo.h"

namespace {

constexpr uint32_t width = 6240;
constexpr uint32_t height = 4160;
constexpr uint64_t image_bytes = uint64_t(width) * height * 6;

// A demosaiced-looking image: smooth gradients with sensor-like noise.
const std::vector<uint16_t>& image()
{
    static const std::vector<uint16_t> rgb = kv::bench::noisy_rgb16(width, height);
    return rgb;
}

// Keeps a CRC of the bytes in file order and nothing else.
class crc_stream : public dng_stream {
public:
    uint64_t written() const { return length_; }
    uLong crc()
    {
        flush();
        uLong c = crc32(0, nullptr, 0);
        for (const auto& [offset, piece] : pieces_)
            c = crc32_combine(c, piece.first, piece.second);
        return c;
    }

protected:
    uint64_t do_get_length() override { return length_; }
    void do_read(void*, uint32_t, uint64_t) override { dng_throw(dng_error_read_file); }
    void do_write(const void* data, uint32_t count, uint64_t offset) override
    {
        // The header and IFDs are written last, over their own range; every
        // range is written once.
        pieces_[offset] = {crc32(0, static_cast<const Bytef*>(data), count), z_off_t(count)};
        length_ = std::max<uint64_t>(length_, offset + count);
    }

private:
    uint64_t length_ = 0;
    std::map<uint64_t, std::pair<uLong, z_off_t>> pieces_;
};

uLong write_once(bool lossless, uint64_t& file_bytes)
{
    const std::vector<uint16_t>& rgb = image();
    vx_dng_host host;
    host.set_save_dng_version(dng_version_1_4_0_0);
    dng_negative negative(host);
    negative.set_stage3_image(std::make_unique<vx_dng_buffer_image>(dng_rect(0, 0, height, width), 3, ttShort,
                                                                    const_cast<uint16_t*>(rgb.data()), 0, false));
    negative.set_color_channels(3);
    negative.set_model_name("Fujifilm X-T3");
    negative.set_default_crop_size(dng_urational(width, 1), dng_urational(height, 1));
    dng_metadata metadata;
    crc_stream stream;
    vx_dng_image_writer writer;
    writer.write_dng_to_stream(host, stream, negative, metadata, nullptr, dng_version_1_1_0_0, dng_version_1_4_0_0,
                               !lossless, 16, lossless ? 1 : 0, reinterpret_cast<const uint8_t*>(rgb.data()),
                               uint32_t(image_bytes));
    file_bytes = stream.written();
    return stream.crc();
}

void bm_write_dng(benchmark::State& state)
{
    const bool lossless = state.range(0) != 0;
    const int threads = state.range(1) ? int(std::thread::hardware_concurrency()) : 1;
    kv::sysinfo::force_active_cpu_count(threads);
    static std::map<bool, uLong> reference;
    image();
    uLong crc = 0;
    uint64_t file_bytes = 1;
    for (auto _ : state)
        crc = write_once(lossless, file_bytes);
    kv::sysinfo::force_active_cpu_count(0);
    auto [it, fresh] = reference.emplace(lossless, crc);
    if (!fresh && it->second != crc)
        state.SkipWithError("output differs between runs or thread counts");
    state.SetBytesProcessed(int64_t(state.iterations() * image_bytes));
    state.counters["threads"] = threads;
    state.counters["ratio"] = double(image_bytes) / double(file_bytes);
    state.counters["crc"] = double(crc);
}

void bm_deflate(benchmark::State& state)
{
    const std::vector<uint16_t>& rgb = image();
    const int level = int(state.range(0));
    std::vector<Bytef> out(compressBound(uLong(image_bytes)));
    uLong crc = 0;
    for (auto _ : state) {
        uLongf size = uLongf(out.size());
        if (compress2(out.data(), &size, reinterpret_cast<const Bytef*>(rgb.data()), uLong(image_bytes), level) != Z_OK)
            state.SkipWithError("deflate failed");
        crc = crc32(0, out.data(), uInt(size));
        state.counters["ratio"] = double(image_bytes) / double(size);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * image_bytes));
    state.counters["crc"] = double(crc);
}

} // namespace

BENCHMARK(bm_write_dng)
    ->ArgNames({"lossless", "all_threads"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);
BENCHMARK(bm_deflate)->ArgName("level")->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK_MAIN();
