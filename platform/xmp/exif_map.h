#pragma once
// EXIF and XMP, both ways.
//
// A camera's JPEG carries its EXIF block (a small TIFF file: IFD 0, the
// Exif directory and the GPS directory). Reading the JPEG's metadata
// "smartly" means reconciling that block into the XMP by the published
// mapping of EXIF to XMP (tiff:, exif:, exifEX: for the EXIF 2.3
// properties, xmp: and photoshop: for the dates): rationals as "n/d" text,
// dates as ISO 8601 with their sub-seconds and offsets, arrays as ordered
// arrays, GPS coordinates in the XMP "DDD,MM.mmk" form. A property that the
// XMP packet already holds keeps the packet's value.
//
// Writing a DNG goes the other way: the final XMP gives IFD 0's descriptive
// entries, the Exif directory and the GPS directory. Nothing is written for
// a property the XMP does not hold.
//
//   kv::xmp::exif_block block;
//   if (kv::xmp::parse_exif_block(tiff_bytes, &block))  // false: damaged, import nothing
//       kv::xmp::import_exif(block, &meta);
//   kv::xmp::exif_fields out = kv::xmp::export_exif(meta);
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/xmp/xmp_meta.h"

namespace kv::xmp {

// TIFF field types.
inline constexpr uint16_t exif_byte = 1, exif_ascii = 2, exif_short = 3, exif_long = 4, exif_rational = 5,
                          exif_undefined = 7, exif_slong = 9, exif_srational = 10;

// One entry of a parsed block: its type, count and value bytes in the
// block's byte order (all count × type-size of them, checked against the
// block).
struct exif_entry {
    uint16_t type = 0;
    uint32_t count = 0;
    std::vector<uint8_t> data;
};

struct exif_block {
    bool big_endian = false;
    // By tag; a tag repeated in one directory keeps its first entry.
    std::map<uint16_t, exif_entry> ifd0, exif, gps;
};

// Parses a TIFF block (the bytes after "Exif\0\0" in a JPEG APP1 segment).
// False when the header or IFD 0 cannot be read; entries whose type is
// unknown or whose value lies outside the block are skipped, and a broken
// Exif or GPS pointer leaves that directory empty.
bool parse_exif_block(std::string_view tiff, exif_block* out);

// Sets the XMP properties that the block maps to and that `meta` lacks.
// Values that cannot be represented (bad dates, zero denominators where a
// value is required, unreadable text) are skipped.
void import_exif(const exif_block& block, xmp_meta* meta);

// One entry to write: the value already in its TIFF type.
struct exif_field {
    uint16_t tag = 0;
    uint16_t type = 0;
    std::string bytes;                                  // ASCII (without the zero), BYTE, UNDEFINED
    std::vector<uint32_t> values;                       // SHORT, LONG
    std::vector<std::pair<int64_t, int64_t>> rationals; // RATIONAL, SRATIONAL: num, den
};

struct exif_fields {
    std::vector<exif_field> ifd0, exif, gps; // each in ascending tag order
};

// The entries the XMP describes. IFD 0 gets ImageDescription, Make, Model,
// Software, DateTime, Artist and Copyright; the Exif directory gets
// ExifVersion ("0230" when the XMP has none but the directory has other
// entries) and the rest; the GPS directory GPSVersionID likewise.
exif_fields export_exif(const xmp_meta& meta);

} // namespace kv::xmp
