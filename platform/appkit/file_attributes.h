#pragma once
// File attributes a converted file can be given after it is written.
//
// The calls that change a file act on a regular_file: a descriptor opened
// without following a link at the last component of the path and without
// waiting (a FIFO or a device at the name is refused before it is opened;
// one swapped in meanwhile is never opened for good), and only when the
// name leads to a regular file; given the identity
// of the file that was written, only when the name still leads to that very
// file. Everything is then done through the descriptor, so a name that
// another user swaps for a link or for another file in the meantime reaches
// nothing else.
//
// read_file_dates:      birth time (where the file system records one) and
//                       modification time, through statx.
// set_modification_time: futimens; the access time is left alone.
//                       Linux has no call that sets a birth time, so a
//                       creation date cannot be given to a file here.
// set_file_tags:        the freedesktop attribute user.xdg.tags, the tags
//                       joined by commas (a comma inside a tag is escaped
//                       as "\,", a backslash as "\\").
// lock_file:            the immutable flag where the file system and the
//                       process allow it; otherwise the write permission
//                       bits are cleared, which is what "locked" means to a
//                       Linux user.
// is_readable:          a path this process may read.
// copy_user_attributes: the `user.` extended attributes (a file manager's
//                       tags and comment, the tags above) from one open file
//                       to another, through their descriptors.
// Every call answers whether it did what it was asked; none throws.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace kv::appkit {

struct file_dates {
    bool has_birth = false;
    timespec birth{};
    bool has_modification = false;
    timespec modification{};
};

// Which file a name must still lead to: the device and inode of a
// descriptor of it.
struct file_identity {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
};

// A regular file open to read and change its attributes; closes itself.
class regular_file {
public:
    regular_file() = default;
    regular_file(regular_file&& other) noexcept;
    regular_file& operator=(regular_file&& other) noexcept;
    regular_file(const regular_file&) = delete;
    regular_file& operator=(const regular_file&) = delete;
    ~regular_file();

    bool is_open() const { return fd_ >= 0; }
    int descriptor() const { return fd_; }
    file_identity identity() const { return identity_; }

private:
    friend regular_file open_regular_file(const std::string& path);
    int fd_ = -1;
    file_identity identity_;
};

// Not open when the path's last component is a link, or names anything
// but a regular file (looked at before it is opened, so a device or a FIFO
// is never opened), or cannot be opened for reading.
regular_file open_regular_file(const std::string& path);
// The same, and open only when it is the file `written` identifies.
regular_file open_regular_file(const std::string& path, const file_identity& written);

// The identity of the file `st` describes.
file_identity identity_from(const struct stat& st);
// The identity of an open descriptor's file; unknown when fstat fails.
file_identity identity_of(int fd);
// The identity of what `name` in the open folder `folder` is, not through a
// link; unknown when there is nothing.
file_identity identity_at(int folder, const std::string& name);
// Whether both are known and are one file. Inline, so that a program
// built without this library (the test folders' reaper, which is kept out
// of the sanitizers) compares files the same way.
inline bool same_file(const file_identity& a, const file_identity& b)
{
    return a.known && b.known && a.device == b.device && a.inode == b.inode;
}

bool read_file_dates(const std::string& path, file_dates* out);
bool set_modification_time(const regular_file& file, const timespec& when);
bool set_file_tags(const regular_file& file, const std::vector<std::string>& tags);

enum class lock_kind { none, immutable_flag, write_bits_cleared };
lock_kind lock_file(const regular_file& file);

bool is_readable(const std::string& path);

// An extended attribute that copy_user_attributes could not copy: its
// name (empty when the list of names could not be read) and the errno.
struct attribute_not_copied {
    std::string name;
    int error = 0;
};

// Copies the `user.` extended attributes of the file open as `from` to the
// file open as `to` (both open to read or write: O_PATH is not enough);
// attributes of other namespaces are left alone. Answers those that could
// not be read or set, in the order listed; the others are copied all the
// same.
std::vector<attribute_not_copied> copy_user_attributes(int to, int from);

} // namespace kv::appkit
