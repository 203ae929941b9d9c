/*
 * Parses a TIFF held in memory as soon as it is constructed, and throws std::runtime_error on a
 * bad header, an unknown type or any read past the end. The header's byte order sets `little`,
 * which every later u16 and u32 read follows. parse reads IFD 0 from the offset at byte 4, then
 * one IFD for each offset in IFD 0's tag 330. Deeper SubIFDs and `next` chains are not followed.
 * After construction, ints, rationals and text decode an entry from `data` using its recorded
 * `value_offset`.
 */
#pragma once
// A small TIFF/DNG reader for tests: parses the header, IFD 0 and every
// IFD reached through SubIFDs, keeping each entry's type, count, raw value
// bytes and the offset its value lives at, so tests can check a written
// file entry by entry.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace kv::test {

struct tiff_entry {
    uint16_t code = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    // Set to the entry's own position + 8 when the value fits in 4 bytes (a SHORT with count 2),
    // else to the offset stored there.
    uint64_t value_offset = 0; // where the value bytes are (inline or not)
    std::vector<uint8_t> bytes;
};

struct tiff_ifd {
    uint64_t offset = 0;
    std::vector<tiff_entry> entries; // in file order
    // Recorded as read; parse never follows it.
    uint32_t next = 0;
    // Returns the first entry with that code, or nullptr; the pointer lives only as long as
    // `entries` is unchanged.
    const tiff_entry* find(uint16_t code) const
    {
        for (const auto& e : entries)
            if (e.code == code)
                return &e;
        return nullptr;
    }
};

class tiff_file {
public:
    explicit tiff_file(std::vector<uint8_t> bytes) : data(std::move(bytes)) { parse(); }
    static tiff_file load(const std::string& path)
    {
        std::ifstream f(path, std::ios::binary);
        if (!f)
            throw std::runtime_error("cannot open " + path);
        // Reads the whole stream; a malformed file throws from the constructor.
        return tiff_file(std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {}));
    }

    std::vector<uint8_t> data;
    bool little = true;
    std::vector<tiff_ifd> ifds; // IFD 0, then its SubIFDs in order

    static uint32_t type_size(uint16_t t)
    {
        static const uint8_t s[14] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
        // Type codes past the table throw, so every caller gets a size from the table or an
        // exception.
        if (t >= 14)
            throw std::runtime_error("bad type");
        return s[t];
    }
    uint16_t u16(uint64_t at) const
    {
        check(at, 2);
        // In II order the bytes 2A 00 give 42; in MM order 00 2A give 42.
        return little ? uint16_t(data[at] | data[at + 1] << 8) : uint16_t(data[at] << 8 | data[at + 1]);
    }
    uint32_t u32(uint64_t at) const
    {
        check(at, 4);
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= uint32_t(data[at + (little ? i : 3 - i)]) << (8 * i);
        return v;
    }
    // Values of an integer entry (BYTE, SHORT, LONG), widened.
    std::vector<uint64_t> ints(const tiff_entry& e) const
    {
        std::vector<uint64_t> v;
        uint32_t s = type_size(e.type);
        for (uint32_t i = 0; i < e.count; ++i) {
            uint64_t at = e.value_offset + uint64_t(i) * s;
            // One-byte values skip u16/u32 and are read straight from `data`.
            v.push_back(s == 1 ? data[at] : s == 2 ? u16(at) : u32(at));
        }
        return v;
    }
    // Numerator, denominator pairs of a RATIONAL or SRATIONAL entry.
    std::vector<std::pair<int64_t, int64_t>> rationals(const tiff_entry& e) const
    {
        std::vector<std::pair<int64_t, int64_t>> v;
        for (uint32_t i = 0; i < e.count; ++i) {
            uint32_t n = u32(e.value_offset + 8 * i), d = u32(e.value_offset + 8 * i + 4);
            // Type 10 reinterprets each half as signed, so FFFFFFFF becomes -1.
            if (e.type == 10)
                v.push_back({int32_t(n), int32_t(d)});
            else
                v.push_back({n, d});
        }
        return v;
    }
    std::string text(const tiff_entry& e) const
    {
        std::string s(e.bytes.begin(), e.bytes.end());
        // Only one trailing NUL is removed.
        if (!s.empty() && s.back() == '\0')
            s.pop_back();
        return s;
    }

private:
    void check(uint64_t at, uint64_t n) const
    {
        // Compares n with the bytes left rather than adding, so a huge `at` cannot wrap.
        if (at > data.size() || n > data.size() - at)
            throw std::runtime_error("read outside the file");
    }
    void parse()
    {
        check(0, 8);
        if (data[0] == 'I' && data[1] == 'I')
            little = true;
        else if (data[0] == 'M' && data[1] == 'M')
            little = false;
        else
            throw std::runtime_error("bad byte order");
        if (u16(2) != 42)
            throw std::runtime_error("bad magic");
        ifds.push_back(read_ifd(u32(4)));
        if (const tiff_entry* sub = ifds[0].find(330))
            for (uint64_t off : ints(*sub))
                ifds.push_back(read_ifd(off));
    }
    tiff_ifd read_ifd(uint64_t at)
    {
        tiff_ifd ifd;
        ifd.offset = at;
        uint16_t n = u16(at);
        for (uint16_t i = 0; i < n; ++i) {
            uint64_t p = at + 2 + 12 * uint64_t(i);
            tiff_entry e;
            e.code = u16(p);
            e.type = u16(p + 2);
            e.count = u32(p + 4);
            // Computed in 64 bits so a large count cannot overflow; a LONG count of 3 is 12 bytes
            // and is stored out of line.
            uint64_t size = uint64_t(type_size(e.type)) * e.count;
            e.value_offset = size <= 4 ? p + 8 : u32(p + 8);
            check(e.value_offset, size);
            e.bytes.assign(data.begin() + e.value_offset, data.begin() + e.value_offset + size);
            ifd.entries.push_back(std::move(e));
        }
        // The next-IFD offset follows the n 12-byte entries.
        ifd.next = u32(at + 2 + 12 * uint64_t(n));
        return ifd;
    }
};

} // namespace kv::test
