#pragma once
// Bounded reads from the RAF being loaded. Every read names its absolute
// file offset and is checked against the file size; nothing depends on the
// stdio position, so a parser can never be led outside the file or left
// holding bytes of an earlier read.
#include <cstddef>
#include <cstdint>

struct raw_image_context;

namespace kv {

class raf_io {
public:
    explicit raf_io(const raw_image_context* ctx);

    int64_t size() const { return size_; }
    // Reads exactly n bytes at offset; false (and nothing written) when the
    // range leaves the file or the read comes up short.
    bool read(uint64_t offset, void* dst, size_t n) const;
    // Reads up to n bytes at offset; the bytes the file does not hold are
    // zero. Returns the number of bytes that came from the file.
    size_t read_zero_filled(uint64_t offset, void* dst, size_t n) const;

    // 2- and 4-byte values in the given byte order (mark 0x4D4D big-endian,
    // anything else little-endian); 0 when the bytes are not in the file.
    uint16_t u16(uint64_t offset, uint16_t order) const;
    uint32_t u32(uint64_t offset, uint16_t order) const;

private:
    int fd_ = -1;
    int64_t size_ = 0;
};

inline bool order_is_big(uint16_t order)
{
    return order == 0x4D4D;
}
uint16_t decode_u16(const uint8_t* p, uint16_t order);
uint32_t decode_u32(const uint8_t* p, uint16_t order);

// One 12-byte TIFF directory entry.
struct tiff_entry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    uint32_t value = 0;        // the value field as a 32-bit number
    uint8_t value_raw[4] = {}; // the value field as stored
};
tiff_entry read_tiff_entry(const raf_io& io, uint64_t offset, uint16_t order);

} // namespace kv
