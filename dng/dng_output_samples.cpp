/*
 * Prepares a saved DNG's samples and extras: it picks the output depth, packs the 16-bit RGB
 * samples into a tight bit stream in place, sets the black and white levels and a linearization
 * table, and renders a thumbnail plus a JPEG preview. Two predicates decide whether packing
 * happens before or after the previews are made. Results come back as dng_output_* codes, and
 * add_previews turns any exception into one of these codes.
 */
#include "dng/dng_output_samples.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "platform/dngsdk/dng_exceptions.h"
#include "platform/dngsdk/dng_host.h"
#include "platform/dngsdk/dng_image.h"
#include "platform/dngsdk/dng_negative.h"
#include "platform/dngsdk/dng_preview.h"
#include "platform/dngsdk/dng_render.h"
#include "primitives/dispatch/prim_memory.h"
#include "raw/raw_image_context.h"

namespace {

constexpr uint32_t thumbnail_size = 256;
const char* const preview_application = "Ostrana Kelvane";
const char* const preview_version = "1.6.7";
const char* const preview_settings = "Default";

} // namespace

uint8_t output_bits(int asked_bits, const raw_image_context& context) {
    const uint8_t b = uint8_t(asked_bits & 0xFF);
    // Only the low byte of the request counts, and 0 means the image's own depth; e.g. 0x110 gives
    // 16.
    return b ? b : context.bits_per_sample;
}

// Example: a width of 6000 at 12 bits is 216000 bits, which is 27000 bytes.
uint64_t packed_row_length(uint32_t width, uint8_t bits) { return (uint64_t(width) * 3 * bits + 7) / 8; }

bool packs_before_previews(uint8_t bits, int compression, bool previews) {
    // Without previews, packing happens here for compression 0, 3 or 4 up to 15 bits; with
    // previews, only for 8 bits.
    return (compression == 0 || compression == 3 || compression == 4) && bits <= 15 && (!previews || bits == 8);
}

bool packs_after_previews(uint8_t bits, int compression, bool previews) {
    return previews && compression == 0 && bits >= 9 && bits <= 15;
}

int pack_samples_in_place(raw_image_context& context, uint8_t bits) {
    const uint64_t length = packed_row_length(context.width, bits);
    // The length must fit the int32 that prim_malloc takes.
    if (length == 0 || length > uint64_t(INT32_MAX)) return dng_output_no_memory;
    uint8_t* row = static_cast<uint8_t*>(prim_malloc(int32_t(length)));
    if (!row) return dng_output_no_memory;
    uint8_t* base = reinterpret_cast<uint8_t*>(context.rgb.get());
    // A step of 0 means rows are packed tightly at three 16-bit samples per pixel.
    const uint64_t step = context.rgb_step ? context.rgb_step : uint64_t(context.width) * 6;
    const uint32_t mask = bits >= 16 ? 0xFFFFu : (1u << bits) - 1u;
    for (uint32_t r = 0; r < context.height; ++r) {
        const uint16_t* src = reinterpret_cast<const uint16_t*>(base + r * step);
        std::memset(row, 0, length);
        uint64_t bit = 0;
        for (uint64_t i = 0; i < uint64_t(context.width) * 3; ++i) {
            const uint32_t v = src[i] & mask;
            // Bits are written most significant first.
            for (int k = bits - 1; k >= 0; --k, ++bit)
                if ((v >> k) & 1u) row[bit >> 3] |= uint8_t(0x80u >> (bit & 7));
        }
        // Rows only shrink, so row r never reaches a row not yet read.
        std::memmove(base + r * length, row, length);
    }
    prim_free(row);
    return dng_output_ok;
}

void set_output_levels(dng_negative& negative, const raw_image_context& context, uint8_t bits) {
    const uint16_t* black = context.black_level;
    // All-zero black levels are written as one level of 0; otherwise each plane gets its own.
    if (black[0] || black[1] || black[2])
        for (int32_t p = 0; p < 3; ++p) negative.set_black_level(black[p], p);
    else
        negative.set_black_level(0.0);

    const uint16_t* white = context.white_level;
    // Below 12 bits, or with companded data, the linearization table maps samples onto 0 to 65535,
    // so white is 65535.
    if (bits < 12 || context.companding_size > 0) {
        negative.set_white_level(65535);
    } else if (bits >= 16) {
        if (!(white[0] == 65535 && white[1] == 65535 && white[2] == 65535))
            for (int32_t p = 0; p < 3; ++p) negative.set_white_level(white[p], p);
    } else {
        // Example: at 14 bits w is 16383; if every plane reaches it, one level is written,
        // otherwise each plane gets its own.
        const uint32_t w = (1u << bits) - 1;
        if (white[0] >= w && white[1] >= w && white[2] >= w)
            negative.set_white_level(w);
        else
            for (int32_t p = 0; p < 3; ++p) negative.set_white_level(white[p], p);
    }
}

int set_linearization_table(dng_negative& negative, const raw_image_context& context, uint8_t bits) {
    const bool companded = context.companding_size > 0;
    // A table is built only for companded data or depths below 12, and never for depths of 0 or
    // above 16.
    if (!companded && bits >= 12) return dng_output_ok;
    if (bits == 0 || bits > 16) return dng_output_ok;
    const uint32_t n = 1u << bits;
    std::vector<uint16_t> table;
    try {
        table.resize(n);
    } catch (const std::bad_alloc&) {
        return dng_output_no_memory;
    }
    const uint32_t last = uint32_t(float(n - 1));
    table[0] = 0;
    const float inv = 1.0f / float(n - 1);
    for (uint32_t i = 1; i < last; ++i) {
        if (companded) {
            // The working space's logarithmic curve, undone.
            const float a = float(i) * 0.4916911f * inv + 0.092864126f;
            const float v = a >= 0.16736099f ? std::exp2(12.995535f * a - 5.33541f) * 0.19f - 0.01f
                                             : 0.15101306f * a - 0.014023696f;
            // Results of 0.9 and above saturate at 65535, and negative results clamp to 0.
            table[i] = v < 0.9f ? uint16_t(std::max(0.0f, v * 72816.67f + 0.5f)) : uint16_t(65535);
        } else {
            const float x = float(i) / float(n - 1);
            // Low-depth samples without companding follow a square curve; e.g. at 8 bits, i = 51
            // gives x = 0.2 and 2621.
            table[i] = uint16_t(x * x * 65535.0f + 0.5f);
        }
    }
    table[last] = 65535;
    negative.set_linearization_table(std::move(table));
    return dng_output_ok;
}

uint32_t preview_maximum_size(int size_option, uint32_t longer_side) {
    if (size_option == 0) return 0;
    if (size_option == 3) return longer_side;
    // Option 0 means no preview, 3 means full size, 2 caps the size at 1920 and any other value at
    // 1024; e.g. a 6000 side with option 1 gives 1024.
    return std::min(longer_side, size_option == 2 ? 1920u : 1024u);
}

int32_t preview_encoder_quality(int quality_option) {
    // Option 1 gives quality 8, option 2 gives 10, and any other value gives 6.
    return quality_option == 1 ? 8 : (quality_option == 2 ? 10 : 6);
}

namespace {

// True when a reader of the host's save version would have to process the
// raw data before storing it: an opcode list to be applied always, or a
// required opcode newer than that version.
bool raw_needs_processing(const dng_host& host, dng_negative& negative) {
    for (int list = 1; list <= 3; ++list) {
        const dng_opcode_list& l = negative.opcode_list(list);
        if (l.is_empty()) continue;
        if (l.always_apply() || l.min_version(false) > host.save_dng_version()) return true;
    }
    return false;
}

} // namespace

int add_previews(dng_host& host, dng_negative& negative, dng_preview_list& previews, int size_option,
                 int quality_option, uint32_t longer_side, const std::function<dng_date_time_info()>& now) {
    if (size_option == 0) return dng_output_ok;
    try {
        if (!negative.stage3_image()) dng_throw(dng_error_bad_format, "No stage-3 image");
        // The previews are not rendered; the caller gets a separate code for this case.
        if (raw_needs_processing(host, negative)) return dng_output_raw_not_storable;
        // The time is taken once, so the thumbnail and the preview share it; with no clock, a
        // default value is used.
        const dng_date_time_info when = now ? now() : dng_date_time_info();
        const bool gray = negative.color_channels() == 1;
        auto fill_info = [&](dng_preview& p) {
            p.info.application_name = preview_application;
            p.info.application_version = preview_version;
            p.info.settings_name = preview_settings;
            // 1 is for single-channel negatives, 2 for all others.
            p.info.color_space = gray ? 1u : 2u;
            p.info.date_time = when.iso_8601();
        };

        dng_render render(host, negative);
        render.set_maximum_size(thumbnail_size);
        auto thumbnail = std::make_unique<dng_image_preview>(render.render());
        fill_info(*thumbnail);
        previews.append(std::move(thumbnail));

        render.set_maximum_size(preview_maximum_size(size_option, longer_side));
        std::unique_ptr<dng_image> image = render.render();
        auto jpeg = std::make_unique<dng_jpeg_preview>();
        fill_info(*jpeg);
        jpeg->encode(*image, uint32_t(preview_encoder_quality(quality_option)));
        // The rendered image is released once it is encoded, before the preview is appended.
        image.reset();
        previews.append(std::move(jpeg));
    } catch (...) {
        return dng_output_preview_failed;
    }
    return dng_output_ok;
}
