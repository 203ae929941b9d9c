/*
 * Extends an image by repeating its edge pixels. Each image row's first and last pixel fill the
 * columns to its left and right; then the first and last bordered rows fill the rows above and
 * below. Pixels are P bytes moved by byte copies, so one template serves every sample type and
 * channel count, and the macro below stamps out one entry per pixel size. A copy from a separate
 * source places each source row at (top, left) of the destination before its sides are filled. The
 * float window copy clamps coordinates into a plane for a window that may hang over its edges.
 */
#include "primitives/image/prim_image_replicate.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "primitives/dispatch/prim_levels.h"

PRIM_LEVEL_BEGIN

namespace {

// Sizes and offsets held as 64-bit values so the index arithmetic stays in 64 bits. right() and
// bottom() are the border widths left over: dst_w 10, left 2, src_w 5 gives right 3.
struct border_geometry {
    int64_t src_w, src_h, dst_w, dst_h, top, left;
    int64_t right() const { return dst_w - left - src_w; }
    int64_t bottom() const { return dst_h - top - src_h; }
};

// prim_status_bad_size unless both sizes are positive, the offsets are not
// negative and the source fits the destination at its offset (sums in 64
// bits, so a large offset cannot wrap into range).
prim_status check_geometry(prim_size ss, prim_size ds, int32_t top, int32_t left)
{
    // Example: ds.width 8, left 3, ss.width 6 gives 3 + 6 = 9 > 8, so prim_status_bad_size.
    if (ss.width < 1 || ss.height < 1 || ds.width < 1 || ds.height < 1 || top < 0 || left < 0 ||
        int64_t{ds.width} < int64_t{left} + ss.width || int64_t{ds.height} < int64_t{top} + ss.height)
        return prim_status_bad_size;
    return prim_status_ok;
}

template <int P>
inline void repeat_pixel(unsigned char* d, const unsigned char* pixel, int64_t count)
{
    // Every store reads this local copy of the pixel, not the row. A count of 0 writes nothing.
    unsigned char p[P];
    std::memcpy(p, pixel, P);
    for (int64_t x = 0; x < count; ++x)
        std::memcpy(d + x * P, p, P);
}

// The left and right fills of one destination row whose image pixels are
// already in place at row + left * P.
template <int P>
void fill_sides(unsigned char* row, const border_geometry& g)
{
    // image is the row's first source pixel. With P 3, left 2, src_w 4: bytes 0..5 take the pixel
    // at 6..8, and the right fill starts at byte 18 with the pixel at 15..17.
    unsigned char* image = row + g.left * P;
    repeat_pixel<P>(row, image, g.left);
    repeat_pixel<P>(image + g.src_w * P, image + (g.src_w - 1) * P, g.right());
}

// Rows above the image copy the first bordered row, rows below the last.
void copy_border_rows(unsigned char* base, ptrdiff_t step, const border_geometry& g, int64_t bytes)
{
    // Must run after every image row has its sides filled, so first and last are full dst_w * P
    // rows. Both loops read only rows inside the image band, which neither loop writes, so their
    // order does not change the result.
    const unsigned char* first = base + g.top * step;
    const unsigned char* last = base + (g.top + g.src_h - 1) * step;
    for (int64_t r = g.top + g.src_h; r < g.dst_h; ++r)
        std::memcpy(base + r * step, last, static_cast<size_t>(bytes));
    for (int64_t r = 0; r < g.top; ++r)
        std::memcpy(base + r * step, first, static_cast<size_t>(bytes));
}

// img points at the image's pixel (0, 0) inside the destination buffer, and step is the buffer's
// step. base steps back top rows and left pixels to the buffer's origin; the image pixels stay as
// they are and only the borders are written.
template <int P>
prim_status replicate_inplace(void* img, int32_t step, prim_size ss, prim_size ds, int32_t top, int32_t left)
{
    if (!img)
        return prim_status_null_pointer;
    if (step < 1)
        return prim_status_bad_step;
    if (const prim_status st = check_geometry(ss, ds, top, left))
        return st;
    const border_geometry g{ss.width, ss.height, ds.width, ds.height, top, left};
    const ptrdiff_t s = step;
    unsigned char* base = static_cast<unsigned char*>(img) - g.top * s - g.left * P;
    for (int64_t y = 0; y < g.src_h; ++y)
        fill_sides<P>(base + (g.top + y) * s, g);
    copy_border_rows(base, s, g, g.dst_w * P);
    return prim_status_ok;
}

template <int P>
prim_status replicate(const void* src, int32_t src_step, prim_size ss, void* dst, int32_t dst_step, prim_size ds,
                      int32_t top, int32_t left)
{
    // A source equal to the destination is taken as an image already in place, with dst_step;
    // src_step is not used. This test comes before the null test, so two null pointers get
    // prim_status_null_pointer from replicate_inplace.
    if (src == dst)
        return replicate_inplace<P>(dst, dst_step, ss, ds, top, left);
    if (!src || !dst)
        return prim_status_null_pointer;
    if (src_step < 1 || dst_step < 1)
        return prim_status_bad_step;
    if (const prim_status st = check_geometry(ss, ds, top, left))
        return st;
    const border_geometry g{ss.width, ss.height, ds.width, ds.height, top, left};
    const ptrdiff_t s_step = src_step, d_step = dst_step;
    unsigned char* base = static_cast<unsigned char*>(dst);
    // Each row is copied in and its sides filled before the border rows are copied, so the first
    // and last image rows are complete when copy_border_rows reads them.
    for (int64_t y = 0; y < g.src_h; ++y) {
        unsigned char* row = base + (g.top + y) * d_step;
        std::memcpy(row + g.left * P, static_cast<const unsigned char*>(src) + y * s_step,
                    static_cast<size_t>(g.src_w * P));
        fill_sides<P>(row, g);
    }
    copy_border_rows(base, d_step, g, g.dst_w * P);
    return prim_status_ok;
}

} // namespace

#define PRIM_REPLICATE_DEFINE(name, P)                                                                                 \
    prim_status name(PRIM_REPLICATE_ARGS)                                                                              \
    {                                                                                                                  \
        return replicate<P>(src, src_step, src_size, dst, dst_step, dst_size, top, left);                              \
    }
// The second argument is the pixel size in bytes: c3_u8 is 3, c4_16 is 8 and c3_32 is 12; names
// without c3 or c4 are one channel.
PRIM_REPLICATE_DEFINE(prim_copy_replicate_border_c3_u8, 3)
PRIM_REPLICATE_DEFINE(prim_copy_replicate_border_c4_u8, 4)
PRIM_REPLICATE_DEFINE(prim_copy_replicate_border_16, 2)
PRIM_REPLICATE_DEFINE(prim_copy_replicate_border_c3_16, 6)
PRIM_REPLICATE_DEFINE(prim_copy_replicate_border_c4_16, 8)
PRIM_REPLICATE_DEFINE(prim_copy_replicate_border_32, 4)
PRIM_REPLICATE_DEFINE(prim_copy_replicate_border_c3_32, 12)
PRIM_REPLICATE_DEFINE(prim_copy_replicate_border_c4_32, 16)
// The float entries: the same bit moves.
PRIM_REPLICATE_DEFINE(prim_copy_replicate_border_f32, 4)
PRIM_REPLICATE_DEFINE(prim_copy_replicate_border_c3_f32, 12)
PRIM_REPLICATE_DEFINE(prim_copy_replicate_border_c4_f32, 16)
#undef PRIM_REPLICATE_DEFINE

PRIM_LEVEL_END

#define PRIM_REPLICATE_PARAMS                                                                                          \
    (const void* src, int32_t src_step, prim_size src_size, void* dst, int32_t dst_step, prim_size dst_size,           \
     int32_t top, int32_t left)
#define PRIM_REPLICATE_CALL (src, src_step, src_size, dst, dst_step, dst_size, top, left)
#define PRIM_REPLICATE_DISPATCH(name) PRIM_DISPATCHED(prim_status, name, PRIM_REPLICATE_PARAMS, PRIM_REPLICATE_CALL)
PRIM_REPLICATE_DISPATCH(prim_copy_replicate_border_c3_u8)
PRIM_REPLICATE_DISPATCH(prim_copy_replicate_border_c4_u8)
PRIM_REPLICATE_DISPATCH(prim_copy_replicate_border_16)
PRIM_REPLICATE_DISPATCH(prim_copy_replicate_border_c3_16)
PRIM_REPLICATE_DISPATCH(prim_copy_replicate_border_c4_16)
PRIM_REPLICATE_DISPATCH(prim_copy_replicate_border_32)
PRIM_REPLICATE_DISPATCH(prim_copy_replicate_border_c3_32)
PRIM_REPLICATE_DISPATCH(prim_copy_replicate_border_c4_32)
PRIM_REPLICATE_DISPATCH(prim_copy_replicate_border_f32)
PRIM_REPLICATE_DISPATCH(prim_copy_replicate_border_c3_f32)
PRIM_REPLICATE_DISPATCH(prim_copy_replicate_border_c4_f32)

#if PRIM_LEVEL_ONCE

void kv::copy_replicated_window(const plane_view<float>& source, int64_t x0, int64_t y0, const plane_view<float>& into)
{
    const int64_t w = static_cast<int64_t>(source.width), h = static_cast<int64_t>(source.height);
    const int64_t W = static_cast<int64_t>(into.width), H = static_cast<int64_t>(into.height);
    // Inner columns [left, W - right) come from the plane.
    const int64_t left = std::clamp<int64_t>(-x0, 0, W);
    // Example with w 10 and W 4. For x0 -2, left is 2 and right is clamp(-8, 0, 2) = 0, so columns
    // 2..3 read src[0..1]. For x0 8, left is 0 and right is 2, so columns 0..1 read src[8..9] and
    // columns 2..3 repeat src[9].
    const int64_t right = std::clamp<int64_t>(x0 + W - w, 0, W - left);
    for (int64_t r = 0; r < H; ++r) {
        // Rows above the plane read row 0, rows below it read row h - 1.
        const int64_t sy = std::clamp<int64_t>(y0 + r, 0, h - 1);
        const float* src = source.row(static_cast<uint64_t>(sy));
        float* dst = into.row(static_cast<uint64_t>(r));
        // With some column inside the plane, the left fill repeats the first inner source pixel
        // and the right fill the last. Otherwise the window lies wholly left or right of the plane
        // and takes its first or last pixel.
        if (W - left - right > 0) {
            std::memcpy(dst + left, src + x0 + left, static_cast<size_t>(W - left - right) * sizeof(float));
            std::fill(dst, dst + left, src[x0 + left]);
            std::fill(dst + W - right, dst + W, src[x0 + W - right - 1]);
        } else {
            // The whole row lies beside the plane.
            std::fill(dst, dst + W, src[x0 < 0 ? 0 : w - 1]);
        }
    }
}

#endif // PRIM_LEVEL_ONCE
