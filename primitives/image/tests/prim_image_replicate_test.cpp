/*
 * Tests the prim_copy_replicate_border family and kv::copy_replicated_window. The family copies a
 * source image into a larger destination at a top and left offset and fills the surrounding border
 * by repeating the nearest edge pixel. The window function extracts a window at any position using
 * the same clamping. The main test runs every pixel size from 2 to 16 bytes over several
 * geometries and alignments, as a copy and in place, checking each destination pixel against the
 * source pixel at the clamped index. Other tests pin four-channel corners, the order of status
 * checks and windows wholly outside the plane.
 */
#include "primitives/image/prim_image_replicate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "primitives/dispatch/testing/prim_level_testing.h"
#include "primitives/image/tests/prim_image_test_support.h"

using prim_image_testing::guarded_image;

namespace {

using replicate_fn = prim_status (*)(const void*, int32_t, prim_size, void*, int32_t, prim_size, int32_t, int32_t);

// pixel is the byte size of one pixel; it addresses pixels within a row and sets the memcmp
// length.
struct replicate_form {
    int pixel;
    replicate_fn fn;
};

const replicate_form forms[] = {
    {3, prim_copy_replicate_border_c3_u8},   {4, prim_copy_replicate_border_c4_u8},
    {2, prim_copy_replicate_border_16},      {6, prim_copy_replicate_border_c3_16},
    {8, prim_copy_replicate_border_c4_16},   {4, prim_copy_replicate_border_32},
    {12, prim_copy_replicate_border_c3_32},  {16, prim_copy_replicate_border_c4_32},
    {4, prim_copy_replicate_border_f32},     {12, prim_copy_replicate_border_c3_f32},
    {16, prim_copy_replicate_border_c4_f32},
};

// Each case gives source and destination sizes in pixels and the source position; every case keeps
// top + sh <= dh and left + sw <= dw.
struct geometry_case {
    int sw, sh, dw, dh, top, left;
};

// Plain copy, no right fill, no rows below, one pixel, one row, one column,
// wide borders.
const geometry_case geometries[] = {
    {6, 4, 6, 4, 0, 0}, {4, 3, 7, 5, 2, 3}, {3, 2, 9, 9, 3, 2},   {1, 1, 4, 3, 1, 2},
    {5, 1, 9, 4, 2, 0}, {1, 5, 6, 8, 0, 5}, {9, 3, 30, 12, 4, 9}, {2, 2, 3, 7, 5, 0},
};

// Maps a destination-relative coordinate into 0..n-1, which is the replication rule; with n = 4,
// -3 maps to 0 and 7 to 3.
int64_t clamped(int64_t p, int64_t n)
{
    return std::clamp<int64_t>(p, 0, n - 1);
}

// Destination pixel (x, y) equals source pixel (clamp(x - left), clamp(y -
// top)); every form, geometry and alignment, copy and in place, guards
// intact, every level the same bytes.
TEST(PrimReplicateBorderForms, AgainstClampedIndex)
{
    for (const auto& f : forms)
        for (const auto& g : geometries)
            for (int offset : {0, 1, 4, 12, 13, 32}) {
                const int P = f.pixel;
                // The source offset (offset * 5) % 64 differs from the destination offset except
                // at 0 and 32, so the two alignments mostly vary independently.
                guarded_image src(int64_t{g.sw} * P, g.sh, (offset * 5) % 64);
                src.fill(static_cast<uint32_t>(g.sw * 31 + offset + P));
                auto check = [&](const guarded_image& d) {
                    for (int y = 0; y < g.dh; ++y)
                        for (int x = 0; x < g.dw; ++x) {
                            const int64_t sx = clamped(x - g.left, g.sw);
                            const int64_t sy = clamped(y - g.top, g.sh);
                            ASSERT_EQ(std::memcmp(d.row(y) + x * P, src.row(sy) + sx * P, P), 0)
                                << P << " " << x << "," << y;
                        }
                    EXPECT_TRUE(d.guards_intact());
                };
                // Each run writes into a fresh destination and returns its status and row bytes,
                // so runs at different levels can be compared.
                prim_expect_same_at_every_level([&] {
                    guarded_image dst(int64_t{g.dw} * P, g.dh, offset);
                    const prim_status st =
                        f.fn(src.data(), src.step(), {g.sw, g.sh}, dst.data(), dst.step(), {g.dw, g.dh}, g.top, g.left);
                    EXPECT_EQ(st, prim_status_ok);
                    check(dst);
                    return prim_bytes(st, dst.rows_bytes());
                });

                // In place: the image already sits inside the buffer; the
                // source step is not used (a negative one is accepted).
                guarded_image buf(int64_t{g.dw} * P, g.dh, offset);
                // First places the source rows at (top, left) in the buffer, so the call only has
                // to fill the border around them.
                for (int y = 0; y < g.sh; ++y)
                    std::memcpy(buf.row(g.top + y) + int64_t{g.left} * P, src.row(y), size_t(g.sw) * P);
                // image points at the placed source, not the buffer start; the function reaches
                // the border above and to the left through top, left and the destination step, and
                // check compares the whole buffer.
                unsigned char* image = buf.row(g.top) + int64_t{g.left} * P;
                ASSERT_EQ(f.fn(image, -7, {g.sw, g.sh}, image, buf.step(), {g.dw, g.dh}, g.top, g.left),
                          prim_status_ok);
                check(buf);
            }
}

TEST(PrimReplicateBorderForms, FourChannelRightBorderAndCorners)
{
    const uint16_t src[2][3][4] = {{{9, 9, 9, 9}, {7, 7, 7, 7}, {5, 6, 7, 8}},
                                   {{10, 11, 12, 13}, {0, 0, 0, 0}, {1, 2, 3, 4}}};
    uint16_t dst[5][6][4] = {};
    // The 3 x 2 source of four uint16 channels (rows of 24 bytes) goes to (1, 1) in a 6 x 5
    // destination (rows of 48 bytes), covering rows 1-2 and columns 1-3. Columns 4-5 of row 2
    // repeat source pixel {1,2,3,4}; each corner takes the nearest source corner.
    ASSERT_EQ(prim_copy_replicate_border_c4_16(src, 24, {3, 2}, dst, 48, {6, 5}, 1, 1), prim_status_ok);
    for (int x = 4; x < 6; ++x)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(dst[2][x][c], c + 1) << x;
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(dst[0][0][c], 9);
        EXPECT_EQ(dst[0][5][c], 5 + c);
        EXPECT_EQ(dst[4][0][c], 10 + c);
        EXPECT_EQ(dst[4][5][c], 1 + c);
    }
}

TEST(PrimReplicateBorderForms, StatusOrderAndNothingWritten)
{
    const int maxi = std::numeric_limits<int32_t>::max();
    std::vector<float> src(16, 1.0f), dst(64, -3.0f);
    struct status_case {
        const void* s;
        int32_t ss;
        prim_size ssz;
        void* d;
        int32_t ds;
        prim_size dsz;
        int32_t top, left;
        prim_status want;
    };
    // A null pointer wins even with bad steps or sizes. A source step of 0 is refused before its
    // zero size, and a negative destination step is refused. Then sizes: zero width or height,
    // negative top, and placements past the destination (left 5 + width 4 > 8, top 5 + height 4 >
    // 8).
    const status_case cases[] = {
        {nullptr, 16, {4, 4}, nullptr, 32, {8, 8}, 0, 0, prim_status_null_pointer},
        {nullptr, 0, {0, 0}, dst.data(), 32, {8, 8}, 0, 0, prim_status_null_pointer},
        {src.data(), 16, {4, 4}, nullptr, 32, {8, 8}, 0, 0, prim_status_null_pointer},
        {src.data(), 0, {0, 0}, dst.data(), 32, {8, 8}, 0, 0, prim_status_bad_step},
        {src.data(), 16, {4, 4}, dst.data(), -32, {8, 8}, 0, 0, prim_status_bad_step},
        {src.data(), 16, {0, 4}, dst.data(), 32, {8, 8}, 0, 0, prim_status_bad_size},
        {src.data(), 16, {4, 4}, dst.data(), 32, {8, 0}, 0, 0, prim_status_bad_size},
        {src.data(), 16, {4, 4}, dst.data(), 32, {8, 8}, -1, 0, prim_status_bad_size},
        {src.data(), 16, {4, 4}, dst.data(), 32, {8, 8}, 0, 5, prim_status_bad_size},
        {src.data(), 16, {4, 4}, dst.data(), 32, {8, 8}, 5, 0, prim_status_bad_size},
        // left + width and top + height beyond int32 must not wrap into range.
        {src.data(), 16, {4, 4}, dst.data(), 32, {8, 8}, 0, maxi, prim_status_bad_size},
        {src.data(), 16, {4, 4}, dst.data(), 32, {8, 8}, maxi - 1, 0, prim_status_bad_size},
    };
    // dst still all -3 after each refusal shows nothing was written.
    for (const auto& c : cases) {
        EXPECT_EQ(prim_copy_replicate_border_32(c.s, c.ss, c.ssz, c.d, c.ds, c.dsz, c.top, c.left), c.want);
        EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](float v) { return v == -3.0f; }));
    }
    // In place (equal pointers): null, then the destination step, then sizes.
    float* img = dst.data() + 8 * 2 + 3;
    EXPECT_EQ(prim_copy_replicate_border_c4_f32(nullptr, 16, {1, 1}, nullptr, 0, {0, 0}, 0, 0),
              prim_status_null_pointer);
    EXPECT_EQ(prim_copy_replicate_border_f32(img, 16, {2, 2}, img, 0, {8, 8}, 2, 3), prim_status_bad_step);
    EXPECT_EQ(prim_copy_replicate_border_f32(img, 16, {2, 2}, img, 32, {4, 8}, 2, 3), prim_status_bad_size);
    EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](float v) { return v == -3.0f; }));
}

TEST(ReplicatedWindow, RepeatsTheEdgesEvenBesideThePlane)
{
    // A 3 x 2 plane: values 10 * row + column.
    float plane[6] = {0, 1, 2, 10, 11, 12};
    // A plane 3 wide and 2 high with rows 12 bytes apart; the window below is 4 x 3 with rows 16
    // bytes apart.
    const kv::plane_view<float> source{plane, 3, 2, 12};
    struct row {
        int64_t x0, y0;
        std::vector<float> want; // 4 x 3 window
    };
    // Each window sample is the plane sample at the clamped (x0 + i, y0 + j). For (-1, -1) the
    // first window row reads plane row 0 from column -1 to 2, giving 0, 0, 1, 2, and the last
    // reads row 1, giving 10, 10, 11, 12.
    const row rows[] = {
        {-1, -1, {0, 0, 1, 2, 0, 0, 1, 2, 10, 10, 11, 12}},
        {1, 0, {1, 2, 2, 2, 11, 12, 12, 12, 11, 12, 12, 12}},
        {-6, 1, {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10}}, // wholly left of the plane
        {5, -3, {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}},             // right of and above it
    };
    for (const row& r : rows) {
        std::vector<float> got(12, -1.0f);
        kv::copy_replicated_window(source, r.x0, r.y0, kv::plane_view<float>{got.data(), 4, 3, 16});
        EXPECT_EQ(got, r.want) << r.x0 << ", " << r.y0;
    }
}

} // namespace
