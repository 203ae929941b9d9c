#pragma once
// Byte moves shared by the image copies, the plane moves, the mirrors and the
// borders (internal to primitives/image). Every move is a bit-pattern move;
// the streaming forms write with non-temporal stores and leave the fence to
// the caller, which issues one prim_store_fence() when it has finished.
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace prim_image_detail {

inline bool aligned_to(const void* p, uintptr_t a)
{
    return (reinterpret_cast<uintptr_t>(p) & (a - 1)) == 0;
}

inline const unsigned char* at(const void* base, int64_t offset)
{
    return static_cast<const unsigned char*>(base) + offset;
}
inline unsigned char* at(void* base, int64_t offset)
{
    return static_cast<unsigned char*>(base) + offset;
}

// Orders every earlier non-temporal store before the stores that follow.
inline void prim_store_fence()
{
    _mm_sfence();
}

// n bytes from src to dst, the destination written with non-temporal 16-byte
// stores once it is brought to a multiple of `lead` bytes (16 or 64) with
// ordinary stores; the tail under 16 bytes goes with ordinary stores. The
// caller fences.
inline void stream_bytes(const unsigned char* src, unsigned char* dst, uint64_t n, uintptr_t lead)
{
    uint64_t head = (lead - (reinterpret_cast<uintptr_t>(dst) & (lead - 1))) & (lead - 1);
    if (head > n)
        head = n;
    std::memcpy(dst, src, head);
    src += head;
    dst += head;
    n -= head;
    while (n >= 16) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst), _mm_loadu_si128(reinterpret_cast<const __m128i*>(src)));
        src += 16;
        dst += 16;
        n -= 16;
    }
    std::memcpy(dst, src, n);
}

} // namespace prim_image_detail
