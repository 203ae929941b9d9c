#include "dng/write_dng.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dng/camera_profiles.h"
#include "dng/dng_metadata.h"
#include "dng/dng_opcodes.h"
#include "dng/dng_previews.h"
#include "dng/output_samples.h"
#include "dng/vx_dng_buffer_image.h"
#include "dng/vx_dng_file_stream.h"
#include "dng/vx_dng_host.h"
#include "dng/vx_dng_image_writer.h"
#include "platform/dngsdk/dng_exceptions.h"
#include "platform/dngsdk/dng_memory.h"
#include "platform/dngsdk/dng_negative.h"
#include "platform/dngsdk/dng_preview.h"
#include "platform/sysinfo/sysinfo.h"
#include "raw/raw_image_context.h"

namespace {

std::string to_utf8(const wxString& s) {
    const wxScopedCharBuffer b = s.utf8_str();
    return b.data() ? std::string(b.data(), b.length()) : std::string();
}

std::string absolute_path(const std::string& path) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(std::filesystem::path(path), ec);
    return ec ? path : p.string();
}

// Anything at all at path, a dangling link included.
bool entry_exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The output file this stage created: removed again unless kept.
struct created_file {
    std::string path;  // the name the job gets
    std::string temp;  // the temporary sibling of an external edit, else empty
    int fd = -1;
    bool keep = false;

    ~created_file() {
        if (fd >= 0) ::close(fd);
        if (!keep) ::unlink((temp.empty() ? path : temp).c_str());
    }
};

constexpr int create_flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
constexpr mode_t create_mode = 0666;

// Creates the first free name of path, path with "-2", "-3", … before the
// extension of its last component. Each candidate is created exclusively,
// so a name another worker took meanwhile is stepped over, never shared.
bool create_plain(const std::string& path, created_file& out) {
    const size_t slash = path.rfind('/');
    const size_t name_at = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot <= name_at) dot = path.size();
    const std::string stem = path.substr(0, dot), ext = path.substr(dot);
    for (long counter = 1; counter < 1000000; ++counter) {
        const std::string candidate = counter == 1 ? path : stem + "-" + std::to_string(counter) + ext;
        if (entry_exists(candidate)) continue;
        const int fd = ::open(candidate.c_str(), create_flags, create_mode);
        if (fd >= 0) {
            out.path = candidate;
            out.fd = fd;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

// Creates a temporary sibling of the external editor's file; the DNG
// replaces the file only once it is complete on disk.
bool create_external(const std::string& path, created_file& out) {
    std::string target = path;
    struct stat st;
    const bool exists = ::lstat(path.c_str(), &st) == 0;
    if (exists && S_ISLNK(st.st_mode)) {
        // Replace the file the link names, not the link.
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (resolved) {
            target = resolved;
            std::free(resolved);
        }
    }
    struct stat target_st;
    const bool target_exists = ::stat(target.c_str(), &target_st) == 0;
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string name = target.substr(slash == std::string::npos ? 0 : slash + 1);
    static std::atomic<uint32_t> sequence{0};
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string temp = dir + "." + name + "." + std::to_string(::getpid()) + "-" +
                                 std::to_string(sequence.fetch_add(1)) + ".tmp";
        const int fd = ::open(temp.c_str(), create_flags, create_mode);
        if (fd >= 0) {
            if (target_exists) (void)::fchmod(fd, target_st.st_mode & 07777);
            out.path = path;
            out.temp = temp;
            out.fd = fd;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

} // namespace

int write_dng(const wxString& input_path, wxString& output_path, raw_image_context& ctx, int camera_profile_type,
              int bits_per_sample, int compression_code, bool distortion_opcode, bool chromatic_aberration_opcode,
              bool vignetting_opcode, int baseline_sharpness_choice, int baseline_noise_choice,
              int noise_reduction_indicator, bool keep_exif, bool keep_makernote, bool keep_xmp, int /*unused*/,
              int preview_size, int preview_quality, bool external_edit) {
    dng_save_options options;
    options.camera_profile_type = camera_profile_type;
    options.bits_per_sample = bits_per_sample;
    options.compression_code = compression_code;
    options.distortion_opcode = distortion_opcode;
    options.chromatic_aberration_opcode = chromatic_aberration_opcode;
    options.vignetting_opcode = vignetting_opcode;
    options.baseline_sharpness_choice = baseline_sharpness_choice;
    options.baseline_noise_choice = baseline_noise_choice;
    options.noise_reduction_indicator = noise_reduction_indicator;
    options.keep_exif = keep_exif;
    options.keep_makernote = keep_makernote;
    options.keep_xmp = keep_xmp;
    options.preview_size = preview_size;
    options.preview_quality = preview_quality;
    options.external_edit = external_edit;
    return write_dng(input_path, output_path, ctx, options);
}

int write_dng(const wxString& input_path, wxString& output_path, raw_image_context& ctx,
              const dng_save_options& o) {
    // 1. The image, at a depth the file can hold, in rows of width × 6 bytes.
    if (!ctx.rgb || ctx.width == 0 || ctx.height == 0) return dng_status_memory;
    uint32_t bits = uint32_t(o.bits_per_sample) & 0xff;
    if (bits == 0) bits = ctx.bits_per_sample;
    if (bits < 8 || bits > 16 || uint64_t(ctx.rgb_step) != uint64_t(ctx.width) * 6) return dng_status_memory;

    // 2. Paths.
    const wxString input = wxString::FromUTF8(absolute_path(to_utf8(input_path)));
    const std::string output = absolute_path(to_utf8(output_path));

    // 3. Host.
    vx_dng_host host;
    host.set_save_dng_version(dng_version_1_4_0_0);
    host.thread_count = static_cast<uint32_t>(kv::sysinfo::worker_thread_count());

    // 4. Maker note.
    std::unique_ptr<dng_memory_block> makernote;
    if (o.keep_makernote) {
        try {
            makernote = build_makernote_block(host, ctx);
        } catch (...) {
            return dng_status_memory;
        }
    }

    // 5. Bit depth and packing.
    const uint64_t row_length = packed_row_length(ctx.width, bits);
    const bool packed = pack_before_stage3(o.compression_code, bits, o.preview_size);
    if (packed && !pack_samples_in_place(ctx.rgb.get(), ctx.width, ctx.height, bits)) return dng_status_memory;

    // 6, 7. The negative over the context's buffer.
    const dng_rect bounds(ctx.height, ctx.width);
    auto negative = std::make_unique<dng_negative>(host);
    if (packed)
        negative->set_stage3_image(std::make_unique<vx_dng_buffer_image>(bounds, 3, ttByte, ctx.rgb.get(),
                                                                         int32_t(row_length), false));
    else
        negative->set_stage3_image(std::make_unique<vx_dng_buffer_image>(bounds, 3, ttShort, ctx.rgb.get(), 0, false));

    // 8 to 13. Names, colour planes, crops, levels, white balance, linearization.
    negative->set_model_name(camera_model_name(ctx));
    negative->set_original_raw_file_name(original_raw_file_name(input));
    negative->set_color_channels(3);
    negative->set_color_keys(colorKeyRed, colorKeyGreen, colorKeyBlue);
    set_crops(*negative, ctx);
    set_levels(*negative, ctx, bits);
    set_as_shot_neutral(*negative, ctx.wb_as_shot);
    if (!set_linearization_table(*negative, ctx, bits)) return dng_status_memory;

    // 14 to 17. Camera profile and the model's rendering hints.
    const profile_choice choice = choose_camera_profile(ctx.model, o.camera_profile_type);
    const embedded_camera_profile* profile = find_embedded_profile(choice.family, choice.key);
    apply_model_baseline(*negative, model_baseline_values(ctx), ctx.wb_d65, o.baseline_sharpness_choice,
                         o.baseline_noise_choice);
    set_fixed_and_noise_values(*negative, o.noise_reduction_indicator);
    if (!profile) return dng_status_profile;
    const int installed = install_camera_profile(*negative, embedded_camera_profile_data() + profile->offset,
                                                 profile->size);
    if (installed != dng_status_ok) return installed;

    // 18, 19. Metadata, XMP, private data and orientation.
    auto metadata = std::make_unique<dng_metadata>();
    fill_metadata(*metadata, ctx, o.keep_exif, o.keep_xmp, o.camera_profile_type, negative->as_shot_profile_name());
    if (makernote) negative->set_private_data(std::move(makernote));

    // 20. Lens-correction opcodes (vignetting, then warp); their errors
    // leave the stage as exceptions.
    add_lens_opcodes(*negative, ctx, o.distortion_opcode, o.chromatic_aberration_opcode, o.vignetting_opcode);

    // 21. Previews, rendered from the samples as they are, then the packing
    // that had to wait for them.
    dng_preview_list previews;
    if (o.preview_size != 0) {
        const int rendered = add_previews(host, *negative, previews, o.preview_size, o.preview_quality,
                                          std::max(ctx.width, ctx.height));
        if (rendered != dng_status_ok) return rendered;
        if (packs_after_previews(bits, o.compression_code, true)) {
            if (!pack_samples_in_place(ctx.rgb.get(), ctx.width, ctx.height, bits)) return dng_status_memory;
            try {
                negative->set_stage3_image(std::make_unique<vx_dng_buffer_image>(bounds, 3, ttByte, ctx.rgb.get(),
                                                                                 int32_t(row_length), false));
            } catch (...) {
                return dng_status_preview;
            }
        }
    }

    // 22. The output file.
    created_file file;
    if (!(o.external_edit ? create_external(output, file) : create_plain(output, file))) return dng_status_create;

    // 23. Write; the stream owns the file from here.
    try {
        std::FILE* f = ::fdopen(file.fd, "wb");
        if (f) file.fd = -1;
        vx_dng_file_stream stream(f, true);
        const uint64_t length = row_length * ctx.height;
        if (length > UINT32_MAX) dng_throw(dng_error_image_too_big_dng);
        vx_dng_image_writer writer;
        writer.write_dng_to_stream(host, stream, *negative, *metadata, o.preview_size != 0 ? &previews : nullptr,
                                   dng_version_1_1_0_0, dng_version_1_4_0_0, o.compression_code == 0, uint8_t(bits),
                                   uint8_t(o.compression_code), reinterpret_cast<const uint8_t*>(ctx.rgb.get()),
                                   uint32_t(length));
        if (o.external_edit) {
            stream.flush();
            if (::fsync(fileno(stream.file)) != 0) dng_throw(dng_error_write_file);
        }
        stream.close();
        if (o.external_edit && ::rename(file.temp.c_str(), file.path.c_str()) != 0) dng_throw(dng_error_write_file);
    } catch (...) {
        return dng_status_write;
    }
    file.keep = true;
    output_path = wxString::FromUTF8(file.path);
    return dng_status_ok;
}
