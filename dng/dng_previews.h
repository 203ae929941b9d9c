#pragma once
// The previews of the save stage: the thumbnail and the JPEG preview
// rendered from the negative, and the packing that follows them.
#include <cstdint>
#include <functional>

#include "platform/dngsdk/dng_date_time.h"

class dng_host;
class dng_negative;
class dng_preview_list;

// Packing after the previews: previews, uncompressed, 9 to 15 bits.
bool packs_after_previews(uint32_t bits, int compression, bool previews);

// Preview size option → the JPEG preview's longest side; 0 for no previews.
uint32_t preview_maximum_size(int size_option, uint32_t longer_side);
// Preview quality option → the preview encoder's 0…12 quality.
int32_t preview_encoder_quality(int quality_option);

// Renders and adds the thumbnail (at most 256 pixels) and the JPEG preview
// to `previews`. `now` gives the preview date. Returns dng_status_ok,
// dng_status_raw_stage when the negative's opcodes would force processing
// before storing the raw data, or dng_status_preview on any exception.
// The negative's stage-3 image is only read.
int add_previews(dng_host& host, dng_negative& negative, dng_preview_list& previews, int size_option,
                 int quality_option, uint32_t longer_side,
                 const std::function<dng_date_time_info()>& now = dng_current_date_time);
