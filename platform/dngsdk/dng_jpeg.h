#pragma once
// JPEG encoders of the layer: lossless JPEG (SOF3) of our own, since the
// system's libjpeg cannot write it, and baseline JPEG through libjpeg.
#include <cstdint>
#include <vector>

// Appends a lossless JPEG of `height` rows of `width` pixels, each of
// `components` interleaved samples (row_step samples apart), at precision
// 2…16 bits (samples are taken modulo 2^precision). Predictor 1 (left
// neighbour; the first column from the row above), point transform 0, one
// Huffman table optimised for the data. Sizes above 65535 or more than 4
// components are a program error.
void dng_encode_lossless_jpeg(const uint16_t* samples, uint32_t width, uint32_t height, uint32_t components,
                              uint64_t row_step, uint32_t precision, std::vector<uint8_t>& out);

// Appends a baseline JPEG of 8-bit samples (1 or 3 components, RGB stored
// as YCbCr) at quality 0…100; full_chroma keeps every component at full
// resolution, otherwise chroma is sampled 2×2. dng_error_memory when
// libjpeg fails.
void dng_encode_baseline_jpeg(const uint8_t* samples, uint32_t width, uint32_t height, uint32_t components,
                              uint64_t row_step, int quality, bool full_chroma, std::vector<uint8_t>& out);
