#pragma once
// How the save stage prepares the samples for the output bit depth: bit
// packing in place, the black and white levels, the linearization table,
// and the previews rendered from the negative.
#include <cstdint>
#include <functional>

#include "platform/dngsdk/dng_date_time.h"

class dng_host;
class dng_negative;
class dng_preview_list;
struct raw_image_context;

// Result codes of this preparation, as the save stage returns them.
constexpr int dng_output_ok = 0;
constexpr int dng_output_no_memory = -1;          // row buffer or linearization table
constexpr int dng_output_raw_not_storable = -4433; // opcodes force processing before storing
constexpr int dng_output_preview_failed = -2929;  // stages, rendering, encoding or the second packing

// The output bit depth: the low byte of the asked depth, or the context's
// when that is 0.
uint8_t output_bits(int asked_bits, const raw_image_context& context);

// Bytes of one packed row: ceil(width × 3 × bits / 8).
uint64_t packed_row_length(uint32_t width, uint8_t bits);

// Packing before the stage-3 image is made: compression 0, 3 or 4, at most
// 15 bits, and no previews or 8 bits.
bool packs_before_previews(uint8_t bits, int compression, bool previews);
// Packing after the previews: previews, uncompressed, 9 to 15 bits.
bool packs_after_previews(uint8_t bits, int compression, bool previews);

// Packs the context's RGB samples in place into rows of packed_row_length
// bytes, each sample's low `bits` bits most significant bit first.
// dng_output_no_memory when the row buffer cannot be had (nothing changed).
int pack_samples_in_place(raw_image_context& context, uint8_t bits);

// Black levels from the context (all zero unless one of planes 0..2 is
// set) and white levels by the depth rule.
void set_output_levels(dng_negative& negative, const raw_image_context& context, uint8_t bits);

// The linearization table the depth needs (none for 12 bits or more
// without companding); dng_output_no_memory when it cannot be allocated.
int set_linearization_table(dng_negative& negative, const raw_image_context& context, uint8_t bits);

// Preview size option → the JPEG preview's longest side; 0 for no previews.
uint32_t preview_maximum_size(int size_option, uint32_t longer_side);
// Preview quality option → the preview encoder's 0…12 quality.
int32_t preview_encoder_quality(int quality_option);

// Renders and adds the thumbnail (at most 256 pixels) and the JPEG preview
// to `previews`. `now` gives the preview date. Returns dng_output_ok,
// dng_output_raw_not_storable when the negative's opcodes would force
// processing before storing the raw data, or dng_output_preview_failed on
// any exception. The negative's stage-3 image is only read.
int add_previews(dng_host& host, dng_negative& negative, dng_preview_list& previews, int size_option,
                 int quality_option, uint32_t longer_side,
                 const std::function<dng_date_time_info()>& now = dng_current_date_time);
