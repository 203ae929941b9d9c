#pragma once
// Test images with guard bytes: every row is followed by a gap, and the
// image by a lead and a tail, all filled with a known byte, so a write
// outside the rows shows up. The first pixel sits `offset` bytes after a
// 64-byte boundary for alignment sweeps.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace prim_image_testing {

inline constexpr unsigned char guard_byte = 0xA5;

class guarded_image {
public:
    guarded_image(int64_t row_bytes, int64_t rows, int64_t offset = 0, int64_t gap = 24)
        : row_bytes_(row_bytes), rows_(rows), step_(row_bytes + gap)
    {
        mem_.assign(static_cast<size_t>(128 + step_ * rows + 128 + 64), guard_byte);
        const uintptr_t base = reinterpret_cast<uintptr_t>(mem_.data());
        const uintptr_t aligned = (base + 64 + 63) & ~uintptr_t{63};
        start_ = static_cast<size_t>(aligned - base) + static_cast<size_t>(offset);
    }

    unsigned char* data() { return mem_.data() + start_; }
    const unsigned char* data() const { return mem_.data() + start_; }
    template <typename T>
    T* as()
    {
        return reinterpret_cast<T*>(data());
    }
    int32_t step() const { return static_cast<int32_t>(step_); }
    unsigned char* row(int64_t y) { return data() + y * step_; }
    const unsigned char* row(int64_t y) const { return data() + y * step_; }

    // Fills the rows with a pattern that differs from row to row.
    void fill(uint32_t seed)
    {
        for (int64_t y = 0; y < rows_; ++y)
            for (int64_t x = 0; x < row_bytes_; ++x) {
                seed = seed * 1664525u + 1013904223u;
                row(y)[x] = static_cast<unsigned char>(seed >> 24);
            }
    }

    // True when no byte outside the rows changed.
    bool guards_intact() const
    {
        for (size_t i = 0; i < mem_.size(); ++i) {
            if (i >= start_) {
                const int64_t rel = static_cast<int64_t>(i - start_);
                if (rel / step_ < rows_ && rel % step_ < row_bytes_)
                    continue;
            }
            if (mem_[i] != guard_byte)
                return false;
        }
        return true;
    }

    // The rows' bytes only, for comparisons.
    std::vector<unsigned char> rows_bytes() const
    {
        std::vector<unsigned char> out(static_cast<size_t>(rows_ * row_bytes_));
        for (int64_t y = 0; y < rows_; ++y)
            std::memcpy(out.data() + y * row_bytes_, row(y), static_cast<size_t>(row_bytes_));
        return out;
    }

private:
    std::vector<unsigned char> mem_;
    size_t start_ = 0;
    int64_t row_bytes_, rows_, step_;
};

template <typename T>
T load(const unsigned char* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
void store(unsigned char* p, T v)
{
    std::memcpy(p, &v, sizeof v);
}

// A float's bit pattern, for comparisons that tell signed zeros and NaN
// payloads apart.
inline uint32_t bits(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

} // namespace prim_image_testing
