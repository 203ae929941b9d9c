/*
 * Reads RAF bytes with pread at absolute offsets, checked against the size taken at construction,
 * and decodes 16- and 32-bit values in either byte order. read checks the whole range first and
 * fails on any short read. read_zero_filled clamps to the file end and zeroes the rest, so
 * read_tiff_entry decodes a truncated entry as zeros. u16 and u32 return 0 when their bytes lie
 * outside the file.
 */
#include "raw/raf_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "primitives/dispatch/checked_size.h"
#include "raw/raw_image_context.h"

namespace kv {

// A null file leaves fd_ at -1, so read_zero_filled returns 0 with the buffer zeroed.
raf_io::raf_io(const raw_image_context* ctx) : fd_(ctx->file ? fileno(ctx->file) : -1), size_(ctx->file_size) { }

size_t raf_io::read_zero_filled(uint64_t offset, void* dst, size_t n) const
{
    auto* out = static_cast<uint8_t*>(dst);
    std::memset(out, 0, n);
    if (fd_ < 0 || size_ <= 0 || offset >= uint64_t(size_))
        return 0;
    // Example: size 100, offset 90, n 16 gives avail 10; the last 6 bytes stay zero from the
    // memset above.
    size_t avail = size_t(std::min<uint64_t>(n, uint64_t(size_) - offset));
    size_t got = 0;
    while (got < avail) {
        ssize_t r = ::pread(fd_, out + got, avail - got, off_t(offset + got));
        // An interrupted pread is retried; an error or end of file (0) stops the loop.
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += size_t(r);
    }
    if (got < avail)
        std::memset(out + got, 0, avail - got);
    return got;
}

bool raf_io::read(uint64_t offset, void* dst, size_t n) const
{
    if (!range_inside(offset, n, size_))
        return false;
    auto* out = static_cast<uint8_t*>(dst);
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::pread(fd_, out + got, n - got, off_t(offset + got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        got += size_t(r);
    }
    return true;
}

uint16_t decode_u16(const uint8_t* p, uint16_t order)
{
    return order_is_big(order) ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
}

uint32_t decode_u32(const uint8_t* p, uint16_t order)
{
    return order_is_big(order) ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                               : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

uint16_t raf_io::u16(uint64_t offset, uint16_t order) const
{
    uint8_t b[2];
    return read(offset, b, 2) ? decode_u16(b, order) : 0;
}

uint32_t raf_io::u32(uint64_t offset, uint16_t order) const
{
    uint8_t b[4];
    return read(offset, b, 4) ? decode_u32(b, order) : 0;
}

tiff_entry read_tiff_entry(const raf_io& io, uint64_t offset, uint16_t order)
{
    uint8_t b[12];
    io.read_zero_filled(offset, b, sizeof b); // a truncated entry reads as zeros
    tiff_entry e;
    e.tag = decode_u16(b, order);
    e.type = decode_u16(b + 2, order);
    e.count = decode_u32(b + 4, order);
    e.value = decode_u32(b + 8, order);
    std::memcpy(e.value_raw, b + 8, 4);
    return e;
}

} // namespace kv
