/*
 * Undoes and detects the lock on a converted file through its open descriptor: the immutable flag
 * is read with ioctl, and the mode bits with fstat.
 */
#include "tests/support/file_locks.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

namespace kv::test_support {

namespace {

constexpr mode_t write_bits = S_IWUSR | S_IWGRP | S_IWOTH;

bool immutable(int fd)
{
    int flags = 0;
    return ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL) != 0;
}

} // namespace

bool unlock_file(const kv::appkit::regular_file& file)
{
    if (!file.is_open())
        return false;
    const int fd = file.descriptor();
    int flags = 0;
    // The immutable flag is cleared first because fchmod fails on an immutable file.
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL) != 0) {
        flags &= ~FS_IMMUTABLE_FL;
        if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0)
            return false;
    }
    struct stat st { };
    if (::fstat(fd, &st) != 0)
        return false;
    // Write access is added back only when no write bit is left. The mask 07777 drops the
    // file-type bits that st_mode carries.
    if ((st.st_mode & write_bits) == 0)
        return ::fchmod(fd, (st.st_mode | S_IWUSR) & 07777) == 0;
    return true;
}

bool is_locked(const kv::appkit::regular_file& file)
{
    if (!file.is_open())
        return false;
    if (immutable(file.descriptor()))
        return true;
    struct stat st { };
    return ::fstat(file.descriptor(), &st) == 0 && (st.st_mode & write_bits) == 0;
}

} // namespace kv::test_support
