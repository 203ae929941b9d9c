#pragma once
// The noise-reduction working space: a white-balanced, BT.709-encoded
// luminance plane and two chroma planes centred on 0.5.
//
// to_nr_space: set A from normalised linear R, G, B to A0 = Y (the encoded
//   green), A1 = (R' - G') / 2 + 0.5, A2 = (B' - G') / 2 + 0.5, all in
//   [0, 1]; with prefilter set it first replaces small isolated bright
//   speckles of R, G, B by their smoothed surroundings.
// from_nr_space: the way back to linear R, G, B with the gains removed
//   (values may leave [0, 1]; the join clamps).
//
// Both cut the planes into row bands of a fixed plan (plan_nr_bands), which
// the threads take one by one, and leave the result in set A by exchanging
// sets A and B of the context. The result does not depend on the thread
// count.
// White-balance multipliers that are not finite or not above 0 are taken as
// 1, the reader's default. Only the BT.709 curve is implemented: an exponent
// above 0 is refused with workspace_status_bad_exponent.
// Results: 0, workspace_status_memory when a plane is missing (nothing
// changed), or the first failing primitive status of the conversion (of the
// first band, in plan order, that failed).
#include <cstdint>

struct raw_image_context;

// One band of either conversion.
struct nr_band_args {
    int32_t width = 0;
    int32_t rows = 0;
    int32_t plane_step = 0; // bytes
    float exponent = 0.0f;
    float wb_r = 1.0f, wb_g = 1.0f, wb_b = 1.0f;
    // to_nr_space: A0, A1, A2, B0, B1, B2 (sources first);
    // from_nr_space: B0, B1, B2, A0, A1, A2 (destinations first);
    // each at the band's first row.
    float* rows_of[6] = {};
    bool prefilter = false; // to_nr_space only
    int32_t status = 0;
};

int to_nr_space(raw_image_context* context, bool prefilter, float exponent, float wb_r, float wb_g, float wb_b);
void to_nr_space_worker(nr_band_args* args);
int from_nr_space(raw_image_context* context, float exponent, float wb_r, float wb_g, float wb_b);
void from_nr_space_worker(nr_band_args* args);

// The bands of both conversions, from the height alone: every band but the
// last holds rows_per_band rows (128, so every band starts on a 32-byte
// boundary of the planes for any row step in whole floats), the last the
// rest (128 to 255 rows). A height below 256 is one band; 0 has none.
struct nr_band_plan {
    uint64_t rows_per_band = 0;
    uint64_t count = 0;
};
nr_band_plan plan_nr_bands(uint64_t height);

// The gains of the working space, g_c = wb_c / max(wb): the largest is 1.
// Invalid multipliers are taken as 1 first.
void working_space_gains(float wb_r, float wb_g, float wb_b, float gains[3]);
