#include "primitives/image/prim_image_strips.h"

#include <algorithm>
#include <limits>

#include "primitives/dispatch/prim_levels.h"
#include "primitives/image/prim_image_border.h"
#include "primitives/image/prim_image_memory.h"
#include "primitives/image/prim_image_replicate.h"

// This file is compiled once, at the base level: its copies are the
// base-level ones.
PRIM_DECLARE_LEVELS(prim_copy_replicate_border_32)

namespace prim_strips {

void build_bordered_block(const bordered_source& s, int64_t y0, int64_t x0, int32_t rows, int32_t cols, float* dst,
                          int64_t dst_step)
{
    constexpr int64_t far = std::numeric_limits<int64_t>::max() / 4;
    const int64_t core_y0 = in_mem(s.border, prim_border_in_mem_top) ? -far : 0;
    const int64_t core_y1 = in_mem(s.border, prim_border_in_mem_bottom) ? far : s.height;
    const int64_t core_x0 = in_mem(s.border, prim_border_in_mem_left) ? -far : 0;
    const int64_t core_x1 = in_mem(s.border, prim_border_in_mem_right) ? far : s.width;
    const int64_t by0 = std::max(y0, core_y0), by1 = std::min(y0 + rows, core_y1);
    const int64_t bx0 = std::max(x0, core_x0), bx1 = std::min(x0 + cols, core_x1);
    const float* block = row_of(s.image, s.step, by0) + bx0;
    const prim_size bsize{int32_t(bx1 - bx0), int32_t(by1 - by0)};
    const prim_size dsize{cols, rows};
    const int32_t top = int32_t(by0 - y0), left = int32_t(bx0 - x0);
    const int32_t sstep = int32_t(s.step), dstep = int32_t(dst_step);
    switch (border_kind(s.border)) {
    case prim_border_const:
        (void)prim_copy_const_border_f32(block, sstep, bsize, dst, dstep, dsize, top, left, s.value);
        break;
    case prim_border_mirror:
        (void)prim_copy_mirror_border_32(block, sstep, bsize, dst, dstep, dsize, top, left);
        break;
    default: // replicate, or all four sides in memory (nothing to extend)
        (void)prim_l0::prim_copy_replicate_border_32(block, sstep, bsize, dst, dstep, dsize, top, left);
        break;
    }
}

void copy_rows_f32(const float* src, int64_t src_step, float* dst, int64_t dst_step, int32_t width, int32_t rows)
{
    if (width < 1 || rows < 1)
        return;
    prim_copy_2d_cache_aware(src, src_step, dst, dst_step, int64_t{width} * 4, rows);
}

} // namespace prim_strips
