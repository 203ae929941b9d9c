#include "platform/appkit/trusted_paths.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/appkit/file_io.h"
#include "platform/appkit/user_database.h"

namespace kv::appkit {

namespace {

constexpr const char* access_list_attribute = "system.posix_acl_access";
constexpr int max_links = 40; // what the kernel follows in one lookup

// Root may write anything whatever the modes say, so a group or list entry
// that holds only root lets no one else write.
bool is_user_or_root(uid_t uid)
{
    return uid == ::geteuid() || uid == 0;
}

// The group holds no account but the user (and root): none has it as its
// primary group and it lists no other member.
bool group_holds_only_user(gid_t gid)
{
    const std::optional<std::vector<std::string>> members = group_member_names(gid);
    if (!members)
        return false;
    for (const std::string& name : *members) {
        const std::optional<user_account> account = account_named(name);
        if (!account || !is_user_or_root(account->uid))
            return false;
    }
    const std::optional<std::vector<uid_t>> primary = accounts_with_primary_group(gid);
    if (!primary)
        return false;
    for (const uid_t uid : *primary)
        if (!is_user_or_root(uid))
            return false;
    return true;
}

struct access_entry {
    uint16_t tag;
    uint16_t rights;
    uint32_t id;
};

// The entries of an access list as the system stores it; nothing when it
// does not parse.
std::optional<std::vector<access_entry>> access_entries(const std::string& list)
{
    posix_acl_xattr_header header{};
    if (list.size() < sizeof header || (list.size() - sizeof header) % sizeof(posix_acl_xattr_entry) != 0)
        return std::nullopt;
    std::memcpy(&header, list.data(), sizeof header);
    if (header.a_version != POSIX_ACL_XATTR_VERSION)
        return std::nullopt;
    std::vector<access_entry> entries;
    for (std::size_t at = sizeof header; at < list.size(); at += sizeof(posix_acl_xattr_entry)) {
        posix_acl_xattr_entry e{};
        std::memcpy(&e, list.data() + at, sizeof e);
        entries.push_back({e.e_tag, e.e_perm, e.e_id});
    }
    return entries;
}

// Another user can write through the access list: an entry for another
// user, or for a group that holds others, that grants writing (the mask
// has let it through, or the group bits would not show writing).
bool list_lets_others_write(const std::vector<access_entry>& entries)
{
    for (const access_entry& e : entries) {
        if ((e.rights & ACL_WRITE) == 0)
            continue;
        if (e.tag == ACL_USER && !is_user_or_root(e.id))
            return true;
        if (e.tag == ACL_GROUP && !group_holds_only_user(e.id))
            return true;
    }
    return false;
}

// Joins a name to a path as it is shown.
std::string joined(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::deque<std::string> components(const std::string& path)
{
    std::deque<std::string> parts;
    std::size_t from = 0;
    while (from <= path.size()) {
        const std::size_t slash = std::min(path.find('/', from), path.size());
        if (slash > from)
            parts.emplace_back(path.substr(from, slash - from));
        from = slash + 1;
    }
    return parts;
}

// Reads the text of the link open (O_PATH) as `fd`; 0, or the errno.
int link_text(int fd, std::string* text)
{
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(fd, "", buffer.data(), buffer.size());
        if (n < 0)
            return errno;
        if (n == 0)
            return ENOENT;
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            *text = std::move(buffer);
            return 0;
        }
        if (buffer.size() >= (std::size_t{1} << 16))
            return ENAMETOOLONG;
        buffer.resize(buffer.size() * 2);
    }
}

// The access list of what `st` describes, open as `fd`: a folder open only
// to look at it (O_PATH), as the walk holds folders, is opened again to
// read, through itself and never by a name.
bool read_list_of(int fd, const struct stat& st, std::string* list)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_PATH) != 0 && S_ISDIR(st.st_mode)) {
        const unique_fd folder(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
        return folder.get() >= 0 && read_access_list(folder.get(), list);
    }
    return read_access_list(fd, list);
}

} // namespace

bool read_access_list(int fd, std::string* list)
{
    const int err = read_sized(
        [fd](char* bytes, std::size_t size) { return ::fgetxattr(fd, access_list_attribute, bytes, size); }, list);
    if (err == ENODATA || err == ENOTSUP) { // none, or none can be kept here
        list->clear();
        return true;
    }
    errno = err;
    return err == 0;
}

int remove_access_list(int fd)
{
    if (::fremovexattr(fd, access_list_attribute) != 0 && errno != ENODATA && errno != ENOTSUP)
        return errno;
    return 0;
}

int access_list_group_rights(const std::string& list)
{
    const std::optional<std::vector<access_entry>> entries = access_entries(list);
    if (!entries)
        return -1;
    int group = -1, mask = 7;
    for (const access_entry& e : *entries) {
        if (e.tag == ACL_GROUP_OBJ)
            group = e.rights & 7;
        else if (e.tag == ACL_MASK)
            mask = e.rights & 7;
    }
    return group < 0 ? -1 : group & mask;
}

int give_rights_of(int fd, int old_fd, const struct stat& old)
{
    const mode_t bits = old.st_mode & 0777;
    std::string list;
    if (!read_access_list(old_fd, &list))
        return errno != 0 ? errno : EIO;
    // The list goes in (or the one the folder's default list gave the new
    // file goes) while the new file is still private; its bits are widened
    // last, so at no instant does it grant what the old file did not.
    if (!list.empty() && ::fsetxattr(fd, access_list_attribute, list.data(), list.size(), 0) == 0)
        return ::fchmod(fd, bits) == 0 ? 0 : errno;
    if (const int err = remove_access_list(fd); err != 0)
        return err;
    if (list.empty())
        return ::fchmod(fd, bits) == 0 ? 0 : errno;
    // The list cannot be copied: the group bits (its mask) are narrowed to
    // what it left the owning group.
    const int group = access_list_group_rights(list);
    const mode_t narrowed = (bits & 0707) | (group > 0 ? static_cast<mode_t>(group) << 3 : 0);
    return ::fchmod(fd, narrowed) == 0 ? 0 : errno;
}

trust_problem ownership_problem(int fd, const struct stat& st)
{
    if (!is_user_or_root(st.st_uid))
        return trust_problem::owned_by_other_user;
    if ((st.st_mode & S_IWOTH) != 0)
        return trust_problem::writable_by_others;
    // With an access list, the group bits are its mask: they show writing
    // when any of its group-class entries may write.
    if ((st.st_mode & S_IWGRP) != 0) {
        if (!group_holds_only_user(st.st_gid))
            return trust_problem::writable_by_others;
        std::string list;
        if (!read_list_of(fd, st, &list))
            return trust_problem::writable_by_others;
        if (!list.empty()) {
            const std::optional<std::vector<access_entry>> entries = access_entries(list);
            if (!entries || list_lets_others_write(*entries))
                return trust_problem::writable_by_others;
        }
    }
    return trust_problem::none;
}

std::string trust_refusal::describe() const
{
    std::string problem_text;
    switch (problem) {
    case trust_problem::none:
        return {};
    case trust_problem::owned_by_other_user:
        problem_text = "owned by another user";
        break;
    case trust_problem::writable_by_others:
        problem_text = "writable by other users";
        break;
    case trust_problem::not_regular_file:
        problem_text = "not a regular file";
        break;
    case trust_problem::relative_path:
        problem_text = "a relative path (followed from the working folder)";
        break;
    }
    switch (what) {
    case object::file:
        return path.empty() ? problem_text : "it leads to " + path + ", which is " + problem_text;
    case object::folder:
        return "the folder " + path + " is " + problem_text;
    case object::link:
        return "the link " + path + " is " + problem_text;
    }
    return problem_text;
}

namespace {

// Which folders a walk may use: the one that holds the last name (or is
// the folder asked for), one whose link it follows, one it makes a missing
// folder in. The rule answers the refusal of the folder open as `fd`
// (`shown` in messages), or sets *error when it cannot look at it; `entry`
// is what the walk uses in that folder, where known.
using folder_rule = trust_refusal (*)(int fd, const std::string& shown, int* error, const struct stat* entry);

// walk_rule::trusted: a folder no other user can write or redirect.
trust_refusal trusted_folder_only(int fd, const std::string& shown, int* error, const struct stat*)
{
    struct stat st { };
    if (::fstat(fd, &st) != 0) {
        *error = errno;
        return {};
    }
    return {ownership_problem(fd, st), trust_refusal::object::folder, shown};
}

// walk_rule::own_links: any folder; the links alone are looked at.
trust_refusal any_folder(int, const std::string&, int*, const struct stat*)
{
    return {};
}

// walk_rule::unswappable: a trusted folder, or a sticky one of the user's
// or root's whose entry used (`entry`: a folder entered, a link followed,
// the file) is the user's or root's, so that no other user can rename or
// replace it there.
trust_refusal unswappable_folder(int fd, const std::string& shown, int* error, const struct stat* entry)
{
    struct stat st { };
    if (::fstat(fd, &st) != 0) {
        *error = errno;
        return {};
    }
    trust_problem problem = ownership_problem(fd, st);
    if (problem == trust_problem::writable_by_others && (st.st_mode & S_ISVTX) != 0 && entry != nullptr &&
        is_user_or_root(entry->st_uid))
        problem = trust_problem::none;
    return {problem, trust_refusal::object::folder, shown};
}

// One walk of a path from open folders, a component at a time. A file's
// path (`to_folder` false) ends in the folder that holds its last name; a
// folder's path ends in that folder. Every step answers false when the
// walk stops there, with the errno or the refusal in the location.
class path_walk {
public:
    path_walk(folder_rule rule, bool make_folders, bool to_folder, bool check_entered = false)
        : rule_(rule), make_folders_(make_folders), to_folder_(to_folder), check_entered_(check_entered)
    { }

    trusted_location run(const std::string& path)
    {
        if (path.empty())
            fail(ENOENT);
        else if (start_at(path[0] == '/'))
            rest_ = components(path);
        while (!rest_.empty()) {
            const std::string name = rest_.front();
            rest_.pop_front();
            // The last name of a file's path: what the caller opens.
            const bool file_name = rest_.empty() && !to_folder_;
            if (name == "." || name == "..") {
                if (!through_dots(name, file_name))
                    break;
                continue;
            }
            unique_fd next;
            struct stat st { };
            if (!look_up(name, file_name, next, st))
                break;
            if (next.get() >= 0 && S_ISLNK(st.st_mode)) {
                if (!follow_link(next, st, name))
                    break;
            } else if (file_name) {
                return end_in_folder(name, next.get() >= 0 ? &st : nullptr);
            } else if (!enter_folder(std::move(next), st, name)) {
                break;
            }
        }
        if (at_.error == 0 && !at_.refusal) {
            if (to_folder_)
                return end_in_folder({});
            fail(EISDIR); // nothing but folders
        }
        return std::move(at_);
    }

private:
    bool fail(int error)
    {
        at_.error = error;
        return false;
    }

    // The rule on the folder reached so far, which holds `entry` (what the
    // walk uses in it) where that is known.
    bool may_use_folder(const struct stat* entry = nullptr)
    {
        at_.refusal = rule_(folder_.get(), shown_.empty() ? "." : shown_, &at_.error, entry);
        return at_.error == 0 && !at_.refusal;
    }

    // The walk goes on from the root folder, or from the working folder.
    bool start_at(bool root)
    {
        folder_.reset(::open(root ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (folder_.get() < 0)
            return fail(errno);
        shown_ = root ? "/" : "";
        return true;
    }

    // "." stays and ".." goes up, on a folder's way; a file's path cannot
    // end in either.
    bool through_dots(const std::string& name, bool file_name)
    {
        if (file_name) // the path names a folder, not a file in one
            return fail(EISDIR);
        if (name == ".")
            return true;
        unique_fd up(::openat(folder_.get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (up.get() < 0)
            return fail(errno);
        folder_ = std::move(up);
        shown_ = joined(shown_, name);
        return true;
    }

    // Opens `name` in the folder reached, to look at it (not following a
    // link), with what fstat says of it. A missing folder on the way is
    // made where the walk makes them; a file's missing last name leaves
    // `next` closed.
    bool look_up(const std::string& name, bool file_name, unique_fd& next, struct stat& st)
    {
        next.reset(::openat(folder_.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        int missing = next.get() < 0 ? errno : 0;
        if (missing == ENOENT && !file_name) {
            // A folder is made only in a folder that passes the rule; where
            // it fails, that is the answer, made or not: what another user
            // controls holds nothing of the user's.
            if (!may_use_folder())
                return false;
            if (make_folders_) {
                if (::mkdirat(folder_.get(), name.c_str(), 0700) != 0 && errno != EEXIST)
                    return fail(errno);
                next.reset(::openat(folder_.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
                missing = next.get() < 0 ? errno : 0;
            }
        }
        if (next.get() < 0)
            return missing == ENOENT && file_name ? true : fail(missing);
        return ::fstat(next.get(), &st) == 0 ? true : fail(errno);
    }

    // Only a link that no other user could have made or changed is
    // followed: its own and its folder's.
    bool follow_link(const unique_fd& link, const struct stat& st, const std::string& name)
    {
        if (++links_ > max_links)
            return fail(ELOOP);
        if (!is_user_or_root(st.st_uid)) {
            at_.refusal = {trust_problem::owned_by_other_user, trust_refusal::object::link, joined(shown_, name)};
            return false;
        }
        if (!may_use_folder(&st))
            return false;
        std::string target;
        if (const int err = link_text(link.get(), &target); err != 0)
            return fail(err);
        at_.through_link = true;
        const std::deque<std::string> more = components(target);
        rest_.insert(rest_.begin(), more.begin(), more.end());
        if (target[0] == '/' && !start_at(true))
            return false;
        if (rest_.empty() && !to_folder_) // the link leads to "/"
            return fail(EISDIR);
        return true;
    }

    bool enter_folder(unique_fd next, const struct stat& st, const std::string& name)
    {
        if (!S_ISDIR(st.st_mode))
            return fail(ENOTDIR);
        if (check_entered_ && !may_use_folder(&st))
            return false;
        folder_ = std::move(next);
        shown_ = joined(shown_, name);
        return true;
    }

    // The walk ends in the folder reached, which holds `name` (a file's last
    // name, present or not) or, with `name` empty, is the folder asked for;
    // either way it must pass the rule.
    trusted_location end_in_folder(std::string name, const struct stat* entry = nullptr)
    {
        if (may_use_folder(entry)) {
            at_.folder = std::move(folder_);
            at_.folder_path = shown_.empty() ? "." : shown_;
            at_.name = std::move(name);
        }
        return std::move(at_);
    }

    const folder_rule rule_;
    const bool make_folders_;
    const bool to_folder_;
    const bool check_entered_; // the rule also holds for every folder entered by name
    trusted_location at_;
    unique_fd folder_;             // the folder reached (O_PATH)
    std::string shown_;            // that folder as reached, for messages
    std::deque<std::string> rest_; // the names still to walk, a link's target in front
    int links_ = 0;                // links followed so far
};

trusted_location walk(const std::string& path, bool make_folders, bool to_folder, walk_rule rule)
{
    switch (rule) {
    case walk_rule::trusted:
        return path_walk(trusted_folder_only, make_folders, to_folder).run(path);
    case walk_rule::own_links:
        return path_walk(any_folder, make_folders, to_folder).run(path);
    case walk_rule::unswappable:
        return path_walk(unswappable_folder, make_folders, to_folder, true).run(path);
    }
    return {};
}

} // namespace

trusted_location locate_trusted(const std::string& path, bool make_folders)
{
    return walk(path, make_folders, false, walk_rule::trusted);
}

trusted_location locate_trusted_folder(const std::string& path, bool make_folders)
{
    return walk(path, make_folders, true, walk_rule::trusted);
}

trusted_location locate_through_own_links(const std::string& path)
{
    return walk(path, false, false, walk_rule::own_links);
}

trusted_location locate_folder_through_own_links(const std::string& path)
{
    return walk(path, false, true, walk_rule::own_links);
}

trusted_location locate_unswappable(const std::string& path)
{
    if (path.empty() || path[0] != '/') {
        trusted_location at;
        at.error = EINVAL;
        return at;
    }
    return walk(path, false, false, walk_rule::unswappable);
}

namespace {

trusted_file open_located_file(const trusted_location& at, int flags, walk_rule rule)
{
    trusted_file file;
    // Named only when links led to it: otherwise it is the file the caller named.
    const std::string shown = at.through_link ? joined(at.folder_path, at.name) : std::string();
    regular_at found = open_regular_in(at.folder.get(), at.name, flags);
    file.st = found.st;
    file.error = found.error;
    if (found.not_regular) {
        if (S_ISLNK(found.st.st_mode))
            file.error = ELOOP; // changed since its folder was walked
        else
            file.refusal = {trust_problem::not_regular_file, trust_refusal::object::file, shown};
        return file;
    }
    if (!found.is_open())
        return file;
    const trust_problem problem =
        rule == walk_rule::own_links ? trust_problem::none : ownership_problem(found.fd.get(), found.st);
    if (problem != trust_problem::none)
        file.refusal = {problem, trust_refusal::object::file, shown};
    else
        file.fd = std::move(found.fd);
    return file;
}

} // namespace

trusted_file open_trusted_file(const trusted_location& at, int flags)
{
    return open_located_file(at, flags, walk_rule::trusted);
}

trusted_file open_regular_file_at(const trusted_location& at, int flags)
{
    return open_located_file(at, flags, walk_rule::own_links);
}

} // namespace kv::appkit
