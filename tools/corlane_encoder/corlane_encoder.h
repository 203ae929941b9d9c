// Encoder for the compressed raw strip format that corlanedec decodes: a
// test tool that turns a 16-bit X-Trans or Bayer mosaic into a stream, for
// fixtures (round-trip tests, synthetic RAF files, benchmarks).
//
// It replays the decoder's line-buffer lifecycle and writes a code wherever
// the decoder reads one, continuing from the reconstructed value, so a
// near-lossless (version 0) stream decodes to `reconstructed` exactly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv::corlane {

constexpr int cfa_bayer = 0;
constexpr int cfa_xtrans = 16;

struct encode_options {
    int cfa_type = cfa_xtrans; // cfa_bayer or cfa_xtrans
    int bits = 14;             // 12, 14 or 16; samples must lie below 2^bits
    int version = 1;           // 1 lossless; 0 near-lossless with a NEAR byte per line group
    // Version 0: NEAR of each line group, stripe after stripe
    // (index stripe x line groups + group); empty means 0 everywhere.
    std::vector<uint8_t> near;
    uint8_t filler = 0;          // value of filler bytes (the decoder ignores them)
    uint8_t pad_value_shift = 0; // columns past the width of the last stripe hold (x << shift) & maxval
    size_t trailing_bytes = 0;   // bytes appended after the last stripe
};

struct encode_stats {
    uint64_t codes = 0;        // sample codes written
    uint64_t escapes = 0;      // codes written in escape form
    uint64_t halvings = 0;     // context statistics halved
    uint64_t near_changes = 0; // line groups whose NEAR differs from the one before
    uint64_t fine_codes = 0;   // near-lossless codes written with a finer bound than NEAR
};

struct encode_result {
    std::vector<uint8_t> stream;
    std::vector<uint16_t> reconstructed;      // width x height: what the decoder must give
    std::vector<uint32_t> stripe_sizes;       // size-table entries
    std::vector<uint32_t> stripe_coded_bytes; // bytes of each stripe before its filler
    std::vector<size_t> stripe_offsets;       // where each stripe starts in `stream`
    encode_stats stats;
};

// Encodes `mosaic` (width x height samples, row stride width). width must be
// a multiple of 24 in 768 .. 16896, height a multiple of 6 in 6 .. 16386.
// Returns false with a message when the input does not fit the format.
bool encode_stream(const uint16_t* mosaic, int width, int height, const encode_options& options, encode_result* result,
                   std::string* error);

// A deterministic test picture: smooth ramps with noise of +-noise, hard
// edges and rare spikes, so that escapes, context halving and every gradient
// class occur.
std::vector<uint16_t> synthetic_mosaic(int width, int height, int bits, uint32_t seed, int noise = 40);

// Byte offsets inside a stream, for tests that patch it.
constexpr size_t header_bytes = 16;
size_t size_table_bytes(int stripe_count);
size_t quant_table_bytes(int stripe_count, int line_groups);

} // namespace kv::corlane
