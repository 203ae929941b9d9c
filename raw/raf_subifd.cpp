// The RAF sub-directory (tag 0xF000 of the CFA container's IFD0).
#include <cmath>
#include <cstdint>
#include <vector>

#include "raw/exif_parser.h"
#include "raw/lens_params.h"
#include "raw/raf_io.h"
#include "raw/raw_image_context.h"

namespace {

using kv::raf_io;
using kv::tiff_entry;

// TIFF field type 4, LONG. read_wb and read_d65 ignore entries of any other type, and the
// black-level tag is read only when its entry has this type.
constexpr uint16_t type_long = 4;

// Sets all four black levels from the entry's LONG values at base + value. With exactly four
// values, every level gets the mean of the non-zero ones. Only when all four lie in 1..16382 and
// either pair 0/1 or pair 2/3 differs does each channel keep its own value, with black_per_channel
// set. Example: 1024, 1024, 1028, 1024 gives a mean of 4100 / 4 = 1025, then per-channel levels
// because values 2 and 3 differ.
void read_black_levels(raw_image_context* ctx, const raf_io& io, uint64_t base, const tiff_entry& e)
{
    const uint16_t order = ctx->tiff_byte_order;
    const uint64_t at = base + e.value;
    if (e.count == 4) {
        uint8_t buf[16];
        io.read_zero_filled(at, buf, sizeof buf);
        uint32_t b[4], c[4];
        uint64_t sum = 0;
        uint32_t nz = 0, mx = 0;
        for (int i = 0; i < 4; ++i) {
            b[i] = kv::decode_u32(buf + 4 * i, order);
            // A value outside 1..16382 becomes 0 here, and a single 0 rules out per-channel
            // levels.
            c[i] = (b[i] >= 1 && b[i] <= 16382) ? b[i] : 0;
            sum += b[i];
            nz += b[i] != 0;
            mx = b[i] > mx ? b[i] : mx;
        }
        // When all four are zero, both nz and mx are 0, so every level becomes 0.
        uint64_t avg = nz ? sum / nz : mx;
        if (avg > 65535)
            avg = 65535; // an impossible level; the loader refuses black >= white
        for (auto& l : ctx->black_level)
            l = uint16_t(avg);
        if (c[0] && c[1] && c[2] && c[3] && (c[2] != c[3] || c[0] != c[1])) {
            ctx->black_per_channel = true;
            for (int i = 0; i < 4; ++i)
                ctx->black_level[i] = uint16_t(c[i]);
        }
        return;
    }
    // Any other count: the mean of the non-zero values. The count comes from
    // the file, so only values inside the file are read.
    uint64_t sum = 0;
    uint32_t nz = 0;
    uint64_t remaining = e.count;
    uint64_t pos = at;
    uint8_t buf[4096];
    // Reads at most 4096 bytes (1024 values) at a time and stops once pos reaches the file's end,
    // so a huge count from the file costs no more reads than the file's length.
    while (remaining > 0 && pos < uint64_t(io.size())) {
        const size_t want = size_t(remaining * 4 < sizeof buf ? remaining * 4 : sizeof buf);
        const size_t got = io.read_zero_filled(pos, buf, want);
        // want is always a multiple of 4. Zero-filled values past the end are added as zeros and
        // are not counted in nz.
        const size_t values = want / 4;
        for (size_t i = 0; i < values; ++i) {
            const uint32_t v = kv::decode_u32(buf + 4 * i, order);
            sum += v;
            nz += v != 0;
        }
        remaining -= values;
        pos += want;
        if (got < want)
            break; // the rest lies past the end of the file and reads as zeros
    }
    // With no non-zero value the level is 65535, and strip_and_levels_usable then refuses it,
    // since no 16-bit white level lies above it.
    uint64_t avg = nz ? sum / nz : 65535;
    if (avg > 65535)
        avg = 65535;
    for (auto& l : ctx->black_level)
        l = uint16_t(avg);
}

// Expects LONG x 3 in the order G, R, B and stores R/G, 1, B/G. Example: 302, 604, 453 gives 2.0,
// 1.0, 1.5. The values are taken as signed 32-bit.
void read_wb(raw_image_context* ctx, const raf_io& io, uint64_t base, const tiff_entry& e, float (&target)[3])
{
    if (e.type != type_long || e.count != 3)
        return;
    uint8_t buf[12];
    io.read_zero_filled(base + e.value, buf, sizeof buf);
    const int32_t g = int32_t(kv::decode_u32(buf, ctx->tiff_byte_order));
    const int32_t r = int32_t(kv::decode_u32(buf + 4, ctx->tiff_byte_order));
    const int32_t b = int32_t(kv::decode_u32(buf + 8, ctx->tiff_byte_order));
    if (g == 0)
        return; // no usable record: keep the defaults
    const float gi = 1.0f / float(g);
    target[0] = float(r) * gi;
    target[1] = 1.0f;
    target[2] = float(b) * gi;
}

// Accepts only LONG x 8 whose eighth value is 21. It stores values 6, 5 and 7 (zero-based) as R, G
// and B, without dividing by green.
void read_d65(raw_image_context* ctx, const raf_io& io, uint64_t base, const tiff_entry& e)
{
    if (e.type != type_long || e.count != 8)
        return;
    uint8_t buf[32];
    io.read_zero_filled(base + e.value, buf, sizeof buf);
    const uint16_t o = ctx->tiff_byte_order;
    if (kv::decode_u32(buf + 28, o) != 21)
        return;
    ctx->wb_d65[0] = float(kv::decode_u32(buf + 20, o)); // R
    ctx->wb_d65[1] = float(kv::decode_u32(buf + 16, o)); // G
    ctx->wb_d65[2] = float(kv::decode_u32(buf + 24, o)); // B
}

// Reads a lens table (SRATIONAL pairs) when its type and count can fit one
// of the layouts, and hands it to the handler.
template <typename Handler>
void lens_tag(raw_image_context* ctx, const raf_io& io, uint64_t base, const tiff_entry& e, lens_fit_state* st,
              Handler handler)
{
    // Type 10 is TIFF SRATIONAL. Because the count is capped at lens_table_max_count, both buffers
    // below are always large enough.
    if (e.type != 10 || e.count < 17 || e.count > lens_table_max_count)
        return;
    uint8_t buf[lens_table_max_count * 8];
    io.read_zero_filled(base + e.value, buf, e.count * 8); // a truncated table reads as zeros
    lens_rational v[lens_table_max_count];
    for (uint32_t i = 0; i < e.count; ++i) {
        v[i].num = int32_t(kv::decode_u32(buf + 8 * i, ctx->tiff_byte_order));
        v[i].den = int32_t(kv::decode_u32(buf + 8 * i + 4, ctx->tiff_byte_order));
    }
    // Every handler gets the same st, so build_ca_warp_model sees whatever the distortion, CA and
    // vignetting tables left in it.
    handler(ctx, e.type, e.count, v, st);
}

} // namespace

// Reads a 2-byte entry count at base + subifd_offset, then 12-byte entries, in the context's byte
// order. A count outside 1..255 leaves the context untouched. When a tag repeats, the later entry
// wins. build_ca_warp_model runs once after the walk, even when no lens tag was present.
void parse_raf_subifd(raw_image_context* ctx, uint64_t base, uint32_t subifd_offset)
{
    const raf_io io(ctx);
    const uint16_t order = ctx->tiff_byte_order;
    const uint64_t dir = base + subifd_offset;
    const uint16_t count = io.u16(dir, order);
    if (count < 1 || count > 255)
        return;
    lens_fit_state st;
    for (uint32_t i = 0; i < count; ++i) {
        const tiff_entry e = kv::read_tiff_entry(io, dir + 2 + 12ull * i, order);
        switch (e.tag) {
        case 0xF001:
            ctx->raw_width = e.value;
            break;
        case 0xF002:
            ctx->raw_height = e.value;
            break;
        case 0xF003: {
            // Example: 14 bits gives 2^14 - 1 = 16383 as every white level. A depth of 7, 0 or 20
            // gives a value outside 255..65535, so 4095 is used instead.
            ctx->bits_per_sample = uint8_t(e.value);
            const double w = std::pow(2.0, double(ctx->bits_per_sample)) - 1.0;
            const uint16_t white = (w >= 255.0 && w <= 65535.0) ? uint16_t(w) : uint16_t(4095);
            for (auto& l : ctx->white_level)
                l = white;
            break;
        }
        case 0xF007: {
            const uint64_t off = base + e.value;
            // An offset beyond 32 bits cannot lie inside a RAF; keep it out of range.
            ctx->raw_offset = off > UINT32_MAX ? UINT32_MAX : uint32_t(off);
            break;
        }
        case 0xF008:
            ctx->raw_length = e.value;
            break;
        case 0xF00A:
            if (e.type == type_long)
                read_black_levels(ctx, io, base, e);
            break;
        case 0xF00B:
            lens_tag(ctx, io, base, e, &st, fit_distortion_params);
            break;
        case 0xF00C:
            read_d65(ctx, io, base, e);
            break;
        case 0xF00D:
            read_wb(ctx, io, base, e, ctx->wb_auto);
            break;
        case 0xF00E:
            read_wb(ctx, io, base, e, ctx->wb_as_shot);
            break;
        case 0xF00F:
            lens_tag(ctx, io, base, e, &st, read_ca_params);
            break;
        case 0xF010:
            lens_tag(ctx, io, base, e, &st, fit_vignetting_params);
            break;
        default:
            break;
        }
    }
    build_ca_warp_model(ctx, &st);
}
