/*
 * Reads the main TIFF directory of a camera file into a raw_image_context. Make, model,
 * orientation and date come straight from its entries; a single-long pointer entry leads to the
 * EXIF directory, and a single type-13 entry is handed to parse_raf_subifd. The EXIF directory
 * supplies ISO and two dates and leads to the maker note, whose entries are read little-endian to
 * set colour and film mode, dynamic range and rating, and whose bytes may be kept. All offsets are
 * relative to base, and ctx->tiff_byte_order must be set first.
 */
#include "raw/exif_parser.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "primitives/dispatch/checked_size.h"
#include "primitives/dispatch/owned_buffer.h"
#include "raw/raf_io.h"
#include "raw/raw_image_context.h"

namespace {

using kv::raf_io;
using kv::tiff_entry;

// TIFF field type codes used to check entries, and the "II" byte-order mark passed as the order
// for the maker note.
constexpr uint16_t type_short = 3;
constexpr uint16_t type_long = 4;
constexpr uint16_t type_ifd = 13;
constexpr uint16_t little_endian = 0x4949;

// Copies up to n bytes of a camera string into a field of `cap` bytes: a
// NUL ends it, a line feed is kept and ends it, and the field is always
// terminated.
void copy_string(char* field, size_t cap, const uint8_t* src, size_t n)
{
    // Clamps n so that at most cap - 1 bytes are copied, leaving room for the terminator; with cap
    // 20 and n 25, 19 bytes are copied. cap must be at least 1.
    if (n > cap - 1)
        n = cap - 1;
    size_t i = 0;
    for (; i < n; ++i) {
        if (src[i] == 0)
            break;
        field[i] = char(src[i]);
        // The line feed is copied and counted, so the terminator lands after it.
        if (src[i] == '\n') {
            ++i;
            break;
        }
    }
    field[i] = 0;
}

// Make and model: at most 63 bytes, in the value field for counts up to 4.
void read_string_a(const raf_io& io, uint64_t base, const tiff_entry& e, char (&field)[64])
{
    // Counts of 4 or less are taken from the entry's inline value bytes, and longer ones from base
    // + offset, capped at 63 bytes.
    const size_t n = e.count < 63 ? e.count : 63;
    uint8_t buf[64] = {};
    if (n > 4) {
        if (!io.read(base + e.value, buf, n)) {
            // Only the part inside the file is taken.
            io.read_zero_filled(base + e.value, buf, n);
        }
        copy_string(field, sizeof field, buf, n);
    } else {
        copy_string(field, sizeof field, e.value_raw, n);
    }
}

// Dates: count - 1 bytes at base + offset; count 0 leaves the field as it was.
void read_string_b(const raf_io& io, uint64_t base, const tiff_entry& e, char (&field)[20])
{
    // Counts above 20 leave the field unchanged. The last byte, the terminator, is not read. The
    // value is always read from base + offset, even for small counts.
    if (e.count == 0 || e.count > 20)
        return;
    uint8_t buf[20] = {};
    io.read_zero_filled(base + e.value, buf, e.count - 1);
    copy_string(field, sizeof field, buf, e.count - 1);
}

void walk_makernote(raw_image_context* ctx, const raf_io& io, uint64_t base, const tiff_entry& e)
{
    const uint64_t note = base + e.value;
    const uint64_t dir = note + 12; // "FUJIFILM" and the directory offset are not checked
    // The maker note is read little-endian whatever the main byte order is.
    const uint16_t count = io.u16(dir, little_endian);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t at = dir + 2 + 12ull * i;
        if (at >= uint64_t(io.size()))
            break; // the rest would read as zeros
        const tiff_entry m = kv::read_tiff_entry(io, at, little_endian);
        // Decoded from the first two value bytes for every entry, but only the short-valued tags
        // use it. The tags for dynamic range store it without checking the type.
        const uint16_t short_value = kv::decode_u16(m.value_raw, little_endian);
        switch (m.tag) {
        case 0x1003:
            if (m.type == type_short && m.count == 1)
                ctx->color_mode = short_value;
            break;
        case 0x1401:
            if (m.type == type_short && m.count == 1)
                ctx->film_mode = short_value;
            break;
        case 0x1403:
        case 0x140B:
            ctx->dynamic_range = short_value;
            break;
        case 0x1431:
            if (m.type == type_long && m.count == 1)
                ctx->rating = m.value;
            break;
        case 0x1444:
        case 0x1445:
            // Values 1, 2 and 3 map to 200, 400 and 800, and any other value keeps the earlier
            // setting, so the last matching entry in the directory wins.
            if (m.type == type_short && m.count == 1) {
                if (short_value == 1)
                    ctx->dynamic_range = 200;
                else if (short_value == 2)
                    ctx->dynamic_range = 400;
                else if (short_value == 3)
                    ctx->dynamic_range = 800;
            }
            break;
        default:
            break;
        }
    }

    // The tag walk above always runs; only the copy of the bytes depends on keep_makernote.
    if (!ctx->keep_makernote)
        return;
    ctx->makernote_length = e.count;
    ctx->makernote_offset = note;
    ctx->makernote.reset();
    // The length comes from the file: check it against the file before
    // allocating anything.
    if (!kv::range_inside(note, e.count, io.size()) || e.count == 0) {
        ctx->makernote_offset = 0;
        ctx->makernote_length = 0;
        return;
    }
    kv::owned_buffer<uint8_t, kv::release_with_free> copy(static_cast<uint8_t*>(std::malloc(e.count)));
    if (!copy)
        return; // offset and length stay, no copy
    if (!io.read(note, copy.get(), e.count)) {
        ctx->makernote_offset = 0;
        ctx->makernote_length = 0;
        return;
    }
    // The context takes ownership of the buffer, which is freed with free.
    ctx->makernote = std::move(copy);
}

void walk_exif(raw_image_context* ctx, const raf_io& io, uint64_t base, uint32_t offset)
{
    const uint16_t order = ctx->tiff_byte_order;
    const uint64_t dir = base + offset;
    // A directory with zero entries or more than 255 is skipped entirely.
    const uint16_t count = io.u16(dir, order);
    if (count < 1 || count > 255)
        return;
    for (uint32_t i = 0; i < count; ++i) {
        const tiff_entry e = kv::read_tiff_entry(io, dir + 2 + 12ull * i, order);
        switch (e.tag) {
        case 0x8827:
            // One or two shorts fit inline. A longer list is read from base + offset, and only its
            // first short is kept.
            if (e.count <= 2)
                ctx->iso = kv::decode_u16(e.value_raw, order);
            else
                ctx->iso = io.u16(base + e.value, order);
            break;
        case 0x9003:
            read_string_b(io, base, e, ctx->date_time_original);
            break;
        case 0x9004:
            read_string_b(io, base, e, ctx->date_time_digitized);
            break;
        case 0x927C:
            walk_makernote(ctx, io, base, e);
            break;
        default:
            break;
        }
    }
}

} // namespace

void parse_exif_ifd(raw_image_context* ctx, uint64_t base, uint32_t ifd_offset)
{
    const raf_io io(ctx);
    const uint16_t order = ctx->tiff_byte_order;
    const uint64_t dir = base + ifd_offset;
    const uint16_t count = io.u16(dir, order);
    // A count of 256 or more is rejected, and a count of zero reads nothing.
    if (count >= 256)
        return;
    for (uint32_t i = 0; i < count; ++i) {
        const tiff_entry e = kv::read_tiff_entry(io, dir + 2 + 12ull * i, order);
        switch (e.tag) {
        case 0x010F:
            read_string_a(io, base, e, ctx->make);
            break;
        case 0x0110:
            read_string_a(io, base, e, ctx->model);
            break;
        case 0x0112:
            if (e.type == type_short && e.count == 1)
                ctx->orientation = kv::decode_u16(e.value_raw, order);
            break;
        case 0x0132:
            read_string_b(io, base, e, ctx->date_time);
            break;
        case 0x8769:
            if (e.type == type_long && e.count == 1)
                walk_exif(ctx, io, base, e.value);
            break;
        case 0xF000:
            if (e.type == type_ifd && e.count == 1)
                parse_raf_subifd(ctx, base, e.value);
            break;
        default:
            break;
        }
    }
}
