#pragma once
// Memory of the DNG layer: blocks owned by std::unique_ptr, handed out by an
// allocator. The default allocator serves whenever a host names none.
#include <cstdint>
#include <memory>

class dng_memory_block {
public:
    explicit dng_memory_block(uint64_t logical_size) : size_(logical_size) { }
    virtual ~dng_memory_block() = default;
    dng_memory_block(const dng_memory_block&) = delete;
    dng_memory_block& operator=(const dng_memory_block&) = delete;

    uint64_t logical_size() const { return size_; }
    void* buffer() { return data_; }
    const void* buffer() const { return data_; }
    template <typename T>
    T* buffer_as()
    {
        return static_cast<T*>(data_);
    }
    template <typename T>
    const T* buffer_as() const
    {
        return static_cast<const T*>(data_);
    }

protected:
    void set_buffer(void* p) { data_ = p; }

private:
    uint64_t size_;
    void* data_ = nullptr;
};

class dng_memory_allocator {
public:
    virtual ~dng_memory_allocator() = default;
    // A block of at least size bytes (16-byte aligned, uninitialised); throws
    // dng_error_memory when none can be had.
    virtual std::unique_ptr<dng_memory_block> allocate(uint64_t size);
};

// The allocator of every host that names none.
dng_memory_allocator& dng_default_allocator();
