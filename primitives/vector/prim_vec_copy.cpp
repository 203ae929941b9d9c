/*
 * Implements the copy, zero, fill and reversal routines on raw bytes. Each public entry first runs
 * check_args on its pointers and length. It then hands the whole byte count to a block kernel:
 * memcpy for copies, memset for zeroing, and a 32-bit pattern store for fills. Reversal moves
 * 4-byte units through memcpy, so it needs no alignment.
 */
#include "primitives/vector/prim_vec_copy.h"

#include <cstring>

#include "primitives/vector/prim_vec_internal.h"

// The kernels hand the work to the C library, whose copy and fill already
// pick aligned, wide and (for blocks beyond the caches) streaming stores for
// this processor; results never depend on that choice.

void* prim_vec_copy_kernel(const void* src, void* dst, size_t bytes)
{
    // A zero count skips the library call, so src and dst may be null when bytes is zero.
    if (bytes)
        std::memcpy(dst, src, bytes);
    return dst;
}

void* prim_vec_zero_bytes(void* dst, size_t bytes)
{
    if (bytes)
        std::memset(dst, 0, bytes);
    return dst;
}

void* prim_vec_fill_32_kernel(const uint32_t* pattern, void* dst, size_t count)
{
    const uint32_t p = *pattern;
    auto* d = static_cast<unsigned char*>(dst);
    // Only a 4-byte-aligned destination is written through uint32_t pointers. Otherwise each copy
    // of the pattern goes through memcpy, which has no alignment requirement and keeps the bits
    // unchanged.
    if (reinterpret_cast<uintptr_t>(d) % 4 == 0) {
        auto* w = static_cast<uint32_t*>(dst);
        for (size_t i = 0; i < count; ++i)
            w[i] = p;
    } else {
        for (size_t i = 0; i < count; ++i)
            std::memcpy(d + 4 * i, &p, 4);
    }
    return dst;
}

namespace {

using prim_vec_internal::check_args;

// The length is converted to size_t only after check_args has ruled out values below 1, so the
// cast never sees a negative number.
prim_status copy_elements(const void* src, void* dst, int32_t len, size_t size)
{
    const prim_status st = check_args(src, dst, len);
    if (st == prim_status_ok)
        prim_vec_copy_kernel(src, dst, static_cast<size_t>(len) * size);
    return st;
}

prim_status zero_elements(void* dst, int32_t len, size_t size)
{
    // dst is passed twice because check_args takes two pointers; only the null test and the length
    // test matter here.
    const prim_status st = check_args(dst, dst, len);
    if (st == prim_status_ok)
        prim_vec_zero_bytes(dst, static_cast<size_t>(len) * size);
    return st;
}

} // namespace

extern "C" {

prim_status prim_vec_copy_u8(const uint8_t* src, uint8_t* dst, int32_t len)
{
    return copy_elements(src, dst, len, 1);
}

prim_status prim_vec_copy_16(const void* src, void* dst, int32_t len)
{
    return copy_elements(src, dst, len, 2);
}

prim_status prim_vec_copy_long_32(const void* src, void* dst, int32_t len)
{
    return copy_elements(src, dst, len, 4);
}

prim_status prim_vec_set_f32(float value, float* dst, int32_t len)
{
    const prim_status st = check_args(dst, dst, len);
    if (st != prim_status_ok)
        return st;
    // Copying the float's bytes into pattern keeps -0.0 and NaN payloads exactly.
    uint32_t pattern;
    std::memcpy(&pattern, &value, 4);
    prim_vec_fill_32_kernel(&pattern, dst, static_cast<size_t>(len));
    return prim_status_ok;
}

prim_status prim_vec_zero_u8(uint8_t* dst, int32_t len)
{
    return zero_elements(dst, len, 1);
}

prim_status prim_vec_zero_16(void* dst, int32_t len)
{
    return zero_elements(dst, len, 2);
}

prim_status prim_vec_zero_f32(float* dst, int32_t len)
{
    return zero_elements(dst, len, 4);
}

prim_status prim_vec_flip_32(const void* src, void* dst, int32_t len)
{
    const prim_status st = check_args(src, dst, len);
    if (st != prim_status_ok)
        return st;
    const size_t n = static_cast<size_t>(len);
    auto* d = static_cast<unsigned char*>(dst);
    // In place, elements swap from both ends toward the middle. With len 1, j starts at 0 and
    // nothing happens. With len 5, pairs (0,4) and (1,3) swap and element 2 stays.
    if (src == dst) {
        for (size_t i = 0, j = n - 1; i < j; ++i, --j) {
            unsigned char a[4], b[4];
            std::memcpy(a, d + 4 * i, 4);
            std::memcpy(b, d + 4 * j, 4);
            std::memcpy(d + 4 * i, b, 4);
            std::memcpy(d + 4 * j, a, 4);
        }
    } else {
        const auto* s = static_cast<const unsigned char*>(src);
        // Separate buffers are filled front to back from the source's end; with n 3, dst gets
        // elements 2, 1, 0.
        for (size_t i = 0; i < n; ++i)
            std::memcpy(d + 4 * i, s + 4 * (n - 1 - i), 4);
    }
    return prim_status_ok;
}

} // extern "C"
