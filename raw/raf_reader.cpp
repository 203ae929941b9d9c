#include "raw/raf_reader.h"

#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>

#include <wx/filename.h>

#include "platform/appkit/file_names.h"
#include "platform/appkit/unique_fd.h"
#include "platform/appkit/user_files.h"
#include "primitives/dispatch/checked_size.h"
#include "raw/camera_table.h"
#include "raw/exif_parser.h"
#include "raw/lens_models.h"
#include "raw/raf_io.h"
#include "raw/raw_data.h"
#include "raw/raw_image_context.h"
#include "raw/raw_status.h"
#include "raw/xmp_builder.h"

namespace {

// Owns the open stream for the length of the load: whatever path the load
// takes (early return or exception), the lock is released, the file closed
// and ctx->file left null.
class open_raf {
public:
    explicit open_raf(raw_image_context* ctx) : ctx_(ctx) { }
    ~open_raf() { close(); }
    open_raf(const open_raf&) = delete;
    open_raf& operator=(const open_raf&) = delete;

    // Takes the open RAF; false (the descriptor closed) when no stream can
    // be made of it.
    bool open(kv::appkit::unique_fd fd)
    {
        FILE* f = ::fdopen(fd.get(), "rb");
        if (!f)
            return false;
        (void)fd.release();
        ctx_->file = f;
        locked_ = ftrylockfile(f) == 0;
        // The RAF is read once: tell the kernel not to keep its pages.
        posix_fadvise(fileno(f), 0, 0, POSIX_FADV_NOREUSE);
        return true;
    }
    void close()
    {
        if (!ctx_->file)
            return;
        FILE* f = ctx_->file;
        ctx_->file = nullptr;
        if (locked_)
            funlockfile(f);
        locked_ = false;
        std::fclose(f);
    }

private:
    raw_image_context* ctx_;
    bool locked_ = false;
};

int16_t be_s16(const uint8_t* p)
{
    return int16_t(uint16_t(p[0] << 8 | p[1]));
}
uint16_t be_u16(const uint8_t* p)
{
    return uint16_t(p[0] << 8 | p[1]);
}
uint32_t be_u32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

struct cfa_header_values {
    uint16_t top = 0, left = 0;
    uint16_t active_height = 65535, active_width = 65535;
    float aspect = 0.0f; // 0: none
};

// Walks the CFA header directory; false when an entry runs out of the file.
bool read_cfa_header(raw_image_context* ctx, const kv::raf_io& io, cfa_header_values* hv)
{
    uint8_t head[4];
    if (!io.read(ctx->cfa_header_offset, head, 4))
        return false;
    if (be_u16(head) != 0 || be_u16(head + 2) > 255)
        return false;
    const uint16_t count = be_u16(head + 2);
    uint64_t pos = ctx->cfa_header_offset + 4;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t eh[4];
        if (!io.read(pos, eh, 4))
            return false;
        const uint16_t tag = be_u16(eh), size = be_u16(eh + 2);
        // Every tag the reader uses holds at most 36 bytes; the entry as a
        // whole must still lie inside the file.
        uint8_t d[36] = {};
        if (!kv::range_inside(pos + 4, size, io.size()) || !io.read(pos + 4, d, size < 36 ? size : 36))
            return false;
        pos += 4 + uint64_t(size);
        switch (tag) {
        case 0x100:
            if (size == 4) {
                ctx->raw_height = be_u16(d);
                ctx->raw_width = be_u16(d + 2);
            }
            break;
        case 0x110:
            if (size == 4) {
                hv->top = be_u16(d);
                hv->left = be_u16(d + 2);
            }
            break;
        case 0x111:
            if (size == 4) {
                hv->active_height = be_u16(d);
                hv->active_width = be_u16(d + 2);
            }
            break;
        case 0x113:
            if (size == 4) {
                ctx->frame_height = be_u16(d);
                ctx->frame_width = be_u16(d + 2);
            }
            break;
        case 0x115:
            if (size == 4) {
                const uint16_t a = be_u16(d), b = be_u16(d + 2);
                hv->aspect = (a && b) ? float(b) / float(a) : 0.0f; // a zero term: no ratio
            }
            break;
        case 0x131:
            if (size == 36) {
                ctx->filters = filters_xtrans;
                for (int k = 0; k < 36; ++k)
                    ctx->xtrans_pattern[35 - k] = d[k] & 3;
            }
            break;
        case 0x2000:
        case 0x2FF0:
            if ((tag == 0x2000 && size == 16) || (tag == 0x2FF0 && size == 8)) {
                const uint16_t g1 = be_u16(d), r = be_u16(d + 2), g2 = be_u16(d + 4), b = be_u16(d + 6);
                if (g1 && g2) { // a zero green gives no usable record
                    float* wb = tag == 0x2000 ? ctx->wb_auto : ctx->wb_as_shot;
                    wb[0] = float(r) / float(g1);
                    wb[1] = 1.0f;
                    wb[2] = float(b) / float(g2);
                }
            }
            break;
        case 0x9650:
            if (size == 4) {
                const int16_t n = be_s16(d), dd = be_s16(d + 2);
                if (dd != 0) {
                    ctx->raw_exposure_bias = float(double(n) / double(dd));
                    ctx->exposure_offset = -0.57f - ctx->raw_exposure_bias;
                }
            }
            break;
        default:
            break;
        }
    }
    return true;
}

void aspect_cut(raw_image_context* ctx, const cfa_header_values& hv)
{
    const int32_t w = hv.active_width, h = hv.active_height;
    const float r = hv.aspect;
    ctx->aspect_left = ctx->aspect_top = 0;
    ctx->aspect_width = w;
    ctx->aspect_height = h;
    if (!(r > 0.0f) || !std::isfinite(r) || w == 0 || h == 0)
        return;
    if (float(w) / float(h) >= r) {
        int32_t cut = w - int32_t(std::trunc(r * float(h)));
        cut = cut < 0 ? 0 : (cut & ~1);
        ctx->aspect_left = cut / 2;
        ctx->aspect_width = w - cut;
    } else {
        int32_t cut = h - int32_t(std::trunc(float(w) / r));
        cut = cut < 0 ? 0 : (cut & ~1);
        ctx->aspect_top = cut / 2;
        ctx->aspect_height = h - cut;
    }
}

// Whether the pixels will hold the lens's lateral chromatic aberration
// corrected: asked for (applied to the image, or recorded as the DNG's warp,
// which the raw editor applies), or the distortion applied with a warp that
// holds the lateral-colour terms, which corrects both at once. The lens
// models are fitted by now (the CFA container is read before the XMP).
bool lateral_ca_corrected(const raw_image_context* ctx, const raf_load_options& o)
{
    return o.ca_applied || (o.distortion_applied && ctx->lens_warp && ctx->lens_warp->model == lens_model_per_plane);
}

int build_xmp_packet(raw_image_context* ctx, const raf_load_options& o)
{
    try {
        return build_output_xmp(ctx, ctx->xmp_packet, !o.preserve_exif, o.make_override, o.model_override,
                                !o.preserve_iptc_xmp, !o.preserve_acr_settings, o.append_keywords, o.keywords,
                                o.disable_lr_sharpening, o.disable_lr_luminance_nr, o.disable_lr_color_nr,
                                lateral_ca_corrected(ctx, o), o.vignette_applied, o.translate_film_sim) == 0
                   ? status_ok
                   : status_unsupported;
    } catch (...) {
        return status_unsupported;
    }
}

// The path made absolute, and the RAF there opened for reading: a regular
// file, reached through no other user's link (platform/appkit/user_files.h).
// Why it is not opened goes to the context, for the job's log.
kv::appkit::unique_fd open_absolute(const wxString& path_in, wxString* path, raw_image_context* ctx)
{
    if (path_in.empty())
        return {};
    wxFileName fn(path_in);
    fn.MakeAbsolute();
    *path = fn.GetFullPath();
    kv::appkit::user_file raf = kv::appkit::open_user_file(kv::appkit::file_name_bytes(*path));
    if (!raf.refusal.empty())
        ctx->load_refusal = raf.refusal;
    else if (raf.error != 0)
        ctx->load_refusal = std::strerror(raf.error);
    return std::move(raf.fd);
}

// The file's size, and the fields every load starts from.
bool start_load(raw_image_context* ctx)
{
    if (fseeko(ctx->file, 0, SEEK_END) != 0)
        return false;
    ctx->file_size = ftello(ctx->file);
    fseeko(ctx->file, 0, SEEK_SET);
    if (ctx->file_size < 0)
        return false;
    ctx->make[0] = ctx->model[0] = 0;
    ctx->raw_offset = ctx->raw_length = 0;
    ctx->orientation = 0;
    ctx->raw_width = ctx->raw_height = 0;
    ctx->dynamic_range = 100;
    ctx->exposure_offset = 0.0f;
    ctx->iso = 200;
    return true;
}

// The identification, the six offsets and lengths, and for version "0201"
// the raw form the header names.
bool read_raf_header(raw_image_context* ctx, const kv::raf_io& io)
{
    uint8_t header[112];
    if (!io.read(0, header, 108))
        return false;
    if (std::memcmp(header, "FUJIFILMCCD-RAW", 15) != 0)
        return false;
    ctx->jpeg_offset = be_u32(header + 84);
    ctx->jpeg_length = be_u32(header + 88);
    ctx->cfa_header_offset = be_u32(header + 92);
    ctx->cfa_header_length = be_u32(header + 96);
    ctx->cfa_offset = be_u32(header + 100);
    ctx->cfa_length = be_u32(header + 104);
    ctx->raw_format = raw_format_detect;
    if (std::memcmp(header + 16, "0201", 4) == 0) {
        if (!io.read(108, header + 108, 4))
            return false;
        const uint32_t code = be_u32(header + 108);
        ctx->raw_format = code == 0   ? raw_format_detect
                          : code == 2 ? raw_format_libraw
                          : code == 3 ? raw_format_corlanedec
                                      : raw_format_unsupported;
    }
    return true;
}

// The EXIF block of the embedded JPEG (its APP1 segment): the TIFF header,
// then its directories with the camera's make, model and maker note.
bool read_exif_block(raw_image_context* ctx, const kv::raf_io& io)
{
    if (ctx->jpeg_offset == 0 || ctx->jpeg_length == 0 ||
        !kv::range_inside(ctx->jpeg_offset, ctx->jpeg_length, ctx->file_size))
        return false;
    uint8_t app[12];
    if (!io.read(ctx->jpeg_offset, app, 12))
        return false;
    if (app[0] != 0xFF || app[1] != 0xD8 || app[2] != 0xFF || app[3] != 0xE1 || std::memcmp(app + 6, "Exif", 4) != 0)
        return false;
    const uint64_t base = ctx->jpeg_offset + 12;
    uint8_t tiff[8];
    if (!io.read(base, tiff, 8))
        return false;
    const uint16_t mark = be_u16(tiff);
    const uint32_t ifd0 = kv::decode_u32(tiff + 4, mark);
    if (kv::decode_u16(tiff + 2, mark) != 42 || ifd0 >= uint64_t(ctx->file_size))
        return false;
    ctx->tiff_byte_order = mark;
    ctx->exif_byte_order = mark;
    ctx->exif_tiff_offset = int64_t(base);
    parse_exif_ifd(ctx, base, ifd0);
    return true;
}

// The CFA container, a TIFF block whose directories (the RAF sub-directory)
// give the raw geometry, levels, strip position, white balance and lens
// models. A container that starts past the end of the file is not read and
// the CFA header's values stand.
bool read_cfa_container(raw_image_context* ctx, const kv::raf_io& io)
{
    if (uint64_t(ctx->file_size) <= ctx->cfa_offset)
        return true;
    uint8_t ch[8];
    if (!io.read(ctx->cfa_offset, ch, 8))
        return false;
    const uint16_t cmark = be_u16(ch);
    if (kv::decode_u16(ch + 2, cmark) != 42)
        return false;
    ctx->tiff_byte_order = cmark;
    parse_exif_ifd(ctx, ctx->cfa_offset, kv::decode_u32(ch + 4, cmark));
    return ctx->raw_width != 0 && ctx->raw_height != 0;
}

// The active area, clamped to the final raw size (the sub-directory may
// have changed it); an empty area cannot be processed.
bool set_active_area(raw_image_context* ctx, const cfa_header_values& hv)
{
    const int64_t top = std::min<int64_t>(hv.top, ctx->raw_height);
    const int64_t left = std::min<int64_t>(hv.left, ctx->raw_width);
    const int64_t bottom = std::min<int64_t>(int64_t(hv.top) + hv.active_height, ctx->raw_height);
    const int64_t right = std::min<int64_t>(int64_t(hv.left) + hv.active_width, ctx->raw_width);
    ctx->crop_top = int32_t(top);
    ctx->crop_left = int32_t(left);
    ctx->crop_bottom = int32_t(bottom);
    ctx->crop_right = int32_t(right);
    return bottom > top && right > left;
}

// A strip inside the file, a known sample size and every black level below
// its white level, before any sample is read.
bool strip_and_levels_usable(const raw_image_context* ctx)
{
    if (ctx->bits_per_sample == 0 || ctx->raw_offset == 0 ||
        !kv::range_inside(ctx->raw_offset, ctx->raw_length, ctx->file_size))
        return false;
    for (int i = 0; i < 4; ++i)
        if (ctx->black_level[i] >= ctx->white_level[i])
            return false;
    return true;
}

} // namespace

bool raf_model_layout(const char* model, uint32_t* filters, float* crop_factor)
{
    const kv::cameras::camera_row* camera = kv::cameras::find_camera(model);
    if (!camera)
        return false;
    *filters = camera->layout == kv::cameras::cfa_layout::bayer ? bayer_filters_rggb : 0;
    *crop_factor = camera->crop_factor;
    return true;
}

int load_raf_image(const wxString& path_in, raw_image_context* ctx, const raf_load_options& o)
{
    wxString path;
    ctx->load_refusal.clear();
    ctx->sidecar_note.clear();
    kv::appkit::unique_fd fd = open_absolute(path_in, &path, ctx);
    if (fd.get() < 0)
        return status_bad_path;
    ctx->path = path;
    ctx->keep_makernote = o.keep_makernote;
    ctx->build_xmp = o.build_xmp;

    // The guard closes the file on every return below.
    open_raf raf(ctx);
    if (!raf.open(std::move(fd)) || !start_load(ctx))
        return status_open_failed;
    const kv::raf_io io(ctx);

    // Container and camera.
    if (!read_raf_header(ctx, io) || !read_exif_block(ctx, io))
        return status_unsupported;
    if (strncasecmp(ctx->make, "FUJIFILM", 8) != 0)
        return status_unsupported;
    uint32_t model_filters = 0;
    float crop_factor = 1.0f;
    if (!raf_model_layout(ctx->model, &model_filters, &crop_factor))
        return status_unsupported;

    // Sensor geometry: the CFA header (its sizes and aspect cut stand even
    // when its walk ran out of the file, which ends the load only then), the
    // container, the active area and the strip.
    cfa_header_values hv;
    const bool header_ok = read_cfa_header(ctx, io, &hv);
    if (ctx->raw_width == 0 || ctx->raw_height == 0)
        return status_unsupported;
    aspect_cut(ctx, hv);
    if (!header_ok || !read_cfa_container(ctx, io) || !set_active_area(ctx, hv) || !strip_and_levels_usable(ctx))
        return status_unsupported;
    if (model_filters != 0)
        ctx->filters = model_filters;
    ctx->crop_factor = crop_factor;

    // The output XMP reads the embedded JPEG, so it comes while the file is open.
    if (o.build_xmp && build_xmp_packet(ctx, o) != status_ok)
        return status_unsupported;

    const int status = read_raw_strip(ctx);
    raf.close();
    if (status != status_ok || o.stop_before_pixel_steps)
        return status;
    return run_pixel_steps(ctx, o.normalise, o.shift_to_16);
}

int load_raf_image(const wxString& path, raw_image_context* ctx, bool build_xmp, bool keep_makernote,
                   bool preserve_exif, const wxString& make_override, const wxString& model_override,
                   bool preserve_iptc_xmp, bool preserve_acr_settings, bool append_keywords, const wxString& keywords,
                   bool normalise, bool shift_to_16, bool disable_lr_sharpening, bool disable_lr_luminance_nr,
                   bool disable_lr_color_nr, bool ca_applied, bool vignette_applied, bool translate_film_sim)
{
    raf_load_options o;
    o.build_xmp = build_xmp;
    o.keep_makernote = keep_makernote;
    o.preserve_exif = preserve_exif;
    o.make_override = make_override;
    o.model_override = model_override;
    o.preserve_iptc_xmp = preserve_iptc_xmp;
    o.preserve_acr_settings = preserve_acr_settings;
    o.append_keywords = append_keywords;
    o.keywords = keywords;
    o.normalise = normalise;
    o.shift_to_16 = shift_to_16;
    o.disable_lr_sharpening = disable_lr_sharpening;
    o.disable_lr_luminance_nr = disable_lr_luminance_nr;
    o.disable_lr_color_nr = disable_lr_color_nr;
    o.ca_applied = ca_applied;
    o.vignette_applied = vignette_applied;
    o.translate_film_sim = translate_film_sim;
    return load_raf_image(path, ctx, o);
}
