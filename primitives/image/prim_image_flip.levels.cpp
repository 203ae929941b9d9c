/*
 * Mirrors images held as rows of fixed-size pixels. Whole rows are exchanged or copied bytewise
 * for a vertical flip, and pixels are exchanged or copied in reverse order along a row for a
 * horizontal flip; applying both gives a half-turn. The column routines are instantiated for pixel
 * sizes of 1, 2, 3, 4, 6 and 12 bytes, while separate entries handle one row segment of 4-, 8- or
 * 16-byte pixels. Copies may use non-temporal 16-byte stores, and each entry that may stream ends
 * with a store fence. In-place routines pair pixels or rows from both ends, so an odd middle is
 * left to itself.
 */
#include "primitives/image/prim_image_flip.h"

#include <emmintrin.h>

#include <cstddef>
#include <cstring>
#include <numeric>

#include "primitives/dispatch/prim_levels.h"
#include "primitives/image/prim_image_moves.h"

PRIM_LEVEL_BEGIN

namespace {

using byte = unsigned char;

// Moves p by a signed byte offset, so a negative step reaches rows below the start.
inline byte* bytes_at(void* p, int64_t offset)
{
    return static_cast<byte*>(p) + offset;
}
inline const byte* bytes_at(const void* p, int64_t offset)
{
    return static_cast<const byte*>(p) + offset;
}
// True when p sits on a 16-byte boundary, which the aligned 128-bit loads and streaming stores
// below require.
inline bool on16(const void* p)
{
    return (reinterpret_cast<uintptr_t>(p) & 15) == 0;
}

// Column copies stream when their rows move more than this many bytes.
constexpr int64_t cols_streaming_floor = 0x100000;

// n bytes exchanged between a and b, in 64-byte pieces through registers.
void swap_bytes(byte* a, byte* b, int64_t n)
{
    byte t[64];
    // The last piece is shorter when n is not a multiple of 64: n = 150 moves 64, 64 and 22 bytes,
    // and an n of zero or below moves nothing.
    for (int64_t done = 0; done < n; done += 64) {
        const size_t k = static_cast<size_t>(n - done < 64 ? n - done : 64);
        std::memcpy(t, a + done, k);
        std::memcpy(a + done, b + done, k);
        std::memcpy(b + done, t, k);
    }
}

// Exchanges one pixel of P bytes through a stack copy; memcpy makes the exchange indifferent to
// alignment.
template <int P>
inline void swap_pixel(byte* a, byte* b)
{
    byte t[P];
    std::memcpy(t, a, P);
    std::memcpy(a, b, P);
    std::memcpy(b, t, P);
}

// Pixel j at left exchanged with pixel -1 - j before right_end, j < n.
template <int P>
void swap_reversed(byte* left, byte* right_end, int64_t n)
{
    // With P = 4 and n = 3, bytes 0, 4 and 8 from left meet the pixels at right_end - 4, - 8 and -
    // 12. To mirror a row within itself the caller passes half the width, so an odd middle pixel
    // is never touched.
    for (int64_t j = 0; j < n; ++j)
        swap_pixel<P>(left + j * P, right_end - (j + 1) * P);
}

// Pixel j of src to pixel -1 - j before dst_end, j < n. Streaming needs
// dst_end on a 16-byte boundary: whole chunks of lcm(16, P) bytes are
// reversed into a local block and written with non-temporal stores from
// the end backwards; the pixels left over go with ordinary stores. The
// caller fences.
template <int P>
void copy_reversed(const byte* src, byte* dst_end, int64_t n, bool stream)
{
    int64_t j = 0;
    if (stream && on16(dst_end)) {
        // A chunk spans lcm(16, P) bytes so that every chunk lies a whole number of 16-byte steps
        // below dst_end. P = 4 gives 16 bytes of 4 pixels, P = 6 gives 48 bytes of 8, and P = 12
        // gives 48 bytes of 4.
        constexpr int chunk = std::lcm(16, P), per_chunk = chunk / P;
        for (; j + per_chunk <= n; j += per_chunk) {
            alignas(16) byte block[chunk];
            // Block slot m takes source pixel j + per_chunk - 1 - m, so the chunk is already
            // reversed before it is stored.
            for (int m = 0; m < per_chunk; ++m)
                std::memcpy(block + m * P, src + (j + per_chunk - 1 - m) * P, P);
            // (j + per_chunk) * P is a multiple of chunk and therefore of 16, so d keeps dst_end's
            // alignment for the aligned stores.
            byte* d = dst_end - (j + per_chunk) * P;
            for (int o = 0; o < chunk; o += 16)
                _mm_stream_si128(reinterpret_cast<__m128i*>(d + o),
                                 _mm_load_si128(reinterpret_cast<const __m128i*>(block + o)));
        }
    }
    // Pixels after the last whole chunk, or all pixels when not streaming, go one at a time to the
    // low end of the destination.
    for (; j < n; ++j)
        std::memcpy(dst_end - (j + 1) * P, src + j * P, P);
}

template <int P>
void copy_reversed_fenced(const void* src, void* dst_end, int32_t n, int32_t stream)
{
    copy_reversed<P>(static_cast<const byte*>(src), static_cast<byte*>(dst_end), n, stream != 0);
    // The fence orders the non-temporal stores before anything the caller writes next.
    if (stream)
        _mm_sfence();
}

template <int P>
void cols_inplace(void* image, int32_t step, int32_t width, int32_t height, int32_t both)
{
    const ptrdiff_t s = step;
    const int64_t row_bytes = int64_t{width} * P;
    auto row = [&](int64_t y) { return bytes_at(image, y * s); };
    // With both zero, each row is mirrored within itself. Otherwise row y is exchanged, reversed,
    // with row height - 1 - y, which turns the image a half-turn.
    if (!both) {
        for (int64_t y = 0; y < height; ++y)
            swap_reversed<P>(row(y), row(y) + row_bytes, width / 2);
        return;
    }
    // For height 5, rows 0 and 1 pair with rows 4 and 3 across the full width, and row 2 is left
    // for the step below.
    for (int64_t y = 0; y < height / 2; ++y)
        swap_reversed<P>(row(y), row(height - 1 - y) + row_bytes, width);
    // The middle row of an odd height is its own partner, so only its two halves are exchanged, as
    // in the one-axis case.
    if (height % 2 == 1)
        swap_reversed<P>(row(height / 2), row(height / 2) + row_bytes, width / 2);
}

template <int P>
void cols_copy(const void* src, int32_t src_step, void* dst, int32_t dst_step, int32_t width, int32_t height,
               int32_t both)
{
    const ptrdiff_t ss = src_step, ds = dst_step;
    const int64_t row_bytes = int64_t{width} * P;
    // With both set, source row y goes to destination row height - 1 - y, which adds a vertical
    // flip to the horizontal one.
    auto dst_row = [&](int64_t y) { return bytes_at(dst, (both ? height - 1 - y : y) * ds); };
    // One choice for the whole call; three-byte pixels never stream.
    const bool stream = P != 3 && on16(src) && on16(dst_row(0) + row_bytes) && ss % 16 == 0 && ds % 16 == 0 &&
                        int64_t{height} * (ss + ds) > cols_streaming_floor;
    // Steps that are multiples of 16 keep every destination row end aligned once row 0's end is
    // aligned. The size test is strict: 1024 rows with both steps at 512 come to exactly 0x100000
    // and use ordinary stores. copy_reversed checks each row end again.
    for (int64_t y = 0; y < height; ++y)
        copy_reversed<P>(bytes_at(src, y * ss), dst_row(y) + row_bytes, width, stream);
    if (stream)
        _mm_sfence();
}

} // namespace

// Exchanges two rows of the given byte count, the building block of an in-place vertical flip.
void prim_mirror_swap_rows_kernel(void* a, void* b, int32_t bytes)
{
    swap_bytes(static_cast<byte*>(a), static_cast<byte*>(b), bytes);
}

void prim_mirror_copy_row_kernel(const void* src, void* dst, int32_t bytes, int32_t stream)
{
    // Only calls of at least 128 bytes with a positive flag stream; all others are one memcpy.
    if (stream > 0 && bytes >= 128) {
        // Ordinary stores up to a 64-byte boundary, then non-temporal ones.
        prim_image_detail::stream_bytes(static_cast<const byte*>(src), static_cast<byte*>(dst),
                                        static_cast<uint64_t>(bytes), 64);
        _mm_sfence();
        return;
    }
    std::memcpy(dst, src, static_cast<size_t>(bytes));
}

// Four-channel entries with pixels of 4, 8 and 16 bytes, exchanging n pixel pairs of one row
// segment per call.
void prim_mirror_swap_reversed_c4_u8_kernel(void* left, void* right_end, int32_t n)
{
    swap_reversed<4>(static_cast<byte*>(left), static_cast<byte*>(right_end), n);
}
void prim_mirror_swap_reversed_c4_16_kernel(void* left, void* right_end, int32_t n)
{
    swap_reversed<8>(static_cast<byte*>(left), static_cast<byte*>(right_end), n);
}
void prim_mirror_swap_reversed_c4_32_kernel(void* left, void* right_end, int32_t n)
{
    swap_reversed<16>(static_cast<byte*>(left), static_cast<byte*>(right_end), n);
}

// Copy counterparts; each fences on its own when asked to stream.
void prim_mirror_copy_reversed_c4_u8_kernel(const void* src, void* dst_end, int32_t n, int32_t stream)
{
    copy_reversed_fenced<4>(src, dst_end, n, stream);
}
void prim_mirror_copy_reversed_c4_16_kernel(const void* src, void* dst_end, int32_t n, int32_t stream)
{
    copy_reversed_fenced<8>(src, dst_end, n, stream);
}
void prim_mirror_copy_reversed_c4_32_kernel(const void* src, void* dst_end, int32_t n, int32_t stream)
{
    copy_reversed_fenced<16>(src, dst_end, n, stream);
}

void prim_mirror_rows_inplace_kernel(void* image, int32_t step, int32_t row_bytes, int32_t height)
{
    const ptrdiff_t s = step;
    // Rows y and height - 1 - y are exchanged for each y below height / 2. Height 5 swaps 0 with 4
    // and 1 with 3, leaving row 2 in place.
    for (int64_t y = 0; y < height / 2; ++y)
        swap_bytes(bytes_at(image, y * s), bytes_at(image, (height - 1 - y) * s), row_bytes);
}

// Defines the in-place and copying column mirrors for one pixel size given in bytes.
#define PRIM_MIRROR_COLS_DEFINE(suffix, P)                                                                             \
    void prim_mirror_cols_inplace_##suffix##_kernel(void* image, int32_t step, int32_t width, int32_t height,          \
                                                    int32_t both)                                                      \
    {                                                                                                                  \
        cols_inplace<P>(image, step, width, height, both);                                                             \
    }                                                                                                                  \
    void prim_mirror_cols_##suffix##_kernel(const void* src, int32_t src_step, void* dst, int32_t dst_step,            \
                                            int32_t width, int32_t height, int32_t both)                               \
    {                                                                                                                  \
        cols_copy<P>(src, src_step, dst, dst_step, width, height, both);                                               \
    }
// Pixel sizes 1, 2 and 4 bytes for one channel, and 3, 6 and 12 bytes for three channels.
PRIM_MIRROR_COLS_DEFINE(u8, 1)
PRIM_MIRROR_COLS_DEFINE(16, 2)
PRIM_MIRROR_COLS_DEFINE(32, 4)
PRIM_MIRROR_COLS_DEFINE(c3_u8, 3)
PRIM_MIRROR_COLS_DEFINE(c3_16, 6)
PRIM_MIRROR_COLS_DEFINE(c3_32, 12)
#undef PRIM_MIRROR_COLS_DEFINE

PRIM_LEVEL_END

PRIM_DISPATCHED(void, prim_mirror_swap_rows_kernel, (void* a, void* b, int32_t bytes), (a, b, bytes))
PRIM_DISPATCHED(void, prim_mirror_copy_row_kernel, (const void* src, void* dst, int32_t bytes, int32_t stream),
                (src, dst, bytes, stream))
#define PRIM_FLIP_SWAP_REVERSED(name)                                                                                  \
    PRIM_DISPATCHED(void, name, (void* left, void* right_end, int32_t n), (left, right_end, n))
#define PRIM_FLIP_COPY_REVERSED(name)                                                                                  \
    PRIM_DISPATCHED(void, name, (const void* src, void* dst_end, int32_t n, int32_t stream), (src, dst_end, n, stream))
PRIM_FLIP_SWAP_REVERSED(prim_mirror_swap_reversed_c4_u8_kernel)
PRIM_FLIP_SWAP_REVERSED(prim_mirror_swap_reversed_c4_16_kernel)
PRIM_FLIP_SWAP_REVERSED(prim_mirror_swap_reversed_c4_32_kernel)
PRIM_FLIP_COPY_REVERSED(prim_mirror_copy_reversed_c4_u8_kernel)
PRIM_FLIP_COPY_REVERSED(prim_mirror_copy_reversed_c4_16_kernel)
PRIM_FLIP_COPY_REVERSED(prim_mirror_copy_reversed_c4_32_kernel)
PRIM_DISPATCHED(void, prim_mirror_rows_inplace_kernel, (void* image, int32_t step, int32_t row_bytes, int32_t height),
                (image, step, row_bytes, height))
#define PRIM_FLIP_COLS(suffix)                                                                                         \
    PRIM_DISPATCHED(void, prim_mirror_cols_inplace_##suffix##_kernel,                                                  \
                    (void* image, int32_t step, int32_t width, int32_t height, int32_t both),                          \
                    (image, step, width, height, both))                                                                \
    PRIM_DISPATCHED(                                                                                                   \
        void, prim_mirror_cols_##suffix##_kernel,                                                                      \
        (const void* src, int32_t src_step, void* dst, int32_t dst_step, int32_t width, int32_t height, int32_t both), \
        (src, src_step, dst, dst_step, width, height, both))
PRIM_FLIP_COLS(u8)
PRIM_FLIP_COLS(16)
PRIM_FLIP_COLS(32)
PRIM_FLIP_COLS(c3_u8)
PRIM_FLIP_COLS(c3_16)
PRIM_FLIP_COLS(c3_32)
