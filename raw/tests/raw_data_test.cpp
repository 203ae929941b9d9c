#include "raw/raw_data.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include "primitives/dispatch/prim_memory.h"
#include "raw/raw_image_context.h"
#include "raw/raw_status.h"
#include "tools/rafwriter/raf_writer.h"

namespace {

struct mosaic_ctx : raw_image_context {
    mosaic_ctx(uint32_t w, uint32_t h, uint16_t fill)
    {
        raw_width = w;
        raw_height = h;
        mosaic.reset(static_cast<uint16_t*>(prim_malloc(int32_t(w * h * 2))));
        mosaic_step = 2 * w;
        for (uint32_t i = 0; i < w * h; ++i)
            mosaic[i] = fill;
    }
    uint16_t& at(uint32_t r, uint32_t c) { return mosaic[size_t(r) * raw_width + c]; }
};

TEST(RawUnpack, FourteenBitWordsHandChecked)
{
    // A row of width 4 starts 0x3FFF, 0x0001, 0x2AAA: the first word holds
    // the first two samples and the top 4 bits of the third, whose low 10
    // bits open the second word. 16 samples fill exactly 7 words.
    std::vector<uint16_t> s = {0x3FFF, 0x0001, 0x2AAA, 0x1555};
    for (int i = 4; i < 16; ++i)
        s.push_back(uint16_t(i * 1000));
    const auto packed = kv::rafwriter::pack_msb_words(s, 14);
    ASSERT_EQ(packed.size(), 28u);
    // First word = bits 31..0: 3FFF << 18 | 0001 << 4 | 2AAA >> 10 = 0xFFFC001A, little-endian.
    EXPECT_EQ(packed[0], 0x1A);
    EXPECT_EQ(packed[1], 0x00);
    EXPECT_EQ(packed[2], 0xFC);
    EXPECT_EQ(packed[3], 0xFF);
    // Second word: low 10 bits of 0x2AAA, then 0x1555's 14 bits, then the top 8 of 4000.
    EXPECT_EQ(packed[7], uint8_t(((0x2AAAu & 0x3FF) << 22 | 0x1555u << 8 | 4000u >> 6) >> 24));
    std::vector<uint16_t> out(16);
    unpack_msb_words(packed.data(), packed.size(), 14, out.data(), 16);
    EXPECT_EQ(out, s);
}

TEST(RawUnpack, TwelveBitForms)
{
    std::vector<uint16_t> s;
    for (int i = 0; i < 40; ++i)
        s.push_back(uint16_t((i * 977) & 0xFFF));
    {
        auto p = kv::rafwriter::pack_msb_words(s, 12);
        std::vector<uint16_t> out(s.size());
        unpack_msb_words(p.data(), p.size(), 12, out.data(), out.size());
        EXPECT_EQ(out, s);
    }
    {
        // Three-byte groups: v = b0 + 256 b1 + 65536 b2, even column low.
        const uint8_t g[3] = {0x23, 0x61, 0x45}; // v = 0x456123
        uint16_t out[2];
        unpack_12bit_triplets(g, 3, out, 2);
        EXPECT_EQ(out[0], 0x123);
        EXPECT_EQ(out[1], 0x456);
        auto p = kv::rafwriter::pack_12bit_triplets(s);
        std::vector<uint16_t> back(s.size());
        unpack_12bit_triplets(p.data(), p.size(), back.data(), back.size());
        EXPECT_EQ(back, s);
    }
}

TEST(RawNormalise, EveryChunkIncludingTheLast)
{
    for (uint32_t w : {64u, 128u, 100u}) { // 4096, 8192 and 6400 samples
        SCOPED_TRACE(w);
        mosaic_ctx ctx(w, 64, 1024);
        const uint32_t n = w * 64;
        ctx.mosaic[n - 1] = 16383;
        ctx.mosaic[n / 2] = 16383;
        for (auto& b : ctx.black_level)
            b = 1024;
        for (auto& l : ctx.white_level)
            l = 16383;
        ASSERT_EQ(normalise_mosaic(&ctx), status_ok);
        EXPECT_EQ(ctx.mosaic[0], 0);
        EXPECT_EQ(ctx.mosaic[n / 2], 65535);
        EXPECT_EQ(ctx.mosaic[n - 1], 65535);
        EXPECT_EQ(ctx.black_level[3], 0);
        EXPECT_EQ(ctx.white_level[3], 65535);
    }
}

TEST(RawNormalise, FullRangeAtEntryZeroLeavesSamples)
{
    mosaic_ctx ctx(8, 8, 777);
    ctx.black_level[1] = 500;
    ctx.white_level[2] = 1000;
    ASSERT_EQ(normalise_mosaic(&ctx), status_ok);
    EXPECT_EQ(ctx.mosaic[10], 777);
}

TEST(RawRepair, XTrans)
{
    raw_image_context pattern_src;
    kv::rafwriter::raf_description d;
    {
        SCOPED_TRACE("flat: nothing changes");
        mosaic_ctx ctx(12, 12, 900);
        ctx.filters = 9;
        std::memcpy(ctx.xtrans_pattern, d.xtrans_pattern, 36);
        ctx.black_level[0] = ctx.black_level[1] = ctx.black_level[2] = ctx.black_level[3] = 1024;
        for (auto& l : ctx.white_level)
            l = 16383;
        xtrans_repair(&ctx);
        for (uint32_t i = 0; i < 144; ++i)
            ASSERT_EQ(ctx.mosaic[i], 900);
    }
    {
        SCOPED_TRACE("a bright corner next to a dark centre");
        mosaic_ctx ctx(12, 12, 900);
        ctx.filters = 9;
        std::memcpy(ctx.xtrans_pattern, d.xtrans_pattern, 36);
        for (auto& l : ctx.white_level)
            l = 16383; // K = 0 + 1365
        // Pattern[0] is green, row 1 column 0 green too: blocks start at row 1.
        ctx.at(1, 0) = 5000; // top-left corner of the block centred at (2, 1)
        xtrans_repair(&ctx);
        EXPECT_EQ(ctx.at(1, 0), 900);
        EXPECT_EQ(ctx.at(0, 0), 900);
    }
}

TEST(RawRepair, BayerBlackEqualisation)
{
    mosaic_ctx ctx(5, 3, 2000); // odd sides: the last column and row are still treated
    ctx.filters = 0x94949494;
    ctx.black_per_channel = true;
    const uint16_t black[4] = {1020, 1024, 1028, 1032};
    std::memcpy(ctx.black_level, black, sizeof black);
    ctx.at(1, 1) = 65533; // + 4 saturates
    bayer_equalise_black(&ctx);
    // Red-green / green-blue: (0,0) entry 0, (0,1) entry 1, (1,0) entry 3, (1,1) entry 2.
    EXPECT_EQ(ctx.at(0, 0), 2012);
    EXPECT_EQ(ctx.at(0, 1), 2008);
    EXPECT_EQ(ctx.at(1, 0), 2000);
    EXPECT_EQ(ctx.at(1, 1), 65535);
    EXPECT_EQ(ctx.at(2, 4), 2012);
    for (auto b : ctx.black_level)
        EXPECT_EQ(b, 1032);
}

TEST(RawShift, SamplesAndLevels)
{
    mosaic_ctx ctx(4, 4, 0x3FFF);
    ctx.bits_per_sample = 14;
    ctx.black_level[0] = 1024;
    ctx.white_level[0] = 16383;
    ASSERT_EQ(shift_mosaic_to_16(&ctx), status_ok);
    EXPECT_EQ(ctx.mosaic[3], 0xFFFC);
    EXPECT_EQ(ctx.black_level[0], 4096);
    EXPECT_EQ(ctx.white_level[0], 65532);
}

} // namespace
