/*
 * Reads and writes for the buffered stream. Reads first hand any pending writes to the backing
 * store, then fetch from it directly. Writes gather in one buffer covering a contiguous file range
 * from buffer_start_ to buffer_end_; write_buffer hands it to the store before a read, on flush,
 * or when a new write does not continue that range. Each transfer to or from the store is split
 * into chunks of at most 2^30 bytes, so counts fit the 32-bit count of do_read and do_write.
 * dng_memory_stream keeps its store in a byte vector that grows on write, capped at 2^40 bytes.
 */
#include "platform/dngsdk/dng_stream.h"

#include <algorithm>
#include <cstring>

#include "platform/dngsdk/dng_exceptions.h"
#include "platform/dngsdk/dng_safe_arithmetic.h"

namespace {
// Largest single transfer handed to a backing store.
constexpr uint64_t max_transfer = uint64_t(1) << 30;
} // namespace

// A requested size of 100 still gives an 8192-byte buffer.
dng_stream::dng_stream(dng_abort_sniffer* sniffer, uint32_t buffer_size)
    : sniffer_(sniffer), buffer_(std::max<uint32_t>(buffer_size, 2 * block_size))
{ }

dng_stream::~dng_stream() = default;

uint64_t dng_stream::length()
{
    uint64_t n = do_get_length();
    // Buffered bytes not yet written may reach past the store's end, so they count towards the
    // length.
    if (dirty_)
        n = std::max(n, buffer_end_);
    return n;
}

void dng_stream::get(void* data, uint64_t count)
{
    // Reads go only to the store, so pending writes must reach it first or the read would see
    // stale bytes.
    write_buffer();
    uint8_t* out = static_cast<uint8_t*>(data);
    uint64_t done = 0;
    while (done < count) {
        uint32_t n = static_cast<uint32_t>(std::min(count - done, max_transfer));
        do_read(out + done, n, dng_safe_add_u64(position_, done));
        done += n;
    }
    position_ += count;
}

uint8_t dng_stream::get_uint8()
{
    uint8_t v;
    get(&v, 1);
    return v;
}

uint16_t dng_stream::get_uint16()
{
    uint16_t v;
    get(&v, 2);
    return swap_ ? __builtin_bswap16(v) : v;
}

uint32_t dng_stream::get_uint32()
{
    uint32_t v;
    get(&v, 4);
    return swap_ ? __builtin_bswap32(v) : v;
}

void dng_stream::put(const void* data, uint64_t count)
{
    if (count == 0)
        return;
    const uint8_t* in = static_cast<const uint8_t*>(data);
    uint64_t end = dng_safe_add_u64(position_, count);
    // Continues the buffer when the write starts inside or right at the end of the buffered range
    // and still fits. With buffer_start_ 100 and buffer_end_ 150, 10 bytes at 150 move buffer_end_
    // to 160. A write at 200 would leave a gap, so it flushes first.
    if (dirty_ && position_ >= buffer_start_ && position_ <= buffer_end_ && end - buffer_start_ <= buffer_.size()) {
        std::memcpy(buffer_.data() + (position_ - buffer_start_), in, count);
        buffer_end_ = std::max(buffer_end_, end);
        position_ = end;
        return;
    }
    write_buffer();
    // Writes at least as large as the buffer skip it and go to the store in chunks.
    if (count >= buffer_.size()) {
        write_through(in, count, position_);
    } else {
        std::memcpy(buffer_.data(), in, count);
        buffer_start_ = position_;
        buffer_end_ = end;
        dirty_ = true;
    }
    position_ = end;
}

void dng_stream::put_uint16(uint16_t v)
{
    if (swap_)
        v = __builtin_bswap16(v);
    put(&v, 2);
}

void dng_stream::put_uint32(uint32_t v)
{
    if (swap_)
        v = __builtin_bswap32(v);
    put(&v, 4);
}

void dng_stream::put_real32(float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    put_uint32(bits);
}

void dng_stream::put_real64(double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    if (swap_)
        bits = __builtin_bswap64(bits);
    put(&bits, 8);
}

void dng_stream::put_zeros(uint64_t count)
{
    static const uint8_t zeros[4096] = {};
    // Counts above the 4096-byte zero block are sent in pieces: 10000 becomes 4096, 4096, then
    // 1808.
    while (count) {
        uint64_t n = std::min<uint64_t>(count, sizeof zeros);
        put(zeros, n);
        count -= n;
    }
}

void dng_stream::write_buffer()
{
    if (!dirty_)
        return;
    // Clear first: a failing store must not see the same bytes again from a
    // later flush in a destructor or an error path.
    dirty_ = false;
    write_through(buffer_.data(), buffer_end_ - buffer_start_, buffer_start_);
}

void dng_stream::write_through(const uint8_t* data, uint64_t count, uint64_t offset)
{
    uint64_t done = 0;
    while (done < count) {
        uint32_t n = static_cast<uint32_t>(std::min(count - done, max_transfer));
        do_write(data + done, n, offset + done);
        done += n;
    }
}

void dng_stream::flush()
{
    write_buffer();
    do_flush();
}

void dng_stream::set_length(uint64_t new_length)
{
    // Flushing first makes length() reflect the store alone when it is compared.
    flush();
    if (length() != new_length)
        do_set_length(new_length);
}

void dng_stream::do_set_length(uint64_t)
{
    dng_throw_program_error("dng_stream cannot change its length");
}

const std::vector<uint8_t>& dng_memory_stream::data()
{
    flush();
    return bytes_;
}

void dng_memory_stream::do_read(void* data, uint32_t count, uint64_t offset)
{
    // Compared without forming offset + count, so no sum can wrap.
    if (offset > bytes_.size() || count > bytes_.size() - offset)
        dng_throw(dng_error_end_of_file);
    std::memcpy(data, bytes_.data() + offset, count);
}

void dng_memory_stream::do_set_length(uint64_t length)
{
    if (length > (uint64_t(1) << 40))
        dng_throw_memory_full();
    // The 2^40 cap reports memory full before any resize is attempted.
    bytes_.resize(static_cast<size_t>(length));
}

void dng_memory_stream::do_write(const void* data, uint32_t count, uint64_t offset)
{
    uint64_t end = dng_safe_add_u64(offset, count);
    if (end > (uint64_t(1) << 40))
        dng_throw_memory_full();
    // A write past the end grows the vector, and any gap it leaves is zero-filled by resize.
    if (end > bytes_.size())
        bytes_.resize(static_cast<size_t>(end));
    std::memcpy(bytes_.data() + offset, data, count);
}
