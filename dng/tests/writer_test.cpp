// The writer's files, checked entry by entry with our own reader and judged
// by exiftool (structure) and LibRaw (pixels).
#include <gtest/gtest.h>

#include <libraw/libraw.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "dng/dng_previews.h"
#include "dng/dng_status.h"
#include "dng/tests/dng_test_files.h"
#include "dng/tests/tiff_test_reader.h"
#include "dng/vx_dng_abort_sniffer.h"
#include "dng/vx_dng_host.h"
#include "platform/dngsdk/dng_exceptions.h"
#include "platform/dngsdk/dng_preview.h"
#include "platform/sysinfo/sysinfo.h"

namespace kv::test {
namespace {

// Codes 3 and 4 are lossy at 8 bits only; any code but 0 is lossless
// otherwise: 3 and 4 at 16 bits (the older compression keys' bit depth 1
// with them), and one the menu never gives (2 or 7, from a hand-edited older
// compression key) too.
const dng_case cases[] = {
    {"u16", 256, 192, 16, 0, false, false},    {"u12_odd_length", 258, 193, 12, 0, true, false},
    {"u10", 300, 200, 10, 0, true, false},     {"u8", 256, 192, 8, 0, true, false},
    {"l16", 256, 192, 16, 1, false, false},    {"l16_wide", 700, 260, 16, 1, false, false},
    {"l14", 300, 200, 14, 1, false, false},    {"l10_lossy_code", 257, 193, 10, 3, false, false},
    {"l8_bytes", 256, 192, 8, 1, true, false}, {"l8_linearized", 300, 200, 8, 1, false, true},
    {"j97", 256, 192, 8, 3, true, false},      {"j92", 300, 200, 8, 4, true, false},
    {"l16_c2", 256, 192, 16, 2, false, false}, {"l14_c7", 300, 200, 14, 7, false, false},
    {"l16_c3", 256, 192, 16, 3, false, false}, {"l16_c4", 300, 200, 16, 4, false, false},
};

// Writes each case of the table with write_case, then checks the file entry by entry with the test
// TIFF reader, has exiftool validate it and, for the cases that qualify, compares LibRaw's
// unpacked samples with make_pattern. Tile sizes and data offsets are worked out here on their
// own, apart from the writer, so a change in its tiling or packing shows up as a mismatch.
// forced_threads sets the process-wide CPU count override and clears it at the end of its scope;
// the thread tests use it to compare the bytes written on 1 and 8 threads, including a pinned hash
// of a file with previews. The cancel test passes abort sniffers and expects the write to end with
// the cancel code.
uint64_t ceil_div(uint64_t a, uint64_t b)
{
    return (a + b - 1) / b;
}

// The tile size the file must use, worked out independently.
void expected_tiles(const dng_case& c, uint32_t& tw, uint32_t& tl)
{
    // Only codes 3 and 4 at 8 bits are lossy, the same rule check_structure uses.
    const bool lossy = c.bits == 8 && (c.code == 3 || c.code == 4);
    // Tile budget in bytes: 786432 for lossy, 196608 for other 8-bit cases, 393216 otherwise.
    const uint64_t budget = (lossy ? 262144 : (c.bits == 8 ? 65536 : 131072)) * 3;
    // Stored bytes per pixel: 3 for byte or linearized images, 6 for 16-bit samples.
    const uint64_t bytes = (c.byte_image || c.linearization) ? 3 : 6;
    const uint64_t samples = budget / bytes;
    // Aims for a square tile: for l16, 393216 / 6 = 65536 pixels gives a side of 256.
    const uint64_t side = uint64_t(std::sqrt(double(samples)) + 0.5);
    const uint64_t w0 = std::min<uint64_t>(side, c.width);
    const uint64_t across = ceil_div(c.width, w0);
    // Splits the width into equal tiles rounded up to a multiple of 16; for l16_wide, a width of
    // 700 needs 3 tiles of 234, rounded up to 240.
    tw = uint32_t(ceil_div(ceil_div(c.width, across), 16) * 16);
    // The length uses the rest of the budget and is at least one row; for l16_wide, 65536 / 240 =
    // 273 exceeds the height of 260, so a single tile row of 260 rounds up to 272, past the
    // image's last row.
    const uint64_t l0 = std::max<uint64_t>(1, std::min<uint64_t>(c.height, samples / tw));
    const uint64_t down = ceil_div(c.height, l0);
    tl = uint32_t(ceil_div(ceil_div(c.height, down), 16) * 16);
}

// Like find, but an absent entry throws with its code, so the test fails with the tag number and
// no null pointer is dereferenced.
const tiff_entry& need(const tiff_ifd& ifd, uint16_t code)
{
    const tiff_entry* e = ifd.find(code);
    if (!e)
        throw std::runtime_error("missing tag " + std::to_string(code));
    return *e;
}

void check_structure(const dng_case& c, const tiff_file& f)
{
    ASSERT_EQ(f.ifds.size(), 1u) << "no previews: one IFD";
    const tiff_ifd& ifd = f.ifds[0];
    EXPECT_EQ(ifd.offset, 8u);
    EXPECT_EQ(ifd.next, 0u);
    // Entries must appear in strictly ascending code order.
    for (size_t i = 1; i < ifd.entries.size(); ++i)
        EXPECT_LT(ifd.entries[i - 1].code, ifd.entries[i].code);
    EXPECT_EQ(ifd.find(330), nullptr);
    EXPECT_EQ(ifd.find(317), nullptr) << "no Predictor";

    const bool lossy = c.bits == 8 && (c.code == 3 || c.code == 4);
    // Code 0 gives 1 (uncompressed); lossless cases use 7 and lossy ones a separate value,
    // whatever code selected them.
    const uint32_t compression = c.code == 0 ? 1 : (lossy ? 34892 : 7);
    EXPECT_EQ(f.ints(need(ifd, 254)), std::vector<uint64_t>{0});
    EXPECT_EQ(f.ints(need(ifd, 256)), std::vector<uint64_t>{c.width});
    EXPECT_EQ(f.ints(need(ifd, 257)), std::vector<uint64_t>{c.height});
    EXPECT_EQ(need(ifd, 258).type, 3);
    EXPECT_EQ(f.ints(need(ifd, 258)), (std::vector<uint64_t>{c.bits, c.bits, c.bits}));
    EXPECT_EQ(f.ints(need(ifd, 259)), std::vector<uint64_t>{compression});
    EXPECT_EQ(f.ints(need(ifd, 262)), std::vector<uint64_t>{34892});
    EXPECT_EQ(f.ints(need(ifd, 277)), std::vector<uint64_t>{3});
    EXPECT_EQ(f.ints(need(ifd, 284)), std::vector<uint64_t>{1});
    // Only bit depths other than 8 and 16 carry this entry.
    EXPECT_EQ(ifd.find(266) != nullptr, c.bits != 8 && c.bits != 16) << "FillOrder";
    EXPECT_EQ(f.ints(need(ifd, 50706)), (std::vector<uint64_t>{1, 5, 0, 0}));
    // The backward version is 1.4 for lossy files and 1.1 otherwise.
    EXPECT_EQ(f.ints(need(ifd, 50707)),
              (lossy ? std::vector<uint64_t>{1, 4, 0, 0} : std::vector<uint64_t>{1, 1, 0, 0}));

    // Metadata entries from the negative.
    EXPECT_EQ(f.text(need(ifd, 50708)), "Fujifilm X-T3");
    EXPECT_EQ(f.text(need(ifd, 50827)), "DSCF0001.RAF");
    EXPECT_EQ(f.ints(need(ifd, 50778)), std::vector<uint64_t>{21});
    const auto cm = f.rationals(need(ifd, 50721));
    ASSERT_EQ(cm.size(), 9u);
    EXPECT_EQ(cm[0], (std::pair<int64_t, int64_t>{11000, 10000}));
    EXPECT_EQ(cm[1], (std::pair<int64_t, int64_t>{-3000, 10000}));
    EXPECT_EQ(cm[6], (std::pair<int64_t, int64_t>{-500, 10000}));
    const auto neutral = f.rationals(need(ifd, 50728));
    EXPECT_EQ(neutral,
              (std::vector<std::pair<int64_t, int64_t>>{{500000, 1000000}, {1000000, 1000000}, {700000, 1000000}}));
    // Black is 64 above 8 bits and 2 at 8 bits, stored as a rational over 256, so 64 reads as
    // 16384/256.
    const int64_t black = c.bits > 8 ? 64 : 2;
    EXPECT_EQ(f.rationals(need(ifd, 50714)), (std::vector<std::pair<int64_t, int64_t>>(3, {black * 256, 256})));
    // With a linearization table white spans the full 16-bit range; otherwise it is the largest
    // value of the bit depth, 4095 at 12 bits.
    const uint64_t white = c.linearization ? 65535 : (1u << c.bits) - 1;
    EXPECT_EQ(f.ints(need(ifd, 50717)), std::vector<uint64_t>(3, white));
    EXPECT_EQ(f.rationals(need(ifd, 50719)), (std::vector<std::pair<int64_t, int64_t>>{{2, 1}, {2, 1}}));
    // An origin of 2, 2 and a size of width minus 4 by height minus 4 leave a 2-pixel margin on
    // every side: 258×193 gives 254×189.
    EXPECT_EQ(f.rationals(need(ifd, 50720)),
              (std::vector<std::pair<int64_t, int64_t>>{{c.width - 4, 1}, {c.height - 4, 1}}));
    EXPECT_EQ(ifd.find(51125), nullptr) << "full user crop is not written";
    EXPECT_EQ(ifd.find(50712) != nullptr, c.linearization);
    EXPECT_EQ(f.ints(need(ifd, 274)), std::vector<uint64_t>{1});

    // Layout: the data area starts right after the IFD, blocks follow each
    // other, and the file ends with the last one.
    const uint64_t ifd_end = 8 + 2 + 12 * uint64_t(ifd.entries.size()) + 4 + [&] {
        uint64_t n = 0;
        for (const auto& e : ifd.entries)
            if (e.bytes.size() > 4)
                n += (e.bytes.size() + 1) & ~uint64_t(1);
        return n;
    }();
    if (c.code == 0) {
        // Bits per row rounded up to whole bytes: u12_odd_length has 258 * 3 * 12 = 9288 bits, so
        // 1161 bytes, and 193 rows make an odd 224073-byte strip that ends the file without
        // padding.
        const uint64_t row = (uint64_t(c.width) * 3 * c.bits + 7) / 8;
        EXPECT_EQ(f.ints(need(ifd, 278)), std::vector<uint64_t>{c.height});
        EXPECT_EQ(f.ints(need(ifd, 273)), std::vector<uint64_t>{ifd_end});
        EXPECT_EQ(f.ints(need(ifd, 279)), std::vector<uint64_t>{row * c.height});
        EXPECT_EQ(f.data.size(), ifd_end + row * c.height) << "no padding after the strip";
        const auto rgb = make_pattern(c.width, c.height, c.bits);
        const auto packed = pack_rows(rgb, c.width, c.height, c.bits);
        // The strip must equal the pattern packed row by row at the case's bit depth.
        EXPECT_EQ(0, std::memcmp(f.data.data() + ifd_end, packed.data(), packed.size()));
        return;
    }
    uint32_t tw, tl;
    expected_tiles(c, tw, tl);
    EXPECT_EQ(f.ints(need(ifd, 322)), std::vector<uint64_t>{tw});
    EXPECT_EQ(f.ints(need(ifd, 323)), std::vector<uint64_t>{tl});
    const auto offsets = f.ints(need(ifd, 324));
    const auto counts = f.ints(need(ifd, 325));
    // One offset per tile: tiles across times tiles down.
    ASSERT_EQ(offsets.size(), ceil_div(c.width, tw) * ceil_div(c.height, tl));
    ASSERT_EQ(counts.size(), offsets.size());
    uint64_t at = ifd_end;
    for (size_t i = 0; i < offsets.size(); ++i) {
        EXPECT_EQ(offsets[i], at) << "tile " << i;
        const uint8_t* t = f.data.data() + offsets[i];
        // Each tile is a whole JPEG stream, with SOI first and EOI last.
        EXPECT_TRUE(t[0] == 0xFF && t[1] == 0xD8 && t[counts[i] - 2] == 0xFF && t[counts[i] - 1] == 0xD9);
        // The frame header: SOF3 with the bit depth and full tile size, or
        // baseline with every component at full resolution.
        const uint8_t* sof = nullptr;
        for (uint64_t k = 2; k + 1 < counts[i]; ++k)
            if (t[k] == 0xFF && (t[k + 1] == 0xC3 || t[k + 1] == 0xC0)) {
                sof = t + k;
                break;
            }
        ASSERT_NE(sof, nullptr);
        // Lossy tiles use the baseline frame at 8 bits and lossless ones SOF3 at the case's depth;
        // height and width give the full tile size even for tiles on the image's edge.
        EXPECT_EQ(sof[1], lossy ? 0xC0 : 0xC3);
        EXPECT_EQ(sof[4], lossy ? 8 : c.bits);
        EXPECT_EQ((sof[5] << 8) | sof[6], int(tl));
        EXPECT_EQ((sof[7] << 8) | sof[8], int(tw));
        EXPECT_EQ(sof[9], 3);
        // Sampling factors of 0x11 mean 1×1 for each of the 3 components, so no component is
        // subsampled.
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(sof[11 + 3 * k], 0x11);
        // Tiles follow each other directly, each odd length padded to even, and the last one ends
        // the file.
        at += counts[i] + (counts[i] & 1);
    }
    EXPECT_EQ(f.data.size(), at);
}

// LibRaw's samples of a linear DNG (4 per pixel) against the pattern.
void check_pixels_with_libraw(const dng_case& c, const std::string& path)
{
    // libraw_close runs on every exit, including a failed ASSERT.
    std::unique_ptr<libraw_data_t, void (*)(libraw_data_t*)> lr(libraw_init(0), libraw_close);
    ASSERT_EQ(libraw_open_file(lr.get(), path.c_str()), 0);
    ASSERT_EQ(libraw_unpack(lr.get()), 0);
    ASSERT_EQ(lr->sizes.raw_width, c.width);
    ASSERT_EQ(lr->sizes.raw_height, c.height);
    // Each color4_image pixel holds four samples; only the first three are compared with the RGB
    // pattern.
    ASSERT_NE(lr->rawdata.color4_image, nullptr);
    const auto rgb = make_pattern(c.width, c.height, c.bits);
    size_t mismatches = 0;
    for (size_t p = 0; p < size_t(c.width) * c.height; ++p)
        for (int k = 0; k < 3; ++k)
            mismatches += lr->rawdata.color4_image[p][k] != rgb[p * 3 + k];
    EXPECT_EQ(mismatches, 0u);
}

class written_file : public ::testing::TestWithParam<dng_case> { };

TEST_P(written_file, has_the_layout_and_pixels_the_judges_accept)
{
    const dng_case& c = GetParam();
    const std::string path = temp_path(std::string(c.name) + ".dng");
    const tiff_file f(write_case(c, path));
    check_structure(c, f);

    // Any warning fails the case even when the verdict is ": OK".
    const std::string verdict = run_command("exiftool -validate -warning -a '" + path + "' 2>&1");
    EXPECT_NE(verdict.find("Validate"), std::string::npos) << verdict;
    EXPECT_NE(verdict.find(": OK"), std::string::npos) << verdict;
    EXPECT_EQ(verdict.find("Warning"), std::string::npos) << verdict;

    // LibRaw checks only uncompressed 16-bit files and lossless files without linearization.
    const bool lossless = c.code != 0 && !(c.bits == 8 && (c.code == 3 || c.code == 4));
    if ((c.code == 0 && c.bits == 16) || (lossless && !c.linearization))
        check_pixels_with_libraw(c, path);
}

INSTANTIATE_TEST_SUITE_P(cases, written_file, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Holds the CPU count override for its lifetime; the destructor clears it with 0, so a failed
// ASSERT inside the scope still restores it.
struct forced_threads {
    explicit forced_threads(int n) { kv::sysinfo::force_active_cpu_count(n); }
    ~forced_threads() { kv::sysinfo::force_active_cpu_count(0); }
};

TEST(writer_threads, same_bytes_with_one_and_eight_threads)
{
    // Cases 5, 6 and 11 are l16_wide with three tiles across, l14 with two, and j92, lossy in a
    // single tile.
    for (const dng_case& c : {cases[5], cases[6], cases[11]}) {
        std::vector<uint8_t> one, eight;
        {
            forced_threads t(1);
            one = write_case(c, temp_path(std::string("t1_") + c.name + ".dng"));
        }
        {
            forced_threads t(8);
            eight = write_case(c, temp_path(std::string("t8_") + c.name + ".dng"));
        }
        EXPECT_EQ(one, eight) << c.name;
    }
}

// Folds in each byte with xor, then multiplies by a fixed odd constant, so changing any byte very
// likely changes the result.
uint64_t fnv1a(const std::vector<uint8_t>& bytes)
{
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : bytes)
        h = (h ^ b) * 1099511628211ull;
    return h;
}

// A whole file with its thumbnail and JPEG preview, rendered from a picture
// large enough to give the thumbnail's pixels boxes of several rows and
// columns. The bytes are pinned: the thread count, and any rework of the
// rendering or tile writing for speed, must leave them as they are.
TEST(writer_threads, file_with_previews_keeps_its_bytes_on_one_and_eight_threads)
{
    // A 1500×1000 16-bit lossless raw image.
    const dng_case c{"previews", 1500, 1000, 16, 1, false, false};
    // A fixed timestamp keeps the dated fields the same from run to run, so the hash can be
    // pinned.
    const auto fixed_time = [] {
        dng_date_time_info t;
        t.year = 2026, t.month = 1, t.day = 1;
        return t;
    };
    for (int threads : {1, 8}) {
        forced_threads t(threads);
        dng_preview_list previews;
        // Stays -1 unless the callback runs, so a callback that never runs fails the check below.
        int rendered = -1;
        const std::vector<uint8_t> bytes =
            write_case(c, temp_path("previews_" + std::to_string(threads) + ".dng"), nullptr, &previews,
                       [&](dng_negative& negative) {
                           vx_dng_host host;
                           rendered = add_previews(host, negative, previews, 1, 0, c.width, fixed_time);
                       });
        ASSERT_EQ(rendered, dng_status_ok);
        ASSERT_EQ(previews.count(), 2u);
        // Both thread counts must match one pinned value, so both files must be byte for byte the
        // same.
        EXPECT_EQ(fnv1a(bytes), 0x6c1a34b4a2819a60ull) << threads << " threads";
    }
}

// Cancels at its n-th sniff, whatever thread asks.
class cancel_after : public dng_abort_sniffer {
public:
    explicit cancel_after(int n) : left_(n) { }
    // Reports that it may be called from several threads; the atomic counter keeps concurrent
    // decrements consistent.
    bool thread_safe() const override { return true; }
    void sniff() override
    {
        // fetch_sub returns the count from before the decrement: with n = 3 the sniffs see 3, 2
        // and 1, so the third throws, and so does each one after it.
        if (left_.fetch_sub(1) <= 1)
            dng_throw(dng_error_user_canceled);
    }

private:
    std::atomic<int> left_;
};

TEST(writer_cancel, a_set_flag_ends_the_write_with_the_cancel_code)
{
    struct run {
        int threads;
        int sniffs_before_cancel; // 0: the flag is already set
        dng_case c;
    };
    // The flag runs cover 1 and 8 threads and include an uncompressed case; the counting runs
    // cancel at the 3rd or 2nd sniff, after the write has begun.
    const run runs[] = {{1, 0, cases[4]}, {8, 0, cases[5]}, {8, 3, cases[5]}, {1, 2, cases[5]}, {8, 0, cases[0]}};
    for (const run& r : runs) {
        forced_threads t(r.threads);
        int32_t flag = 1;
        vx_dng_abort_sniffer flag_sniffer(&flag);
        cancel_after counting(r.sniffs_before_cancel);
        // A nonzero count selects the counting sniffer; 0 selects the sniffer that reads the flag,
        // already set to 1.
        dng_abort_sniffer* sniffer =
            r.sniffs_before_cancel ? static_cast<dng_abort_sniffer*>(&counting) : &flag_sniffer;
        try {
            write_case(r.c, temp_path("cancel.dng"), sniffer);
            // Reached only when the write returns without throwing.
            ADD_FAILURE() << "no cancel with " << r.threads << " threads";
        } catch (const dng_exception& e) {
            EXPECT_EQ(e.error_code(), dng_error_user_canceled);
        }
    }
}

} // namespace
} // namespace kv::test
