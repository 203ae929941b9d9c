#pragma once
// Byte sizes of the demosaic buffers, multiplied in 64 bits and checked
// against what prim_malloc can hand out.
#include <cstdint>

namespace kv::demosaic {

// a * b * c bytes as an int32 request for prim_malloc, or 0 when any factor
// is not positive or the product does not fit (prim_malloc needs 72 bytes of
// headroom below INT32_MAX).
inline int32_t checked_alloc_bytes(int64_t a, int64_t b, int64_t c)
{
    constexpr int64_t limit = INT32_MAX - 72;
    if (a <= 0 || b <= 0 || c <= 0 || a > limit || b > limit || c > limit)
        return 0;
    int64_t ab = a * b; // both <= 2^31, fits
    if (ab > limit)
        return 0;
    if (c > limit / ab)
        return 0;
    return static_cast<int32_t>(ab * c);
}

} // namespace kv::demosaic
