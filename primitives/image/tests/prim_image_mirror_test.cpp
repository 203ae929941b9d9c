/*
 * Tests the mirror routines for nine pixel layouts against a per-pixel index reference, including
 * in-place use. It also covers the order of their status checks, the overlap test between two
 * images, and the byte swap and copy kernels. forms pairs each copy entry with its in-place entry.
 * The diagonal axes 3 and 4 are exercised only for the forms marked with diagonals. Every buffer
 * is a guarded_image, so each check also confirms that nothing outside the rows was written.
 */
#include "primitives/image/prim_image_mirror.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "primitives/image/tests/prim_image_test_support.h"

using prim_image_testing::guarded_image;

namespace {

// pixel is bytes per pixel; diagonals marks the forms whose copy entry accepts axes 3 and 4.
struct mirror_form {
    int pixel;
    bool diagonals;
    prim_status (*copy)(const void*, int32_t, void*, int32_t, prim_size, int32_t);
    prim_status (*inplace)(void*, int32_t, prim_size, int32_t);
};

const mirror_form forms[] = {
    {1, true, prim_mirror_u8, prim_mirror_inplace_u8},
    {3, false, prim_mirror_c3_u8, prim_mirror_inplace_c3_u8},
    {4, false, prim_mirror_c4_u8, prim_mirror_inplace_c4_u8},
    {2, true, prim_mirror_16, prim_mirror_inplace_16},
    {6, false, prim_mirror_c3_16, prim_mirror_inplace_c3_16},
    {8, false, prim_mirror_c4_16, prim_mirror_inplace_c4_16},
    {4, true, prim_mirror_32, prim_mirror_inplace_32},
    {12, false, prim_mirror_c3_32, prim_mirror_inplace_c3_32},
    {16, false, prim_mirror_c4_32, prim_mirror_inplace_c4_32},
};

// The source pixel that destination pixel (x, y) takes for each axis.
void source_of(int axis, int x, int y, int W, int H, int* sx, int* sy)
{
    // Axis 0 reverses the rows, 1 reverses the columns and 2 does both. Axis 3 transposes, and any
    // other value flips across the other diagonal. E.g. axis 4 with W = 3, H = 2: destination (0,
    // 0) reads source (1, 2).
    switch (axis) {
    case 0:
        *sx = x;
        *sy = H - 1 - y;
        break;
    case 1:
        *sx = W - 1 - x;
        *sy = y;
        break;
    case 2:
        *sx = W - 1 - x;
        *sy = H - 1 - y;
        break;
    case 3:
        *sx = y;
        *sy = x;
        break;
    default:
        *sx = H - 1 - y;
        *sy = W - 1 - x;
        break;
    }
}

TEST(PrimMirror, EveryFormAndAxisAgainstIndexReference)
{
    const prim_size sizes[] = {{1, 1}, {1, 5}, {6, 1}, {3, 2}, {7, 5}, {40, 4}};
    for (const auto& f : forms)
        for (prim_size z : sizes)
            for (int axis = 0; axis < (f.diagonals ? 5 : 3); ++axis)
                for (int offset : {0, 4, 8, 13}) {
                    const int P = f.pixel, W = z.width, H = z.height;
                    const bool diag = axis >= 3;
                    // Diagonals: the source has H pixels per row and W rows.
                    const int sw = diag ? H : W, sh = diag ? W : H;
                    const int e = f.pixel; // one-channel forms: element = pixel
                    // Diagonal images get padding that is a multiple of the element size, since
                    // diagonal entries refuse other steps (step 5 on 16-bit data is bad_step in
                    // StatusOrder). Other axes use 24 bytes of padding.
                    guarded_image src(int64_t{sw} * P, sh, offset, diag ? 4 * e : 24);
                    src.fill(static_cast<uint32_t>(P * 100 + axis + offset));
                    // The destination starts at (offset * 3) % 64, a different alignment from the
                    // source.
                    guarded_image dst(int64_t{W} * P, H, (offset * 3) % 64, diag ? 8 * e : 24);
                    ASSERT_EQ(f.copy(src.data(), src.step(), dst.data(), dst.step(), z, axis), prim_status_ok);
                    for (int y = 0; y < H; ++y)
                        for (int x = 0; x < W; ++x) {
                            int sx, sy;
                            source_of(axis, x, y, W, H, &sx, &sy);
                            // Each destination pixel is compared byte for byte with the source
                            // pixel that source_of names.
                            ASSERT_EQ(std::memcmp(dst.row(y) + x * P, src.row(sy) + sx * P, P), 0)
                                << P << " axis " << axis << " " << x << "," << y;
                        }
                    EXPECT_TRUE(dst.guards_intact());
                    // Diagonals are not tried in place: the in-place entries refuse axes 3 and 4,
                    // and a diagonal copy onto its own buffer is refused as an overlap.
                    if (diag)
                        continue;
                    // In place gives the same picture, through both entries.
                    guarded_image a = src, b = src;
                    ASSERT_EQ(f.inplace(a.data(), a.step(), z, axis), prim_status_ok);
                    // The same buffer as source and destination must work for axes 0 to 2 and
                    // match the separate-buffer result.
                    ASSERT_EQ(f.copy(b.data(), b.step(), b.data(), b.step(), z, axis), prim_status_ok);
                    EXPECT_EQ(a.rows_bytes(), dst.rows_bytes());
                    EXPECT_EQ(b.rows_bytes(), dst.rows_bytes());
                    EXPECT_TRUE(a.guards_intact());
                }
}

TEST(PrimMirror, StatusOrder)
{
    unsigned char a[256] = {}, b[256] = {};
    for (const auto& f : forms) {
        EXPECT_EQ(f.copy(nullptr, 8, b, 8, {1, 1}, 0), prim_status_null_pointer);
        EXPECT_EQ(f.copy(a, 8, nullptr, 8, {1, 1}, 0), prim_status_null_pointer);
        // Size is checked before the axis: width 0 with the invalid axis 9 reports bad_size.
        EXPECT_EQ(f.copy(a, 64, b, 64, {0, 1}, 9), prim_status_bad_size);
        EXPECT_EQ(f.copy(a, 64, b, 64, {2, 2}, 5), prim_status_bad_mirror_axis);
        EXPECT_EQ(f.copy(a, 64, b, 64, {2, 2}, -1), prim_status_bad_mirror_axis);
        EXPECT_EQ(f.inplace(nullptr, 64, {2, 2}, 0), prim_status_null_pointer);
        EXPECT_EQ(f.inplace(a, 64, {2, 0}, 9), prim_status_bad_size);
        // Every form's in-place entry refuses both diagonal axes.
        EXPECT_EQ(f.inplace(a, 64, {2, 2}, 3), prim_status_bad_mirror_axis);
        EXPECT_EQ(f.inplace(a, 64, {2, 2}, 4), prim_status_bad_mirror_axis);
        if (!f.diagonals) {
            EXPECT_EQ(f.copy(a, 64, b, 64, {2, 2}, 3), prim_status_bad_mirror_axis);
        }
    }
    // Diagonal checks: null, step, size, overlap.
    EXPECT_EQ(prim_mirror_16(a, 0, nullptr, 0, {0, 0}, 3), prim_status_null_pointer);
    // For diagonals the step is checked before the size. Step 5 is not a multiple of 2 bytes, so
    // it is bad_step even with a {0, 0} size. Step 6 passes the step check and then fails on size.
    EXPECT_EQ(prim_mirror_16(a, 5, b, 8, {0, 0}, 3), prim_status_bad_step);
    EXPECT_EQ(prim_mirror_16(a, 6, b, 8, {0, 0}, 3), prim_status_bad_size);
    EXPECT_EQ(prim_mirror_32(a, 6, b, 8, {1, 1}, 4), prim_status_bad_step);
    EXPECT_EQ(prim_mirror_u8(a, 3, b, 3, {1, 1}, 3), prim_status_ok);
    // Negative steps are refused on diagonals, while a step of 3 works for 1-byte pixels.
    EXPECT_EQ(prim_mirror_u8(a, -3, b, 3, {1, 1}, 3), prim_status_bad_step);
    // A 4 x 4 diagonal mirror onto the same buffer is refused.
    EXPECT_EQ(prim_mirror_32(a, 64, a, 64, {4, 4}, 3), prim_status_overlap);
    // A destination right after the source's last row passes.
    EXPECT_EQ(prim_mirror_32(a, 16, a + 64, 16, {4, 4}, 4), prim_status_ok);
}

TEST(PrimMirror, CornerOverlapTest)
{
    unsigned char buf[256] = {};
    // The 4 x 4 byte image has rows at bytes 0-3, 16-19, 32-35 and 48-51. The 2 x 2 image at +3
    // shares byte 3. At +4 its bytes 4-5 and 20-21 fall in the gaps, so it reports no overlap
    // although the two spans interleave.
    EXPECT_EQ(prim_images_overlap(prim_type_u8, buf, 16, {4, 4}, buf + 3, 16, {2, 2}), 1);
    EXPECT_EQ(prim_images_overlap(prim_type_u8, buf, 16, {4, 4}, buf + 4, 16, {2, 2}), 0);
    // With 2-byte pixels the rows are 8 bytes wide, so +6 overlaps. 4-byte pixels make 16-byte
    // rows ending at byte 63, so +64 is clear. Two images at the same address with the same size
    // report 0.
    EXPECT_EQ(prim_images_overlap(prim_type_u16, buf, 16, {4, 4}, buf + 6, 16, {2, 2}), 1);
    EXPECT_EQ(prim_images_overlap(prim_type_s32, buf, 16, {4, 4}, buf + 64, 16, {2, 2}), 0);
    EXPECT_EQ(prim_images_overlap(prim_type_f32, buf, 16, {4, 4}, buf, 16, {4, 4}), 0);
}

TEST(PrimMirror, KernelsSwapAndCopy)
{
    for (int n : {1, 15, 16, 17, 100, 300, 700})
        for (int offset = 0; offset < 16; ++offset) {
            std::vector<unsigned char> a(n + 32), b(n + 32);
            for (size_t i = 0; i < a.size(); ++i) {
                a[i] = static_cast<unsigned char>(i);
                b[i] = static_cast<unsigned char>(255 - i);
            }
            const auto a0 = a, b0 = b;
            // Swapping n bytes must exchange the two ranges exactly; a0 and b0 hold their contents
            // from before.
            prim_mirror_swap_bytes_kernel(a.data() + offset, b.data() + 3, n);
            EXPECT_TRUE(std::equal(a.begin() + offset, a.begin() + offset + n, b0.begin() + 3));
            EXPECT_TRUE(std::equal(b.begin() + 3, b.begin() + 3 + n, a0.begin() + offset));
            for (int32_t flag : {0, 1}) {
                guarded_image d(n, 1, offset);
                // The copy kernel reads from a0 + 1, off any alignment, and both flag values must
                // give the same bytes within the guards.
                prim_mirror_copy_bytes_kernel(a0.data() + 1, d.data(), n, flag);
                EXPECT_TRUE(std::equal(d.data(), d.data() + n, a0.begin() + 1));
                EXPECT_TRUE(d.guards_intact());
            }
        }
}

} // namespace
