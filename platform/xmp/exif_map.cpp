// The EXIF block parser and the EXIF <-> XMP mapping table.
#include "platform/xmp/exif_map.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>

namespace kv::xmp {
namespace {

// ---------------------------------------------------------------- parsing

constexpr uint32_t max_ifd_entries = 1000; // more than any real directory

// Bytes per value for each EXIF type code. Unknown codes give 0, which read_ifd treats as a reason
// to skip the entry.
uint32_t type_size(uint16_t type)
{
    switch (type) {
    case 1:
    case 2:
    case 6:
    case 7:
        return 1;
    case 3:
    case 8:
        return 2;
    case 4:
    case 9:
    case 11:
    case 13:
        return 4;
    case 5:
    case 10:
    case 12:
        return 8;
    default:
        return 0;
    }
}

// Reads the TIFF bytes in the block's byte order. u16 and u32 do no bounds check, so callers test
// has() before reading.
struct reader {
    std::string_view b;
    bool big;

    // The check compares n with size - at only after at <= size holds, so at + n can never
    // overflow. For example, size 10, at 8, n 4 fails because 4 > 2.
    bool has(uint64_t at, uint64_t n) const { return at <= b.size() && n <= b.size() - at; }
    uint16_t u16(uint64_t at) const
    {
        const auto* p = reinterpret_cast<const uint8_t*>(b.data()) + at;
        // big selects the order: bytes 0x12 0x34 read as 0x1234 in MM order and as 0x3412 in II
        // order.
        return big ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
    }
    uint32_t u32(uint64_t at) const
    {
        const auto* p = reinterpret_cast<const uint8_t*>(b.data()) + at;
        return big ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                   : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
};

// Reads one directory's entries; false when its count cannot be read.
bool read_ifd(const reader& r, uint32_t offset, std::map<uint16_t, exif_entry>* out)
{
    // If the two-byte entry count itself lies outside the block, the whole directory is rejected.
    if (!r.has(offset, 2))
        return false;
    const uint32_t n = r.u16(offset);
    // A count above the cap rejects the directory instead of scanning a huge range of bytes.
    if (n > max_ifd_entries)
        return false;
    for (uint32_t i = 0; i < n; ++i) {
        // Entries are 12 bytes each and follow the 2-byte count. Entry 3 of a directory at offset
        // 100 starts at 100 + 2 + 36 = 138.
        const uint64_t at = uint64_t(offset) + 2 + 12ull * i;
        if (!r.has(at, 12))
            break; // a truncated directory keeps the entries read so far
        const uint16_t tag = r.u16(at);
        exif_entry e;
        e.type = r.u16(at + 2);
        e.count = r.u32(at + 4);
        const uint32_t size = type_size(e.type);
        // Entries of unknown type are skipped, and so are repeated tags, so the first entry seen
        // for a tag is the one kept.
        if (size == 0 || out->count(tag))
            continue;
        const uint64_t bytes = uint64_t(size) * e.count;
        // A value of up to four bytes sits inline in the entry's last four bytes; a larger one
        // sits at the offset stored there. A SHORT with count 2 (4 bytes) is inline, while count 3
        // (6 bytes) is not.
        const uint64_t value_at = bytes <= 4 ? at + 8 : r.u32(at + 8);
        // A value reaching outside the block drops only that entry. The 64-bit product means size
        // * count cannot wrap.
        if (!r.has(value_at, bytes))
            continue;
        const auto* p = reinterpret_cast<const uint8_t*>(r.b.data()) + value_at;
        e.data.assign(p, p + bytes);
        out->emplace(tag, std::move(e));
    }
    // Returns true even when entries were skipped or the table was cut short.
    return true;
}

// The value bytes of an entry read back in the block's order.
struct values {
    // e may be null. In that case only count(), is_uint() and is_rational() may be called, and
    // they report no values.
    const exif_entry* e;
    bool big;

    uint32_t count() const { return e ? e->count : 0; }
    // Callers keep i below count(), and read_ifd sized data as count times the type size, so each
    // read stays inside data.
    uint64_t uint_at(uint32_t i) const
    {
        reader r{std::string_view(reinterpret_cast<const char*>(e->data.data()), e->data.size()), big};
        switch (e->type) {
        case exif_byte:
        case exif_undefined:
            // BYTE and UNDEFINED hold one byte per value, so byte order does not apply.
            return e->data[i];
        case exif_short:
            return r.u16(2ull * i);
        case exif_long:
            return r.u32(4ull * i);
        default:
            // Any other type reads as 0; callers check is_uint() first.
            return 0;
        }
    }
    bool is_uint() const
    {
        return e &&
               (e->type == exif_byte || e->type == exif_short || e->type == exif_long || e->type == exif_undefined);
    }
    bool is_rational() const { return e && (e->type == exif_rational || e->type == exif_srational); }
    std::pair<int64_t, int64_t> rational_at(uint32_t i) const
    {
        reader r{std::string_view(reinterpret_cast<const char*>(e->data.data()), e->data.size()), big};
        // Each rational is 8 bytes, numerator then denominator. For SRATIONAL both halves are
        // reinterpreted as signed 32-bit, so 0xFFFFFFFF becomes -1.
        const uint32_t n = r.u32(8ull * i), d = r.u32(8ull * i + 4);
        if (e->type == exif_srational)
            return {int32_t(n), int32_t(d)};
        return {n, d};
    }
    std::string text() const
    {
        // Text stops at the first NUL and then loses trailing spaces, so "abc\0\0" and "abc   "
        // both give abc.
        std::string s(e->data.begin(), e->data.end());
        const size_t zero = s.find('\0');
        if (zero != std::string::npos)
            s.resize(zero);
        while (!s.empty() && s.back() == ' ')
            s.pop_back();
        return s;
    }
};

// ---------------------------------------------------------------- text

bool valid_utf8(std::string_view s)
{
    // The lead byte gives the sequence length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and
    // 11110xxx is 4. Any other lead byte fails, as does a sequence running past the end or a
    // following byte not of the form 10xxxxxx.
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size())
            return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += n;
    }
    return true;
}

// EXIF text is nominally ASCII; cameras write Latin-1 or UTF-8. Control
// characters are dropped; text that is not UTF-8 is read as Latin-1.
std::string clean_text(std::string_view s)
{
    std::string kept;
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        // Bytes below 0x20 and DEL are removed before the UTF-8 check, so tabs and newlines never
        // reach XMP.
        if (c >= 0x20 && c != 0x7F)
            kept += ch;
    }
    if (valid_utf8(kept))
        return kept;
    std::string out;
    for (char ch : kept) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            // Each byte at or above 0x80 becomes two UTF-8 bytes; for example, 0xE9 gives 0xC3
            // 0xA9.
            out += char(0xC0 | c >> 6);
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The sign comes from the numbers themselves, so {-1, 3} gives -1/3.
std::string rational_text(std::pair<int64_t, int64_t> r)
{
    return std::to_string(r.first) + "/" + std::to_string(r.second);
}

bool is_digits(std::string_view s)
{
    // Empty text is not digits, so an absent optional part fails this test.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "YYYY:MM:DD hh:mm:ss" (+ sub-seconds digits, + "+hh:mm") as ISO 8601.
bool exif_date_to_iso(std::string_view d, std::string_view subsec, std::string_view offset, std::string* out)
{
    // The separators are checked at fixed positions: ':' at 4 and 7, a space at 10, and ':' at 13
    // and 16. Anything after position 19 is ignored.
    if (d.size() < 19 || d[4] != ':' || d[7] != ':' || d[10] != ' ' || d[13] != ':' || d[16] != ':')
        return false;
    const std::string_view y = d.substr(0, 4), mo = d.substr(5, 2), da = d.substr(8, 2), h = d.substr(11, 2),
                           mi = d.substr(14, 2), se = d.substr(17, 2);
    for (std::string_view part : {y, mo, da, h, mi, se})
        if (!is_digits(part))
            return false;
    const int month = std::atoi(std::string(mo).c_str()), day = std::atoi(std::string(da).c_str());
    // A year of 0000 or an out-of-range month or day rejects the value. Hours, minutes and seconds
    // are only checked to be digits.
    if (y == "0000" || month < 1 || month > 12 || day < 1 || day > 31)
        return false;
    std::string s = std::string(y) + "-" + std::string(mo) + "-" + std::string(da) + "T" + std::string(h) + ":" +
                    std::string(mi) + ":" + std::string(se);
    // Sub-seconds are appended only when they are all digits, and an offset only when it is shaped
    // ±hh:mm. Otherwise the date is still returned without them.
    if (is_digits(subsec))
        s += "." + std::string(subsec);
    if (offset.size() == 6 && (offset[0] == '+' || offset[0] == '-') && offset[3] == ':' &&
        is_digits(offset.substr(1, 2)) && is_digits(offset.substr(4, 2)))
        s += std::string(offset);
    *out = s;
    return true;
}

// ISO 8601 back into the EXIF date, sub-seconds and offset.
bool iso_to_exif_date(std::string_view s, std::string* date, std::string* subsec, std::string* offset)
{
    // Only the date part is required. A missing time defaults to 00 for each field, so
    // "YYYY-MM-DD" yields a time of 00:00:00.
    if (s.size() < 10 || s[4] != '-' || s[7] != '-' || !is_digits(s.substr(0, 4)) || !is_digits(s.substr(5, 2)) ||
        !is_digits(s.substr(8, 2)))
        return false;
    std::string h = "00", mi = "00", se = "00";
    size_t at = 10;
    subsec->clear();
    offset->clear();
    // The time is read only when 'T' and hh:mm are present. Seconds, then the fraction, then the
    // zone follow in that order, and each is optional.
    if (s.size() >= 16 && s[10] == 'T' && s[13] == ':' && is_digits(s.substr(11, 2)) && is_digits(s.substr(14, 2))) {
        h = s.substr(11, 2);
        mi = s.substr(14, 2);
        at = 16;
        if (s.size() >= 19 && s[16] == ':' && is_digits(s.substr(17, 2))) {
            se = s.substr(17, 2);
            at = 19;
            if (at < s.size() && s[at] == '.') {
                size_t end = at + 1;
                while (end < s.size() && s[end] >= '0' && s[end] <= '9')
                    ++end;
                *subsec = s.substr(at + 1, end - at - 1);
                at = end;
            }
        }
        // The rest must be exactly Z, stored as +00:00, or six characters shaped ±hh:mm. Anything
        // else leaves the offset empty without failing.
        const std::string_view rest = s.substr(at);
        if (rest == "Z")
            *offset = "+00:00";
        else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':')
            *offset = rest;
    }
    *date = std::string(s.substr(0, 4)) + ":" + std::string(s.substr(5, 2)) + ":" + std::string(s.substr(8, 2)) + " " +
            h + ":" + mi + ":" + se;
    return true;
}

// "n/d", a decimal, or an integer as a rational.
bool parse_rational(std::string_view s, bool is_signed, std::pair<int64_t, int64_t>* out)
{
    std::string t(s);
    char* end = nullptr;
    const size_t slash = t.find('/');
    if (slash != std::string::npos) {
        // The numerator must end exactly at the slash, and the denominator must run to the end of
        // the text, so "1/250" gives {1, 250} while "1/250x" fails.
        const long long n = std::strtoll(t.c_str(), &end, 10);
        if (end != t.c_str() + slash)
            return false;
        const char* dp = t.c_str() + slash + 1;
        const long long d = std::strtoll(dp, &end, 10);
        if (end == dp || *end != '\0')
            return false;
        *out = {n, d};
    } else {
        const double v = std::strtod(t.c_str(), &end);
        if (end == t.c_str() || *end != '\0' || !std::isfinite(v))
            return false;
        int64_t den = 1;
        // A decimal is scaled by powers of ten until it is whole within 1e-9, up to 100000. So 2.8
        // gives {28, 10} and 0.125 gives {125, 1000}.
        while (den < 100000 && std::fabs(v * den - std::round(v * den)) > 1e-9)
            den *= 10;
        *out = {int64_t(std::llround(v * double(den))), den};
    }
    // Both parts must fit the 32-bit EXIF field for the given signedness, and the denominator must
    // not be zero. For an unsigned field any negative part fails.
    const int64_t lo = is_signed ? INT32_MIN : 0, hi = is_signed ? INT32_MAX : UINT32_MAX;
    return out->second != 0 && out->first >= lo && out->first <= hi && out->second >= lo && out->second <= hi;
}

// ---------------------------------------------------------------- table

enum class kind {
    text,          // ASCII
    integer,       // first SHORT/LONG/BYTE value
    integer_seq,   // every value, as an ordered array
    rational,      // first (S)RATIONAL as "n/d"
    rational_list, // every RATIONAL as "n/d", separated by spaces
    version,       // UNDEFINED[4] such as "0230"
    date,          // with its sub-seconds and offset tags
    flash,         // the Flash struct
    gps_coord,     // degrees, minutes, seconds with the reference tag
    gps_version,   // BYTE[4] as "2.3.0.0"
    gps_time,      // GPSTimeStamp with GPSDateStamp
};

// The three directories a row can belong to. directory() and export_row map each one to the parsed
// maps or the output lists.
enum class dir { ifd0, exif, gps };

// One mapping entry: where the EXIF tag lives, the type written on export, how values convert, and
// the XMP names read and written.
struct row {
    dir where;
    uint16_t tag;
    uint16_t type; // the type written
    kind k;
    const char* ns; // import target
    const char* name;
    const char* alt_ns = nullptr; // a second name exported from (and imported to, for dates)
    const char* alt_name = nullptr;
    uint16_t subsec = 0, offset = 0; // date companions (Exif directory), or the reference tag
};

// Ordered by directory and tag, so export lists come out sorted.
const row rows[] = {
    {dir::ifd0, 0x010E, exif_ascii, kind::text, ns_tiff, "ImageDescription"},
    {dir::ifd0, 0x010F, exif_ascii, kind::text, ns_tiff, "Make"},
    {dir::ifd0, 0x0110, exif_ascii, kind::text, ns_tiff, "Model"},
    {dir::ifd0, 0x0131, exif_ascii, kind::text, ns_xmp, "CreatorTool"},
    {dir::ifd0, 0x0132, exif_ascii, kind::date, ns_xmp, "ModifyDate", nullptr, nullptr, 0x9290, 0x9010},
    {dir::ifd0, 0x013B, exif_ascii, kind::text, ns_tiff, "Artist"},
    {dir::ifd0, 0x8298, exif_ascii, kind::text, ns_tiff, "Copyright"},

    {dir::exif, 0x829A, exif_rational, kind::rational, ns_exif, "ExposureTime"},
    {dir::exif, 0x829D, exif_rational, kind::rational, ns_exif, "FNumber"},
    {dir::exif, 0x8822, exif_short, kind::integer, ns_exif, "ExposureProgram"},
    {dir::exif, 0x8824, exif_ascii, kind::text, ns_exif, "SpectralSensitivity"},
    {dir::exif, 0x8827, exif_short, kind::integer_seq, ns_exif, "ISOSpeedRatings"},
    {dir::exif, 0x8830, exif_short, kind::integer, ns_exif_ex, "SensitivityType", ns_exif, "SensitivityType"},
    {dir::exif, 0x8831, exif_long, kind::integer, ns_exif_ex, "StandardOutputSensitivity"},
    {dir::exif, 0x8832, exif_long, kind::integer, ns_exif_ex, "RecommendedExposureIndex"},
    {dir::exif, 0x8833, exif_long, kind::integer, ns_exif_ex, "ISOSpeed", ns_exif, "ISOSpeed"},
    {dir::exif, 0x9000, exif_undefined, kind::version, ns_exif, "ExifVersion"},
    {dir::exif, 0x9003, exif_ascii, kind::date, ns_exif, "DateTimeOriginal", ns_photoshop, "DateCreated", 0x9291,
     0x9011},
    {dir::exif, 0x9004, exif_ascii, kind::date, ns_xmp, "CreateDate", ns_exif, "DateTimeDigitized", 0x9292, 0x9012},
    {dir::exif, 0x9201, exif_srational, kind::rational, ns_exif, "ShutterSpeedValue"},
    {dir::exif, 0x9202, exif_rational, kind::rational, ns_exif, "ApertureValue"},
    {dir::exif, 0x9203, exif_srational, kind::rational, ns_exif, "BrightnessValue"},
    {dir::exif, 0x9204, exif_srational, kind::rational, ns_exif, "ExposureBiasValue"},
    {dir::exif, 0x9205, exif_rational, kind::rational, ns_exif, "MaxApertureValue"},
    {dir::exif, 0x9206, exif_rational, kind::rational, ns_exif, "SubjectDistance"},
    {dir::exif, 0x9207, exif_short, kind::integer, ns_exif, "MeteringMode"},
    {dir::exif, 0x9208, exif_short, kind::integer, ns_exif, "LightSource"},
    {dir::exif, 0x9209, exif_short, kind::flash, ns_exif, "Flash"},
    {dir::exif, 0x920A, exif_rational, kind::rational, ns_exif, "FocalLength"},
    {dir::exif, 0xA20E, exif_rational, kind::rational, ns_exif, "FocalPlaneXResolution"},
    {dir::exif, 0xA20F, exif_rational, kind::rational, ns_exif, "FocalPlaneYResolution"},
    {dir::exif, 0xA210, exif_short, kind::integer, ns_exif, "FocalPlaneResolutionUnit"},
    {dir::exif, 0xA217, exif_short, kind::integer, ns_exif, "SensingMethod"},
    {dir::exif, 0xA300, exif_undefined, kind::integer, ns_exif, "FileSource"},
    {dir::exif, 0xA301, exif_undefined, kind::integer, ns_exif, "SceneType"},
    {dir::exif, 0xA401, exif_short, kind::integer, ns_exif, "CustomRendered"},
    {dir::exif, 0xA402, exif_short, kind::integer, ns_exif, "ExposureMode"},
    {dir::exif, 0xA403, exif_short, kind::integer, ns_exif, "WhiteBalance"},
    {dir::exif, 0xA404, exif_rational, kind::rational, ns_exif, "DigitalZoomRatio"},
    {dir::exif, 0xA405, exif_short, kind::integer, ns_exif, "FocalLengthIn35mmFilm"},
    {dir::exif, 0xA406, exif_short, kind::integer, ns_exif, "SceneCaptureType"},
    {dir::exif, 0xA407, exif_short, kind::integer, ns_exif, "GainControl"},
    {dir::exif, 0xA408, exif_short, kind::integer, ns_exif, "Contrast"},
    {dir::exif, 0xA409, exif_short, kind::integer, ns_exif, "Saturation"},
    {dir::exif, 0xA40A, exif_short, kind::integer, ns_exif, "Sharpness"},
    {dir::exif, 0xA40C, exif_short, kind::integer, ns_exif, "SubjectDistanceRange"},
    {dir::exif, 0xA420, exif_ascii, kind::text, ns_exif, "ImageUniqueID"},
    {dir::exif, 0xA430, exif_ascii, kind::text, ns_exif_ex, "CameraOwnerName", ns_aux, "OwnerName"},
    {dir::exif, 0xA431, exif_ascii, kind::text, ns_exif_ex, "BodySerialNumber", ns_aux, "SerialNumber"},
    {dir::exif, 0xA432, exif_rational, kind::rational_list, ns_exif_ex, "LensSpecification", ns_aux, "LensInfo"},
    {dir::exif, 0xA433, exif_ascii, kind::text, ns_exif_ex, "LensMake", ns_exif, "LensMake"},
    {dir::exif, 0xA434, exif_ascii, kind::text, ns_exif_ex, "LensModel", ns_aux, "Lens"},
    {dir::exif, 0xA435, exif_ascii, kind::text, ns_exif_ex, "LensSerialNumber", ns_aux, "LensSerialNumber"},

    {dir::gps, 0x0000, exif_byte, kind::gps_version, ns_exif, "GPSVersionID"},
    {dir::gps, 0x0002, exif_rational, kind::gps_coord, ns_exif, "GPSLatitude", nullptr, nullptr, 0, 0x0001},
    {dir::gps, 0x0004, exif_rational, kind::gps_coord, ns_exif, "GPSLongitude", nullptr, nullptr, 0, 0x0003},
    {dir::gps, 0x0005, exif_byte, kind::integer, ns_exif, "GPSAltitudeRef"},
    {dir::gps, 0x0006, exif_rational, kind::rational, ns_exif, "GPSAltitude"},
    {dir::gps, 0x0007, exif_rational, kind::gps_time, ns_exif, "GPSTimeStamp", nullptr, nullptr, 0, 0x001D},
    {dir::gps, 0x0009, exif_ascii, kind::text, ns_exif, "GPSStatus"},
    {dir::gps, 0x000A, exif_ascii, kind::text, ns_exif, "GPSMeasureMode"},
    {dir::gps, 0x000B, exif_rational, kind::rational, ns_exif, "GPSDOP"},
    {dir::gps, 0x0010, exif_ascii, kind::text, ns_exif, "GPSImgDirectionRef"},
    {dir::gps, 0x0011, exif_rational, kind::rational, ns_exif, "GPSImgDirection"},
    {dir::gps, 0x0012, exif_ascii, kind::text, ns_exif, "GPSMapDatum"},
};

const std::map<uint16_t, exif_entry>& directory(const exif_block& b, dir d)
{
    // Anything that is not ifd0 or exif is taken to be gps.
    return d == dir::ifd0 ? b.ifd0 : d == dir::exif ? b.exif : b.gps;
}

const exif_entry* find(const std::map<uint16_t, exif_entry>& m, uint16_t tag)
{
    auto it = m.find(tag);
    // Returns null when the tag is absent, so callers test the pointer before reading.
    return it == m.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------- import

void set_if_absent(xmp_meta* meta, const char* ns, const char* name, const std::string& value)
{
    // Empty values are never written, so an entry that cleans down to nothing leaves the property
    // unset.
    if (value.empty() || meta->does_property_exist(ns, name))
        return;
    meta->set_property(ns, name, value);
}

std::string gps_coord_text(const values& v, const std::string& ref)
{
    // Needs at least three rationals and a reference of exactly N, S, E or W. Otherwise the result
    // is empty, and set_if_absent writes nothing.
    if (!v.is_rational() || v.count() < 3 || (ref != "N" && ref != "S" && ref != "E" && ref != "W"))
        return {};
    double part[3];
    for (uint32_t i = 0; i < 3; ++i) {
        const auto r = v.rational_at(i);
        if (r.second == 0)
            return {};
        part[i] = double(r.first) / double(r.second);
    }
    const double whole_degrees = std::floor(part[0]);
    // Fractional degrees and the seconds are folded into minutes. For example, 10.5, 3 and 30 with
    // N gives degrees 10 and minutes 30 + 3 + 0.5 = 33.5, printed as "10,33.50000000N".
    const double minutes = (part[0] - whole_degrees) * 60 + part[1] + part[2] / 60;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f,%.8f%s", whole_degrees, minutes, ref.c_str());
    return buf;
}

// Import steps: each writes one row's XMP property (and its companions) from
// the row's entry `v`, unless the entry cannot give a valid value.

void import_text(const row& r, const values& v, xmp_meta* meta)
{
    const uint16_t type = v.e->type;
    // Only text-like types are taken, so a numeric entry under a text row is ignored.
    if (type == exif_ascii || type == exif_undefined || type == exif_byte)
        set_if_absent(meta, r.ns, r.name, clean_text(v.text()));
}

void import_integer(const row& r, const values& v, xmp_meta* meta)
{
    // Only the first value is used. Values above INT32_MAX are dropped because they are written
    // through a signed 32-bit int.
    if (v.is_uint() && v.uint_at(0) <= INT32_MAX)
        meta->set_property_int(r.ns, r.name, int32_t(v.uint_at(0)));
}

void import_integer_seq(const row& r, const values& v, xmp_meta* meta)
{
    if (!v.is_uint())
        return;
    // At most 64 values are appended, each as an ordered array item in decimal.
    for (uint32_t i = 0; i < v.count() && i < 64; ++i)
        meta->append_array_item(r.ns, r.name, prop_array_ordered, std::to_string(v.uint_at(i)));
    // The EXIF 2.3 name of the same value; the output builder drops it again.
    if (!meta->does_property_exist(ns_exif_ex, "PhotographicSensitivity"))
        meta->set_property_int(ns_exif_ex, "PhotographicSensitivity", int32_t(v.uint_at(0)));
}

void import_rational(const row& r, const values& v, xmp_meta* meta)
{
    // A zero denominator drops the value rather than writing n/0.
    if (v.is_rational() && v.rational_at(0).second != 0)
        meta->set_property(r.ns, r.name, rational_text(v.rational_at(0)));
}

void import_rational_list(const row& r, const values& v, xmp_meta* meta)
{
    if (!v.is_rational())
        return;
    std::string s;
    // At most 8 rationals are joined by single spaces, for example "24/1 70/1 28/10 28/10".
    for (uint32_t i = 0; i < v.count() && i < 8; ++i)
        s += (i ? " " : "") + rational_text(v.rational_at(i));
    meta->set_property(r.ns, r.name, s);
}

void import_version(const row& r, const values& v, xmp_meta* meta)
{
    const std::vector<uint8_t>& data = v.e->data;
    // Requires exactly four ASCII digits, which are copied as text.
    if (data.size() == 4 && std::all_of(data.begin(), data.end(), [](uint8_t c) { return c >= '0' && c <= '9'; }))
        meta->set_property(r.ns, r.name, std::string(data.begin(), data.end()));
}

// The date with its sub-seconds and offset from the Exif directory; a second
// name, when the row has one, gets the same value unless it is already set.
void import_date(const row& r, const values& v, const exif_block& b, xmp_meta* meta)
{
    // The date must be ASCII. The companion tags are always looked up in the Exif directory, even
    // for the ifd0 row.
    if (v.e->type != exif_ascii)
        return;
    const exif_entry* sub = find(b.exif, r.subsec);
    const exif_entry* off = find(b.exif, r.offset);
    std::string iso;
    // A missing companion passes empty text, which exif_date_to_iso skips.
    if (!exif_date_to_iso(v.text(), sub ? values{sub, b.big_endian}.text() : "",
                          off ? values{off, b.big_endian}.text() : "", &iso))
        return;
    // The main name is set directly because import_row already found it unset. The second name
    // keeps any value it already has.
    meta->set_property(r.ns, r.name, iso);
    if (r.alt_ns)
        set_if_absent(meta, r.alt_ns, r.alt_name, iso);
}

void import_flash(const row& r, const values& v, xmp_meta* meta)
{
    if (!v.is_uint())
        return;
    // Flash bits: bit 0 is Fired, bits 1-2 are Return, bits 3-4 are Mode, bit 5 is Function and
    // bit 6 is RedEyeMode. So 0x19 gives Fired true, Return 0 and Mode 3.
    const uint64_t f = v.uint_at(0);
    std::string base = std::string(r.name);
    // Flash is created as a struct first so that the Flash/exif:... field paths below have a
    // parent.
    meta->set_property(r.ns, r.name, "", prop_value_is_struct);
    meta->set_property_bool(r.ns, base + "/exif:Fired", f & 1);
    meta->set_property_int(r.ns, base + "/exif:Return", int32_t(f >> 1 & 3));
    meta->set_property_int(r.ns, base + "/exif:Mode", int32_t(f >> 3 & 3));
    meta->set_property_bool(r.ns, base + "/exif:Function", f >> 5 & 1);
    meta->set_property_bool(r.ns, base + "/exif:RedEyeMode", f >> 6 & 1);
}

// The coordinate with its reference tag (N, S, E or W) from the GPS directory.
void import_gps_coord(const row& r, const values& v, const exif_block& b, xmp_meta* meta)
{
    const exif_entry* ref = find(b.gps, r.offset);
    // The reference must be an ASCII entry; its text is checked against N, S, E and W in
    // gps_coord_text.
    if (ref && ref->type == exif_ascii)
        set_if_absent(meta, r.ns, r.name, gps_coord_text(v, values{ref, b.big_endian}.text()));
}

void import_gps_version(const row& r, const values& v, xmp_meta* meta)
{
    // Exactly four values are required, joined with dots in decimal.
    if (v.is_uint() && v.count() == 4)
        meta->set_property(r.ns, r.name,
                           std::to_string(v.uint_at(0)) + "." + std::to_string(v.uint_at(1)) + "." +
                               std::to_string(v.uint_at(2)) + "." + std::to_string(v.uint_at(3)));
}

// "hh:mm:ssZ" (or with milliseconds) of the three rationals, whole hours,
// minutes and seconds within a day; empty when they are not.
std::string gps_time_of_day(const values& v)
{
    double part[3];
    bool ok = true;
    for (uint32_t i = 0; i < 3; ++i) {
        const auto q = v.rational_at(i);
        // Once a denominator is zero, ok stays false and the remaining parts read as 0.
        ok = ok && q.second != 0;
        part[i] = ok ? double(q.first) / double(q.second) : 0;
    }
    // Allowed ranges are hours 0-23, minutes 0-59 and seconds below 61, so a seconds value of 60.x
    // still passes.
    if (!ok || part[0] < 0 || part[0] >= 24 || part[1] < 0 || part[1] >= 60 || part[2] < 0 || part[2] >= 61)
        return {};
    char buf[64];
    const double sec = part[2];
    // Whole seconds print as hh:mm:ssZ. Otherwise the seconds get three decimals padded to six
    // characters, so 5.25 seconds prints as 05.250.
    if (sec == std::floor(sec))
        std::snprintf(buf, sizeof buf, "%.2d:%.2d:%.2dZ", int(part[0]), int(part[1]), int(sec));
    else
        std::snprintf(buf, sizeof buf, "%.2d:%.2d:%06.3fZ", int(part[0]), int(part[1]), sec);
    return buf;
}

// The time stamp joined with its date tag ("YYYY:MM:DD") from the GPS directory.
void import_gps_time(const row& r, const values& v, const exif_block& b, xmp_meta* meta)
{
    const exif_entry* date = find(b.gps, r.offset);
    if (!v.is_rational() || v.count() < 3 || !date || date->type != exif_ascii)
        return;
    const std::string ds = values{date, b.big_endian}.text();
    // The date tag must be exactly ten characters with colons at positions 4 and 7.
    if (ds.size() != 10 || ds[4] != ':' || ds[7] != ':')
        return;
    const std::string time = gps_time_of_day(v);
    if (time.empty())
        return;
    std::string iso;
    // A zero time is appended so that exif_date_to_iso can validate the date. Its first 11
    // characters, YYYY-MM-DDT, are then joined to the GPS time of day.
    if (exif_date_to_iso(ds + " 00:00:00", "", "", &iso))
        meta->set_property(r.ns, r.name, iso.substr(0, 11) + time);
}

// A row's entry becomes its XMP property, unless the entry is missing or
// empty or the property is already set.
void import_row(const row& r, const exif_block& b, xmp_meta* meta)
{
    const exif_entry* e = find(directory(b, r.where), r.tag);
    // An entry with no values is treated as absent.
    if (!e || e->count == 0)
        return;
    const values v{e, b.big_endian};
    // An existing XMP property wins over EXIF, so importing never overwrites a value.
    if (meta->does_property_exist(r.ns, r.name))
        return;
    // Each kind has its own step. The date and GPS kinds also receive the block so they can read
    // companion tags.
    switch (r.k) {
    case kind::text:
        return import_text(r, v, meta);
    case kind::integer:
        return import_integer(r, v, meta);
    case kind::integer_seq:
        return import_integer_seq(r, v, meta);
    case kind::rational:
        return import_rational(r, v, meta);
    case kind::rational_list:
        return import_rational_list(r, v, meta);
    case kind::version:
        return import_version(r, v, meta);
    case kind::date:
        return import_date(r, v, b, meta);
    case kind::flash:
        return import_flash(r, v, meta);
    case kind::gps_coord:
        return import_gps_coord(r, v, b, meta);
    case kind::gps_version:
        return import_gps_version(r, v, meta);
    case kind::gps_time:
        return import_gps_time(r, v, b, meta);
    }
}

// ---------------------------------------------------------------- export

bool get_text(const xmp_meta& meta, const row& r, std::string* value)
{
    uint32_t options = 0;
    // Only simple values count. A struct or array under the main name falls through to the second
    // name when the row has one.
    if (meta.get_property(r.ns, r.name, value, &options) && !(options & (prop_value_is_struct | prop_value_is_array)))
        return true;
    return r.alt_ns && meta.get_property(r.alt_ns, r.alt_name, value, &options) &&
           !(options & (prop_value_is_struct | prop_value_is_array));
}

// Items of an array property (first name, then the alternative).
bool get_items(const xmp_meta& meta, const char* ns, const char* name, std::vector<std::string>* items)
{
    uint32_t options = 0;
    std::string value;
    // Only an array property yields items; a struct or simple value returns false.
    if (!meta.get_property(ns, name, &value, &options) || !(options & prop_value_is_array))
        return false;
    const size_t n = meta.count_array_items(ns, name);
    // XMP array items are 1-based and addressed as name[1], name[2] and so on, with at most 64
    // read.
    for (size_t i = 1; i <= n && i <= 64; ++i) {
        std::string item;
        if (meta.get_property(ns, std::string(name) + "[" + std::to_string(i) + "]", &item))
            items->push_back(item);
    }
    // An array none of whose items can be read counts as absent.
    return !items->empty();
}

bool parse_uint(std::string_view s, uint64_t max, uint64_t* out)
{
    // Spaces are trimmed, then 1 to 10 digits are required, so strtoull cannot overflow. For
    // example, " 400 " gives 400, while "-1" or "4e2" fail.
    std::string t(s);
    while (!t.empty() && t.front() == ' ')
        t.erase(t.begin());
    while (!t.empty() && t.back() == ' ')
        t.pop_back();
    if (!is_digits(t) || t.size() > 10)
        return false;
    const uint64_t v = std::strtoull(t.c_str(), nullptr, 10);
    // A value above max fails here rather than saturating; callers that want saturation pass a
    // wider max and clamp afterwards.
    if (v > max)
        return false;
    *out = v;
    return true;
}

// An ASCII field whose bytes are the text itself.
exif_field text_field(uint16_t tag, const std::string& s)
{
    exif_field f;
    f.tag = tag;
    f.type = exif_ascii;
    f.bytes = s;
    return f;
}

// "DDD,MM,SSk" or "DDD,MM.mmk" as degrees, minutes, seconds and the reference.
bool parse_gps_coord(std::string_view s, std::vector<std::pair<int64_t, int64_t>>* dms, std::string* ref)
{
    // The shortest accepted form is one digit, a comma, one digit and the reference letter.
    if (s.size() < 4)
        return false;
    const char k = s.back();
    if (k != 'N' && k != 'S' && k != 'E' && k != 'W')
        return false;
    const std::string body(s.substr(0, s.size() - 1));
    const size_t c1 = body.find(',');
    if (c1 == std::string::npos)
        return false;
    uint64_t deg = 0;
    // Degrees run from 0 to 180. In the three-part form minutes run from 0 to 59, and seconds must
    // be at least 0 and below 60.
    if (!parse_uint(body.substr(0, c1), 180, &deg))
        return false;
    const std::string rest = body.substr(c1 + 1);
    const size_t c2 = rest.find(',');
    char* end = nullptr;
    if (c2 != std::string::npos) {
        uint64_t min = 0;
        if (!parse_uint(rest.substr(0, c2), 59, &min))
            return false;
        const std::string sec_text = rest.substr(c2 + 1);
        // Seconds keep four decimal places, so 30.5 gives 305000/10000.
        const double sec = std::strtod(sec_text.c_str(), &end);
        if (end == sec_text.c_str() || *end || !(sec >= 0 && sec < 60))
            return false;
        *dms = {{int64_t(deg), 1}, {int64_t(min), 1}, {std::llround(sec * 10000), 10000}};
    } else {
        const double minutes = std::strtod(rest.c_str(), &end);
        if (end == rest.c_str() || *end || !(minutes >= 0 && minutes < 60))
            return false;
        const double whole = std::floor(minutes);
        // Decimal minutes split into whole minutes and seconds, so 33.5 gives 33 minutes and 0.5 *
        // 60 * 10000 = 300000/10000 seconds.
        const int64_t sec = std::llround((minutes - whole) * 60 * 10000);
        *dms = {{int64_t(deg), 1}, {int64_t(whole), 1}, {sec, 10000}};
    }
    *ref = std::string(1, k);
    return true;
}

// An empty field of the row's tag and the given type.
exif_field row_field(const row& r, uint16_t type)
{
    // Sets only the tag and type; callers fill values, rationals or bytes.
    exif_field f;
    f.tag = r.tag;
    f.type = type;
    return f;
}

// Export steps: each gives one row's field from its XMP property, or nothing
// when the property is missing or does not read as a valid value.

std::optional<exif_field> export_text(const row& r, const xmp_meta& meta)
{
    std::string value;
    // Empty text writes no field.
    if (get_text(meta, r, &value) && !value.empty())
        return text_field(r.tag, value);
    return std::nullopt;
}

std::optional<exif_field> export_integer(const row& r, const xmp_meta& meta)
{
    std::string value;
    uint64_t n = 0;
    // The upper bound follows the written type: 0xFFFF for SHORT, 0xFFFFFFFF for LONG, and 0xFF
    // for the byte-sized types.
    const uint64_t max = r.type == exif_short ? 0xFFFF : r.type == exif_long ? 0xFFFFFFFF : 0xFF;
    // Text that is not plain digits, or that exceeds uint32, gives no field.
    if (!get_text(meta, r, &value) || !parse_uint(value, UINT32_MAX, &n))
        return std::nullopt;
    exif_field f = row_field(r, r.type);
    n = std::min(n, max); // an ISO beyond the field saturates, as cameras write it
    // Byte-sized types store the value as a single byte in bytes; the others store it in values.
    if (r.type == exif_undefined || r.type == exif_byte)
        f.bytes = std::string(1, char(n));
    else
        f.values = {uint32_t(n)};
    return f;
}

std::optional<exif_field> export_integer_seq(const row& r, const xmp_meta& meta)
{
    std::vector<std::string> items;
    exif_field f = row_field(r, r.type);
    // Only the array form is read. Items that do not parse are skipped, and the rest are clamped
    // to 0xFFFF.
    if (get_items(meta, r.ns, r.name, &items)) {
        for (const std::string& item : items) {
            uint64_t n = 0;
            if (parse_uint(item, UINT32_MAX, &n))
                f.values.push_back(uint32_t(std::min<uint64_t>(n, 0xFFFF)));
        }
    }
    if (f.values.empty())
        return std::nullopt;
    return f;
}

std::optional<exif_field> export_rational(const row& r, const xmp_meta& meta)
{
    std::string value;
    std::pair<int64_t, int64_t> q;
    // Signedness comes from the row's written type, so unsigned rows reject negative parts.
    if (!get_text(meta, r, &value) || !parse_rational(value, r.type == exif_srational, &q))
        return std::nullopt;
    exif_field f = row_field(r, r.type);
    f.rationals = {q};
    return f;
}

// The non-empty pieces of a text between spaces.
std::vector<std::string> split_on_spaces(const std::string& value)
{
    std::vector<std::string> pieces;
    size_t at = 0;
    // Runs of spaces produce empty pieces, which are dropped, so "a  b" gives a and b.
    while (at < value.size()) {
        const size_t sp = value.find(' ', at);
        const std::string piece = value.substr(at, sp == std::string::npos ? sp : sp - at);
        if (!piece.empty())
            pieces.push_back(piece);
        if (sp == std::string::npos)
            break;
        at = sp + 1;
    }
    return pieces;
}

// Four rationals, from the second name's array or else the first name's
// text of rationals between spaces; nothing if any of them does not read.
std::optional<exif_field> export_rational_list(const row& r, const xmp_meta& meta)
{
    std::vector<std::string> items;
    std::string value;
    // The array under the second name is preferred. Text under the main name is split only when
    // that array is missing.
    if (!get_items(meta, r.alt_ns, r.alt_name, &items) && get_text(meta, r, &value))
        items = split_on_spaces(value);
    exif_field f = row_field(r, r.type);
    for (const std::string& item : items) {
        std::pair<int64_t, int64_t> q;
        // A single unreadable item rejects the whole list.
        if (!parse_rational(item, false, &q))
            return std::nullopt;
        f.rationals.push_back(q);
    }
    // Exactly four rationals are required. Three or five give no field.
    if (f.rationals.size() != 4)
        return std::nullopt;
    return f;
}

std::optional<exif_field> export_version(const row& r, const xmp_meta& meta)
{
    std::string value;
    // Requires exactly four digits, stored as UNDEFINED bytes.
    if (!get_text(meta, r, &value) || value.size() != 4 || !is_digits(value))
        return std::nullopt;
    exif_field f = row_field(r, exif_undefined);
    f.bytes = value;
    return f;
}

// The date into the row's directory, its sub-seconds and offset (when the
// value has them) into the Exif directory.
void export_date(const row& r, const xmp_meta& meta, std::vector<exif_field>* list, std::vector<exif_field>* exif)
{
    std::string value, date, subsec, offset;
    // The date goes into the row's own list, which for the ifd0 row differs from the Exif list
    // that receives the companions.
    if (!get_text(meta, r, &value) || !iso_to_exif_date(value, &date, &subsec, &offset))
        return;
    list->push_back(text_field(r.tag, date));
    // Companion fields are written only when the ISO value carried them.
    if (!subsec.empty())
        exif->push_back(text_field(r.subsec, subsec));
    if (!offset.empty())
        exif->push_back(text_field(r.offset, offset));
}

std::optional<exif_field> export_flash(const row& r, const xmp_meta& meta)
{
    std::string value;
    uint32_t options = 0;
    // Only a struct property counts; its fields are then read one by one.
    if (!meta.get_property(r.ns, r.name, &value, &options) || !(options & prop_value_is_struct))
        return std::nullopt;
    const std::string base = r.name;
    auto flag = [&](const char* field) {
        std::string t;
        // A flag that is missing, or not written as True or true, counts as 0.
        return meta.get_property(r.ns, base + "/exif:" + field, &t) && (t == "True" || t == "true");
    };
    auto number = [&](const char* field) {
        std::string t;
        uint64_t n = 0;
        // Return and Mode are two-bit fields, so a value above 3 or one that cannot be read counts
        // as 0.
        return meta.get_property(r.ns, base + "/exif:" + field, &t) && parse_uint(t, 3, &n) ? uint32_t(n) : 0u;
    };
    exif_field f = row_field(r, exif_short);
    // Packs the bits back into the layout that import_flash splits. For example, Fired with Return
    // 1 and Mode 3 gives 1 | 2 | 24 = 27.
    f.values = {uint32_t(flag("Fired")) | number("Return") << 1 | number("Mode") << 3 |
                uint32_t(flag("Function")) << 5 | uint32_t(flag("RedEyeMode")) << 6};
    return f;
}

// The reference tag, then the degrees, minutes and seconds.
void export_gps_coord(const row& r, const xmp_meta& meta, std::vector<exif_field>* list)
{
    std::string value, ref;
    std::vector<std::pair<int64_t, int64_t>> dms;
    if (!get_text(meta, r, &value) || !parse_gps_coord(value, &dms, &ref))
        return;
    // The reference is pushed before the rationals; sort_by_tag puts both in tag order afterwards.
    list->push_back(text_field(r.offset, ref));
    exif_field f = row_field(r, exif_rational);
    f.rationals = dms;
    list->push_back(f);
}

// "a.b.c.d", four numbers up to 255, as four bytes.
std::optional<exif_field> export_gps_version(const row& r, const xmp_meta& meta)
{
    std::string value;
    if (!get_text(meta, r, &value))
        return std::nullopt;
    exif_field f = row_field(r, exif_byte);
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        const size_t dot = value.find('.', at);
        uint64_t n = 0;
        if (!parse_uint(value.substr(at, dot == std::string::npos ? dot : dot - at), 255, &n))
            return std::nullopt;
        f.bytes += char(n);
        if (dot == std::string::npos) {
            // Running out of dots before the fourth number fails.
            if (i != 3)
                return std::nullopt;
            break;
        }
        at = dot + 1;
    }
    if (f.bytes.size() != 4)
        return std::nullopt;
    return f;
}

// The time of day as three rationals, then the date tag ("YYYY:MM:DD").
void export_gps_time(const row& r, const xmp_meta& meta, std::vector<exif_field>* list)
{
    std::string value, date, subsec, offset;
    if (!get_text(meta, r, &value) || !iso_to_exif_date(value, &date, &subsec, &offset))
        return;
    // Stored in UTC; a value with another offset is written as it reads.
    exif_field f = row_field(r, exif_rational);
    // date has the form "YYYY:MM:DD hh:mm:ss", so hours, minutes and seconds start at positions
    // 11, 14 and 17.
    const int64_t h = std::atoi(date.substr(11, 2).c_str()), m = std::atoi(date.substr(14, 2).c_str()),
                  s = std::atoi(date.substr(17, 2).c_str());
    int64_t frac = 0, den = 1;
    // Up to six sub-second digits become the fraction of the seconds rational. For example, 07
    // seconds with .25 gives 725/100.
    for (size_t i = 0; i < subsec.size() && i < 6; ++i) {
        frac = frac * 10 + (subsec[i] - '0');
        den *= 10;
    }
    f.rationals = {{h, 1}, {m, 1}, {s * den + frac, den}};
    list->push_back(f);
    // The date tag takes the first ten characters, YYYY:MM:DD.
    list->push_back(text_field(r.offset, date.substr(0, 10)));
}

// A row's XMP property becomes its field (and companions) in the row's
// directory, when the property reads as a valid value.
void export_row(const row& r, const xmp_meta& meta, exif_fields* out)
{
    // Picks the output list for the row's directory. The date, GPS coordinate and GPS time kinds
    // push their own fields and companions and return early.
    std::vector<exif_field>& list = r.where == dir::ifd0 ? out->ifd0 : r.where == dir::exif ? out->exif : out->gps;
    std::optional<exif_field> field;
    switch (r.k) {
    case kind::text:
        field = export_text(r, meta);
        break;
    case kind::integer:
        field = export_integer(r, meta);
        break;
    case kind::integer_seq:
        field = export_integer_seq(r, meta);
        break;
    case kind::rational:
        field = export_rational(r, meta);
        break;
    case kind::rational_list:
        field = export_rational_list(r, meta);
        break;
    case kind::version:
        field = export_version(r, meta);
        break;
    case kind::date:
        return export_date(r, meta, &list, &out->exif);
    case kind::flash:
        field = export_flash(r, meta);
        break;
    case kind::gps_coord:
        return export_gps_coord(r, meta, &list);
    case kind::gps_version:
        field = export_gps_version(r, meta);
        break;
    case kind::gps_time:
        return export_gps_time(r, meta, &list);
    }
    // A step that found no valid value adds nothing.
    if (field)
        list.push_back(std::move(*field));
}

void sort_by_tag(std::vector<exif_field>* list)
{
    // The sort is stable, so equal tags keep their write order and the deduplication below keeps
    // the first one written.
    std::stable_sort(list->begin(), list->end(),
                     [](const exif_field& a, const exif_field& b) { return a.tag < b.tag; });
    // One entry per tag: the first written wins.
    std::set<uint16_t> seen;
    std::vector<exif_field> unique;
    for (exif_field& f : *list)
        if (seen.insert(f.tag).second)
            unique.push_back(std::move(f));
    *list = std::move(unique);
}

} // namespace

// out is reset first, so any failure leaves an empty block. The header is checked, IFD0 is read,
// and then the Exif and GPS directories are reached through pointer entries in IFD0.
bool parse_exif_block(std::string_view tiff, exif_block* out)
{
    *out = exif_block();
    // Eight bytes are enough for the order mark, the value 42 and the IFD0 offset, all read below
    // without has().
    if (tiff.size() < 8)
        return false;
    bool big;
    if (tiff.substr(0, 2) == "II")
        big = false;
    else if (tiff.substr(0, 2) == "MM")
        big = true;
    else
        return false;
    const reader r{tiff, big};
    // The value 42, read in the block's byte order, confirms the header.
    if (r.u16(2) != 42)
        return false;
    out->big_endian = big;
    // Only an unreadable IFD0 fails the whole parse, and out is cleared again.
    if (!read_ifd(r, r.u32(4), &out->ifd0)) {
        *out = exif_block();
        return false;
    }
    auto pointer = [&](uint16_t tag, std::map<uint16_t, exif_entry>* into) {
        const exif_entry* e = find(out->ifd0, tag);
        // A pointer must be a single value of type LONG or 13. Anything else leaves that directory
        // empty.
        if (!e || e->count != 1 || (e->type != exif_long && e->type != 13))
            return;
        const reader er{std::string_view(reinterpret_cast<const char*>(e->data.data()), e->data.size()), big};
        // Offsets count from the start of the block. An unreadable sub-directory is emptied, but
        // the parse still succeeds.
        if (!read_ifd(r, er.u32(0), into))
            into->clear();
    };
    // Tag 0x8769 leads to the Exif directory and tag 0x8825 to the GPS directory.
    pointer(0x8769, &out->exif);
    pointer(0x8825, &out->gps);
    return true;
}

void import_exif(const exif_block& block, xmp_meta* meta)
{
    // Rows are applied in table order, so a second name set by an earlier row is kept by later
    // set_if_absent calls.
    for (const row& r : rows) {
        // Each row is guarded separately so that one refused value does not stop the rest.
        try {
            import_row(r, block, meta);
        } catch (const XMP_Error&) {
            // A value the XMP layer refuses is left out; the rest goes on.
        }
    }
}

exif_fields export_exif(const xmp_meta& meta)
{
    // Fields are built for every row. Default version fields are added when a directory is
    // non-empty but lacks one. Each list is then sorted by tag with duplicates removed.
    exif_fields out;
    for (const row& r : rows) {
        try {
            // An error from the XMP layer skips that row only.
            export_row(r, meta, &out);
        } catch (const XMP_Error&) { }
    }
    // A non-empty Exif list without tag 0x9000 gets a default version. An empty list stays empty.
    if (!out.exif.empty() &&
        std::none_of(out.exif.begin(), out.exif.end(), [](const exif_field& f) { return f.tag == 0x9000; })) {
        exif_field f;
        f.tag = 0x9000;
        f.type = exif_undefined;
        f.bytes = "0230";
        out.exif.push_back(f);
    }
    // The same applies to GPS: if tag 0x0000 is missing, a default four-byte version is added.
    if (!out.gps.empty() &&
        std::none_of(out.gps.begin(), out.gps.end(), [](const exif_field& f) { return f.tag == 0x0000; })) {
        exif_field f;
        f.tag = 0x0000;
        f.type = exif_byte;
        f.bytes = std::string("\x02\x03\x00\x00", 4);
        out.gps.push_back(f);
    }
    // Sorting comes last, so companions and defaults pushed after their rows still end up in tag
    // order.
    sort_by_tag(&out.ifd0);
    sort_by_tag(&out.exif);
    sort_by_tag(&out.gps);
    return out;
}

} // namespace kv::xmp
