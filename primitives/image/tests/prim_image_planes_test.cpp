/*
 * Tests splitting interleaved three-channel 16-bit images into three planes, and merging three
 * float planes into an interleaved image. It covers the order of status checks, byte results
 * against an index reference at many alignments and paddings, and agreement between the kernels'
 * streaming and ordinary paths. The split and merge checks run inside
 * prim_expect_same_at_every_level and return the written rows. Each plane is its own
 * guarded_image, and all three are passed with p0's step.
 */
#include "primitives/image/prim_image_planes.h"

#include <gtest/gtest.h>

#include <vector>

#include "primitives/dispatch/testing/prim_level_testing.h"
#include "primitives/image/prim_image_kernels.h"
#include "primitives/image/tests/prim_image_test_support.h"

using prim_image_testing::guarded_image;
using prim_image_testing::load;

namespace {

TEST(PrimPlanes, SplitStatusOrder)
{
    // Steps of 6 and 2 bytes fit one three-channel 16-bit pixel and one plane element.
    uint16_t src[6] = {}, p0[2] = {}, p1[2] = {}, p2[2] = {};
    uint16_t* planes[3] = {p0, p1, p2};
    uint16_t* missing[3][3] = {{nullptr, p1, p2}, {p0, nullptr, p2}, {p0, p1, nullptr}};
    // Null checks come first: a null source is reported even when the plane array and size are
    // also bad.
    EXPECT_EQ(prim_copy_c3_to_p3_u16(nullptr, 6, nullptr, 2, {0, 0}), prim_status_null_pointer);
    EXPECT_EQ(prim_copy_c3_to_p3_u16(src, 6, nullptr, 2, {0, 0}), prim_status_null_pointer);
    // Each plane pointer is checked on its own, so any single null in the array is caught.
    for (auto& m : missing)
        EXPECT_EQ(prim_copy_c3_to_p3_u16(src, 6, m, 2, {0, 0}), prim_status_null_pointer);
    // Zero width or zero height is bad_size, reported only once all pointers pass.
    EXPECT_EQ(prim_copy_c3_to_p3_u16(src, 6, planes, 2, {0, 1}), prim_status_bad_size);
    EXPECT_EQ(prim_copy_c3_to_p3_u16(src, 6, planes, 2, {1, 0}), prim_status_bad_size);
    EXPECT_EQ(prim_copy_c3_to_p3_u16(src, 6, planes, 2, {1, 1}), prim_status_ok);
}

TEST(PrimPlanes, MergeStatusOrder)
{
    float p0[2] = {}, p1[2] = {}, p2[2] = {}, dst[6] = {};
    const float* planes[3] = {p0, p1, p2};
    const float* missing[3][3] = {{nullptr, p1, p2}, {p0, nullptr, p2}, {p0, p1, nullptr}};
    // A null plane array, a null destination or any single null plane gives null_pointer, ahead of
    // the bad {0, 0} size.
    EXPECT_EQ(prim_copy_p3_to_c3_f32(nullptr, 4, nullptr, 12, {0, 0}), prim_status_null_pointer);
    EXPECT_EQ(prim_copy_p3_to_c3_f32(planes, 4, nullptr, 12, {0, 0}), prim_status_null_pointer);
    for (auto& m : missing)
        EXPECT_EQ(prim_copy_p3_to_c3_f32(m, 4, dst, 12, {0, 0}), prim_status_null_pointer);
    EXPECT_EQ(prim_copy_p3_to_c3_f32(planes, 4, dst, 12, {0, 2}), prim_status_bad_size);
    EXPECT_EQ(prim_copy_p3_to_c3_f32(planes, 4, dst, 12, {1, 1}), prim_status_ok);
}

// Split then merge-style check against an index reference, at every
// alignment of the interleaved rows and of the plane rows (2 bytes past a
// 4-byte boundary included).
TEST(PrimPlanes, SplitMatchesReferenceAtEveryAlignment)
{
    for (int width : {1, 3, 8, 9, 37})
        for (int offset = 0; offset < 64; offset += 2) {
            const int height = 3;
            // Interleaved rows hold 6 bytes per pixel. Offsets stay even so 16-bit values sit on
            // 2-byte boundaries, and the source starts at (offset * 3) % 64.
            guarded_image src(int64_t{width} * 6, height, (offset * 3) % 64);
            src.fill(static_cast<uint32_t>(width * 100 + offset));
            prim_expect_same_at_every_level([&] {
                guarded_image p0(int64_t{width} * 2, height, offset);
                // The planes start at offset, +2 and +6, so within one call they sit at different
                // alignments from each other.
                guarded_image p1(int64_t{width} * 2, height, (offset + 2) % 64);
                guarded_image p2(int64_t{width} * 2, height, (offset + 6) % 64);
                // One shared step: the plane images are built alike.
                uint16_t* planes[3] = {p0.as<uint16_t>(), p1.as<uint16_t>(), p2.as<uint16_t>()};
                EXPECT_EQ(prim_copy_c3_to_p3_u16(src.as<uint16_t>(), src.step(), planes, p0.step(), {width, height}),
                          prim_status_ok);
                guarded_image* out[3] = {&p0, &p1, &p2};
                for (int c = 0; c < 3; ++c) {
                    // Channel c of pixel x sits at byte 6x + 2c of the source row; channel 2 of
                    // pixel 3 is at byte 22.
                    for (int y = 0; y < height; ++y)
                        for (int x = 0; x < width; ++x)
                            EXPECT_EQ(load<uint16_t>(out[c]->row(y) + 2 * x),
                                      load<uint16_t>(src.row(y) + 6 * x + 2 * c));
                    EXPECT_TRUE(out[c]->guards_intact());
                }
                return prim_bytes(p0.rows_bytes(), p1.rows_bytes(), p2.rows_bytes());
            });
        }
}

TEST(PrimPlanes, MergeMatchesReferenceTightAndPadded)
{
    for (int width : {1, 4, 5, 19})
        for (int gap : {0, 12})
            for (int offset = 0; offset < 64; offset += 4) {
                const int height = 4;
                // A gap of 0 gives tight rows, which merge into one long row.
                guarded_image p0(int64_t{width} * 4, height, offset, gap);
                guarded_image p1(int64_t{width} * 4, height, (offset + 8) % 64, gap);
                guarded_image p2(int64_t{width} * 4, height, (offset + 20) % 64, gap);
                p0.fill(1);
                p1.fill(2);
                p2.fill(3);
                prim_expect_same_at_every_level([&] {
                    // Destination padding is three times the planes' padding, matching its rows
                    // that are three times wider. With gap 0 both are tight.
                    guarded_image dst(int64_t{width} * 12, height, (offset * 5) % 64, 3 * gap);
                    const float* planes[3] = {p0.as<float>(), p1.as<float>(), p2.as<float>()};
                    EXPECT_EQ(prim_copy_p3_to_c3_f32(planes, p0.step(), dst.as<float>(), dst.step(), {width, height}),
                              prim_status_ok);
                    guarded_image* in[3] = {&p0, &p1, &p2};
                    for (int y = 0; y < height; ++y)
                        for (int x = 0; x < width; ++x)
                            for (int c = 0; c < 3; ++c)
                                EXPECT_EQ(load<uint32_t>(dst.row(y) + 12 * x + 4 * c),
                                          load<uint32_t>(in[c]->row(y) + 4 * x));
                    EXPECT_TRUE(dst.guards_intact());
                    return dst.rows_bytes();
                });
            }
}

// The kernels' streaming paths give the same bytes as the ordinary ones.
TEST(PrimPlanes, StreamingKernelsAgree)
{
    std::vector<uint16_t> row(3 * 50);
    for (size_t i = 0; i < row.size(); ++i)
        row[i] = static_cast<uint16_t>(i * 977);
    for (int offset = 0; offset < 16; offset += 2) {
        guarded_image a(100, 1, offset), b(100, 1, offset);
        // Both kernels read the same 50 elements starting one element in, and a and b must match
        // byte for byte.
        prim_l0::prim_copy_c3_to_plane_16_kernel(row.data() + 1, a.as<uint16_t>(), 50);
        prim_l0::prim_copy_c3_to_plane_16_stream_kernel(row.data() + 1, b.as<uint16_t>(), 50);
        EXPECT_EQ(a.rows_bytes(), b.rows_bytes());
        EXPECT_TRUE(b.guards_intact());
    }
    std::vector<float> plane(3 * 40);
    for (size_t i = 0; i < plane.size(); ++i)
        plane[i] = static_cast<float>(i);
    // Three 40-float planes lie end to end in one vector; 160 bytes is one plane row.
    const float* planes[3] = {plane.data(), plane.data() + 40, plane.data() + 80};
    for (int offset = 0; offset < 32; offset += 4) {
        guarded_image a(480, 1, offset), b(480, 1, offset);
        // Only the last argument differs: 0 and 1 must write the same 480 bytes, one row of 40
        // pixels of 12 bytes each.
        prim_l0::prim_copy_p3_to_c3_32_kernel(planes, 160, a.as<float>(), a.step(), 40, 1, 0);
        prim_l0::prim_copy_p3_to_c3_32_kernel(planes, 160, b.as<float>(), b.step(), 40, 1, 1);
        EXPECT_EQ(a.rows_bytes(), b.rows_bytes());
        EXPECT_TRUE(b.guards_intact());
    }
}

} // namespace
