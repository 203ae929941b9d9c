// Noise-reduction strengths of one job.
//
// The user's luminance and colour levels are menu indices (1 = off; 0, 2, 3
// and 4 are strengths; anything else gives no strength). Together with the
// image's ISO they become the float strengths, radius and blend weight that
// the noise-reduction stages take, and, with the two "leave it off in the raw
// editor" flags, one integer indicator for the DNG writer. Everything here is
// a pure function of its inputs.
#pragma once

#include <cstdint>

struct noise_reduction_strengths {
    float iso_factor = 0.0f;      // f, from the ISO table
    float base_strength = 0.0f;   // s
    float stage1_strength = 0.0f; // luminance stage 1; 0 when the level gives none
    float colour_strength = 0.0f; // b
    float prepass_radius = 0.0f;  // r, the colour stage's pre-pass radius
    bool prefilter = false;       // pre-filter in the working-space conversion
    bool run_stage2 = false;      // luminance stage 2 runs only after a stage-1 strength
    float stage2_strength = 0.0f; // t (meaningful when run_stage2)
    float stage2_blend = 0.0f;    // blend weight of stage 2 (meaningful when run_stage2)
};

noise_reduction_strengths compute_noise_reduction_strengths(uint16_t iso, int luminance_level, int colour_level);

// The DNG writer's indicator: the luminance part (0..100) plus 101 when the
// raw editor is told to leave colour noise reduction off.
int noise_reduction_indicator(int luminance_level, int colour_level, bool disable_luminance, bool disable_colour);
