#pragma once
// Pieces of the vector power shared between its level implementations.
#include "primitives/dispatch/prim_status.h"

namespace prim_vmath_internal {

// The general path's scalar method for one element: IEEE pow rules for the
// special cases, |x|^y in double precision otherwise, rounded once; 19 for
// a pole or a domain error. Run under prim_vmath_fp_guard.
prim_status pow_element(float x, float y, float& out);

// True when the exponent takes the general path rather than a shortcut.
bool pow_exponent_is_general(float exponent);

} // namespace prim_vmath_internal
