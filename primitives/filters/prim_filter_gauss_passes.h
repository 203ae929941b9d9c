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

// Positions [first, first + count) of a row of `width` pixels into out: the
// row's own pixels and, beyond its ends, what the border word gives there
// (the memory around the row where 0x40 / 0x80 say so; the mirror reflects
// about the ends without repeating them, turning again at the far end of a
// short row), built by the strip planner's block builder with the row as a
// one-row image. The span must meet the row or its in-memory sides, and the
// mirror reflects over what the span holds of them: a span must hold every
// pixel its border values reflect to.
void prim_filter_gauss_row_span(const float* row, int64_t width, int64_t first, int64_t count, int32_t border,
                                float value, float* out);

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

PRIM_KERNELS_END
