#pragma once
// Reading the XMP packet of a file through an XMP_IO. Only JPEG is handled:
// the packet is the first APP1 segment that carries the XMP signature. With
// the smart handler the JPEG's EXIF block (the first APP1 segment with the
// EXIF signature) is reconciled into it too (platform/xmp/exif_map.h).
//
//   kv::xmp::xmp_files files;
//   if (files.open_file(&io, kv::xmp::file_format_jpeg, kv::xmp::open_read_xmp_smart)) {
//       kv::xmp::xmp_meta meta;
//       files.get_xmp(&meta);      // false (meta emptied) when the JPEG has none
//       files.close_file();
//   }
#include <cstdint>
#include <string>

#include "platform/xmp/xmp_io.h"
#include "platform/xmp/xmp_meta.h"

namespace kv::xmp {

inline constexpr uint32_t file_format_jpeg = 0x4A504547; // 'JPEG'

inline constexpr uint32_t open_for_read = 0x1;
inline constexpr uint32_t open_only_xmp = 0x4;
inline constexpr uint32_t open_use_smart_handler = 0x20;
inline constexpr uint32_t open_read_xmp_smart = open_for_read | open_only_xmp | open_use_smart_handler;

class xmp_files {
public:
    // True when a handler took the file: the format is JPEG and the data
    // begin with a JPEG start-of-image marker. The packet is read here; the
    // I/O object is not used after this call and stays the caller's.
    // Opening for update is refused (bad_options).
    bool open_file(XMP_IO* io, uint32_t format, uint32_t options);
    // Parses the packet found into `meta`, then adds what the EXIF block
    // holds and the packet lacks; false (and `meta` emptied) when the file
    // has neither. Throws the parser's errors, or bad_object when no
    // file is open.
    bool get_xmp(xmp_meta* meta) const;
    // The raw packet text found by open_file (empty when none).
    const std::string& packet() const { return packet_; }
    void close_file(uint32_t options = 0);

private:
    bool open_ = false;
    std::string packet_;
    std::string exif_;
};

} // namespace kv::xmp
