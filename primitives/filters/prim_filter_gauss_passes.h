#pragma once
// Internal to primitives/filters, included only by *.levels.cpp files: the
// row and column passes of the Gaussian filter, one copy per level.
#include <cstdint>

#include "primitives/dispatch/prim_levels.h"
#include "primitives/dispatch/prim_types.h"

PRIM_KERNELS_BEGIN

// The any-size row pass (the three- and five-tap ones are in
// prim_filter_gauss_rows.h): for r = 0 .. size.height - 1 the source row
// src + r * src_step (step in floats) filtered along the row into
// rows[r][0 .. width - 1], each output's products added in tap order;
// positions beyond the row's ends follow the border word (constant,
// replicate or mirror, or the memory around the row where 0x40 / 0x80 say
// so). work holds one row window (3 * kernel size floats).
void prim_filter_gauss_rown_f32(const float* src, int64_t src_step, float* const* rows, float* work, prim_size size,
                                const float* taps, int32_t border_type, float border_value, int32_t kernel_size);

// Position p of a row of w pixels (row[p] inside it), or the border word's
// value for a position beyond its ends.
float prim_filter_gauss_border_value(const float* row, int64_t p, int64_t w, int32_t border, float value);

// Column passes: output row i (of size.height) at dst + i * dst_step (floats)
// from table entries i .. i + n - 1: three taps R1 t1 + (R0 + R2) t0 when t0 =
// t2, else (R0 t0 + R1 t1) + R2 t2; five taps ((R0 + R4) t0 + (R1 + R3) t1) +
// R2 t2 when symmetric, else the products in tap order; n taps in tap order.
void prim_filter_gauss_col3_f32(const float* const* table, float* dst, int64_t dst_step, prim_size size,
                                const float* taps);
void prim_filter_gauss_col5_f32(const float* const* table, float* dst, int64_t dst_step, prim_size size,
                                const float* taps);
void prim_filter_gauss_coln_f32(const float* const* table, float* dst, int64_t dst_step, prim_size size,
                                const float* taps, int32_t kernel_size);

// The position that the border rule gives for index p of an extent of n
// (p outside [0, n)): the mirror reflects about the near end without
// repeating it and keeps reflecting while the result lies beyond an end that
// is not in memory; a result beyond an end that is in memory is returned as
// it is (read from memory there). Extents of one element with no end in
// memory give 0.
int64_t prim_filter_gauss_mirror_position(int64_t p, int64_t n, bool low_in_mem, bool high_in_mem);

PRIM_KERNELS_END
