#include "tests/support/made_folder_removal.h"

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

#include "platform/appkit/unique_fd.h"

namespace kv::test_support {

namespace {

using appkit::file_identity;
using appkit::unique_fd;

// A folder held open without following a link, and what its descriptor
// says of it. The descriptor is O_PATH, so that a folder its user may not
// read or search can be held (and given its owner's bits back) too.
struct held_folder {
    unique_fd fd;
    struct statx sx { };
    bool is_open() const { return fd.get() >= 0; }
};

constexpr unsigned asked = STATX_TYPE | STATX_MODE | STATX_UID | STATX_INO | STATX_MNT_ID;

// Fills in what the descriptor says; false when it says nothing.
bool look_through(held_folder& f)
{
    return f.is_open() && ::statx(f.fd.get(), "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, asked, &f.sx) == 0;
}

file_identity identity_of(const struct statx& sx)
{
    return {true, makedev(sx.stx_dev_major, sx.stx_dev_minor), static_cast<ino_t>(sx.stx_ino)};
}

// The mount the held folder lies in, as statx tells it (Linux 5.8 on) or
// else as the descriptor's line in /proc/self/fdinfo does.
std::optional<std::uint64_t> mount_of(const held_folder& f)
{
    if (f.sx.stx_mask & STATX_MNT_ID)
        return f.sx.stx_mnt_id;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fdinfo/%d", f.fd.get());
    FILE* info = std::fopen(path, "re");
    if (!info)
        return std::nullopt;
    std::optional<std::uint64_t> id;
    char line[256];
    std::uint64_t value = 0;
    while (!id && std::fgets(line, sizeof line, info))
        if (std::sscanf(line, "mnt_id: %" SCNu64, &value) == 1)
            id = value;
    std::fclose(info);
    return id;
}

// Whether `inner`, found by its name in `outer`, lies in outer's mount.
// Another file system has another device; a bind mount, of a folder of
// this very file system too, keeps the device, and is told by the kernel's
// mark of a mount's root (Linux 5.8 on) or else by its mount's id. When
// neither can be told, it is taken for another mount.
bool in_same_mount(const held_folder& outer, const held_folder& inner)
{
    if (outer.sx.stx_dev_major != inner.sx.stx_dev_major || outer.sx.stx_dev_minor != inner.sx.stx_dev_minor)
        return false;
    if (inner.sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)
        return (inner.sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) == 0;
    const std::optional<std::uint64_t> outer_mount = mount_of(outer), inner_mount = mount_of(inner);
    return outer_mount && inner_mount && *outer_mount == *inner_mount;
}

// `name` in `parent` held, when its descriptor is of a folder that
// `expected` identifies, in parent's mount; not open otherwise (a link, or
// anything else put in the folder's place since it was looked at).
held_folder open_checked(const held_folder& parent, const char* name, const file_identity& expected)
{
    held_folder f;
    f.fd.reset(::openat(parent.fd.get(), name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!look_through(f) || !S_ISDIR(f.sx.stx_mode) || !appkit::same_file(identity_of(f.sx), expected) ||
        !in_same_mount(parent, f))
        return {};
    return f;
}

// Gives a folder of this user's that a test made unreadable, unsearchable
// or unwritable its owner's bits back, or what it holds could be neither
// listed nor removed. fchmod refuses an O_PATH descriptor, and Linux has
// no fchmodat that leaves a link unfollowed (glibc's AT_SYMLINK_NOFOLLOW
// looks the name up again, and may find another file there); so the mode
// is changed through /proc/self/fd/N, which leads to the very inode the
// descriptor holds, not to a name. That inode was checked to be this
// folder, and a folder stays a folder: no link's target, and no file put
// in the folder's place since, is changed.
void give_owner_bits(const held_folder& f)
{
    const mode_t mode = f.sx.stx_mode & 07777;
    if ((mode & S_IRWXU) == S_IRWXU || f.sx.stx_uid != ::geteuid())
        return;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", f.fd.get());
    ::chmod(path, mode | S_IRWXU);
}

// The names the held folder holds, read from a listing of its own (from the
// start each time: a folder that changes under readdir may skip entries, so
// all are read before any is removed); none when it cannot be read. "." of
// the held folder is that folder: no name another user could swap, and no
// mount crossed.
std::optional<std::vector<std::string>> names_in(const held_folder& f)
{
    const int listing = ::openat(f.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!dir) {
        if (listing >= 0)
            ::close(listing);
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

bool remove_entry(const held_folder& parent, const char* name);

// Removes what the held folder holds; answers whether all of it went.
bool empty_folder(const held_folder& f)
{
    const std::optional<std::vector<std::string>> names = names_in(f);
    if (!names)
        return false;
    bool all = true;
    for (const std::string& name : *names)
        all = remove_entry(f, name.c_str()) && all;
    return all;
}

// The folder `name` in `parent` with what it holds, while it is the folder
// `expected` identifies; `rounds` times at most when more comes in while it
// is emptied. Answers whether nothing is left at the name.
bool remove_folder(const held_folder& parent, const char* name, const file_identity& expected, int rounds)
{
    const held_folder folder = open_checked(parent, name, expected);
    if (!folder.is_open())
        return false;
    give_owner_bits(folder);
    for (int round = 0; round < rounds; ++round) {
        if (!empty_folder(folder))
            return false;
        // By its name again: another user who may write in `parent` could
        // have put something else there meanwhile. Only an empty folder
        // goes so, never a link (ENOTDIR), nor a mount point (EBUSY); an
        // empty folder of theirs is one they could remove themselves.
        if (::unlinkat(parent.fd.get(), name, AT_REMOVEDIR) == 0 || errno == ENOENT)
            return true;
        if (errno != ENOTEMPTY && errno != EEXIST)
            return false;
    }
    return false;
}

// Removes `name` in `parent`; answers whether nothing is left there.
bool remove_entry(const held_folder& parent, const char* name)
{
    struct stat st { };
    if (::fstatat(parent.fd.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    // Anything but a folder goes by its name: unlinkat removes a link
    // itself, never what it leads to, and never a folder put in its place
    // (EISDIR).
    if (!S_ISDIR(st.st_mode))
        return ::unlinkat(parent.fd.get(), name, 0) == 0 || errno == ENOENT;
    return remove_folder(parent, name, file_identity{true, st.st_dev, st.st_ino}, 1);
}

} // namespace

bool remove_made_folder(const std::string& path, const file_identity& made)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size())
        return false;
    const std::string name = path.substr(slash + 1);
    // The folder the test made it in (its TMPDIR, or /tmp), by the path the
    // test gave it.
    held_folder parent;
    parent.fd.reset(::open(slash == 0 ? "/" : path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!look_through(parent))
        return false;
    struct stat st { };
    if (::fstatat(parent.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    // A program of the test's that the kernel is still ending may write
    // once more; each round takes what came.
    return remove_folder(parent, name.c_str(), made, 100);
}

} // namespace kv::test_support
