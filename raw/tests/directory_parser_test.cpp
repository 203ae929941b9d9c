// The EXIF and RAF sub-directory walkers on synthetic files, called directly.
#include <cstring>
#include <gtest/gtest.h>

#include "raw/exif_parser.h"
#include "raw/raw_image_context.h"
#include "raw/tests/raf_test_util.h"

using namespace kv::rawtest;

namespace {

// A context with the file open, as the loader prepares it.
struct open_ctx : raw_image_context {
    // file_size is taken from ftell after seeking to the end, and the stream is left positioned
    // there for the walkers.
    explicit open_ctx(const std::string& path)
    {
        file = std::fopen(path.c_str(), "rb");
        std::fseek(file, 0, SEEK_END);
        file_size = std::ftell(file);
    }
    // Closed here because the base destructor runs afterwards and calls free_raw_image_context,
    // which releases buffers but never touches file.
    ~open_ctx()
    {
        if (file)
            std::fclose(file);
        file = nullptr;
    }
};

// Holds a temporary directory with the built bytes, the offsets build_raf reported for them, and
// the RAF's path inside that directory.
struct parsed {
    temp_dir dir;
    rw::raf_layout lay;
    std::vector<uint8_t> bytes;
    std::string path;
};

// Only builds the bytes and names the file; each test first patches p->bytes at offsets from
// p->lay, then writes them with write_bytes.
void build(parsed* p, const rw::raf_description& d)
{
    p->bytes = rw::build_raf(d, rw::make_scene_mosaic(d), &p->lay);
    p->path = p->dir.file("d.RAF");
}

// Sets big-endian order (0x4D4D) and walks the directory at lay.cfa_offset, passing as length the
// distance up to lay.subifd_offset.
void parse_sub(open_ctx& ctx, const rw::raf_layout& lay)
{
    ctx.tiff_byte_order = 0x4D4D;
    parse_raf_subifd(&ctx, lay.cfa_offset, uint32_t(lay.subifd_offset - lay.cfa_offset));
}

TEST(SubDirectory, BlackLevelRules)
{
    struct black_case {
        std::vector<uint32_t> values;
        uint16_t expect[4];
        bool per_channel;
    };
    std::vector<uint32_t> many(36, 1000);
    many[3] = 0;
    // Four equal values are kept; 1020..1032 (spread 12) stay apart and set black_per_channel,
    // while 1000/1010 (spread 10) average to 1005; zeros are left out of the mean, so
    // 0,1024,1024,1024 gives 1024 and the 36-value row gives 1000; 16383 is kept, (16383 + 3 ×
    // 1024) / 4 = 4863.75, truncated to 4863; all zeros give 65535; the last row's sum would
    // overflow 32 bits.
    const black_case cases[] = {
        {{1024, 1024, 1024, 1024}, {1024, 1024, 1024, 1024}, false},
        {{1020, 1024, 1028, 1032}, {1020, 1024, 1028, 1032}, true},
        {{1000, 1000, 1010, 1010}, {1005, 1005, 1005, 1005}, false},
        {{0, 1024, 1024, 1024}, {1024, 1024, 1024, 1024}, false},
        {{16383, 1024, 1024, 1024}, {4863, 4863, 4863, 4863}, false},
        {many, {1000, 1000, 1000, 1000}, false},
        {std::vector<uint32_t>(36, 0), {65535, 65535, 65535, 65535}, false},
        {{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 7}, {65535, 65535, 65535, 65535}, false}, // sum in 64 bits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.values.size() << " values, first " << c.values[0]);
        parsed p;
        auto d = small_desc("X-T2", true);
        d.black = c.values;
        build(&p, d);
        ASSERT_TRUE(write_bytes(p.path, p.bytes));
        open_ctx ctx(p.path);
        parse_sub(ctx, p.lay);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(ctx.black_level[i], c.expect[i]);
        EXPECT_EQ(ctx.black_per_channel, c.per_channel);
    }
}

TEST(SubDirectory, BitDepthWhiteBalanceAndGeometry)
{
    struct depth_case {
        uint32_t bits;
        uint16_t white;
    };
    // White is 2^bits − 1 for 8, 14 and 16; 7 and 17 fall back to 4095 while bits_per_sample still
    // holds them; 0x10E lands as its low byte, 14, so its white is 16383.
    for (auto c : {depth_case{14, 16383}, {8, 255}, {16, 65535}, {7, 4095}, {17, 4095}, {0x10E, 16383}}) {
        SCOPED_TRACE(c.bits);
        parsed p;
        build(&p, small_desc("X-T2", true));
        // Offset 8 of the 12-byte IFD entry is its value field, written big-endian to match
        // parse_sub's byte order.
        put_be32(p.bytes, p.lay.subifd_entries.at(0xF003) + 8, c.bits);
        ASSERT_TRUE(write_bytes(p.path, p.bytes));
        open_ctx ctx(p.path);
        parse_sub(ctx, p.lay);
        EXPECT_EQ(ctx.bits_per_sample, uint8_t(c.bits));
        for (auto w : ctx.white_level)
            EXPECT_EQ(w, c.white);
    }
    {
        parsed p;
        auto d = small_desc("X-T2", true);
        // Stored green, red, blue: the multipliers are relative to green, so red = 512 / 302 =
        // 1.69536 and blue = 401 / 302 = 1.32781.
        d.wb_grb_subifd[0] = 302;
        d.wb_grb_subifd[1] = 512;
        d.wb_grb_subifd[2] = 401;
        build(&p, d);
        put_be32(p.bytes, p.lay.subifd_entries.at(0xF00D) + 4, 4); // auto record with count 4: ignored
        const uint64_t d65 = p.lay.subifd_data.at(0xF00C);
        put_be32(p.bytes, d65 + 28, 17); // light source 17: not D65
        ASSERT_TRUE(write_bytes(p.path, p.bytes));
        open_ctx ctx(p.path);
        parse_sub(ctx, p.lay);
        EXPECT_NEAR(ctx.wb_as_shot[0], 1.69536, 1e-5);
        EXPECT_EQ(ctx.wb_as_shot[1], 1.0f);
        EXPECT_NEAR(ctx.wb_as_shot[2], 1.32781, 1e-5);
        EXPECT_EQ(ctx.wb_auto[0], 1.0f);
        EXPECT_EQ(ctx.wb_d65[0], 0.0f);
        // The same walk records the strip's size, offset and length as the builder laid them out.
        EXPECT_EQ(ctx.raw_width, 48u);
        EXPECT_EQ(ctx.raw_height, 36u);
        EXPECT_EQ(ctx.raw_offset, p.lay.strip_offset);
        EXPECT_EQ(ctx.raw_length, p.lay.strip_length);
    }
}

TEST(ExifDirectory, TypeAndCountConditions)
{
    parsed p;
    build(&p, small_desc("X-T2", true));
    const uint64_t base = p.lay.exif_tiff_offset;
    auto& b = p.bytes;
    put16(b, p.lay.ifd_entries.at(0x0112) + 2, 4, false);  // orientation as LONG: ignored
    put32(b, p.lay.ifd_entries.at(0x0132) + 4, 21, false); // DateTime count 21: ignored
    put32(b, p.lay.ifd_entries.at(0x9003) + 4, 11, false); // count 11: 10 characters
    // Maker note: 0x1403 becomes 0x1444 = 2 (400); the film mode becomes a LONG (ignored).
    const uint64_t dr = p.lay.makernote_entries.at(0x1403);
    put16(b, dr, 0x1444, false);
    put16(b, dr + 8, 2, false);
    put16(b, p.lay.makernote_entries.at(0x1401) + 2, 4, false);
    ASSERT_TRUE(write_bytes(p.path, b));
    open_ctx ctx(p.path);
    ctx.tiff_byte_order = 0x4949;
    // Directory offsets count from the TIFF header at base, so IFD0 is passed as its distance from
    // it; 0x4949 selects little-endian reading to match the patches.
    uint32_t ifd0 = uint32_t(p.lay.ifd0_offset - base);
    parse_exif_ifd(&ctx, base, ifd0);
    EXPECT_STREQ(ctx.make, "FUJIFILM");
    EXPECT_STREQ(ctx.model, "X-T2");
    EXPECT_EQ(ctx.orientation, 0);
    EXPECT_STREQ(ctx.date_time, "");
    EXPECT_STREQ(ctx.date_time_original, "2026:05:04");
    EXPECT_EQ(ctx.iso, 400);
    EXPECT_EQ(ctx.dynamic_range, 400);
    EXPECT_EQ(ctx.film_mode, 0);
    EXPECT_EQ(ctx.rating, 3u);
    EXPECT_FALSE(ctx.makernote); // not asked for
    // With keep_makernote left false, neither the bytes nor their length are recorded.
    EXPECT_EQ(ctx.makernote_length, 0u);
}

TEST(ExifDirectory, LongModelIsCutTo63Characters)
{
    parsed p;
    auto d = small_desc("X-T2", true);
    d.model = "X-T2" + std::string(96, 'x');
    build(&p, d);
    ASSERT_TRUE(write_bytes(p.path, p.bytes));
    open_ctx ctx(p.path);
    ctx.tiff_byte_order = 0x4949;
    parse_exif_ifd(&ctx, p.lay.exif_tiff_offset, uint32_t(p.lay.ifd0_offset - p.lay.exif_tiff_offset));
    // model is char[64], so 63 of the 100 characters plus the terminator fit.
    EXPECT_EQ(std::strlen(ctx.model), 63u);
}

} // namespace
