/*
 * Checks the strip helpers for image borders: border_word_ok decides which border words a caller's
 * kinds allow, plan_strips with lay_out_strips splits a 10 x 10 image into edge strips and an
 * interior for a mask, and build_bordered_block must match, byte for byte, an extended image
 * worked out here pixel by pixel from the replicate, mirror or constant rule.
 */
#include "primitives/image/prim_image_strips.h"

#include "primitives/image/prim_image_border.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

namespace {

using prim_strips::all_border_kinds;
using prim_strips::border_kinds;
using prim_strips::border_word_ok;

// A word passes when its kind is in the caller's mask, or when all sides are in memory even with
// that kind left out; flags alone, a zero word, stray high bits and a negative word must fail.
TEST(BorderWord, AcceptsTheCallersKindsAndEveryInMemoryWord)
{
    // no_mirror leaves mirror out, so the mirror word fails against it while the in-memory-all
    // word still passes.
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

// The strips are compared as whole nine-number rows in the order lay_out_strips returns them, so
// the right strips in another order also fail.
struct strip_case {
    const char* what;
    prim_size mask;
    int32_t border;
    // Per strip: side, block y0, x0, rows, cols, output x, y, width, height.
    std::vector<std::array<int64_t, 9>> strips;
    std::array<int32_t, 4> interior; // x, y, width, height
};

// As the first case's numbers show, a 3 x 3 mask reaches one pixel past each edge: output row 0
// needs image rows -1 to 1, giving a top block at y0 = -1 of 3 rows by 12 columns (-1 to 10) that
// yields 10 x 1 at (0, 0), and the side strips then cover only output rows 1 to 8, leaving an 8 x
// 8 interior at (1, 1).
TEST(StripPlanner, CutsTheEdgesOfATenByTenImage)
{
    const int64_t T = int64_t(side::top), B = int64_t(side::bottom), L = int64_t(side::left), R = int64_t(side::right);
    // In the 5 x 1 case the mask reaches two columns each way, so output columns 8 and 9 need
    // image columns 6 to 11 (x0 = 6, 6 columns), and the in-memory left side drops the left strip
    // so the interior starts at x = 0.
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
        // ASSERT ends the case so c.strips is never indexed past its size when the planner returns
        // more strips.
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

} // namespace

namespace {

// Every pixel layout the planner borders, every kind, with and without
// in-memory sides: the block must hold, byte for byte, the extended image
// worked out pixel by pixel from the border rule.
TEST(StripPlanner, BordersEveryPixelLayoutAsTheRuleSays)
{
    // Samples of 1, 2, 4 and 8 bytes with up to four channels give pixels of 1 to 16 bytes.
    struct layout {
        int32_t sample_bytes, channels;
    };
    const layout layouts[] = {{1, 1}, {1, 3}, {1, 4}, {2, 1}, {2, 3}, {2, 4}, {4, 1}, {4, 3}, {4, 4}, {8, 1}};
    struct border {
        const char* what;
        int32_t word;
        bool value;
    };
    // With value false no constant is passed, and a constant border must then fill with zero
    // bytes, as want below expects.
    const border borders[] = {
        {"replicate", prim_border_replicate, false},
        {"mirror", prim_border_mirror, false},
        {"constant", prim_border_const, true},
        {"constant, null value", prim_border_const, false},
        {"replicate, top and left in memory", prim_border_replicate | prim_border_in_mem_top | prim_border_in_mem_left,
         false},
        {"mirror, bottom and right in memory",
         prim_border_mirror | prim_border_in_mem_bottom | prim_border_in_mem_right, false},
        {"constant, top in memory", prim_border_const | prim_border_in_mem_top, true},
    };
    // A 5 x 4 image inside a frame of 3 pixels on every side; a block of
    // 9 x 11 pixels starting 2 rows above and 3 columns left of the image.
    constexpr int32_t w = 5, h = 4, margin = 3, rows = 9, cols = 11;
    // The block covers image rows -2 to 6 and columns -3 to 7, at most three pixels past the
    // image, so in-memory sides read only frame bytes.
    constexpr int64_t y0 = -2, x0 = -3;
    // 32 distinct bytes cover the 16-byte pixel, so a misplaced channel shows.
    unsigned char value[32];
    for (int i = 0; i < 32; ++i)
        value[i] = uint8_t(0xA0 + i);
    for (const layout& l : layouts)
        for (const border& b : borders) {
            const int64_t px = int64_t{l.sample_bytes} * l.channels;
            const int64_t fstep = (w + 2 * margin) * px + 8;
            std::vector<unsigned char> frame(size_t(fstep * (h + 2 * margin)));
            // Image and margin both hold a varying pattern, so reading an in-memory side gives
            // different bytes from applying the border rule.
            for (size_t i = 0; i < frame.size(); ++i)
                frame[i] = uint8_t(i * 7 + 1);
            const unsigned char* image = frame.data() + margin * fstep + margin * px;
            const prim_strips::bordered_source s{image,          fstep,     w, h, b.word, b.value ? value : nullptr,
                                                 l.sample_bytes, l.channels};
            // The four spare bytes after each block row stay 0xEE unless something writes past
            // cols, which the last loop checks.
            const int64_t dstep = cols * px + 4;
            std::vector<unsigned char> got(size_t(dstep * rows), 0xEE);
            prim_strips::build_bordered_block(s, y0, x0, rows, cols, got.data(), dstep);

            // Along each axis the rule applies to the image together with
            // its in-memory sides, which reach as far as the block.
            auto source_index = [&](int64_t p, int64_t n, int64_t start, int64_t end, bool low, bool high) {
                // An in-memory low side moves the valid range down to the block's start: for
                // replicate with top in memory, rows -2 to 3 are read as they are and only rows 4
                // to 6 clamp to 3.
                const int64_t lo = low ? start : 0, hi = high ? end : n;
                if (p >= lo && p < hi)
                    return p;
                if (prim_strips::border_kind(b.word) == prim_border_const)
                    return int64_t{-1000};
                if (prim_strips::border_kind(b.word) == prim_border_replicate)
                    return std::clamp(p, lo, hi - 1);
                // Mirror positions are taken relative to lo over a span of hi - lo, so in-memory
                // sides take part in the reflection.
                return lo + prim_mirror_index(p - lo, hi - lo);
            };
            bool same = true;
            // same stops both loops at the first mismatch, so each layout and border reports at
            // most one pixel.
            for (int64_t r = 0; r < rows && same; ++r)
                for (int64_t c = 0; c < cols && same; ++c) {
                    const int64_t sy = source_index(y0 + r, h, y0, y0 + rows, b.word & prim_border_in_mem_top,
                                                    b.word & prim_border_in_mem_bottom);
                    const int64_t sx = source_index(x0 + c, w, x0, x0 + cols, b.word & prim_border_in_mem_left,
                                                    b.word & prim_border_in_mem_right);
                    static const unsigned char zeros[32] = {};
                    const unsigned char* want =
                        sy == -1000 || sx == -1000 ? (b.value ? value : zeros) : image + sy * fstep + sx * px;
                    const unsigned char* at = got.data() + r * dstep + c * px;
                    same = std::equal(at, at + px, want);
                    EXPECT_TRUE(same) << l.sample_bytes << "-byte samples, " << l.channels << " channels, " << b.what
                                      << ": block pixel (" << r << ", " << c << ")";
                }
            // Nothing past a block row is written.
            for (int64_t r = 0; r < rows; ++r)
                EXPECT_EQ(got[size_t(r * dstep + cols * px)], 0xEE) << b.what;
        }
}

} // namespace
