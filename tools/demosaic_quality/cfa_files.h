#pragma once
// The files the quality tool exchanges with LibRaw's dcraw_emu: a minimal
// uncompressed CFA DNG (16-bit, black 0, white 65535, identity colour
// matrix, so dcraw_emu's linear camera-RGB output keeps our scale), and a
// reader for the uncompressed 16-bit RGB TIFF that dcraw_emu writes.
#include <cstdint>
#include <string>
#include <vector>

namespace kv::demosaic_quality {

// pattern: 36 bytes for X-Trans (6 x 6) or 4 for Bayer (2 x 2), 0 R 1 G 2 B.
bool write_cfa_dng(const std::string& path, int width, int height, const std::vector<uint16_t>& mosaic,
                   const uint8_t* pattern, int pattern_size, std::string* error);

// Interleaved RGB samples of a 16-bit 3-sample TIFF.
bool read_rgb16_tiff(const std::string& path, int* width, int* height, std::vector<uint16_t>* samples,
                     std::string* error);

} // namespace kv::demosaic_quality
