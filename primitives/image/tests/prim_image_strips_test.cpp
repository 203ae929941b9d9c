#include "primitives/image/prim_image_strips.h"

#include <gtest/gtest.h>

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
