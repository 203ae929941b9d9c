/*
 * Builds a synthetic RAF file in memory and writes it to disk. build_raf lays out a fixed 160-byte
 * header, an embedded JPEG, a big-endian CFA header directory and a TIFF-form CFA container that
 * holds the raw strip, in the form build_strip chooses. The JPEG's APP1 segment carries an EXIF
 * TIFF block with IFD0, the Exif directory, the maker note and an optional GPS directory.
 * byte_sink collects the bytes in one byte order, and write_ifd lays out directories and reports
 * where entries and values landed. Later steps use those positions to patch child offsets once the
 * children are placed. Every offset is recorded in file terms in raf_layout, and the header's
 * offset table is patched last.
 */
#include "tools/rafwriter/raf_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include <jpeglib.h>

#include "tools/rafwriter/raf_compress.h"

namespace kv::rafwriter {
namespace {

// A growing byte buffer with endian-aware writers and back-patching.
class byte_sink {
public:
    // The byte order is fixed at construction and governs every multi-byte writer, including the
    // back-patching ones.
    explicit byte_sink(bool big) : big_(big) { }
    std::vector<uint8_t> bytes;

    // The current size is also the next write position, which write_ifd and the builders use as an
    // offset.
    uint64_t size() const { return bytes.size(); }
    void u8(uint8_t v) { bytes.push_back(v); }
    void u16(uint16_t v)
    {
        if (big_) {
            u8(uint8_t(v >> 8));
            u8(uint8_t(v));
        } else {
            u8(uint8_t(v));
            u8(uint8_t(v >> 8));
        }
    }
    // Built from two u16 calls, so 0x11223344 comes out as 11 22 33 44 when big and as 44 33 22 11
    // otherwise.
    void u32(uint32_t v)
    {
        if (big_) {
            u16(uint16_t(v >> 16));
            u16(uint16_t(v));
        } else {
            u16(uint16_t(v));
            u16(uint16_t(v >> 16));
        }
    }
    void raw(const void* p, size_t n)
    {
        auto b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
    }
    void str(const std::string& s) { raw(s.data(), s.size()); }
    void zeros(size_t n) { bytes.insert(bytes.end(), n, 0); }
    // Pads with zeros up to the next multiple of a; a must be nonzero.
    void align(size_t a)
    {
        while (bytes.size() % a)
            u8(0);
    }
    // Encodes through a temporary sink of the same order, then overwrites four bytes in place. pos
    // + 4 must already lie inside bytes, because nothing grows here.
    void put_u32_at(uint64_t pos, uint32_t v)
    {
        byte_sink t(big_);
        t.u32(v);
        std::memcpy(&bytes[pos], t.bytes.data(), 4);
    }
    void put_u16_at(uint64_t pos, uint16_t v)
    {
        byte_sink t(big_);
        t.u16(v);
        std::memcpy(&bytes[pos], t.bytes.data(), 2);
    }
    bool big() const { return big_; }

private:
    bool big_;
};

// One TIFF directory entry to be laid out; data longer than 4 bytes goes
// out of line after the directory.
struct ifd_entry {
    uint16_t tag;
    uint16_t type;
    // Element count as the directory states it; for ASCII values it includes the terminating NUL.
    uint32_t count;
    std::vector<uint8_t> data;       // already in the block's byte order
    bool is_offset_to_child = false; // value patched later by the caller
};

// TIFF field type codes.
enum : uint16_t {
    t_byte = 1,
    t_ascii = 2,
    t_short = 3,
    t_long = 4,
    t_rational = 5,
    t_undefined = 7,
    t_srational = 10,
    t_ifd = 13
};

std::vector<uint8_t> encode_shorts(bool big, std::initializer_list<uint16_t> v)
{
    byte_sink s(big);
    for (auto x : v)
        s.u16(x);
    return s.bytes;
}
std::vector<uint8_t> encode_longs(bool big, const std::vector<uint32_t>& v)
{
    byte_sink s(big);
    for (auto x : v)
        s.u32(x);
    return s.bytes;
}
// Appends a NUL, so the entry's count is the text length plus one.
std::vector<uint8_t> encode_ascii(const std::string& str)
{
    std::vector<uint8_t> b(str.begin(), str.end());
    b.push_back(0);
    return b;
}
// Numerators and denominators are cast to 32 bits, so negative signed-rational parts keep their
// two's-complement bits.
std::vector<uint8_t> encode_rationals(bool big, const std::vector<rational>& v)
{
    byte_sink s(big);
    for (auto r : v) {
        s.u32(uint32_t(r.num));
        s.u32(uint32_t(r.den));
    }
    return s.bytes;
}

// Writes a directory at the current end of `out` (offsets relative to
// `base`), its out-of-line data after it, and records every entry's position.
// Returns the directory's position. child_pos receives the position of the
// value field of entries marked is_offset_to_child.
uint64_t write_ifd(byte_sink& out, uint64_t base, std::vector<ifd_entry> entries, bool next_offset,
                   std::map<uint16_t, uint64_t>* entry_pos, std::map<uint16_t, uint64_t>* data_pos,
                   std::map<uint16_t, uint64_t>* child_pos, uint64_t file_base)
{
    // Sorts a copy by tag, because TIFF directories list entries in ascending order. Out-of-line
    // values therefore also follow tag order, which build_exif_tiff relies on.
    std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.tag < b.tag; });
    out.align(2);
    uint64_t dir = out.size();
    out.u16(uint16_t(entries.size()));
    // Out-of-line data starts after the count, 12 bytes per entry and the optional next offset.
    // For example, five entries at position 8 with a next offset put the data at 8 + 2 + 60 + 4 =
    // 74.
    uint64_t data_start = dir + 2 + 12 * entries.size() + (next_offset ? 4 : 0);
    uint64_t data_at = data_start;
    std::vector<uint64_t> value_pos(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        auto& e = entries[i];
        // Entry positions are file-absolute (file_base added), but value_pos and child_pos stay in
        // out's own coordinates, for put_u32_at on the same sink.
        if (entry_pos)
            (*entry_pos)[e.tag] = file_base + out.size();
        out.u16(e.tag);
        out.u16(e.type);
        out.u32(e.count);
        value_pos[i] = out.size();
        // Values of up to four bytes sit in the value field itself, zero-padded to four.
        if (e.data.size() <= 4) {
            auto d = e.data;
            d.resize(4, 0);
            out.raw(d.data(), 4);
            if (e.is_offset_to_child && child_pos)
                (*child_pos)[e.tag] = value_pos[i];
        } else {
            if (data_pos)
                (*data_pos)[e.tag] = file_base + data_at;
            // Offsets count from base. Every caller passes 0, so they count from the start of the
            // sink, which is where its TIFF header or maker note begins.
            out.u32(uint32_t(data_at - base));
            data_at += e.data.size();
            // Each value is padded to even length, matching the align(2) in the second pass and
            // the sum in data_before.
            data_at += data_at & 1;
        }
    }
    // The next-directory offset is always written as 0, even where the caller adds a directory
    // after this one.
    if (next_offset)
        out.u32(0);
    // The second pass writes the values in the same order as the first, so they land at the
    // offsets already written. This holds because the directory began on an even position and has
    // an even size.
    for (auto& e : entries) {
        if (e.data.size() > 4) {
            out.raw(e.data.data(), e.data.size());
            out.align(2);
        }
    }
    return dir;
}

// A small RGB preview of the scene through libjpeg, without a JFIF segment
// (the EXIF segment must come first after SOI).
std::vector<uint8_t> encode_preview(const raf_description& d, const std::vector<uint16_t>& mosaic)
{
    // The preview is at least 8 pixels each way, and its height follows the raw aspect. For
    // example, a 96 by 72 raw at width 160 gives 160 by 120.
    int pw = std::max(8, d.preview_width);
    int ph = std::max(8, int(int64_t(pw) * d.height / std::max<uint32_t>(1, d.width)));
    std::vector<uint8_t> rgb(size_t(pw) * ph * 3);
    // White is the full scale of the bit depth clamped to 8..16, for example 16383 for 14 bits.
    uint32_t white = (1u << std::clamp(d.bits_per_sample, 8, 16)) - 1;
    for (int y = 0; y < ph; ++y) {
        for (int x = 0; x < pw; ++x) {
            // Average a small neighbourhood per colour.
            uint32_t r0 = uint32_t(int64_t(y) * d.height / ph), c0 = uint32_t(int64_t(x) * d.width / pw);
            double sum[3] = {0, 0, 0};
            int n[3] = {0, 0, 0};
            for (uint32_t dy = 0; dy < 6 && r0 + dy < d.height; ++dy)
                for (uint32_t dx = 0; dx < 6 && c0 + dx < d.width; ++dx) {
                    int c = cfa_color(d, r0 + dy, c0 + dx);
                    sum[c] += mosaic[size_t(r0 + dy) * d.width + c0 + dx];
                    n[c]++;
                }
            for (int c = 0; c < 3; ++c) {
                // A channel with no site in the block becomes 0. The rest are scaled by 1.8,
                // clipped to 1 and given a 1/2.2 gamma before rounding to 8 bits.
                double v = n[c] ? sum[c] / n[c] / white : 0;
                v = std::pow(std::clamp(v * 1.8, 0.0, 1.0), 1 / 2.2);
                rgb[(size_t(y) * pw + x) * 3 + c] = uint8_t(std::lround(v * 255));
            }
        }
    }
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* buf = nullptr;
    unsigned long len = 0;
    jpeg_mem_dest(&cinfo, &buf, &len);
    cinfo.image_width = pw;
    cinfo.image_height = ph;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    cinfo.write_JFIF_header = FALSE;
    jpeg_set_quality(&cinfo, 85, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // Points at the current scanline in the interleaved RGB buffer.
        JSAMPROW row = &rgb[size_t(cinfo.next_scanline) * pw * 3];
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // The buffer jpeg_mem_dest filled belongs to the caller, so it is copied and then released
    // with free.
    std::vector<uint8_t> out(buf, buf + len);
    free(buf);
    return out;
}

// The Fujifilm maker note: "FUJIFILM", a little-endian offset 12, then a
// little-endian directory whose offsets count from the note's start.
std::vector<uint8_t> build_makernote(const raf_description& d, std::map<uint16_t, uint64_t>* entries,
                                     uint64_t note_file_offset)
{
    // The maker note is little-endian whatever order the surrounding EXIF block uses.
    byte_sink mn(false);
    mn.str("FUJIFILM");
    // 12 is the directory's offset from the note's start: the 8 bytes of text plus this word.
    mn.u32(12);
    std::vector<ifd_entry> e;
    e.push_back({0x0000, t_undefined, 4, {'0', '1', '3', '0'}});
    e.push_back({0x1003, t_short, 1, encode_shorts(false, {d.color_mode})});
    e.push_back({0x1401, t_short, 1, encode_shorts(false, {d.film_mode})});
    // The dynamic-range entry is written only when the value is nonzero.
    if (d.dynamic_range)
        e.push_back({0x1403, t_short, 1, encode_shorts(false, {d.dynamic_range})});
    e.push_back({0x1431, t_long, 1, encode_longs(false, {d.rating})});
    // Base 0 makes value offsets count from the note's start; note_file_offset makes the recorded
    // entry positions file-absolute.
    write_ifd(mn, 0, e, true, entries, nullptr, nullptr, note_file_offset);
    return mn.bytes;
}

// Entries of the full camera EXIF set: IFD 0's descriptive ones, the Exif
// directory's (without the basic ISO and dates) and the GPS directory.
std::vector<ifd_entry> full_exif_ifd0(bool big)
{
    (void)big;
    auto artist = encode_ascii("Jane Doe"), copyright = encode_ascii("(c) 2026 Jane Doe"),
         software = encode_ascii("Digital Camera X-T3 Ver3.20");
    // Fixed descriptive strings; each count includes the terminating NUL.
    return {{0x0131, t_ascii, uint32_t(software.size()), software},
            {0x013B, t_ascii, uint32_t(artist.size()), artist},
            {0x8298, t_ascii, uint32_t(copyright.size()), copyright}};
}

std::vector<ifd_entry> full_exif_entries(bool big)
{
    // Fixed values for the full Exif set. rat defaults to unsigned rationals, and signed ones pass
    // t_srational. List order does not matter, because write_ifd sorts by tag.
    auto ascii = [](uint16_t tag, const std::string& text) {
        auto b = encode_ascii(text);
        return ifd_entry{tag, t_ascii, uint32_t(b.size()), b};
    };
    auto rat = [big](uint16_t tag, std::vector<rational> v, uint16_t type = t_rational) {
        return ifd_entry{tag, type, uint32_t(v.size()), encode_rationals(big, v)};
    };
    auto shorts = [big](uint16_t tag, uint16_t v) { return ifd_entry{tag, t_short, 1, encode_shorts(big, {v})}; };
    return {
        rat(0x829A, {{1, 250}}),
        rat(0x829D, {{28, 10}}),
        shorts(0x8822, 3),
        shorts(0x8830, 1),
        ifd_entry{0x9000, t_undefined, 4, {'0', '2', '3', '2'}},
        ascii(0x9010, "+02:00"),
        ascii(0x9011, "+02:00"),
        ascii(0x9012, "+02:00"),
        rat(0x9201, {{797, 100}}, t_srational),
        rat(0x9202, {{297, 100}}),
        rat(0x9203, {{512, 100}}, t_srational),
        rat(0x9204, {{-2, 3}}, t_srational),
        rat(0x9205, {{297, 100}}),
        shorts(0x9207, 5),
        shorts(0x9208, 0),
        shorts(0x9209, 16),
        rat(0x920A, {{350, 10}}),
        ascii(0x9290, "120"),
        ascii(0x9291, "120"),
        ascii(0x9292, "120"),
        shorts(0xA217, 2),
        ifd_entry{0xA300, t_undefined, 1, {3, 0, 0, 0}},
        ifd_entry{0xA301, t_undefined, 1, {1, 0, 0, 0}},
        shorts(0xA401, 0),
        shorts(0xA402, 0),
        shorts(0xA403, 0),
        shorts(0xA405, 53),
        shorts(0xA406, 0),
        shorts(0xA40A, 0),
        shorts(0xA40C, 0),
        ascii(0xA430, "Jane Doe"),
        ascii(0xA431, "5ZA12345"),
        rat(0xA432, {{18, 1}, {55, 1}, {28, 10}, {4, 1}}),
        ascii(0xA433, "FUJIFILM"),
        ascii(0xA434, "XF18-55mmF2.8-4 R LM OIS"),
        ascii(0xA435, "12A34567"),
    };
}

std::vector<ifd_entry> full_exif_gps(bool big)
{
    auto ascii = [](uint16_t tag, const std::string& text) {
        auto b = encode_ascii(text);
        return ifd_entry{tag, t_ascii, uint32_t(b.size()), b};
    };
    auto rat = [big](uint16_t tag, std::vector<rational> v) {
        return ifd_entry{tag, t_rational, uint32_t(v.size()), encode_rationals(big, v)};
    };
    // Fixed GPS values; the byte-typed ones fit the four-byte value field and stay inline.
    return {
        ifd_entry{0x0000, t_byte, 4, {2, 3, 0, 0}},
        ascii(0x0001, "N"),
        rat(0x0002, {{48, 1}, {51, 1}, {2960, 100}}),
        ascii(0x0003, "E"),
        rat(0x0004, {{2, 1}, {17, 1}, {4030, 100}}),
        ifd_entry{0x0005, t_byte, 1, {0, 0, 0, 0}},
        rat(0x0006, {{3510, 100}}),
        rat(0x0007, {{8, 1}, {11, 1}, {12, 1}}),
        ascii(0x0012, "WGS-84"),
        ascii(0x001D, "2026:05:04"),
    };
}

// Bytes the out-of-line values of entries below `tag` take after their
// directory (each rounded up to even), as write_ifd lays them out.
uint64_t data_before(const std::vector<ifd_entry>& entries, uint16_t tag)
{
    // Mirrors write_ifd: only values over four bytes go out of line, each padded to even. For
    // example, 20- and 7-byte values below the tag give 20 + 8 = 28.
    uint64_t n = 0;
    for (const ifd_entry& e : entries)
        if (e.tag < tag && e.data.size() > 4)
            n += e.data.size() + (e.data.size() & 1);
    return n;
}

// The EXIF APP1 payload after "Exif\0\0": a TIFF block with IFD0, the Exif
// directory and the maker note. tiff_file_offset is where the block will sit.
std::vector<uint8_t> build_exif_tiff(const raf_description& d, uint64_t tiff_file_offset, raf_layout* lay)
{
    bool big = d.exif_big_endian;
    byte_sink t(big);
    // TIFF header: the byte-order mark, 42, and IFD0 at offset 8, right after the header.
    t.u16(big ? 0x4D4D : 0x4949);
    t.u16(42);
    t.u32(8);
    std::vector<ifd_entry> ifd0;
    auto make = encode_ascii(d.make), model = encode_ascii(d.model), dt = encode_ascii(d.date_time);
    ifd0.push_back({0x010F, t_ascii, uint32_t(make.size()), make});
    ifd0.push_back({0x0110, t_ascii, uint32_t(model.size()), model});
    ifd0.push_back({0x0112, t_short, 1, encode_shorts(big, {d.orientation})});
    ifd0.push_back({0x0132, t_ascii, uint32_t(dt.size()), dt});
    // A placeholder Exif IFD pointer, flagged so that write_ifd reports where its value sits for
    // patching.
    ifd_entry exif_ptr{0x8769, t_long, 1, encode_longs(big, {0})};
    exif_ptr.is_offset_to_child = true;
    ifd0.push_back(exif_ptr);
    if (d.full_exif) {
        for (ifd_entry& e : full_exif_ifd0(big))
            ifd0.push_back(e);
        ifd_entry gps_ptr{0x8825, t_long, 1, encode_longs(big, {0})};
        gps_ptr.is_offset_to_child = true;
        ifd0.push_back(gps_ptr);
    }
    std::map<uint16_t, uint64_t> child;
    lay->ifd0_offset =
        tiff_file_offset + write_ifd(t, 0, ifd0, true, &lay->ifd_entries, nullptr, &child, tiff_file_offset);

    // Exif directory with the maker note last in its data.
    t.align(2);
    // The Exif directory begins at the even end of IFD0 and its data. Its TIFF-relative offset is
    // patched into IFD0's pointer.
    uint64_t exif_dir = t.size();
    t.put_u32_at(child[0x8769], uint32_t(exif_dir));
    auto dto = encode_ascii(d.date_time_original), dtd = encode_ascii(d.date_time_digitized);
    std::vector<ifd_entry> exif;
    exif.push_back({0x8827, t_short, 1, encode_shorts(big, {d.iso})});
    exif.push_back({0x9003, t_ascii, uint32_t(dto.size()), dto});
    exif.push_back({0x9004, t_ascii, uint32_t(dtd.size()), dtd});
    if (d.full_exif)
        for (ifd_entry& e : full_exif_entries(big))
            exif.push_back(e);
    // Size of the directory and the data before the maker note, to place the note.
    uint64_t dir_len = 2 + 12 * (exif.size() + 1) + 4;
    // Only out-of-line values of tags below the maker note's precede it; values of higher tags
    // follow it.
    uint64_t note_at = exif_dir + dir_len + data_before(exif, 0x927C);
    // The note is built before its entry exists, because its size sets the entry's count and its
    // file offset makes its recorded entry positions absolute.
    auto note = build_makernote(d, &lay->makernote_entries, tiff_file_offset + note_at);
    ifd_entry mn{0x927C, t_undefined, uint32_t(note.size()), {}};
    mn.data = note;
    exif.push_back(mn);
    // write_ifd places out-of-line data in tag order; the maker note has the
    // highest tag, so it lands at note_at.
    std::map<uint16_t, uint64_t> data_pos;
    lay->exif_ifd_offset =
        tiff_file_offset + write_ifd(t, 0, exif, true, &lay->ifd_entries, &data_pos, nullptr, tiff_file_offset);
    // The note's file offset as write_ifd actually placed it.
    lay->makernote_offset = data_pos[0x927C];
    lay->makernote_length = note.size();
    if (d.full_exif) {
        t.align(2);
        // The GPS directory follows the Exif data at an even position, and IFD0's GPS pointer is
        // patched to it.
        t.put_u32_at(child[0x8825], uint32_t(t.size()));
        write_ifd(t, 0, full_exif_gps(big), true, nullptr, nullptr, nullptr, tiff_file_offset);
    }
    return t.bytes;
}

std::vector<uint8_t> build_jpeg(const raf_description& d, const std::vector<uint16_t>& mosaic,
                                uint64_t jpeg_file_offset, raf_layout* lay)
{
    auto preview = encode_preview(d, mosaic);
    // JPEG marker and length fields are big-endian.
    byte_sink j(true);
    j.u8(0xFF);
    j.u8(0xD8);
    j.u8(0xFF);
    j.u8(0xE1);
    // A placeholder for the APP1 length. It is patched once the TIFF block is in and counts the
    // length field and payload, but not the marker: a 1000-byte block gives 2 + 6 + 1000 = 1008.
    uint64_t len_pos = j.size();
    j.u16(0);
    j.str(std::string("Exif\0\0", 6));
    // The TIFF block's file offset is fixed before it is built, so every position it records is
    // file-absolute.
    lay->exif_tiff_offset = jpeg_file_offset + j.size();
    auto tiff = build_exif_tiff(d, lay->exif_tiff_offset, lay);
    j.raw(tiff.data(), tiff.size());
    j.put_u16_at(len_pos, uint16_t(j.size() - len_pos));
    if (!d.xmp.empty()) {
        static const char ns[] = "http://ns.adobe.com/xap/1.0/";
        j.u8(0xFF);
        j.u8(0xE1);
        // The length counts its own two bytes, the namespace with its NUL (sizeof includes it) and
        // the packet.
        j.u16(uint16_t(2 + sizeof(ns) + d.xmp.size()));
        j.raw(ns, sizeof(ns));
        j.str(d.xmp);
    }
    // The preview without its own SOI.
    j.raw(preview.data() + 2, preview.size() - 2);
    return j.bytes;
}

bool is_12bit_word_model(const std::string& model)
{
    // Case-insensitive prefix test of the model name.
    auto starts = [&](const char* p) {
        size_t n = std::strlen(p);
        if (model.size() < n)
            return false;
        for (size_t i = 0; i < n; ++i)
            if (std::toupper(uint8_t(model[i])) != std::toupper(uint8_t(p[i])))
                return false;
        return true;
    };
    return starts("X-A10") || starts("X-A20");
}

std::vector<uint8_t> build_strip(const raf_description& d, const std::vector<uint16_t>& mosaic, std::string* err)
{
    switch (d.form) {
    case raw_form::plain16: {
        // Two little-endian bytes per sample, whatever byte order the CFA container uses.
        std::vector<uint8_t> s(mosaic.size() * 2);
        for (size_t i = 0; i < mosaic.size(); ++i) {
            s[2 * i] = uint8_t(mosaic[i]);
            s[2 * i + 1] = uint8_t(mosaic[i] >> 8);
        }
        return s;
    }
    case raw_form::packed:
        // The stated strip length is bits x samples / 8: the word layout
        // needs whole 32-bit words and the three-byte groups whole pairs.
        if ((d.bits_per_sample == 14 || is_12bit_word_model(d.model)) && (mosaic.size() * d.bits_per_sample) % 32) {
            if (err)
                *err = "packed word strips need a multiple of 32 bits";
            return {};
        }
        // Three-byte groups each hold two samples.
        if (d.bits_per_sample == 12 && mosaic.size() % 2) {
            if (err)
                *err = "packed 12-bit strips need an even number of samples";
            return {};
        }
        if (d.bits_per_sample == 14)
            return pack_msb_words(mosaic, 14);
        if (d.bits_per_sample == 12)
            return is_12bit_word_model(d.model) ? pack_msb_words(mosaic, 12) : pack_12bit_triplets(mosaic);
        // Packed strips have no layout for other bit depths.
        if (err)
            *err = "packed strips hold 12 or 14 bits per sample";
        return {};
    case raw_form::compressed:
        // An encoder failure returns an empty strip with the encoder's message.
        return compress_strip(mosaic.data(), d.width, d.height, d.bits_per_sample, d.xtrans, err);
    }
    // Any value outside the three forms gives an empty strip.
    return {};
}

} // namespace

int cfa_color(const raf_description& d, uint32_t row, uint32_t col)
{
    // X-Trans sites read the 36-entry pattern at (row mod 6, col mod 6) and keep its low two bits
    // as the channel.
    if (d.xtrans)
        return d.xtrans_pattern[(row % 6) * 6 + col % 6] & 3;
    // The Bayer layout is red-green over green-blue: 0 red, 1 green, 2 blue.
    static const int rggb[2][2] = {{0, 1}, {1, 2}};
    return rggb[row & 1][col & 1];
}

std::vector<uint8_t> pack_msb_words(const std::vector<uint16_t>& samples, int bits)
{
    // Samples enter the accumulator most significant bit first, and each full 32 bits leaves as a
    // little-endian word. For example, 16 samples at 14 bits fill 7 words, or 28 bytes.
    uint64_t total_bits = uint64_t(samples.size()) * bits;
    std::vector<uint8_t> out;
    out.reserve(total_bits / 8 + 4);
    uint64_t acc = 0;
    int held = 0;
    auto flush_word = [&](uint32_t w) {
        out.push_back(uint8_t(w));
        out.push_back(uint8_t(w >> 8));
        out.push_back(uint8_t(w >> 16));
        out.push_back(uint8_t(w >> 24));
    };
    // Keeps only the low bits of each sample, so larger values cannot spill into their neighbours.
    uint32_t mask = (1u << bits) - 1;
    for (uint16_t s : samples) {
        acc = (acc << bits) | (s & mask);
        held += bits;
        if (held >= 32) {
            held -= 32;
            flush_word(uint32_t(acc >> held));
            // Keeps only the bits not yet written, so the accumulator never holds more than 31 +
            // bits of them.
            acc &= (uint64_t(1) << held) - 1;
        }
    }
    if (held > 0)
        flush_word(uint32_t(acc << (32 - held)));
    out.resize(total_bits / 8); // the strip length the container states
    return out;
}

std::vector<uint8_t> pack_12bit_triplets(const std::vector<uint16_t>& samples)
{
    std::vector<uint8_t> out;
    out.reserve(samples.size() * 3 / 2 + 3);
    for (size_t i = 0; i < samples.size(); i += 2) {
        uint32_t a = samples[i] & 0xFFF;
        uint32_t b = i + 1 < samples.size() ? samples[i + 1] & 0xFFF : 0;
        // The first sample takes the low 12 bits. For example, 0xABC and 0x123 give 0x123ABC,
        // written as BC 3A 12.
        uint32_t v = a | (b << 12);
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(v >> 8));
        out.push_back(uint8_t(v >> 16));
    }
    // Truncates to 1.5 bytes per sample; an odd final sample loses part of its group, which
    // build_strip refuses beforehand.
    out.resize(samples.size() * 12 / 8);
    return out;
}

std::vector<uint16_t> make_scene_mosaic(const raf_description& d, uint32_t seed)
{
    const uint32_t W = d.width, H = d.height;
    std::vector<uint16_t> m(size_t(W) * H);
    const double white = double((1u << std::clamp(d.bits_per_sample, 8, 16)) - 1);
    // Colour-checker-like patches (linear RGB).
    static const double patches[24][3] = {
        {0.17, 0.08, 0.05}, {0.55, 0.30, 0.22}, {0.11, 0.19, 0.34}, {0.10, 0.15, 0.05}, {0.24, 0.22, 0.45},
        {0.13, 0.52, 0.41}, {0.68, 0.20, 0.03}, {0.07, 0.10, 0.39}, {0.55, 0.09, 0.12}, {0.09, 0.04, 0.14},
        {0.34, 0.50, 0.05}, {0.75, 0.36, 0.02}, {0.02, 0.05, 0.29}, {0.06, 0.30, 0.07}, {0.44, 0.03, 0.04},
        {0.85, 0.58, 0.01}, {0.50, 0.08, 0.30}, {0.00, 0.24, 0.38}, {0.88, 0.88, 0.86}, {0.58, 0.59, 0.59},
        {0.36, 0.36, 0.36}, {0.19, 0.19, 0.19}, {0.09, 0.09, 0.09}, {0.03, 0.03, 0.03}};
    // Sun centre and radius are fractions of the height; dx is scaled by W / H so the disc is
    // round.
    const double sun_x = 0.72, sun_y = 0.22, sun_r = 0.07;
    // The seed shifts the ground texture's phase; seeds 97 apart share a phase but not their
    // noise.
    const double phase = (seed % 97) * 0.1;
    // With no black levels black is 0. With fewer than four, or on X-Trans, the first applies
    // everywhere; otherwise each Bayer site takes its own.
    auto black_for = [&](uint32_t r, uint32_t c) -> double {
        if (d.black.empty())
            return 0;
        if (d.black.size() < 4 || d.xtrans)
            return d.black[0];
        // RAF order for a red-green / green-blue cell: (0,0) 0, (0,1) 1, (1,0) 3, (1,1) 2.
        static const int entry[2][2] = {{0, 1}, {3, 2}};
        return d.black[entry[r & 1][c & 1]];
    };
    for (uint32_t r = 0; r < H; ++r) {
        const double v = (r + 0.5) / H;
        for (uint32_t c = 0; c < W; ++c) {
            const double u = (c + 0.5) / W;
            const int ch = cfa_color(d, r, c);
            double rgb[3];
            // The top 45 % of the frame is sky, and the rest is ground.
            if (v < 0.45) { // sky: blue gradient, brighter towards the horizon
                double t = v / 0.45;
                rgb[0] = 0.10 + 0.25 * t;
                rgb[1] = 0.18 + 0.25 * t;
                rgb[2] = 0.45 + 0.15 * t;
                double dx = (u - sun_x) * W / H, dy = v - sun_y;
                double dist = std::sqrt(dx * dx + dy * dy);
                if (dist < sun_r) { // a bright disc with a hard edge
                    rgb[0] = 0.97;
                    rgb[1] = 0.93;
                    rgb[2] = 0.80;
                } else if (dist < sun_r * 2.5) {
                    // The halo runs from the disc's edge to 2.5 radii and fades linearly from 0.25
                    // to 0.
                    double g = 0.25 * (1 - (dist - sun_r) / (sun_r * 1.5));
                    rgb[0] += g;
                    rgb[1] += g * 0.9;
                    rgb[2] += g * 0.6;
                }
            } else { // ground: textured green-brown
                double tex = 0.5 + 0.25 * std::sin(u * 37.0 + phase) * std::sin(v * 23.0) +
                             0.15 * std::sin((u + v) * 91.0 + phase);
                rgb[0] = 0.12 + 0.10 * tex;
                rgb[1] = 0.16 + 0.12 * tex;
                rgb[2] = 0.06 + 0.04 * tex;
                if (u > 0.06 && u < 0.46 && v > 0.55 && v < 0.9) { // colour patches, 6 x 4
                    // A 6 by 4 grid across u 0.06..0.46 and v 0.55..0.9. For example, u = 0.26
                    // gives column int(0.2 / 0.4 * 6) = 3.
                    int pc = int((u - 0.06) / 0.40 * 6), pr = int((v - 0.55) / 0.35 * 4);
                    double fu = (u - 0.06) / 0.40 * 6 - pc, fv = (v - 0.55) / 0.35 * 4 - pr;
                    // Only the middle 84 % of each cell takes the patch colour; the border between
                    // patches is dark.
                    if (fu > 0.08 && fu < 0.92 && fv > 0.08 && fv < 0.92) {
                        // The min keeps the index inside the table where a coordinate rounds onto
                        // the grid's far edge.
                        const double* p = patches[std::min(pr * 6 + pc, 23)];
                        rgb[0] = p[0];
                        rgb[1] = p[1];
                        rgb[2] = p[2];
                    } else {
                        rgb[0] = rgb[1] = rgb[2] = 0.02;
                    }
                } else if (u > 0.55 && u < 0.95 && v > 0.55 && v < 0.95) { // fine detail: zone plate
                    // The rings are centred at (0.75, 0.75) of the frame, and their frequency
                    // grows with the squared distance in pixels.
                    double x = (u - 0.75) * W, y = (v - 0.75) * H;
                    double z = 0.5 + 0.5 * std::cos((x * x + y * y) * 3.14159265 / (0.4 * W));
                    rgb[0] = rgb[1] = rgb[2] = 0.05 + 0.6 * z;
                }
            }
            // Deterministic noise of about half a percent.
            uint32_t h = (r * 73856093u) ^ (c * 19349663u) ^ (seed * 83492791u);
            h ^= h >> 13;
            h *= 0x5bd1e995u;
            h ^= h >> 15;
            double noise = ((h & 0xFFFF) / 65535.0 - 0.5) * 0.01;
            double b = black_for(r, c);
            // The level maps linearly from the site's black to white, and the result is rounded
            // and clamped to 0..white.
            double val = b + std::clamp(rgb[ch] + noise, 0.0, 1.0) * (white - b);
            m[size_t(r) * W + c] = uint16_t(std::clamp(std::lround(val), 0L, long(white)));
        }
    }
    return m;
}

std::vector<uint8_t> build_raf(const raf_description& d, const std::vector<uint16_t>& mosaic, raf_layout* layout_out,
                               std::string* error)
{
    raf_layout lay;
    auto fail = [&](const char* msg) {
        if (error)
            *error = msg;
        return std::vector<uint8_t>{};
    };
    // Width and height are written into 16-bit header fields, hence the 65535 limit.
    if (d.width == 0 || d.height == 0 || d.width > 65535 || d.height > 65535)
        return fail("raw width and height must be 1..65535");
    if (mosaic.size() != size_t(d.width) * d.height)
        return fail("mosaic size differs from width x height");
    if (d.bits_per_sample < 8 || d.bits_per_sample > 16)
        return fail("bits per sample must be 8..16");
    std::string strip_err;
    auto strip = build_strip(d, mosaic, &strip_err);
    // An empty strip fails with build_strip's message, or with a generic one if it gave none.
    if (strip.empty())
        return fail(strip_err.empty() ? "empty strip" : strip_err.c_str());

    // The RAF container itself is big-endian.
    byte_sink f(true);
    // Header.
    f.str("FUJIFILMCCD-RAW ");
    // Up to four version characters, zero-padded to exactly four.
    f.str(d.version.substr(0, 4));
    f.zeros(4 - std::min<size_t>(4, d.version.size()));
    f.str("FF129502"); // camera id
    // Up to 31 model characters, NUL-padded to 32.
    std::string model32 = d.model.substr(0, 31);
    model32.resize(32, '\0');
    f.str(model32); // the model where other readers look for it
    f.str("0100");  // directory version
    // The offset table starts at 84; the fields before it take 64 bytes.
    f.zeros(84 - f.size());
    // Six 32-bit words, offset and length for the JPEG, the CFA header and the CFA container,
    // filled in at the end.
    uint64_t offsets_at = f.size();
    f.zeros(24);
    // form_code overrides the value when it is non-negative; otherwise compressed strips get 3 and
    // the others 0.
    int code = d.form_code >= 0 ? d.form_code : (d.form == raw_form::compressed ? 3 : 0);
    f.u32(uint32_t(code));
    // The header is 160 bytes, so the JPEG starts at offset 160.
    f.zeros(160 - f.size());

    // Embedded JPEG.
    lay.jpeg_offset = f.size();
    auto jpeg = build_jpeg(d, mosaic, lay.jpeg_offset, &lay);
    f.raw(jpeg.data(), jpeg.size());
    lay.jpeg_length = jpeg.size();
    f.align(16);

    // CFA header directory (big-endian).
    lay.cfa_header_offset = f.size();
    // Entries in this directory carry a tag, a byte length and the data, with no type or count.
    struct chdr {
        uint16_t tag;
        std::vector<uint8_t> data;
    };
    std::vector<chdr> tags;
    tags.push_back({0x100, encode_shorts(true, {uint16_t(d.height), uint16_t(d.width)})});
    tags.push_back({0x110, encode_shorts(true, {uint16_t(d.crop_top), uint16_t(d.crop_left)})});
    // The active-area entry is left out when the active height is negative.
    if (d.active_height >= 0)
        tags.push_back({0x111, encode_shorts(true, {uint16_t(d.active_height), uint16_t(d.active_width)})});
    // A zero frame dimension falls back to the raw size.
    uint16_t fw = d.frame_width ? d.frame_width : uint16_t(d.width);
    uint16_t fh = d.frame_height ? d.frame_height : uint16_t(d.height);
    tags.push_back({0x113, encode_shorts(true, {fh, fw})});
    if (d.aspect_a || d.aspect_b)
        tags.push_back({0x115, encode_shorts(true, {d.aspect_a, d.aspect_b})});
    tags.push_back({0x121, encode_shorts(true, {uint16_t(d.height), uint16_t(d.width)})});
    if (d.xtrans) {
        std::vector<uint8_t> pat(36);
        // The pattern is stored reversed: entry k holds pattern element 35 - k.
        for (int k = 0; k < 36; ++k)
            pat[k] = d.xtrans_pattern[35 - k];
        tags.push_back({0x131, pat});
    }
    tags.push_back({0x2000, encode_shorts(true, {d.wb_grgb_auto[0], d.wb_grgb_auto[1], d.wb_grgb_auto[2],
                                                 d.wb_grgb_auto[3], 0, 0, 0, 0})});
    tags.push_back({0x2FF0, encode_shorts(true, {d.wb_grgb[0], d.wb_grgb[1], d.wb_grgb[2], d.wb_grgb[3]})});
    if (d.exposure_bias_den)
        tags.push_back({0x9650, encode_shorts(true, {uint16_t(d.exposure_bias_num), uint16_t(d.exposure_bias_den)})});
    // A zero word and the entry count precede the entries.
    f.u16(0);
    f.u16(uint16_t(tags.size()));
    for (auto& t : tags) {
        // Entry positions are file-absolute, because f is the whole file.
        lay.cfa_header_entries[t.tag] = f.size();
        f.u16(t.tag);
        f.u16(uint16_t(t.data.size()));
        f.raw(t.data.data(), t.data.size());
    }
    lay.cfa_header_length = f.size() - lay.cfa_header_offset;
    f.align(16);

    // CFA container: a TIFF block with IFD0 -> 0xF000 sub-directory.
    lay.cfa_offset = f.size();
    // The container's byte order is set separately from the file's big-endian header.
    bool big = d.cfa_big_endian;
    byte_sink c(big);
    c.u16(big ? 0x4D4D : 0x4949);
    c.u16(42);
    c.u32(8);
    std::map<uint16_t, uint64_t> child, ifd0_entries;
    ifd_entry sub{0xF000, t_ifd, 1, encode_longs(big, {0})};
    sub.is_offset_to_child = true;
    // IFD0 holds a single entry pointing at the sub-directory, patched once the sub-directory's
    // 4-aligned position is known.
    write_ifd(c, 0, {sub}, true, &ifd0_entries, nullptr, &child, lay.cfa_offset);
    c.align(4);
    uint64_t sub_at = c.size();
    c.put_u32_at(child[0xF000], uint32_t(sub_at));
    lay.subifd_offset = lay.cfa_offset + sub_at;

    std::vector<ifd_entry> se;
    se.push_back({0xF001, t_long, 1, encode_longs(big, {d.width})});
    se.push_back({0xF002, t_long, 1, encode_longs(big, {d.height})});
    se.push_back({0xF003, t_long, 1, encode_longs(big, {uint32_t(d.bits_per_sample)})});
    // A placeholder for the strip offset, patched once the strip's aligned position is known.
    ifd_entry strip_off{0xF007, t_long, 1, encode_longs(big, {0})};
    strip_off.is_offset_to_child = true;
    se.push_back(strip_off);
    se.push_back({0xF008, t_long, 1, encode_longs(big, {uint32_t(strip.size())})});
    if (d.write_black)
        se.push_back({0xF00A, t_long, uint32_t(d.black.size()), encode_longs(big, d.black)});
    if (!d.distortion.empty())
        se.push_back({0xF00B, t_srational, uint32_t(d.distortion.size()), encode_rationals(big, d.distortion)});
    se.push_back({0xF00C, t_long, 8,
                  encode_longs(big, {d.wb_d65_record[0], d.wb_d65_record[1], d.wb_d65_record[2], 17, d.wb_d65_record[0],
                                     d.wb_d65_record[1], d.wb_d65_record[2], d.wb_d65_record[3]})});
    se.push_back({0xF00D, t_long, 3,
                  encode_longs(big, {uint32_t(d.wb_grb_auto_subifd[0]), uint32_t(d.wb_grb_auto_subifd[1]),
                                     uint32_t(d.wb_grb_auto_subifd[2])})});
    se.push_back({0xF00E, t_long, 3,
                  encode_longs(big, {uint32_t(d.wb_grb_subifd[0]), uint32_t(d.wb_grb_subifd[1]),
                                     uint32_t(d.wb_grb_subifd[2])})});
    if (!d.chromatic_aberration.empty())
        se.push_back({0xF00F, t_srational, uint32_t(d.chromatic_aberration.size()),
                      encode_rationals(big, d.chromatic_aberration)});
    if (!d.vignetting.empty())
        se.push_back({0xF010, t_srational, uint32_t(d.vignetting.size()), encode_rationals(big, d.vignetting)});
    std::map<uint16_t, uint64_t> strip_child;
    // Readers do not follow a next-directory offset here, but validators
    // expect the four bytes after the entries.
    write_ifd(c, 0, se, true, &lay.subifd_entries, &lay.subifd_data, &strip_child, lay.cfa_offset);
    c.align(16);
    // The strip starts 16-byte aligned inside the container; its offset is relative to the
    // container's TIFF header.
    uint64_t strip_at = c.size();
    c.put_u32_at(strip_child[0xF007], uint32_t(strip_at));
    c.raw(strip.data(), strip.size());
    lay.strip_offset = lay.cfa_offset + strip_at;
    lay.strip_length = strip.size();
    lay.cfa_length = c.size();
    f.raw(c.bytes.data(), c.bytes.size());
    // The header's offset fields are 32-bit, so the whole file must fit in 4 GiB.
    if (f.size() > 0xFFFFFFFFull)
        return fail("file larger than 4 GiB");

    f.put_u32_at(offsets_at + 0, uint32_t(lay.jpeg_offset));
    f.put_u32_at(offsets_at + 4, uint32_t(lay.jpeg_length));
    f.put_u32_at(offsets_at + 8, uint32_t(lay.cfa_header_offset));
    f.put_u32_at(offsets_at + 12, uint32_t(lay.cfa_header_length));
    f.put_u32_at(offsets_at + 16, uint32_t(lay.cfa_offset));
    f.put_u32_at(offsets_at + 20, uint32_t(lay.cfa_length));
    if (layout_out)
        *layout_out = lay;
    return std::move(f.bytes);
}

bool write_raf_file(const std::string& path, const raf_description& d, const std::vector<uint16_t>& mosaic,
                    std::string* error)
{
    auto bytes = build_raf(d, mosaic, nullptr, error);
    if (bytes.empty())
        return false;
    // The file is closed on every early return.
    std::unique_ptr<FILE, int (*)(FILE*)> fp(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!fp || std::fwrite(bytes.data(), 1, bytes.size(), fp.get()) != bytes.size()) {
        if (error)
            *error = "cannot write " + path;
        return false;
    }
    // The file is released and closed by hand, so that a failure at close, such as a late write
    // error, is reported.
    if (std::fclose(fp.release()) != 0) {
        if (error)
            *error = "cannot write " + path;
        return false;
    }
    return true;
}

void add_example_lens_tables(raf_description* d)
{
    // A reader takes a knot radius r as r * H / D half-diagonals (H the
    // table's header numerator, D half the frame's diagonal in whole pixels)
    // and as r itself when the frame is empty or D is 0. A camera writes its
    // own frame's D (or radii scaled to it), so the knots cover its frame;
    // a header fixed for one frame size would crowd them round the centre
    // of a larger frame, or spread them far outside a smaller one.
    const uint64_t fw = d->frame_width ? d->frame_width : uint16_t(d->width);
    const uint64_t fh = d->frame_height ? d->frame_height : uint16_t(d->height);
    // For example, a 240 by 180 frame has a diagonal of 300, which gives a half-diagonal of 150.
    const auto half_diagonal = int32_t(uint64_t(std::floor(std::sqrt(double(fw * fw + fh * fh)))) / 2);

    // Distortion: the eight-knot layout, whose header must be 645 times the
    // knot count (5160 / 8), so the radii carry the frame's scale.
    constexpr int32_t distortion_header = 5160;
    // With a frame and a positive half-diagonal, knot i is read at i * D * 5160 / (41280 * D) = i
    // / 8 half-diagonals. Without one, the radii fall back to the header's own scale.
    const int32_t unit = fw && fh && half_diagonal > 0 ? half_diagonal : distortion_header;
    d->distortion = {{distortion_header, 8}};
    for (int32_t i = 1; i <= 8; ++i)
        d->distortion.push_back({i * unit, 8 * distortion_header});
    // The distortion values run from -0.01 to -0.64, growing with the square of the knot index.
    for (int32_t i = 1; i <= 8; ++i)
        d->distortion.push_back({-i * i, 100});

    // Vignetting: the eleven-knot layout, whose header is free, at radii
    // 0.1 .. 1.1 of the half-diagonal.
    d->vignetting = {{half_diagonal, 11}};
    for (int32_t i = 1; i <= 11; ++i)
        d->vignetting.push_back({i, 10});
    for (int i = 1; i <= 11; ++i) {
        const double r = i / 10.0;
        // Falloff 100 / (1 + 0.3 r²) in millionths. At r = 1 this gives 76923077 / 1000000, about
        // 76.9.
        d->vignetting.push_back({int32_t(std::lround(1e6 * 100 / (1 + 0.3 * r * r))), 1000000});
    }
}

bool preset_description(const std::string& name, raf_description* d)
{
    // Starts from a fresh default description, so a preset replaces every field. An unknown name
    // returns false and leaves *d untouched.
    raf_description r;
    if (name == "xtrans-small") {
        r.model = "X-T3";
        r.width = 96;
        r.height = 72;
        r.form = raw_form::plain16;
    } else if (name == "bayer-small") {
        r.model = "GFX 50S";
        r.xtrans = false;
        r.width = 96;
        r.height = 72;
    } else if (name == "bayer-lens") {
        r.model = "GFX 50S";
        r.xtrans = false;
        r.width = 240;
        r.height = 180;
        r.frame_width = 240;
        r.frame_height = 180;
        // The tables suit this 240 by 180 frame; main makes them again after the other options.
        add_example_lens_tables(&r);
    } else if (name == "xtrans-sample") {
        r.model = "X-T3";
        r.width = 3072;
        r.height = 2046;
        r.form = raw_form::compressed;
        r.aspect_a = 2;
        r.aspect_b = 3;
    } else if (name == "bayer-sample") {
        r.model = "GFX 50S";
        r.xtrans = false;
        r.width = 2064;
        r.height = 1552;
        r.form = raw_form::plain16;
    } else if (name == "xtrans-26mp") {
        r.model = "X-T3";
        r.width = 6240;
        r.height = 4164; // a multiple of 6, as compressed strips need
        r.form = raw_form::compressed;
    } else if (name == "xtrans-24mp") {
        r.model = "X-T3";
        r.width = 6048;
        r.height = 4032;
        r.form = raw_form::compressed;
    } else if (name == "bayer-51mp") {
        r.model = "GFX 50S";
        r.xtrans = false;
        r.width = 8256;
        r.height = 6192;
        r.form = raw_form::plain16;
    } else {
        return false;
    }
    // The active area is 8 pixels smaller each way, with a border of 4 on each side.
    r.active_height = int(r.height) - 8;
    r.active_width = int(r.width) - 8;
    r.crop_top = 4;
    r.crop_left = 4;
    *d = r;
    return true;
}

} // namespace kv::rafwriter
