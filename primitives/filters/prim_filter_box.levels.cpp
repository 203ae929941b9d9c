/*
 * Filters a one-channel float image with a box mask by splitting the output into an interior,
 * whose windows lie inside the image, and up to four edge bands, each filtered by a kernel chosen
 * from the mask width and the alignment. box_plan derives the geometry and the strip planner's
 * edge strips. prim_filter_box_f32 validates, then takes the out-of-place or in-place region path,
 * or borders the whole image into area C when the mask reaches across it. The in-place path saves
 * every band's source before the interior is overwritten and writes the bands last. Out-of-place
 * kernels receive the window origin of their first output pixel; in-place kernels receive the
 * output pixel itself.
 */
#include "primitives/filters/prim_filter_box.h"

#include <algorithm>
#include <cstring>

#include "primitives/dispatch/checked_size.h"
#include "primitives/dispatch/prim_levels.h"
#include "primitives/filters/prim_filter_box_kernels.h"
#include "primitives/image/prim_image_border.h"
#include "primitives/image/prim_image_kernels.h"
#include "primitives/image/prim_image_memory.h"
#include "primitives/image/prim_image_strips.h"
#include "primitives/image/prim_plane_view.h"

PRIM_LEVEL_BEGIN

namespace {

using box_kernel = void (*)(PRIM_BOX_KERNEL_ARGS);
using box_inplace_kernel = void (*)(PRIM_BOX_INPLACE_KERNEL_ARGS);

// The kernel tables, aligned and unaligned, indexed by mask width for widths
// up to 8 and by 8 + width mod 4 above. Entries 0 and 1 are never chosen by
// index.
struct box_kernel_table {
    box_kernel aligned[12], unaligned[12];
};
struct box_inplace_kernel_table {
    box_inplace_kernel aligned[12], unaligned[12];
};

// Widths 4 and 8, and widths above 8 that are multiples of 4, all land on a 4k0 kernel. Where the
// unaligned table has the 4k2_u kernels, the aligned table uses the sum4k2 kernel.
const box_kernel_table prim_filter_box_kernels = {
    {prim_filter_box_f32_kernel, prim_filter_box_f32_kernel_4k1_a, prim_filter_box_sum4k2_f32, prim_filter_box_sum3_f32,
     prim_filter_box_f32_kernel_4k0_a, prim_filter_box_sum5_f32, prim_filter_box_sum4k2_f32, prim_filter_box_sum7_f32,
     prim_filter_box_f32_kernel_4k0_a, prim_filter_box_f32_kernel_4k1_a, prim_filter_box_sum4k2_f32,
     prim_filter_box_sum4k3_f32},
    {prim_filter_box_f32_kernel, prim_filter_box_f32_kernel_4k1_u, prim_filter_box_f32_kernel_4k2_u,
     prim_filter_box_sum3_f32, prim_filter_box_f32_kernel_4k0_u, prim_filter_box_sum5_f32,
     prim_filter_box_f32_kernel_4k2_u, prim_filter_box_sum7_f32, prim_filter_box_f32_kernel_4k0_u,
     prim_filter_box_f32_kernel_4k1_u, prim_filter_box_f32_kernel_4k2_u, prim_filter_box_sum4k3_f32},
};
const box_inplace_kernel_table prim_filter_box_inplace_kernels = {
    {prim_filter_box_inplace_f32_kernel, prim_filter_box_inplace_f32_kernel_4k1_a, prim_filter_box_sum4k2_inplace_f32,
     prim_filter_box_sum3_inplace_f32, prim_filter_box_inplace_f32_kernel_4k0_a, prim_filter_box_sum5_inplace_f32,
     prim_filter_box_sum4k2_inplace_f32, prim_filter_box_sum7_inplace_f32, prim_filter_box_inplace_f32_kernel_4k0_a,
     prim_filter_box_inplace_f32_kernel_4k1_a, prim_filter_box_sum4k2_inplace_f32, prim_filter_box_sum4k3_inplace_f32},
    {prim_filter_box_inplace_f32_kernel, prim_filter_box_inplace_f32_kernel_4k1_u,
     prim_filter_box_inplace_f32_kernel_4k2_u, prim_filter_box_sum3_inplace_f32,
     prim_filter_box_inplace_f32_kernel_4k0_u, prim_filter_box_sum5_inplace_f32,
     prim_filter_box_inplace_f32_kernel_4k2_u, prim_filter_box_sum7_inplace_f32,
     prim_filter_box_inplace_f32_kernel_4k0_u, prim_filter_box_inplace_f32_kernel_4k1_u,
     prim_filter_box_inplace_f32_kernel_4k2_u, prim_filter_box_sum4k3_inplace_f32},
};

// This is the condition for the aligned tables: an address that is a whole multiple of 16 bytes.
inline bool on16(const void* p)
{
    return (reinterpret_cast<uintptr_t>(p) & 15) == 0;
}

// Width 5 gives index 5, width 12 gives 8 + 0 = 8, and width 13 gives 8 + 1 = 9. Widths above 8
// therefore share four kernels by residue mod 4.
inline size_t kernel_index(int32_t mw)
{
    return static_cast<size_t>(mw <= 8 ? mw : 8 + mw % 4);
}

// Pixel (x, y) of an image whose rows lie `step` bytes apart; the in-place
// paths read and write through the same pointers.
inline float* pixel(const float* base, int64_t step, int64_t x, int64_t y)
{
    // x and y may be negative, addressing the caller's in-memory border left of or above the
    // image.
    return const_cast<float*>(kv::row_of(base, step, y)) + x;
}

inline prim_size sz(int64_t w, int64_t h)
{
    return {static_cast<int32_t>(w), static_cast<int32_t>(h)};
}

// The buffer's first float at a multiple of `to` bytes.
inline float* floats_from(uint8_t* buffer, uintptr_t to)
{
    // The caller's buffer may have any alignment; this moves the start forward by at most to - 1
    // bytes.
    return reinterpret_cast<float*>(kv::align_up(buffer, to));
}

// Geometry of one call: anchor (ax, ay), the mask's reach right (rx) and
// down (by), the in-memory sides and the border kind; the edge strips are
// the strip planner's.
struct box_plan {
    // ax and ay are the columns left of and rows above the output pixel that its window covers; rx
    // and by are the columns right and rows below. wb and hb are the bordered extent. A 4 x 3 mask
    // gives ax 1, rx 2, ay 1, by 1.
    int64_t w, h, mw, mh, ax, ay, rx, by, wb, hb;
    bool top, bottom, left, right, mirror;
    int32_t kind;
    float value;
    // The full border word, as the strip builder takes it.
    int32_t border;
    prim_strips::strip_layout strips;

    box_plan(prim_size size, prim_size mask, int32_t border_type, const float* border_value)
        : w(size.width), h(size.height), mw(mask.width), mh(mask.height), ax((mw - 1) / 2), ay((mh - 1) / 2),
          rx(mw - 1 - ax), by(mh - 1 - ay), wb(w + mw - 1), hb(h + mh - 1), top(border_type & prim_border_in_mem_top),
          bottom(border_type & prim_border_in_mem_bottom), left(border_type & prim_border_in_mem_left),
          right(border_type & prim_border_in_mem_right), mirror((border_type & 15) == prim_border_mirror),
          kind(border_type & 15), value(border_value && kind == prim_border_const ? *border_value : 0.0f),
          border(border_type), strips(prim_strips::lay_out_strips(prim_strips::plan_strips(mask, border_type, true),
                                                                  size.width, size.height))
    { }

    bool all_in_memory() const { return top && bottom && left && right; }

    // The planner's strip of a side (only asked for a side it builds).
    const prim_strips::edge_strip& strip_of(prim_strips::side which) const
    {
        // This is a linear search. A side absent from the table yields the last strip, so callers
        // ask only for sides the planner built.
        int32_t k = 0;
        while (k + 1 < strips.count && strips.edges[k].which != which)
            ++k;
        return strips.edges[k];
    }

    // Rows of the left and right bands: those the top and bottom bands
    // (bordered sides only) leave; the mirror kind with mask height 2 widens
    // the bottom band to two rows so its strip holds two source rows.
    int64_t top_done() const { return top ? 0 : ay; }
    // Taken from the strip's output height, so the mirror widening noted above needs no special
    // case here.
    int64_t bottom_rows() const { return strip_of(prim_strips::side::bottom).out.height; }
    // An in-memory bottom, or a mask with no rows below (by 0), leaves every remaining row to the
    // side bands.
    int64_t bottom_done() const { return bottom ? 0 : (by > 0 ? bottom_rows() : 0); }
    // With h 10, a bordered top (ay 1) and an in-memory bottom, the side bands cover 10 - 1 - 0 =
    // 9 rows, starting at row 1.
    int64_t band_rows() const { return h - top_done() - bottom_done(); }
    int64_t right_cols() const { return strip_of(prim_strips::side::right).out.width; }

    // The bordered block of a rectangle of the extended image.
    void border_block(const float* src, int64_t step, int64_t y0, int64_t x0, int64_t rows, int64_t cols,
                      float* dst) const
    {
        // Sides outside the image follow the border word, and the constant kind reads its value
        // through &value.
        const prim_strips::bordered_source s{src, step, int32_t(w), int32_t(h), border, &value};
        // y0 and x0 are image coordinates and may be negative. The block is packed densely, with a
        // row step of cols floats.
        prim_strips::build_bordered_block(s, y0, x0, int32_t(rows), int32_t(cols), dst, cols * 4);
    }

    // The bordered strip of a side, as the out-of-place and in-place paths
    // build it; its first pixel is its band's window origin, its row step
    // strip_cols(side) floats.
    void strip(prim_strips::side which, const float* src, int64_t step, float* into) const
    {
        const prim_strips::edge_strip& e = strip_of(which);
        // e.y0 and e.x0 place the strip in image coordinates; e.rows x e.cols is its bordered
        // extent.
        border_block(src, step, e.y0, e.x0, e.rows, e.cols, into);
    }
    int64_t strip_cols(prim_strips::side which) const { return strip_of(which).cols; }
};

} // namespace

// ---- Kernel selection -------------------------------------------------------

void prim_filter_box_select_f32(const float* src, int32_t src_step, float* dst, int32_t dst_step, prim_size size,
                                prim_size mask)
{
    // Images under 5 columns or 2 rows, and masks with a side of 1, go to the generic kernel. A 1
    // x 1 mask is a plain copy, since each mean is then the pixel itself.
    if (size.width <= 4 || size.height <= 1 || mask.width <= 1 || mask.height <= 1) {
        if (mask.width == 1 && mask.height == 1)
            PRIM_LEVEL_NS::prim_copy_f32(src, src_step, dst, dst_step, size);
        else
            prim_filter_box_f32_kernel(src, src_step, dst, dst_step, size, mask);
        return;
    }
    // The aligned table is chosen only when both pointers and both steps are multiples of 16, so
    // that every row start lands on 16 bytes. Any single miss selects the unaligned table.
    const bool aligned = on16(src) && on16(dst) && src_step % 16 == 0 && dst_step % 16 == 0;
    (aligned ? prim_filter_box_kernels.aligned
             : prim_filter_box_kernels.unaligned)[kernel_index(mask.width)](src, src_step, dst, dst_step, size, mask);
}

void prim_filter_box_select_inplace_f32(float* srcdst, int32_t step, prim_size size, prim_size mask, uint8_t* buffer)
{
    // Every kernel's ring starts on a 16-byte boundary; the size query
    // leaves the slack for it.
    float* ring = floats_from(buffer, 16);
    if (size.width <= 4 || size.height <= 1 || mask.width <= 1 || mask.height <= 1) {
        // With a 1 x 1 mask the image is already its own result, so nothing runs.
        if (!(mask.width == 1 && mask.height == 1))
            prim_filter_box_inplace_f32_kernel(srcdst, step, size, mask, ring);
        return;
    }
    const int64_t ax = (mask.width - 1) / 2, ay = (mask.height - 1) / 2;
    const float* origin = pixel(srcdst, step, -ax, -ay);
    // The output, its step and its window origin (-ax, -ay) must all fall on 16 bytes. With a step
    // that is a multiple of 16, the origin is aligned only when ax is a multiple of 4; for
    // example, mask width 9 gives ax 4 and qualifies, width 7 gives ax 3 and does not.
    const bool aligned = on16(srcdst) && step % 16 == 0 && on16(origin);
    (aligned ? prim_filter_box_inplace_kernels.aligned
             : prim_filter_box_inplace_kernels.unaligned)[kernel_index(mask.width)](srcdst, step, size, mask, ring);
}

void prim_filter_box_anchored_f32(const float* src, int32_t src_step, float* dst, int32_t dst_step, prim_size size,
                                  prim_point anchor, prim_size mask)
{
    // A kernel runs only for the centred anchor. Every caller in this file passes (ax, ay), so it
    // always runs here.
    if (anchor.x == (mask.width - 1) / 2 && anchor.y == (mask.height - 1) / 2)
        PRIM_LEVEL_NS::prim_filter_box_select_f32(src, src_step, dst, dst_step, size, mask);
}

void prim_filter_box_anchored_inplace_f32(float* srcdst, int32_t step, prim_size size, prim_size mask,
                                          prim_point anchor, uint8_t* buffer)
{
    if (anchor.x == (mask.width - 1) / 2 && anchor.y == (mask.height - 1) / 2)
        PRIM_LEVEL_NS::prim_filter_box_select_inplace_f32(srcdst, step, size, mask, buffer);
}

// ---- Regions ----------------------------------------------------------------

prim_status prim_filter_box_regions_f32(const float* src, int32_t src_step, float* dst, int32_t dst_step,
                                        prim_size size, prim_size mask, int32_t border_type, const float* border_value,
                                        uint8_t* buffer)
{
    const box_plan g(size, mask, border_type, border_value);
    const int64_t ss = src_step, ds = dst_step;
    // Filters the w x h block of dst at (x, y), reading windows that start at origin with rows
    // `step` bytes apart. The mask and the dst step stay fixed.
    auto select = [&](const float* origin, int64_t step, int64_t x, int64_t y, int64_t w, int64_t h) {
        PRIM_LEVEL_NS::prim_filter_box_select_f32(origin, static_cast<int32_t>(step), pixel(dst, ds, x, y), dst_step,
                                                  sz(w, h), mask);
    };
    // With the upper nibble of the border word all set, one kernel call covers the whole output,
    // starting from the window origin (-ax, -ay) in the caller's memory.
    if ((border_type >> 4) == 0xF) {
        select(pixel(src, ss, -g.ax, -g.ay), ss, 0, 0, g.w, g.h);
        return prim_status_ok;
    }
    // One strip area is reused for each bordered side. Each strip is built and filtered before the
    // next one overwrites it, which works because this path reads src and writes only dst.
    float* strip = floats_from(buffer, 4);

    // The interior holds the outputs whose windows lie wholly in the image; for w 10 and mask
    // width 3, iw is 8, covering columns 1 to 8.
    int64_t iw = g.w - g.mw + 1, ih = g.h - g.mh + 1;
    // For the mirror kind with a mask side of 2 on a bordered side, the interior stops one column
    // (or row) sooner. That leaves columns w - 2 and w - 1 (or those rows) to the right (or
    // bottom) band, whose size comes from the strip.
    if (g.mirror && g.mw == 2 && !g.right)
        iw = g.w - 2;
    if (g.mirror && g.mh == 2 && !g.bottom)
        ih = g.h - 2;
    if (iw >= 1 && ih >= 1)
        select(src, ss, g.ax, g.ay, iw, ih);

    // The top band covers rows 0 to ay - 1. From memory it covers only columns ax to w - rx - 1,
    // whose windows fit across, leaving the corners to the side bands. When bordered, its strip
    // spans the full width w, corners included.
    if (g.ay > 0) {
        if (g.top) {
            select(pixel(src, ss, 0, -g.ay), ss, g.ax, 0, g.w - g.mw + 1, g.ay);
        } else {
            g.strip(prim_strips::side::top, src, ss, strip);
            // The top and bottom strips have rows wb floats apart.
            select(strip, g.wb * 4, 0, 0, g.w, g.ay);
        }
    }
    if (g.by > 0) {
        if (g.bottom) {
            // Output row h - by has its window origin at row h - by - ay = h - mh + 1.
            select(pixel(src, ss, 0, g.h - g.mh + 1), ss, g.ax, g.h - g.by, g.w - g.mw + 1, g.by);
        } else {
            g.strip(prim_strips::side::bottom, src, ss, strip);
            // This starts at the row where band_rows() stops the side bands.
            select(strip, g.wb * 4, 0, g.h - g.bottom_rows(), g.w, g.bottom_rows());
        }
    }
    // The side bands take the rows the top and bottom bands left: from row 0 when the top is in
    // memory, otherwise from row ay.
    const int64_t rows = g.band_rows(), y0 = g.top_done();
    if (rows < 1)
        return prim_status_ok;
    if (g.ax > 0) {
        if (g.left) {
            // The window of output (0, y0) starts at column -ax and row y0 - ay, inside the
            // caller's memory.
            select(pixel(src, ss, -g.ax, y0 - g.ay), ss, 0, y0, g.ax, rows);
        } else {
            g.strip(prim_strips::side::left, src, ss, strip);
            select(strip, g.strip_cols(prim_strips::side::left) * 4, 0, y0, g.ax, rows);
        }
    }
    if (g.rx > 0) {
        if (g.right) {
            // Output column w - rx has its window origin at column w - rx - ax = w - mw + 1.
            select(pixel(src, ss, g.w - g.mw + 1, y0 - g.ay), ss, g.w - g.rx, y0, g.rx, rows);
        } else {
            g.strip(prim_strips::side::right, src, ss, strip);
            // The bordered right band's width comes from the strip, which may be wider than rx for
            // the mirror kind with mask width 2.
            select(strip, g.strip_cols(prim_strips::side::right) * 4, g.w - g.right_cols(), y0, g.right_cols(), rows);
        }
    }
    return prim_status_ok;
}

prim_status prim_filter_box_regions_inplace_f32(float* srcdst, int32_t step, prim_size size, prim_size mask,
                                                int32_t border_type, const float* border_value, uint8_t* buffer)
{
    const box_plan g(size, mask, border_type, border_value);
    const prim_point anchor{static_cast<int32_t>(g.ax), static_cast<int32_t>(g.ay)};
    int64_t areas[4];
    prim_filter_box_work_sizes(size, mask, prim_type_f32, 1, areas);
    float* base = floats_from(buffer, 4);
    // The ring begins at area B, right after the strips of area A, and may run on into C, as the
    // size query lays them out.
    uint8_t* ring_area = reinterpret_cast<uint8_t*>(base) + areas[0];

    if (g.all_in_memory()) {
        // With every side in memory nothing is bordered, so the whole image is filtered in place
        // with the ring.
        PRIM_LEVEL_NS::prim_filter_box_anchored_inplace_f32(srcdst, step, size, mask, anchor, ring_area);
        return prim_status_ok;
    }

    // Save what each band reads before anything is written.
    const int64_t st = step;
    const int64_t rows = g.band_rows(), y0 = g.top_done();
    const int64_t mem_y0 = g.top ? -g.ay : 0;
    // The saved side columns start at the first row their windows read. That is -ay when the top
    // is in memory and the bands start at row 0, otherwise row 0 for bands starting at ay. For h
    // 10, a 3 x 3 mask and both top and bottom in memory, this gives 10 + 1 + 1 = 12 rows from row
    // -1.
    const int64_t mem_rows = g.h + (g.top ? g.ay : 0) + (g.bottom ? g.by : 0);
    // Area A holds the four saved strips back to back, as the work-size formula counts them. Top
    // and bottom take wb (ay + 2 by) floats each, plus one extra wb row for the mirror kind with
    // mask height 2, then the left strip takes hb (ax + 2 rx).
    float* top_strip = base;
    float* bottom_strip = top_strip + g.wb * (g.ay + 2 * g.by);
    float* left_strip = bottom_strip + g.wb * (g.ay + 2 * g.by) + (g.mirror && g.mh == 2 ? g.wb * g.by : 0);
    float* right_strip = left_strip + g.hb * (g.ax + 2 * g.rx);
    // A side band exists only when the mask reaches that side and rows remain between the top and
    // bottom bands.
    const bool left_band = g.ax > 0 && rows >= 1, right_band = g.rx > 0 && rows >= 1;
    if (g.ay > 0) {
        if (g.top)
            PRIM_LEVEL_NS::prim_copy_f32(pixel(srcdst, st, 0, -g.ay), step, top_strip, static_cast<int32_t>(g.w * 4),
                                         sz(g.w, g.ay + g.mh - 1));
        else
            g.strip(prim_strips::side::top, srcdst, st, top_strip);
    }
    if (g.by > 0) {
        if (g.bottom)
            PRIM_LEVEL_NS::prim_copy_f32(pixel(srcdst, st, 0, g.h - g.mh + 1), step, bottom_strip,
                                         static_cast<int32_t>(g.w * 4), sz(g.w, g.by + g.mh - 1));
        else
            g.strip(prim_strips::side::bottom, srcdst, st, bottom_strip);
    }
    // Output columns 0 to ax - 1 read columns -ax to ax + rx - 1, which is 2 ax + rx columns. The
    // right band's columns w - rx to w - 1 read ax + 2 rx columns from w - mw + 1.
    const int64_t left_cols = g.left ? 2 * g.ax + g.rx : g.strip_cols(prim_strips::side::left);
    const int64_t right_cols = g.right ? g.ax + 2 * g.rx : g.strip_cols(prim_strips::side::right);
    if (left_band) {
        if (g.left)
            PRIM_LEVEL_NS::prim_copy_f32(pixel(srcdst, st, -g.ax, mem_y0), step, left_strip,
                                         static_cast<int32_t>(left_cols * 4), sz(left_cols, mem_rows));
        else
            g.strip(prim_strips::side::left, srcdst, st, left_strip);
    }
    if (right_band) {
        if (g.right)
            PRIM_LEVEL_NS::prim_copy_f32(pixel(srcdst, st, g.w - g.mw + 1, mem_y0), step, right_strip,
                                         static_cast<int32_t>(right_cols * 4), sz(right_cols, mem_rows));
        else
            g.strip(prim_strips::side::right, srcdst, st, right_strip);
    }

    // Filters out of place from a saved copy into srcdst, so every window read comes from the copy
    // rather than from pixels already overwritten.
    auto from = [&](const float* origin, int64_t origin_step, int64_t x, int64_t y, int64_t w, int64_t h) {
        PRIM_LEVEL_NS::prim_filter_box_anchored_f32(origin, static_cast<int32_t>(origin_step), pixel(srcdst, st, x, y),
                                                    step, sz(w, h), anchor, mask);
    };

    // The interior in place when the ring fits the buffer (the image is at
    // least about twice the mask), else from a copy of the whole image.
    const int64_t iw = g.w - g.mw + 1, ih = g.h - g.mh + 1;
    // This runs before any band is written, because its windows read the original pixels of the
    // edge bands; the bands later read only their saved strips. The test iw > mw needs w >= 2 mw:
    // for w 10 and mask width 3, iw 8 > 3 runs in place, while w 5 gives iw 3 and uses the copy.
    if (g.mw < iw && g.mh < ih) {
        PRIM_LEVEL_NS::prim_filter_box_anchored_inplace_f32(pixel(srcdst, st, g.ax, g.ay), step, sz(iw, ih), mask,
                                                            anchor, ring_area);
    } else {
        // The copy goes in area C, after B. The size query makes C hold wb x hb floats, at least w
        // x h, exactly when the image is under twice the mask, which is this branch.
        float* copy = reinterpret_cast<float*>(ring_area + areas[1]);
        PRIM_LEVEL_NS::prim_copy_f32(srcdst, step, copy, static_cast<int32_t>(g.w * 4), size);
        from(copy, g.w * 4, g.ax, g.ay, iw, ih);
    }

    if (g.ay > 0) {
        // The in-memory copy starts at row -ay and column 0, the window origin of output (ax, 0).
        // The bordered strip already spans the full width.
        if (g.top)
            from(top_strip, g.w * 4, g.ax, 0, g.w - g.mw + 1, g.ay);
        else
            from(top_strip, g.wb * 4, 0, 0, g.w, g.ay);
    }
    if (g.by > 0) {
        if (g.bottom)
            from(bottom_strip, g.w * 4, g.ax, g.h - g.by, g.w - g.mw + 1, g.by);
        else
            from(bottom_strip, g.wb * 4, 0, g.h - g.bottom_rows(), g.w, g.bottom_rows());
    }
    // The saved left columns, rows left_cols floats apart, start at the window origin of output
    // (0, y0).
    if (left_band)
        from(left_strip, left_cols * 4, 0, y0, g.ax, rows);
    if (right_band) {
        // From memory, the right band starts at column w - rx; bordered, it starts at w -
        // right_cols(), matching the strip's width.
        if (g.right)
            from(right_strip, right_cols * 4, g.w - g.rx, y0, g.rx, rows);
        else
            from(right_strip, right_cols * 4, g.w - g.right_cols(), y0, g.right_cols(), rows);
    }
    return prim_status_ok;
}

// ---- Entry points -------------------------------------------------------------

prim_status prim_filter_box_buffer_size(prim_size size, prim_size mask, int32_t data_type, int32_t channels,
                                        int32_t* buffer_size)
{
    if (!buffer_size)
        return prim_status_null_pointer;
    if (size.width < 1 || size.height < 1)
        return prim_status_bad_size;
    if (mask.width < 1 || mask.height < 1)
        return prim_status_bad_mask_size;
    if (data_type != prim_type_u8 && data_type != prim_type_u16 && data_type != prim_type_s16 &&
        data_type != prim_type_f32)
        return prim_status_bad_data_type;
    if (channels != 1 && channels != 3 && channels != 4)
        return prim_status_channel_count;
    int64_t areas[4];
    // Any area at the int64 cap, or a total above 2^31 - 1, fails the fit check below; the
    // saturating count keeps the sum from wrapping.
    prim_filter_box_work_sizes(size, mask, data_type, channels, areas);
    kv::byte_count total;
    for (const int64_t a : areas)
        total = total + static_cast<uint64_t>(a);
    if (!total.fits_int32())
        return prim_status_buffer_too_large;
    *buffer_size = static_cast<int32_t>(total.value());
    return prim_status_ok;
}

prim_status prim_filter_box_f32(const float* src, int32_t src_step, float* dst, int32_t dst_step, prim_size size,
                                prim_size mask, int32_t border_type, const float* border_value, uint8_t* buffer)
{
    if (!src || !dst || !buffer)
        return prim_status_null_pointer;
    if (src_step < 1 || dst_step < 1)
        return prim_status_bad_step;
    if (size.width < 1 || size.height < 1)
        return prim_status_bad_size;
    // The kernels address rows in whole floats; a step that is not one, or
    // that does not hold a row, would give wrong means silently.
    if (src_step % 4 != 0 || dst_step % 4 != 0)
        return prim_status_step_alignment;
    // Width 10, for example, needs steps of at least 40 bytes.
    if (src_step / 4 < size.width || dst_step / 4 < size.width)
        return prim_status_bad_step;
    if (mask.width < 1 || mask.height < 1)
        return prim_status_bad_mask_size;
    if (!prim_strips::border_word_ok(border_type, prim_strips::all_border_kinds))
        return prim_status_bad_border;
    const int32_t kind = prim_strips::border_kind(border_type);
    if (kind == prim_border_const && !border_value)
        return prim_status_null_pointer;
    // No buffer can be had for a call whose work areas pass 2^31 - 1 bytes;
    // refusing it also keeps every strip size inside 32 bits.
    int32_t needed = 0;
    // Sizes are already valid here, and the type and channels are fixed, so only a total above
    // 2^31 - 1 can fail.
    if (PRIM_LEVEL_NS::prim_filter_box_buffer_size(size, mask, prim_type_f32, 1, &needed) != prim_status_ok)
        return prim_status_buffer_too_large;

    const box_plan g(size, mask, border_type, border_value);
    // The region paths need an image larger than the mask in both directions, such as 5 x 5 with a
    // 3 x 3 mask. An all-in-memory image needs no bordering at all.
    if ((g.w > g.mw && g.h > g.mh) || g.all_in_memory()) {
        if (src == dst)
            return PRIM_LEVEL_NS::prim_filter_box_regions_inplace_f32(dst, dst_step, size, mask, border_type,
                                                                      border_value, buffer);
        return PRIM_LEVEL_NS::prim_filter_box_regions_f32(src, src_step, dst, dst_step, size, mask, border_type,
                                                          border_value, buffer);
    }

    // The mask reaches across the image: border the whole image once (also
    // the right answer when src equals dst, as the filter then reads only
    // the copy).
    int64_t areas[4];
    prim_filter_box_work_sizes(size, mask, prim_type_f32, 1, areas);
    // Area C, after the strips and the row area, holds the wb x hb bordered image. The size query
    // makes C that large whenever w <= mw or h <= mh, since either makes the image under twice the
    // mask.
    float* whole = reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(floats_from(buffer, 4)) + areas[0] + areas[1]);
    // Borders the block from (-ay, -ax), hb rows by wb columns: the image plus the full reach of
    // the mask on every side.
    g.border_block(src, src_step, -g.ay, -g.ax, g.hb, g.wb, whole);
    // The copy is filtered with every side in memory, so the region path runs a single kernel from
    // the copy's start.
    return PRIM_LEVEL_NS::prim_filter_box_regions_f32(pixel(whole, g.wb * 4, g.ax, g.ay),
                                                      static_cast<int32_t>(g.wb * 4), dst, dst_step, size, mask,
                                                      prim_border_in_mem_all, border_value, buffer);
}

PRIM_LEVEL_END

PRIM_DISPATCHED(prim_status, prim_filter_box_buffer_size,
                (prim_size size, prim_size mask, int32_t data_type, int32_t channels, int32_t* buffer_size),
                (size, mask, data_type, channels, buffer_size))
PRIM_DISPATCHED(prim_status, prim_filter_box_f32,
                (const float* src, int32_t src_step, float* dst, int32_t dst_step, prim_size size, prim_size mask,
                 int32_t border_type, const float* border_value, uint8_t* buffer),
                (src, src_step, dst, dst_step, size, mask, border_type, border_value, buffer))
