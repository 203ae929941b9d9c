// Samples at the output bit depth: when they are packed, the packed bits,
// the levels and the linearization table.
#include <gtest/gtest.h>

#include <vector>

#include "dng/output_samples.h"
#include "dng/vx_dng_host.h"
#include "platform/dngsdk/dng_negative.h"
#include "raw/raw_image_context.h"

namespace {

TEST(output_samples, which_depths_and_codes_are_packed_first)
{
    // Each row gives the compression code, the output depth and the preview count for
    // pack_before_stage3, with the expected answer. All three inputs matter: code 0 at 10 bits
    // packs with no previews but not with one, while code 0 at 8 bits still packs with two.
    struct row {
        int code;
        uint32_t bits;
        int previews;
        bool packed;
    } rows[] = {
        {0, 10, 0, true},
        {0, 15, 0, true},
        {0, 16, 0, false},
        {0, 10, 1, false},
        {0, 8, 2, true},
        {1, 8, 0, false},
        {1, 12, 0, false},
        {3, 8, 0, true},
        {4, 8, 3, true},
        // The lossy codes encode 8-bit samples only; at other depths the
        // file is lossless and the 16-bit words are encoded unpacked.
        {3, 10, 0, false},
        {4, 12, 0, false},
        {4, 14, 1, false},
    };
    // The streamed values name the failing row, because a failure inside the loop would otherwise
    // point only at the shared EXPECT_EQ.
    for (const row& r : rows)
        EXPECT_EQ(pack_before_stage3(r.code, r.bits, r.previews), r.packed)
            << "code " << r.code << " bits " << r.bits << " previews " << r.previews;
}

TEST(output_samples, packs_rows_most_significant_bit_first)
{
    // Width 3 at 10 bits: rows of 12 bytes, (1023, 0, 512) first.
    std::vector<uint16_t> rgb = {1023, 0, 512, 1, 2, 3,  0xFFFF, 0,  0,   // row 0 (high bits ignored)
                                 5,    6, 7,   8, 9, 10, 11,     12, 13}; // row 1
    // 3 pixels × 3 samples × 10 bits = 90 bits, rounded up to whole bytes gives 12.
    ASSERT_EQ(packed_row_length(3, 10), 12u);
    // Packing rewrites the 16-bit buffer itself. Each packed row is shorter than its unpacked 18
    // bytes, so row 1 starts at byte 12 rather than at its old offset.
    ASSERT_TRUE(pack_samples_in_place(rgb.data(), 3, 2, 10));
    // The result is read as bytes, so the expected values do not depend on the host's word order.
    const uint8_t* b = reinterpret_cast<const uint8_t*>(rgb.data());
    // 1111111111 0000000000 1000000000 0000000001 0000000010 0000000011 1111111111 ...
    const uint8_t row0[12] = {0xFF, 0xC0, 0x08, 0x00, 0x01, 0x00, 0x80, 0x3F, 0xFC, 0x00, 0x00, 0x00};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(b[i], row0[i]) << "byte " << i;
    // Row 1 starts at byte 12: 5 = 0000000101, 6 = 0000000110.
    EXPECT_EQ(b[12], 0x01);
    // 5 and 6 as 10-bit fields give the bit run 0000000101 0000000110. So byte 12 is 00000001,
    // byte 13 is 01000000, and byte 14 starts with 6's low bits 0110 followed by the zero high
    // bits of 7.
    EXPECT_EQ(b[13], 0x40);
    EXPECT_EQ(b[14], 0x60);
    // 5 pixels × 3 samples × 14 bits = 210 bits, which is 27 bytes.
    EXPECT_EQ(packed_row_length(5, 14), 27u); // ceil(210 / 8)
}

TEST(output_samples, levels_by_depth)
{
    // These rows give the per-plane white levels and the companding size to feed in, and the white
    // levels set_levels should leave. At 14 bits a white above 16383 (16400 or 65535) comes out as
    // 16383. At 10 bits, and at 12 bits with a companding size, every plane gets 65535. At 16 bits
    // the context's values pass through.
    struct row {
        uint32_t bits;
        uint16_t white[3];
        int32_t companding;
        uint32_t expected[3];
    } rows[] = {
        {14, {16383, 16383, 16000}, 0, {16383, 16383, 16000}}, {14, {16383, 16400, 65535}, 0, {16383, 16383, 16383}},
        {10, {1023, 1023, 1023}, 0, {65535, 65535, 65535}},    {12, {4095, 4095, 4095}, 4096, {65535, 65535, 65535}},
        {16, {65535, 65535, 65535}, 0, {65535, 65535, 65535}}, {16, {60000, 61000, 62000}, 0, {60000, 61000, 62000}},
    };
    for (const row& r : rows) {
        // A fresh context and negative for each row keep one row's levels from leaking into the
        // next.
        raw_image_context ctx;
        for (int p = 0; p < 3; ++p)
            ctx.white_level[p] = r.white[p];
        ctx.companding_size = r.companding;
        // Only plane 1 gets a black level. Plane 0 staying at 0 and plane 1 keeping 512 at every
        // depth shows the planes are handled separately.
        ctx.black_level[1] = 512;
        vx_dng_host host;
        dng_negative n(host);
        set_levels(n, ctx, r.bits);
        for (uint32_t p = 0; p < 3; ++p)
            EXPECT_EQ(n.white_level(p), r.expected[p]) << r.bits << " plane " << p;
        EXPECT_EQ(n.black_level(0), 0.0);
        EXPECT_EQ(n.black_level(1), 512.0);
    }
}

TEST(output_samples, linearization_tables)
{
    // One context serves all three blocks; only companding_size changes, before the third.
    raw_image_context ctx;
    {
        vx_dng_host host;
        dng_negative n(host);
        // With no companding at 10 bits, the table squares the normalised code. Entry 512 is
        // (512/1023)² × 65535 + 0.5 ≈ 16416, computed in float as the code under test does.
        ASSERT_TRUE(set_linearization_table(n, ctx, 10));
        const auto& t = n.linearization_table();
        ASSERT_EQ(t.size(), 1024u);
        EXPECT_EQ(t[0], 0);
        EXPECT_EQ(t[1023], 65535);
        EXPECT_EQ(t[512], uint16_t(float(512.0f / 1023.0f) * float(512.0f / 1023.0f) * 65535.0f + 0.5f));
        // No entry may be smaller than the one before, so decoding keeps the order of the stored
        // codes.
        for (size_t i = 1; i < t.size(); ++i)
            EXPECT_GE(t[i], t[i - 1]);
    }
    {
        vx_dng_host host;
        dng_negative n(host);
        ASSERT_TRUE(set_linearization_table(n, ctx, 12));
        EXPECT_TRUE(n.linearization_table().empty()) << "12 bits and more without coding: no table";
    }
    // With a companding size, the 10-bit table still has 1024 entries from 0 to 65535 and never
    // falls; its middle value is not checked.
    ctx.companding_size = 1024;
    {
        vx_dng_host host;
        dng_negative n(host);
        ASSERT_TRUE(set_linearization_table(n, ctx, 10));
        const auto& t = n.linearization_table();
        ASSERT_EQ(t.size(), 1024u);
        EXPECT_EQ(t[0], 0);
        EXPECT_EQ(t[1023], 65535);
        for (size_t i = 1; i < t.size(); ++i)
            EXPECT_GE(t[i], t[i - 1]);
    }
}

} // namespace
