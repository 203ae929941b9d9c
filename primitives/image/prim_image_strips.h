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

// A one-channel float image with the border rule that extends it.
struct bordered_source {
    const float* image; // pixel (0, 0)
    int64_t step;       // bytes
    int32_t width, height;
    int32_t border; // kind in the low four bits plus the in-memory flags
    float value;    // the constant kind's value
};

// Writes rows [y0, y0 + rows) and columns [x0, x0 + cols) of the extended
// image (coordinates relative to the image's pixel (0, 0), negative above
// and left of it) into dst, rows back to back with dst_step bytes. The block
// must overlap the image together with its in-memory sides.
void build_bordered_block(const bordered_source& s, int64_t y0, int64_t x0, int32_t rows, int32_t cols, float* dst,
                          int64_t dst_step);

// Rows of `width` floats, copied row by row (bit patterns).
void copy_rows_f32(const float* src, int64_t src_step, float* dst, int64_t dst_step, int32_t width, int32_t rows);

using kv::row_of;

inline int64_t up32(int64_t x)
{
    return (x + 31) & ~int64_t{31};
}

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
// to each side (hw, hh at least 1 on every side not in memory, the image at
// least 2 hw + 1 by 2 hh + 1). For each side not in memory, in the order
// top, bottom, left, right, a strip 3 hh rows high (3 hw columns wide) is
// bordered in the work area and filtered into its result area; the region
// left over is filtered straight from the source into dst; the strip results
// are copied in last. run(src, src_step, dst, dst_step, size) filters a
// region whose windows read around it. The result areas are carved from
// `areas` (up32 of w * hh * 4 twice, of h * hw * 4 twice), the work area
// follows them. Nothing of the source is overwritten before every window
// that reads it has been computed, so dst may be the source when run can
// filter in place.
template <typename Run>
void filter_by_strips(const bordered_source& s, float* dst, int64_t dst_step, int32_t hw, int32_t hh,
                      unsigned char* areas, Run&& run)
{
    const int64_t w = s.width, h = s.height;
    unsigned char* p = areas;
    float* top_res = reinterpret_cast<float*>(p);
    p += up32(w * hh * 4);
    float* bottom_res = reinterpret_cast<float*>(p);
    p += up32(w * hh * 4);
    float* left_res = reinterpret_cast<float*>(p);
    p += up32(h * hw * 4);
    float* right_res = reinterpret_cast<float*>(p);
    p += up32(h * hw * 4);
    float* work = reinterpret_cast<float*>(p);

    // The region still to filter, in image coordinates.
    int64_t y0 = 0, y1 = h, x0 = 0, x1 = w;
    const bool do_top = !in_mem(s.border, prim_border_in_mem_top);
    const bool do_bottom = !in_mem(s.border, prim_border_in_mem_bottom);
    const bool do_left = !in_mem(s.border, prim_border_in_mem_left);
    const bool do_right = !in_mem(s.border, prim_border_in_mem_right);
    const int32_t sw = int32_t(w + 2 * hw);
    const int64_t hstep = int64_t{sw} * 4;
    if (do_top) {
        build_bordered_block(s, -hh, -hw, 3 * hh, sw, work, hstep);
        run(row_of(work, hstep, hh) + hw, hstep, top_res, w * 4, prim_size{s.width, hh});
        y0 += hh;
    }
    if (do_bottom) {
        build_bordered_block(s, y1 - 2 * hh, -hw, 3 * hh, sw, work, hstep);
        run(row_of(work, hstep, hh) + hw, hstep, bottom_res, w * 4, prim_size{s.width, hh});
        y1 -= hh;
    }
    const int32_t rh = int32_t(y1 - y0);
    const int64_t vstep = int64_t{3 * hw} * 4;
    if (do_left) {
        build_bordered_block(s, y0 - hh, -hw, rh + 2 * hh, 3 * hw, work, vstep);
        run(row_of(work, vstep, hh) + hw, vstep, left_res, int64_t{hw} * 4, prim_size{hw, rh});
        x0 += hw;
    }
    if (do_right) {
        build_bordered_block(s, y0 - hh, x1 - 2 * hw, rh + 2 * hh, 3 * hw, work, vstep);
        run(row_of(work, vstep, hh) + hw, vstep, right_res, int64_t{hw} * 4, prim_size{hw, rh});
        x1 -= hw;
    }
    run(row_of(s.image, s.step, y0) + x0, s.step, row_of(dst, dst_step, y0) + x0, dst_step,
        prim_size{int32_t(x1 - x0), rh});
    if (do_top)
        copy_rows_f32(top_res, w * 4, dst, dst_step, s.width, hh);
    if (do_bottom)
        copy_rows_f32(bottom_res, w * 4, row_of(dst, dst_step, h - hh), dst_step, s.width, hh);
    if (do_left)
        copy_rows_f32(left_res, int64_t{hw} * 4, row_of(dst, dst_step, y0), dst_step, hw, rh);
    if (do_right)
        copy_rows_f32(right_res, int64_t{hw} * 4, row_of(dst, dst_step, y0) + (w - hw), dst_step, hw, rh);
}

// The whole-image layout: the image with hh rows and hw columns of border
// on each side bordered at `area` (rows back to back), then filtered by run.
template <typename Run>
void filter_whole_bordered(const bordered_source& s, float* dst, int64_t dst_step, int32_t hw, int32_t hh, float* area,
                           Run&& run)
{
    const int32_t bw = s.width + 2 * hw, bh = s.height + 2 * hh;
    const int64_t bstep = int64_t{bw} * 4;
    build_bordered_block(s, -hh, -hw, bh, bw, area, bstep);
    run(row_of(area, bstep, hh) + hw, bstep, dst, dst_step, prim_size{s.width, s.height});
}

} // namespace prim_strips
