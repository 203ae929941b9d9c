#include "dng/write_dng.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <climits>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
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
#include "platform/appkit/file_io.h"
#include "platform/appkit/file_names.h"
#include "platform/appkit/trusted_paths.h"
#include "platform/appkit/unique_fd.h"
#include "platform/appkit/user_files.h"
#include "platform/dngsdk/dng_exceptions.h"
#include "platform/dngsdk/dng_memory.h"
#include "platform/dngsdk/dng_negative.h"
#include "platform/dngsdk/dng_preview.h"
#include "platform/sysinfo/sysinfo.h"
#include "raw/raw_image_context.h"

namespace {

std::string absolute_path(const std::string& path)
{
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(std::filesystem::path(path), ec);
    return ec ? path : p.string();
}

// Remembers the system's reason of a failure (the first one of a save).
void note_error(dng_save_report& report, int err)
{
    if (report.system_error == 0)
        report.system_error = err;
}

// The outputs being written in this process, by their folder's descriptor
// and hidden name, so that a hard stop can take them away before the
// process ends.
struct unfinished_name {
    int folder = -1;
    std::string name;
    bool operator<(const unfinished_name& other) const
    {
        return folder != other.folder ? folder < other.folder : name < other.name;
    }
};
std::mutex g_unfinished_mutex;
std::set<unfinished_name>& unfinished()
{
    static std::set<unfinished_name> names;
    return names;
}

std::atomic<dng_save_point_observer> g_save_point_observer{nullptr};

void reached(dng_save_point point)
{
    if (const dng_save_point_observer observer = g_save_point_observer.load())
        observer(point);
}

// Cuts a name to at most `bytes` bytes without splitting a UTF-8 sequence.
std::string cut_name(const std::string& name, size_t bytes)
{
    if (name.size() <= bytes)
        return name;
    size_t n = bytes;
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80)
        --n;
    return name.substr(0, n);
}

size_t name_max(int folder)
{
    const long n = ::fpathconf(folder, _PC_NAME_MAX);
    return n > 0 ? size_t(n) : size_t(NAME_MAX);
}

// A descriptor of the folder `at` (an O_PATH one) that can be read or
// synced.
kv::appkit::unique_fd readable_folder(int at)
{
    return kv::appkit::unique_fd(::openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

void sync_folder(int folder)
{
    const kv::appkit::unique_fd fd = readable_folder(folder);
    if (fd.get() >= 0)
        (void)::fsync(fd.get());
}

constexpr int create_flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t create_mode = 0666;
// An external edit's new file stays the user's alone until it has the
// replaced file's owner and rights.
constexpr mode_t private_mode = 0600;

// The folder a save writes in, reached through no other user's link
// (platform/appkit/user_files.h). Every name below is made, linked and
// renamed relative to it, so no name on the way can be swapped meanwhile.
struct output_folder {
    kv::appkit::unique_fd fd; // an O_PATH descriptor
    std::string path;         // with its trailing '/', for messages
};

// The output while it is written: a hidden file beside the final name that
// says what it is. It is removed again on every path unless published.
struct unfinished_file {
    const output_folder* folder = nullptr;
    std::string temp; // the hidden name
    int fd = -1;
    kv::appkit::file_identity identity; // of the file behind fd, which its published name leads to

    ~unfinished_file()
    {
        if (fd >= 0)
            ::close(fd);
        if (temp.empty())
            return;
        std::lock_guard<std::mutex> lock(g_unfinished_mutex);
        ::unlinkat(folder->fd.get(), temp.c_str(), 0);
        unfinished().erase({folder->fd.get(), temp});
    }
};

constexpr char unfinished_suffix[] = ".kelvane-unfinished";

// The process id in a name this program gives its temporary files,
// ".<name>.<pid>-<random>.kelvane-unfinished" (the name part may be empty
// when it was cut to nothing; the random part is 16 hexadecimal digits, or
// a plain decimal number in the names of earlier versions); 0 for any other
// name.
pid_t unfinished_name_pid(const std::string& name)
{
    const size_t suffix = sizeof unfinished_suffix - 1;
    if (name.size() < 1 + suffix || name[0] != '.' ||
        name.compare(name.size() - suffix, suffix, unfinished_suffix) != 0)
        return 0;
    const size_t end = name.size() - suffix;
    size_t at = end;
    auto run_before = [&](size_t limit, auto is_digit) {
        const size_t last = at;
        while (at > limit && is_digit(name[at - 1]))
            --at;
        return last - at;
    };
    const auto decimal = [](char c) { return c >= '0' && c <= '9'; };
    const auto hexadecimal = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    const size_t random = run_before(1, hexadecimal);
    const bool random_form = random == kv::appkit::random_name_digits;
    const bool counter_form = random > 0 && std::all_of(name.begin() + long(at), name.begin() + long(end), decimal) &&
                              (random == 1 || name[at] != '0');
    if ((!random_form && !counter_form) || at < 2 || name[at - 1] != '-')
        return 0;
    --at;
    const size_t pid_end = at;
    const size_t pid_digits = run_before(1, decimal);
    if (pid_digits == 0 || pid_digits > 9 || name[at] == '0' || at < 2 || name[at - 1] != '.')
        return 0;
    return pid_t(std::stol(name.substr(at, pid_end - at)));
}

// How long a leftover must have stayed unchanged before it is taken away: a
// folder may be shared with another machine, whose process ids mean nothing
// here, and whose saves keep writing.
constexpr time_t leftover_age_seconds = 10 * 60;

// Removes the temporary files that killed runs of this program left in
// the folder, and only those that are certainly orphaned: the exact name of
// a temporary file, a regular file (not a link) of this user, a process id
// that no longer exists on this machine, unchanged for ten minutes.
void remove_orphaned_leftovers(int folder)
{
    kv::appkit::unique_fd dfd = readable_folder(folder);
    if (dfd.get() < 0)
        return;
    DIR* d = ::fdopendir(dfd.get());
    if (!d)
        return;
    const int dir_fd = dfd.release();
    const time_t now = ::time(nullptr);
    const uid_t me = ::geteuid();
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        const pid_t pid = unfinished_name_pid(name);
        if (pid <= 1 || pid == ::getpid())
            continue;
        struct stat st;
        if (::fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != me ||
            st.st_mtime > now - leftover_age_seconds)
            continue;
        if (::kill(pid, 0) == 0 || errno != ESRCH)
            continue;
        (void)::unlinkat(dir_fd, e->d_name, 0);
    }
    ::closedir(d);
}

// Creates the hidden temporary file for the final name `name` in the
// folder; the name is cut so the temporary name fits where `name` fits.
bool create_temporary(const output_folder& folder, const std::string& name, mode_t mode, unfinished_file& out,
                      dng_save_report& report)
{
    out.folder = &folder;
    remove_orphaned_leftovers(folder.fd.get());
    const size_t room = name_max(folder.fd.get());
    std::string hidden;
    const int err = kv::appkit::take_fresh_name([&](const std::string& random) {
        const std::string tail = "." + std::to_string(::getpid()) + "-" + random + unfinished_suffix;
        hidden = "." + cut_name(name, room > tail.size() + 1 ? room - tail.size() - 1 : 0) + tail;
        std::lock_guard<std::mutex> lock(g_unfinished_mutex);
        const int fd = ::openat(folder.fd.get(), hidden.c_str(), create_flags, mode);
        if (fd < 0)
            return errno;
        out.temp = hidden;
        out.fd = fd;
        out.identity = kv::appkit::identity_of(fd);
        unfinished().insert({folder.fd.get(), hidden});
        return 0;
    });
    if (err == 0)
        return true;
    note_error(report, err);
    if (err == EEXIST) // every name taken: the failure names the last of them
        report.failed_file = folder.path + hidden;
    return false;
}

// Gives the finished file `temp` the name `name` in `folder` unless
// something of any kind exists there (EEXIST). Where the file system has no
// hard links, an exclusive rename, or an exclusive empty file that the
// rename replaces.
int publish_exclusive(int folder, const std::string& temp, const std::string& name)
{
    if (::linkat(folder, temp.c_str(), folder, name.c_str(), 0) == 0)
        return 0;
    const int err = errno;
    if (err != EPERM && err != EOPNOTSUPP && err != ENOSYS)
        return err;
    if (::renameat2(folder, temp.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return errno;
    const int fd = ::openat(folder, name.c_str(), create_flags, create_mode);
    if (fd < 0)
        return errno;
    ::close(fd);
    if (::renameat(folder, temp.c_str(), folder, name.c_str()) == 0)
        return 0;
    const int rename_err = errno;
    ::unlinkat(folder, name.c_str(), 0);
    return rename_err;
}

// Offers `take` the names a plain save may publish under in the folder, in
// order: `name`, then `name` with "-2", "-3", … before its extension, until
// it answers anything but EEXIST (a name where something exists). A stem
// too long for the counter is shortened so the counter fits. Returns the
// last answer (EEXIST when every name is taken); `taken` holds the name it
// was about.
template <class Take>
int walk_output_names(int folder, const std::string& name, Take take, std::string& taken)
{
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        dot = name.size();
    std::string stem = name.substr(0, dot);
    const std::string ext = name.substr(dot);
    for (long counter = 1; counter < 1000000; ++counter) {
        taken = counter == 1 ? name : stem + "-" + std::to_string(counter) + ext;
        const int err = take(taken);
        if (err == EEXIST)
            continue;
        if (err == ENAMETOOLONG && counter > 1) {
            const size_t tail = 1 + std::to_string(counter).size() + ext.size();
            const size_t room = name_max(folder);
            const std::string shorter = cut_name(stem, room > tail ? room - tail : 0);
            if (!shorter.empty() && shorter.size() < stem.size()) {
                stem = shorter;
                --counter; // the same counter again, with the shorter stem
                continue;
            }
        }
        return err;
    }
    return EEXIST;
}

// Publishes under the first free name (walk_output_names). A name another
// process took meanwhile is stepped over, never shared.
bool publish_plain(unfinished_file& file, const std::string& name, std::string& published, dng_save_report& report)
{
    const int folder = file.folder->fd.get();
    std::string taken;
    const int err = walk_output_names(
        folder, name, [&](const std::string& candidate) { return publish_exclusive(folder, file.temp, candidate); },
        taken);
    if (err != 0) {
        note_error(report, err);
        report.failed_file = file.folder->path + taken;
        return false;
    }
    published = file.folder->path + taken;
    return true;
}

// The name a plain save would be published under now: the first name where
// nothing exists, or the first that cannot be looked at.
std::string next_free_name(const output_folder& folder, const std::string& name)
{
    std::string taken;
    (void)walk_output_names(
        folder.fd.get(), name,
        [&](const std::string& candidate) {
            struct stat st;
            if (::fstatat(folder.fd.get(), candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                return EEXIST;
            return errno == ENOENT ? 0 : errno;
        },
        taken);
    return folder.path + taken;
}

// Why a save is refused before anything is written (another user's link
// on the way, a target that is not a regular file or that is another
// user's), for its reason line.
void refuse(dng_save_report& report, const std::string& file, const std::string& why)
{
    report.failed_file = file;
    report.refusal = why;
}

// Where a save writes: the folder of `output` for a plain save; for an
// external edit, the file `output` names, a link of the user's own
// followed. False, with the reason noted, when it cannot be reached or is
// refused.
bool locate_output(const std::string& output, bool external_edit, output_folder& folder, std::string& name,
                   dng_save_report& report)
{
    const size_t slash = output.rfind('/');
    const std::string dir = output.substr(0, slash + 1);
    name = output.substr(slash + 1);
    kv::appkit::trusted_location at =
        external_edit ? kv::appkit::locate_through_own_links(output) : kv::appkit::locate_folder_through_own_links(dir);
    if (at.refusal) {
        refuse(report, output, kv::appkit::user_file_refusal(at.refusal, output));
        return false;
    }
    if (at.error != 0) {
        note_error(report, at.error);
        report.failed_file = output;
        return false;
    }
    folder.fd = std::move(at.folder);
    if (external_edit) {
        folder.path = at.through_link ? at.folder_path + (at.folder_path.back() == '/' ? "" : "/") : dir;
        name = at.name;
    } else {
        folder.path = dir;
    }
    return true;
}

// The file an external edit replaces, open to writing (so a file that
// could never be replaced fails before anything is written), with what
// fstat says of it; not open when there is none. False, with the reason
// noted, when it is not a regular file, cannot be opened for writing, or
// belongs to another user and this one could not give the new file back to
// them.
bool open_external_target(const output_folder& folder, const std::string& name, kv::appkit::unique_fd& fd,
                          struct stat& st, dng_save_report& report)
{
    const std::string shown = folder.path + name;
    // Its kind before it is opened (a FIFO with a reader would open), and
    // again on the descriptor.
    kv::appkit::regular_at target = kv::appkit::open_regular_in(folder.fd.get(), name, O_WRONLY);
    st = target.st;
    if (target.missing)
        return true;
    if (target.not_regular) {
        refuse(report, shown, "not a regular file");
        return false;
    }
    if (target.error != 0) {
        note_error(report, target.error);
        report.failed_file = shown;
        return false;
    }
    if (::geteuid() != 0 && st.st_uid != ::geteuid()) {
        refuse(report, shown, "owned by another user, to whom only root could give the new file");
        return false;
    }
    fd = std::move(target.fd);
    return true;
}

// Gives the new file of an external edit the owner, group and rights of
// the file it replaces; 0, or the errno.
int give_ownership_and_rights(int fd, int old_fd, const struct stat& old)
{
    struct stat now { };
    if (::fstat(fd, &now) != 0)
        return errno;
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && ::fchown(fd, old.st_uid, old.st_gid) != 0)
        return errno;
    return kv::appkit::give_rights_of(fd, old_fd, old);
}

// The system's reason of the first failing write of one save, from
// whichever thread it failed on: the writer's tile threads write too, and
// errno is their own.
class first_write_error {
public:
    void note(int err)
    {
        int none = 0;
        if (err != 0)
            (void)value_.compare_exchange_strong(none, err);
    }
    int value() const { return value_.load(); }

private:
    std::atomic<int> value_{0};
};

// The stream of the save; with an observer, the first buffer is flushed to
// the file before the observer hears of it (dng_save_point::writing). Every few tens of megabytes it asks
// the kernel to start writing what it has so far, so the closing sync waits
// for the last stretch only instead of the whole file; the bytes written are
// the same. A failing write or flush leaves its errno in `error`.
class save_stream : public vx_dng_file_stream {
public:
    save_stream(std::FILE* f, bool observed, first_write_error& error)
        : vx_dng_file_stream(f, true), observed_(observed), error_(error)
    { }

protected:
    void do_write(const void* data, uint32_t count, uint64_t offset) override
    {
        errno = 0;
        try {
            vx_dng_file_stream::do_write(data, count, offset);
        } catch (...) {
            error_.note(errno);
            throw;
        }
        if (observed_) {
            observed_ = false;
            std::fflush(file);
            reached(dng_save_point::writing);
        }
        const uint64_t end = offset + count;
        if (end >= started_ + writeback_stretch) {
            if (std::fflush(file) == 0)
                (void)::sync_file_range(fileno(file), off_t(started_), off_t(end - started_), SYNC_FILE_RANGE_WRITE);
            started_ = end;
        }
    }

    void do_flush() override
    {
        errno = 0;
        try {
            vx_dng_file_stream::do_flush();
        } catch (...) {
            error_.note(errno);
            throw;
        }
    }

private:
    static constexpr uint64_t writeback_stretch = uint64_t(32) << 20;
    bool observed_;
    first_write_error& error_;
    uint64_t started_ = 0;
};

// Everything a save writes, made before its file is opened.
struct prepared_dng {
    vx_dng_host host;
    std::unique_ptr<dng_memory_block> makernote; // until the negative takes it
    std::unique_ptr<dng_negative> negative;
    std::unique_ptr<dng_metadata> metadata;
    dng_preview_list previews;
    uint32_t bits = 0;       // per sample in the file
    uint64_t row_length = 0; // bytes of one row of the image as written
};

// The image at a depth the file can hold, in rows of width × 6 bytes.
bool output_depth(const raw_image_context& ctx, const dng_save_options& o, uint32_t& bits)
{
    bits = uint32_t(o.bits_per_sample) & 0xff;
    if (bits == 0)
        bits = ctx.bits_per_sample;
    return bits >= 8 && bits <= 16 && uint64_t(ctx.rgb_step) == uint64_t(ctx.width) * 6;
}

// The maker note, then the negative over the context's buffer, packed
// first where the packing need not wait for the previews.
int make_negative(prepared_dng& dng, raw_image_context& ctx, const dng_save_options& o)
{
    if (o.keep_makernote) {
        try {
            dng.makernote = build_makernote_block(dng.host, ctx);
        } catch (...) {
            return dng_status_memory;
        }
    }
    dng.row_length = packed_row_length(ctx.width, dng.bits);
    const bool packed = pack_before_stage3(o.compression_code, dng.bits, o.preview_size);
    if (packed && !pack_samples_in_place(ctx.rgb.get(), ctx.width, ctx.height, dng.bits))
        return dng_status_memory;

    const dng_rect bounds(ctx.height, ctx.width);
    dng.negative = std::make_unique<dng_negative>(dng.host);
    if (packed)
        dng.negative->set_stage3_image(
            std::make_unique<vx_dng_buffer_image>(bounds, 3, ttByte, ctx.rgb.get(), int32_t(dng.row_length), false));
    else
        dng.negative->set_stage3_image(
            std::make_unique<vx_dng_buffer_image>(bounds, 3, ttShort, ctx.rgb.get(), 0, false));
    return dng_status_ok;
}

// Names, colour planes, crops, levels, white balance, linearization, the
// camera profile with the model's rendering hints, the metadata, and the
// lens-correction opcodes (vignetting, then warp; their errors leave the
// stage as exceptions).
int describe_negative(prepared_dng& dng, raw_image_context& ctx, const wxString& input, const dng_save_options& o)
{
    dng_negative& negative = *dng.negative;
    set_camera_model_names(negative, camera_model_name(ctx));
    negative.set_original_raw_file_name(original_raw_file_name(input));
    negative.set_color_channels(3);
    negative.set_color_keys(colorKeyRed, colorKeyGreen, colorKeyBlue);
    set_crops(negative, ctx);
    set_levels(negative, ctx, dng.bits);
    set_as_shot_neutral(negative, ctx.wb_as_shot);
    if (!set_linearization_table(negative, ctx, dng.bits))
        return dng_status_memory;

    const profile_choice choice = choose_camera_profile(ctx.model, o.camera_profile_type);
    const embedded_camera_profile* profile = find_embedded_profile(choice.family, choice.key);
    apply_model_baseline(negative, model_baseline_values(ctx), ctx.wb_d65, o.baseline_sharpness_choice,
                         o.baseline_noise_choice);
    set_fixed_and_noise_values(negative, o.noise_reduction_indicator);
    if (!profile)
        return dng_status_profile;
    const int installed =
        install_camera_profile(negative, embedded_camera_profile_data() + profile->offset, profile->size);
    if (installed != dng_status_ok)
        return installed;

    dng.metadata = std::make_unique<dng_metadata>();
    fill_metadata(*dng.metadata, ctx, o.keep_exif, o.keep_xmp, o.camera_profile_type, negative.as_shot_profile_name());
    if (dng.makernote)
        negative.set_private_data(std::move(dng.makernote));
    add_lens_opcodes(negative, ctx, o.distortion_opcode, o.chromatic_aberration_opcode, o.vignetting_opcode);
    return dng_status_ok;
}

// Previews, rendered from the samples as they are, then the packing that
// had to wait for them.
int add_previews_and_pack(prepared_dng& dng, raw_image_context& ctx, const dng_save_options& o)
{
    if (o.preview_size == 0)
        return dng_status_ok;
    const int rendered = add_previews(dng.host, *dng.negative, dng.previews, o.preview_size, o.preview_quality,
                                      std::max(ctx.width, ctx.height));
    if (rendered != dng_status_ok)
        return rendered;
    if (!packs_after_previews(dng.bits, o.compression_code, true))
        return dng_status_ok;
    if (!pack_samples_in_place(ctx.rgb.get(), ctx.width, ctx.height, dng.bits))
        return dng_status_memory;
    try {
        dng.negative->set_stage3_image(std::make_unique<vx_dng_buffer_image>(
            dng_rect(ctx.height, ctx.width), 3, ttByte, ctx.rgb.get(), int32_t(dng.row_length), false));
    } catch (...) {
        return dng_status_preview;
    }
    return dng_status_ok;
}

// Writes the whole file into the temporary file and syncs it; the stream
// owns the descriptor from here. False, with the system's reason noted,
// when a write, the flush or the sync fails.
bool write_temporary(unfinished_file& file, prepared_dng& dng, const raw_image_context& ctx, const dng_save_options& o,
                     dng_save_report& report)
{
    first_write_error write_error;
    try {
        std::FILE* f = ::fdopen(file.fd, "wb");
        if (f)
            file.fd = -1;
        const uint64_t length = dng.row_length * ctx.height;
        save_stream stream(f, g_save_point_observer.load() != nullptr, write_error);
        if (length > UINT32_MAX)
            dng_throw(dng_error_image_too_big_dng);
        vx_dng_image_writer writer;
        errno = 0;
        writer.write_dng_to_stream(
            dng.host, stream, *dng.negative, *dng.metadata, o.preview_size != 0 ? &dng.previews : nullptr,
            dng_version_1_1_0_0, dng_version_1_4_0_0, o.compression_code == 0, uint8_t(dng.bits),
            uint8_t(o.compression_code), reinterpret_cast<const uint8_t*>(ctx.rgb.get()), uint32_t(length));
        stream.flush();
        if (::fsync(fileno(stream.file)) != 0) {
            note_error(report, errno);
            dng_throw(dng_error_write_file);
        }
        stream.close();
    } catch (...) {
        note_error(report, write_error.value());
        if (errno != 0)
            note_error(report, errno);
        return false;
    }
    return true;
}

// Gives the finished temporary file its name: over the file an external
// edit replaces, else the first free name.
int publish(unfinished_file& file, const std::string& name, bool external_edit, std::string& published,
            dng_save_report& report)
{
    if (!external_edit)
        return publish_plain(file, name, published, report) ? dng_status_ok : dng_status_create;
    const int folder = file.folder->fd.get();
    if (::renameat(folder, file.temp.c_str(), folder, name.c_str()) != 0) {
        note_error(report, errno);
        report.failed_file = file.folder->path + name;
        return dng_status_write;
    }
    published = file.folder->path + name;
    return dng_status_ok;
}

// The output file: written under a hidden temporary name in the target's
// folder and published only once it is complete on disk, so a stop at any
// moment leaves no partial file under an output name. A failure is about
// the file being replaced, or the new file under the name it would be
// published under now (never a file that is there).
int save_file(prepared_dng& dng, const raw_image_context& ctx, const dng_save_options& o, const std::string& output,
              std::string& published, dng_save_report& report)
{
    output_folder folder;
    std::string name;
    if (!locate_output(output, o.external_edit, folder, name, report))
        return dng_status_create;
    unfinished_file file;
    auto failed = [&](int status) {
        if (report.failed_file.empty())
            report.failed_file = o.external_edit ? folder.path + name : next_free_name(folder, name);
        return status;
    };
    kv::appkit::unique_fd old;
    struct stat old_st { };
    if (o.external_edit && !open_external_target(folder, name, old, old_st, report))
        return failed(dng_status_create);
    const bool replaces = old.get() >= 0;
    if (!create_temporary(folder, name, replaces ? private_mode : create_mode, file, report))
        return failed(dng_status_create);
    if (replaces) {
        // The edited file's owner, group and rights, never more: no setuid,
        // setgid or sticky bit on an image, and its access list kept. Where
        // they cannot be given, the edited file stays as it is.
        if (const int err = give_ownership_and_rights(file.fd, old.get(), old_st); err != 0) {
            note_error(report, err);
            return failed(dng_status_create);
        }
        // Its own attributes (a file manager's tags and comment, the tags of
        // an earlier save), read through the descriptor of the edited file;
        // one that cannot be kept is told, and the edit goes on.
        for (const kv::appkit::attribute_not_copied& lost : kv::appkit::copy_user_attributes(file.fd, old.get()))
            report.warnings.push_back((lost.name.empty()
                                           ? std::string("extended attributes")
                                           : "extended attribute " + kv::appkit::printable_file_name(lost.name)) +
                                      " not kept (" + std::strerror(lost.error) + ")");
    }
    reached(dng_save_point::created);

    if (!write_temporary(file, dng, ctx, o, report))
        return failed(dng_status_write);
    reached(dng_save_point::written);
    const int status = publish(file, name, o.external_edit, published, report);
    if (status != dng_status_ok)
        return status;
    report.saved = {published, file.identity};
    sync_folder(folder.fd.get());
    reached(dng_save_point::published);
    return dng_status_ok;
}

} // namespace

int write_dng(const wxString& input_path, wxString& output_path, raw_image_context& ctx, int camera_profile_type,
              int bits_per_sample, int compression_code, bool distortion_opcode, bool chromatic_aberration_opcode,
              bool vignetting_opcode, int baseline_sharpness_choice, int baseline_noise_choice,
              int noise_reduction_indicator, bool keep_exif, bool keep_makernote, bool keep_xmp, int /*unused*/,
              int preview_size, int preview_quality, bool external_edit)
{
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

int write_dng(const wxString& input_path, wxString& output_path, raw_image_context& ctx, const dng_save_options& o,
              dng_save_report* report_out)
{
    dng_save_report unread;
    dng_save_report& report = report_out ? *report_out : unread;
    report = {};
    prepared_dng dng;
    if (!ctx.rgb || ctx.width == 0 || ctx.height == 0 || !output_depth(ctx, o, dng.bits))
        return dng_status_memory;
    // Before anything is recorded (or the samples packed): lens models no
    // lens has fail the save, as they fail the lens stage that would apply
    // them.
    if (check_recorded_lens_models(ctx, o) != dng_status_ok)
        return dng_status_lens_range;
    const std::string output = absolute_path(kv::appkit::file_name_bytes(output_path));
    dng.host.set_save_dng_version(dng_version_1_4_0_0);
    dng.host.thread_count = static_cast<uint32_t>(kv::sysinfo::worker_thread_count());

    int status = make_negative(dng, ctx, o);
    if (status == dng_status_ok)
        status = describe_negative(dng, ctx, input_path, o);
    if (status == dng_status_ok)
        status = add_previews_and_pack(dng, ctx, o);
    if (status != dng_status_ok)
        return status;

    std::string published;
    status = save_file(dng, ctx, o, output, published, report);
    // A plain save tells the name it took; an external edit keeps the path
    // it was given (a link there names the file replaced).
    if (status == dng_status_ok)
        output_path = wxString((o.external_edit ? output : published).c_str(), *wxConvFileName);
    return status;
}

int check_recorded_lens_models(const raw_image_context& ctx, const dng_save_options& o)
{
    return lens_opcodes_fit_image(ctx, o.distortion_opcode, o.chromatic_aberration_opcode, o.vignetting_opcode)
               ? dng_status_ok
               : dng_status_lens_range;
}

void set_dng_save_point_observer(dng_save_point_observer observer)
{
    g_save_point_observer.store(observer);
}

void remove_unfinished_dng_outputs()
{
    std::lock_guard<std::mutex> lock(g_unfinished_mutex);
    for (const unfinished_name& name : unfinished())
        ::unlinkat(name.folder, name.name.c_str(), 0);
    unfinished().clear();
}
