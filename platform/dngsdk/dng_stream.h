#pragma once
// Buffered, seekable byte streams. Values are written in the stream's byte
// order: little-endian unless set_big_endian() is asked (opcode lists are
// always spooled big-endian). Writes are gathered in a buffer that is written
// to the backing store on flush(), on a seek outside it, or when it fills;
// large writes go straight through. Subclasses provide the backing store.
#include <cstdint>
#include <memory>
#include <vector>

class dng_abort_sniffer;

class dng_stream {
public:
    static constexpr uint32_t default_buffer_size = 16384;
    // The layer's block size; a stream buffer is at least twice this.
    static constexpr uint32_t block_size = 4096;

    explicit dng_stream(dng_abort_sniffer* sniffer = nullptr, uint32_t buffer_size = default_buffer_size);
    virtual ~dng_stream();
    dng_stream(const dng_stream&) = delete;
    dng_stream& operator=(const dng_stream&) = delete;

    bool swap_bytes() const { return swap_; }
    void set_swap_bytes(bool swap) { swap_ = swap; }
    bool big_endian() const { return swap_; } // the machine is little-endian
    void set_big_endian(bool big = true) { swap_ = big; }
    void set_little_endian(bool little = true) { swap_ = !little; }

    dng_abort_sniffer* sniffer() const { return sniffer_; }
    void set_sniffer(dng_abort_sniffer* s) { sniffer_ = s; }

    uint64_t length();
    uint64_t position() const { return position_; }
    void set_position(uint64_t offset) { position_ = offset; }
    void skip(uint64_t count) { position_ += count; }

    // Reads exactly count bytes at the position (dng_error_end_of_file or
    // the backing store's read error otherwise).
    void get(void* data, uint64_t count);
    uint8_t get_uint8();
    uint16_t get_uint16();
    uint32_t get_uint32();

    void put(const void* data, uint64_t count);
    void put_uint8(uint8_t v) { put(&v, 1); }
    void put_uint16(uint16_t v);
    void put_uint32(uint32_t v);
    void put_int32(int32_t v) { put_uint32(static_cast<uint32_t>(v)); }
    void put_real32(float v);
    void put_real64(double v);
    void put_zeros(uint64_t count);

    // Writes the buffer to the backing store and asks the store to flush.
    void flush();
    // Flushes, then gives the store the new length when it differs.
    void set_length(uint64_t length);

protected:
    virtual uint64_t do_get_length() = 0;
    virtual void do_read(void* data, uint32_t count, uint64_t offset) = 0;
    // The base cannot change a length: a program error.
    virtual void do_set_length(uint64_t length);
    virtual void do_write(const void* data, uint32_t count, uint64_t offset) = 0;
    // Called by flush() after the buffer reached the store.
    virtual void do_flush() { }

private:
    void write_buffer();
    void write_through(const uint8_t* data, uint64_t count, uint64_t offset);

    dng_abort_sniffer* sniffer_;
    bool swap_ = false;
    uint64_t position_ = 0;
    std::vector<uint8_t> buffer_;
    uint64_t buffer_start_ = 0; // file offset of buffer_[0]
    uint64_t buffer_end_ = 0;   // end of the bytes written into the buffer
    bool dirty_ = false;
};

// A stream in memory, growing as it is written.
class dng_memory_stream : public dng_stream {
public:
    explicit dng_memory_stream(dng_abort_sniffer* sniffer = nullptr) : dng_stream(sniffer) { }
    // Flushes and gives the bytes written so far.
    const std::vector<uint8_t>& data();

protected:
    uint64_t do_get_length() override { return bytes_.size(); }
    void do_read(void* data, uint32_t count, uint64_t offset) override;
    void do_set_length(uint64_t length) override;
    void do_write(const void* data, uint32_t count, uint64_t offset) override;

private:
    std::vector<uint8_t> bytes_;
};
