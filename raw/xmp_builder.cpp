#include "raw/xmp_builder.h"

#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include <wx/filename.h>

#include "platform/appkit/file_io.h"
#include "platform/appkit/file_names.h"
#include "platform/appkit/user_files.h"
#include "platform/xmp/xmp_files.h"
#include "platform/xmp/xmp_meta.h"
#include "raw/vx_posix_file_xmp_io.h"

using namespace kv::xmp;
using kv::to_utf8_text;

namespace {

constexpr const char* creator_tool = "Ostrana Kelvane 1.6.7 (Linux)";
// The context's override fields hold 63 bytes; the XMP carries the same text.
constexpr size_t override_max_bytes = 63;
constexpr uint32_t template_sidecar_actions = template_include_internal | template_replace_existing | template_add_new;

struct film_profile_row {
    unsigned film_mode;
    unsigned color_mode; // only for film_mode 0
    const char* profile;
};

constexpr film_profile_row film_rows[] = {
    {0x100, 0, "Camera ASTIA/SOFT"},    {0x110, 0, "Camera ASTIA/SOFT"},   {0x120, 0, "Camera ASTIA/SOFT"},
    {0x130, 0, "Camera ASTIA/SOFT"},    {0x200, 0, "Camera Velvia/VIVID"}, {0x400, 0, "Camera Velvia/VIVID"},
    {0x500, 0, "Camera Pro Neg. Std"},  {0x501, 0, "Camera Pro Neg. Hi"},  {0x600, 0, "Camera CLASSIC CHROME"},
    {0x700, 0, "Camera ETERNA/CINEMA"},
};
constexpr film_profile_row monochrome_rows[] = {
    {0, 0x300, "Camera MONOCHROME"},
    {0, 0x301, "Camera MONOCHROME+R FILTER"},
    {0, 0x302, "Camera MONOCHROME+Ye FILTER"},
    {0, 0x303, "Camera MONOCHROME+G FILTER"},
    {0, 0x310, "Camera SEPIA"},
    {0, 0x500, "Camera ACROS"},
    {0, 0x501, "Camera ACROS+R FILTER"},
    {0, 0x502, "Camera ACROS+Ye FILTER"},
    {0, 0x503, "Camera ACROS+G FILTER"},
};
constexpr const char* default_profile = "Camera PROVIA/STANDARD";

// (namespace of the target, target, source in exifEX)
struct exif_ex_move {
    const char* ns;
    const char* target;
    const char* source;
};
constexpr exif_ex_move exif_ex_moves[] = {
    {ns_aux, "OwnerName", "CameraOwnerName"},
    {ns_aux, "SerialNumber", "BodySerialNumber"},
    {ns_exif, "LensMake", "LensMake"},
    {ns_aux, "Lens", "LensModel"},
    {ns_aux, "LensSerialNumber", "LensSerialNumber"},
    {ns_aux, "LensInfo", "LensSpecification"},
};

constexpr const char* exif_removed[] = {
    "ColorSpace",      "CompressedBitsPerPixel", "FlashpixVersion", "ComponentsConfiguration",
    "PixelXDimension", "PixelYDimension",        "CFAPattern",
};

constexpr const char* tiff_kept[] = {
    "tiff:ImageDescription", "tiff:Make", "tiff:Model", "tiff:Artist", "tiff:Copyright",
};

bool starts_with_no_case(std::string_view s, std::string_view prefix)
{
    if (s.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        unsigned char a = static_cast<unsigned char>(s[i]);
        unsigned char b = static_cast<unsigned char>(prefix[i]);
        if (std::tolower(a) != std::tolower(b))
            return false;
    }
    return true;
}

// True with the value when the property is present and is a 32-bit integer.
// A value that is not one counts as "does not read as an integer".
bool reads_as_int(const xmp_meta& m, const char* ns, const char* name, int32_t* value)
{
    try {
        return m.get_property_int(ns, name, value);
    } catch (const XMP_Error& e) {
        if (e.id() == xmp_err_bad_value || e.id() == xmp_err_bad_xpath)
            return false;
        throw;
    }
}

void delete_if_present(xmp_meta& m, const char* ns, const char* name)
{
    if (m.does_property_exist(ns, name))
        m.delete_property(ns, name);
}

// Removes every top-level property of a namespace.
void delete_namespace(xmp_meta& m, const char* ns)
{
    for (const std::string& path : m.iterate(ns, iter_just_children))
        m.delete_property(ns, path);
}

// Runs one step whose XMP failure ends only that step.
template <typename Step>
void guarded(Step&& step)
{
    try {
        step();
    } catch (const XMP_Error&) { }
}

std::string fs_path(const wxString& path)
{
    return to_utf8_text(path);
}

// True when the path can be opened for reading (a readable folder passes).
bool file_exists(const wxString& path)
{
    return !path.empty() && access(fs_path(path).c_str(), R_OK) == 0;
}

// Merges the RAF's sidecar. One that is not a regular file, or is reached
// through another user's link, is left out with a note for the log; an
// empty or unreadable one, or one larger than any packet the parser
// accepts, is skipped.
void merge_sidecar(xmp_meta& meta, raw_image_context& ctx)
{
    wxString name = kv::choose_sidecar(ctx.path);
    if (name.empty())
        return;
    const std::string path = kv::appkit::file_name_bytes(name);
    kv::appkit::user_file f = kv::appkit::open_user_file(path);
    if (!f.refusal.empty()) {
        ctx.sidecar_note = kv::appkit::printable_file_name(path) + ": " + f.refusal;
        return;
    }
    if (!f.is_open() || f.st.st_size <= 0 || static_cast<uint64_t>(f.st.st_size) > max_packet_bytes)
        return;
    std::string buffer;
    if (kv::appkit::read_whole_file(f.fd.get(), max_packet_bytes, &buffer) != 0 || buffer.empty())
        return;
    xmp_meta sidecar;
    sidecar.parse_from_buffer(buffer);
    delete_if_present(sidecar, ns_photoshop, "SidecarForExtension");
    delete_if_present(sidecar, ns_photoshop, "EmbeddedXMPDigest");
    meta.apply_template(sidecar, template_sidecar_actions);
}

void move_sensitivity(xmp_meta& meta)
{
    int32_t v = 0;
    if (meta.does_property_exist(ns_exif, "SensitivityType")) {
        if (reads_as_int(meta, ns_exif_ex, "SensitivityType", &v) && v <= 65535)
            meta.delete_property(ns_exif_ex, "SensitivityType");
    } else if (reads_as_int(meta, ns_exif_ex, "SensitivityType", &v) && v <= 65535) {
        meta.set_property_int(ns_exif, "SensitivityType", v);
        meta.delete_property(ns_exif_ex, "SensitivityType");
    }
    // Its value is not carried over.
    if (reads_as_int(meta, ns_exif_ex, "PhotographicSensitivity", &v))
        meta.delete_property(ns_exif_ex, "PhotographicSensitivity");
}

void move_exif_ex(xmp_meta& meta)
{
    for (const auto& mv : exif_ex_moves) {
        if (meta.does_property_exist(mv.ns, mv.target)) {
            delete_if_present(meta, ns_exif_ex, mv.source);
            continue;
        }
        std::string text;
        if (!meta.get_property(ns_exif_ex, mv.source, &text))
            continue;
        if (std::strcmp(mv.target, "LensInfo") == 0) {
            size_t start = 0;
            while (start <= text.size()) {
                size_t end = text.find(' ', start);
                if (end == std::string::npos)
                    end = text.size();
                if (end > start)
                    meta.append_array_item(mv.ns, mv.target, prop_array_ordered, text.substr(start, end - start));
                start = end + 1;
            }
        } else {
            meta.set_property(mv.ns, mv.target, text);
        }
        meta.delete_property(ns_exif_ex, mv.source);
    }
}

// 3 to 7. EXIF as it describes the output: the sensitivity and the exifEX
// properties under their exif and aux names, an ISO beyond the 16-bit
// range, only the descriptive TIFF properties, none of the original image
// data's EXIF properties.
void describe_output_exif(xmp_meta& meta, const raw_image_context& ctx)
{
    move_sensitivity(meta);
    if (ctx.iso == 65535) {
        meta.set_property_int(ns_exif, "ISO", 65535);
        meta.set_property_int(ns_exif, "ISOSpeed", ctx.iso);
        meta.set_property_int(ns_exif, "SensitivityType", 2);
    }
    move_exif_ex(meta);
    for (const std::string& path : meta.iterate(ns_tiff, iter_just_children)) {
        bool keep = false;
        for (const char* k : tiff_kept)
            keep = keep || starts_with_no_case(path, k);
        if (!keep)
            guarded([&] { meta.delete_property(ns_tiff, path); });
    }
    guarded([&] {
        for (const char* name : exif_removed)
            delete_if_present(meta, ns_exif, name);
    });
}

// 8, 9. Dates: each of the two creation dates fills the other; then the
// stamps.
void set_dates_and_stamps(xmp_meta& meta)
{
    std::string date;
    if (!meta.does_property_exist(ns_xmp, "CreateDate") && meta.get_property(ns_photoshop, "DateCreated", &date))
        meta.set_property(ns_xmp, "CreateDate", date);
    if (!meta.does_property_exist(ns_photoshop, "DateCreated") && meta.get_property(ns_xmp, "CreateDate", &date))
        meta.set_property(ns_photoshop, "DateCreated", date);
    meta.set_property(ns_xmp, "CreatorTool", creator_tool);
    meta.set_property(ns_dc, "format", "image/dng");
}

// 10, 11. The raw editor's settings of the source; EXIF, or the make and
// model overrides.
void drop_or_override(xmp_meta& meta, bool drop_acr_settings, bool drop_exif, const wxString& make_override,
                      const wxString& model_override)
{
    if (drop_acr_settings)
        guarded([&] { delete_namespace(meta, ns_crs); });
    if (drop_exif) {
        guarded([&] {
            delete_namespace(meta, ns_exif);
            delete_namespace(meta, ns_exif_ex);
            delete_namespace(meta, ns_aux);
            delete_if_present(meta, ns_xmp, "CreateDate");
            delete_if_present(meta, ns_photoshop, "DateCreated");
        });
        return;
    }
    if (!make_override.empty())
        guarded([&] { meta.set_property(ns_tiff, "Make", to_utf8_text(make_override, override_max_bytes)); });
    if (!model_override.empty())
        guarded([&] { meta.set_property(ns_tiff, "Model", to_utf8_text(model_override, override_max_bytes)); });
}

// 12 to 14. IPTC and the XMP basic properties dropped, and then no rating
// or profile; or the rating (a non-zero rating already in the XMP stays;
// one that is no integer at all is left alone too) and the camera profile
// after the film simulation.
void set_iptc_rating_and_profile(xmp_meta& meta, const raw_image_context& ctx, bool drop_iptc_xmp,
                                 bool translate_film_sim)
{
    if (drop_iptc_xmp) {
        guarded([&] {
            delete_namespace(meta, ns_iptc_core);
            delete_namespace(meta, ns_iptc_ext);
            for (const std::string& path : meta.iterate(ns_xmp, 0))
                meta.delete_property(ns_xmp, path);
            delete_if_present(meta, ns_photoshop, "DateCreated");
        });
        return;
    }
    if (ctx.rating >= 1 && ctx.rating <= 5) {
        int32_t existing = 0;
        if (!meta.does_property_exist(ns_xmp, "Rating") ||
            (reads_as_int(meta, ns_xmp, "Rating", &existing) && existing == 0))
            meta.set_property_int(ns_xmp, "Rating", static_cast<int32_t>(ctx.rating));
    }
    if (translate_film_sim) {
        delete_if_present(meta, ns_crs, "CameraProfileDigest");
        meta.set_property(ns_crs, "CameraProfile", kv::film_simulation_profile(ctx.film_mode, ctx.color_mode));
    }
}

// 15. Keeps the raw editor's own sharpening and noise reduction off, and
// tells it which lens corrections the pixels already have.
void keep_editor_processing_off(xmp_meta& meta, bool sharpening, bool luminance_nr, bool color_nr, bool ca_applied,
                                bool vignette_applied)
{
    if (!meta.does_property_exist(ns_crs, "ProcessVersion"))
        meta.set_property(ns_crs, "ProcessVersion", "99.0");
    if (sharpening)
        meta.set_property(ns_crs, "Sharpness", "0");
    if (luminance_nr)
        meta.set_property(ns_crs, "LuminanceSmoothing", "0");
    if (color_nr)
        meta.set_property(ns_crs, "ColorNoiseReduction", "0");
    meta.set_property(ns_crs, "AutoLateralCA", "1");
    if (ca_applied)
        meta.set_property_bool(ns_aux, "LateralChromaticAberrationCorrectionAlreadyApplied", true);
    if (vignette_applied)
        meta.set_property_bool(ns_aux, "VignetteCorrectionAlreadyApplied", true);
}

// 16. Keywords: split at commas, untrimmed; only a trailing empty piece is
// dropped.
void append_keyword_list(xmp_meta& meta, const wxString& keywords)
{
    std::string all = to_utf8_text(keywords);
    size_t start = 0;
    for (;;) {
        size_t comma = all.find(',', start);
        if (comma == std::string::npos) {
            if (start < all.size())
                meta.append_array_item(ns_dc, "subject", prop_array, all.substr(start));
            break;
        }
        meta.append_array_item(ns_dc, "subject", prop_array, all.substr(start, comma - start));
        start = comma + 1;
    }
}

} // namespace

namespace kv {

wxString choose_sidecar(const wxString& raf_path)
{
    wxString first = raf_path + ".xmp";
    if (file_exists(first))
        return first;
    wxFileName name(raf_path);
    name.SetExt("xmp");
    wxString second = name.GetFullPath();
    if (second != first && file_exists(second))
        return second;
    return {};
}

std::string to_utf8_text(const wxString& text, size_t max_bytes)
{
    std::string out;
    for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
        uint32_t c = static_cast<uint32_t>((*it).GetValue());
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE ||
            c == 0xFFFF || c > 0x10FFFF)
            c = 0xFFFD;
        char buf[4];
        size_t n;
        if (c < 0x80) {
            buf[0] = static_cast<char>(c);
            n = 1;
        } else if (c < 0x800) {
            buf[0] = static_cast<char>(0xC0 | (c >> 6));
            buf[1] = static_cast<char>(0x80 | (c & 0x3F));
            n = 2;
        } else if (c < 0x10000) {
            buf[0] = static_cast<char>(0xE0 | (c >> 12));
            buf[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            buf[2] = static_cast<char>(0x80 | (c & 0x3F));
            n = 3;
        } else {
            buf[0] = static_cast<char>(0xF0 | (c >> 18));
            buf[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            buf[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            buf[3] = static_cast<char>(0x80 | (c & 0x3F));
            n = 4;
        }
        if (max_bytes != std::string::npos && out.size() + n > max_bytes)
            break;
        out.append(buf, n);
    }
    return out;
}

const char* film_simulation_profile(unsigned film_mode, unsigned color_mode)
{
    for (const auto& row : film_rows)
        if (row.film_mode == film_mode)
            return row.profile;
    if (film_mode == 0)
        for (const auto& row : monochrome_rows)
            if (row.color_mode == color_mode)
                return row.profile;
    return default_profile;
}

} // namespace kv

int build_output_xmp(raw_image_context* ctx, std::string& xmp_packet, bool drop_exif, const wxString& make_override,
                     const wxString& model_override, bool drop_iptc_xmp, bool drop_acr_settings, bool append_keywords,
                     const wxString& keywords, bool disable_lr_sharpening, bool disable_lr_luminance_nr,
                     bool disable_lr_color_nr, bool ca_applied, bool vignette_applied, bool translate_film_sim)
{
    if (!ctx)
        return status_xmp_build_failed;
    try {
        // 1. The embedded JPEG's XMP, read in place from the open RAF. The
        //    I/O object outlives the file handler, which closes first.
        int64_t base =
            ctx->jpeg_offset > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(ctx->jpeg_offset);
        VX_PosixFile_XMP_IO io(ctx->file, base, false);
        xmp_files files;
        if (!files.open_file(&io, file_format_jpeg, open_read_xmp_smart))
            return 0;
        xmp_meta meta;
        files.get_xmp(&meta);

        // 2. Sidecar.
        if (!drop_iptc_xmp)
            guarded([&] { merge_sidecar(meta, *ctx); });

        // 3 to 16. The properties as they describe the output.
        describe_output_exif(meta, *ctx);
        set_dates_and_stamps(meta);
        drop_or_override(meta, drop_acr_settings, drop_exif, make_override, model_override);
        set_iptc_rating_and_profile(meta, *ctx, drop_iptc_xmp, translate_film_sim);
        keep_editor_processing_off(meta, disable_lr_sharpening, disable_lr_luminance_nr, disable_lr_color_nr,
                                   ca_applied, vignette_applied);
        if (append_keywords)
            guarded([&] { append_keyword_list(meta, keywords); });

        // 17. The packet, marked read-only.
        xmp_packet.clear();
        xmp_packet = meta.serialize_to_buffer(serial_read_only_packet, 0);

        // 18.
        files.close_file(0);
        return 0;
    } catch (const XMP_Error&) {
        return status_xmp_build_failed;
    }
}
