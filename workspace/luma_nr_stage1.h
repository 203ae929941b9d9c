#pragma once
// Luminance noise reduction, stage 1: the first luminance pass of the
// working space (luminance in A0, B0 and B1 as scratch).
//
//   reduce_luminance_noise_stage1  the stage the job runner calls: edge-aware
//                                  smoothing, Gaussian, two-window Wiener and
//                                  bilateral passes chosen by ISO and strength
//   smooth_directional             the edge-aware 3 x 3 smoothing, in row bands
//   smooth_directional_worker      one band of it
#include <cstdint>

#include "workspace/float_planes.h"

struct raw_image_context;

// One band of smooth_directional.
struct directional_band_args {
    const float_plane* source = nullptr;
    const float_plane* destination = nullptr;
    float strength = 0.0f;
    uint64_t band_index = 0;
    uint64_t band_count = 0;
    uint64_t rows_per_band = 0;
};

// strength (b) 0, below 0 or not a number: 0 at once, nothing touched.
// Otherwise the result is in the context's A0: 0, -1 (a plane missing or no
// memory), or the first failing pass's status. A thread that cannot be
// started costs no work: its share runs on the calling thread.
int32_t reduce_luminance_noise_stage1(raw_image_context* context, int32_t iso, float strength);

// Filters every row of source into destination (separate planes of equal
// size and row step). Each output moves the centre sample towards a weighted
// mean of its four directional pairs; strength (capped at 1) scales the
// move. 0, or -1 when a plane is missing. The bands whose threads cannot be
// started run on the calling thread, so every row is still filtered and 0
// is returned.
int32_t smooth_directional(const float_plane* source, const float_plane* destination, float strength);

void smooth_directional_worker(directional_band_args* args);

namespace kv::workspace {

// The parameters stage 1 derives from its strength b.
struct stage1_plan {
    float smoothing = 0.0f;        // s = 0.14545456 b + 0.15
    float bilateral_window = 0.0f; // 3, 5 or 7
};
stage1_plan plan_stage1(float strength);

} // namespace kv::workspace
