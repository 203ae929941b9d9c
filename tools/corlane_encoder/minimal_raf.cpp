/*
 * Builds a RAF-style file around a compressed strip. It reads height, width, bit depth and the
 * colour-filter flag from fixed bytes of the strip header, then assembles three sections: an
 * embedded JPEG holding a big-endian EXIF TIFF with make and model, a directory of length-prefixed
 * records, and a big-endian TIFF block whose single 0xF000 entry points at a sub-directory giving
 * the strip's place and size. The helpers append big-endian integers, fixed-width text and zero
 * padding, and ifd lays out a directory with its long values after it. A fixed header records each
 * section's offset and length, and each section after the JPEG starts on a 16-byte boundary.
 */
#include "tools/corlane_encoder/minimal_raf.h"

#include <cstring>

namespace kv::corlane {

namespace {

// Writes the low `bytes` bytes of value, most significant first; for example 0x0102 with bytes 2
// gives 01 02.
void put_be(std::vector<uint8_t>& out, uint32_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(uint8_t(value >> (8 * i)));
}

// Fills exactly `field` bytes: longer text is cut and shorter text is zero-padded, so text that
// fills the field has no terminator.
void put_text(std::vector<uint8_t>& out, const std::string& text, size_t field)
{
    for (size_t i = 0; i < field; ++i)
        out.push_back(i < text.size() ? uint8_t(text[i]) : 0);
}

// Only grows the vector; one already at or past size is left as it is.
void pad_to(std::vector<uint8_t>& out, size_t size)
{
    if (out.size() < size)
        out.resize(size, 0);
}

// Rounds up to a multiple of 16: 0 stays 0, 16 stays 16, and 17 becomes 32.
size_t round16(size_t n)
{
    return (n + 15) / 16 * 16;
}

struct tiff_entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    std::vector<uint8_t> value;
};

// A big-endian IFD placed at `offset` of its TIFF block; long values follow it.
std::vector<uint8_t> ifd(const std::vector<tiff_entry>& entries, uint32_t offset)
{
    std::vector<uint8_t> out, extra;
    put_be(out, uint32_t(entries.size()), 2);
    // Long values start after the 2-byte count, 12 bytes per entry and the 4-byte link, counted
    // from the TIFF block's start; with offset 8 and 2 entries that is 8+2+24+4 = 38.
    const uint32_t data_at = offset + 2 + 12 * uint32_t(entries.size()) + 4;
    for (const tiff_entry& e : entries) {
        put_be(out, e.tag, 2);
        put_be(out, e.type, 2);
        put_be(out, e.count, 4);
        // Values of up to four bytes sit inline in the entry, left-justified and zero-filled.
        if (e.value.size() <= 4) {
            std::vector<uint8_t> v = e.value;
            v.resize(4, 0);
            out.insert(out.end(), v.begin(), v.end());
        } else {
            put_be(out, data_at + uint32_t(extra.size()), 4);
            extra.insert(extra.end(), e.value.begin(), e.value.end());
            // Pads each long value to even length, so the next one starts on a word boundary as
            // TIFF expects.
            if (extra.size() % 2)
                extra.push_back(0);
        }
    }
    // A zero next-directory link ends the chain.
    put_be(out, 0, 4);
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

std::vector<uint8_t> ascii(const std::string& s)
{
    std::vector<uint8_t> v(s.begin(), s.end());
    v.push_back(0);
    return v;
}

std::vector<uint8_t> be32(uint32_t v)
{
    std::vector<uint8_t> out;
    put_be(out, v, 4);
    return out;
}

} // namespace

std::vector<uint8_t> wrap_in_minimal_raf(const std::vector<uint8_t>& stream, const std::string& model)
{
    // Each field is read only when the stream is long enough and is 0 otherwise; height and width
    // are big-endian pairs at bytes 5-6 and 9-10.
    const bool xtrans = stream.size() > 3 && stream[3] == 16;
    const uint32_t bits = stream.size() > 4 ? stream[4] : 0;
    const uint32_t height = stream.size() > 6 ? uint32_t(stream[5] << 8 | stream[6]) : 0;
    const uint32_t width = stream.size() > 10 ? uint32_t(stream[9] << 8 | stream[10]) : 0;

    // Embedded JPEG: SOI, an APP1 with the EXIF make and model, EOI.
    std::vector<uint8_t> tiff = {'M', 'M', 0, 42, 0, 0, 0, 8};
    // The counts include the terminator that ascii appends, so "FUJIFILM" gives 9.
    const auto exif_ifd =
        ifd({{0x10f, 2, 9, ascii("FUJIFILM")}, {0x110, 2, uint32_t(model.size() + 1), ascii(model)}}, 8);
    tiff.insert(tiff.end(), exif_ifd.begin(), exif_ifd.end());
    std::vector<uint8_t> jpeg = {0xff, 0xd8, 0xff, 0xe1};
    // The APP1 length counts its own 2 bytes, the six-byte "Exif" id and the TIFF block, hence
    // tiff.size() + 8.
    put_be(jpeg, uint32_t(tiff.size() + 8), 2);
    put_text(jpeg, "Exif", 6);
    jpeg.insert(jpeg.end(), tiff.begin(), tiff.end());
    jpeg.push_back(0xff);
    jpeg.push_back(0xd9);

    // Raw-information directory: sizes, layout and the X-Trans pattern.
    std::vector<uint8_t> records;
    uint32_t record_count = 0;
    // Each record is a 2-byte tag, a 2-byte length and the data; record_count feeds the 4-byte
    // count that precedes the records in meta.
    auto record = [&](uint16_t tag, const std::vector<uint8_t>& data) {
        put_be(records, tag, 2);
        put_be(records, uint32_t(data.size()), 2);
        records.insert(records.end(), data.begin(), data.end());
        ++record_count;
    };
    // Height comes first and then width, each as two big-endian bytes; the three size records
    // share these bytes.
    const std::vector<uint8_t> size_hw = {uint8_t(height >> 8), uint8_t(height), uint8_t(width >> 8), uint8_t(width)};
    record(0x100, size_hw);
    record(0x110, {0, 0, 0, 0});
    record(0x111, size_hw);
    record(0x121, size_hw);
    record(0x130, {0, 8, 0, 0}); // plain (not rotated) sensor layout
    if (xtrans) {
        static constexpr uint8_t pattern[6][6] = {
            {1, 1, 0, 1, 1, 2}, {1, 1, 2, 1, 1, 0}, {2, 0, 1, 0, 2, 1},
            {1, 1, 2, 1, 1, 0}, {1, 1, 0, 1, 1, 2}, {0, 2, 1, 2, 0, 1},
        };
        std::vector<uint8_t> p(36);
        for (int i = 0; i < 36; ++i)
            p[size_t(i)] = pattern[5 - i / 6][5 - i % 6]; // stored reversed
        record(0x131, p);
    }
    std::vector<uint8_t> meta;
    put_be(meta, record_count, 4);
    meta.insert(meta.end(), records.begin(), records.end());

    // Raw section: a TIFF block whose 0xF000 directory gives size, depth and
    // the strip's place; the strip follows at a 16-byte boundary.
    const uint32_t sub_at = 8 + 2 + 12 + 4;
    // The sub-directory sits at 26, which is the 8-byte header, a 2-byte count, one 12-byte entry
    // and a 4-byte link, so it directly follows the main directory.
    auto sub_for = [&](uint32_t strip_at) {
        return ifd({{0xF001, 4, 1, be32(width)},
                    {0xF002, 4, 1, be32(height)},
                    {0xF003, 4, 1, be32(bits)},
                    {0xF007, 4, 1, be32(strip_at)},
                    {0xF008, 4, 1, be32(uint32_t(stream.size()))}},
                   sub_at);
    };
    // The sub-directory must hold the strip offset, but that offset depends on the directory's
    // size. Its five inline values keep the size at 2+60+4 = 66 whatever the offset is, so sizing
    // it with 0 works: 26+66 = 92 rounds up to 96.
    const uint32_t strip_at = uint32_t(round16(sub_at + sub_for(0).size()));
    std::vector<uint8_t> raw = {'M', 'M', 0, 42, 0, 0, 0, 8};
    // The main directory has one entry, tag 0xF000 with type 13 and count 1, whose value is the
    // sub-directory offset, followed by a zero link.
    put_be(raw, 1, 2);
    put_be(raw, 0xF000, 2);
    put_be(raw, 13, 2);
    put_be(raw, 1, 4);
    put_be(raw, sub_at, 4);
    put_be(raw, 0, 4);
    const auto sub = sub_for(strip_at);
    raw.insert(raw.end(), sub.begin(), sub.end());
    // Zero-fills from the end of the sub-directory (92) up to the strip at 96.
    pad_to(raw, strip_at);
    raw.insert(raw.end(), stream.begin(), stream.end());

    const size_t header_size = 0x94;
    const size_t jpeg_at = header_size;
    // The JPEG starts right after the 0x94-byte header, and each later section starts at the next
    // 16-byte boundary after the one before it.
    const size_t meta_at = round16(jpeg_at + jpeg.size());
    const size_t raw_at = round16(meta_at + meta.size());
    std::vector<uint8_t> f;
    // The header holds a 28-byte identifier, a 32-byte model field and a 4-byte version, then
    // zeros up to 0x54.
    put_text(f, "FUJIFILMCCD-RAW 0201FF383501", 28);
    put_text(f, model, 32);
    put_text(f, "0100", 4);
    pad_to(f, 0x54);
    // Offset and length of the JPEG, the directory and the raw section, in that order, end at
    // 0x54+24 = 0x6C; zeros fill the rest up to 0x94.
    for (size_t v : {jpeg_at, jpeg.size(), meta_at, meta.size(), raw_at, raw.size()})
        put_be(f, uint32_t(v), 4);
    // Padding before each insert puts every section at the offset the header already announced.
    pad_to(f, header_size);
    f.insert(f.end(), jpeg.begin(), jpeg.end());
    pad_to(f, meta_at);
    f.insert(f.end(), meta.begin(), meta.end());
    pad_to(f, raw_at);
    f.insert(f.end(), raw.begin(), raw.end());
    return f;
}

} // namespace kv::corlane
