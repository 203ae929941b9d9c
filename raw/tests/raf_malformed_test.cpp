// Malformed files, each built by mutating a good synthetic RAF: every one
// must end with its status code (never a crash, a hang or a huge allocation).
#include <cstring>
#include <functional>
#include <gtest/gtest.h>

#include "raw/raw_status.h"
#include "raw/tests/raf_test_util.h"

using namespace kv::rawtest;

namespace {

// A good synthetic RAF kept in memory: its description, its bytes, and the layout that build_raf
// reports. Mutations use the layout to find the offsets they patch.
struct base_file {
    rw::raf_description desc;
    std::vector<uint8_t> bytes;
    rw::raf_layout lay;
};

// Uses EXPECT instead of ASSERT because gtest's fatal assertions only compile in functions that
// return void. A failed build is therefore recorded, but the function still returns.
base_file make_base(rw::raf_description d)
{
    base_file b;
    b.desc = d;
    std::string err;
    b.bytes = rw::build_raf(d, rw::make_scene_mosaic(d), &b.lay, &err);
    EXPECT_FALSE(b.bytes.empty()) << err;
    return b;
}

// The plain X-T2 base carries a vignetting table of 23 entries: a header pair, then eleven pairs
// and eleven more. Both the "vignetting table past the end" case and the truncation cut at
// subifd_data.at(0xF010) + 40 depend on that table being present.
rw::raf_description plain_desc()
{
    auto d = small_desc("X-T2", true, rw::raw_form::plain16, 14, 48, 36);
    d.vignetting = {{3605, 11}};
    for (int i = 1; i <= 11; ++i)
        d.vignetting.push_back({i, 11});
    for (int i = 1; i <= 11; ++i)
        d.vignetting.push_back({95, 1});
    return d;
}

using mutation = std::function<void(std::vector<uint8_t>&, const rw::raf_layout&)>;

// base selects which of the three prebuilt files is copied. mutate patches the copy in place,
// using that file's layout. expect is the status the load must return.
struct malformed_case {
    const char* name;
    int base; // 0 plain X-T2, 1 compressed X-T3, 2 plain X-T3
    mutation mutate;
    int expect;
};

// Offset of a sub-directory entry's value field.
uint64_t sub_value(const rw::raf_layout& l, uint16_t tag)
{
    // A TIFF directory entry is 12 bytes: tag (2), type (2), count (4), value or offset (4). The
    // value field therefore starts 8 bytes into the entry.
    return l.subifd_entries.at(tag) + 8;
}
// The count field starts 4 bytes into the same 12-byte entry.
uint64_t sub_count(const rw::raf_layout& l, uint16_t tag)
{
    return l.subifd_entries.at(tag) + 4;
}

// The first two cases both load fine. They show that the reader ignores the 16th header byte while
// it checks the magic bytes before it.
const malformed_case cases[] = {
    {"good file", 0, [](auto&, auto&) {}, status_ok},
    {"any 16th header byte", 0, [](auto& b, auto&) { b[15] = 'Z'; }, status_ok},
    {"wrong magic", 0, [](auto& b, auto&) { b[3] = 'i'; }, status_unsupported},
    {"truncated header", 0, [](auto& b, auto&) { b.resize(100); }, status_unsupported},
    {"jpeg offset zero", 0, [](auto& b, auto&) { put_be32(b, 84, 0); }, status_unsupported},
    {"jpeg length zero", 0, [](auto& b, auto&) { put_be32(b, 88, 0); }, status_unsupported},
    {"jpeg past the end", 0, [](auto& b, auto&) { put_be32(b, 84, uint32_t(b.size())); }, status_unsupported},
    {"jpeg length wraps 32 bits", 0, [](auto& b, auto&) { put_be32(b, 88, 0xFFFFFFF0u); }, status_unsupported},
    {"no start of image", 0, [](auto& b, auto& l) { b[l.jpeg_offset + 1] = 0xD9; }, status_unsupported},
    {"no Exif", 0, [](auto& b, auto& l) { b[l.jpeg_offset + 6] = 'J'; }, status_unsupported},
    {"tiff magic 43", 0, [](auto& b, auto& l) { put16(b, l.exif_tiff_offset + 2, 43, false); }, status_unsupported},
    {"ifd0 offset past the end", 0,
     [](auto& b, auto& l) { put32(b, l.exif_tiff_offset + 4, uint32_t(b.size()), false); }, status_unsupported},
    {"ifd0 count 256", 0, [](auto& b, auto& l) { put16(b, l.ifd0_offset, 256, false); }, status_unsupported},
    {"make FUJIXXXX", 0,
     [](auto& b, auto& l) {
         // The Make entry's value offset is assembled little-endian, matching the Intel-order Exif
         // TIFF. It is relative to the TIFF header, which is why exif_tiff_offset is added. Only
         // the fifth character of the make is replaced.
         uint64_t e = l.ifd_entries.at(0x010F);
         // The top byte is widened to uint32_t before the shift by 24. A uint8_t promotes to int,
         // and a byte with its high bit set would overflow int when shifted.
         uint32_t off = b[e + 8] | b[e + 9] << 8 | b[e + 10] << 16 | uint32_t(b[e + 11]) << 24;
         b[l.exif_tiff_offset + off + 4] = 'X';
     },
     status_unsupported},
    {"make in lower case", 0,
     [](auto& b, auto& l) {
         uint64_t e = l.ifd_entries.at(0x010F);
         uint32_t off = b[e + 8] | b[e + 9] << 8 | b[e + 10] << 16 | uint32_t(b[e + 11]) << 24;
         // All eight bytes of the make are lower-cased. The expected status_ok shows that the make
         // check ignores case.
         for (int i = 0; i < 8; ++i)
             b[l.exif_tiff_offset + off + i] = uint8_t(std::tolower(b[l.exif_tiff_offset + off + i]));
     },
     status_ok},
    {"model offset past the end", 0,
     [](auto& b, auto& l) { put32(b, l.ifd_entries.at(0x0110) + 8, 0x7FFFFFF0u, false); }, status_unsupported},
    {"cfa header word not zero", 0, [](auto& b, auto& l) { put_be16(b, l.cfa_header_offset, 1); }, status_unsupported},
    {"cfa header count 256", 0, [](auto& b, auto& l) { put_be16(b, l.cfa_header_offset + 2, 256); },
     status_unsupported},
    {"cfa header count 0", 0, [](auto& b, auto& l) { put_be16(b, l.cfa_header_offset + 2, 0); }, status_unsupported},
    {"cfa header entry runs out of the file", 0,
     [](auto& b, auto& l) {
         // The entry's size field becomes 0xFFFF, and the file is cut 64 bytes into the CFA
         // container. The entry's data can then no longer fit inside the file.
         put_be16(b, l.cfa_header_entries.at(0x2FF0) + 2, 0xFFFF);
         b.resize(l.cfa_offset + 64);
     },
     status_unsupported},
    {"cfa header offset past the end", 0, [](auto& b, auto&) { put_be32(b, 92, 0xFFFFFF00u); }, status_unsupported},
    {"cfa container past the end", 0, [](auto& b, auto&) { put_be32(b, 100, uint32_t(b.size())); }, status_unsupported},
    {"cfa container magic", 0, [](auto& b, auto& l) { put_be16(b, l.cfa_offset + 2, 41); }, status_unsupported},
    {"sub-directory count 0", 0, [](auto& b, auto& l) { put_be16(b, l.subifd_offset, 0); }, status_unsupported},
    {"sub-directory count 300", 0, [](auto& b, auto& l) { put_be16(b, l.subifd_offset, 300); }, status_unsupported},
    {"raw width zero", 0, [](auto& b, auto& l) { put_be32(b, sub_value(l, 0xF001), 0); }, status_unsupported},
    {"raw width huge", 0, [](auto& b, auto& l) { put_be32(b, sub_value(l, 0xF001), 0x40000000u); }, status_unsupported},
    {"bit depth zero", 0, [](auto& b, auto& l) { put_be32(b, sub_value(l, 0xF003), 0); }, status_unsupported},
    {"strip offset past the end", 0, [](auto& b, auto& l) { put_be32(b, sub_value(l, 0xF007), uint32_t(b.size())); },
     status_unsupported},
    {"strip length wraps 32 bits", 0, [](auto& b, auto& l) { put_be32(b, sub_value(l, 0xF008), 0xFFFFFF00u); },
     status_unsupported},
    {"strip length fits no form", 0,
     [](auto& b, auto& l) { put_be32(b, sub_value(l, 0xF008), uint32_t(l.strip_length - 2)); }, status_unsupported},
    {"black level above white", 0,
     [](auto& b, auto& l) {
         // All four black values are set to 16383, the 14-bit white level, so black no longer sits
         // below white.
         for (int i = 0; i < 4; ++i)
             put_be32(b, l.subifd_data.at(0xF00A) + 4 * i, 16383);
     },
     status_unsupported},
    // Only the values inside the file are summed (no huge read or hang); their
    // mean lands above the white level here.
    {"black count beyond the file", 0, [](auto& b, auto& l) { put_be32(b, sub_count(l, 0xF00A), 0x3FFFFFFFu); },
     status_unsupported},
    {"crop top beyond the raw height", 0, [](auto& b, auto& l) { put_be16(b, l.cfa_header_entries.at(0x110) + 4, 36); },
     status_unsupported},
    {"raw form code 1", 0, [](auto& b, auto&) { put_be32(b, 108, 1); }, status_unsupported},
    {"raw form code 7", 0, [](auto& b, auto&) { put_be32(b, 108, 7); }, status_unsupported},
    // LibRaw forces its own full size on plain X-T3 files.
    {"LibRaw image size differs", 2, [](auto& b, auto&) { put_be32(b, 108, 2); }, status_libraw_failed},
    {"vignetting table past the end", 0, [](auto& b, auto& l) { put_be32(b, sub_value(l, 0xF010), 0xFFFFFFF0u); },
     status_ok},
    {"compressed good", 1, [](auto&, auto&) {}, status_ok},
    {"compressed stream magic", 1, [](auto& b, auto& l) { b[l.strip_offset] = 0x53; }, status_decoder_init},
    {"compressed size disagrees", 1, [](auto& b, auto& l) { put_be32(b, sub_value(l, 0xF001), 744); },
     status_decoder_init},
    {"compressed stripe cut short", 1,
     [](auto& b, auto& l) { put_be32(b, sub_value(l, 0xF008), uint32_t(l.strip_length / 2)); }, status_decoder_decode},
    // A compressed strip that leaves the file is refused before decoding.
    {"compressed strip length past the end", 1,
     [](auto& b, auto& l) { put_be32(b, sub_value(l, 0xF008), 0xFFFFFF00u); }, status_unsupported},
    {"compressed strip offset past the end", 1,
     [](auto& b, auto& l) { put_be32(b, sub_value(l, 0xF007), uint32_t(b.size()) - 4); }, status_unsupported},
    {"compressed under a Bayer model", 1,
     [](auto& b, auto& l) {
         // Model X-T3 -> X-A5 (a Bayer model) in EXIF: the stream stays X-Trans.
         uint64_t e = l.ifd_entries.at(0x0110);
         uint32_t off = b[e + 8] | b[e + 9] << 8 | b[e + 10] << 16 | uint32_t(b[e + 11]) << 24;
         b[l.exif_tiff_offset + off + 2] = 'A';
         b[l.exif_tiff_offset + off + 3] = '5';
     },
     status_decoder_init},
};

// Each case copies its base bytes, applies the mutation, and overwrites the same m.RAF. It then
// loads the file and checks both the status and that ctx.file is left null, whether the load
// succeeded or failed.
TEST(RafMalformed, EachMutationEndsWithItsStatus)
{
    temp_dir dir;
    const base_file plain = make_base(plain_desc());
    const base_file comp = make_base(small_desc("X-T3", true, rw::raw_form::compressed, 14, 768, 24));
    const base_file xt3 = make_base(small_desc("X-T3", true, rw::raw_form::plain16, 14, 48, 36));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Base 1 is the compressed 768 × 24 X-T3 and base 2 is the plain X-T3. Any other value
        // selects the plain X-T2.
        const base_file& base = c.base == 1 ? comp : (c.base == 2 ? xt3 : plain);
        auto bytes = base.bytes;
        c.mutate(bytes, base.lay);
        const auto path = dir.file("m.RAF");
        ASSERT_TRUE(write_bytes(path, bytes));
        raw_image_context ctx;
        EXPECT_EQ(load(path, &ctx, true, false, true), c.expect);
        // A null file after every outcome, including status_ok, means the loader never leaves its
        // file handle open on return.
        EXPECT_EQ(ctx.file, nullptr);
    }
}

// The plain base is cut at a point inside each structure in turn, from the header through to one
// byte before the strip ends. Every such prefix must be refused as unsupported and must not be
// read past its end.
TEST(RafMalformed, TruncationAtEveryStructureFails)
{
    temp_dir dir;
    const base_file b = make_base(plain_desc());
    const auto& l = b.lay;
    // Each cut falls inside a structure rather than on its boundary. For example, jpeg_offset +
    // jpeg_length - 1 drops only the JPEG's final byte, and the last cut drops only the strip's
    // final byte.
    const uint64_t cuts[] = {16,
                             90,
                             l.jpeg_offset + 3,
                             l.exif_tiff_offset + 4,
                             l.ifd0_offset + 20,
                             l.exif_ifd_offset + 10,
                             l.makernote_offset + 20,
                             l.jpeg_offset + l.jpeg_length - 1,
                             l.cfa_header_offset + 2,
                             l.cfa_header_offset + 30,
                             l.cfa_offset + 4,
                             l.subifd_offset + 30,
                             l.subifd_data.at(0xF010) + 40,
                             l.strip_offset + 1,
                             l.strip_offset + l.strip_length - 1};
    for (uint64_t cut : cuts) {
        SCOPED_TRACE(cut);
        std::vector<uint8_t> t(b.bytes.begin(), b.bytes.begin() + cut);
        ASSERT_TRUE(write_bytes(dir.file("t.RAF"), t));
        raw_image_context ctx;
        EXPECT_EQ(load(dir.file("t.RAF"), &ctx), status_unsupported);
    }
}

// The file zeroes one green term in each white-balance record, sets the exposure-bias denominator
// to 0, and zeroes one aspect term. All of these must leave the defaults in place: white balance
// of 1.0, no aspect cut, and zero exposure offset.
TEST(RafMalformed, ZeroDenominatorsKeepTheDefaults)
{
    temp_dir dir;
    auto d = plain_desc();
    d.wb_grgb_auto[0] = 0;       // 0x2000 first green
    d.wb_grgb[2] = 0;            // 0x2FF0 second green
    d.wb_grb_subifd[0] = 0;      // 0xF00E green
    d.wb_grb_auto_subifd[0] = 0; // 0xF00D green
    d.exposure_bias_num = 3;
    d.exposure_bias_den = 0; // no tag written for 0: patch it below
    d.aspect_a = 0;
    d.aspect_b = 3; // a zero term: no ratio
    rw::raf_layout lay;
    auto bytes = rw::build_raf(d, rw::make_scene_mosaic(d), &lay);
    ASSERT_TRUE(write_bytes(dir.file("z.RAF"), bytes));
    raw_image_context ctx;
    ASSERT_EQ(load(dir.file("z.RAF"), &ctx), status_ok);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ctx.wb_as_shot[i], 1.0f);
        EXPECT_EQ(ctx.wb_auto[i], 1.0f);
    }
    EXPECT_EQ(ctx.aspect_top, 0);
    EXPECT_EQ(ctx.aspect_left, 0);
    // The active area of the 48 × 36 frame, cropped by 2 rows top and bottom and 4 columns at each
    // side: 48 - 8 = 40 and 36 - 4 = 32.
    EXPECT_EQ(ctx.aspect_width, 40);
    EXPECT_EQ(ctx.aspect_height, 32);
    EXPECT_EQ(ctx.exposure_offset, 0.0f);
}

TEST(RafMalformed, MakerNoteLongerThanTheFileIsNotCopied)
{
    temp_dir dir;
    base_file b = make_base(plain_desc());
    auto bytes = b.bytes;
    // The maker-note entry's count field, written little-endian, is raised far past the file size.
    put32(bytes, b.lay.ifd_entries.at(0x927C) + 4, 0x7FFFFFFFu, false);
    ASSERT_TRUE(write_bytes(dir.file("mn.RAF"), bytes));
    raw_image_context ctx;
    ASSERT_EQ(load(dir.file("mn.RAF"), &ctx, true, false, true), status_ok);
    // The oversize maker note is not copied, and its offset and length stay zero. The rating check
    // below shows that parsing of the maker-note settings still goes ahead.
    EXPECT_FALSE(ctx.makernote);
    EXPECT_EQ(ctx.makernote_offset, 0u);
    EXPECT_EQ(ctx.makernote_length, 0u);
    EXPECT_EQ(ctx.rating, 3u); // the maker-note settings are still read

    raw_image_context good;
    ASSERT_TRUE(write_bytes(dir.file("ok.RAF"), b.bytes));
    ASSERT_EQ(load(dir.file("ok.RAF"), &good, true, false, true), status_ok);
    ASSERT_TRUE(good.makernote);
    EXPECT_EQ(good.makernote_offset, b.lay.makernote_offset);
    EXPECT_EQ(good.makernote_length, b.lay.makernote_length);
    // The untouched file yields a copy at the layout's offset and length, starting with the maker
    // note's "FUJIFILM" prefix.
    EXPECT_EQ(0, std::memcmp(good.makernote.get(), "FUJIFILM", 8));
}

// X-Trans mosaics one or two rows tall, one or two columns wide, or 3 × 3. Every sample is 1030,
// just above the 1024 black level, so the dark-sample repair would act everywhere. Each must still
// load with status_ok.
TEST(RafMalformed, TinyXTransMosaicsLoadWithoutRepairOverrun)
{
    temp_dir dir;
    for (auto [w, h] : {std::pair{48u, 1u}, {48u, 2u}, {1u, 36u}, {2u, 36u}, {3u, 3u}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        auto d = small_desc("X-T2", true, rw::raw_form::plain16, 14, w, h);
        // With zero crop and an active area equal to the frame, the repair sees the whole tiny
        // mosaic, including its edges.
        d.crop_top = d.crop_left = 0;
        d.active_height = int(h);
        d.active_width = int(w);
        std::vector<uint16_t> m(size_t(w) * h, 1030); // dark everywhere: the repair would act
        ASSERT_TRUE(rw::write_raf_file(dir.file("tiny.RAF"), d, m));
        raw_image_context ctx;
        EXPECT_EQ(load(dir.file("tiny.RAF"), &ctx), status_ok);
    }
}

} // namespace
