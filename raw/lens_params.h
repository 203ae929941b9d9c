#pragma once
// Lens-correction models from the RAF sub-directory's lens tables:
// distortion (0xF00B), lateral chromatic aberration (0xF00F) and vignetting
// (0xF010). Each table is a short list of signed rationals (a header H/Q,
// knot radii and values); the handlers fit radial polynomials by least
// squares and store lens_warp_model / lens_vignette_model in the context.
#include <cstdint>

#include "raw/lens_models.h"

struct raw_image_context;

// One SRATIONAL as stored: numerator, denominator.
struct lens_rational {
    int32_t num;
    int32_t den;
};

// What one sub-directory walk carries from the distortion table to the
// chromatic-aberration model built after the last entry.
struct lens_fit_state {
    double sample_radii[11];
    double distortion_percent[11] = {};
    int distortion_points = 11;
    double target_factor = 1.0;
    bool ca_present = false;
    int ca_points = 0;
    int ca_header = 100;
    double ca_red[11] = {};
    double ca_blue[11] = {};

    lens_fit_state()
    {
        for (int i = 0; i <= 10; ++i)
            sample_radii[i] = i * 0.1;
    }
};

// Largest tables the handlers accept (distortion 23, CA 31, vignetting 23).
constexpr uint32_t lens_table_max_count = 31;

// Tag handlers: `type` and `count` are the entry's, `v` its first `count`
// rationals (count <= lens_table_max_count). A table whose type, count or
// header does not fit a known layout is skipped without effect.
void fit_distortion_params(raw_image_context* ctx, uint16_t type, uint32_t count, const lens_rational* v,
                           lens_fit_state* st);
void read_ca_params(raw_image_context* ctx, uint16_t type, uint32_t count, const lens_rational* v, lens_fit_state* st);
void fit_vignetting_params(raw_image_context* ctx, uint16_t type, uint32_t count, const lens_rational* v,
                           lens_fit_state* st);
// End of the sub-directory walk: the per-plane model from the CA values and
// the distortion points.
void build_ca_warp_model(raw_image_context* ctx, lens_fit_state* st);

// The largest constant term k0 in (0.001, 2) for which the polynomial
// k0 + k1 r^2 + k2 r^4 + k3 r^6 keeps the corner and the edge midpoints of a
// fw x fh frame inside the frame, by bisection to 1 / min(fw, fh).
// 1 when k1 = k2 = k3 = 0 (NaN counting as 0) or the frame is empty.
// *solved (when given) tells whether the frame bounds k0 inside the range:
// false when every scale tried was too large or none was, so that the
// result is only the range's floor or ceiling (terms no lens gives).
double find_warp_scale(double k1, double k2, double k3, uint32_t fw, uint32_t fh, bool* solved = nullptr);
