#pragma once
// The per-pixel loops of the noise-reduction stages, compiled once per
// processor level (nr_kernels.levels.cpp) and dispatched like the
// primitives: every level gives the same bits, only the width of the loops
// changes. No checks; the stages pass valid arguments.
#include <cstdint>

#include "primitives/dispatch/prim_types.h"

extern "C" {

// One row of the directional smoothing: up, mid and down are the rows above,
// at and below the output row (clamped at the plane's top and bottom), width
// samples each; columns are clamped at 0 and width - 1. move = min(strength, 1).
void nr_smooth_directional_row(const float* up, const float* mid, const float* down, float* out, int64_t width,
                               float move);

// One [1 2 1] / 4 pass of the colour grid along one axis over every cell
// whose three indices lie inside 1 .. n - 2; cells are (value sum, weight)
// float pairs at (i * ny + j) * nz + l, stride is the distance in floats of
// the neighbouring cells along the pass's axis. Other cells are not written.
void nr_grid_blur_pass(const float* in, float* out, int64_t nx, int64_t ny, int64_t nz, int64_t stride);

// The slice of one column of a tile: for each of the height samples v of
// `in` (not-a-number passed through), trilinear interpolation of value sum
// and weight at (x position, row * inv_s + 2, (v - lo) * inv_rho + 2), the
// x position given by its two cell planes (plane0, plane1: pointers to cell
// (x0, 0, 0) and (x1, 0, 0)) and weight tx of plane1; out = sum / weight.
void nr_grid_slice_column(const float* plane0, const float* plane1, float tx, int64_t ny, int64_t nz, const float* in,
                          float* out, int64_t height, float lo, float inv_s, float inv_rho);

// The noise level the adaptive Wiener filter estimates in estimation mode
// (prim_filter_wiener_f32 with a level of 0) for the same image, mask and
// anchor, bit for bit, without the filter pass that follows the estimate
// there: for callers that scale the estimate before filtering. buffer: the
// filter's work buffer for size and mask (prim_filter_wiener_buffer_size).
// The arguments are the filter's, already found valid by its checks.
float nr_wiener_estimate(const float* src, int32_t src_step, prim_size size, prim_size mask, prim_point anchor,
                         uint8_t* buffer);

} // extern "C"
