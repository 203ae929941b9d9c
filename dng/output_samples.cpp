/*
 * Turns the 16-bit RGB samples of the save stage into the form stored at the output bit depth, and
 * sets the matching levels and linearization table on the negative. packed_row_length gives the
 * byte size of one packed row. pack_before_stage3 decides whether packing happens before the
 * stage-3 image, and pack_samples_in_place rewrites the sample buffer row by row at that length.
 * set_levels and set_linearization_table branch on the same depth and companding size: below 12
 * bits or when companded, the table spans 0 to 65535 and the white level is 65535.
 */
#include "dng/output_samples.h"

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "platform/dngsdk/dng_negative.h"
#include "primitives/dispatch/owned_buffer.h"
#include "primitives/dispatch/prim_memory.h"
#include "raw/raw_image_context.h"

uint64_t packed_row_length(uint32_t width, uint32_t bits)
{
    // Three samples per pixel, and adding 7 rounds the bit count up to whole bytes. E.g. width 1
    // at 9 bits is 27 bits, (27 + 7) / 8 = 4 bytes; width 6000 at 12 bits is 27000 bytes.
    return (uint64_t(width) * 3 * bits + 7) / 8;
}

bool pack_before_stage3(int code, uint32_t bits, int preview_size)
{
    // Uncompressed output packs at up to 15 bits, but only at 8 bits when previews are asked for;
    // codes 3 and 4 pack only at 8 bits, and any other code never packs.
    if (code == 0)
        return bits <= 15 && (preview_size == 0 || bits == 8);
    return (code == 3 || code == 4) && bits == 8;
}

bool pack_samples_in_place(uint16_t* rgb, uint32_t width, uint32_t height, uint32_t bits)
{
    const uint64_t length = packed_row_length(width, bits);
    // A zero length, or a row too long for prim_malloc's int size, returns false before anything
    // is written.
    if (length == 0 || length > INT32_MAX)
        return false;
    const kv::owned_buffer<uint8_t, kv::release_with_prim_free> row(static_cast<uint8_t*>(prim_malloc(int(length))));
    if (!row)
        return false;
    // Packed rows overwrite the same buffer. Row r's output ends at (r + 1) × length, which for
    // depths up to 16 bits is no further than the end of row r's input, so no unread row is
    // overwritten. Building each row in `row` first lets row r's own input and output overlap.
    uint8_t* out = reinterpret_cast<uint8_t*>(rgb);
    // Bits above the depth are dropped; e.g. at 12 bits the mask is 0xFFF.
    const uint32_t mask = (1u << bits) - 1;
    for (uint32_t r = 0; r < height; ++r) {
        const uint16_t* in = rgb + uint64_t(r) * width * 3;
        // The row is built by OR-ing in set bits, so it must start at zero for each row.
        std::memset(row.get(), 0, length);
        uint64_t bit = 0;
        for (uint64_t i = 0; i < uint64_t(width) * 3; ++i) {
            const uint32_t v = in[i] & mask;
            // Bits go from the sample's top bit down, and row bit 0 is the high bit of byte 0;
            // e.g. at 12 bits the first sample fills byte 0 and the high half of byte 1.
            for (int b = int(bits) - 1; b >= 0; --b, ++bit)
                if (v >> b & 1)
                    row[bit >> 3] |= uint8_t(0x80 >> (bit & 7));
        }
        std::memcpy(out + uint64_t(r) * length, row.get(), length);
    }
    return true;
}

void set_levels(dng_negative& negative, const raw_image_context& ctx, uint32_t bits)
{
    const uint16_t* black = ctx.black_level;
    // The context's black levels are used only when one of the first three planes is non-zero;
    // otherwise every plane gets 0.
    const bool any_black = black[0] || black[1] || black[2];
    for (int32_t p = 0; p < 3; ++p)
        negative.set_black_level(any_black ? black[p] : 0.0, p);

    const uint16_t* white = ctx.white_level;
    // Below 12 bits, or with companding, the linearization table spans the full 16-bit range, so a
    // single white level of 65535 is set.
    if (bits < 12 || ctx.companding_size > 0) {
        negative.set_white_level(65535);
    } else if (bits >= 16) {
        // At 16 bits or more, whites of 65535 on all three planes leave the negative's white level
        // untouched; otherwise each plane gets its own white.
        if (!(white[0] == 65535 && white[1] == 65535 && white[2] == 65535))
            for (int32_t p = 0; p < 3; ++p)
                negative.set_white_level(white[p], p);
    } else {
        // From 12 to 15 bits, w is the depth's full-scale code, e.g. 4095 at 12 bits. When every
        // plane's white reaches w, all planes get w; otherwise each plane keeps its own white.
        const uint32_t w = (1u << bits) - 1;
        const bool all = white[0] >= w && white[1] >= w && white[2] >= w;
        for (int32_t p = 0; p < 3; ++p)
            negative.set_white_level(all ? w : white[p], p);
    }
}

bool set_linearization_table(dng_negative& negative, const raw_image_context& ctx, uint32_t bits)
{
    const bool companded = ctx.companding_size > 0;
    // No table is needed without companding from 12 bits up. Returning true here means nothing
    // failed, not that a table was set.
    if (!companded && bits >= 12)
        return true;
    // Depths outside 1 to 16 also set no table and return true.
    if (bits < 1 || bits > 16)
        return true;
    const uint32_t n = 1u << bits;
    std::vector<uint16_t> table;
    try {
        // A depth of 16 gives 65536 entries; a failed allocation returns false and leaves the
        // negative untouched.
        table.resize(n);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // last is n − 1, the final index. The top code maps to 65535 and code 0 maps to 0.
    const uint32_t last = uint32_t(float(n - 1));
    table[0] = 0;
    table[last] = 65535;
    const float inv = 1.0f / float(n - 1);
    // Only the entries between the two ends are computed; at 1 bit the loop does not run.
    for (uint32_t i = 1; i < last; ++i) {
        float v;
        if (companded) {
            const float a = float(i) * 0.4916911f * inv + 0.092864126f;
            v = a >= 0.16736099f ? std::exp2(12.995535f * a - 5.33541f) * 0.19f - 0.01f
                                 : 0.15101306f * a - 0.014023696f;
            // The companded curve has two branches, split at a = 0.16736099. Results of 0.9 or
            // more go straight to 65535; the rest are scaled and rounded.
            table[i] = v < 0.9f ? uint16_t(v * 72816.67f + 0.5f) : 65535;
        } else {
            // Without companding, the table squares the normalized code. E.g. at 2 bits, entries 1
            // and 2 are 1/9 and 4/9 of 65535, which round to 7282 and 29127.
            const float x = float(i) / float(n - 1);
            table[i] = uint16_t(x * x * 65535.0f + 0.5f);
        }
    }
    negative.set_linearization_table(std::move(table));
    return true;
}
