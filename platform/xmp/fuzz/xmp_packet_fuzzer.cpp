// Parses arbitrary bytes as a packet; whatever parses must serialise, parse
// again and give the same packet text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/xmp/xmp_meta.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kv::xmp::xmp_meta meta;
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
