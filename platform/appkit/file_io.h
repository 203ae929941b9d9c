#pragma once
// File steps that several places take alike.
//
// open_regular_in:   a regular file opened at a name without following a
//                    link and without waiting: what is at the name is
//                    looked at first, so a device, a FIFO or a link there
//                    is never opened, and again on the descriptor, for one
//                    swapped in meanwhile. What the caller asks of the file
//                    besides (its owner, its rights) is the caller's.
// read_whole_file:   the rest of a file open as a descriptor, up to a limit.
// read_sized:        the one read of a value whose size is asked first (an
//                    extended attribute's value, the list of a file's
//                    attribute names), whatever its size.
// random_name_part:  16 hexadecimal digits no other user can foresee.
// take_fresh_name:   the loop that makes a name of a fresh random part
//                    until one is free (a temporary file, a scratch folder
//                    taken exclusively beside its final name).
#include <cstddef>
#include <functional>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>

#include "platform/appkit/unique_fd.h"

namespace kv::appkit {

// What open_regular_in found at a name.
struct regular_at {
    unique_fd fd;             // open when a regular file was opened
    struct stat st { };       // fstat of `fd`; when not open, what was looked at (a link itself)
    int error = 0;            // errno of a step that failed
    bool missing = false;     // nothing was at the name when it was looked at (`error` is ENOENT)
    bool not_regular = false; // something other than a regular file is at the name: `st` says what

    bool is_open() const { return fd.get() >= 0; }
};

// Opens `name` in the folder open as `folder` (an O_PATH descriptor will
// do; AT_FDCWD: `name` is a path, relative to the working folder or
// absolute, whose last component is not followed) with `flags` (O_RDONLY,
// O_WRONLY, O_PATH) and O_NOFOLLOW, O_NONBLOCK, O_NOCTTY and O_CLOEXEC.
regular_at open_regular_in(int folder, const std::string& name, int flags);

// Reads the file open as `fd` from where it stands to its end into *data:
// 0; EFBIG when it holds more than `limit` bytes (no more than one byte
// past the limit is read); or the errno of a read that failed. *data holds
// what was read in every case.
int read_whole_file(int fd, std::size_t limit, std::string* data);

// Reads a value whose size is asked first, as the extended-attribute calls
// give one: `get` answers the size when handed no buffer, else fills the
// buffer and answers how much it gave, or -1 with errno. The value is read
// again when it grew in between. 0, or the errno (ERANGE for one that keeps
// growing).
int read_sized(const std::function<ssize_t(char* buffer, std::size_t size)>& get, std::string* out);

// random_name_digits hexadecimal digits (lower case) no other user can
// foresee.
constexpr std::size_t random_name_digits = 16;
std::string random_name_part();

// How many names take_fresh_name offers: random names meet one that exists
// only when someone plants them.
constexpr int fresh_name_attempts = 100;

// Calls `take` with a fresh random_name_part, from which it makes a name
// and tries to take it exclusively, until it answers anything but EEXIST,
// at most fresh_name_attempts times. Its last answer: 0 when a name was
// taken, the errno of a failure, or EEXIST when every name was there.
int take_fresh_name(const std::function<int(const std::string& random)>& take);

} // namespace kv::appkit
