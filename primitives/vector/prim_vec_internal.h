#pragma once
// Helpers shared by the vector routines' implementations (and their tests):
// bit patterns of floats and the common argument checks.
#include <cstdint>
#include <cstring>

#include "primitives/dispatch/prim_status.h"

namespace prim_vec_internal {

inline uint32_t bits_of(float x)
{
    uint32_t b;
    std::memcpy(&b, &x, 4);
    return b;
}

inline float float_of(uint32_t b)
{
    float x;
    std::memcpy(&x, &b, 4);
    return x;
}

inline uint64_t bits_of(double x)
{
    uint64_t b;
    std::memcpy(&b, &x, 8);
    return b;
}

inline double double_of(uint64_t b)
{
    double x;
    std::memcpy(&x, &b, 8);
    return x;
}

// NaN of either sign.
inline bool is_nan_bits(uint32_t b)
{
    return (b & 0x7FFFFFFF) > 0x7F800000;
}

// x < 0 by an ordered comparison: the sign bit set and neither -0 nor a
// NaN (-infinity included). Tested on the bits, so NaNs raise nothing.
inline bool is_negative_bits(uint32_t b)
{
    return b > 0x80000000u && b <= 0xFF800000u;
}

// The usual checks: prim_status_null_pointer for a null pointer, then
// prim_status_bad_size for a length below 1.
inline prim_status check_args(const void* a, const void* b, int32_t len)
{
    if (!a || !b)
        return prim_status_null_pointer;
    if (len < 1)
        return prim_status_bad_size;
    return prim_status_ok;
}

} // namespace prim_vec_internal
