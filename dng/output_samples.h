#pragma once
// How the save stage stores the samples at the output bit depth: packing
// into bit fields in place, black and white levels, and the linearization
// table. Previews (and the packing that follows them) are added here too.
#include <cstdint>

struct raw_image_context;
class dng_negative;

// Packed row length ceil(width × 3 × bits / 8) in bytes.
uint64_t packed_row_length(uint32_t width, uint32_t bits);

// Whether the samples are packed before the stage-3 image is made: the
// uncompressed code up to 15 bits (at 8 bits only when previews are asked
// for), and the lossy codes at 8 bits, the only depth they encode.
bool pack_before_stage3(int compression_code, uint32_t bits, int preview_size);

// Packs each row's samples into bit fields of `bits` (most significant bit
// first), in place, row r landing at byte r × packed_row_length. False when
// the row buffer cannot be allocated.
bool pack_samples_in_place(uint16_t* rgb, uint32_t width, uint32_t height, uint32_t bits);

// Black and white levels of the three planes.
void set_levels(dng_negative& negative, const raw_image_context& ctx, uint32_t bits);

// The linearization table for output of 11 bits or fewer, or of any depth
// with the working space's logarithmic coding. False when it cannot be
// allocated.
bool set_linearization_table(dng_negative& negative, const raw_image_context& ctx, uint32_t bits);
