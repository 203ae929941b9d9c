/*
 * Converts camera profiles to and from a one-directory, little-endian, TIFF-style byte stream.
 * Writing turns each filled field into an entry of code, type, count and little-endian bytes, and
 * sorts the entries by code. It then emits the header, the directory, and a data block holding the
 * values too long to sit inline. Reading checks the header and directory bounds, loads every
 * entry's value whole, then routes tags through small code tables. Texts and single integers go
 * straight into a scratch profile; matrices and maps are kept as pointers and decoded once the
 * colour matrix's row count and the dimension tags are known, and the caller's profile is replaced
 * only when every step succeeds.
 */
#include "platform/dngsdk/dng_camera_profile_io.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/dngsdk/dng_exceptions.h"
#include "platform/dngsdk/dng_safe_arithmetic.h"
#include "platform/dngsdk/dng_stream.h"
#include "platform/dngsdk/dng_tiff.h"

uint32_t dng_hue_sat_map::element_count() const
{
    // Three floats per hue, saturation and value cell: for example, 90×30×1 divisions give 8100.
    // Each product is checked by dng_safe_mul_u32.
    return dng_safe_mul_u32(dng_safe_mul_u32(dng_safe_mul_u32(hue_divisions, sat_divisions), val_divisions), 3);
}

bool dng_hue_sat_map::is_valid() const
{
    // The data must match the dimensions exactly; the writer skips any map that fails this.
    if (hue_divisions < 1 || sat_divisions < 2 || val_divisions < 1 || data.empty())
        return false;
    return data.size() == element_count();
}

dng_hue_sat_map dng_hue_sat_map::identity(uint32_t hues, uint32_t sats, uint32_t vals)
{
    dng_hue_sat_map m;
    m.hue_divisions = hues;
    m.sat_divisions = sats;
    m.val_divisions = vals;
    m.data.resize(m.element_count());
    for (size_t i = 0; i < m.data.size(); i += 3) {
        m.data[i] = 0.0f;
        m.data[i + 1] = 1.0f;
        m.data[i + 2] = 1.0f;
    }
    return m;
}

namespace {

constexpr uint16_t profile_magic = 0x4352; // "RC" after the "II" byte order

// A directory entry being written: count is in units of type, and bytes already holds the value in
// little-endian order.
struct entry {
    uint16_t code;
    uint16_t type;
    uint32_t count;
    std::vector<uint8_t> bytes;
};

// Low byte first, so 0x4352 is written as 0x52, 0x43.
void put16(std::vector<uint8_t>& b, uint16_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

entry text(uint16_t code, const std::string& s)
{
    // The count includes the terminating NUL appended next: "abc" has count 4.
    entry e{code, ttAscii, uint32_t(s.size() + 1), std::vector<uint8_t>(s.begin(), s.end())};
    e.bytes.push_back(0);
    return e;
}
entry longs(uint16_t code, const std::vector<uint32_t>& v)
{
    entry e{code, ttLong, uint32_t(v.size()), {}};
    for (uint32_t x : v)
        put32(e.bytes, x);
    return e;
}
entry shorts(uint16_t code, const std::vector<uint16_t>& v)
{
    entry e{code, ttShort, uint32_t(v.size()), {}};
    for (uint16_t x : v)
        put16(e.bytes, x);
    return e;
}
entry floats(uint16_t code, const std::vector<float>& v)
{
    entry e{code, ttFloat, uint32_t(v.size()), {}};
    for (float x : v) {
        uint32_t u;
        // The float's bits are copied unchanged, then written little-endian like any 32-bit value.
        std::memcpy(&u, &x, 4);
        put32(e.bytes, u);
    }
    return e;
}
entry matrix(uint16_t code, const dng_matrix& m)
{
    // Each element becomes a signed rational from set_real64 with 10000 as its second argument,
    // stored numerator then denominator, row by row.
    entry e{code, ttSRational, m.rows() * m.cols(), {}};
    for (uint32_t r = 0; r < m.rows(); ++r)
        for (uint32_t c = 0; c < m.cols(); ++c) {
            dng_srational v;
            v.set_real64(m[r][c], 10000);
            put32(e.bytes, uint32_t(v.n));
            put32(e.bytes, uint32_t(v.d));
        }
    return e;
}

void add_map(std::vector<entry>& out, uint16_t dims_code, uint16_t data_code, const dng_hue_sat_map& m)
{
    // A zero dims_code writes only the data, for a map whose dimensions are already written.
    if (dims_code)
        out.push_back(longs(dims_code, {m.hue_divisions, m.sat_divisions, m.val_divisions}));
    out.push_back(floats(data_code, m.data));
}

} // namespace

std::vector<uint8_t> dng_write_camera_profile(const dng_camera_profile& p)
{
    std::vector<entry> entries;
    if (!p.unique_camera_model.empty())
        entries.push_back(text(tc::UniqueCameraModel, p.unique_camera_model));
    if (p.color_matrix1.not_empty()) {
        entries.push_back(matrix(tc::ColorMatrix1, p.color_matrix1));
        entries.push_back(shorts(tc::CalibrationIlluminant1, {uint16_t(p.calibration_illuminant1)}));
    }
    if (p.color_matrix2.not_empty()) {
        entries.push_back(matrix(tc::ColorMatrix2, p.color_matrix2));
        entries.push_back(shorts(tc::CalibrationIlluminant2, {uint16_t(p.calibration_illuminant2)}));
    }
    if (p.forward_matrix1.not_empty())
        entries.push_back(matrix(tc::ForwardMatrix1, p.forward_matrix1));
    if (p.forward_matrix2.not_empty())
        entries.push_back(matrix(tc::ForwardMatrix2, p.forward_matrix2));
    if (!p.name.empty())
        entries.push_back(text(tc::ProfileName, p.name));
    if (!p.calibration_signature.empty())
        entries.push_back(text(tc::ProfileCalibrationSignature, p.calibration_signature));
    if (!p.copyright.empty())
        entries.push_back(text(tc::ProfileCopyright, p.copyright));
    // The embed policy is the only tag written unconditionally.
    entries.push_back(longs(tc::ProfileEmbedPolicy, {p.embed_policy}));
    if (p.hue_sat_map1.is_valid())
        add_map(entries, tc::ProfileHueSatMapDims, tc::ProfileHueSatMapData1, p.hue_sat_map1);
    if (p.hue_sat_map2.is_valid())
        add_map(entries, p.hue_sat_map1.is_valid() ? 0 : tc::ProfileHueSatMapDims, tc::ProfileHueSatMapData2,
                p.hue_sat_map2);
    if (p.hue_sat_map_encoding)
        entries.push_back(longs(tc::ProfileHueSatMapEncoding, {p.hue_sat_map_encoding}));
    if (p.look_table.is_valid())
        add_map(entries, tc::ProfileLookTableDims, tc::ProfileLookTableData, p.look_table);
    if (p.look_table_encoding)
        entries.push_back(longs(tc::ProfileLookTableEncoding, {p.look_table_encoding}));
    if (!p.tone_curve.empty()) {
        std::vector<float> v;
        // Flattened to input, output pairs, the layout read_tone_curve expects.
        for (const auto& pt : p.tone_curve) {
            v.push_back(float(pt.input));
            v.push_back(float(pt.output));
        }
        entries.push_back(floats(tc::ProfileToneCurve, v));
    }
    // TIFF directories list tags in ascending code order.
    std::sort(entries.begin(), entries.end(), [](const entry& a, const entry& b) { return a.code < b.code; });

    std::vector<uint8_t> out{'I', 'I'};
    put16(out, profile_magic);
    put32(out, 8);
    put16(out, uint16_t(entries.size()));
    // Out-of-line values start after the 8-byte header, the 2-byte entry count, 12 bytes per entry
    // and the 4-byte next-directory offset: 10 entries give 134.
    uint64_t data_at = 8 + 2 + 12 * uint64_t(entries.size()) + 4;
    std::vector<uint8_t> data;
    for (const entry& e : entries) {
        put16(out, e.code);
        put16(out, e.type);
        put32(out, e.count);
        // Values of at most four bytes sit in the entry itself, zero-padded to four.
        if (e.bytes.size() <= 4) {
            std::vector<uint8_t> v = e.bytes;
            v.resize(4, 0);
            out.insert(out.end(), v.begin(), v.end());
        } else {
            // Offsets count from the stream start; dng_to_u32 checks that the offset fits the
            // 32-bit field.
            put32(out, dng_to_u32(data_at + data.size()));
            data.insert(data.end(), e.bytes.begin(), e.bytes.end());
            // Padding keeps each out-of-line value at an even offset.
            if (data.size() & 1)
                data.push_back(0);
        }
    }
    // A zero next-directory offset ends the chain after this one IFD.
    put32(out, 0);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

namespace {

// One IFD entry of a stream being parsed, its value read whole.
struct parsed_entry {
    uint16_t code = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    std::vector<uint8_t> bytes;

    uint32_t u32(uint32_t i) const
    {
        uint32_t v;
        // The i-th four-byte unit of the value; rational values use two units each, numerator
        // first.
        std::memcpy(&v, &bytes[size_t(i) * 4], 4);
        return v;
    }
    uint32_t integer(uint32_t i) const
    {
        // Shorts are assembled low byte first from two bytes; every other type is read as four
        // bytes.
        return type == ttShort ? uint32_t(bytes[i * 2] | (bytes[i * 2 + 1] << 8)) : u32(i);
    }
    bool is_integer() const { return type == ttShort || type == ttLong; }
    double rational(uint32_t i) const
    {
        const uint32_t n = u32(2 * i), d = u32(2 * i + 1);
        // A zero denominator yields 0 instead of dividing.
        if (d == 0)
            return 0.0;
        // Signed rationals reinterpret both halves: 0xFFFFFFFF over 2 gives -0.5.
        return type == ttSRational ? double(int32_t(n)) / double(int32_t(d)) : double(n) / double(d);
    }
    bool is_rational() const { return type == ttSRational || type == ttRational; }
    float real32(uint32_t i) const
    {
        float f;
        std::memcpy(&f, &bytes[size_t(i) * 4], 4);
        return f;
    }
    std::string text() const
    {
        std::string s(bytes.begin(), bytes.end());
        // Stops at the first NUL; without one, the whole value is kept.
        return s.substr(0, s.find('\0'));
    }
};

bool read_matrix(const parsed_entry& e, uint32_t rows, dng_matrix& m)
{
    // The count must be exactly 3 per row: 9 values for 3 rows give a 3×3 matrix, filled row by
    // row.
    if (!e.is_rational() || e.count % 3 != 0 || e.count == 0 || e.count / 3 != rows)
        return false;
    m = dng_matrix(rows, 3);
    for (uint32_t i = 0; i < e.count; ++i)
        m[i / 3][i % 3] = e.rational(i);
    return true;
}

bool read_map_data(const parsed_entry& e, dng_hue_sat_map& m)
{
    if (e.type != ttFloat)
        return false;
    // Any count is accepted here; is_valid compares it with the dimensions.
    m.data.resize(e.count);
    for (uint32_t i = 0; i < e.count; ++i)
        m.data[i] = e.real32(i);
    return true;
}

// The profile's one IFD: its offset and entry count, from the "IIRC" header.
bool read_profile_directory(dng_stream& stream, uint64_t length, uint64_t* ifd, uint32_t* count)
{
    if (length < 8)
        return false;
    stream.set_position(0);
    stream.set_little_endian();
    uint8_t header[8];
    stream.get(header, 8);
    // Bytes 0 to 3 are the order mark and the magic, and 4 to 7 the IFD offset, all little-endian.
    if (header[0] != 'I' || header[1] != 'I' || (header[2] | (header[3] << 8)) != profile_magic)
        return false;
    *ifd = uint64_t(header[4]) | uint64_t(header[5]) << 8 | uint64_t(header[6]) << 16 | uint64_t(header[7]) << 24;
    // The 2-byte entry count must lie inside the stream before it is read.
    if (*ifd + 2 > length)
        return false;
    stream.set_position(*ifd);
    *count = stream.get_uint16();
    // Rejects an empty directory, and one whose 12-byte entries run past the end.
    return *count != 0 && *ifd + 2 + uint64_t(*count) * 12 <= length;
}

// Every entry of the IFD with its value read whole, except those of a type
// no profile tag uses; false when a value lies outside the stream.
bool read_profile_entries(dng_stream& stream, uint64_t length, uint64_t ifd, uint32_t count,
                          std::vector<parsed_entry>* entries)
{
    for (uint32_t i = 0; i < count; ++i) {
        // Repositioned for each entry, because reading an out-of-line value moves the stream.
        stream.set_position(ifd + 2 + uint64_t(i) * 12);
        parsed_entry e;
        e.code = stream.get_uint16();
        e.type = stream.get_uint16();
        e.count = stream.get_uint32();
        const uint32_t unit = tiff_type_size(e.type);
        if (unit == 0)
            continue; // a type no profile tag uses
        // 64-bit, so a count near 2^32 times an 8-byte type cannot overflow.
        const uint64_t size = uint64_t(e.count) * unit;
        // After code, type and count, the stream sits at the entry's 4-byte value field, where
        // values of up to four bytes live; larger ones are at the offset stored there.
        uint64_t at = stream.position();
        if (size > 4) {
            at = stream.get_uint32();
            // Written as size > length - at so that at + size cannot overflow.
            if (at > length || size > length - at)
                return false;
        }
        e.bytes.resize(size);
        stream.set_position(at);
        if (size)
            stream.get(e.bytes.data(), size);
        entries->push_back(std::move(e));
    }
    return true;
}

// The entries read only once the others are known (matrices and maps depend
// on the colour matrix's rows and on the dimension tags).
struct profile_tables {
    // Pointers into the parsed entry vector; they stay valid only while that vector lives
    // unchanged, which holds because dng_parse_camera_profile fills it before reading tags.
    const parsed_entry* color_matrix1 = nullptr;
    const parsed_entry* color_matrix2 = nullptr;
    const parsed_entry* forward_matrix1 = nullptr;
    const parsed_entry* forward_matrix2 = nullptr;
    const parsed_entry* map_dims = nullptr;
    const parsed_entry* map1 = nullptr;
    const parsed_entry* map2 = nullptr;
    const parsed_entry* look_dims = nullptr;
    const parsed_entry* look = nullptr;
};

// Where each tag goes: a text or an integer of the profile, or a table
// entry read later.
template <class Record, class Field>
struct tag_place {
    uint16_t code;
    // Pointer to the member of Record that receives the tag.
    Field Record::*field;
};
constexpr tag_place<dng_camera_profile, std::string> text_tags[] = {
    {tc::UniqueCameraModel, &dng_camera_profile::unique_camera_model},
    {tc::ProfileName, &dng_camera_profile::name},
    {tc::ProfileCalibrationSignature, &dng_camera_profile::calibration_signature},
    {tc::ProfileCopyright, &dng_camera_profile::copyright},
};
// Tags of one integer.
constexpr tag_place<dng_camera_profile, uint32_t> integer_tags[] = {
    {tc::CalibrationIlluminant1, &dng_camera_profile::calibration_illuminant1},
    {tc::CalibrationIlluminant2, &dng_camera_profile::calibration_illuminant2},
    {tc::ProfileEmbedPolicy, &dng_camera_profile::embed_policy},
    {tc::ProfileHueSatMapEncoding, &dng_camera_profile::hue_sat_map_encoding},
    {tc::ProfileLookTableEncoding, &dng_camera_profile::look_table_encoding},
};
constexpr tag_place<profile_tables, const parsed_entry*> table_tags[] = {
    {tc::ColorMatrix1, &profile_tables::color_matrix1},     {tc::ColorMatrix2, &profile_tables::color_matrix2},
    {tc::ForwardMatrix1, &profile_tables::forward_matrix1}, {tc::ForwardMatrix2, &profile_tables::forward_matrix2},
    {tc::ProfileHueSatMapDims, &profile_tables::map_dims},  {tc::ProfileHueSatMapData1, &profile_tables::map1},
    {tc::ProfileHueSatMapData2, &profile_tables::map2},     {tc::ProfileLookTableDims, &profile_tables::look_dims},
    {tc::ProfileLookTableData, &profile_tables::look},
};

// The field of `record` a tag goes to, or nullptr.
template <class Record, class Field, size_t N>
Field* field_for(const tag_place<Record, Field> (&places)[N], Record& record, uint16_t code)
{
    // Linear scan; the first place with the code wins.
    for (const tag_place<Record, Field>& place : places)
        if (place.code == code)
            return &(record.*place.field);
    return nullptr;
}

// Pairs of floats, input and output.
bool read_tone_curve(const parsed_entry& e, dng_camera_profile& p)
{
    // The curve is a flat list of input, output pairs, so an odd count is damaged.
    if (e.type != ttFloat || e.count % 2 != 0)
        return false;
    for (uint32_t i = 0; i < e.count; i += 2)
        p.tone_curve.push_back({e.real32(i), e.real32(i + 1)});
    return true;
}

// Texts, integers and the tone curve into the profile, the rest into the
// tables; false when an integer tag or the tone curve is damaged. Unknown
// tags are skipped.
bool read_profile_tags(const std::vector<parsed_entry>& entries, dng_camera_profile& p, profile_tables& t)
{
    for (const parsed_entry& e : entries) {
        // A repeated tag overwrites texts, integers and table pointers, but appends to the tone
        // curve.
        if (std::string* text = field_for(text_tags, p, e.code)) {
            *text = e.text();
        } else if (uint32_t* field = field_for(integer_tags, p, e.code)) {
            // Integer tags must be a single SHORT or LONG value.
            if (!e.is_integer() || e.count != 1)
                return false;
            *field = e.integer(0);
        } else if (const parsed_entry** table = field_for(table_tags, t, e.code)) {
            *table = &e;
        } else if (e.code == tc::ProfileToneCurve && !read_tone_curve(e, p)) {
            return false;
        }
    }
    return true;
}

// Forward matrices map the camera's channels to XYZ: 3 rows of `channels`.
bool read_forward_matrix(const parsed_entry* e, uint32_t channels, dng_matrix& m)
{
    // A missing forward matrix is allowed and leaves m unchanged.
    if (!e)
        return true;
    // Needs 3×channels values: a 4-channel camera gives 12, three rows of 4.
    if (!e->is_rational() || e->count != 3 * channels)
        return false;
    m = dng_matrix(3, channels);
    for (uint32_t i = 0; i < e->count; ++i)
        m[i / channels][i % channels] = e->rational(i);
    return true;
}

// The colour matrices (the first is required; its rows are the camera's
// channels) and the forward matrices.
bool read_profile_matrices(const profile_tables& t, dng_camera_profile& p)
{
    // A profile without ColorMatrix1 is rejected.
    if (!t.color_matrix1)
        return false;
    // 9 values give 3 channels; read_matrix rejects counts not divisible by 3.
    const uint32_t channels = t.color_matrix1->count / 3;
    if (!read_matrix(*t.color_matrix1, channels, p.color_matrix1))
        return false;
    // The optional second colour matrix takes its row count from its own count.
    if (t.color_matrix2 && !read_matrix(*t.color_matrix2, t.color_matrix2->count / 3, p.color_matrix2))
        return false;
    return read_forward_matrix(t.forward_matrix1, channels, p.forward_matrix1) &&
           read_forward_matrix(t.forward_matrix2, channels, p.forward_matrix2);
}

bool read_map_dims(const parsed_entry& e, dng_hue_sat_map& m)
{
    if (!e.is_integer() || e.count != 3)
        return false;
    m.hue_divisions = e.integer(0);
    m.sat_divisions = e.integer(1);
    m.val_divisions = e.integer(2);
    return true;
}

// A map's data needs its dimension tag (the two hue/saturation maps share one).
bool read_map(const parsed_entry* dims, const parsed_entry* data, dng_hue_sat_map& m)
{
    // Map data without its dimension tag is damaged; absent data is fine.
    if (!data)
        return true;
    return dims && read_map_dims(*dims, m) && read_map_data(*data, m);
}

bool read_profile_maps(const profile_tables& t, dng_camera_profile& p)
{
    // Both hue/saturation maps take their dimensions from the one shared tag.
    return read_map(t.map_dims, t.map1, p.hue_sat_map1) && read_map(t.map_dims, t.map2, p.hue_sat_map2) &&
           read_map(t.look_dims, t.look, p.look_table);
}

} // namespace

bool dng_parse_camera_profile(dng_stream& stream, dng_camera_profile& profile)
{
    const uint64_t length = stream.length();
    uint64_t ifd = 0;
    uint32_t count = 0;
    std::vector<parsed_entry> entries;
    if (!read_profile_directory(stream, length, &ifd, &count) ||
        !read_profile_entries(stream, length, ifd, count, &entries))
        return false;
    // Parsed into a scratch profile so that on failure the caller's profile is left as it was.
    dng_camera_profile p;
    profile_tables tables;
    if (!read_profile_tags(entries, p, tables) || !read_profile_matrices(tables, p) || !read_profile_maps(tables, p))
        return false;
    profile = std::move(p);
    return true;
}
