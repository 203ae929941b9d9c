#pragma once
// The convolution routines of one processor level, for the other per-level
// files of this folder that call them (included only by *.levels.cpp).
#include "primitives/convolution/prim_conv.h"
#include "primitives/convolution/prim_conv_f64.h"
#include "primitives/convolution/prim_conv_itaps.h"
#include "primitives/convolution/prim_conv_rows.h"
#include "primitives/convolution/prim_conv_unrolled.h"
#include "primitives/dispatch/prim_levels.h"

namespace PRIM_LEVEL_NS {
extern decltype(::prim_conv_unrolled_f32) prim_conv_unrolled_f32;
extern decltype(::prim_conv_unrolled_c3_f32) prim_conv_unrolled_c3_f32;
extern decltype(::prim_conv_unrolled_c4_f32) prim_conv_unrolled_c4_f32;
extern decltype(::prim_conv_sizes) prim_conv_sizes;
extern decltype(::prim_conv_init) prim_conv_init;
extern decltype(::prim_conv_f32) prim_conv_f32;
extern decltype(::prim_conv_driver) prim_conv_driver;
extern decltype(::prim_conv_f64) prim_conv_f64;
extern decltype(::prim_conv_f64_rows) prim_conv_f64_rows;
extern decltype(::prim_conv_f64_cols) prim_conv_f64_cols;
extern decltype(::prim_conv_f64_cols_cached) prim_conv_f64_cols_cached;
extern decltype(::prim_conv_direct_f64) prim_conv_direct_f64;
extern decltype(::prim_conv_rows_ftaps_u8) prim_conv_rows_ftaps_u8;
extern decltype(::prim_conv_rows_ftaps_c3_u8) prim_conv_rows_ftaps_c3_u8;
extern decltype(::prim_conv_rows_ftaps_c4_u8) prim_conv_rows_ftaps_c4_u8;
extern decltype(::prim_conv_rows_ftaps_s16) prim_conv_rows_ftaps_s16;
extern decltype(::prim_conv_rows_ftaps_c3_s16) prim_conv_rows_ftaps_c3_s16;
extern decltype(::prim_conv_rows_ftaps_c4_s16) prim_conv_rows_ftaps_c4_s16;
extern decltype(::prim_conv_rows_ftaps_u16) prim_conv_rows_ftaps_u16;
extern decltype(::prim_conv_rows_ftaps_c3_u16) prim_conv_rows_ftaps_c3_u16;
extern decltype(::prim_conv_rows_ftaps_c4_u16) prim_conv_rows_ftaps_c4_u16;
extern decltype(::prim_conv_rows_itaps_u8) prim_conv_rows_itaps_u8;
extern decltype(::prim_conv_rows_itaps_c3_u8) prim_conv_rows_itaps_c3_u8;
extern decltype(::prim_conv_rows_itaps_c4_u8) prim_conv_rows_itaps_c4_u8;
extern decltype(::prim_conv_rows_itaps_s16) prim_conv_rows_itaps_s16;
} // namespace PRIM_LEVEL_NS
