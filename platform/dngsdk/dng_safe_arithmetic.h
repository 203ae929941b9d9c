#pragma once
// Checked size arithmetic of the DNG layer: every size that multiplies image
// dimensions, counts or steps goes through these, so an overflow is an error
// (dng_error_overflow) and never a wrap.
#include <cstdint>
#include <limits>

#include "platform/dngsdk/dng_exceptions.h"

inline uint64_t dng_safe_mul_u64(uint64_t a, uint64_t b)
{
    uint64_t r;
    if (__builtin_mul_overflow(a, b, &r))
        dng_throw_overflow("Arithmetic overflow in SafeUnsignedMult");
    return r;
}

inline uint64_t dng_safe_add_u64(uint64_t a, uint64_t b)
{
    uint64_t r;
    if (__builtin_add_overflow(a, b, &r))
        dng_throw_overflow("Arithmetic overflow in SafeUnsignedAdd");
    return r;
}

inline uint32_t dng_safe_mul_u32(uint32_t a, uint32_t b)
{
    uint32_t r;
    if (__builtin_mul_overflow(a, b, &r))
        dng_throw_overflow("Arithmetic overflow in SafeUnsignedMult");
    return r;
}

inline uint32_t dng_safe_add_u32(uint32_t a, uint32_t b)
{
    uint32_t r;
    if (__builtin_add_overflow(a, b, &r))
        dng_throw_overflow("Arithmetic overflow in SafeUnsignedAdd");
    return r;
}

// A 64-bit count that must fit a 32-bit TIFF field.
inline uint32_t dng_to_u32(uint64_t v)
{
    if (v > std::numeric_limits<uint32_t>::max())
        dng_throw_program_error("Overflow in unsigned integer conversion");
    return static_cast<uint32_t>(v);
}

// Integer division rounding up, for tile counts (divisor above 0).
inline uint64_t dng_ceil_div(uint64_t a, uint64_t b)
{
    return a / b + (a % b != 0 ? 1 : 0);
}

// a rounded up to a multiple of m (m above 0), checked.
inline uint64_t dng_round_up(uint64_t a, uint64_t m)
{
    return dng_safe_mul_u64(dng_ceil_div(a, m), m);
}
