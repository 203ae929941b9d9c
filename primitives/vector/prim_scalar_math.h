#pragma once
// Scalar single-precision exponential and power, computed in double
// precision with table-driven reduction and rounded once. No status:
// special arguments give the IEEE special values. They neither read nor
// change the floating-point control word.

extern "C" {

float prim_exp(float x);
float prim_pow(float x, float y);

} // extern "C"

// |x|^y for a positive finite x (subnormals included) as a double before the
// final rounding, with the sign given; shared with the vector power.
double prim_pow_magnitude(float ax, float y, double sign);
