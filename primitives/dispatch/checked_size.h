#pragma once
// Checked 64-bit size arithmetic for values that come from files or multiply
// image dimensions: an overflow is reported, never wrapped. Header only and
// in the lowest folder of the primitives, so the primitives and every stage
// (raw, demosaic, lens, workspace, dng) use the same helpers.
#include <cstdint>
#include <type_traits>

#include "primitives/dispatch/prim_status.h"

namespace kv {

// *out = a * b; false on overflow.
inline bool checked_mul(uint64_t a, uint64_t b, uint64_t* out)
{
    return !__builtin_mul_overflow(a, b, out);
}

// *out = a + b; false on overflow.
inline bool checked_add(uint64_t a, uint64_t b, uint64_t* out)
{
    return !__builtin_add_overflow(a, b, out);
}

// True when [offset, offset + length) lies inside a file of file_size bytes.
inline bool range_inside(uint64_t offset, uint64_t length, int64_t file_size)
{
    uint64_t end = 0;
    return file_size >= 0 && checked_add(offset, length, &end) && end <= uint64_t(file_size);
}

// v rounded up to a multiple of m, for work-area layouts whose sizes have
// been checked already (v >= 0, m >= 1, v + m - 1 within 64 bits).
constexpr int64_t round_up(int64_t v, int64_t m)
{
    return (v + m - 1) / m * m;
}

// p moved forward to the first address that is a multiple of `alignment` (a
// power of two); an aligned p stays where it is.
template <typename T>
inline T* align_up(T* p, uintptr_t alignment)
{
    using byte = std::conditional_t<std::is_const_v<T>, const unsigned char, unsigned char>;
    const uintptr_t skip = (alignment - (reinterpret_cast<uintptr_t>(p) & (alignment - 1))) & (alignment - 1);
    return reinterpret_cast<T*>(reinterpret_cast<byte*>(p) + skip);
}

// A byte count built from products of image and mask sides (the size
// queries' work areas): add, multiply and round up saturate instead of
// wrapping, so a count that leaves 64 bits stays above every limit. Plain
// numbers mix into the formulas (the constructor is implicit); the count is
// handed out as an int32 by fits_int32() / store().
class byte_count {
public:
    static constexpr uint64_t saturated = UINT64_MAX;

    constexpr byte_count() = default;
    constexpr byte_count(uint64_t v) : v_(v) { }

    constexpr uint64_t value() const { return v_; }
    constexpr bool fits_int32() const { return v_ <= uint64_t{INT32_MAX}; }

    friend byte_count operator+(byte_count a, byte_count b)
    {
        uint64_t r = 0;
        return checked_add(a.v_, b.v_, &r) ? r : saturated;
    }
    friend byte_count operator*(byte_count a, byte_count b)
    {
        uint64_t r = 0;
        return checked_mul(a.v_, b.v_, &r) ? r : saturated;
    }
    friend constexpr bool operator<(byte_count a, byte_count b) { return a.v_ < b.v_; }

    // The count rounded up to a multiple of m (m >= 1); a saturated count
    // stays saturated.
    constexpr byte_count round_up(uint64_t m) const
    {
        return v_ > saturated - (m - 1) ? byte_count{saturated} : byte_count{(v_ + (m - 1)) / m * m};
    }
    // The count rounded down to a multiple of m (m >= 1).
    constexpr byte_count round_down(uint64_t m) const { return v_ / m * m; }

    // Stores the count and returns prim_status_ok, or stores 0 and returns
    // prim_status_buffer_too_large when it exceeds 2^31 - 1.
    prim_status store(int32_t* out) const
    {
        *out = fits_int32() ? int32_t(v_) : 0;
        return fits_int32() ? prim_status_ok : prim_status_buffer_too_large;
    }

private:
    uint64_t v_ = 0;
};

} // namespace kv
