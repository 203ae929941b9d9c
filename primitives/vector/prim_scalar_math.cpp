/*
 * Computes single-precision e^x and x^y in double precision. prim_exp splits x into a multiple of
 * ln 2/256, read from a table, plus a short polynomial. prim_pow settles zeros, infinities, NaNs
 * and negative bases, then prim_pow_magnitude forms y*log2|x| from 1/64-step tables and raises 2
 * to it through 1/32-step tables. Both round to float once at the end, which is also where results
 * beyond the float range become infinity, subnormal or zero.
 */
#include "primitives/vector/prim_scalar_math.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "primitives/vector/prim_math_tables.h"
#include "primitives/vector/prim_vec_internal.h"

namespace {

namespace t = prim_math_tables;

using prim_vec_internal::bits_of;
using prim_vec_internal::double_of;

// v * 2^e by adding e to the exponent field; v and the result are normal.
double scale_by_power_of_two(double v, int64_t e)
{
    // A negative e wraps in the unsigned shift, and the modular addition then lowers the exponent
    // field; e = -1 halves v.
    return double_of(bits_of(v) + (static_cast<uint64_t>(e) << 52));
}

constexpr double round_47 = 0x1.8p47;
constexpr float inf = std::numeric_limits<float>::infinity();

// Integer-ness of a float exponent: 0 not an integer, 1 odd, 2 even.
int integer_kind(float y)
{
    const float ay = std::fabs(y);
    // From 2^24 up the spacing of floats is 2 or more, so every such float is an even integer;
    // infinities also land here.
    if (ay >= 16777216.0f)
        return 2;
    if (std::trunc(y) != y)
        return 0;
    return (static_cast<int64_t>(y) & 1) ? 1 : 2;
}

} // namespace

extern "C" float prim_exp(float x)
{
    const uint32_t a = bits_of(x) & 0x7FFFFFFF;
    // e^x and 1 + x round to the same float here, and the result is exactly 1 for either zero.
    if (a < 0x31800000) // |x| below 2^-28
        return 1.0f + x;
    if (a >= 0x43000000) { // |x| of 128 or more
        if (a > 0x7F800000)
            return x + x;
        // Every finite x from 128 up overflows and every one from -128 down underflows to 0, so
        // only the sign matters; infinities land here too.
        return x > 0 ? inf : 0.0f;
    }
    const double u = static_cast<double>(x) * t::exp_k;
    const double n = (u + t::exp_round) - t::exp_round;
    const double r = u - n;
    const double p = (t::exp_c1 * r + 1.0) + (t::exp_c2 * r) * r;
    // For negative n the low 8 bits still give the table index and the arithmetic shift floors. x
    // = -1 gives n = -369, index 143 and exponent -2, since -369 = -2*256 + 143.
    const int64_t ni = static_cast<int64_t>(n);
    const double scaled = scale_by_power_of_two(t::exp2_256[ni & 255], ni >> 8);
    return static_cast<float>(scaled * p);
}

double prim_pow_magnitude(float ax, float y, double sign)
{
    // |x| = 2^k * m, m in [1, 2); subnormals normalised exactly.
    const uint32_t b = bits_of(ax);
    int32_t k;
    uint32_t sig;
    if (b < 0x00800000) {
        // Shifting the leading bit up to bit 23 normalises a subnormal: b = 1 gives shift 23, sig
        // 0x800000 and k = -149. b must be nonzero, as __builtin_clz(0) is undefined; prim_pow
        // returns before reaching here for zero.
        const int shift = __builtin_clz(b) - 8;
        sig = b << shift;
        k = -126 - shift;
    } else {
        sig = (b & 0x7FFFFF) | 0x800000;
        k = static_cast<int32_t>(b >> 23) - 127;
    }
    const double m = static_cast<double>(sig) * 0x1p-23;
    // The top 7 fraction bits, halved with rounding, pick the 1 + i/64 nearest to m, so i runs
    // from 0 to 64. From i = 32 on, pow_l already subtracts 1, which the extra k makes up. For x
    // just below 1, k becomes 0 and pow_l[64] is 0, so s is r alone and no cancellation occurs.
    const int i = static_cast<int>((((sig >> 16) & 0x7F) + 1) >> 1);
    if (i >= 32)
        ++k;
    const double ri = t::pow_r[i];
    // Clearing 26 low bits leaves r_high with 27 significant bits, so against m's 24 bits the
    // product m * r_high is exact. That product nearly cancels pow_r[0], and the small m * (ri -
    // r_high) is added afterwards.
    const double r_high = double_of(bits_of(ri) & ~((uint64_t{1} << 26) - 1));
    const double r = (m * r_high - t::pow_r[0]) + m * (ri - r_high);
    const double s = (t::pow_l[i] + r) + static_cast<double>(k);
    const double r2 = r * r;
    const double q = (t::pow_c5 * r + t::pow_c4) * (r2 * r2) + (t::pow_c3 * r + t::pow_c2) * r2;

    const double yd = static_cast<double>(y);
    const double tt = yd * s;
    // Products sure to leave the single range are decided here; in between
    // the steps below give the same outcome.
    if (tt > 200.0)
        return sign * std::numeric_limits<double>::infinity();
    if (tt < -200.0)
        return sign * 0.0;
    // Rounds tt to a multiple of 1/32 the same way exp_round rounds to integers, because the
    // spacing of doubles at 1.5 * 2^47 is 2^-5.
    const double n32 = (tt + round_47) - round_47; // a multiple of 1/32
    const int64_t n = static_cast<int64_t>(n32 * 32.0);
    const double f = (tt - n32) + yd * q;
    // tt = -0.5 gives n = -16, index -16 & 31 = 16 and exponent -16 >> 5 = -1, so S = 2^(16/32) /
    // 2 = 2^-0.5.
    const double S = sign * scale_by_power_of_two(t::pow_e[n & 31], n >> 5);
    return S + S * f * (((t::pow_e4 * f + t::pow_e3) * f + t::pow_e2) * f + t::pow_e1);
}

extern "C" float prim_pow(float x, float y)
{
    if (y == 0.0f || x == 1.0f)
        return 1.0f;
    if (std::isnan(x) || std::isnan(y))
        return x + y;
    const float ax = std::fabs(x);
    const int kind = integer_kind(y);
    const bool negative = std::signbit(x);
    if (std::isinf(y)) {
        if (ax == 1.0f)
            return 1.0f;
        // |x| above 1 with y = +inf, or below 1 with y = -inf, grows without bound; the other two
        // pairings go to 0. ax == 1 above can only mean x = -1, since x = 1 returned at the start.
        return (ax > 1.0f) == (y > 0) ? inf : 0.0f;
    }
    if (std::isinf(x)) {
        const bool odd = negative && kind == 1;
        if (y > 0)
            return odd ? -inf : inf;
        return odd ? -0.0f : 0.0f;
    }
    if (ax == 0.0f) {
        // Only a negative zero with an odd integer exponent keeps its sign: x = -0 with y = -3
        // gives 1/-0 = -inf, while y = -2 gives +inf.
        const float zero = (negative && kind == 1) ? x : 0.0f;
        if (y > 0)
            return zero;
        return 1.0f / zero; // raises divide-by-zero, as a pole should
    }
    if (negative && kind == 0) {
        // volatile stops 0/0 from being folded at compile time, so the division runs and raises
        // the flag.
        const volatile float z = 0.0f;
        return z / z; // NaN with the invalid-operation flag
    }
    const double sign = (negative && kind == 1) ? -1.0 : 1.0;
    return static_cast<float>(prim_pow_magnitude(ax, y, sign));
}
