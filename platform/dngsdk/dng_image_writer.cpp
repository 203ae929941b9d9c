/*
 * Writes an image's tiles to a stream. write_image runs a task whose process calls pull tile
 * indices from a shared counter. Each call fetches its tile in the encoding's sample type, with
 * edge repeat, and encodes it outside any lock. It then waits its turn so the tiles reach the
 * stream in index order, recording each tile's offset and byte count in the tag set. Any failure
 * sets a shared flag that stops and wakes the other calls, and finish checks that every tile was
 * written.
 */
#include "platform/dngsdk/dng_image_writer.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/dngsdk/dng_abort_sniffer.h"
#include "platform/dngsdk/dng_area_task.h"
#include "platform/dngsdk/dng_exceptions.h"
#include "platform/dngsdk/dng_host.h"
#include "platform/dngsdk/dng_image.h"
#include "platform/dngsdk/dng_jpeg.h"
#include "platform/dngsdk/dng_memory.h"
#include "platform/dngsdk/dng_safe_arithmetic.h"
#include "platform/dngsdk/dng_stream.h"
#include "platform/dngsdk/dng_tiff.h"

// The base writer leaves metadata unchanged.
void dng_image_writer::clean_up_metadata(dng_host&, dng_metadata&, uint32_t, const char*) { }

namespace {

// The sample type tiles are fetched in for encoding.
uint32_t fetch_type(const dng_ifd& ifd, const dng_image& image)
{
    // Lossless JPEG is fed 16-bit samples and lossy JPEG 8-bit samples. Other compressions fetch
    // bytes up to 8 bits, and beyond that floats for a float image or shorts otherwise.
    switch (ifd.compression) {
    case ccJPEG:
        return ttShort;
    case ccLossyJPEG:
        return ttByte;
    default:
        return ifd.bits_per_sample[0] <= 8 ? ttByte : (image.pixel_type() == ttFloat ? ttFloat : ttShort);
    }
}

// The JPEG quality and chroma rule of a lossy tile.
void lossy_quality(const dng_ifd& ifd, int& quality, bool& full_chroma)
{
    const int32_t q = ifd.compression_quality;
    // Qualities 100…200 give JPEG quality q − 100 with full chroma, so 150 gives 50.
    if (q >= 100 && q <= 200) {
        quality = q - 100;
        full_chroma = true;
    } else {
        // Preview scale 0…12 onto JPEG quality, chroma sampled 2×2.
        const int32_t p = q < 0 ? 10 : (q > 12 ? 12 : q);
        static const int table[13] = {25, 35, 45, 55, 65, 70, 75, 80, 85, 90, 95, 97, 99};
        quality = table[p];
        full_chroma = false;
    }
}

// Encodes one tile of the image (area in image coordinates, full tile size)
// into out, using `pixels` as fetch scratch.
void encode_tile(const dng_ifd& ifd, const dng_image& image, const dng_rect& area, std::vector<uint8_t>& pixels,
                 std::vector<uint8_t>& out, bool little_endian)
{
    const uint32_t type = fetch_type(ifd, image);
    const uint32_t planes = image.planes();
    dng_pixel_buffer buffer;
    // The scratch holds one unpadded full tile, so row_step is width × planes. Parts of an edge
    // tile beyond the image are filled by repeating edge pixels.
    pixels.resize(dng_pixel_buffer::buffer_size(type, area.size(), planes, false));
    buffer.set_interleaved(area, 0, planes, type, pixels.data(), false);
    image.get(buffer, dng_image::edge_repeat);
    const uint32_t w = area.W();
    const uint32_t h = area.H();
    out.clear();
    switch (ifd.compression) {
    case ccJPEG:
        dng_encode_lossless_jpeg(static_cast<const uint16_t*>(buffer.data), w, h, planes, buffer.row_step,
                                 ifd.bits_per_sample[0], out);
        break;
    case ccLossyJPEG: {
        int quality;
        bool full_chroma;
        lossy_quality(ifd, quality, full_chroma);
        dng_encode_baseline_jpeg(static_cast<const uint8_t*>(buffer.data), w, h, planes, buffer.row_step, quality,
                                 full_chroma, out);
        break;
    }
    case ccUncompressed: {
        // Only 8, 16 and 32 bits per sample are copied out here, and other depths throw.
        if (ifd.bits_per_sample[0] != 8 && ifd.bits_per_sample[0] != 16 && ifd.bits_per_sample[0] != 32)
            dng_throw_program_error("Uncompressed tiles of this bit depth are written by the caller");
        const uint8_t* p = static_cast<const uint8_t*>(buffer.data);
        // The whole fetch buffer is the tile's bytes. For a big-endian stream, each 2-byte sample
        // is swapped, and each 4-byte sample has its bytes reversed.
        out.assign(p, p + pixels.size());
        if (!little_endian && buffer.pixel_size == 2)
            for (size_t i = 0; i + 1 < out.size(); i += 2)
                std::swap(out[i], out[i + 1]);
        if (!little_endian && buffer.pixel_size == 4)
            for (size_t i = 0; i + 3 < out.size(); i += 4) {
                std::swap(out[i], out[i + 3]);
                std::swap(out[i + 1], out[i + 2]);
            }
        break;
    }
    default:
        dng_throw(dng_error_bad_format, "Unsupported compression");
    }
}

// Encodes tiles from a shared queue on every thread the host gives it and
// writes them in tile order. process() ignores its tile argument: each call
// drains the queue, so the host may call it once per thread or once per
// tile of the area.
class write_tiles_task final : public dng_area_task {
public:
    write_tiles_task(const dng_ifd& ifd, dng_basic_tag_set& tags, dng_stream& stream, const dng_image& image)
        : dng_area_task("dng_write_tiles"), ifd_(ifd), tags_(tags), stream_(stream), image_(image),
          count_(ifd.tile_count())
    {
        // The thread count is capped at the tile count, with at least 1.
        max_threads_ = count_ ? count_ : 1;
        min_task_area_ = 1;
        max_tile_size_ = dng_point(int32_t(ifd.tile_length), int32_t(ifd.tile_width));
    }

    void process(uint32_t, const dng_rect&, dng_abort_sniffer* sniffer) override
    {
        // The scratch vectors are reused across every tile this call encodes.
        std::vector<uint8_t> pixels, out;
        try {
            for (;;) {
                dng_abort_sniffer::sniff_for_abort(sniffer);
                // Stops once another call has failed.
                if (failed_.load())
                    return;
                // fetch_add gives each index to exactly one call, and an index past the count ends
                // the call.
                const uint32_t index = next_.fetch_add(1);
                if (index >= count_)
                    return;
                encode_tile(ifd_, image_, ifd_.tile_area(index), pixels, out, !stream_.big_endian());
                std::unique_lock<std::mutex> lock(mutex_);
                // Waits until every earlier tile is in the stream, so tiles are written in index
                // order. A failure also wakes the wait, so no call stays blocked.
                turn_.wait(lock, [&] { return written_ == index || failed_.load(); });
                if (failed_.load())
                    return;
                // Offsets are taken under the lock, right before the write, so they match the
                // stream.
                const uint64_t offset = stream_.position();
                stream_.put(out.data(), out.size());
                // Odd-length tiles get one pad byte so the next tile starts at an even offset. The
                // recorded byte count excludes the pad.
                if (out.size() & 1)
                    stream_.put_uint8(0);
                tags_.set_tile_offset(index, offset);
                tags_.set_tile_byte_count(index, out.size());
                // Advancing written_ and waking all waiters lets the call holding the next index
                // write.
                ++written_;
                turn_.notify_all();
            }
        } catch (...) {
            {
                // failed_ is set under the mutex so a waiter cannot check its predicate and then
                // miss this notify. The exception is then rethrown to the host.
                std::lock_guard<std::mutex> lock(mutex_);
                failed_.store(true);
            }
            turn_.notify_all();
            throw;
        }
    }

    void finish(uint32_t) override
    {
        // Without a failure, every tile must have been written by now.
        if (!failed_.load() && written_ != count_)
            dng_throw_program_error("Tiles left unwritten");
    }

private:
    const dng_ifd& ifd_;
    dng_basic_tag_set& tags_;
    dng_stream& stream_;
    const dng_image& image_;
    const uint32_t count_;
    std::atomic<uint32_t> next_{0};
    std::atomic<bool> failed_{false};
    std::mutex mutex_;
    std::condition_variable turn_;
    // Guarded by mutex_.
    uint32_t written_ = 0;
};

} // namespace

void dng_image_writer::write_image(dng_host& host, const dng_ifd& ifd, dng_basic_tag_set& tags, dng_stream& stream,
                                   const dng_image& image, uint32_t)
{
    // An IFD without tiles writes nothing.
    if (ifd.tile_count() == 0)
        return;
    write_tiles_task task(ifd, tags, stream, image);
    // process ignores its tile, so however the host splits the bounds, the calls together drain
    // the whole queue.
    host.run_area_task(task, image.bounds());
}
