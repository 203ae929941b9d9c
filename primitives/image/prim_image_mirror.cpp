/*
 * Flips images of 1, 3 or 4 channels whose elements are 1, 2 or 4 bytes, as copies or in place.
 * PRIM_MIRROR_DEFINE makes, for each layout, a copy form that goes to mirror_copy or
 * mirror_copy_c4 and an in-place form that goes to mirror_inplace. A copy whose source and
 * destination match with equal steps is redirected to the in-place path. Horizontal flips move
 * whole rows. Vertical and combined flips pick a per-layout kernel from flip_kernels. One-channel
 * diagonal flips go through a per-element transpose after step and overlap checks that use
 * prim_images_overlap. Row copies stream above 2 MiB; four-channel copies compare the moved bytes
 * with the largest cache.
 */
#include "primitives/image/prim_image_mirror.h"

#include <cstring>
#include <type_traits>

#include "primitives/dispatch/prim_memory.h"
#include "primitives/image/prim_image_flip.h"
#include "primitives/image/prim_image_memory.h"
#include "primitives/image/prim_image_moves.h"

using namespace prim_image_detail;

namespace {

// Axis-0 copies stream whole rows when the image exceeds 2 MiB.
constexpr int64_t row_streaming_floor = 0x200000;
// Four-channel copies ask the cache size when the move exceeds 512 KiB.
constexpr int64_t c4_streaming_floor = 0x80000;

// The kernels of one pixel layout: C channels of E bytes. One- and
// three-channel images go through the block kernels, four-channel rows
// through the reversed-row kernels.
template <int E, int C>
struct flip_kernels {
    // Element sizes 1 and 2 pick columns 0 and 1; any other size (4 in every instantiation) picks
    // column 2.
    static constexpr int index = E == 1 ? 0 : E == 2 ? 1 : 2;
    // The first index is 1 for three-channel layouts and 0 otherwise.
    static constexpr void (*cols_inplace[2][3])(void*, int32_t, int32_t, int32_t, int32_t) = {
        {prim_mirror_cols_inplace_u8_kernel, prim_mirror_cols_inplace_16_kernel, prim_mirror_cols_inplace_32_kernel},
        {prim_mirror_cols_inplace_c3_u8_kernel, prim_mirror_cols_inplace_c3_16_kernel,
         prim_mirror_cols_inplace_c3_32_kernel}};
    static constexpr void (*cols_copy[2][3])(const void*, int32_t, void*, int32_t, int32_t, int32_t, int32_t) = {
        {prim_mirror_cols_u8_kernel, prim_mirror_cols_16_kernel, prim_mirror_cols_32_kernel},
        {prim_mirror_cols_c3_u8_kernel, prim_mirror_cols_c3_16_kernel, prim_mirror_cols_c3_32_kernel}};
    // Callers pass a row start, a pointer one past the end of the partner row, and a pixel count.
    static constexpr void (*swap_reversed_c4[3])(void*, void*, int32_t) = {prim_mirror_swap_reversed_c4_u8_kernel,
                                                                           prim_mirror_swap_reversed_c4_16_kernel,
                                                                           prim_mirror_swap_reversed_c4_32_kernel};
    static constexpr void (*copy_reversed_c4[3])(const void*, void*, int32_t, int32_t) = {
        prim_mirror_copy_reversed_c4_u8_kernel, prim_mirror_copy_reversed_c4_16_kernel,
        prim_mirror_copy_reversed_c4_32_kernel};
};

template <int E, int C>
prim_status mirror_inplace(void* img, int32_t step, prim_size size, int32_t axis)
{
    using k = flip_kernels<E, C>;
    constexpr int P = E * C;
    // Checks run in the order pointer, sides, axis, so the diagonal axes are refused here with
    // prim_status_bad_mirror_axis.
    if (!img)
        return prim_status_null_pointer;
    if (size.width < 1 || size.height < 1)
        return prim_status_bad_size;
    if (axis < prim_axis_horizontal || axis > prim_axis_both)
        return prim_status_bad_mirror_axis;
    const int32_t W = size.width, H = size.height;
    if (axis == prim_axis_horizontal) {
        // A single row is already its own horizontal mirror.
        if (H > 1)
            prim_mirror_rows_inplace_kernel(img, step, W * P, H);
        return prim_status_ok;
    }
    const int32_t both = axis == prim_axis_both ? 1 : 0;
    // A single column needs no vertical flip, so it does nothing unless both axes are asked for.
    // In that case the image swaps rows one pixel wide: W = 1, H = 5 swaps rows 0 and 4, then 1
    // and 3. A single row flips only its columns, so the both flag is dropped.
    if constexpr (C != 4) {
        // The column kernels take two pixels and two rows at least.
        if (W > 1 && H > 1)
            k::cols_inplace[C == 3][k::index](img, step, W, H, both);
        else if (W > 1)
            k::cols_inplace[C == 3][k::index](img, step, W, 1, 0);
        else if (both && H > 1)
            prim_mirror_rows_inplace_kernel(img, step, P, H);
        return prim_status_ok;
    } else {
        auto row = [&](int64_t y) { return at(img, y * step); };
        const int64_t row_bytes = int64_t{W} * P;
        // For a combined flip, row y is exchanged with the reversed row H-1-y over the full width.
        if (both)
            for (int64_t y = 0; y < H / 2; ++y)
                k::swap_reversed_c4[k::index](row(y), row(H - 1 - y) + row_bytes, W);
        // For a combined flip only the middle row of an odd height remains: H = 5 gives y = 2
        // only, and H = 4 gives no row. For a vertical flip every row reverses its own halves;
        // with an odd width the middle pixel stays put.
        for (int64_t y = both ? H / 2 : 0; y < (both ? H / 2 + H % 2 : H); ++y)
            k::swap_reversed_c4[k::index](row(y), row(y) + row_bytes, W / 2);
        return prim_status_ok;
    }
}

// Destination W x H from a source of W rows of H elements: source (i, j) to
// destination row j, column i (diagonal) or row H-1-j, column W-1-i.
// Callers may hand rows that do not start on an element boundary, so every
// element moves through memcpy rather than a typed load.
template <typename T>
void transpose(const T* src, int64_t src_step, T* dst, int64_t dst_step, int64_t W, int64_t H, bool anti)
{
    // Steps are in elements. With anti set, W = 2 and H = 3, source (0, 0) lands in destination
    // row 2, column 1.
    for (int64_t i = 0; i < W; ++i)
        for (int64_t j = 0; j < H; ++j) {
            T* to = anti ? dst + (H - 1 - j) * dst_step + (W - 1 - i) : dst + j * dst_step + i;
            std::memcpy(to, src + i * src_step + j, sizeof(T));
        }
}

template <int E>
constexpr int32_t type_of()
{
    // Four-byte elements map to prim_type_s32, which the overlap test uses only for its element
    // size.
    return E == 1 ? prim_type_u8 : E == 2 ? prim_type_u16 : prim_type_s32;
}

template <int E>
using element_t = std::conditional_t<E == 1, uint8_t, std::conditional_t<E == 2, uint16_t, uint32_t>>;

// The checks and work of the diagonal flips (one-channel copy forms only).
template <int E>
prim_status mirror_diagonal(const void* src, int32_t src_step, void* dst, int32_t dst_step, prim_size size,
                            int32_t axis)
{
    if (!src || !dst)
        return prim_status_null_pointer;
    // Steps must be whole elements because the transpose divides them by E; E = 4 with a step of
    // 10 is refused.
    if (src_step < 1 || dst_step < 1 || src_step % E != 0 || dst_step % E != 0)
        return prim_status_bad_step;
    if (size.height < 1 || size.width < 1)
        return prim_status_bad_size;
    // The source is size.height pixels wide and size.width rows tall.
    const prim_size src_size{size.height, size.width};
    // The test is run both ways because prim_images_overlap checks only the corners of its second
    // image.
    if (prim_images_overlap(type_of<E>(), src, src_step, src_size, dst, dst_step, size) ||
        prim_images_overlap(type_of<E>(), dst, dst_step, size, src, src_step, src_size))
        return prim_status_overlap;
    transpose(static_cast<const element_t<E>*>(src), src_step / E, static_cast<element_t<E>*>(dst), dst_step / E,
              size.width, size.height, axis == prim_axis_anti_diagonal);
    return prim_status_ok;
}

// Copy forms of one and three channels (E-byte elements, C channels).
template <int E, int C>
prim_status mirror_copy(const void* src, int32_t src_step, void* dst, int32_t dst_step, prim_size size, int32_t axis)
{
    constexpr int P = E * C;
    // Diagonals are routed before the in-place redirect, so a diagonal with src equal to dst
    // reaches the overlap test and fails there. Three-channel diagonals fall through to the axis
    // switch and get prim_status_bad_mirror_axis.
    if (C == 1 && (axis == prim_axis_diagonal || axis == prim_axis_anti_diagonal))
        return mirror_diagonal<E>(src, src_step, dst, dst_step, size, axis);
    // The redirect comes before the null test; null src and dst with equal steps still end as
    // prim_status_null_pointer in mirror_inplace.
    if (src == dst && src_step == dst_step)
        return mirror_inplace<E, C>(dst, dst_step, size, axis);
    if (!src || !dst)
        return prim_status_null_pointer;
    if (size.width < 1 || size.height < 1)
        return prim_status_bad_size;
    const int64_t W = size.width, H = size.height;
    switch (axis) {
    case prim_axis_horizontal: {
        // Three-channel 8-bit rows never stream.
        const int32_t streaming = (P != 3 && W * H * P > row_streaming_floor) ? 1 : 0;
        for (int64_t y = 0; y < H; ++y)
            prim_copy_row_streaming(at(src, y * src_step), at(dst, (H - 1 - y) * dst_step),
                                    static_cast<uint32_t>(W * P), streaming);
        return prim_status_ok;
    }
    case prim_axis_vertical:
    case prim_axis_both:
        // The last argument is 1 only for the combined flip.
        flip_kernels<E, C>::cols_copy[C == 3][flip_kernels<E, C>::index](src, src_step, dst, dst_step, size.width,
                                                                         size.height, axis == prim_axis_both);
        return prim_status_ok;
    default:
        return prim_status_bad_mirror_axis;
    }
}

// Four-channel copy forms.
template <int E>
prim_status mirror_copy_c4(const void* src, int32_t src_step, void* dst, int32_t dst_step, prim_size size, int32_t axis)
{
    using k = flip_kernels<E, 4>;
    constexpr int P = E * 4;
    if (src == dst && src_step == dst_step)
        return mirror_inplace<E, 4>(dst, dst_step, size, axis);
    if (!src || !dst)
        return prim_status_null_pointer;
    if (size.width < 1 || size.height < 1)
        return prim_status_bad_size;
    if (axis < prim_axis_horizontal || axis > prim_axis_both)
        return prim_status_bad_mirror_axis;
    const int64_t W = size.width, H = size.height;
    // The count includes both the read and the write; 256 x 256 four-channel 8-bit moves exactly
    // 0x80000 bytes and skips the cache query.
    const int64_t moved = 2 * W * H * P;
    int32_t streaming = 0;
    if (moved > c4_streaming_floor) {
        int32_t cache = 0;
        // Streaming needs a successful query and a move at least as large as the reported cache.
        streaming = prim_get_max_cache_size(&cache) == prim_status_ok && moved >= cache;
    }
    if (axis == prim_axis_horizontal) {
        for (int64_t y = 0; y < H; ++y)
            prim_mirror_copy_row_kernel(at(src, y * src_step), at(dst, (H - 1 - y) * dst_step),
                                        static_cast<int32_t>(W * P), streaming);
        return prim_status_ok;
    }
    const bool both = axis == prim_axis_both;
    // Each source row is written reversed into destination row y for a vertical flip, or row H-1-y
    // for a combined flip. The pointer passed is the end of that destination row.
    for (int64_t y = 0; y < H; ++y)
        k::copy_reversed_c4[k::index](at(src, y * src_step), at(dst, (both ? H - 1 - y : y) * dst_step) + W * P,
                                      static_cast<int32_t>(W), streaming);
    return prim_status_ok;
}

// True when the corner falls within the first last_offset + 1 bytes of any of the rows; the end is
// inclusive because last_offset is the offset of the last element's first byte.
bool corner_in_rows(uintptr_t corner, uintptr_t a, int64_t a_step, int64_t rows, int64_t last_offset)
{
    for (int64_t r = 0; r < rows; ++r) {
        // A negative step wraps through unsigned arithmetic to the lower addresses.
        const uintptr_t start = a + static_cast<uintptr_t>(r * a_step);
        if (corner >= start && corner <= start + static_cast<uintptr_t>(last_offset))
            return true;
    }
    return false;
}

} // namespace

extern "C" {

int32_t prim_images_overlap(int32_t data_type, const void* a, int32_t a_step, prim_size a_size, const void* b,
                            int32_t b_step, prim_size b_size)
{
    // Other data types return 0 without testing.
    int64_t e = 0;
    if (data_type == prim_type_u8)
        e = 1;
    else if (data_type == prim_type_u16 || data_type == prim_type_s16)
        e = 2;
    else if (data_type == prim_type_s32)
        e = 4;
    else
        return 0;
    const uintptr_t pb = reinterpret_cast<uintptr_t>(b);
    // For B of 10 x 4 u16 with a step of 32, the corners are pb, pb + 18, pb + 96 and pb + 114.
    const int64_t last_col = (int64_t{b_size.width} - 1) * e;
    const int64_t last_row = (int64_t{b_size.height} - 1) * b_step;
    const uintptr_t corners[4] = {pb, pb + static_cast<uintptr_t>(last_col), pb + static_cast<uintptr_t>(last_row),
                                  pb + static_cast<uintptr_t>(last_row + last_col)};
    const int64_t a_last = (int64_t{a_size.width} - 1) * e;
    for (uintptr_t c : corners)
        if (corner_in_rows(c, reinterpret_cast<uintptr_t>(a), a_step, a_size.height, a_last))
            return 1;
    return 0;
}

// The first set's names of the row kernels, kept for their callers.
void prim_mirror_rows_swap_kernel(void* img, int32_t step, int32_t row_bytes, int32_t height)
{
    prim_mirror_rows_inplace_kernel(img, step, row_bytes, height);
}

void prim_mirror_swap_bytes_kernel(void* a, void* b, int32_t n)
{
    prim_mirror_swap_rows_kernel(a, b, n);
}

void prim_mirror_copy_bytes_kernel(const void* src, void* dst, int32_t n, int32_t streaming)
{
    // A non-zero streaming flag is passed on as 1.
    prim_mirror_copy_row_kernel(src, dst, n, streaming ? 1 : 0);
}

// Each suffix gets a copy form, which takes its implementation as a parameter, and an in-place
// form, which always uses mirror_inplace<E, C>.
#define PRIM_MIRROR_DEFINE(suffix, copy_impl, E, C)                                                                    \
    prim_status prim_mirror_##suffix(const void* src, int32_t src_step, void* dst, int32_t dst_step, prim_size size,   \
                                     int32_t axis)                                                                     \
    {                                                                                                                  \
        return copy_impl(src, src_step, dst, dst_step, size, axis);                                                    \
    }                                                                                                                  \
    prim_status prim_mirror_inplace_##suffix(void* img, int32_t step, prim_size size, int32_t axis)                    \
    {                                                                                                                  \
        return mirror_inplace<E, C>(img, step, size, axis);                                                            \
    }

// The parentheses keep the template comma from splitting the macro argument.
PRIM_MIRROR_DEFINE(u8, (mirror_copy<1, 1>), 1, 1)
PRIM_MIRROR_DEFINE(c3_u8, (mirror_copy<1, 3>), 1, 3)
PRIM_MIRROR_DEFINE(c4_u8, mirror_copy_c4<1>, 1, 4)
PRIM_MIRROR_DEFINE(16, (mirror_copy<2, 1>), 2, 1)
PRIM_MIRROR_DEFINE(c3_16, (mirror_copy<2, 3>), 2, 3)
PRIM_MIRROR_DEFINE(c4_16, mirror_copy_c4<2>, 2, 4)
PRIM_MIRROR_DEFINE(32, (mirror_copy<4, 1>), 4, 1)
PRIM_MIRROR_DEFINE(c3_32, (mirror_copy<4, 3>), 4, 3)
PRIM_MIRROR_DEFINE(c4_32, mirror_copy_c4<4>, 4, 4)

#undef PRIM_MIRROR_DEFINE

} // extern "C"
