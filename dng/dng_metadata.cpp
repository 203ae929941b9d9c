/*
 * Builds the descriptive fields of a saved DNG from a decoded raw image's context: the
 * camera-model names, the original file name, the default and user crops, the as-shot neutral,
 * fixed rendering values, the maker note wrapped as private data, and the EXIF and orientation
 * taken from the XMP. Each function writes into a dng_negative or dng_metadata on its own.
 * build_makernote_block also writes the header size back into the context. fill_metadata empties
 * the context's XMP packet, so a second call finds no packet to parse.
 */
#include "dng/dng_metadata.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <wx/filename.h>

#include "dng/camera_profiles.h"
#include "platform/appkit/file_names.h"
#include "platform/dngsdk/dng_host.h"
#include "platform/dngsdk/dng_memory.h"
#include "platform/dngsdk/dng_negative.h"
#include "platform/xmp/xmp_meta.h"
#include "raw/raw_image_context.h"

std::string camera_model_name(const raw_image_context& ctx)
{
    // Each part is cut to 63 bytes, so even two full parts give 63 + 1 + 63 = 127 bytes plus the
    // terminator, which fits the 128-byte buffer.
    char buffer[128];
    const char* model = ctx.model_override[0] ? ctx.model_override : ctx.model;
    if (ctx.make_override[0])
        std::snprintf(buffer, sizeof buffer, "%.63s %.63s", ctx.make_override, model);
    else
        std::snprintf(buffer, sizeof buffer, "Fujifilm %.63s", model);
    return buffer;
}

std::string ascii_camera_model(const std::string& name)
{
    std::string out;
    for (size_t i = 0; i < name.size();) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x80) {
            out += char(c);
            ++i;
            continue;
        }
        // One '?' per character: a UTF-8 sequence counts once, any other byte alone.
        const size_t len = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        bool whole = i + len <= name.size();
        for (size_t k = 1; whole && k < len; ++k)
            whole = (static_cast<unsigned char>(name[i + k]) & 0xC0) == 0x80;
        out += '?';
        // A sequence that is cut short or malformed advances by one byte only, so the bytes after
        // it are read again on their own; e.g. 0xC3 followed by 'A' gives "?A".
        i += whole ? len : 1;
    }
    return out;
}

void set_camera_model_names(dng_negative& negative, const std::string& name)
{
    const std::string ascii = ascii_camera_model(name);
    negative.set_model_name(ascii);
    // The localized name is set only when some byte was replaced, which means the name held a byte
    // of 0x80 or above.
    if (ascii != name)
        negative.set_local_name(name);
}

std::string original_raw_file_name(const wxString& input_path)
{
    const wxString name = wxFileName(input_path).GetFullName();
    return kv::appkit::file_name_bytes(name); // the name's own bytes
}

void set_crops(dng_negative& negative, const raw_image_context& ctx)
{
    // The width and height are taken in 64 bits, so a right edge left of the left edge gives a
    // negative value, which becomes a size of 0 instead of wrapping.
    const int64_t w = int64_t(ctx.crop_right) - ctx.crop_left;
    const int64_t h = int64_t(ctx.crop_bottom) - ctx.crop_top;
    const uint32_t width = w > 0 ? uint32_t(std::min<int64_t>(w, UINT32_MAX)) : 0;
    const uint32_t height = h > 0 ? uint32_t(std::min<int64_t>(h, UINT32_MAX)) : 0;
    // Negative origins are clamped to 0.
    negative.set_default_crop_origin(dng_urational(uint32_t(std::max(ctx.crop_left, 0)), 1),
                                     dng_urational(uint32_t(std::max(ctx.crop_top, 0)), 1));
    negative.set_default_crop_size(dng_urational(width, 1), dng_urational(height, 1));
    negative.set_default_scale(dng_urational(1, 1), dng_urational(1, 1));

    // Example: a 6000×4000 crop with an aspect cut at left 750, width 4500, top 0, height 4000
    // passes this test because 4500 < 6000. It gives left 0.125, right 0.875, top 0 and bottom
    // 1.0.
    if (width > 0 && height > 0 && (uint32_t(ctx.aspect_width) < width || uint32_t(ctx.aspect_height) < height)) {
        // The aspect cut as fractions of the crop, kept inside it: a cut
        // that reaches outside the crop or encloses nothing is no cut.
        auto fraction = [](int64_t num, uint32_t den) {
            const double f = double(num) / double(den);
            return std::clamp(f, 0.0, 1.0);
        };
        const double top = fraction(ctx.aspect_top, height);
        const double left = fraction(ctx.aspect_left, width);
        const double bottom = fraction(int64_t(ctx.aspect_top) + ctx.aspect_height, height);
        const double right = fraction(int64_t(ctx.aspect_left) + ctx.aspect_width, width);
        if (bottom > top && right > left) {
            auto rational = [](double f) {
                dng_urational r;
                // Each fraction is stored with a denominator of 1000000, so it is rounded to
                // millionths.
                r.set_real64(f, 1000000);
                return r;
            };
            negative.set_default_user_crop(rational(top), rational(left), rational(bottom), rational(right));
        }
    }
    negative.set_default_original_sizes();
}

void set_as_shot_neutral(dng_negative& negative, const float wb_as_shot[3])
{
    double r[3];
    for (int i = 0; i < 3; ++i) {
        // A zero multiplier is treated as 1, so its reciprocal stays finite.
        const float entry = wb_as_shot[i] == 0.0f ? 1.0f : wb_as_shot[i];
        r[i] = double(1.0f / entry);
    }
    // The neutral is scaled so its largest entry is 1, then rounded to millionths; e.g.
    // multipliers 2, 1, 1.5 give reciprocals 0.5, 1, 0.6667 and a neutral of 0.5, 1, 0.666667.
    const double m = std::max({r[0], r[1], r[2]});
    // A NaN maximum also fails the m > 0 test, so the neutral is cleared and not written.
    if (!(m > 0.0) || !std::isfinite(m)) {
        negative.clear_camera_neutral();
        return;
    }
    dng_vector neutral(3);
    for (uint32_t i = 0; i < 3; ++i)
        neutral[i] = std::round(r[i] / m * 1000000.0) / 1000000.0;
    negative.set_camera_neutral(neutral);
}

void set_fixed_and_noise_values(dng_negative& negative, int indicator)
{
    negative.set_best_quality_scale(dng_urational(1, 1));
    negative.set_anti_alias_strength(dng_urational(1, 1));
    negative.set_linear_response_limit(1.0);
    // An indicator of 101 or more also sets a chroma blur radius of 0, and the rest is the
    // noise-reduction percentage; e.g. 150 gives 49/100. A negative indicator gives 0/100.
    if (indicator >= 101) {
        negative.set_chroma_blur_radius(dng_urational(0, 1));
        indicator -= 101;
    }
    negative.set_noise_reduction_applied(dng_urational(indicator > 0 ? uint32_t(indicator) : 0, 100));
}

std::unique_ptr<dng_memory_block> build_makernote_block(dng_host& host, raw_image_context& ctx)
{
    // An offset of 0 also counts as having no maker note.
    if (ctx.makernote_offset == 0 || ctx.makernote_length == 0 || !ctx.makernote)
        return nullptr;
    // The header's count and offset fields are 32 bits.
    if (ctx.makernote_length > UINT32_MAX - 6 || ctx.makernote_offset > UINT32_MAX)
        return nullptr;
    std::unique_ptr<dng_memory_block> block = host.allocate(ctx.makernote_length + makernote_header_bytes);
    uint8_t* p = block->buffer_as<uint8_t>();
    // The first ten bytes are the six-byte signature, including its NUL, followed by the four-byte
    // "MakN" tag.
    std::memcpy(p, "Adobe\0MakN", 10);
    // The count covers the maker note plus the six bytes of byte-order mark and offset after the
    // count field. Both numbers are written big-endian; e.g. a length of 1000 is stored as 00 00
    // 03 EE.
    const uint32_t count = uint32_t(ctx.makernote_length + 6);
    const uint32_t offset = uint32_t(ctx.makernote_offset);
    for (int i = 0; i < 4; ++i) {
        p[10 + i] = uint8_t(count >> (24 - 8 * i));
        p[16 + i] = uint8_t(offset >> (24 - 8 * i));
    }
    // The byte-order mark as the two bytes stood in the RAF.
    p[14] = uint8_t(ctx.exif_byte_order >> 8);
    p[15] = uint8_t(ctx.exif_byte_order);
    std::memcpy(p + makernote_header_bytes, ctx.makernote.get(), ctx.makernote_length);
    // The maker note begins this many bytes into the block.
    ctx.makernote_header_size = makernote_header_bytes;
    return block;
}

uint32_t tiff_orientation(uint16_t exif_orientation)
{
    // Any value outside 1 to 8 is treated as 1.
    return exif_orientation >= 1 && exif_orientation <= 8 ? exif_orientation : 1;
}

void fill_metadata(dng_metadata& metadata, raw_image_context& ctx, bool keep_exif, bool keep_xmp, int profile_type,
                   const std::string& profile_name)
{
    kv::xmp::xmp_meta xmp;
    // When neither EXIF nor XMP is kept, the XMP starts empty and still receives the orientation
    // below.
    if ((keep_exif || keep_xmp) && !ctx.xmp_packet.empty()) {
        xmp.parse_from_buffer(ctx.xmp_packet);
        // A profile name that is already in the packet is kept. When the name is written, any
        // digest is removed with it, so the new name is never paired with an old digest.
        if (profile_type != camera_profile_type_adobe_keep_xmp &&
            !xmp.does_property_exist(kv::xmp::ns_crs, "CameraProfile")) {
            if (xmp.does_property_exist(kv::xmp::ns_crs, "CameraProfileDigest"))
                xmp.delete_property(kv::xmp::ns_crs, "CameraProfileDigest");
            xmp.set_property(kv::xmp::ns_crs, "CameraProfile", profile_name);
        }
        ctx.xmp_packet.clear();
    }
    const uint32_t orientation = tiff_orientation(ctx.orientation);
    metadata.set_base_orientation(dng_orientation::from_tiff(orientation));
    char text[16];
    // The XMP value is read back from the metadata, so the two orientations always agree.
    std::snprintf(text, sizeof text, "%u", metadata.base_orientation().tiff());
    xmp.set_property(kv::xmp::ns_tiff, "Orientation", text);

    // IFD 0's make and model: the job's overrides, else the XMP's (the
    // DNG's EXIF is synchronised with it), else the camera's own.
    std::string value;
    metadata.exif().make = ctx.make_override[0]                                 ? ctx.make_override
                           : xmp.get_property(kv::xmp::ns_tiff, "Make", &value) ? value
                           : ctx.make[0]                                        ? ctx.make
                                                                                : "FUJIFILM";
    metadata.exif().model = ctx.model_override[0]                                 ? ctx.model_override
                            : xmp.get_property(kv::xmp::ns_tiff, "Model", &value) ? value
                                                                                  : ctx.model;
    // Every other EXIF entry comes from the final XMP; without "keep EXIF"
    // the file gets no Exif or GPS directory at all.
    kv::xmp::exif_fields fields = kv::xmp::export_exif(xmp);
    // Make (0x010F) and Model (0x0110) are set directly above, so they are removed here to avoid
    // writing them twice.
    std::erase_if(fields.ifd0, [](const kv::xmp::exif_field& f) { return f.tag == 0x010F || f.tag == 0x0110; });
    if (!keep_exif) {
        fields.exif.clear();
        fields.gps.clear();
    }
    metadata.exif().fields = std::move(fields);
    const std::string packet = xmp.serialize_to_buffer(kv::xmp::serial_use_compact_format, 4096);
    metadata.set_xmp_packet(std::vector<uint8_t>(packet.begin(), packet.end()));
}
