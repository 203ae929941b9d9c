#pragma once
// Row kernels of the adaptive Wiener filter, one level's set, for the
// *.levels.cpp files (and the tests, which see level 0's).
//
// prim_filter_wiener_rows: one output row r of a pass (rows 0, 1, .. in
// order, the first rebuilding everything from the source). window_row is
// the window-area pixel (0, r); the current generation's sum and
// square-sum rows hold the window sums S and Q of row r (built here for
// r = 0); the other generation, gen_offset bytes away, receives those of
// row r + 1 unless r is the last row; then the current rows are turned into
// the mean S * inv and the deviation sum V = Q - S * S * inv, at least
// *clamp (NaN becomes *clamp). The four rows are 16-byte aligned and hold
// (w + mw + 6) rounded down to 4 floats each.
//
// prim_filter_wiener_output: one destination row from the source row, the
// mean and deviation rows and the noise term nu (V >= nu > 0).
#include <cstdint>

#include "primitives/dispatch/prim_levels.h"
#include "primitives/dispatch/prim_types.h"
#include "primitives/filters/prim_filter_wiener.h"

PRIM_KERNELS_BEGIN

void prim_filter_wiener_rows(const float* window_row, int32_t src_step, const prim_size* mask, float* sum_row,
                             float* sq_row, int32_t gen_offset, const prim_size* dst_size, int32_t row,
                             const float* inv, const float* clamp);
void prim_filter_wiener_output(const float* src_row, const float* mean_row, const float* dev_row, float* dst_row,
                               const float* nu, int32_t width);

// The level's own size query.
extern decltype(::prim_filter_wiener_buffer_size) prim_filter_wiener_buffer_size;

PRIM_KERNELS_END
