#pragma once
// Colour twist on one image held as three float planes: every pixel
// (x0, x1, x2) becomes, for output channel j,
//   (twist[j][3] + twist[j][0] * x0) + (twist[j][2] * x2 + twist[j][1] * x1)
// in single precision and in exactly this grouping. `twist` is 12 floats,
// three rows of four in row order. All three samples of a pixel are read
// before any of its results is written, so the in-place form, and a call
// whose destination planes are its source planes in another order with the
// same step, equal a call into separate planes. Every entry is dispatched.
//
// Checks in order: prim_status_null_pointer a null array, null twist or null plane
// pointer; prim_status_bad_size a side below 1; prim_status_bad_step a step below 1.
// Nothing is written on an error.
#include <cstdint>

#include "primitives/dispatch/prim_status.h"
#include "primitives/dispatch/prim_types.h"

extern "C" {

prim_status prim_color_twist_p3_f32(const float* const src[3], int32_t src_step, float* const dst[3], int32_t dst_step,
                                    prim_size size, const float twist[3][4]);
prim_status prim_color_twist_p3_inplace_f32(float* const planes[3], int32_t step, prim_size size,
                                            const float twist[3][4]);

} // extern "C"
