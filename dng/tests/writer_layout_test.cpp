// File layouts beyond the plain raw IFD: previews and sub-IFDs, version
// words from opcodes, optional entries, and the writer's failures.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <memory>

#include "dng/tests/dng_test_files.h"
#include "dng/tests/tiff_test_reader.h"
#include "dng/vx_dng_buffer_image.h"
#include "dng/vx_dng_file_stream.h"
#include "dng/vx_dng_host.h"
#include "dng/vx_dng_image_writer.h"
#include "platform/dngsdk/dng_exceptions.h"
#include "platform/dngsdk/dng_memory.h"
#include "platform/dngsdk/dng_negative.h"
#include "platform/dngsdk/dng_preview.h"
#include "platform/dngsdk/dng_stream.h"

namespace kv::test {
namespace {

// Writes DNG files with the shared write_case helper and reads them back with the test TIFF reader
// to check layouts beyond a single raw IFD. The preview test builds preview lists with
// image_preview, works out where each IFD and data block must sit, and has exiftool validate the
// file. The version and entries tests change the negative through write_case's callback, then
// check which entries appear and what they hold. The failure test calls vx_dng_image_writer
// directly and turns each thrown dng_exception into its code with code_of. lossless16 is the
// 256×192, 16-bit, code 1 case these tests share.
const dng_case lossless16{"l16", 256, 192, 16, 1, false, false};

// Builds a w×h preview of 3-byte pixels that all hold value, either JPEG-encoded or kept as an
// image. dng_rect takes top, left, bottom, right, so h comes before w. The fill value lets a test
// tell previews apart by the first byte of their data.
std::unique_ptr<dng_preview> image_preview(uint32_t w, uint32_t h, uint8_t value, bool jpeg)
{
    auto image =
        std::make_unique<dng_simple_image>(dng_rect(0, 0, int32_t(h), int32_t(w)), 3, ttByte, dng_default_allocator());
    // The size_t cast keeps w * h * 3 in 64-bit arithmetic.
    std::memset(image->buffer().data, value, size_t(w) * h * 3);
    std::unique_ptr<dng_preview> p;
    if (jpeg) {
        auto j = std::make_unique<dng_jpeg_preview>();
        j->encode(*image, 8);
        p = std::move(j);
    } else {
        p = std::make_unique<dng_image_preview>(std::move(image));
    }
    // Constant info fields, so the preview entries come out the same on every run.
    p->info.application_name = "Ostrana Kelvane";
    p->info.application_version = "1.6.7";
    p->info.settings_name = "Default";
    p->info.color_space = 2;
    p->info.date_time = "2026-12-13T09:00:00+00:00";
    return p;
}

// Runs exiftool's validation with stderr merged into the returned text; callers search it for ":
// OK".
std::string exiftool_verdict(const std::string& path)
{
    return run_command("exiftool -validate -warning -a '" + path + "' 2>&1");
}

TEST(writer_previews, the_smallest_preview_is_ifd0_and_the_rest_are_sub_ifds)
{
    // thumbnail is the index of the preview with the smallest area, the one expected in IFD 0.
    struct preview_case {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> sizes;
        size_t thumbnail;
        size_t jpeg; // index of the JPEG preview; none when past the end
    };
    // A jpeg index of 9 is past the end of every size list, so those cases hold no JPEG preview.
    // In equal_areas both previews cover 3072 pixels and the first is expected as thumbnail, so a
    // tie goes to the earlier preview.
    const preview_case cases[] = {
        {"one", {{64, 48}}, 0, 9},
        {"equal_areas", {{64, 48}, {48, 64}}, 0, 9},
        {"smaller_second", {{128, 96}, {32, 24}}, 1, 9},
        {"jpeg_and_thumbnail", {{64, 48}, {320, 240}}, 0, 1},
        {"jpeg_thumbnail", {{128, 96}, {32, 24}}, 1, 1},
    };
    for (const preview_case& c : cases) {
        dng_preview_list list;
        for (size_t i = 0; i < c.sizes.size(); ++i)
            list.append(image_preview(c.sizes[i].first, c.sizes[i].second, uint8_t(10 + i), i == c.jpeg));
        const std::string path = temp_path(std::string("previews_") + c.name + ".dng");
        const tiff_file f(write_case(lossless16, path, nullptr, &list));
        // One IFD per preview plus one for the raw image: the thumbnail is IFD 0, and the raw
        // image and the other previews are sub-IFDs.
        ASSERT_EQ(f.ifds.size(), c.sizes.size() + 1) << c.name;
        const tiff_ifd& ifd0 = f.ifds[0];
        // Entry 254 is 1 in the thumbnail's IFD and 0 in the raw sub-IFD; the width entry must be
        // the thumbnail's width.
        EXPECT_EQ(f.ints(*ifd0.find(254)), std::vector<uint64_t>{1}) << "IFD 0 is the thumbnail";
        EXPECT_EQ(f.ints(*ifd0.find(256)), std::vector<uint64_t>{c.sizes[c.thumbnail].first});
        EXPECT_NE(ifd0.find(50706), nullptr);
        EXPECT_NE(ifd0.find(50721), nullptr) << "metadata stays in IFD 0";
        EXPECT_EQ(ifd0.find(322), nullptr);
        // The sub-IFD list names the raw image and every preview but the thumbnail: sizes.size() -
        // 1 + 1 entries.
        EXPECT_EQ(f.ints(*ifd0.find(330)).size(), c.sizes.size());
        const tiff_ifd& raw = f.ifds[1];
        EXPECT_EQ(f.ints(*raw.find(254)), std::vector<uint64_t>{0}) << "first sub-IFD is the raw image";
        EXPECT_NE(raw.find(322), nullptr);
        EXPECT_NE(raw.find(50714), nullptr) << "levels go with the raw image";
        // IFDs back to back, then thumbnail data, other previews, raw tiles.
        uint64_t at = 8;
        for (const tiff_ifd& ifd : f.ifds) {
            EXPECT_EQ(ifd.offset, at);
            // Each IFD takes a 2-byte count, 12 bytes per entry and a 4-byte next offset, then
            // each value longer than 4 bytes padded to even; 10 entries with one 9-byte value take
            // 2 + 120 + 4 + 10 = 136 bytes.
            uint64_t size = 2 + 12 * uint64_t(ifd.entries.size()) + 4;
            for (const auto& e : ifd.entries)
                if (e.bytes.size() > 4)
                    size += (e.bytes.size() + 1) & ~uint64_t(1);
            at += size;
        }
        // The thumbnail's data start right after the last IFD and its values.
        EXPECT_EQ(f.ints(*ifd0.find(273)), std::vector<uint64_t>{at});
        // Moves at past one IFD's data block, whose length is entry 279. When entry 259 is 7 the
        // block is JPEG and an odd length gets one pad byte, so 1001 bytes move at by 1002; image
        // data are not padded.
        auto advance = [&](const tiff_ifd& ifd) {
            const uint64_t n = f.ints(*ifd.find(279))[0];
            const bool jpeg = f.ints(*ifd.find(259))[0] == 7;
            if (jpeg) {
                EXPECT_EQ(f.data[at], 0xFF) << "JPEG data begin with SOI";
            }
            at += n + (jpeg ? (n & 1) : 0);
        };
        advance(ifd0);
        // f.ifds[1] is the raw image, whose tiles come last, so the remaining previews start at
        // index 2 and follow each other in IFD order.
        for (size_t i = 2; i < f.ifds.size(); ++i) {
            EXPECT_EQ(f.ints(*f.ifds[i].find(273)), std::vector<uint64_t>{at});
            advance(f.ifds[i]);
        }
        // The first raw tile starts where the last preview's data ended.
        EXPECT_EQ(f.ints(*raw.find(324))[0], at);
        // A JPEG thumbnail begins with 0xFF rather than its fill value, so the byte check only
        // fits uncompressed thumbnails.
        if (c.thumbnail != c.jpeg) {
            EXPECT_EQ(f.data[f.ints(*ifd0.find(273))[0]], 10 + c.thumbnail);
        }
        const std::string verdict = exiftool_verdict(path);
        EXPECT_NE(verdict.find(": OK"), std::string::npos) << c.name << "\n" << verdict;
    }
}

// Minimal opcode with a chosen version and flags; its data are one 4-byte value, so a list that
// holds only this opcode is 4 + 16 + 4 bytes.
class opcode_of_version : public dng_opcode {
public:
    opcode_of_version(uint32_t version, uint32_t flags) : dng_opcode(1, version, flags) { }
    void put_data(dng_stream& s) const override { s.put_uint32(7); }
};

TEST(writer_versions, backward_version_follows_required_opcodes)
{
    struct version_case {
        const char* name;
        dng_case c;
        // list selects opcode list 2 or 3 to receive the opcode.
        int list; // 0 none
        uint32_t opcode_version;
        uint32_t flags;
        std::vector<uint64_t> backward, version;
    };
    const dng_case lossy{"j97", 256, 192, 8, 3, true, false};
    // Flags 0 make the opcode required, which raises the backward version to the opcode's version,
    // while flags 1 leave it at 1.1; a 1.6 opcode raises the version entry as well. The lossy
    // 8-bit case already needs 1.4, which is above the opcode's 1.3, so 1.4 stays.
    const version_case cases[] = {
        {"none", lossless16, 0, 0, 0, {1, 1, 0, 0}, {1, 5, 0, 0}},
        {"optional_only", lossless16, 3, 0x01030000, 1, {1, 1, 0, 0}, {1, 5, 0, 0}},
        {"required_1_3", lossless16, 3, 0x01030000, 0, {1, 3, 0, 0}, {1, 5, 0, 0}},
        {"required_1_6", lossless16, 2, 0x01060000, 0, {1, 6, 0, 0}, {1, 6, 0, 0}},
        {"lossy_8_bit", lossy, 3, 0x01030000, 0, {1, 4, 0, 0}, {1, 5, 0, 0}},
    };
    for (const version_case& v : cases) {
        const std::string path = temp_path(std::string("version_") + v.name + ".dng");
        // The callback edits the negative before it is written.
        const tiff_file f(write_case(v.c, path, nullptr, nullptr, [&](dng_negative& n) {
            if (v.list == 2)
                n.opcode_list2().append(std::make_unique<opcode_of_version>(v.opcode_version, v.flags));
            if (v.list == 3)
                n.opcode_list3().append(std::make_unique<opcode_of_version>(v.opcode_version, v.flags));
        }));
        EXPECT_EQ(f.ints(*f.ifds[0].find(50707)), v.backward) << v.name;
        EXPECT_EQ(f.ints(*f.ifds[0].find(50706)), v.version) << v.name;
        // List 2 is expected in entry 51009 and list 3 in 51022; with no list, either code must be
        // absent.
        const tiff_entry* list = f.ifds[0].find(v.list == 2 ? 51009 : 51022);
        ASSERT_EQ(list != nullptr, v.list != 0) << v.name;
        if (list) {
            EXPECT_EQ(list->type, 7);
            // A 4-byte opcode count, a 16-byte opcode header and the 4 data bytes from put_data.
            EXPECT_EQ(list->bytes.size(), 4u + 16 + 4);
            EXPECT_EQ(list->bytes[3], 1) << "count, big-endian";
        }
    }
}

TEST(writer_entries, optional_entries_appear_when_their_values_ask)
{
    const std::string path = temp_path("entries.dng");
    const tiff_file f(write_case(lossless16, path, nullptr, nullptr, [](dng_negative& n) {
        // A crop inset by 1/8 on two sides is not the full frame, so entry 51125 must be written.
        n.set_default_user_crop(dng_urational(1, 8), dng_urational(0, 1), dng_urational(7, 8), dng_urational(1, 1));
        // The name holds a two-byte UTF-8 character, which makes the writer store it as BYTE
        // rather than ASCII.
        n.set_local_name("Caf\xc3\xa9 X-T3");
        // Even a zero radius is expected as an entry, read back as 0/1.
        n.set_chroma_blur_radius(dng_urational(0, 1));
        // dng_point takes v, then h, so the entry reads 200, then 100.
        n.set_original_default_final_size(dng_point(100, 200));
        // An empty analog balance still leaves three 1.0 values in the file, read back as
        // 1000000/1000000.
        n.set_analog_balance(dng_vector());
        dng_matrix cal(3, 3);
        cal[0][0] = cal[1][1] = cal[2][2] = 1.0;
        n.set_camera_calibration1(cal);
        n.set_camera_calibration_signature("com.kelvane.test");
    }));
    const tiff_ifd& ifd = f.ifds[0];
    EXPECT_EQ(f.rationals(*ifd.find(51125)),
              (std::vector<std::pair<int64_t, int64_t>>{{1, 8}, {0, 1}, {7, 8}, {1, 1}}));
    EXPECT_EQ(ifd.find(50709)->type, 1) << "LocalizedCameraModel with UTF-8 is BYTE";
    EXPECT_EQ(ifd.find(50708)->type, 2);
    EXPECT_EQ(f.rationals(*ifd.find(50737)), (std::vector<std::pair<int64_t, int64_t>>{{0, 1}}));
    EXPECT_EQ(f.ints(*ifd.find(51089)), (std::vector<uint64_t>{200, 100}));
    // The best-quality size and crop still match the default final size.
    EXPECT_EQ(ifd.find(51090), nullptr);
    EXPECT_EQ(ifd.find(51091), nullptr);
    EXPECT_EQ(f.rationals(*ifd.find(50727)), (std::vector<std::pair<int64_t, int64_t>>(3, {1000000, 1000000})));
    EXPECT_NE(ifd.find(50723), nullptr);
    EXPECT_NE(ifd.find(50931), nullptr);
    EXPECT_NE(exiftool_verdict(path).find(": OK"), std::string::npos) << exiftool_verdict(path);

    // The defaults leave the optional ones out.
    const tiff_file plain(write_case(lossless16, temp_path("plain.dng")));
    // None of the optional codes checked above may appear when the negative keeps its defaults.
    for (uint16_t code : {51125, 50709, 50737, 51089, 51090, 51091, 50723, 50931})
        EXPECT_EQ(plain.ifds[0].find(code), nullptr) << code;
}

// Runs f and returns the code of a thrown dng_exception, printing its text first when it has any,
// or dng_error_none when f returns. Exceptions of other types pass through.
template <typename F>
dng_error_code code_of(F&& f)
{
    try {
        f();
    } catch (const dng_exception& e) {
        if (!e.message().empty())
            std::printf("%s\n", e.what());
        return e.error_code();
    }
    return dng_error_none;
}

// A stream that keeps nothing but its length.
class discarding_stream : public dng_stream {
protected:
    // Every read throws, so the writer has to produce the file by writes alone.
    uint64_t do_get_length() override { return length_; }
    void do_read(void*, uint32_t, uint64_t) override { dng_throw(dng_error_read_file); }
    // No bytes are kept: only the furthest end written and the lowest offset written, so one write
    // at offset 0 drops lowest_ to 0.
    void do_write(const void*, uint32_t count, uint64_t offset) override
    {
        length_ = std::max(length_, offset + count);
        lowest_ = std::min(lowest_, offset);
    }

private:
    uint64_t length_ = 0;
    // Starts at UINT64_MAX so the first write lowers it; with no writes it stays there.
    uint64_t lowest_ = UINT64_MAX;

public:
    uint64_t lowest_offset() const { return lowest_; }
};

TEST(writer_failures, each_failure_has_its_code)
{
    // The uncompressed strip must match the image.
    vx_dng_host host;
    dng_negative negative(host);
    // 64×64 RGB pixels of 2 bytes each: 64 * 64 * 6 = 24576 bytes of strip data.
    std::vector<uint16_t> rgb(64 * 64 * 3);
    negative.set_stage3_image(
        std::make_unique<vx_dng_buffer_image>(dng_rect(0, 0, 64, 64), 3, ttShort, rgb.data(), 0, false));
    negative.set_color_channels(3);
    dng_metadata metadata;
    vx_dng_image_writer writer;
    // Writes n with rgb as its uncompressed strip; the strip length is passed separately so a test
    // can give a wrong one.
    auto write = [&](dng_stream& s, uint32_t length, const dng_negative& n) {
        writer.write_dng_to_stream(host, s, n, metadata, nullptr, dng_version_1_1_0_0, dng_version_1_4_0_0, true, 16, 0,
                                   reinterpret_cast<const uint8_t*>(rgb.data()), length);
    };
    {
        dng_memory_stream s;
        // 24575 bytes, one short of the image, fails with the bad-format code.
        EXPECT_EQ(code_of([&] { write(s, 64 * 64 * 6 - 1, negative); }), dng_error_bad_format);
    }
    {
        dng_memory_stream s;
        // A negative with no image fails with the generic code.
        dng_negative empty(host);
        EXPECT_EQ(code_of([&] { write(s, 64 * 64 * 6, empty); }), dng_error_unknown);
    }
    // A disk that fills up.
    EXPECT_EQ(code_of([&] {
                  // Opening /dev/full succeeds, but every write fails for lack of space; close
                  // runs inside the measured call, so an error raised there is caught as well.
                  vx_dng_file_stream s(std::fopen("/dev/full", "wb"));
                  write(s, 64 * 64 * 6, negative);
                  s.close();
              }),
              dng_error_write_file);

    // A file that would reach 4 GiB fails after its data and before its
    // header: 65535 × 10922 pixels of 16-bit RGB plus 400 KB of private data.
    const uint32_t w = 65535, h = 10922;
    // 65535 * 10922 * 6 = 4294639620 bytes, 327676 below 2^32, so the pixels alone fit 32-bit
    // offsets and the 400000 private bytes push the file past them.
    const uint64_t bytes = uint64_t(w) * 6 * h;
    // An anonymous mapping with MAP_NORESERVE reads as zeros and commits memory only for the pages
    // touched, so the 4 GiB of pixels need no filling.
    void* big = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(big, MAP_FAILED);
    dng_negative huge(host);
    huge.set_stage3_image(std::make_unique<vx_dng_buffer_image>(dng_rect(0, 0, h, w), 3, ttShort, big, 0, false));
    auto block = dng_default_allocator().allocate(400000);
    std::memset(block->buffer(), 0, 400000);
    huge.set_private_data(std::move(block));
    discarding_stream s;
    EXPECT_EQ(code_of([&] {
                  writer.write_dng_to_stream(host, s, huge, metadata, nullptr, dng_version_1_1_0_0, dng_version_1_4_0_0,
                                             true, 16, 0, static_cast<const uint8_t*>(big), uint32_t(bytes));
              }),
              dng_error_image_too_big_dng);
    EXPECT_GT(s.lowest_offset(), 0u) << "only the data area was written, not the header";
    munmap(big, bytes);
}

} // namespace
} // namespace kv::test
