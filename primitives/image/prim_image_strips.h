#pragma once
// Internal to the primitives: the one planner of bordered edge strips that
// the neighbourhood filters and the convolution driver share. A block is a rectangle of the image extended
// beyond its edges: sides whose in-memory flag is set are read from the
// memory around the image, the others follow the border kind, applied to the
// image together with its in-memory sides. Every filter builds only thin
// strips along the edges this way and reads its interior straight from the
// source.
#include <cstdint>
#include <initializer_list>

#include "primitives/dispatch/prim_status.h"
#include "primitives/dispatch/prim_types.h"
#include "primitives/image/prim_plane_view.h"

namespace prim_strips {

// An image with the border rule that extends it. Pixels are `channels`
// interleaved samples of `sample_bytes` bytes each (1, 2, 4 or 8; 8-byte
// samples one channel only), moved as bit patterns.
struct bordered_source {
    const void* image; // pixel (0, 0)
    int64_t step;      // bytes
    int32_t width, height;
    int32_t border;              // kind in the low four bits plus the in-memory flags
    const void* value = nullptr; // the constant kind's channel values, as samples; null reads as zeros
    int32_t sample_bytes = 4;
    int32_t channels = 1;
    int32_t pixel_bytes() const { return sample_bytes * channels; }
};

// The border copy that writes rows [y0, y0 + rows) and columns [x0, x0 +
// cols) of the extended image (coordinates relative to the image's pixel
// (0, 0), negative above and left of it): the part of the image and its
// in-memory sides the block covers (src, src_size) goes to row `top`,
// column `left` of the rows x cols block, and the border rule fills the
// rest. The block must overlap the image together with its in-memory sides.
struct block_copy {
    const void* src;
    prim_size src_size, dst_size;
    int32_t top, left;
};
block_copy clip_block(const bordered_source& s, int64_t y0, int64_t x0, int32_t rows, int32_t cols);

// The block written into dst, rows dst_step bytes apart, with the border
// copy of the source's layout and kind.
void build_bordered_block(const bordered_source& s, int64_t y0, int64_t x0, int32_t rows, int32_t cols, void* dst,
                          int64_t dst_step);

// The window of a filter reaches ax columns left of its output pixel, rx
// right, ay rows up and ry down. The strip plan of a border word and a
// mask: anchors ((m - 1) / 2 left and up, the rest right and down), the
// mirror rule's widening (for a mask side of 2 on an image larger than the
// mask, the strip takes two image columns or rows, since the mirror copy
// needs two to produce one border column or row, and gives two outputs),
// and the effective in-memory flags (a side the window never reaches is
// never built: left when ax = 0, right too when rx = 0, likewise top and
// bottom).
struct strip_plan {
    int32_t ax, ay, rx, ry;
    int32_t mw, mh;
    int32_t border; // kind plus the effective in-memory flags
};
strip_plan plan_strips(prim_size mask, int32_t border, bool mask_smaller);

// One edge strip: the bordered block it is built from (image coordinates)
// and the outputs it gives (x, y, size), whose first window is centred at
// row ay, column ax of the block.
enum class side { top, bottom, left, right };
struct edge_strip {
    side which;
    int64_t y0, x0;
    int32_t rows, cols;
    int32_t out_x, out_y;
    prim_size out;
};
// The strips of a w x h image larger than the mask, for each side not in
// memory in the order top, bottom, left, right (the top and bottom strips
// span the full width, the side strips the rows between them), and the
// interior left over, whose windows read only image or in-memory pixels.
struct strip_layout {
    edge_strip edges[4];
    int32_t count;
    int32_t in_x, in_y;
    prim_size interior;
};
strip_layout lay_out_strips(const strip_plan& p, int32_t w, int32_t h);

// Whether the bytes a one-channel float filter reads (the image, and the
// rows and columns its window reaches into the in-memory sides of the
// border word) meet the bytes it writes into dst, row by row: images side
// by side in one buffer share a byte range but no byte. A filter that
// stores outputs while source rows around them are still to be read would
// filter its own results. The window is anchored as plan_strips anchors
// it; the steps must be positive.
bool reads_overlap_output(const void* src, int64_t src_step, const void* dst, int64_t dst_step, prim_size size,
                          prim_size window, int32_t border_type);

// Rows of row_bytes bytes, copied row by row; copy_rows_f32 takes the
// width in floats.
void copy_rows(const void* src, int64_t src_step, void* dst, int64_t dst_step, int64_t row_bytes, int32_t rows);
void copy_rows_f32(const float* src, int64_t src_step, float* dst, int64_t dst_step, int32_t width, int32_t rows);

using kv::row_of;

// The border word's kind and flags.
constexpr int32_t border_kind(int32_t border)
{
    return border & 0xF;
}
inline bool in_mem(int32_t border, int32_t flag)
{
    return (border & flag) != 0;
}

// The set of border kinds a routine accepts (a bit per kind).
constexpr uint32_t border_kinds(std::initializer_list<int32_t> kinds)
{
    uint32_t set = 0;
    for (const int32_t k : kinds)
        set |= uint32_t{1} << k;
    return set;
}
inline constexpr uint32_t all_border_kinds =
    border_kinds({prim_border_replicate, prim_border_mirror, prim_border_const});

// The one check of a border word: a byte that is either every side in
// memory or names one of the accepted kinds (the in-memory flags may be
// added to a kind).
constexpr bool border_word_ok(int32_t border, uint32_t accepted)
{
    return border >= 0 && border <= 255 &&
           (border == prim_border_in_mem_all || ((accepted >> border_kind(border)) & 1) != 0);
}

// The strip layout of a filter whose window reaches hw columns and hh rows
// to each side (the image at least 2 hw + 1 by 2 hh + 1), over pixels of
// the source's layout (px bytes): each edge strip is bordered in the work
// area and filtered into its result area; the interior is filtered straight
// from the source into dst; the strip results are copied in last. run(src,
// src_step, dst, dst_step, size), with untyped pixel pointers, filters a
// region whose windows read around it. The result areas are carved from
// `areas` (w * hh * px twice and h * hw * px twice, each rounded up to a
// multiple of 32 bytes), the work area
// follows them. Nothing of the source is overwritten before every window
// that reads it has been computed, so dst may be the source when run can
// filter in place.
template <typename Run>
void filter_by_strips(const bordered_source& s, void* dst, int64_t dst_step, int32_t hw, int32_t hh,
                      unsigned char* areas, Run&& run)
{
    const int64_t w = s.width, h = s.height, px = s.pixel_bytes();
    unsigned char* results[4];
    unsigned char* p = areas;
    for (int k = 0; k < 4; ++k) {
        results[k] = p;
        p += kv::round_up((k < 2 ? w * hh : h * hw) * px, 32);
    }
    unsigned char* work = p;
    unsigned char* out = static_cast<unsigned char*>(dst);
    const strip_layout layout =
        lay_out_strips(plan_strips({2 * hw + 1, 2 * hh + 1}, s.border, true), s.width, s.height);
    for (int32_t k = 0; k < layout.count; ++k) {
        const edge_strip& e = layout.edges[k];
        const int64_t step = int64_t{e.cols} * px;
        build_bordered_block(s, e.y0, e.x0, e.rows, e.cols, work, step);
        run(static_cast<const void*>(row_of(work, step, hh) + hw * px), step, static_cast<void*>(results[int(e.which)]),
            int64_t{e.out.width} * px, e.out);
    }
    const unsigned char* image = static_cast<const unsigned char*>(s.image);
    run(static_cast<const void*>(row_of(image, s.step, layout.in_y) + layout.in_x * px), s.step,
        static_cast<void*>(row_of(out, dst_step, layout.in_y) + layout.in_x * px), dst_step, layout.interior);
    for (int32_t k = 0; k < layout.count; ++k) {
        const edge_strip& e = layout.edges[k];
        copy_rows(results[int(e.which)], int64_t{e.out.width} * px, row_of(out, dst_step, e.out_y) + e.out_x * px,
                  dst_step, int64_t{e.out.width} * px, e.out.height);
    }
}

// The whole-image layout: the image with hh rows and hw columns of border
// on each side bordered at `area` (rows back to back), then filtered by run.
template <typename Run>
void filter_whole_bordered(const bordered_source& s, void* dst, int64_t dst_step, int32_t hw, int32_t hh, void* area,
                           Run&& run)
{
    const int32_t bw = s.width + 2 * hw, bh = s.height + 2 * hh;
    const int64_t px = s.pixel_bytes(), bstep = int64_t{bw} * px;
    build_bordered_block(s, -hh, -hw, bh, bw, area, bstep);
    run(static_cast<const void*>(row_of(static_cast<const unsigned char*>(area), bstep, hh) + hw * px), bstep, dst,
        dst_step, prim_size{s.width, s.height});
}

} // namespace prim_strips
