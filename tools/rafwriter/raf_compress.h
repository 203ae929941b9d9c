#pragma once
// The compressed-strip form of the synthetic RAF writer: a lossless stream
// from the project's own encoder.
#include <cstdint>
#include <string>
#include <vector>

namespace kv::rafwriter {

// Encodes width x height samples as a lossless compressed stream; empty with
// *error when the encoder is not available or refuses the size.
std::vector<uint8_t> compress_strip(const uint16_t* mosaic, uint32_t width, uint32_t height, int bits, bool xtrans,
                                    std::string* error);

} // namespace kv::rafwriter
