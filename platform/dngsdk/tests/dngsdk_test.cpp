// The DNG layer's building blocks: directories, tile sizing, streams,
// opcode spooling and the lossless coder's edge cases.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/dngsdk/dng_exceptions.h"
#include "platform/dngsdk/dng_host.h"
#include "platform/dngsdk/dng_jpeg.h"
#include "platform/dngsdk/dng_opcode_list.h"
#include "platform/dngsdk/dng_stream.h"
#include "platform/dngsdk/dng_tiff.h"

namespace {

// Runs f and returns the error code of a dng_exception it throws, or dng_error_none when it
// returns; other exception types pass through.
template <typename F>
dng_error_code code_of(F&& f)
{
    try {
        f();
    } catch (const dng_exception& e) {
        return e.error_code();
    }
    return dng_error_none;
}

TEST(dng_tiff_directory, sorts_entries_places_long_values_and_refuses_a_101st)
{
    dng_tag_pool pool;
    dng_tiff_directory d;
    d.add(pool.make<tag_string>(tc::UniqueCameraModel, "Cam")); // 4 bytes: inline
    d.add(pool.make<tag_uint16s>(tc::Orientation, std::vector<uint16_t>{1}));
    d.add(pool.make<tag_string>(tc::Make, "Maker"));                             // 6 bytes
    d.add(pool.make<tag_bytes>(tc::XMP, ttByte, std::vector<uint8_t>(5, 0x41))); // odd: padded
    // The count word (2), four 12-byte entries (48) and the next-IFD offset (4), plus out-of-line
    // values: Make's 6 bytes and XMP's 5 padded to 6, 66 in all. "Cam" with its terminator and the
    // one Orientation value fit the 4-byte value field.
    EXPECT_EQ(d.size(), 2 + 12 * 4 + 4 + 6 + 6u);
    ASSERT_EQ(d.entries(), 4u);
    // Entries come out sorted by tag code, whatever the order of add calls.
    EXPECT_EQ(d.tags()[0]->code(), tc::Make);
    EXPECT_EQ(d.tags()[3]->code(), tc::UniqueCameraModel);

    dng_memory_stream s;
    // Starting at 8, as after an 8-byte TIFF header, makes the value offsets the directory writes
    // absolute positions in the stream.
    s.set_position(8);
    d.put(s);
    const std::vector<uint8_t>& b = s.data();
    ASSERT_EQ(b.size(), 8 + d.size());
    auto u16 = [&](size_t at) { return uint16_t(b[at] | b[at + 1] << 8); };
    auto u32 = [&](size_t at) {
        return uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24);
    };
    EXPECT_EQ(u16(8), 4);
    EXPECT_EQ(u16(10), tc::Make);
    // Entry 0 starts at byte 10: its count at 14 is 6 ("Maker" and terminator), its value offset
    // at 18.
    EXPECT_EQ(u32(14), 6u);
    const uint32_t make_at = u32(18);
    // Out-of-line values start right after the fixed part: 8 + 2 + 48 + 4 = 62.
    EXPECT_EQ(make_at, 8 + 2 + 48 + 4u);
    EXPECT_EQ(0, std::memcmp(&b[make_at], "Maker", 6));
    // Entry 2's value offset sits at 8 + 2 + 24 + 8 = 42 and must be 68, right after Make's 6
    // bytes, with no gap.
    EXPECT_EQ(u32(8 + 2 + 12 * 2 + 8), make_at + 6) << "XMP follows Make";
    EXPECT_EQ(0, std::memcmp(&b[8 + 2 + 12 * 3 + 8], "Cam", 4)) << "short values inline";
    EXPECT_EQ(u32(8 + 2 + 48), 0u) << "no next IFD";

    dng_tiff_directory full;
    for (int i = 0; i < 100; ++i)
        full.add(pool.make<tag_uint16s>(uint16_t(1000 + i), std::vector<uint16_t>{1}));
    // 100 entries fill a directory; the 101st throws dng_error_unknown.
    EXPECT_EQ(code_of([&] { full.add(pool.make<tag_uint16s>(999, std::vector<uint16_t>{1})); }), dng_error_unknown);

    EXPECT_EQ(dng_tiff_directory().size(), 0u);
    // A localized string with a non-ASCII byte is typed ttByte, an all-ASCII one ttAscii.
    EXPECT_EQ(pool.make<tag_string>(tc::LocalizedCameraModel, "Caf\xc3\xa9", true)->type(), ttByte);
    EXPECT_EQ(pool.make<tag_string>(tc::LocalizedCameraModel, "Cafe", true)->type(), ttAscii);
}

TEST(dng_ifd, tile_sizes_from_the_byte_budget)
{
    struct tile_case {
        uint32_t width, height;
        uint64_t budget;
        uint32_t bytes_per_pixel;
        uint32_t tile_width, tile_length, across, down;
    };
    // The grid is ceil(width / tile_width) by ceil(height / tile_length): 6240 / 256 rounds up to
    // 25 and 4160 / 256 to 17. In the first and third rows budget / bytes per pixel is 65536
    // pixels, one 256 × 256 tile.
    const tile_case cases[] = {
        {6240, 4160, 393216, 6, 256, 256, 25, 17}, // lossless, 16-bit image
        {6240, 4160, 786432, 3, 480, 528, 13, 8},  // lossy, 8-bit image
        {6240, 4160, 196608, 3, 256, 256, 25, 17}, // 8-bit lossless from a table-linearized image
        {100, 3000, 393216, 6, 112, 512, 1, 6},    // narrower than one tile side
        {1, 1, 393216, 6, 16, 16, 1, 1},
    };
    for (const tile_case& c : cases) {
        dng_ifd ifd;
        ifd.image_width = c.width;
        ifd.image_length = c.height;
        ifd.find_tile_size(c.budget, c.bytes_per_pixel);
        EXPECT_EQ(ifd.tile_width, c.tile_width) << c.width << "x" << c.height;
        EXPECT_EQ(ifd.tile_length, c.tile_length) << c.width << "x" << c.height;
        EXPECT_EQ(ifd.tiles_across(), c.across);
        EXPECT_EQ(ifd.tiles_down(), c.down);
    }
    dng_ifd empty;
    // With zero width and length there is no tile size to find, and find_tile_size throws.
    EXPECT_EQ(code_of([&] { empty.find_tile_size(393216, 6); }), dng_error_unknown);
}

TEST(dng_stream, buffered_writes_land_in_order_and_big_endian_when_asked)
{
    dng_memory_stream s;
    s.put_uint16(0x0102);
    // Writing at 10 past the end grows the data to 14 bytes. The little-endian default puts 0x02
    // at byte 0 and 0x0D at byte 10; after set_big_endian the word at 2 starts with 0x03.
    s.set_position(10);
    s.put_uint32(0x0A0B0C0D);
    s.set_position(2);
    s.set_big_endian();
    s.put_uint16(0x0304);
    const auto& b = s.data();
    ASSERT_EQ(b.size(), 14u);
    EXPECT_EQ(b[0], 0x02);
    EXPECT_EQ(b[2], 0x03);
    EXPECT_EQ(b[10], 0x0D);
    // Reading 4 bytes from 12 needs bytes 12–15 but only 14 exist, so get throws end of file.
    s.set_position(12);
    uint8_t past[4];
    EXPECT_EQ(code_of([&] { s.get(past, 4); }), dng_error_end_of_file);
}

// An opcode with id 1 whose payload is the four bytes of 0xCAFE, enough to check the spooled
// framing.
class test_opcode : public dng_opcode {
public:
    test_opcode(uint32_t version, uint32_t flags) : dng_opcode(1, version, flags) { }
    void put_data(dng_stream& s) const override { s.put_uint32(0xCAFE); }
};

TEST(dng_opcode_list, spools_big_endian_and_reports_versions)
{
    dng_host host;
    dng_opcode_list list;
    // An empty list spools to no bytes, not even a zero count.
    EXPECT_TRUE(list.spool(host).empty());
    list.append(std::make_unique<test_opcode>(0x01030000, dng_opcode::flag_optional));
    // The list's only opcode is optional; min_version(false) leaves it out and gives 0,
    // min_version(true) counts it and gives its version.
    EXPECT_EQ(list.min_version(false), 0u);
    EXPECT_EQ(list.min_version(true), 0x01030000u);
    const std::vector<uint8_t> b = list.spool(host);
    const std::vector<uint8_t> expected = {0, 0, 0, 1, 0, 0, 0, 1, 1, 3, 0,    0,
                                           0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0xCA, 0xFE};
    EXPECT_EQ(b, expected);
}

TEST(lossless_jpeg, refuses_sizes_it_cannot_code)
{
    std::vector<uint16_t> px(3, 0);
    std::vector<uint8_t> out;
    // A first size argument of 0 or of 70000, or a third argument of 5 where 3 is accepted, each
    // throws dng_error_unknown.
    EXPECT_EQ(code_of([&] { dng_encode_lossless_jpeg(px.data(), 0, 1, 3, 3, 16, out); }), dng_error_unknown);
    EXPECT_EQ(code_of([&] { dng_encode_lossless_jpeg(px.data(), 70000, 1, 3, 3, 16, out); }), dng_error_unknown);
    EXPECT_EQ(code_of([&] { dng_encode_lossless_jpeg(px.data(), 1, 1, 5, 3, 16, out); }), dng_error_unknown);
    // One pixel codes to a complete stream.
    dng_encode_lossless_jpeg(px.data(), 1, 1, 3, 3, 16, out);
    ASSERT_GE(out.size(), 4u);
    // A complete stream starts with the JPEG start-of-image marker FF D8 and ends with the
    // end-of-image marker's D9 byte.
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[1], 0xD8);
    EXPECT_EQ(out[out.size() - 1], 0xD9);
}

} // namespace
