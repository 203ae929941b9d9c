#pragma once
// The client file interface the XMP file reader works through: a seekable
// byte source that the program implements (see raw/vx_posix_file_xmp_io.h).
// Failures are XMP_Error exceptions.
#include <cstdint>

#include "platform/xmp/xmp_meta.h"

namespace kv::xmp {
inline constexpr int seek_from_start = 0;
inline constexpr int seek_from_current = 1;
inline constexpr int seek_from_end = 2;
} // namespace kv::xmp

class XMP_IO {
public:
    XMP_IO() = default;
    XMP_IO(const XMP_IO&) = delete;
    XMP_IO& operator=(const XMP_IO&) = delete;
    virtual ~XMP_IO() = default;

    // Reads up to `count` bytes at the current position and returns how many
    // arrived; 0 at the end.
    virtual uint32_t Read(void* buffer, uint32_t count, bool read_all = false) = 0;
    virtual void Write(const void* buffer, uint32_t count) = 0;
    // Moves to `offset` taken from the start, the current position or the
    // end (kv::xmp::seek_from_*); returns the new position.
    virtual int64_t Seek(int64_t offset, int mode) = 0;
    virtual int64_t Length() = 0;
    virtual void Truncate(int64_t length) = 0;
    virtual XMP_IO* DeriveTemp() = 0;
    virtual void AbsorbTemp() = 0;
    virtual void DeleteTemp() = 0;
};
