/*
 * Tests the border-copy primitives, which build a larger image around a source by mirroring,
 * replicating or filling with a constant. Each has a copy form and an in-place form, in which the
 * source already sits inside the bordered buffer. Every destination pixel is checked against an
 * index reference: prim_mirror_index for mirroring, a clamp for replication, and the fill value
 * outside the source rectangle for constants. Further tests fix the order of status checks, show
 * that a failing call leaves the destination alone, and pin down when one pointer may serve as
 * both source and destination.
 */
#include "primitives/image/prim_image_border.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "primitives/image/tests/prim_image_test_support.h"

using prim_image_testing::guarded_image;

namespace {

TEST(PrimMirrorIndex, Pattern)
{
    // Reflection about the edges without repeating the edge pixel: with n = 4 the pattern has
    // period 6, so p = -1 maps to 1 and p = 4 maps to 2.
    const int64_t want4[] = {2, 3, 2, 1, 0, 1, 2, 3, 2, 1, 0, 1}; // p = -4 .. 7
    for (int64_t p = -4; p < 8; ++p)
        EXPECT_EQ(prim_mirror_index(p, 4), want4[p + 4]) << p;
    // With n = 1 every index maps to 0. With n = 2 the period is 2, so -3 maps to 1.
    EXPECT_EQ(prim_mirror_index(-5, 1), 0);
    EXPECT_EQ(prim_mirror_index(-3, 2), 1);
}

using border_fn = prim_status (*)(const void*, int32_t, prim_size, void*, int32_t, prim_size, int32_t, int32_t);

// Pixel size in bytes, with the copy entry and the in-place entry for that pixel layout.
struct mirror_form {
    int pixel;
    border_fn copy;
    prim_status (*inplace)(void*, int32_t, prim_size, prim_size, int32_t, int32_t);
};

// Each row pairs a copy entry with an in-place entry of the same pixel size. Results are compared
// as raw bytes, so the sample type never matters here.
const mirror_form mirror_forms[] = {
    {1, prim_copy_mirror_border_u8, prim_copy_mirror_border_inplace_u8},
    {3, prim_copy_mirror_border_c3_u8, prim_copy_mirror_border_inplace_c3_u8},
    {4, prim_copy_mirror_border_c4_u8, prim_copy_mirror_border_inplace_c4_u8},
    {2, prim_copy_mirror_border_16_alt, prim_copy_mirror_border_inplace_16},
    {6, prim_copy_mirror_border_c3_16, prim_copy_mirror_border_inplace_c3_16},
    {8, prim_copy_mirror_border_c4_16_alt, prim_copy_mirror_border_inplace_c4_16},
    {4, prim_copy_mirror_border_f32, prim_copy_mirror_border_inplace_32},
    {12, prim_copy_mirror_border_c3_f32, prim_copy_mirror_border_inplace_c3_32},
    {16, prim_copy_mirror_border_c4_32, prim_copy_mirror_border_inplace_c4_32},
};

struct geometry_case {
    int sw, sh, dw, dh, top, left;
};

// Includes borders wider than the source ({3, 2} inside {11, 9} at 5, 5), so mirroring folds more
// than once. Also one-pixel sources, borders on a single axis, and {6, 4} with no border at all.
const geometry_case geometries[] = {
    {4, 3, 8, 7, 2, 2}, {3, 2, 11, 9, 5, 5}, {1, 1, 4, 3, 1, 2},   {2, 5, 7, 5, 0, 3},
    {5, 1, 9, 4, 2, 0}, {6, 4, 6, 4, 0, 0},  {7, 3, 30, 12, 4, 9},
};

// Destination pixel (x, y) holds the source pixel at the mapped indices;
// checked for every form, geometry and alignment, copy and in place.
TEST(PrimMirrorBorder, AgainstIndexReference)
{
    for (const auto& f : mirror_forms)
        for (const auto& g : geometries)
            for (int offset : {0, 1, 4, 13, 32}) {
                const int P = f.pixel;
                // Offsets that are not multiples of the pixel size make source and destination
                // rows start at unrelated alignments.
                guarded_image src(int64_t{g.sw} * P, g.sh, (offset * 5) % 64);
                src.fill(static_cast<uint32_t>(g.sw * 31 + offset));
                guarded_image dst(int64_t{g.dw} * P, g.dh, offset);
                ASSERT_EQ(
                    f.copy(src.data(), src.step(), {g.sw, g.sh}, dst.data(), dst.step(), {g.dw, g.dh}, g.top, g.left),
                    prim_status_ok);
                for (int y = 0; y < g.dh; ++y)
                    for (int x = 0; x < g.dw; ++x) {
                        const int64_t sx = prim_mirror_index(x - g.left, g.sw);
                        const int64_t sy = prim_mirror_index(y - g.top, g.sh);
                        // Each destination pixel must equal the whole P-byte source pixel at the
                        // mirrored column and row.
                        ASSERT_EQ(std::memcmp(dst.row(y) + x * P, src.row(sy) + sx * P, P), 0)
                            << P << " " << x << "," << y;
                    }
                EXPECT_TRUE(dst.guards_intact());

                // In place: the source already sits inside the buffer.
                guarded_image buf(int64_t{g.dw} * P, g.dh, offset);
                // Only the source rectangle of buf is filled, at top, left. The in-place call
                // receives a pointer to that rectangle, not to the buffer's origin.
                for (int y = 0; y < g.sh; ++y)
                    std::memcpy(buf.row(g.top + y) + g.left * P, src.row(y), g.sw * P);
                ASSERT_EQ(f.inplace(buf.row(g.top) + g.left * P, buf.step(), {g.sw, g.sh}, {g.dw, g.dh}, g.top, g.left),
                          prim_status_ok);
                // The in-place result must match the copy form byte for byte across the whole
                // bordered image.
                EXPECT_EQ(buf.rows_bytes(), dst.rows_bytes());
                EXPECT_TRUE(buf.guards_intact());
            }
}

TEST(PrimMirrorBorder, KnownRows)
{
    // Source width 3, left 5: columns 0..4 read 1, 0, 1, 2, 1.
    const uint8_t src[3] = {10, 20, 30};
    uint8_t dst[8] = {};
    ASSERT_EQ(prim_copy_mirror_border_u8(src, 3, {3, 1}, dst, 8, {8, 1}, 0, 5), prim_status_ok);
    // Columns 5 to 7 are the source itself. The leading five come from the mirrored indices above.
    const uint8_t want[8] = {20, 10, 20, 30, 20, 10, 20, 30};
    EXPECT_EQ(std::memcmp(dst, want, 8), 0);
}

// One argument set: whether source and destination are given, both steps, both sizes, the offsets,
// and the expected status.
struct status_case {
    bool src, dst;
    int32_t ss, ds;
    prim_size ssz, dsz;
    int32_t top, left;
    prim_status want;
};

// Rows follow the check order. Null pointers win even with zero steps and negative offsets, and
// zero steps win over an empty size. After that come sizes and offsets. top 2 or left 2 with a
// one-pixel source fails because offset plus extent, 3, exceeds the destination's 2. left
// 0x7FFFFFFF plus width 2 would wrap in int32 and must still be refused.
const status_case status_cases[] = {
    {false, true, 0, 0, {0, 0}, {0, 0}, -1, -1, prim_status_null_pointer},
    {true, false, 0, 0, {0, 0}, {0, 0}, -1, -1, prim_status_null_pointer},
    {true, true, 0, 8, {0, 0}, {0, 0}, -1, -1, prim_status_bad_step},
    {true, true, 8, 0, {0, 0}, {0, 0}, -1, -1, prim_status_bad_step},
    {true, true, 8, 8, {0, 1}, {2, 2}, 0, 0, prim_status_bad_size},
    {true, true, 8, 8, {1, 1}, {2, 2}, -1, 0, prim_status_bad_size},
    {true, true, 8, 8, {1, 1}, {2, 2}, 0, 2, prim_status_bad_size},
    {true, true, 8, 8, {1, 1}, {2, 2}, 2, 0, prim_status_bad_size},
    {true, true, 8, 8, {2, 2}, {0x7FFFFFFF, 2}, 0, 0x7FFFFFFF, prim_status_bad_size},
    {true, true, 8, 8, {1, 1}, {2, 2}, 1, 1, prim_status_ok},
};

TEST(PrimBorders, StatusOrderOfEveryKind)
{
    unsigned char a[64] = {}, b[64];
    const uint32_t fill3[3] = {1, 2, 3};
    for (const auto& c : status_cases) {
        const void* s = c.src ? a : nullptr;
        void* d = c.dst ? b : nullptr;
        // b is refilled for each case so a failing call can show it left the destination
        // untouched.
        std::memset(b, 0x3C, sizeof b);
        EXPECT_EQ(prim_copy_mirror_border_u8(s, c.ss, c.ssz, d, c.ds, c.dsz, c.top, c.left), c.want);
        EXPECT_EQ(prim_copy_replicate_border_u8(s, c.ss, c.ssz, d, c.ds, c.dsz, c.top, c.left), c.want);
        EXPECT_EQ(prim_copy_const_border_f32(s, c.ss, c.ssz, d, c.ds, c.dsz, c.top, c.left, 1.0f), c.want);
        EXPECT_EQ(prim_copy_const_border_c3_32(s, c.ss, c.ssz, d, c.ds, c.dsz, c.top, c.left, fill3), c.want);
        if (c.want != prim_status_ok) {
            EXPECT_EQ(b[0], 0x3C);
        }
    }
    // The value pointer is tested last.
    EXPECT_EQ(prim_copy_const_border_c4_u8(a, 8, {1, 1}, b, 8, {2, 2}, -1, 0, nullptr), prim_status_bad_size);
    EXPECT_EQ(prim_copy_const_border_c4_u8(a, 8, {1, 1}, b, 8, {2, 2}, 0, 0, nullptr), prim_status_null_pointer);
}

// The same pointer as source and destination is a mirror or constant copy
// in place only when the source really is at the destination's origin with
// the same step; otherwise the call would overwrite pixels before reading
// them.
TEST(PrimBorders, SamePointerRule)
{
    std::vector<uint8_t> img = {1, 2, 0, 3, 4, 0, 0, 0, 0};
    // The 2x2 source sits at the origin with the same step 3. Column 2 mirrors to column 0 and row
    // 2 to row 0, giving 1, 2, 1 in the corner row.
    EXPECT_EQ(prim_copy_mirror_border_u8(img.data(), 3, {2, 2}, img.data(), 3, {3, 3}, 0, 0), prim_status_ok);
    const std::vector<uint8_t> want = {1, 2, 1, 3, 4, 3, 1, 2, 1};
    EXPECT_EQ(img, want);
    std::vector<uint8_t> img2 = {1, 2, 0, 3, 4, 0, 0, 0, 0};
    // Replication repeats the last column and row instead: 2 and 4 on the right, then the row 3,
    // 4, 4 below.
    EXPECT_EQ(prim_copy_replicate_border_u8(img2.data(), 3, {2, 2}, img2.data(), 3, {3, 3}, 0, 0), prim_status_ok);
    const std::vector<uint8_t> want2 = {1, 2, 2, 3, 4, 4, 3, 4, 4};
    EXPECT_EQ(img2, want2);
    std::vector<uint8_t> img3 = {1, 2, 0, 3, 4, 0, 0, 0, 0};
    EXPECT_EQ(prim_copy_const_border_u8(img3.data(), 3, {2, 2}, img3.data(), 3, {3, 3}, 0, 0, 9), prim_status_ok);
    const std::vector<uint8_t> want3 = {1, 2, 9, 3, 4, 9, 9, 9, 9};
    EXPECT_EQ(img3, want3);

    std::vector<uint8_t> keep(64, 7);
    const std::vector<uint8_t> before = keep;
    // The same pointer with the source at offset 1, 1 of the destination is refused with the
    // overlap status, and the buffer is left unchanged.
    EXPECT_EQ(prim_copy_mirror_border_u8(keep.data(), 8, {2, 2}, keep.data(), 8, {4, 4}, 1, 1), prim_status_overlap);
    EXPECT_EQ(prim_copy_const_border_u8(keep.data(), 8, {2, 2}, keep.data(), 8, {4, 4}, 1, 0, 0), prim_status_overlap);
    EXPECT_EQ(keep, before);
}

// The replicate copy takes the same pointer as the image already inside its
// bordered buffer, whatever the offsets: only the border is written around
// it, from the buffer's step, and the source step is not looked at.
TEST(PrimReplicateBorder, SamePointerWritesTheBorderInPlace)
{
    struct same_pointer_case {
        int32_t src_step, top, left;
    };
    // A source step of 0, which the status table shows is refused otherwise, passes here along
    // with -5, since with the same pointer only the destination step counts.
    const same_pointer_case cases[] = {{6, 0, 0}, {-5, 2, 3}, {0, 1, 0}, {6, 0, 2}};
    const int sw = 3, sh = 2, dw = 6, dh = 5;
    for (const auto& c : cases) {
        std::vector<uint8_t> buf(dw * dh, 0xEE);
        for (int y = 0; y < sh; ++y)
            for (int x = 0; x < sw; ++x)
                buf[(c.top + y) * dw + c.left + x] = static_cast<uint8_t>(10 * y + x + 1);
        std::vector<uint8_t> want(buf.size());
        for (int y = 0; y < dh; ++y)
            for (int x = 0; x < dw; ++x) {
                // The reference clamps into the source rectangle, so the corners take the source's
                // corner pixels.
                const int sy = std::clamp(y - c.top, 0, sh - 1), sx = std::clamp(x - c.left, 0, sw - 1);
                want[y * dw + x] = static_cast<uint8_t>(10 * sy + sx + 1);
            }
        // image points at the source rectangle inside buf. It is passed as both source and
        // destination, with top and left saying where it sits.
        uint8_t* image = buf.data() + c.top * dw + c.left;
        EXPECT_EQ(prim_copy_replicate_border_u8(image, c.src_step, {sw, sh}, image, dw, {dw, dh}, c.top, c.left),
                  prim_status_ok)
            << c.top << "," << c.left;
        EXPECT_EQ(buf, want) << c.top << "," << c.left;
    }
    uint8_t one = 0;
    // The destination step is still checked: 0 is refused.
    EXPECT_EQ(prim_copy_replicate_border_u8(&one, 1, {1, 1}, &one, 0, {1, 1}, 0, 0), prim_status_bad_step);
    // A source wider than the destination is still refused in the same-pointer case.
    EXPECT_EQ(prim_copy_replicate_border_u8(&one, 1, {2, 1}, &one, 1, {1, 1}, 0, 0), prim_status_bad_size);
}

TEST(PrimReplicateBorder, AgainstClampedIndex)
{
    // Replication is checked only for single-byte pixels, against std::clamp of the shifted index.
    for (const auto& g : geometries)
        for (int offset = 0; offset < 64; offset += 5) {
            guarded_image src(g.sw, g.sh, (offset * 3) % 64);
            src.fill(static_cast<uint32_t>(offset + g.dw));
            guarded_image dst(g.dw, g.dh, offset);
            ASSERT_EQ(prim_copy_replicate_border_u8(src.data(), src.step(), {g.sw, g.sh}, dst.data(), dst.step(),
                                                    {g.dw, g.dh}, g.top, g.left),
                      prim_status_ok);
            for (int y = 0; y < g.dh; ++y)
                for (int x = 0; x < g.dw; ++x) {
                    const int sx = std::clamp(x - g.left, 0, g.sw - 1);
                    const int sy = std::clamp(y - g.top, 0, g.sh - 1);
                    ASSERT_EQ(dst.row(y)[x], src.row(sy)[sx]);
                }
            EXPECT_TRUE(dst.guards_intact());
            guarded_image buf(g.dw, g.dh, offset);
            for (int y = 0; y < g.sh; ++y)
                std::memcpy(buf.row(g.top + y) + g.left, src.row(y), g.sw);
            // The in-place form receives the pointer to the copied source rectangle and must
            // reproduce the copy form's whole buffer.
            ASSERT_EQ(prim_copy_replicate_border_inplace_u8(buf.row(g.top) + g.left, buf.step(), {g.sw, g.sh},
                                                            {g.dw, g.dh}, g.top, g.left),
                      prim_status_ok);
            EXPECT_EQ(buf.rows_bytes(), dst.rows_bytes());
        }
}

TEST(PrimConstBorder, EveryFormAgainstReference)
{
    struct const_form {
        int pixel;
        prim_status (*run)(const void*, int32_t, prim_size, void*, int32_t, prim_size, int32_t, int32_t,
                           const unsigned char*);
    };
    // Fill bytes shared by every form. Each form takes its fill from the front of this table.
    static const unsigned char value[16] = {0x80, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xC0, 0x7F, 1, 2, 3, 4, 5, 6, 7, 8};
    const const_form forms[] = {
        {1, [](const void* s, int32_t ss, prim_size a, void* d, int32_t ds, prim_size b, int32_t t,
               int32_t l, const unsigned char* v) {
             return prim_copy_const_border_u8(s, ss, a, d, ds, b, t, l, v[0]);
         }},
        {3, [](const void* s, int32_t ss, prim_size a, void* d, int32_t ds, prim_size b, int32_t t,
               int32_t l, const unsigned char* v) {
             return prim_copy_const_border_c3_u8(s, ss, a, d, ds, b, t, l, v);
         }},
        {4, [](const void* s, int32_t ss, prim_size a, void* d, int32_t ds, prim_size b, int32_t t,
               int32_t l, const unsigned char* v) {
             return prim_copy_const_border_c4_u8(s, ss, a, d, ds, b, t, l, v);
         }},
        {2, [](const void* s, int32_t ss, prim_size a, void* d, int32_t ds, prim_size b, int32_t t,
               int32_t l, const unsigned char* v) {
             // The 16-bit fill is assembled little-endian from the first two bytes, so on a
             // little-endian host the written bytes equal the first two bytes of pix.
             return prim_copy_const_border_16(s, ss, a, d, ds, b, t, l, v[0] | (v[1] << 8));
         }},
        {6, [](const void* s, int32_t ss, prim_size a, void* d, int32_t ds, prim_size b, int32_t t,
               int32_t l, const unsigned char* v) {
             return prim_copy_const_border_c3_16(s, ss, a, d, ds, b, t, l,
                                                 reinterpret_cast<const uint16_t*>(v));
         }},
        {8, [](const void* s, int32_t ss, prim_size a, void* d, int32_t ds, prim_size b, int32_t t,
               int32_t l, const unsigned char* v) {
             return prim_copy_const_border_c4_16(s, ss, a, d, ds, b, t, l,
                                                 reinterpret_cast<const uint16_t*>(v));
         }},
        // -0.0f: the bit pattern survives.
        {4, [](const void* s, int32_t ss, prim_size a, void* d, int32_t ds, prim_size b, int32_t t,
               int32_t l, const unsigned char* v) {
             float f;
             std::memcpy(&f, v, 4);
             (void)f;
             // This form ignores the table and fills with -0.0f. The loop below puts the same bit
             // pattern into pix so the reference matches.
             return prim_copy_const_border_f32(s, ss, a, d, ds, b, t, l, -0.0f);
         }},
        {12, [](const void* s, int32_t ss, prim_size a, void* d, int32_t ds, prim_size b,
                int32_t t, int32_t l, const unsigned char* v) {
             return prim_copy_const_border_c3_f32(s, ss, a, d, ds, b, t, l,
                                                  reinterpret_cast<const float*>(v));
         }},
        {16, [](const void* s, int32_t ss, prim_size a, void* d, int32_t ds, prim_size b,
                int32_t t, int32_t l, const unsigned char* v) {
             return prim_copy_const_border_c4_32(s, ss, a, d, ds, b, t, l,
                                                 reinterpret_cast<const uint32_t*>(v));
         }},
    };
    for (const auto& f : forms)
        for (const auto& g : geometries)
            for (int offset : {0, 3, 8, 21}) {
                const int P = f.pixel;
                alignas(16) unsigned char pix[16];
                std::memcpy(pix, value, 16);
                const float negzero = -0.0f;
                // Only the f32 form gets -0.0f as its reference bytes. The other 4-byte form,
                // c4_u8, has a different run pointer and keeps the table bytes.
                if (P == 4 && f.run == forms[6].run)
                    std::memcpy(pix, &negzero, 4);
                guarded_image src(int64_t{g.sw} * P, g.sh, offset);
                src.fill(static_cast<uint32_t>(offset + P));
                guarded_image dst(int64_t{g.dw} * P, g.dh, (offset * 7) % 64);
                ASSERT_EQ(f.run(src.data(), src.step(), {g.sw, g.sh}, dst.data(), dst.step(), {g.dw, g.dh}, g.top,
                                g.left, pix),
                          prim_status_ok);
                for (int y = 0; y < g.dh; ++y)
                    for (int x = 0; x < g.dw; ++x) {
                        // Pixels inside the source rectangle must equal the source. All others
                        // must equal the full P-byte fill value.
                        const bool inside = x >= g.left && x < g.left + g.sw && y >= g.top && y < g.top + g.sh;
                        const unsigned char* want = inside ? src.row(y - g.top) + (x - g.left) * P : pix;
                        ASSERT_EQ(std::memcmp(dst.row(y) + x * P, want, P), 0) << P << " " << x << "," << y;
                    }
                EXPECT_TRUE(dst.guards_intact());
            }
}

} // namespace
