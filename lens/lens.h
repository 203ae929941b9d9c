#pragma once
// Lens corrections applied to the pixels of the 16-bit RGB image: radial
// vignetting, then distortion and lateral chromatic aberration by one warp.
//
//   apply_lens_corrections  the pipeline step the job runner calls
//   correct_vignette        source copied to destination, then the radial gain
//   warp_image              every destination pixel resampled from the source
#include <cstdint>

#include "primitives/image/prim_plane_view.h"
#include "raw/lens_model_check.h"

struct raw_image_context;

namespace kv::lens {

// Results of the stage and of the two corrections.
constexpr int status_ok = 0;
constexpr int status_memory = -1;          // no image or no memory
constexpr int status_lens_model = -9901;   // warp model byte neither 1 nor 3
constexpr int status_lens_params = -9999;  // parameters missing, or the correction failed
constexpr int status_lens_nothing = -9900; // the correction had nothing to do (never returned by the stage)
constexpr int status_lens_range = kv::lens_check::status_damaged; // -9904: a model no lens has (damaged data)

// Values of lens_warp_input::model.
constexpr uint8_t warp_model_single = 1;
constexpr uint8_t warp_model_per_plane = 3;

// Lens terms whose magnitude exceeds this (or that are not finite) are
// refused with status_lens_range: no fitted lens curve comes near it, and
// beyond it positions leave the range of image coordinates.
constexpr double max_lens_term = kv::lens_check::max_lens_term;

} // namespace kv::lens

// An interleaved 16-bit RGB buffer (red, green, blue per pixel; step in
// bytes); only read by the callee, never kept.
using rgb16_view = kv::plane_view<uint16_t, 3>;

// The warp's parameters, filled by the stage from the context's lens model.
struct lens_warp_input {
    uint8_t model = 0;            // 1: plane 0's terms for all planes; 3: one set per plane
    double radial[3][4] = {};     // k0..k3 per plane
    double tangential[3][2] = {}; // two terms per plane
    double frame_width = 0.0;     // sensor frame that the radii refer to
    double frame_height = 0.0;
    double center_x = 0.5; // optical centre as fractions of the frame
    double center_y = 0.5;
};

// Corrects ctx.rgb in place of its buffer (the result may come to lie in a
// new buffer that replaces it). Flags: distortion, lateral chromatic
// aberration, vignetting. 0, -1, -9901, -9904 or -9999. Before it allocates
// or corrects anything, the models it would apply go through the one
// verdict on the lens models (kv::lens_check::lens_models_fit_image, the
// same the save stage asks for on the models it records as opcodes): -9904
// when one fails it, the image untouched.
int apply_lens_corrections(raw_image_context& ctx, bool distortion, bool lateral_ca, bool vignetting);

// The stage's options as the job runner fills them once per job.
struct lens_correction_options {
    bool distortion = false;
    bool lateral_ca = false;
    bool vignetting = false;
};
int apply_lens_corrections(raw_image_context& ctx, const lens_correction_options& options);

// k: k0..k4, centre x, centre y (fractions of the width and height). Copies
// the source (less black_offset) into the destination, then applies the
// gain. 0, -9900 (all coefficients 0, destination untouched), -9904 (a
// coefficient not finite or beyond max_lens_term, or a gain that leaves
// [kv::lens_check::min_vignette_gain, max_vignette_gain] somewhere in the
// image; destination untouched) or -9999.
int correct_vignette(const rgb16_view& src, const rgb16_view& dst, const double* k, uint16_t black_offset,
                     const int* cancel);

// Resamples every destination pixel from the source. 0, -9900 (identity,
// destination untouched), -9901 (model byte), -9904 (a model that fails
// warp_input_passes_check below; found before any buffer is allocated or
// pixel written) or -9999. The result, pixels or status, does not depend on
// the thread count.
int warp_image(const rgb16_view& src, const rgb16_view& dst, const lens_warp_input* params, const int* cancel);

// The check of the lens models (kv::lens_check::warp_fits_image) on the
// warp that warp_image would apply to a width x height image, r = 1 at the
// record's frame radius: its terms finite and within max_lens_term, its
// scale at the centre within [kv::lens_check::min_centre_scale,
// max_centre_scale], no fold, no reach beyond the image's own height or
// width outside its edges, no two colour planes' sources more than
// kv::lens_check::max_plane_spread of the radius apart. It judges nothing
// else: true for records warp_image refuses with another code (a model byte
// neither 1 nor 3, a frame size that is not a usable number). A model that
// passes kv::lens_check::warp_model_fits_image passes it too.
bool warp_input_passes_check(uint64_t width, uint64_t height, const lens_warp_input& params);
