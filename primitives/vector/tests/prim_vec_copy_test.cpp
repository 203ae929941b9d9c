/*
 * Tests the byte, 16-bit, 32-bit and float copy, fill, zero and reverse routines and their raw
 * kernels. Argument errors must return status codes without writing, and copies must touch exactly
 * the requested bytes at every source and destination offset. Every dispatch level must produce
 * the same bytes, reversal must work both out of place and in place, and the kernels must return
 * their destination pointer.
 */
#include "primitives/vector/prim_vec_copy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "primitives/dispatch/testing/prim_level_testing.h"

namespace {

// Null pointers give -8 and lengths below 1 give -6; a null pointer with length 0 still gives -8,
// so pointers are checked before the length.
TEST(PrimVecCopy, ArgumentChecks)
{
    uint8_t b[4] = {1, 1, 1, 1};
    const struct {
        const char* name;
        prim_status got, want;
    } cases[] = {
        {"copy_u8 null", prim_vec_copy_u8(nullptr, b, 0), -8},
        {"copy_u8 len 0", prim_vec_copy_u8(b, b + 2, 0), -6},
        {"copy_16 len -1", prim_vec_copy_16(b, b + 2, -1), -6},
        {"copy_f32 null", prim_vec_copy_f32(nullptr, nullptr, 1), -8},
        {"copy_long null", prim_vec_copy_long_32(b, nullptr, 1), -8},
        {"set null", prim_vec_set_f32(1.0f, nullptr, 1), -8},
        {"set len 0", prim_vec_set_f32(1.0f, reinterpret_cast<float*>(b), 0), -6},
        {"zero_u8 len 0", prim_vec_zero_u8(b, 0), -6},
        {"zero_16 null", prim_vec_zero_16(nullptr, 3), -8},
        {"zero_f32 len -2", prim_vec_zero_f32(reinterpret_cast<float*>(b), -2), -6},
        {"flip len 0", prim_vec_flip_32(b, b, 0), -6},
        {"flip one null", prim_vec_flip_32(nullptr, b, 2), -8},
        {"flip both null", prim_vec_flip_32(nullptr, nullptr, 2), -8},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want) << c.name;
    // b is unchanged, so no failing call wrote to it.
    EXPECT_EQ(b[0], 1);
}

// Every byte count around the block sizes at every source and destination
// offset copies exactly those bytes and writes nothing outside.
TEST(PrimVecCopy, CopiesExactlyTheBytesAtEveryOffset)
{
    std::vector<uint8_t> src(256);
    // Source bytes count up from 1, so any copied byte differs from the 0 the destination starts
    // with.
    std::iota(src.begin(), src.end(), 1);
    // Lengths straddle 16 and 128, and with offsets up to 15 the largest span is 15 + 129 = 144,
    // which fits in both buffers. For n = 17, so = 3 and d_off = 5, dst[5..21] must equal
    // src[3..19] and every other byte must stay 0.
    for (int32_t n : {1, 15, 16, 17, 127, 128, 129}) {
        for (int so = 0; so < 16; ++so) {
            for (int d_off = 0; d_off < 16; ++d_off) {
                std::vector<uint8_t> dst(160, 0);
                ASSERT_EQ(prim_vec_copy_u8(src.data() + so, dst.data() + d_off, n), 0);
                for (int i = 0; i < 160; ++i) {
                    const bool inside = i >= d_off && i < d_off + n;
                    ASSERT_EQ(dst[i], inside ? src[so + i - d_off] : 0) << n << " " << so << " " << d_off;
                }
            }
        }
    }
}

TEST(PrimVecCopy, CopyFillZeroAndFlipAtEveryLevel)
{
    prim_expect_same_at_every_level([] {
        std::vector<unsigned char> all;
        // Appends the bytes of each returned status and buffer for the cross-level comparison.
        auto keep = [&all](const auto&... parts) {
            auto more = prim_bytes(parts...);
            all.insert(all.end(), more.begin(), more.end());
        };
        std::vector<float> src(70);
        std::iota(src.begin(), src.end(), -3.0f);
        std::vector<float> dst(70, 9.0f);
        // 67 elements starting at src[1] land in dst[2..68]; dst[0], dst[1] and dst[69] keep 9.
        keep(prim_vec_copy_f32(src.data() + 1, dst.data() + 2, 67), dst);
        EXPECT_EQ(dst[2], src[1]);
        EXPECT_EQ(dst[68], src[67]);
        EXPECT_EQ(dst[69], 9.0f);

        // The fill reproduces -0.0 and NaN payloads bit for bit, at any
        // 2-byte offset too, writing exactly the requested elements.
        for (uint32_t pattern : {0x80000000u, 0x7FC01234u, 0x3F800000u}) {
            float value;
            std::memcpy(&value, &pattern, 4);
            for (int off : {0, 2}) {
                for (int32_t n : {1, 2, 3, 17}) {
                    // Holds 20 floats plus 4 bytes of slack, prefilled with 0xAA so stray writes
                    // show; offset 2 leaves the float pointer misaligned.
                    std::vector<uint8_t> raw(4 * 20 + 4, 0xAA);
                    float* d = reinterpret_cast<float*>(raw.data() + off);
                    EXPECT_EQ(prim_vec_set_f32(value, d, n), 0);
                    for (int i = 0; i < n; ++i) {
                        uint32_t got;
                        std::memcpy(&got, raw.data() + off + 4 * i, 4);
                        EXPECT_EQ(got, pattern);
                    }
                    // The byte after the last element, and for offset 2 the byte before the first,
                    // must stay 0xAA.
                    EXPECT_EQ(raw[off + 4 * n], 0xAA);
                    if (off) {
                        EXPECT_EQ(raw[off - 1], 0xAA);
                    }
                    keep(raw);
                }
            }
        }

        std::vector<float> z(33, -1.0f);
        keep(prim_vec_zero_f32(z.data() + 1, 31), z);
        EXPECT_EQ(z[0], -1.0f);
        EXPECT_EQ(z[32], -1.0f);
        uint32_t zb;
        std::memcpy(&zb, &z[5], 4);
        // Zeroing must give all-zero bits, not a -0.0 pattern.
        EXPECT_EQ(zb, 0u);
        std::vector<uint16_t> z16(9, 7);
        keep(prim_vec_zero_16(z16.data(), 8), z16);
        EXPECT_EQ(z16[7], 0);
        EXPECT_EQ(z16[8], 7);
        std::vector<uint8_t> z8(5, 7);
        keep(prim_vec_zero_u8(z8.data() + 1, 3), z8);
        // Only the three middle bytes are cleared.
        EXPECT_EQ(z8, (std::vector<uint8_t>{7, 0, 0, 0, 7}));
        std::vector<uint16_t> c16(5, 0);
        const uint16_t s16[4] = {1, 2, 3, 4};
        keep(prim_vec_copy_16(s16, c16.data(), 4), c16);
        EXPECT_EQ(c16, (std::vector<uint16_t>{1, 2, 3, 4, 0}));
        std::vector<float> l(5, 0.0f);
        keep(prim_vec_copy_long_32(src.data(), l.data(), 4), l);
        EXPECT_EQ(l[3], src[3]);
        return all;
    });
}

// An odd length leaves the middle element in place. The loop then reverses in place for every
// length up to 40, with want built by filling the reversed range from 0.
TEST(PrimVecCopy, Flip)
{
    const std::vector<int32_t> three{1, 2, 3};
    std::vector<int32_t> out(3);
    ASSERT_EQ(prim_vec_flip_32(three.data(), out.data(), 3), 0);
    EXPECT_EQ(out, (std::vector<int32_t>{3, 2, 1}));
    for (int32_t n = 1; n <= 40; ++n) {
        std::vector<int32_t> v(n), want(n);
        std::iota(v.begin(), v.end(), 0);
        std::iota(want.rbegin(), want.rend(), 0);
        ASSERT_EQ(prim_vec_flip_32(v.data(), v.data(), n), 0);
        EXPECT_EQ(v, want) << n;
    }
}

TEST(PrimVecCopy, KernelsReturnTheDestination)
{
    uint8_t b[2] = {5, 5};
    // With count 0 the kernel still returns dst and writes nothing.
    EXPECT_EQ(prim_vec_copy_kernel(b, b + 1, 0), b + 1);
    EXPECT_EQ(b[1], 5);
    EXPECT_EQ(prim_vec_zero_bytes(b, 1), b);
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(b[1], 5);
    const uint32_t pattern = 0x01020304;
    uint32_t w[2] = {0, 0};
    // The fill kernel reads its 32-bit pattern through a pointer and writes exactly count words.
    EXPECT_EQ(prim_vec_fill_32_kernel(&pattern, w, 1), w);
    EXPECT_EQ(w[0], pattern);
    EXPECT_EQ(w[1], 0u);
}

} // namespace
