#include "primitives/image/prim_image_strips.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using prim_strips::all_border_kinds;
using prim_strips::border_kinds;
using prim_strips::border_word_ok;

TEST(BorderWord, AcceptsTheCallersKindsAndEveryInMemoryWord)
{
    const uint32_t no_mirror = border_kinds({prim_border_replicate, prim_border_const});
    struct row {
        int32_t border;
        uint32_t kinds;
        bool ok;
    };
    const row rows[] = {
        {prim_border_replicate, all_border_kinds, true},
        {prim_border_mirror, all_border_kinds, true},
        {prim_border_const | prim_border_in_mem_top, all_border_kinds, true},
        {prim_border_in_mem_all, all_border_kinds, true},
        {prim_border_in_mem_all, no_mirror, true},
        {prim_border_mirror, no_mirror, false},
        {prim_border_in_mem_top, all_border_kinds, false}, // a flag without a kind
        {0, all_border_kinds, false},
        {0x0F, all_border_kinds, false},
        {0x105, all_border_kinds, false},
        {0x100 | prim_border_in_mem_all, all_border_kinds, false},
        {-1, all_border_kinds, false},
    };
    for (const row& r : rows)
        EXPECT_EQ(border_word_ok(r.border, r.kinds), r.ok) << std::hex << r.border << " kinds " << r.kinds;
}

} // namespace

namespace {

using prim_strips::side;

struct strip_case {
    const char* what;
    prim_size mask;
    int32_t border;
    // Per strip: side, block y0, x0, rows, cols, output x, y, width, height.
    std::vector<std::array<int64_t, 9>> strips;
    std::array<int32_t, 4> interior; // x, y, width, height
};

TEST(StripPlanner, CutsTheEdgesOfATenByTenImage)
{
    const int64_t T = int64_t(side::top), B = int64_t(side::bottom), L = int64_t(side::left), R = int64_t(side::right);
    const strip_case cases[] = {
        {"3x3 constant: bands of 12 x 3 for rows 0 and 9, strips of 3 x 10 for columns 0 and 9",
         {3, 3},
         prim_border_const,
         {{T, -1, -1, 3, 12, 0, 0, 10, 1},
          {B, 8, -1, 3, 12, 0, 9, 10, 1},
          {L, 0, -1, 10, 3, 0, 1, 1, 8},
          {R, 0, 8, 10, 3, 9, 1, 1, 8}},
         {1, 1, 8, 8}},
        {"2x2 mirror: no top or left; two rows and two columns from two image rows and columns",
         {2, 2},
         prim_border_mirror,
         {{B, 8, 0, 3, 11, 0, 8, 10, 2}, {R, 0, 8, 9, 3, 8, 0, 2, 8}},
         {0, 0, 8, 8}},
        {"2x2 replicate: one row and one column",
         {2, 2},
         prim_border_replicate,
         {{B, 9, 0, 2, 11, 0, 9, 10, 1}, {R, 0, 9, 10, 2, 9, 0, 1, 9}},
         {0, 0, 9, 9}},
        {"5x1 with the left in memory: only the right strip",
         {5, 1},
         prim_border_replicate | prim_border_in_mem_left,
         {{R, 0, 6, 10, 6, 8, 0, 2, 10}},
         {0, 0, 8, 10}},
        {"in memory all round: the whole image is interior", {3, 3}, prim_border_in_mem_all, {}, {0, 0, 10, 10}},
    };
    for (const strip_case& c : cases) {
        const auto layout = prim_strips::lay_out_strips(prim_strips::plan_strips(c.mask, c.border, true), 10, 10);
        ASSERT_EQ(layout.count, int32_t(c.strips.size())) << c.what;
        for (int32_t k = 0; k < layout.count; ++k) {
            const auto& e = layout.edges[k];
            const std::array<int64_t, 9> got{int64_t(e.which), e.y0,    e.x0,        e.rows,      e.cols,
                                             e.out_x,          e.out_y, e.out.width, e.out.height};
            EXPECT_EQ(got, c.strips[size_t(k)]) << c.what << ", strip " << k;
        }
        const std::array<int32_t, 4> interior{layout.in_x, layout.in_y, layout.interior.width, layout.interior.height};
        EXPECT_EQ(interior, c.interior) << c.what;
    }
}

TEST(StripPlanner, ReplicatedWindowRepeatsTheEdgesEvenBesideThePlane)
{
    // A 3 x 2 plane: values 10 * row + column.
    float plane[6] = {0, 1, 2, 10, 11, 12};
    const kv::plane_view<float> source{plane, 3, 2, 12};
    struct row {
        int64_t x0, y0;
        std::vector<float> want; // 4 x 3 window
    };
    const row rows[] = {
        {-1, -1, {0, 0, 1, 2, 0, 0, 1, 2, 10, 10, 11, 12}},
        {1, 0, {1, 2, 2, 2, 11, 12, 12, 12, 11, 12, 12, 12}},
        {-6, 1, {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10}}, // wholly left of the plane
        {5, -3, {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}},             // right of and above it
    };
    for (const row& r : rows) {
        std::vector<float> got(12, -1.0f);
        prim_strips::copy_replicated_window(source, r.x0, r.y0, kv::plane_view<float>{got.data(), 4, 3, 16});
        EXPECT_EQ(got, r.want) << r.x0 << ", " << r.y0;
    }
}

} // namespace
