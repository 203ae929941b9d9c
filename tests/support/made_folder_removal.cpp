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
#include <utility>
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

// Holds `f` again, when its descriptor was let go, through "..", of
// `child`, which was found in it: while the folder that holds child now is
// the very folder `f` was (its inode is kept in f.sx), in child's mount (a
// folder that is not a mount's root, as child is, has the folder that
// holds it in its own mount).
bool hold_again(held_folder& f, const held_folder& child)
{
    held_folder again;
    again.fd.reset(::openat(child.fd.get(), "..", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!look_through(again) || !S_ISDIR(again.sx.stx_mode) ||
        !appkit::same_file(identity_of(again.sx), identity_of(f.sx)))
        return false;
    const std::optional<std::uint64_t> mount = mount_of(again), childs = mount_of(child);
    if (!mount || !childs || *mount != *childs)
        return false;
    f.fd = std::move(again.fd);
    return true;
}

// What the removal may do with what a folder holds. A folder of the test's
// that no other user may write holds what the test put there, and all of
// it goes. Beneath a folder that another user owns or may write, anything
// may have been put or moved there by other users, and the removal does
// only what a user other than the test's could do there: it empties a
// folder only when such a user may write it (it is theirs, or its group or
// other bits let them), removes a name only where such a user could
// (in a sticky folder, their own names, or any in their own folder), and
// changes the mode of none but the test's own folders that they may write
// anyway. A folder no other user may write, found there, is left with what
// it holds.
enum class holder {
    test,        // the test's, and no other user may write it
    test_sticky, // the test's and sticky, found in folders of the test's: others may write it, but neither remove
                 // nor rename what the test owns in it, so what the test owns there is as in one of its own
    other_users, // another user's, or one other users may write; beneath those, only such folders are entered
    left,        // beneath those, one of the test's that no other user may write: what it holds is left as it is
};

// Who holds `inner`, found in a folder that `outer` holds.
holder held_by(holder outer, const struct statx& inner)
{
    const bool tests = inner.stx_uid == ::geteuid();
    const bool others_write = (inner.stx_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (outer == holder::test_sticky)
        outer = tests ? holder::test : holder::other_users;
    if (outer == holder::test) {
        if (tests && !others_write)
            return holder::test;
        return tests && (inner.stx_mode & S_ISVTX) ? holder::test_sticky : holder::other_users;
    }
    return !tests || others_write ? holder::other_users : holder::left;
}

// A folder on the walk down: held (its descriptor let go while it lies deep
// below the folder being emptied), with what it holds.
struct level {
    held_folder folder;
    holder held = holder::left; // who may change what it holds
    std::string name;           // in the level above, or the made folder's in the folder it was made in
    std::vector<std::string> names;
    std::size_t next = 0; // the next of `names` to remove
    bool all = true;      // all of names[0, next) went
    int rounds = 1;       // the tries at its removal left, more coming in while it is emptied
};

// The descriptors held at most on the walk down, the folder being emptied
// among them; those above are held again, through "..", on the way back.
// So a chain of folders of any depth is removed within the limit of
// descriptors of a process.
constexpr std::size_t held_at_most = 16;

// Whether the name of an entry that `owner` owns may go from the folder `f`.
bool may_remove(const level& f, uid_t owner)
{
    if (f.held != holder::other_users || (f.folder.sx.stx_mode & S_ISVTX) == 0)
        return true;
    const uid_t test = ::geteuid();
    return owner != test || f.folder.sx.stx_uid != test;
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

// Reads what the level's folder holds, from the start; false when it
// cannot be read.
bool list(level& l)
{
    std::optional<std::vector<std::string>> names = names_in(l.folder);
    if (!names)
        return false;
    l.names = std::move(*names);
    l.next = 0;
    l.all = true;
    return true;
}

// The level of `folder`, held by `held`, its owner's bits given back when
// it is the test's, with what it holds listed; nothing when that cannot be
// read.
std::optional<level> enter(held_folder folder, holder held, const std::string& name, int rounds)
{
    level l{std::move(folder), held, name, {}, 0, true, rounds};
    give_owner_bits(l.folder);
    if (!list(l))
        return std::nullopt;
    return l;
}

// Removes `name` from the folder of `f` by that name (`flags`: AT_REMOVEDIR
// for a folder, which goes only when empty); `f.all` is false when it stays.
// It is tried whatever became of the names before it.
void remove_name(level& f, const std::string& name, int flags)
{
    const bool gone = ::unlinkat(f.folder.fd.get(), name.c_str(), flags) == 0 || errno == ENOENT;
    f.all = f.all && gone;
}

// Removes `name` in the folder of `f` when it is no folder to enter (`f.all`
// is false when something is left); the level of a folder to empty first
// comes back.
std::optional<level> remove_or_enter(level& f, const std::string& name)
{
    struct stat st { };
    if (::fstatat(f.folder.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        f.all = f.all && errno == ENOENT;
        return std::nullopt;
    }
    if (!may_remove(f, st.st_uid)) {
        f.all = false;
        return std::nullopt;
    }
    // Anything but a folder goes by its name: unlinkat removes a link
    // itself, never what it leads to, and never a folder put in its place
    // (EISDIR).
    if (!S_ISDIR(st.st_mode)) {
        remove_name(f, name, 0);
        return std::nullopt;
    }
    held_folder inner = open_checked(f.folder, name.c_str(), file_identity{true, st.st_dev, st.st_ino});
    if (!inner.is_open()) {
        f.all = false;
        return std::nullopt;
    }
    const holder held = held_by(f.held, inner.sx);
    if (held == holder::left) {
        // It goes only when it holds nothing: by its name, as only an empty
        // folder goes so (never a link, ENOTDIR, nor a mount point, EBUSY),
        // which whoever may write here could remove.
        remove_name(f, name, AT_REMOVEDIR);
        return std::nullopt;
    }
    std::optional<level> entered = enter(std::move(inner), held, name, 1);
    f.all = f.all && entered.has_value();
    return entered;
}

// Removes the level's folder, emptied, by its name in `parent`: gone; or
// read again, while tries are left, when more came in meanwhile; else kept.
// Another user who may write in `parent` could have put something else
// there meanwhile: only an empty folder goes so, never a link (ENOTDIR),
// nor a mount point (EBUSY); an empty folder of theirs is one they could
// remove themselves.
enum class removal { gone, again, kept };
removal remove_emptied(level& l, const held_folder& parent)
{
    if (!l.all)
        return removal::kept;
    if (::unlinkat(parent.fd.get(), l.name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT)
        return removal::gone;
    if ((errno == ENOTEMPTY || errno == EEXIST) && --l.rounds > 0 && list(l))
        return removal::again;
    return removal::kept;
}

// Removes the folder `name` in `parent`, which `made` identifies, with what
// it holds, walking down with a stack of levels on the heap (never the
// call stack, which a deep chain of folders would overflow); `rounds` times
// at most when more comes in while it is emptied. Answers whether nothing
// is left at the name.
bool remove_tree(const held_folder& parent, const std::string& name, const file_identity& made, int rounds)
{
    held_folder top = open_checked(parent, name.c_str(), made);
    if (!top.is_open())
        return false;
    const holder held = held_by(holder::test, top.sx);
    std::optional<level> first = enter(std::move(top), held, name, rounds);
    if (!first)
        return false;
    std::vector<level> levels;
    levels.push_back(std::move(*first));
    for (;;) {
        level& here = levels.back();
        if (here.next < here.names.size()) {
            const std::string& entry = here.names[here.next++];
            std::optional<level> inner = remove_or_enter(here, entry);
            if (!inner)
                continue;
            levels.push_back(std::move(*inner));
            if (levels.size() > held_at_most)
                levels[levels.size() - 1 - held_at_most].folder.fd.reset();
            continue;
        }
        // All it holds was tried: it goes from the folder above, held again
        // if need be.
        const bool at_made = levels.size() == 1;
        held_folder* above = at_made ? nullptr : &levels[levels.size() - 2].folder;
        if (above && !above->is_open() && !hold_again(*above, here.folder)) {
            // Moved away from the folder it was found in, which can be
            // reached no more, nor any folder above it: the walk lets go of
            // the folders nearest the made folder first, so none above is
            // held either. What is left of them stays.
            return false;
        }
        const removal done = remove_emptied(here, above ? *above : parent);
        if (done == removal::again)
            continue;
        levels.pop_back();
        if (at_made)
            return done == removal::gone;
        levels.back().all = levels.back().all && done == removal::gone;
    }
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
    return remove_tree(parent, name, made, 100);
}

} // namespace kv::test_support
