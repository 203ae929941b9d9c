/*
 * Reads and sets a file's dates, tags, lock and user extended attributes. open_regular_file gets a
 * regular_file from open_regular_in; it owns the descriptor and the device and inode the file was
 * opened as. The second overload keeps it only when those match the identity of the written file.
 * The calls that take a regular_file act on its descriptor and answer false, or lock_kind::none,
 * when it is not open.
 */
#include "platform/appkit/file_attributes.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/appkit/file_io.h"

namespace kv::appkit {

namespace {

constexpr const char* tags_attribute = "user.xdg.tags";

// Sets the immutable flag; false where the file system or the process
// does not allow it.
bool set_immutable(int fd)
{
    int flags = 0;
    // Where the file system has no such flags this fails, and lock_file falls back to the
    // permission bits.
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0)
        return false;
    // A file already immutable counts as done, with no second ioctl.
    if ((flags & FS_IMMUTABLE_FL) != 0)
        return true;
    flags |= FS_IMMUTABLE_FL;
    return ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
}

constexpr mode_t write_bits = S_IWUSR | S_IWGRP | S_IWOTH;

constexpr const char user_attribute_prefix[] = "user.";

// The value of the tag attribute: the tags joined by commas, a comma or a
// backslash inside a tag escaped with a backslash.
std::string encode_tags(const std::vector<std::string>& tags)
{
    std::string out;
    for (size_t i = 0; i < tags.size(); ++i) {
        if (i)
            out += ',';
        // For the tags {"a,b", "c"} this gives a\,b,c, so a reader can tell a comma inside a tag
        // from the separator.
        for (char c : tags[i]) {
            if (c == ',' || c == '\\')
                out += '\\';
            out += c;
        }
    }
    return out;
}

} // namespace

file_identity identity_from(const struct stat& st)
{
    return {true, st.st_dev, st.st_ino};
}

// The moved-from object is left closed and unknown, so its destructor closes nothing and the
// descriptor has a single owner.
regular_file::regular_file(regular_file&& other) noexcept : fd_(other.fd_), identity_(other.identity_)
{
    other.fd_ = -1;
    other.identity_ = {};
}

regular_file& regular_file::operator=(regular_file&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.fd_;
        identity_ = other.identity_;
        other.fd_ = -1;
        other.identity_ = {};
    }
    return *this;
}

regular_file::~regular_file()
{
    if (fd_ >= 0)
        ::close(fd_);
}

file_identity identity_of(int fd)
{
    struct stat st { };
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return {};
    return identity_from(st);
}

file_identity identity_at(int folder, const std::string& name)
{
    struct stat st { };
    if (folder < 0 || ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return {};
    return identity_from(st);
}

regular_file open_regular_file(const std::string& path)
{
    regular_file file;
    regular_at found = open_regular_in(AT_FDCWD, path, O_RDONLY);
    if (found.is_open()) {
        // found.st was refreshed through the opened descriptor, so the identity is that of the
        // file actually opened; release hands the descriptor's ownership to the result.
        file.identity_ = identity_from(found.st);
        file.fd_ = found.fd.release();
    }
    return file;
}

regular_file open_regular_file(const std::string& path, const file_identity& written)
{
    if (!written.known)
        return {};
    regular_file file = open_regular_file(path);
    if (!same_file(file.identity(), written))
        return {};
    return file;
}

bool read_file_dates(const std::string& path, file_dates* out)
{
    *out = {};
    struct statx sx { };
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &sx) != 0)
        return false;
    if (sx.stx_mask & STATX_BTIME) {
        out->has_birth = true;
        out->birth.tv_sec = sx.stx_btime.tv_sec;
        out->birth.tv_nsec = sx.stx_btime.tv_nsec;
    }
    if (sx.stx_mask & STATX_MTIME) {
        out->has_modification = true;
        out->modification.tv_sec = sx.stx_mtime.tv_sec;
        out->modification.tv_nsec = sx.stx_mtime.tv_nsec;
    }
    return true;
}

bool set_modification_time(const regular_file& file, const timespec& when)
{
    timespec times[2];
    times[0].tv_sec = 0;
    // The first entry is the access time, which UTIME_OMIT leaves as it is; the second sets the
    // modification time.
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = when;
    return file.is_open() && ::futimens(file.descriptor(), times) == 0;
}

bool set_file_tags(const regular_file& file, const std::vector<std::string>& tags)
{
    const std::string value = encode_tags(tags);
    return file.is_open() && ::fsetxattr(file.descriptor(), tags_attribute, value.data(), value.size(), 0) == 0;
}

lock_kind lock_file(const regular_file& file)
{
    struct stat st { };
    if (!file.is_open() || ::fstat(file.descriptor(), &st) != 0)
        return lock_kind::none;
    if (set_immutable(file.descriptor()))
        return lock_kind::immutable_flag;
    // Clears only the write bits and keeps the permission and special bits: a mode of 0100644
    // becomes 0444.
    if (::fchmod(file.descriptor(), st.st_mode & ~write_bits & 07777) == 0)
        return lock_kind::write_bits_cleared;
    return lock_kind::none;
}

bool is_readable(const std::string& path)
{
    return !path.empty() && ::access(path.c_str(), R_OK) == 0;
}

std::vector<attribute_not_copied> copy_user_attributes(int to, int from)
{
    std::vector<attribute_not_copied> lost;
    std::string names;
    const int listed = read_sized([from](char* list, size_t size) { return ::flistxattr(from, list, size); }, &names);
    if (listed == ENOTSUP) // a file system that keeps none
        return lost;
    if (listed != 0) {
        // An unreadable list yields one entry with an empty name and the error, and nothing is
        // copied.
        lost.push_back({std::string(), listed});
        return lost;
    }
    std::string value;
    for (size_t at = 0; at < names.size();) {
        // The list is NUL-separated, and taking the string's end when no NUL follows keeps a final
        // unterminated name; from "user.a\0security.b\0" only user.a passes the prefix test below.
        const size_t end = std::min(names.find('\0', at), names.size());
        const std::string name = names.substr(at, end - at);
        at = end + 1;
        if (name.compare(0, sizeof user_attribute_prefix - 1, user_attribute_prefix) != 0)
            continue;
        int err = read_sized(
            [from, &name](char* bytes, size_t size) { return ::fgetxattr(from, name.c_str(), bytes, size); }, &value);
        if (err == ENODATA) // removed meanwhile: nothing to keep
            continue;
        if (err == 0 && ::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0)
            err = errno;
        if (err != 0)
            lost.push_back({name, err});
    }
    return lost;
}

} // namespace kv::appkit
