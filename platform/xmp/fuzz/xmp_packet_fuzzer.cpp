// Parses arbitrary bytes as a packet; whatever parses must serialise, parse
// again and give the same packet text. Bytes that begin like a TIFF block
// ("II" or "MM") go through the EXIF block parser and both mappings too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/xmp/exif_map.h"
#include "platform/xmp/xmp_meta.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kv::xmp::xmp_meta meta;
    if (size >= 2 && (data[0] == 'I' || data[0] == 'M') && data[1] == data[0]) {
        kv::xmp::exif_block block;
        if (kv::xmp::parse_exif_block(std::string_view(reinterpret_cast<const char*>(data), size), &block)) {
            kv::xmp::import_exif(block, &meta); // must never throw: every value is checked
            const std::string packet = meta.serialize_to_buffer(kv::xmp::serial_use_compact_format);
            kv::xmp::xmp_meta again;
            again.parse_from_buffer(packet);
            (void)kv::xmp::export_exif(again);
        }
        return 0;
    }
    try {
        meta.parse_from_buffer(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const XMP_Error&) {
        return 0;
    }
    std::string first = meta.serialize_to_buffer(kv::xmp::serial_use_compact_format);
    kv::xmp::xmp_meta again;
    again.parse_from_buffer(first); // our own output must parse: a throw here is a finding
    if (again.serialize_to_buffer(kv::xmp::serial_use_compact_format) != first)
        std::abort();
    for (const std::string& path : meta.iterate({}, 0))
        (void)path;
    return 0;
}
