// The smallest RAF container around a compressed strip that LibRaw accepts:
// header, an embedded JPEG whose EXIF names the camera, the raw-information
// directory, and a raw section whose 0xF000 directory points at the strip.
// For judging the strip with LibRaw in tests and benchmarks; the program's
// own RAF fixtures come from the synthetic RAF writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv::corlane {

// `stream` is a whole compressed strip as made by encode_stream; its header
// gives the size, bit depth and colour-filter type. LibRaw identifies the
// camera by `model` (make "FUJIFILM"): an X-Trans model such as "X-T3" for
// X-Trans strips, "GFX 50S" for Bayer strips.
std::vector<uint8_t> wrap_in_minimal_raf(const std::vector<uint8_t>& stream, const std::string& model);

} // namespace kv::corlane
