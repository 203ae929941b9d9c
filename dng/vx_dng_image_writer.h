#pragma once
// The program's DNG file writer. One call writes one complete file: the
// TIFF header, IFD 0 with the DNG metadata (and the thumbnail, when there
// are previews), the raw image's IFD, the other previews' IFDs, then the
// preview data and the raw image data. The IFDs are sized first, the data
// written front to back, and the header and IFDs filled in last.
#include <cstdint>

#include "platform/dngsdk/dng_image_writer.h"

class dng_host;
class dng_metadata;
class dng_negative;
class dng_preview_list;
class dng_stream;

// Compression codes of the save stage.
enum dng_compression_option : uint8_t {
    dng_compression_uncompressed = 0,
    dng_compression_lossless = 1,
    dng_compression_lossy_high = 3, // JPEG quality 97
    dng_compression_lossy = 4,      // JPEG quality 92
};

class vx_dng_image_writer : public dng_image_writer {
public:
    // previews may be null. For uncompressed files (compression code 0) the
    // raw image's strip is `samples`, exactly as stored: rows of
    // ceil(width × planes × bits / 8) bytes, 16-bit samples little-endian,
    // 9 to 15 bits packed most significant bit first; length must be that
    // row length times the height. Every failure throws a dng_exception:
    // 100000 program errors and overflows, 100006 a strip that does not
    // match the image, 100010 write errors, 100013 a file of 4 GiB or more,
    // 100003 when the host's sniffer cancels.
    virtual void write_dng_to_stream(dng_host& host, dng_stream& stream, const dng_negative& negative,
                                     const dng_metadata& metadata, const dng_preview_list* previews,
                                     uint32_t min_backward_version, uint32_t max_backward_version, bool uncompressed,
                                     uint8_t bits_per_sample, uint8_t compression_code, const uint8_t* samples,
                                     uint32_t samples_length);
};
