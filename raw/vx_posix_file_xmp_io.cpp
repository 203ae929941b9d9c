/*
 * Presents the part of an open stdio stream from a base offset to its end as a read-only XMP_IO
 * whose positions count from 0 at that base. The constructor measures the file once, fixes
 * view_length and places the stream at the base. Read and Seek then keep position and the stream's
 * offset in step. Writing, truncating and temporary files all throw.
 */
#include "raw/vx_posix_file_xmp_io.h"

#include <fcntl.h>
#include <sys/types.h>

#include <algorithm>

using namespace kv::xmp;

VX_PosixFile_XMP_IO::VX_PosixFile_XMP_IO(FILE* stream_in, int64_t base, bool owns)
    : stream(stream_in), owns_file(owns), locked(false)
{
    if (!stream || base < 0)
        throw XMP_Error(xmp_err_internal_failure, "Unable to open file at path for VX_PosixFile_XMP_IO");
    // The destructor releases the lock only when this attempt succeeded; a failed attempt does not
    // stop construction.
    locked = ftrylockfile(stream) == 0;
    // Reading the embedded JPEG once should not crowd the page cache.
    int fd = fileno(stream);
    if (fd >= 0)
        posix_fadvise(fd, 0, 0, POSIX_FADV_NOREUSE);
    int64_t end = 0;
    // If seeking to the end fails, end stays 0, so the view is empty.
    if (fseeko(stream, 0, SEEK_END) == 0)
        end = std::max<int64_t>(ftello(stream), 0);
    // A base beyond the end gives an empty view, never a negative length.
    view_length = std::max<int64_t>(end - base, 0);
    fseeko(stream, base, SEEK_SET);
    position = 0;
    base_offset = base;
}

VX_PosixFile_XMP_IO::~VX_PosixFile_XMP_IO()
{
    if (locked)
        funlockfile(stream);
    if (owns_file)
        fclose(stream);
}

uint32_t VX_PosixFile_XMP_IO::Read(void* buffer, uint32_t count, bool /*read_all*/)
{
    int64_t left = view_length - position;
    // The smaller of the two always fits in uint32_t. For example, position 990 of 1000 with count
    // 64 gives 10.
    uint32_t n = static_cast<uint32_t>(std::min<int64_t>(left, count));
    if (n == 0)
        return 0;
    // Reads from the stream's current offset, which the constructor, Seek and earlier reads leave
    // at base_offset + position.
    size_t got = fread(buffer, 1, n, stream);
    position += static_cast<int64_t>(got);
    return static_cast<uint32_t>(got);
}

void VX_PosixFile_XMP_IO::Write(const void*, uint32_t)
{
    throw XMP_Error(xmp_err_file_permission, "VX_PosixFile_XMP_IO, write not permitted on read only file");
}

int64_t VX_PosixFile_XMP_IO::Seek(int64_t offset, int mode)
{
    int64_t from = mode == seek_from_end ? view_length : mode == seek_from_current ? position : 0;
    int64_t to = 0;
    // For example, with view_length 1000, seek_from_end and offset -200 give 800, and the stream
    // moves to base_offset + 800.
    if (__builtin_add_overflow(offset, from, &to) || to < 0 || to > view_length)
        throw XMP_Error(xmp_err_enforce_failure, "VX_PosixFile_XMP_IO::Seek, read-only seek beyond EOF");
    fseeko(stream, base_offset + to, SEEK_SET);
    position = to;
    return position;
}

int64_t VX_PosixFile_XMP_IO::Length()
{
    return view_length;
}

void VX_PosixFile_XMP_IO::Truncate(int64_t)
{
    throw XMP_Error(xmp_err_file_permission, "VX_PosixFile_XMP_IO, truncate not permitted on read only file");
}

XMP_IO* VX_PosixFile_XMP_IO::DeriveTemp()
{
    throw XMP_Error(xmp_err_internal_failure, "VX_PosixFile_XMP_IO::DeriveTemp, can't derive from read-only");
}

void VX_PosixFile_XMP_IO::AbsorbTemp()
{
    throw XMP_Error(xmp_err_internal_failure, "XMPFiles_IO::AbsorbTemp, no temp to absorb");
}

void VX_PosixFile_XMP_IO::DeleteTemp() { }
