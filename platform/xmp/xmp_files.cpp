// The JPEG side of the file reader: walk the marker segments up to the
// image data and take the first APP1 segment with the XMP signature.
#include <cstring>

#include "platform/xmp/xmp_files.h"

#include "platform/xmp/exif_map.h"

namespace kv::xmp {
namespace {

constexpr char xmp_signature[] = "http://ns.adobe.com/xap/1.0/"; // followed by a zero byte
constexpr size_t xmp_signature_size = sizeof xmp_signature;      // with the zero

// Reads exactly `n` bytes unless the source ends first.
bool read_exact(XMP_IO& io, void* buffer, uint32_t n)
{
    auto* p = static_cast<unsigned char*>(buffer);
    while (n > 0) {
        uint32_t got = io.Read(p, n);
        if (got == 0 || got > n)
            return false;
        p += got;
        n -= got;
    }
    return true;
}

constexpr char exif_signature[] = "Exif\0"; // followed by a second zero byte
constexpr size_t exif_signature_size = 6;

// The first XMP packet and the first EXIF block of the JPEG (either may
// stay empty). A truncated or malformed segment list ends the search.
void find_jpeg_metadata(XMP_IO& io, std::string* xmp, std::string* exif)
{
    while (xmp->empty() || exif->empty()) {
        unsigned char m[2];
        if (!read_exact(io, m, 1))
            return;
        if (m[0] != 0xFF)
            return; // not at a marker: the segment list is broken
        do {
            if (!read_exact(io, &m[1], 1))
                return;
        } while (m[1] == 0xFF); // fill bytes
        unsigned char marker = m[1];
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8))
            continue; // markers without a length
        if (marker == 0xD9 || marker == 0xDA)
            return; // end of image or start of scan: no metadata after this
        unsigned char len_bytes[2];
        if (!read_exact(io, len_bytes, 2))
            return;
        uint32_t length = (uint32_t(len_bytes[0]) << 8) | len_bytes[1];
        if (length < 2)
            return;
        uint32_t body = length - 2;
        if (marker == 0xE1 && body >= exif_signature_size) {
            std::string data(body, '\0');
            if (!read_exact(io, data.data(), body))
                return;
            if (xmp->empty() && body >= xmp_signature_size &&
                std::memcmp(data.data(), xmp_signature, xmp_signature_size) == 0)
                *xmp = data.substr(xmp_signature_size);
            else if (exif->empty() && std::memcmp(data.data(), exif_signature, exif_signature_size) == 0)
                *exif = data.substr(exif_signature_size);
            continue;
        }
        int64_t here = io.Seek(0, seek_from_current);
        if (body > io.Length() - here)
            return; // the segment runs past the end
        io.Seek(body, seek_from_current);
    }
}

} // namespace

bool xmp_files::open_file(XMP_IO* io, uint32_t format, uint32_t options)
{
    if (!io)
        throw XMP_Error(xmp_err_bad_param, "No I/O object given");
    if (open_)
        throw XMP_Error(xmp_err_bad_object, "A file is already open");
    if (!(options & open_for_read) || (options & ~open_read_xmp_smart))
        throw XMP_Error(xmp_err_bad_options, "Only read-only opening is supported");
    if (format != file_format_jpeg)
        return false;
    io->Seek(0, seek_from_start);
    unsigned char soi[2];
    if (!read_exact(*io, soi, 2) || soi[0] != 0xFF || soi[1] != 0xD8)
        return false;
    find_jpeg_metadata(*io, &packet_, &exif_);
    if (!(options & open_use_smart_handler))
        exif_.clear();
    open_ = true;
    return true;
}

bool xmp_files::get_xmp(xmp_meta* meta) const
{
    if (!open_)
        throw XMP_Error(xmp_err_bad_object, "No file is open");
    if (!meta)
        throw XMP_Error(xmp_err_bad_param, "No meta object given");
    *meta = xmp_meta();
    if (!packet_.empty())
        meta->parse_from_buffer(packet_);
    // The smart handler reconciles the camera's EXIF block into the XMP;
    // the packet's own values win. A damaged block imports nothing.
    exif_block block;
    if (!exif_.empty() && parse_exif_block(exif_, &block))
        import_exif(block, meta);
    return !meta->empty();
}

void xmp_files::close_file(uint32_t /*options*/)
{
    open_ = false;
    packet_.clear();
    exif_.clear();
}

} // namespace kv::xmp
