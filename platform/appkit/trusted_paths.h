#pragma once
// Files and folders that no other user can plant or redirect.
//
// What the programs keep in the user's folders decides what they run (the
// open-with program of the preferences) and where they write, so such a file
// is used only when no other user could have put it there or can change it:
// an object is trusted when it belongs to the effective user or to root and
// no other user can write it. Writable by its group counts as writable by
// others unless the group holds the user alone (a private user group: no
// other account has it as its primary group and it lists no other member;
// root, who may write anything anyway, does not count); an access list
// entry that lets another user or group write counts the same way. When in
// doubt (a group or list that cannot be read), it counts as others.
//
// A path is followed component by component from open folders, never by
// name alone, so no name can be swapped between the check and the use. A
// symbolic link on the way is followed only when it belongs to the user or
// root and the folder holding it is trusted, so a dotfiles link of the
// user's own works and another user's link (in a sticky folder like /tmp
// too) is not followed.
#include <string>

#include <sys/stat.h>
#include <sys/types.h>

#include "platform/appkit/unique_fd.h"

namespace kv::appkit {

enum class trust_problem {
    none,
    owned_by_other_user,
    writable_by_others,
    not_regular_file,
    relative_path, // named by a path the kernel follows from the working folder, which no walk holds
};

// What is wrong with the object `st` describes, open as `fd` (for its
// access list: a folder may be open to look only (O_PATH), anything else
// must be open to read or write, or its list counts as unreadable); none
// when it is trusted. Its kind is not looked at.
trust_problem ownership_problem(int fd, const struct stat& st);

// Why something is not used: what is wrong, with what, and where it is.
struct trust_refusal {
    enum class object { file, folder, link };
    trust_problem problem = trust_problem::none;
    object what = object::file;
    std::string path; // as reached; empty for the file that was named itself

    explicit operator bool() const { return problem != trust_problem::none; }
    // In plain words, for a notice that names the file: "owned by another
    // user" for that file itself, else naming what is at fault ("the folder
    // /tmp/.config/kelvane is owned by another user", "the link /tmp/s/p is
    // owned by another user", "it leads to /etc/passwd, which is owned by
    // another user").
    std::string describe() const;
};

// Where a path leads once its links are followed under the rule above.
struct trusted_location {
    unique_fd folder;          // the trusted folder that holds `name` (an O_PATH descriptor)
    std::string folder_path;   // that folder as reached, for messages
    std::string name;          // the last name: not a link; it may not exist
    int error = 0;             // errno of a step that failed (ENOENT: a folder on the way is missing)
    trust_refusal refusal;     // something on the way, or the folder, is not trusted
    bool through_link = false; // a link was followed on the way

    bool usable() const { return error == 0 && !refusal; }
};

// Follows `path` (absolute, or relative to the working folder). With
// `make_folders`, missing folders on the way are made, private to the user,
// each only in a folder that is trusted: where a folder is missing from one
// that is not, the answer is that refusal, and nothing is made.
// The folder that holds the last name is checked; the object under that name
// is the caller's to open and check (open_trusted_file).
trusted_location locate_trusted(const std::string& path, bool make_folders);
// The same for a folder's path: `folder` is that folder, trusted itself,
// and `name` is empty. With `make_folders`, a missing folder is made too.
trusted_location locate_trusted_folder(const std::string& path, bool make_folders);

// How much of a path must be trusted. The user's own settings and what
// they decide (`trusted`): every folder used and every link followed. The
// files being converted and written, which may lie in anyone's folder
// (`own_links`): only the links on the way, so another user's link is not
// followed and leads nowhere, as the kernel's protection of links in
// shared folders does it; folders and files may be anyone's.
//
// A name handed to another program, which follows it later by itself
// (`unswappable`): every folder entered by name, every link followed and
// the object at the last name must sit in a folder that holds it fixed
// against other users: a trusted folder, or a sticky folder of the user's
// or root's where that entry is the user's or root's (there no one else
// may rename or remove it). A folder on the way that another user can
// write would let them move what follows it aside and put their own there.
enum class walk_rule { trusted, own_links, unswappable };

// locate_trusted and locate_trusted_folder under `walk_rule::own_links`;
// nothing is made.
trusted_location locate_through_own_links(const std::string& path);
trusted_location locate_folder_through_own_links(const std::string& path);

// locate_trusted under `walk_rule::unswappable`, for an absolute path
// (EINVAL otherwise: the working folder's own folders are not looked at);
// nothing is made. Usable when no other user can change what the path
// leads to; the refusal names the folder or link at fault.
trusted_location locate_unswappable(const std::string& path);

// A regular file opened in a trusted folder: its descriptor and what fstat
// says of it, or the errno (ENOENT when there is none) or the refusal.
struct trusted_file {
    unique_fd fd;
    struct stat st { };
    int error = 0;
    trust_refusal refusal;
};

// The object's access list as the system stores it (the extended attribute
// "system.posix_acl_access"), empty when it has none; false (errno says
// why) when it cannot be read. `fd` is open to read or write, in any mode:
// a descriptor open to look only (O_PATH) has no attributes to read.
bool read_access_list(int fd, std::string* list);
// Takes away the access list of the file open as `fd` to read or write
// (the one a new file inherits from its folder's default list, say): 0 when
// it has none now, else the errno.
int remove_access_list(int fd);
// The rights (0 to 7, rwx) that an access list leaves the owning group: its
// own entry within the mask; -1 when the list does not parse.
int access_list_group_rights(const std::string& list);

// Gives the new file `fd`, still private to its user (made 0600), the
// rights that the file it replaces (`old`, open as `old_fd` to read or
// write: O_PATH is not enough) gave and no more: its permission bits
// without the setuid, setgid and sticky bits, and its access list. The
// list is copied, or the one the new file inherited from its folder's
// default list removed, before the bits are widened, so at no instant does
// the new file grant more than the old one. Where the list cannot be
// copied, the group bits (the list's mask) are narrowed to what the list
// left the owning group. 0, or the errno of the step that failed: then the
// new file has not got its rights, and the old one must stay.
int give_rights_of(int fd, int old_fd, const struct stat& old);

// Opens `name` in the trusted folder of `at` with `flags` (O_RDONLY, or
// O_PATH to look at it only) without following a link and without waiting
// (a FIFO), and checks on the descriptor that it is a regular file that is
// trusted. Anything else (a device, a FIFO, a socket, a folder) is refused
// as not a regular file before it is opened for reading, so opening it has
// no effect on it. Opened with O_PATH, a file whose group may write is
// refused as writable by others: its access list cannot be read.
trusted_file open_trusted_file(const trusted_location& at, int flags);
// The same for a location found under `walk_rule::own_links`: the file must
// be a regular file and is opened the same way, whoever owns it.
trusted_file open_regular_file_at(const trusted_location& at, int flags);

} // namespace kv::appkit
