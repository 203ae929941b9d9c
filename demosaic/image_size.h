#pragma once
// Byte sizes of the demosaic buffers: multiplied in 64 bits through the
// project's checked helper and held to what prim_malloc can hand out.
#include <cstdint>

#include "primitives/dispatch/checked_size.h"

namespace kv::demosaic {

// a * b * c bytes as an int32 request for prim_malloc, or 0 when a factor is
// not positive or the product does not fit (prim_malloc keeps 72 bytes of
// headroom below INT32_MAX).
inline int32_t checked_alloc_bytes(int64_t a, int64_t b, int64_t c)
{
    constexpr uint64_t limit = INT32_MAX - 72;
    uint64_t ab = 0, abc = 0;
    if (a <= 0 || b <= 0 || c <= 0 || !kv::checked_mul(uint64_t(a), uint64_t(b), &ab) ||
        !kv::checked_mul(ab, uint64_t(c), &abc) || abc > limit)
        return 0;
    return static_cast<int32_t>(abc);
}

} // namespace kv::demosaic
