// The EXIF block parser and both directions of the EXIF <-> XMP mapping,
// on small blocks built here in either byte order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/xmp/exif_map.h"

namespace {

using namespace kv::xmp;

// Builds a TIFF block: IFD 0 at offset 8, then the Exif and GPS directories,
// each entry's long value right after its directory.
struct entry {
    // The tag, type and count are written into the directory exactly as given. Nothing checks that
    // count × type-size matches value.size(), so a case can declare a count its bytes do not back.
    uint16_t tag, type;
    uint32_t count;
    // The builder only pads or copies these bytes. Multi-byte values must come from u16, u32 or
    // rationals of a builder with the same byte order as the one that builds the block.
    std::vector<uint8_t> value; // already in the block's byte order
    // With the override, the four value bytes hold `offset` even when the value would fit inline.
    // That lets a case point an entry's value anywhere, including past the end of the block.
    bool value_offset_override = false;
    uint32_t offset = 0; // with the override: the value offset written
};

// Builds a TIFF block from three entry lists. The big flag fixes the byte order both of the header
// and of every number the helper methods encode, so entries made by one builder belong in blocks
// built by a builder with the same flag.
class block_builder {
public:
    explicit block_builder(bool big) : big_(big) { }

    // Two bytes, high byte first when big-endian: 0x002A gives 00 2A big-endian and 2A 00
    // little-endian.
    std::vector<uint8_t> u16(uint16_t v) const
    {
        return big_ ? std::vector<uint8_t>{uint8_t(v >> 8), uint8_t(v)}
                    : std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8)};
    }
    std::vector<uint8_t> u32(uint32_t v) const
    {
        // Little-endian first; reversing the four bytes gives the big-endian form, so 8 becomes 08
        // 00 00 00 or 00 00 00 08.
        std::vector<uint8_t> b = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        if (big_)
            std::reverse(b.begin(), b.end());
        return b;
    }
    // Eight bytes per pair, numerator then denominator, with no type attached. The caller's entry
    // decides whether the pairs read as RATIONAL or SRATIONAL.
    std::vector<uint8_t> rationals(std::initializer_list<std::pair<int64_t, int64_t>> v) const
    {
        std::vector<uint8_t> b;
        for (auto [n, d] : v) {
            // The casts keep the low 32 bits in two's complement, so a numerator of -2 is written
            // as 0xFFFFFFFE. Only an SRATIONAL reading turns it back into -2.
            auto x = u32(uint32_t(n)), y = u32(uint32_t(d));
            b.insert(b.end(), x.begin(), x.end());
            b.insert(b.end(), y.begin(), y.end());
        }
        return b;
    }
    // An ASCII entry whose count includes the terminating zero when `terminated` is set: "S" gives
    // count 2 and fits inline, while "X-T3" gives count 5 and goes to the data area.
    static entry text(uint16_t tag, const std::string& s, bool terminated = true)
    {
        std::vector<uint8_t> b(s.begin(), s.end());
        if (terminated)
            b.push_back(0);
        return {tag, exif_ascii, uint32_t(b.size()), b};
    }
    // One SHORT per value, two bytes each, so a single value fits inline and three or more do not.
    entry shorts(uint16_t tag, std::initializer_list<uint16_t> v) const
    {
        std::vector<uint8_t> b;
        for (uint16_t x : v) {
            auto y = u16(x);
            b.insert(b.end(), y.begin(), y.end());
        }
        return {tag, exif_short, uint32_t(v.size()), b};
    }
    // The type defaults to RATIONAL; pass exif_srational for signed values such as the exposure
    // bias.
    entry rational(uint16_t tag, std::initializer_list<std::pair<int64_t, int64_t>> v,
                   uint16_t type = exif_rational) const
    {
        return {tag, type, uint32_t(v.size()), rationals(v)};
    }

    std::vector<entry> ifd0, exif, gps;

    // The layout is header, IFD 0 with its data, then the Exif directory with its data, then the
    // GPS directory with its data. Each directory's next-IFD link is zero, and the only links
    // between them are the two pointer entries.
    std::string build() const
    {
        // Byte order mark, then 42, then offset 8 for IFD 0, all in the builder's order.
        std::vector<uint8_t> out = big_ ? std::vector<uint8_t>{'M', 'M'} : std::vector<uint8_t>{'I', 'I'};
        append(out, u16(42));
        append(out, u32(8));
        // The Exif and GPS pointer entries go after the caller's IFD 0 entries. Each starts as a
        // zero LONG whose value slot is patched once the target directory's offset is known.
        std::vector<entry> zero = ifd0;
        // Index in pointer_pos of the first pointer entry. write_dir records a slot for every
        // entry of IFD 0, so the caller's own entries come first.
        const size_t pointers_at = zero.size();
        if (!exif.empty())
            zero.push_back({0x8769, exif_long, 1, u32(0)});
        if (!gps.empty())
            zero.push_back({0x8825, exif_long, 1, u32(0)});
        std::vector<size_t> pointer_pos;
        write_dir(out, zero, &pointer_pos);
        // k advances once per pointer actually added, so the GPS pointer is found at pointers_at
        // when there is no Exif directory.
        size_t k = pointers_at;
        if (!exif.empty()) {
            // The directory about to be written starts at the current end of the buffer, which is
            // where its pointer must lead.
            put32(out, pointer_pos[k++], uint32_t(out.size()));
            write_dir(out, exif, nullptr);
        }
        if (!gps.empty()) {
            put32(out, pointer_pos[k++], uint32_t(out.size()));
            write_dir(out, gps, nullptr);
        }
        return std::string(out.begin(), out.end());
    }

private:
    static void append(std::vector<uint8_t>& out, const std::vector<uint8_t>& b)
    {
        out.insert(out.end(), b.begin(), b.end());
    }
    // Overwrites four bytes in place; `at` must already lie within the buffer, which holds for the
    // slots write_dir recorded.
    void put32(std::vector<uint8_t>& out, size_t at, uint32_t v) const
    {
        auto b = u32(v);
        std::copy(b.begin(), b.end(), out.begin() + long(at));
    }
    // Entries in the order given; value positions recorded for pointer fix-ups.
    void write_dir(std::vector<uint8_t>& out, const std::vector<entry>& entries, std::vector<size_t>* value_pos) const
    {
        // Writes the entry count, one 12-byte record per entry, a zero next-IFD link and then the
        // data area for values longer than four bytes.
        const size_t start = out.size();
        append(out, u16(uint16_t(entries.size())));
        // The data area starts right after the directory. For the camera block's IFD 0, six
        // entries starting at 8 give 8 + 2 + 72 + 4 = 86.
        size_t data_at = start + 2 + 12 * entries.size() + 4;
        std::vector<uint8_t> data;
        for (const entry& e : entries) {
            append(out, u16(e.tag));
            append(out, u16(e.type));
            append(out, u32(e.count));
            // The recorded position is that of the four value bytes, the slot that put32 later
            // patches for a pointer entry.
            if (value_pos)
                value_pos->push_back(out.size());
            if (e.value_offset_override) {
                append(out, u32(e.offset));
            } else if (e.value.size() <= 4) {
                // Short values sit inline, left-justified and zero-padded to four bytes; a
                // one-byte value 1 becomes 01 00 00 00.
                std::vector<uint8_t> v = e.value;
                v.resize(4);
                append(out, v);
            } else {
                // Long values get the offset of their place in the data area. The offset is
                // absolute from the block's start because data_at already counts everything before
                // the data.
                append(out, u32(uint32_t(data_at + data.size())));
                data.insert(data.end(), e.value.begin(), e.value.end());
                // Each value is padded to an even length so the next one starts on a word
                // boundary. The camera IFD 0's texts take 10 + 6 + 20 + 10 = 46 bytes, ending the
                // directory at 132.
                if (data.size() & 1)
                    data.push_back(0);
            }
        }
        // A zero next-IFD link: the parser reaches the Exif and GPS directories only through the
        // pointer entries.
        append(out, u32(0));
        append(out, data);
    }

    bool big_;
};

std::string prop(const xmp_meta& m, const char* ns, const std::string& path)
{
    std::string v;
    // "<absent>" stands for a property that get_property does not report, so one string comparison
    // covers both a value and its absence.
    return m.get_property(ns, path, &v) ? v : "<absent>";
}

// A block shaped like a camera's, with entries in ascending tag order in each directory. Its
// expectations below trace every mapping: rationals as n/d, dates with sub-seconds and offset,
// flash bits, lens range, and GPS coordinates and time.
block_builder camera_block(bool big)
{
    block_builder b(big);
    b.ifd0 = {block_builder::text(0x010F, "FUJIFILM"), block_builder::text(0x0110, "X-T3"),
              block_builder::text(0x0132, "2026:05:04 10:11:12"), block_builder::text(0x013B, "Jane Doe")};
    b.exif = {b.rational(0x829A, {{1, 250}}),
              b.rational(0x829D, {{28, 10}}),
              b.shorts(0x8827, {400}),
              b.shorts(0x8830, {1}),
              {0x9000, exif_undefined, 4, {'0', '2', '3', '2'}},
              block_builder::text(0x9003, "2026:05:04 10:11:12"),
              block_builder::text(0x9011, "-05:30"),
              b.rational(0x9204, {{-2, 3}}, exif_srational),
              b.shorts(0x9209, {0x19}),
              block_builder::text(0x9291, "07"),
              b.rational(0xA432, {{18, 1}, {55, 1}, {28, 10}, {4, 1}}),
              block_builder::text(0xA434, "XF18-55mm")};
    b.gps = {{0x0000, exif_byte, 4, {2, 3, 0, 0}},
             block_builder::text(0x0001, "S"),
             b.rational(0x0002, {{33, 1}, {52, 1}, {30, 1}}),
             block_builder::text(0x0003, "E"),
             b.rational(0x0004, {{151, 1}, {12, 1}, {3, 2}}),
             b.rational(0x0007, {{23, 1}, {59, 1}, {595, 100}}),
             block_builder::text(0x001D, "2026:05:04")};
    return b;
}

// The same entries built in each byte order must give identical XMP, so any byte-order slip in the
// parser shows up as a difference between the two passes.
TEST(ExifImport, BothByteOrdersGiveTheSameXmp)
{
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        exif_block block;
        ASSERT_TRUE(parse_exif_block(camera_block(big).build(), &block));
        xmp_meta m;
        import_exif(block, &m);
        EXPECT_EQ(prop(m, ns_tiff, "Make"), "FUJIFILM");
        EXPECT_EQ(prop(m, ns_tiff, "Artist"), "Jane Doe");
        EXPECT_EQ(prop(m, ns_xmp, "ModifyDate"), "2026-05-04T10:11:12");
        EXPECT_EQ(prop(m, ns_exif, "ExposureTime"), "1/250");
        EXPECT_EQ(prop(m, ns_exif, "FNumber"), "28/10");
        EXPECT_EQ(prop(m, ns_exif, "ISOSpeedRatings[1]"), "400");
        EXPECT_EQ(prop(m, ns_exif_ex, "SensitivityType"), "1");
        EXPECT_EQ(prop(m, ns_exif, "ExifVersion"), "0232");
        // The date text, the "07" sub-seconds and the "-05:30" offset entry combine into one ISO
        // 8601 value, and photoshop:DateCreated receives the same value.
        EXPECT_EQ(prop(m, ns_exif, "DateTimeOriginal"), "2026-05-04T10:11:12.07-05:30");
        EXPECT_EQ(prop(m, ns_photoshop, "DateCreated"), "2026-05-04T10:11:12.07-05:30");
        // The SRATIONAL numerator was written as 0xFFFFFFFE; reading it as signed gives the "-2/3"
        // text.
        EXPECT_EQ(prop(m, ns_exif, "ExposureBiasValue"), "-2/3");
        // The SHORT 0x19 is 1 + 0x18: bit 0 sets Fired, and bits 3–4 hold 3, which gives Mode 3.
        EXPECT_EQ(prop(m, ns_exif, "Flash/exif:Fired"), "True");
        EXPECT_EQ(prop(m, ns_exif, "Flash/exif:Mode"), "3");
        // The four lens-range rationals become one space-separated text of n/d values, not an
        // array.
        EXPECT_EQ(prop(m, ns_exif_ex, "LensSpecification"), "18/1 55/1 28/10 4/1");
        EXPECT_EQ(prop(m, ns_exif_ex, "LensModel"), "XF18-55mm");
        EXPECT_EQ(prop(m, ns_exif, "GPSVersionID"), "2.3.0.0");
        // 30 seconds is 0.5 minute, so 33° 52′ 30″ with reference "S" becomes 52.50000000 minutes,
        // with eight decimals and the reference letter appended.
        EXPECT_EQ(prop(m, ns_exif, "GPSLatitude"), "33,52.50000000S");
        // 3/2 seconds is 1.5 s = 0.025 minute, so the minutes become 12.02500000.
        EXPECT_EQ(prop(m, ns_exif, "GPSLongitude"), "151,12.02500000E");
        // The GPS time needs the GPS date entry. The 595/100 seconds become .950 and the value is
        // given as UTC with "Z".
        EXPECT_EQ(prop(m, ns_exif, "GPSTimeStamp"), "2026-05-04T23:59:05.950Z");
    }
}

// Properties already in the packet block their EXIF counterparts, while properties the packet
// lacks are still filled from the block.
TEST(ExifImport, ThePacketsOwnValuesWin)
{
    exif_block block;
    ASSERT_TRUE(parse_exif_block(camera_block(false).build(), &block));
    xmp_meta m;
    m.set_property(ns_exif, "ExposureTime", "1/8000");
    m.set_property(ns_tiff, "Make", "Packet");
    import_exif(block, &m);
    EXPECT_EQ(prop(m, ns_exif, "ExposureTime"), "1/8000");
    EXPECT_EQ(prop(m, ns_tiff, "Make"), "Packet");
    EXPECT_EQ(prop(m, ns_exif, "FNumber"), "28/10");
}

// Each broken entry is dropped on its own, and the entries after it in the same directory still
// import.
TEST(ExifImport, DamagedValuesAreSkippedOneByOne)
{
    block_builder b(false);
    entry beyond = block_builder::text(0xA434, "far away lens");
    beyond.value_offset_override = true;
    // The offset lies far past the block's end, so this entry is skipped while the LensMake entry
    // after it still imports.
    beyond.offset = 0x7FFFFFF0;
    entry huge_count = b.rational(0x829D, {{28, 10}});
    // The value bytes are still the eight of one rational; only the declared size overflows, and
    // the parser drops the entry instead of reading a wrapped length.
    huge_count.count = 0x40000000; // count × 8 bytes overflows 32 bits
    b.ifd0 = {block_builder::text(0x010F, "FUJIFILM")};
    // A zero denominator in a value that needs one drops ExposureTime entirely rather than writing
    // "1/0".
    b.exif = {b.rational(0x829A, {{1, 0}}), // zero denominator
              huge_count,
              block_builder::text(0x8824, "abc", false), // no terminator
              b.shorts(0x8822, {2}),
              b.shorts(0x8822, {7}),                  // repeated: the first counts
              block_builder::text(0xA430, "Ren\xe9"), // Latin-1
              {0x9999, 99, 1, {0, 0, 0, 0}},          // unknown type
              beyond,
              block_builder::text(0xA433, "Lens Co")};
    exif_block block;
    ASSERT_TRUE(parse_exif_block(b.build(), &block));
    xmp_meta m;
    import_exif(block, &m);
    EXPECT_EQ(prop(m, ns_exif, "ExposureTime"), "<absent>");
    EXPECT_EQ(prop(m, ns_exif, "FNumber"), "<absent>");
    // A text without its terminating zero still imports, taking all `count` bytes.
    EXPECT_EQ(prop(m, ns_exif, "SpectralSensitivity"), "abc");
    EXPECT_EQ(prop(m, ns_exif, "ExposureProgram"), "2");
    // Bytes that are not UTF-8 are read as Latin-1 and stored as UTF-8: E9 becomes C3 A9.
    EXPECT_EQ(prop(m, ns_exif_ex, "CameraOwnerName"), "Ren\xc3\xa9");
    EXPECT_EQ(prop(m, ns_exif_ex, "LensModel"), "<absent>");
    EXPECT_EQ(prop(m, ns_exif_ex, "LensMake"), "Lens Co");
}

// Header faults make parse_exif_block return false and leave every map empty, so a caller that
// imports only on true imports nothing.
TEST(ExifImport, BrokenHeadersImportNothing)
{
    const std::string good = camera_block(false).build();
    struct tc {
        const char* what;
        std::string bytes;
    };
    std::string bad_magic = good;
    // Byte 2 is the low byte of the little-endian 42, so the magic number reads 43.
    bad_magic[2] = 43;
    std::string ifd_beyond = good;
    // With byte 7 as well, the IFD 0 offset becomes 0x7F0000F0, far beyond the block.
    ifd_beyond[4] = '\xF0';
    ifd_beyond[7] = '\x7F';
    std::string too_many = good;
    // Bytes 8–9 are IFD 0's entry count, now 65535; 12 bytes per entry exceed the block.
    too_many[8] = '\xFF';
    too_many[9] = '\xFF';
    const tc cases[] = {
        {"empty", ""},
        {"short", "II*"},
        {"byte order", "XX" + good.substr(2)},
        {"magic", bad_magic},
        {"IFD 0 beyond the block", ifd_beyond},
        {"absurd entry count", too_many},
    };
    for (const tc& c : cases) {
        exif_block block;
        EXPECT_FALSE(parse_exif_block(c.bytes, &block)) << c.what;
        // A failed parse must not leave partial directories behind.
        EXPECT_TRUE(block.ifd0.empty() && block.exif.empty() && block.gps.empty()) << c.what;
    }
    // A truncated block keeps IFD 0 but loses the directories it cannot reach.
    exif_block block;
    // 140 bytes keep IFD 0 whole, since it ends at 132. The Exif directory at 132 is cut off
    // inside its first record, and the GPS directory lies entirely past the end.
    ASSERT_TRUE(parse_exif_block(good.substr(0, 140), &block));
    EXPECT_FALSE(block.ifd0.empty());
    EXPECT_TRUE(block.gps.empty());
}

// First field with the tag, or null. Tests compare against null or check it before dereferencing,
// except where the expectation guarantees the field.
const exif_field* find(const std::vector<exif_field>& list, uint16_t tag)
{
    for (const exif_field& f : list)
        if (f.tag == tag)
            return &f;
    return nullptr;
}

// Importing the big-endian camera block and exporting again must give back the original TIFF
// values, with only the documented rescaling of GPS values.
TEST(ExifExport, ImportedBlockComesBackEntryForEntry)
{
    exif_block block;
    ASSERT_TRUE(parse_exif_block(camera_block(true).build(), &block));
    xmp_meta m;
    import_exif(block, &m);
    const exif_fields out = export_exif(m);

    ASSERT_TRUE(find(out.ifd0, 0x0132));
    EXPECT_EQ(find(out.ifd0, 0x0132)->bytes, "2026:05:04 10:11:12");
    EXPECT_EQ(find(out.exif, 0x829A)->rationals, (std::vector<std::pair<int64_t, int64_t>>{{1, 250}}));
    EXPECT_EQ(find(out.exif, 0x9204)->type, exif_srational);
    EXPECT_EQ(find(out.exif, 0x9204)->rationals, (std::vector<std::pair<int64_t, int64_t>>{{-2, 3}}));
    EXPECT_EQ(find(out.exif, 0x8827)->values, std::vector<uint32_t>{400});
    EXPECT_EQ(find(out.exif, 0x9209)->values, std::vector<uint32_t>{0x19});
    EXPECT_EQ(find(out.exif, 0x9003)->bytes, "2026:05:04 10:11:12");
    EXPECT_EQ(find(out.exif, 0x9291)->bytes, "07");
    EXPECT_EQ(find(out.exif, 0x9011)->bytes, "-05:30");
    EXPECT_EQ(find(out.exif, 0xA432)->rationals.size(), 4u);
    EXPECT_EQ(find(out.gps, 0x0001)->bytes, "S");
    // The seconds come back through the decimal minutes 52.50000000: 0.5 minute is 30 s, written
    // with a denominator of 10000 as 300000/10000.
    EXPECT_EQ(find(out.gps, 0x0002)->rationals,
              (std::vector<std::pair<int64_t, int64_t>>{{33, 1}, {52, 1}, {300000, 10000}}));
    // The XMP time kept three fractional digits, .950, so the seconds return as 5950/1000.
    EXPECT_EQ(find(out.gps, 0x0007)->rationals,
              (std::vector<std::pair<int64_t, int64_t>>{{23, 1}, {59, 1}, {5950, 1000}}));
    EXPECT_EQ(find(out.gps, 0x001D)->bytes, "2026:05:04");
    // Every directory of the export must be in strictly ascending tag order, which also rules out
    // duplicate tags.
    for (const auto* list : {&out.ifd0, &out.exif, &out.gps})
        for (size_t i = 1; i < list->size(); ++i)
            EXPECT_LT((*list)[i - 1].tag, (*list)[i].tag);
}

// XMP-side spellings are converted into TIFF values, unparsable ones are dropped, and the required
// version entries are supplied.
TEST(ExifExport, XmpFormsBecomeTiffValues)
{
    xmp_meta m;
    // A decimal is turned into a rational with a power-of-ten denominator: 2.8 becomes 28/10.
    m.set_property(ns_exif, "FNumber", "2.8");              // decimal, not n/d
    m.set_property(ns_exif, "ExposureTime", "1/0");         // no value: dropped
    m.set_property(ns_exif, "FocalLength", "not a number"); // dropped
    m.set_property(ns_exif, "DateTimeOriginal", "2026-01-02T03:04:05Z");
    m.set_property(ns_xmp, "CreateDate", "2026-01-02"); // date only
    m.set_property(ns_exif, "GPSLatitude", "48,51,29.6N");
    m.set_property(ns_exif, "ISOSpeed", "70000");
    m.append_array_item(ns_aux, "LensInfo", prop_array_ordered, "18/1");
    m.append_array_item(ns_aux, "LensInfo", prop_array_ordered, "55/1");
    m.append_array_item(ns_aux, "LensInfo", prop_array_ordered, "28/10");
    m.append_array_item(ns_aux, "LensInfo", prop_array_ordered, "4/1");
    m.set_property(ns_aux, "Lens", "Some Lens");
    const exif_fields out = export_exif(m);
    EXPECT_EQ(find(out.exif, 0x829D)->rationals, (std::vector<std::pair<int64_t, int64_t>>{{28, 10}}));
    EXPECT_EQ(find(out.exif, 0x829A), nullptr);
    EXPECT_EQ(find(out.exif, 0x920A), nullptr);
    EXPECT_EQ(find(out.exif, 0x9003)->bytes, "2026:01:02 03:04:05");
    // A "Z" time zone is written as the explicit offset "+00:00" in the offset entry beside the
    // date.
    EXPECT_EQ(find(out.exif, 0x9011)->bytes, "+00:00");
    // A date with no time gets midnight as its time.
    EXPECT_EQ(find(out.exif, 0x9004)->bytes, "2026:01:02 00:00:00");
    // ISOSpeed goes out as a LONG, so 70000 keeps its value, unlike the saturated SHORT ISO list.
    EXPECT_EQ(find(out.exif, 0x8833)->values, std::vector<uint32_t>{70000});
    EXPECT_EQ(find(out.exif, 0xA432)->rationals.size(), 4u);
    EXPECT_EQ(find(out.exif, 0xA434)->bytes, "Some Lens");
    // The XMP has no ExifVersion, but the Exif directory has other entries, so "0230" is added.
    EXPECT_EQ(find(out.exif, 0x9000)->bytes, "0230"); // required, supplied
    // Degrees, minutes and decimal seconds: 29.6 s is written as 296000/10000. The GPS version
    // bytes 2 3 0 0 are supplied because the GPS directory is not empty.
    EXPECT_EQ(find(out.gps, 0x0002)->rationals,
              (std::vector<std::pair<int64_t, int64_t>>{{48, 1}, {51, 1}, {296000, 10000}}));
    EXPECT_EQ(find(out.gps, 0x0000)->bytes, std::string("\x02\x03\x00\x00", 4));

    // With no properties there are no entries, so no version entries are supplied either.
    EXPECT_TRUE(export_exif(xmp_meta()).exif.empty());
    EXPECT_TRUE(export_exif(xmp_meta()).gps.empty());
}

// One property each, and the field (or its absence) it gives.
TEST(ExifExport, EachFormOfValueGivesItsField)
{
    using rationals = std::vector<std::pair<int64_t, int64_t>>;
    // One case per XMP form: a setter, the directory to search (as a pointer to member) and a
    // check on the field found there.
    struct tc {
        const char* what;
        std::function<void(xmp_meta&)> set;
        std::vector<exif_field> exif_fields::*list;
        uint16_t tag;
        std::function<void(const exif_field*)> check;
    };
    // The checks are built per case. with_bytes, with_values and with_rationals capture the
    // expected value and ASSERT that the field exists before comparing.
    auto absent = [](const exif_field* f) { EXPECT_EQ(f, nullptr); };
    auto with_bytes = [](std::string bytes) {
        return [bytes](const exif_field* f) {
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->bytes, bytes);
        };
    };
    auto with_values = [](std::vector<uint32_t> values) {
        return [values](const exif_field* f) {
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->values, values);
        };
    };
    auto with_rationals = [](rationals values) {
        return [values](const exif_field* f) {
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->rationals, values);
        };
    };
    auto text = [](const char* ns, const char* name, const char* value) {
        return [=](xmp_meta& m) { m.set_property(ns, name, value); };
    };
    // Each case starts from an empty xmp_meta, so nothing but the one property can trigger a
    // supplied version or any other field.
    const tc cases[] = {
        {"lens range as text", text(ns_exif_ex, "LensSpecification", "18/1 55/1  28/10 4/1"), &exif_fields::exif,
         0xA432, with_rationals({{18, 1}, {55, 1}, {28, 10}, {4, 1}})},
        {"lens range with a word", text(ns_exif_ex, "LensSpecification", "18/1 x 28/10 4/1"), &exif_fields::exif,
         0xA432, absent},
        {"lens range of three", text(ns_exif_ex, "LensSpecification", "18/1 55/1 4/1"), &exif_fields::exif, 0xA432,
         absent},
        {"GPS version", text(ns_exif, "GPSVersionID", "2.2.0.0"), &exif_fields::gps, 0x0000,
         with_bytes(std::string("\x02\x02\x00\x00", 4))},
        {"GPS version of three", text(ns_exif, "GPSVersionID", "2.2.0"), &exif_fields::gps, 0x0000, absent},
        {"GPS version beyond a byte", text(ns_exif, "GPSVersionID", "256.0.0.0"), &exif_fields::gps, 0x0000, absent},
        {"GPS altitude reference, a byte", text(ns_exif, "GPSAltitudeRef", "1"), &exif_fields::gps, 0x0005,
         with_bytes("\x01")},
        {"file source, undefined", text(ns_exif, "FileSource", "3"), &exif_fields::exif, 0xA300, with_bytes("\x03")},
        {"a short saturates", text(ns_exif, "ExposureProgram", "70000"), &exif_fields::exif, 0x8822,
         with_values({0xFFFF})},
        {"a signed rational", text(ns_exif, "ExposureBiasValue", "-1/3"), &exif_fields::exif, 0x9204,
         with_rationals({{-1, 3}})},
        {"version", text(ns_exif, "ExifVersion", "0221"), &exif_fields::exif, 0x9000, with_bytes("0221")},
        // nothing else in the Exif directory, so no version is supplied either
        {"version not of digits", text(ns_exif, "ExifVersion", "02a1"), &exif_fields::exif, 0x9000, absent},
        {"GPS time with hundredths", text(ns_exif, "GPSTimeStamp", "2026-01-02T03:04:05.25Z"), &exif_fields::gps,
         0x0007, with_rationals({{3, 1}, {4, 1}, {525, 100}})},
        {"GPS date beside the time", text(ns_exif, "GPSTimeStamp", "2026-01-02T03:04:05.25Z"), &exif_fields::gps,
         0x001D, with_bytes("2026:01:02")},
        {"GPS longitude in decimal minutes", text(ns_exif, "GPSLongitude", "151,12.5W"), &exif_fields::gps, 0x0004,
         with_rationals({{151, 1}, {12, 1}, {300000, 10000}})},
        {"GPS longitude reference", text(ns_exif, "GPSLongitude", "151,12.5W"), &exif_fields::gps, 0x0003,
         with_bytes("W")},
        {"ISO list",
         [](xmp_meta& m) {
             // Non-numeric items are dropped, and the others keep their order.
             m.append_array_item(ns_exif, "ISOSpeedRatings", prop_array_ordered, "200");
             m.append_array_item(ns_exif, "ISOSpeedRatings", prop_array_ordered, "x");
             // A SHORT above 0xFFFF saturates to 0xFFFF instead of wrapping.
             m.append_array_item(ns_exif, "ISOSpeedRatings", prop_array_ordered, "80000");
         },
         &exif_fields::exif, 0x8827, with_values({200, 0xFFFF})},
        {"flash",
         [](xmp_meta& m) {
             // Flash is exported only from the struct form. Fired gives bit 0, Return 3 gives bits
             // 1–2, Mode 1 gives bit 3, Function False leaves bit 5 clear, and the lowercase
             // "true" of RedEyeMode still sets bit 6.
             m.set_property(ns_exif, "Flash", "", prop_value_is_struct);
             m.set_property(ns_exif, "Flash/exif:Fired", "True");
             m.set_property(ns_exif, "Flash/exif:Return", "3");
             m.set_property(ns_exif, "Flash/exif:Mode", "1");
             m.set_property(ns_exif, "Flash/exif:Function", "False");
             m.set_property(ns_exif, "Flash/exif:RedEyeMode", "true");
         },
         &exif_fields::exif, 0x9209, with_values({1 | 3 << 1 | 1 << 3 | 1 << 6})},
        {"flash as plain text", text(ns_exif, "Flash", "16"), &exif_fields::exif, 0x9209, absent},
        {"modify date with its sub-seconds", text(ns_xmp, "ModifyDate", "2026-01-02T03:04:05.5+01:00"),
         &exif_fields::exif, 0x9290, with_bytes("5")},
        {"modify date's offset", text(ns_xmp, "ModifyDate", "2026-01-02T03:04:05.5+01:00"), &exif_fields::exif, 0x9010,
         with_bytes("+01:00")},
        {"empty text", text(ns_tiff, "Artist", ""), &exif_fields::ifd0, 0x013B, absent},
    };
    for (const tc& c : cases) {
        SCOPED_TRACE(c.what);
        xmp_meta m;
        c.set(m);
        const exif_fields out = export_exif(m);
        // The pointer to member picks the case's directory; find returns null when that tag is
        // missing, which is what `absent` expects.
        c.check(find(out.*c.list, c.tag));
    }
}

// One entry each, and the property (or its absence) it gives.
TEST(ExifImport, EachEntryGivesItsProperty)
{
    // Only this builder's number helpers are used, for little-endian cases, matching the
    // little-endian builder that builds each block below.
    const block_builder little(false);
    using rationals = std::initializer_list<std::pair<int64_t, int64_t>>;
    // GPS time entries of three rationals (hours, minutes, seconds), paired in most cases with the
    // GPS date entry the time needs.
    auto time = [&](rationals hms) { return little.rational(0x0007, hms); };
    const entry day = block_builder::text(0x001D, "2026:05:04");
    struct tc {
        const char* what;
        std::vector<entry> exif, gps;
        const char* ns;
        const char* path;
        const char* expected;
    };
    // Each case is a block holding one vendor entry in IFD 0 plus the given Exif and GPS entries.
    // The entry alone must give, or fail to give, one property.
    const tc cases[] = {
        {"a long beyond the int range",
         {{0x8831, exif_long, 1, {0, 0, 0, 0x80}}},
         {},
         ns_exif_ex,
         "StandardOutputSensitivity",
         "<absent>"},
        {"lens range",
         {little.rational(0xA432, {{18, 1}, {55, 1}, {28, 10}, {4, 1}})},
         {},
         ns_exif_ex,
         "LensSpecification",
         "18/1 55/1 28/10 4/1"},
        {"version not of digits",
         {{0x9000, exif_undefined, 4, {'0', '2', 'x', '1'}}},
         {},
         ns_exif,
         "ExifVersion",
         "<absent>"},
        {"a date not in ASCII", {little.shorts(0x9003, {1})}, {}, ns_exif, "DateTimeOriginal", "<absent>"},
        {"a date's second name",
         {block_builder::text(0x9004, "2026:05:04 10:11:12")},
         {},
         ns_exif,
         "DateTimeDigitized",
         "2026-05-04T10:11:12"},
        {"flash fired", {little.shorts(0x9209, {0x41})}, {}, ns_exif, "Flash/exif:Fired", "True"},
        {"flash red-eye", {little.shorts(0x9209, {0x41})}, {}, ns_exif, "Flash/exif:RedEyeMode", "True"},
        {"flash mode", {little.shorts(0x9209, {0x18})}, {}, ns_exif, "Flash/exif:Mode", "3"},
        {"a coordinate without its reference",
         {},
         {little.rational(0x0002, {{33, 1}, {52, 1}, {30, 1}})},
         ns_exif,
         "GPSLatitude",
         "<absent>"},
        {"a coordinate with a bad reference",
         {},
         {block_builder::text(0x0001, "X"), little.rational(0x0002, {{33, 1}, {52, 1}, {30, 1}})},
         ns_exif,
         "GPSLatitude",
         "<absent>"},
        {"GPS version of three", {}, {{0x0000, exif_byte, 3, {2, 3, 0, 0}}}, ns_exif, "GPSVersionID", "<absent>"},
        {"GPS time of whole seconds",
         {},
         {time({{1, 1}, {2, 1}, {3, 1}}), day},
         ns_exif,
         "GPSTimeStamp",
         "2026-05-04T01:02:03Z"},
        {"GPS time past the day", {}, {time({{24, 1}, {2, 1}, {3, 1}}), day}, ns_exif, "GPSTimeStamp", "<absent>"},
        {"GPS time with a zero denominator",
         {},
         {time({{1, 1}, {2, 0}, {3, 1}}), day},
         ns_exif,
         "GPSTimeStamp",
         "<absent>"},
        {"GPS time without its date", {}, {time({{1, 1}, {2, 1}, {3, 1}})}, ns_exif, "GPSTimeStamp", "<absent>"},
        {"GPS time with a bad date",
         {},
         {time({{1, 1}, {2, 1}, {3, 1}}), block_builder::text(0x001D, "2026-05-04")},
         ns_exif,
         "GPSTimeStamp",
         "<absent>"},
    };
    for (const tc& c : cases) {
        SCOPED_TRACE(c.what);
        block_builder b(false);
        // One IFD 0 entry keeps IFD 0 non-empty in every case, so parse_exif_block returns true
        // even when the case has no Exif or GPS entries.
        b.ifd0 = {block_builder::text(0x010F, "FUJIFILM")};
        b.exif = c.exif;
        b.gps = c.gps;
        exif_block block;
        ASSERT_TRUE(parse_exif_block(b.build(), &block));
        xmp_meta m;
        import_exif(block, &m);
        // "<absent>" cases show the whole property dropped, not a partial or default value.
        EXPECT_EQ(prop(m, c.ns, c.path), c.expected);
    }
}

} // namespace
