#pragma once
// The raw-data half of loading a RAF: deciding the strip's form, bringing its
// samples into the context's 16-bit mosaic (plain, packed 12/14-bit, through
// LibRaw, or through corlanedec), then the pixel steps: X-Trans dark-centre
// repair or Bayer black equalisation, and normalisation to 0..65535 (or a
// shift to 16 bits).
#include <cstdint>

struct raw_image_context;

// Decides raw_format when it is 0 and reads the strip into ctx->mosaic.
// The caller has checked that the strip lies inside the file. Returns a
// process status (raw_status.h).
int read_raw_strip(raw_image_context* ctx);

// Decodes the compressed strip at ctx->raw_offset (ctx->raw_length bytes)
// with corlanedec into a new ctx->mosaic. The mosaic is allocated only
// after the stream header has agreed with raw_width x raw_height and with
// the model's colour-filter layout.
int decode_compressed_raf(raw_image_context* ctx);

// Reads the strip through LibRaw's public API (raw form code 2).
int read_raw_libraw(raw_image_context* ctx);

// X-Trans dark-centre repair; skipped when a side is below 3.
void xtrans_repair(raw_image_context* ctx);
// Bayer black equalisation to the largest of the four levels.
void bayer_equalise_black(raw_image_context* ctx);
// Stretches black_level[0]..white_level[0] to 0..65535 in 4096-sample chunks.
int normalise_mosaic(raw_image_context* ctx);
// Shifts samples and levels left by 16 - bits_per_sample.
int shift_mosaic_to_16(raw_image_context* ctx);

// Repair or equalisation, then normalisation or shift (the loader's last step).
int run_pixel_steps(raw_image_context* ctx, bool normalise, bool shift_to_16);

// Unpackers, exposed for hand-checked vectors: `count` samples from `len`
// bytes (missing bytes read as zero).
void unpack_msb_words(const uint8_t* src, uint64_t len, int bits, uint16_t* dst, uint64_t count);
void unpack_12bit_triplets(const uint8_t* src, uint64_t len, uint16_t* dst, uint64_t count);
