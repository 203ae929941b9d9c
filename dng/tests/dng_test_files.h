#pragma once
// Builds small DNG files through the writer for the tests: an RGB image of
// a given size and bit depth with a pattern that exercises every difference
// category of the lossless coder, a negative with the entries the save
// stage sets, and the file written through vx_dng_file_stream.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <functional>

#include "platform/dngsdk/dng_abort_sniffer.h"

class dng_negative;
class dng_preview_list;

namespace kv::test {

struct dng_case {
    const char* name;
    uint32_t width;
    uint32_t height;
    uint8_t bits;
    uint8_t code;       // 0 uncompressed, 1 lossless, 3 / 4 lossy
    bool byte_image;    // samples packed into bytes (8-bit, or packed bits when uncompressed)
    bool linearization; // a 2^bits-entry table (8-bit output from 16-bit words)
};

// Interleaved RGB samples below 2^bits.
std::vector<uint16_t> make_pattern(uint32_t width, uint32_t height, uint8_t bits);

// The packed strip of an uncompressed file: rows of ceil(width × 3 × bits
// / 8) bytes; 16-bit samples little-endian, 8-bit as bytes, others as bit
// fields most significant bit first.
std::vector<uint8_t> pack_rows(const std::vector<uint16_t>& rgb, uint32_t width, uint32_t height, uint8_t bits);

// Writes the case to path; returns the file's bytes. Throws what the writer
// throws. The host uses `sniffer` when given.
// `adjust` may change the negative before writing.
std::vector<uint8_t> write_case(const dng_case& c, const std::string& path, dng_abort_sniffer* sniffer = nullptr,
                                const dng_preview_list* previews = nullptr,
                                const std::function<void(dng_negative&)>& adjust = {});

// A fresh path in the test's temporary folder.
std::string temp_path(const std::string& name);

// Runs a command and gives its standard output.
std::string run_command(const std::string& command);

} // namespace kv::test
