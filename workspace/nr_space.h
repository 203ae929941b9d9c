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
// Both cut the planes into row bands converted on threads of their own and
// leave the result in set A by exchanging sets A and B of the context.
// White-balance multipliers that are not finite or not above 0 are taken as
// 1, the reader's default. Only the BT.709 curve is implemented: an exponent
// above 0 is refused with workspace_status_bad_exponent.
// Results: 0, workspace_status_memory when a plane is missing (nothing
// changed), or the first failing primitive status of the conversion.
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

// The bands of both conversions: every band but the last holds
// rows_per_band rows (at least 64, starting on 32-byte boundaries of the
// planes), the last the rest; at most `threads` bands. A count below 2
// means one band over the whole image.
struct nr_band_plan {
    uint64_t rows_per_band = 0;
    uint64_t count = 0;
};
nr_band_plan plan_nr_bands(uint64_t height, int32_t plane_step, int threads);

// The gains of the working space, g_c = wb_c / max(wb): the largest is 1.
// Invalid multipliers are taken as 1 first.
void working_space_gains(float wb_r, float wb_g, float wb_b, float gains[3]);
