/*
 * Builds bordered blocks of an image and plans the edge strips that neighbourhood filters build
 * from them. A requested block is first cut to the part covered by the image and its in-memory
 * sides. That part then goes to a constant, mirror or replicate border copy chosen by border kind,
 * sample size and channel count. Strip planning turns a mask and border word into window anchors
 * and effective in-memory flags, then into up to four edge strips and an interior. An overlap test
 * of a float filter's reads against its writes and row-copy helpers complete the set.
 */
#include "primitives/image/prim_image_strips.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "primitives/dispatch/prim_levels.h"
#include "primitives/image/prim_image_border.h"
#include "primitives/image/prim_image_kernels.h"
#include "primitives/image/prim_image_memory.h"
#include "primitives/image/prim_image_replicate.h"

// This file is compiled once, at the base level: its copies are the
// base-level ones (prim_l0's, prim_image_kernels.h).

namespace prim_strips {

block_copy clip_block(const bordered_source& s, int64_t y0, int64_t x0, int32_t rows, int32_t cols)
{
    // Sides whose memory may be read get a limit far outside any block, so the clip never cuts
    // there.
    constexpr int64_t far = std::numeric_limits<int64_t>::max() / 4;
    const int64_t core_y0 = in_mem(s.border, prim_border_in_mem_top) ? -far : 0;
    const int64_t core_y1 = in_mem(s.border, prim_border_in_mem_bottom) ? far : s.height;
    const int64_t core_x0 = in_mem(s.border, prim_border_in_mem_left) ? -far : 0;
    const int64_t core_x1 = in_mem(s.border, prim_border_in_mem_right) ? far : s.width;
    // Example: height 100, top not in memory, y0 -3, rows 10 gives by0 0 and by1 7. The copy then
    // takes 7 source rows placed at top = 3 of the block.
    const int64_t by0 = std::max(y0, core_y0), by1 = std::min(y0 + rows, core_y1);
    const int64_t bx0 = std::max(x0, core_x0), bx1 = std::min(x0 + cols, core_x1);
    // On an in-memory side, by0 or bx0 may be negative, so block points into the memory before
    // pixel (0, 0).
    const void* block = static_cast<const unsigned char*>(s.image) + by0 * s.step + bx0 * s.pixel_bytes();
    return {block, prim_size{int32_t(bx1 - bx0), int32_t(by1 - by0)}, prim_size{cols, rows}, int32_t(by0 - y0),
            int32_t(bx0 - x0)};
}

namespace {

// Sample values read through the source's value pointer, or zeros.
const void* border_values(const bordered_source& s)
{
    // Thirty-two zero bytes cover four channels of up to 8 bytes each.
    alignas(8) static constexpr unsigned char zeros[32] = {};
    return s.value ? s.value : zeros;
}

template <typename T>
T first_value(const void* v)
{
    // Read through memcpy, so v needs no alignment for T.
    T x;
    std::memcpy(&x, v, sizeof x);
    return x;
}

} // namespace

void build_bordered_block(const bordered_source& s, int64_t y0, int64_t x0, int32_t rows, int32_t cols, void* dst,
                          int64_t dst_step)
{
    const block_copy b = clip_block(s, y0, x0, rows, cols);
    const int32_t sstep = int32_t(s.step), dstep = int32_t(dst_step);
    // 8-byte samples move as four-channel 16-bit pixels: the copies move
    // pixels whole, as bit patterns.
    const bool wide = s.sample_bytes == 8;
    // Example: one 8-byte channel becomes bytes 2 and channels 4, so the pixel goes through the
    // four-channel 16-bit copies.
    const int32_t bytes = wide ? 2 : s.sample_bytes, channels = wide ? 4 : s.channels;
    const void* value = border_values(s);
// Every copy's status is dropped with (void).
#define KV_BLOCK_ARGS b.src, sstep, b.src_size, dst, dstep, b.dst_size, b.top, b.left
    switch (border_kind(s.border)) {
    case prim_border_const:
        // Any channel count other than 1 or 3 takes the four-channel copy, here and in the
        // branches below.
        if (bytes == 1) {
            if (channels == 1)
                (void)prim_copy_const_border_u8(KV_BLOCK_ARGS, first_value<uint8_t>(value));
            else if (channels == 3)
                (void)prim_copy_const_border_c3_u8(KV_BLOCK_ARGS, static_cast<const uint8_t*>(value));
            else
                (void)prim_copy_const_border_c4_u8(KV_BLOCK_ARGS, static_cast<const uint8_t*>(value));
        } else if (bytes == 2) {
            // channels * 2 bytes of the constant are copied into an aligned array; v[0] serves the
            // one-channel copy.
            uint16_t v[4];
            std::memcpy(v, value, size_t(channels) * 2);
            if (channels == 1)
                (void)prim_copy_const_border_16(KV_BLOCK_ARGS, v[0]);
            else if (channels == 3)
                (void)prim_copy_const_border_c3_16(KV_BLOCK_ARGS, v);
            else
                (void)prim_copy_const_border_c4_16(KV_BLOCK_ARGS, v);
        } else {
            // The one-channel case reads the first 4 bytes as a float for the f32 copy. Three and
            // four channels pass the 32-bit words of v.
            uint32_t v[4];
            std::memcpy(v, value, size_t(channels) * 4);
            if (channels == 1)
                (void)prim_copy_const_border_f32(KV_BLOCK_ARGS, first_value<float>(value));
            else if (channels == 3)
                (void)prim_copy_const_border_c3_32(KV_BLOCK_ARGS, v);
            else
                (void)prim_copy_const_border_c4_32(KV_BLOCK_ARGS, v);
        }
        break;
    case prim_border_mirror:
        if (bytes == 1)
            (void)(channels == 1   ? prim_copy_mirror_border_u8(KV_BLOCK_ARGS)
                   : channels == 3 ? prim_copy_mirror_border_c3_u8(KV_BLOCK_ARGS)
                                   : prim_copy_mirror_border_c4_u8(KV_BLOCK_ARGS));
        else if (bytes == 2)
            (void)(channels == 1   ? prim_copy_mirror_border_16(KV_BLOCK_ARGS)
                   : channels == 3 ? prim_copy_mirror_border_c3_16(KV_BLOCK_ARGS)
                                   : prim_copy_mirror_border_c4_16(KV_BLOCK_ARGS));
        else
            (void)(channels == 1   ? prim_copy_mirror_border_32(KV_BLOCK_ARGS)
                   : channels == 3 ? prim_copy_mirror_border_c3_32(KV_BLOCK_ARGS)
                                   : prim_copy_mirror_border_c4_32(KV_BLOCK_ARGS));
        break;
    default: // replicate, or all four sides in memory (nothing to extend)
        if (bytes == 1)
            (void)(channels == 1   ? prim_copy_replicate_border_u8(KV_BLOCK_ARGS)
                   : channels == 3 ? prim_l0::prim_copy_replicate_border_c3_u8(KV_BLOCK_ARGS)
                                   : prim_l0::prim_copy_replicate_border_c4_u8(KV_BLOCK_ARGS));
        else if (bytes == 2)
            (void)(channels == 1   ? prim_l0::prim_copy_replicate_border_16(KV_BLOCK_ARGS)
                   : channels == 3 ? prim_l0::prim_copy_replicate_border_c3_16(KV_BLOCK_ARGS)
                                   : prim_l0::prim_copy_replicate_border_c4_16(KV_BLOCK_ARGS));
        else
            (void)(channels == 1   ? prim_l0::prim_copy_replicate_border_32(KV_BLOCK_ARGS)
                   : channels == 3 ? prim_l0::prim_copy_replicate_border_c3_32(KV_BLOCK_ARGS)
                                   : prim_l0::prim_copy_replicate_border_c4_32(KV_BLOCK_ARGS));
        break;
    }
#undef KV_BLOCK_ARGS
}

strip_plan plan_strips(prim_size mask, int32_t border, bool mask_smaller)
{
    strip_plan p;
    p.mw = mask.width;
    p.mh = mask.height;
    // Anchors put the smaller half left and up. Mask 3 gives ax 1 and rx 1; mask 4 gives ax 1 and
    // rx 2; mask 2 gives ax 0 and rx 1, widened to 2 for mirror with mask_smaller; mask 1 gives 0
    // and 0.
    p.ax = (p.mw - 1) / 2;
    p.ay = (p.mh - 1) / 2;
    p.rx = p.mw - 1 - p.ax;
    p.ry = p.mh - 1 - p.ay;
    if (mask_smaller && border_kind(border) == prim_border_mirror) {
        if (p.mw == 2)
            p.rx = 2;
        if (p.mh == 2)
            p.ry = 2;
    }
    // In-memory flags in the caller's word are kept. A side the window never reaches is marked in
    // memory, so no strip is built for it. Since ax never exceeds rx, rx can be 0 only when ax is,
    // which is why the right test sits inside the left one.
    int32_t flags = border & prim_border_in_mem_all;
    if (p.ax == 0) {
        flags |= prim_border_in_mem_left;
        if (p.rx == 0)
            flags |= prim_border_in_mem_right;
    }
    if (p.ay == 0) {
        flags |= prim_border_in_mem_top;
        if (p.ry == 0)
            flags |= prim_border_in_mem_bottom;
    }
    // Only the kind bits of the caller's word are kept besides the flags.
    p.border = border_kind(border) | flags;
    return p;
}

// Each strip taken shrinks the region still to give, so top and bottom span the full width and the
// side strips cover only the rows between them. Example: 3x3 mask, w 10, h 8, no flags. Top block
// (-1, -1), 3 x 12 rows x columns, gives output row 0. Bottom block starts at row 6 and gives row
// 7. Left and right blocks are 8 rows of 3 columns from row 0, at columns -1 and 8, giving columns
// 0 and 9 of rows 1..6. The interior is 8 x 6 at (1, 1).
strip_layout lay_out_strips(const strip_plan& p, int32_t w, int32_t h)
{
    strip_layout l{};
    // The region still to give, in image coordinates.
    int32_t y0 = 0, y1 = h, x0 = 0, x1 = w;
    auto add = [&](side which, int64_t by, int64_t bx, int32_t rows, int32_t cols, int32_t ox, int32_t oy,
                   prim_size out) { l.edges[l.count++] = {which, by, bx, rows, cols, ox, oy, out}; };
    if (!in_mem(p.border, prim_border_in_mem_top)) {
        add(side::top, -p.ay, -p.ax, p.mh - 1 + p.ay, w + p.mw - 1, 0, 0, {w, p.ay});
        y0 += p.ay;
    }
    if (!in_mem(p.border, prim_border_in_mem_bottom)) {
        add(side::bottom, y1 - p.ay - p.ry, -p.ax, p.mh - 1 + p.ry, w + p.mw - 1, 0, y1 - p.ry, {w, p.ry});
        y1 -= p.ry;
    }
    // The remaining output rows plus the rows the window reaches above and below them.
    const int32_t rows = y1 - y0 + p.mh - 1;
    if (!in_mem(p.border, prim_border_in_mem_left)) {
        add(side::left, y0 - p.ay, -p.ax, rows, p.mw - 1 + p.ax, 0, y0, {p.ax, y1 - y0});
        x0 += p.ax;
    }
    if (!in_mem(p.border, prim_border_in_mem_right)) {
        add(side::right, y0 - p.ay, x1 - p.ax - p.rx, rows, p.mw - 1 + p.rx, x1 - p.rx, y0, {p.rx, y1 - y0});
        x1 -= p.rx;
    }
    l.in_x = x0;
    l.in_y = y0;
    l.interior = {x1 - x0, y1 - y0};
    return l;
}

bool reads_overlap_output(const void* src, int64_t src_step, const void* dst, int64_t dst_step, prim_size size,
                          prim_size window, int32_t border_type)
{
    const int64_t ax = (window.width - 1) / 2, ay = (window.height - 1) / 2;
    const int64_t rx = window.width - 1 - ax, ry = window.height - 1 - ay;
    const int64_t above = border_type & prim_border_in_mem_top ? ay : 0;
    const int64_t below = border_type & prim_border_in_mem_bottom ? ry : 0;
    const int64_t before = border_type & prim_border_in_mem_left ? ax : 0;
    const int64_t after = border_type & prim_border_in_mem_right ? rx : 0;
    // Read row r (from -above to last_read) spans [r * ss - lead, r * ss + reach)
    // from the source pointer; written row y spans [off(y), off(y) + row_bytes),
    // off(y) being the output row's distance from the source pointer. The
    // steps are positive (checked before).
    const int64_t ss = src_step, row_bytes = int64_t{size.width} * 4;
    const int64_t lead = before * 4, reach = row_bytes + after * 4;
    const int64_t last_read = size.height - 1 + below;
    // Offsets are measured in bytes from src, so base is dst minus src.
    const int64_t base = static_cast<int64_t>(reinterpret_cast<intptr_t>(dst) - reinterpret_cast<intptr_t>(src));
    for (int64_t y = 0; y < size.height; ++y) {
        const int64_t off = base + y * int64_t{dst_step};
        // The first read row whose span ends past the written row's start:
        // r * ss + reach > off, that is r > (off - reach) / ss.
        const int64_t q = off - reach;
        // Floor division that also rounds down for negative q: q -5, ss 4 gives -((5 + 3) / 4) =
        // -2, the floor of -1.25, so first_past is -1.
        const int64_t first_past = (q >= 0 ? q / ss : -((-q + ss - 1) / ss)) + 1;
        // Every earlier read row ends at or before off, and later ones start later than r does. So
        // if row r starts at or past the written row's end, no read row meets it, and only r needs
        // testing.
        const int64_t r = std::max(first_past, -above);
        if (r <= last_read && r * ss - lead < off + row_bytes)
            return true;
    }
    return false;
}

void copy_rows(const void* src, int64_t src_step, void* dst, int64_t dst_step, int64_t row_bytes, int32_t rows)
{
    // Zero or negative sizes copy nothing and never reach the 2D copy.
    if (row_bytes < 1 || rows < 1)
        return;
    prim_copy_2d_cache_aware(src, src_step, dst, dst_step, row_bytes, rows);
}

void copy_rows_f32(const float* src, int64_t src_step, float* dst, int64_t dst_step, int32_t width, int32_t rows)
{
    // Four bytes per float.
    copy_rows(src, src_step, dst, dst_step, int64_t{width} * 4, rows);
}

} // namespace prim_strips
