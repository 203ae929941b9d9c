/*
 * Writes and reads the TIFF-based files. write_cfa_dng emits a little-endian DNG with a single
 * directory, its long values after it, and then the mosaic as one uncompressed strip.
 * read_rgb16_tiff parses the first directory of a TIFF in either byte order and gathers
 * interleaved 16-bit RGB strip by strip. The entry helpers turn typed values into little-endian
 * byte blobs tagged with TIFF type codes (1 byte, 2 ascii, 3 short, 4 long, 5 and 10 rationals).
 * write_cfa_dng then places each blob inline or out of line.
 */
#include "tools/demosaic_quality/cfa_files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace kv::demosaic_quality {
namespace {

// A directory entry before layout: tag, TIFF type code, value count and the value's bytes already
// in file order.
struct entry {
    uint16_t tag, type;
    uint32_t count;
    std::vector<uint8_t> data;
};

// Little-endian, matching the "II" header that write_cfa_dng writes.
void put16(std::vector<uint8_t>& v, uint16_t x)
{
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
void put32(std::vector<uint8_t>& v, uint32_t x)
{
    put16(v, static_cast<uint16_t>(x));
    put16(v, static_cast<uint16_t>(x >> 16));
}

entry shorts(uint16_t tag, std::initializer_list<uint16_t> values)
{
    entry e{tag, 3, static_cast<uint32_t>(values.size()), {}};
    for (uint16_t v : values)
        put16(e.data, v);
    return e;
}
entry longs(uint16_t tag, std::initializer_list<uint32_t> values)
{
    entry e{tag, 4, static_cast<uint32_t>(values.size()), {}};
    for (uint32_t v : values)
        put32(e.data, v);
    return e;
}
entry bytes(uint16_t tag, const uint8_t* p, size_t n)
{
    return entry{tag, 1, static_cast<uint32_t>(n), std::vector<uint8_t>(p, p + n)};
}
entry ascii(uint16_t tag, const char* s)
{
    // The count includes the terminating zero, as TIFF ASCII counts do.
    entry e{tag, 2, static_cast<uint32_t>(std::strlen(s) + 1), {}};
    e.data.assign(s, s + std::strlen(s) + 1);
    return e;
}
entry rationals(uint16_t tag, uint16_t type, std::initializer_list<int32_t> pairs)
{
    // The list alternates numerators and denominators, so the count is half its length; the 18
    // values for tag 50721 make 9 rationals, 1/1 on the diagonal and 0/1 elsewhere.
    entry e{tag, type, static_cast<uint32_t>(pairs.size() / 2), {}};
    for (int32_t v : pairs)
        put32(e.data, static_cast<uint32_t>(v));
    return e;
}

} // namespace

bool write_cfa_dng(const std::string& path, int W, int H, const std::vector<uint16_t>& mosaic, const uint8_t* pattern,
                   int pattern_size, std::string* error)
{
    // Any pattern_size other than 36 is taken as a 2x2 repeat.
    const uint16_t dim = pattern_size == 36 ? 6 : 2;
    // W = 6000 and H = 4000 give 48,000,000 bytes; the product is computed in 32 bits.
    const uint32_t image_bytes = static_cast<uint32_t>(W) * H * 2;
    const uint8_t version[4] = {1, 4, 0, 0}, planes[3] = {0, 1, 2};
    std::vector<entry> entries = {
        longs(254, {0}),
        longs(256, {static_cast<uint32_t>(W)}),
        longs(257, {static_cast<uint32_t>(H)}),
        shorts(258, {16}),
        shorts(259, {1}),
        shorts(262, {32803}),
        ascii(271, "Kelvane"),
        ascii(272, "Synthetic"),
        longs(273, {0}), // patched below
        shorts(277, {1}),
        longs(278, {static_cast<uint32_t>(H)}),
        longs(279, {image_bytes}),
        shorts(284, {1}),
        shorts(33421, {dim, dim}),
        bytes(33422, pattern, static_cast<size_t>(pattern_size)),
        bytes(50706, version, 4),
        ascii(50708, "Kelvane Synthetic"),
        bytes(50710, planes, 3),
        shorts(50711, {1}),
        longs(50714, {0}),
        longs(50717, {65535}),
        rationals(50721, 10, {1, 1, 0, 1, 0, 1, 0, 1, 1, 1, 0, 1, 0, 1, 0, 1, 1, 1}),
        rationals(50728, 5, {1, 1, 1, 1, 1, 1}),
        shorts(50778, {21}),
    };
    // The directory is a 2-byte count, 12 bytes for each of the 24 entries and a 4-byte link, 294
    // bytes in all, so out-of-line data starts at 302.
    const uint32_t ifd_size = 2 + 12 * static_cast<uint32_t>(entries.size()) + 4;
    uint32_t data_at = 8 + ifd_size;
    std::vector<uint8_t> extra;
    std::vector<uint32_t> where(entries.size(), 0);
    // Only blobs longer than four bytes go out of line, each padded to even length; where[i] stays
    // 0 for inline entries.
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].data.size() > 4) {
            where[i] = data_at + static_cast<uint32_t>(extra.size());
            extra.insert(extra.end(), entries[i].data.begin(), entries[i].data.end());
            if (extra.size() & 1)
                extra.push_back(0);
        }
    // The image follows the out-of-line data, so tag 273 can only be set now. As a single long it
    // stays inline, so patching it shifts no other offset.
    const uint32_t image_at = data_at + static_cast<uint32_t>(extra.size());
    for (entry& e : entries)
        if (e.tag == 273) {
            e.data.clear();
            put32(e.data, image_at);
        }
    std::vector<uint8_t> head = {'I', 'I', 42, 0};
    // The directory is at offset 8, right after the 8-byte header.
    put32(head, 8);
    put16(head, static_cast<uint16_t>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        const entry& e = entries[i];
        put16(head, e.tag);
        put16(head, e.type);
        put32(head, e.count);
        if (e.data.size() > 4) {
            put32(head, where[i]);
        } else {
            std::vector<uint8_t> v = e.data;
            v.resize(4, 0);
            head.insert(head.end(), v.begin(), v.end());
        }
    }
    // A zero link means this directory is the only one.
    put32(head, 0);
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
    f.write(reinterpret_cast<const char*>(extra.data()), static_cast<std::streamsize>(extra.size()));
    // Writes the vector's memory as it is, so samples go out in host byte order; the mosaic must
    // hold at least W*H samples.
    f.write(reinterpret_cast<const char*>(mosaic.data()), static_cast<std::streamsize>(image_bytes));
    // A failure to open the file or in any of the three writes shows up in this single
    // stream-state check.
    if (!f) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

bool read_rgb16_tiff(const std::string& path, int* width, int* height, std::vector<uint16_t>* samples,
                     std::string* error)
{
    std::ifstream f(path, std::ios::binary);
    // Reads the whole file; a file that cannot be opened gives an empty buffer, which the size
    // check rejects.
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (b.size() < 8 || !(b[0] == b[1] && (b[0] == 'I' || b[0] == 'M'))) {
        *error = "not a TIFF: " + path;
        return false;
    }
    const bool big = b[0] == 'M';
    // Reads past the buffer return 0, so a truncated directory yields zero fields, which then fail
    // the layout check.
    auto u16 = [&](size_t o) -> uint32_t {
        if (o + 2 > b.size())
            return 0;
        return big ? (b[o] << 8 | b[o + 1]) : (b[o] | b[o + 1] << 8);
    };
    auto u32 = [&](size_t o) -> uint32_t {
        if (o + 4 > b.size())
            return 0;
        return big ? (u16(o) << 16 | u16(o + 2)) : (u16(o) | u16(o + 2) << 16);
    };
    // Only the first directory is scanned.
    const uint32_t ifd = u32(4);
    const uint32_t n = u16(ifd);
    uint32_t w = 0, h = 0, bits = 0, spp = 0, offsets_count = 0, offsets_type = 0, offsets_at = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const size_t e = ifd + 2 + 12 * static_cast<size_t>(i);
        const uint32_t tag = u16(e), type = u16(e + 2), count = u32(e + 4);
        // A SHORT value sits in the first two bytes of the value field; other types are read as 32
        // bits.
        const uint32_t value = type == 3 ? u16(e + 8) : u32(e + 8);
        switch (tag) {
        case 256:
            w = value;
            break;
        case 257:
            h = value;
            break;
        case 258:
            // With three or more values the field holds an offset, and only the first value there
            // is used; 16,16,16 gives 16.
            bits = count > 2 ? u16(u32(e + 8)) : value;
            break;
        case 277:
            spp = value;
            break;
        case 273:
            offsets_count = count;
            offsets_type = type;
            // Offsets fit inline when count times element size is at most 4; offsets_at then
            // points at the entry's own value field (e+8), otherwise at the offset stored in it.
            offsets_at = count * (type == 3 ? 2 : 4) > 4 ? u32(e + 8) : static_cast<uint32_t>(e + 8);
            break;
        default:
            break;
        }
    }
    // Only 16-bit, three-sample images with a non-zero size and at least one strip are accepted.
    if (bits != 16 || spp != 3 || !w || !h || !offsets_count) {
        *error = "unexpected TIFF layout in " + path;
        return false;
    }
    samples->resize(static_cast<size_t>(w) * h * 3);
    // Strips are contiguous rows; read them one after another.
    size_t filled = 0;
    // Each strip is taken to run up to the next strip's offset, and the last one to the end of the
    // file. Its length is halved into samples and capped by what is still missing.
    for (uint32_t s = 0; s < offsets_count && filled < samples->size(); ++s) {
        const size_t off = offsets_type == 3 ? u16(offsets_at + 2 * s) : u32(offsets_at + 4 * s);
        const size_t next_end =
            s + 1 < offsets_count ? (offsets_type == 3 ? u16(offsets_at + 2 * (s + 1)) : u32(offsets_at + 4 * (s + 1)))
                                  : b.size();
        size_t count = std::min((next_end - off) / 2, samples->size() - filled);
        // Samples whose bytes would lie past the end of the buffer are left unwritten.
        for (size_t i = 0; i < count && off + 2 * i + 1 < b.size(); ++i)
            (*samples)[filled + i] = static_cast<uint16_t>(u16(off + 2 * i));
        filled += count;
    }
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    return true;
}

} // namespace kv::demosaic_quality
