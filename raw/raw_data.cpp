/*
 * Turns the RAF's raw strip into the context's 16-bit mosaic, then adjusts its samples.
 * read_raw_strip chooses a path by raw_format: plain little-endian 16-bit samples are read
 * straight into the mosaic, 12- or 14-bit packed samples are unpacked from a buffered strip, or
 * the data is handed to LibRaw or to the CorlaneDec decoder. When the header left the form to be
 * detected, the strip length decides between the first two. Every path sizes the mosaic through
 * allocate_mosaic, with a row step of 2 x raw_width bytes. run_pixel_steps then repairs or
 * equalises the mosaic, normalises or shifts it, and rewrites the black and white levels to match.
 */
#include "raw/raw_data.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include <libraw/libraw.h>

#include "platform/dispatch/parallel_runner.h"
#include "platform/sysinfo/sysinfo.h"
#include "primitives/dispatch/checked_size.h"
#include "primitives/dispatch/owned_buffer.h"
#include "primitives/dispatch/prim_memory.h"
#include "primitives/vector/prim_vec_arith.h"
#include "primitives/vector/prim_vec_convert.h"
#include "raw/camera_table.h"
#include "raw/raf_io.h"
#include "raw/raw_image_context.h"
#include "raw/raw_status.h"

#include "corlanedec/CorlaneDec_API.h"

namespace {

// Buffers allocated here with std::malloc. The strip and mosaic come from prim_malloc instead.
template <typename T>
using heap_ptr = kv::owned_buffer<T, kv::release_with_free>;

// Size of the decoder's work memory, passed as workSize and allocated afresh for each decode.
constexpr uint32_t decoder_work_size = 552960;

// Allocates a mosaic of raw_width x raw_height into the context.
int allocate_mosaic(raw_image_context* ctx)
{
    uint64_t samples = 0, bytes = 0;
    // Example: 6160 x 4032 is 24,837,120 samples, or 49,674,240 bytes, well under INT32_MAX. A
    // zero width or height gives 0 bytes, which is also refused.
    if (!kv::checked_mul(ctx->raw_width, ctx->raw_height, &samples) || !kv::checked_mul(samples, 2, &bytes) ||
        bytes == 0 || bytes > uint64_t(INT32_MAX))
        return status_memory; // more than the allocator can give
    auto* m = static_cast<uint16_t*>(prim_malloc(int32_t(bytes)));
    // The pointer is stored before the null check, so a failed allocation leaves mosaic null.
    ctx->mosaic.reset(m);
    if (!m)
        return status_memory;
    ctx->mosaic_step = 2 * ctx->raw_width;
    // The decoder fills the mosaic on one thread; its fresh pages are
    // faulted in on all of them first.
    kv::dispatch::touch_pages(m, size_t(bytes), kv::sysinfo::worker_thread_count());
    return status_ok;
}

// Reads the raw data block into fresh memory. The block is checked against
// the file before anything is allocated (a damaged length cannot ask for
// gigabytes), and its pages are faulted in on all threads before the one
// read fills them. status_ok, or `memory`, `out_of_file` or `short_read`.
struct strip_read {
    kv::owned_buffer<uint8_t, kv::release_with_prim_free> data;
    int status = status_ok;
};
strip_read read_data_block(const raw_image_context* ctx, const kv::raf_io& io, int memory, int out_of_file,
                           int short_read)
{
    strip_read r;
    // A zero raw_length still allocates one byte, so prim_malloc never gets a zero size. The range
    // check and the read both use the true length.
    const uint32_t bytes = ctx->raw_length ? ctx->raw_length : 1;
    if (!kv::range_inside(ctx->raw_offset, ctx->raw_length, io.size())) {
        r.status = out_of_file;
        return r;
    }
    // The comma expression resets first, then tests the new pointer.
    if (bytes > uint32_t(INT32_MAX) || !(r.data.reset(static_cast<uint8_t*>(prim_malloc(int32_t(bytes)))), r.data)) {
        r.status = memory;
        return r;
    }
    kv::dispatch::touch_pages(r.data.get(), bytes, kv::sysinfo::worker_thread_count());
    if (!io.read(ctx->raw_offset, r.data.get(), ctx->raw_length))
        r.status = short_read;
    return r;
}

uint64_t sample_count(const raw_image_context* ctx)
{
    return uint64_t(ctx->raw_width) * ctx->raw_height;
}

// The mosaic holds little-endian samples as read; swap on a big-endian host.
void samples_from_le(uint16_t* p, uint64_t n)
{
    if constexpr (std::endian::native == std::endian::big) {
        for (uint64_t i = 0; i < n; ++i)
            p[i] = uint16_t(p[i] << 8 | p[i] >> 8);
    } else {
        (void)p;
        (void)n;
    }
}

} // namespace

// Takes little-endian 32-bit words, appends each below the bits already held, and cuts samples
// from the top. Example with 12 bits: samples 0 and 1 are the word's top 24 bits. Sample 2 finds 8
// bits left, loads the next word to hold 40, and takes the top 12. Bytes past len read as zero.
void unpack_msb_words(const uint8_t* src, uint64_t len, int bits, uint16_t* dst, uint64_t count)
{
    uint64_t acc = 0;
    int held = 0;
    uint64_t pos = 0;
    const uint32_t mask = (1u << bits) - 1;
    for (uint64_t i = 0; i < count; ++i) {
        if (held < bits) {
            uint32_t w = 0;
            if (pos + 4 <= len) {
                w = uint32_t(src[pos]) | uint32_t(src[pos + 1]) << 8 | uint32_t(src[pos + 2]) << 16 |
                    uint32_t(src[pos + 3]) << 24;
            } else {
                for (int k = 0; k < 4; ++k)
                    if (pos + k < len)
                        w |= uint32_t(src[pos + k]) << (8 * k);
            }
            pos += 4;
            acc = (acc << 32) | w;
            held += 32;
        }
        held -= bits;
        dst[i] = uint16_t((acc >> held) & mask);
        // Keeps only the bits still held, so acc stays under 32 + bits bits and the next shift by
        // 32 cannot lose any.
        acc &= (uint64_t(1) << held) - 1;
    }
}

// Each 3 bytes, read little-endian, give two samples: the low 12 bits first, then the high 12.
// Example: 01 23 45 gives v = 0x452301, so the samples are 0x301 and 0x452. With an odd count, the
// last group writes only one sample.
void unpack_12bit_triplets(const uint8_t* src, uint64_t len, uint16_t* dst, uint64_t count)
{
    for (uint64_t i = 0; i < count; i += 2) {
        const uint64_t g = (i / 2) * 3;
        uint32_t v = 0;
        for (int k = 0; k < 3; ++k)
            if (g + k < len)
                v |= uint32_t(src[g + k]) << (8 * k);
        dst[i] = uint16_t(v & 0xFFF);
        if (i + 1 < count)
            dst[i + 1] = uint16_t(v >> 12);
    }
}

// Reads the strip, mapping its errors to decoder statuses, then initialises the decoder on it. The
// stream's size must equal the container's, and the mosaic is allocated only after that check.
int decode_compressed_raf(raw_image_context* ctx)
{
    const kv::raf_io io(ctx);
    const strip_read strip = read_data_block(ctx, io, status_memory, status_decoder_seek, status_decoder_short_read);
    if (strip.status != status_ok)
        return strip.status;
    heap_ptr<uint8_t> work(static_cast<uint8_t*>(std::malloc(decoder_work_size)));
    if (!work)
        return status_decoder_no_memory;

    CorlaneDecParam param{};
    param.workSize = decoder_work_size;
    param.dataSize = ctx->raw_length;
    param.workMemory = work.get();
    param.data = strip.data.get();
    param.output = nullptr;
    CorlaneDecInfo info{};
    // CorlaneDecFinish runs after every CorlaneDecInit, on every path.
    struct finisher {
        CorlaneDecParam* p;
        ~finisher() { CorlaneDecFinish(p); }
    } finish{&param};
    if (CorlaneDecInit(&info, &param) != 0 || info.width != ctx->raw_width || info.height != ctx->raw_height)
        return status_decoder_init;
    // The stream's layout must be the one the model's pattern describes.
    const bool stream_xtrans = info.cfaType == CORLANEDEC_CFA_XTRANS;
    // A stream marked X-Trans needs filters 9, and any other stream needs filters other than 9.
    if (stream_xtrans != (ctx->filters == 9))
        return status_decoder_init;
    if (int s = allocate_mosaic(ctx); s != status_ok)
        return s;
    param.output = ctx->mosaic.get();
    if (CorlaneDecode(&param) != 0)
        return status_decoder_decode;
    return status_ok;
}

// Copies the whole opened file into memory, lets LibRaw unpack it from there, checks that LibRaw's
// raw size and pitch match the container, and copies the result into a fresh mosaic. close_lr
// releases LibRaw on every return.
int read_raw_libraw(raw_image_context* ctx)
{
    libraw_data_t* lr = libraw_init(0);
    if (!lr)
        return status_libraw_failed;
    struct closer {
        libraw_data_t* lr;
        ~closer() { libraw_close(lr); }
    } close_lr{lr};
    libraw_set_memerror_handler(lr, nullptr, nullptr);
    libraw_set_exifparser_handler(lr, nullptr, nullptr);
    libraw_set_dataerror_handler(lr, nullptr, nullptr);
    libraw_set_progress_handler(lr, nullptr, nullptr);
    // LibRaw reads the bytes of the RAF the load opened, never the file by
    // its name again: the name could lead elsewhere by now.
    const kv::raf_io io(ctx);
    if (io.size() <= 0)
        return status_libraw_failed;
    const size_t size = static_cast<size_t>(io.size());
    heap_ptr<uint8_t> bytes(static_cast<uint8_t*>(std::malloc(size)));
    if (!bytes)
        return status_memory;
    if (!io.read(0, bytes.get(), size))
        return status_libraw_failed;
    if (libraw_open_buffer(lr, bytes.get(), size) != 0 || libraw_unpack(lr) != 0)
        return status_libraw_failed;
    const auto& sz = lr->rawdata.sizes;
    // The pitch must be exactly 2 x raw_width, so one memcpy of pitch x height bytes fills the
    // mosaic with its own row step.
    if (!lr->rawdata.raw_image || sz.raw_width != ctx->raw_width || sz.raw_height != ctx->raw_height ||
        uint64_t(sz.raw_pitch) != 2ull * ctx->raw_width)
        return status_libraw_failed;
    if (int s = allocate_mosaic(ctx); s != status_ok)
        return s;
    std::memcpy(ctx->mosaic.get(), lr->rawdata.raw_image, size_t(sz.raw_pitch) * sz.raw_height);
    return status_ok;
}

int read_raw_strip(raw_image_context* ctx)
{
    const uint64_t samples = sample_count(ctx);
    if (ctx->raw_format == raw_format_detect) {
        // Example at 6160 x 4032: a length of 49,674,240 means u16. At 14 bits, 43,464,960 means
        // packed. Any other length is refused.
        if (ctx->raw_length == 2 * samples)
            ctx->raw_format = raw_format_u16;
        else if (ctx->raw_length == uint64_t(ctx->bits_per_sample) * samples / 8)
            ctx->raw_format = raw_format_packed;
        else
            return status_unsupported;
    }
    const kv::raf_io io(ctx);
    switch (ctx->raw_format) {
    case raw_format_u16: {
        if (int s = allocate_mosaic(ctx); s != status_ok)
            return s;
        if (!io.read(ctx->raw_offset, ctx->mosaic.get(), size_t(2 * samples)))
            return status_unsupported; // a short read never leaves stale samples behind
        samples_from_le(ctx->mosaic.get(), samples);
        return status_ok;
    }
    case raw_format_packed: {
        // Only 12- and 14-bit samples are packed.
        const int bits = ctx->bits_per_sample;
        if (bits != 12 && bits != 14)
            return status_unsupported;
        if (int s = allocate_mosaic(ctx); s != status_ok)
            return s;
        const strip_read strip = read_data_block(ctx, io, status_memory, status_unsupported, status_unsupported);
        if (strip.status != status_ok)
            return strip.status;
        // 14-bit samples are always unpacked as MSB words. For 12-bit samples, the camera table's
        // packing decides.
        if (bits == 14 || kv::cameras::camera_for(ctx->model).packing == kv::cameras::packed_12bit::msb_words)
            unpack_msb_words(strip.data.get(), ctx->raw_length, bits, ctx->mosaic.get(), samples);
        else
            unpack_12bit_triplets(strip.data.get(), ctx->raw_length, ctx->mosaic.get(), samples);
        return status_ok;
    }
    case raw_format_libraw:
        return read_raw_libraw(ctx);
    case raw_format_corlanedec:
        return decode_compressed_raf(ctx);
    default:
        return status_unsupported;
    }
}

// The threshold is the lowest black plus a twelfth of the highest white. Example: 1024 + 16383/12
// = 1024 + 1365 = 2389. The walk goes over 3x3 blocks, starting at row s (0..2, set from the
// pattern). For each block whose centre is below the threshold, two diagonal scores are built from
// neighbour differences, and any corner above the score for its diagonal is replaced by the
// centre.
void xtrans_repair(raw_image_context* ctx)
{
    const uint32_t w = ctx->raw_width, h = ctx->raw_height;
    if (w < 3 || h < 3 || !ctx->mosaic)
        return;
    const uint16_t min_black = *std::min_element(ctx->black_level, ctx->black_level + 4);
    const uint16_t max_white = *std::max_element(ctx->white_level, ctx->white_level + 4);
    const int k = uint16_t(min_black + max_white / 12);
    uint32_t s = (ctx->xtrans_pattern[0] == 0 || ctx->xtrans_pattern[0] == 2) ? 1 : 0;
    const uint8_t below = ctx->xtrans_pattern[6 * (s + 1)];
    if (below == 1 || below == 3)
        ++s;
    uint16_t* m = ctx->mosaic.get();
    for (uint32_t r = s; r + 2 < h; r += 3) {
        uint16_t* r0 = m + size_t(r) * w;
        uint16_t* r1 = r0 + w;
        uint16_t* r2 = r1 + w;
        for (uint32_t c = 0; c + 2 < w; c += 3) {
            const int C = r1[c + 1];
            if (C >= k)
                continue;
            const int TL = r0[c], T = r0[c + 1], TR = r0[c + 2];
            const int L = r1[c], R = r1[c + 2];
            const int BL = r2[c], B = r2[c + 1], BR = r2[c + 2];
            const int A = C + 8 * (std::abs(T - L) + std::abs(TL - C) + std::abs(B - R) + std::abs(BR - C));
            const int D = C + 8 * (std::abs(T - R) + std::abs(TR - C) + std::abs(BL - C) + std::abs(B - L));
            if (D < TL)
                r0[c] = uint16_t(C);
            if (A < TR)
                r0[c + 2] = uint16_t(C);
            if (A < BL)
                r2[c] = uint16_t(C);
            if (D < BR)
                r2[c + 2] = uint16_t(C);
        }
    }
}

// Raises the samples of each 2x2 cell position so that all four reach the highest black level,
// saturating at 65535, then sets every level to that maximum. The table row is chosen by the low
// two 2-bit fields of filters. Example: fields 0 and 1 pick {0,1,3,2}. Blacks 1024, 1024, 1028,
// 1024 then add 4, 4, 4 and 0.
void bayer_equalise_black(raw_image_context* ctx)
{
    if (!ctx->mosaic)
        return;
    const uint16_t mx = *std::max_element(ctx->black_level, ctx->black_level + 4);
    const uint32_t c00 = ctx->filters & 3, c01 = (ctx->filters >> 2) & 3;
    // Black-level entry of each cell position (0,0), (0,1), (1,0), (1,1).
    static const uint8_t table[8][4] = {
        {0, 1, 3, 2}, {0, 3, 1, 2}, {1, 0, 2, 3}, {1, 2, 0, 3}, {2, 1, 3, 0}, {2, 3, 1, 0}, {3, 0, 2, 1}, {3, 2, 0, 1},
    };
    const bool first =
        (c00 == 0 && c01 == 1) || (c00 == 1 && c01 == 0) || (c00 == 2 && c01 == 1) || (c00 == 3 && c01 == 0);
    const uint8_t* entry = table[c00 * 2 + (first ? 0 : 1)];
    uint16_t add[4];
    for (int p = 0; p < 4; ++p)
        add[p] = uint16_t(mx - ctx->black_level[entry[p]]);
    const uint32_t w = ctx->raw_width, h = ctx->raw_height;
    uint16_t* m = ctx->mosaic.get();
    for (uint32_t r = 0; r < h; ++r) {
        uint16_t* row = m + size_t(r) * w;
        const uint16_t a0 = add[(r & 1) * 2], a1 = add[(r & 1) * 2 + 1];
        for (uint32_t c = 0; c < w; ++c) {
            const uint32_t v = uint32_t(row[c]) + ((c & 1) ? a1 : a0);
            row[c] = uint16_t(v > 65535 ? 65535 : v);
        }
    }
    for (auto& l : ctx->black_level)
        l = mx;
}

// Only channel 0's levels are used, which is why run_pixel_steps equalises per-channel blacks
// first. Example: black 1024 and white 16383 give a scale of 65535/15359 ≈ 4.2669. Sample 1024
// becomes 0, 2048 becomes 4369, and 16383 becomes 65535.
int normalise_mosaic(raw_image_context* ctx)
{
    const uint16_t b = ctx->black_level[0], w = ctx->white_level[0];
    if (b == 0 && w == 65535)
        return status_ok;
    if (w <= b)
        return status_unsupported; // no range to stretch
    if (!ctx->mosaic)
        return status_memory;
    constexpr int32_t chunk = 4096;
    // One 4096-float buffer is reused for every chunk, which keeps each primitive call's length
    // within int32.
    const kv::owned_buffer<float, kv::release_with_prim_free> buf(prim_vec_malloc_f32(chunk));
    if (!buf)
        return status_memory;
    const float scale = float(65535.0 / double(w - b));
    uint16_t* m = ctx->mosaic.get();
    const uint64_t n = sample_count(ctx);
    for (uint64_t at = 0; at < n; at += chunk) {
        const int32_t len = int32_t(std::min<uint64_t>(chunk, n - at));
        uint16_t* p = m + at;
        // Subtract black (saturating at 0), widen, scale.
        if (int s = prim_vec_sub_const_scaled_inplace_u16(b, p, len, 0); s < 0)
            return s;
        if (int s = prim_vec_convert_u16_f32(p, buf.get(), len); s < 0)
            return s;
        if (int s = prim_vec_mul_const_inplace_f32(scale, buf.get(), len); s < 0)
            return s;
        // Round halves away from zero, saturate to 0..65535.
        if (int s = prim_vec_convert_f32_u16(buf.get(), p, len, 2, 0); s < 0)
            return s;
    }
    for (auto& l : ctx->black_level)
        l = 0;
    for (auto& l : ctx->white_level)
        l = 65535;
    return status_ok;
}

int shift_mosaic_to_16(raw_image_context* ctx)
{
    if (ctx->bits_per_sample > 15 || ctx->bits_per_sample == 0 || !ctx->mosaic)
        return status_ok;
    // Example: 14 bits gives k = 2, so a sample of 16383 and a white level of 16383 both become
    // 65532. Depths of 16 and above, and 0, are left unchanged.
    const int k = 16 - ctx->bits_per_sample;
    // The mosaic holds at most 2^30 samples (its bytes fit the allocator).
    if (int s = prim_vec_lshift_const_inplace_u16(k, ctx->mosaic.get(), int32_t(sample_count(ctx))); s != 0)
        return s;
    for (auto& l : ctx->black_level)
        l = uint16_t(l << k);
    for (auto& l : ctx->white_level)
        l = uint16_t(l << k);
    return status_ok;
}

int run_pixel_steps(raw_image_context* ctx, bool normalise, bool shift_to_16)
{
    if (!ctx->mosaic)
        return status_ok;
    // Repair and equalisation run on the levels as read, before normalisation replaces them with 0
    // and 65535.
    if (ctx->filters == 9)
        xtrans_repair(ctx);
    else if (ctx->black_per_channel)
        bayer_equalise_black(ctx);
    // Normalisation takes precedence, and the shift runs only when normalisation is off. Each
    // returns at once, so at most one of them runs.
    if (normalise)
        return normalise_mosaic(ctx);
    if (shift_to_16)
        return shift_mosaic_to_16(ctx);
    return status_ok;
}
