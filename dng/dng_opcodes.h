#pragma once
// Lens corrections recorded as DNG opcodes for the raw editor to apply,
// when the program does not correct the pixels itself: vignetting as
// FixVignetteRadial in OpcodeList2, distortion and lateral chromatic
// aberration as one WarpRectilinear in OpcodeList3, both optional.
#include "platform/dngsdk/dng_opcode_warp.h"

class dng_negative;
struct raw_image_context;
struct lens_warp_model;

// Appends the vignetting opcode (when `vignetting` and the context has a
// vignette model), then the warp opcode (when `distortion` or
// `chromatic_aberration` and the context has a warp model). Throws
// dng_error_bad_format for parameters a reader would reject and
// dng_error_memory when out of memory; the negative then holds what was
// appended before.
void add_lens_opcodes(dng_negative& negative, const raw_image_context& context, bool distortion,
                      bool chromatic_aberration, bool vignetting);

// The one verdict on the lens models (kv::lens_check::lens_models_fit_image)
// whose opcodes add_lens_opcodes would append: the vignetting model when
// `vignetting`, the warp model when `distortion` or `chromatic_aberration`.
// False when one fails it (the save then fails with dng_status_lens_range
// before anything is written); the same verdict the lens stage reaches on
// the models it applies to the pixels.
bool lens_opcodes_fit_image(const raw_image_context& context, bool distortion, bool chromatic_aberration,
                            bool vignetting);

// The warp parameters the switches ask of a model (at least one switch on).
dng_warp_params_rectilinear lens_warp_params(const lens_warp_model& model, bool distortion, bool chromatic_aberration);

// Refits the radial terms of one plane so that, relative to green, only the
// difference of the two planes remains: the least-squares fit over r = 0,
// 0.05, …, 1 of r + f_plane(r) − f_green(r) in the basis r, r³, r⁵, r⁷.
void refit_lateral_chromatic_aberration(const double plane[4], const double green[4], double out[4]);
