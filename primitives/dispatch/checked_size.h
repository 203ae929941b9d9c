#pragma once
// Checked 64-bit size arithmetic for values that come from files or multiply
// image dimensions: an overflow is reported, never wrapped. Header only and
// in the lowest folder of the primitives, so the primitives and every stage
// (raw, demosaic, lens, workspace, dng) use the same helpers.
#include <cstdint>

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

} // namespace kv
