/*
 * Implements level 0's element-wise reciprocal, square root, reciprocal square root, x^1.5 and x
 * to a scalar power. Each routine checks the length, then the pointers. It then runs a per-element
 * function under a prim_vmath_fp_guard and returns the last non-ok status it saw, while still
 * writing every result. The scalar power picks its path by the exponent's exact bits: the special
 * exponents reuse their routines, zero fills with 1, small integers use repeated products, and
 * anything else goes through pow_element. The exported symbol dispatches through a table whose
 * last entry is level 3's.
 */
#include "primitives/vector/prim_vmath.h"

#include <xmmintrin.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "primitives/dispatch/prim_dispatch.h"
#include "primitives/dispatch/prim_fp.h"
#include "primitives/vector/prim_scalar_math.h"
#include "primitives/vector/prim_vec_internal.h"
#include "primitives/vector/prim_vmath_internal.h"

// The reciprocal and square-root kernels compute exactly rounded results (or
// a double-precision result rounded once) instead of refining the
// processor's estimate instructions: those estimates differ between
// processor makers, and every level and every machine must give the same
// bits.

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();

using prim_vec_internal::bits_of;
using prim_vec_internal::is_nan_bits;
using prim_vec_internal::is_negative_bits;

// The scalar SSE square root is correctly rounded under IEEE rules, so every processor gives the
// same bits.
float exact_sqrt(float x) { return _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(x))); }

prim_status check(const float* src, const float* dst, int32_t len)
{
    // Length is tested before the pointers, the reverse of check_args, so a null pointer with len
    // 0 reports bad size.
    if (len < 1)
        return prim_status_bad_size;
    if (!src || !dst)
        return prim_status_null_pointer;
    return prim_status_ok;
}

// Runs one element function over the array under the guard; the status is
// that of the last element reported.
template <typename Element>
prim_status each_element(const float* src, float* dst, int32_t len, Element element)
{
    prim_status st = check(src, dst, len);
    if (st != prim_status_ok)
        return st;
    prim_vmath_fp_guard guard;
    const size_t n = static_cast<size_t>(len);
    for (size_t i = 0; i < n; ++i) {
        // A later ok element does not clear an earlier error status.
        const prim_status e = element(src[i], dst[i]);
        if (e != prim_status_ok)
            st = e;
    }
    return st;
}

prim_status reciprocal_one(float x, float& out)
{
    out = 1.0f / x;
    // Zero of either sign gives the matching infinity from the division and reports a singularity.
    return (bits_of(x) & 0x7FFFFFFF) == 0 ? prim_status_singularity : prim_status_ok;
}

prim_status sqrt_one(float x, float& out)
{
    out = exact_sqrt(x);
    // Negative inputs, including -infinity but not -0, get NaN from the instruction and a domain
    // status; -0 gives -0 with ok.
    return is_negative_bits(bits_of(x)) ? prim_status_domain : prim_status_ok;
}

// NaNs stay NaN, values below 0 give NaN and 19; true when x was one of them.
bool nan_or_negative(float x, float& out, prim_status& st)
{
    const uint32_t b = bits_of(x);
    if (is_nan_bits(b)) {
        // x + x returns a NaN built from the input, with no status.
        out = x + x;
        st = prim_status_ok;
        return true;
    }
    if (is_negative_bits(b)) {
        out = exact_sqrt(x);
        st = prim_status_domain;
        return true;
    }
    return false;
}

prim_status rsqrt_one(float x, float& out)
{
    prim_status st;
    if (nan_or_negative(x, out, st))
        return st;
    // Zero of either sign gives the matching infinity, so -0 gives -inf, flagged as a singularity.
    if ((bits_of(x) & 0x7FFFFFFF) == 0) {
        out = 1.0f / x;
        return prim_status_singularity;
    }
    // The reciprocal of the double square root is rounded to float once.
    out = static_cast<float>(1.0 / std::sqrt(static_cast<double>(x)));
    return prim_status_ok;
}

prim_status pow_1_5_one(float x, float& out)
{
    prim_status st;
    if (nan_or_negative(x, out, st))
        return st;
    const uint32_t a = bits_of(x) & 0x7FFFFFFF;
    // Zero of either sign gives +0.
    if (a == 0) {
        out = 0.0f;
    } else if (a > 0x6A214517 || a < 0x0D000000) {
        out = x * x;  // infinity or zero, as x^1.5 would round
    } else {
        const double d = static_cast<double>(x);
        out = static_cast<float>(d * std::sqrt(d));
    }
    return prim_status_ok;
}

// x^n by n - 1 multiplications from the left.
void products(const float* src, float* dst, size_t n, int power)
{
    // Products run left to right in float with each step rounded; power 3 computes (x*x)*x.
    for (size_t i = 0; i < n; ++i) {
        const float x = src[i];
        float p = x;
        for (int k = 1; k < power; ++k)
            p = p * x;
        dst[i] = p;
    }
}

// Compares bit patterns, so -0.0 and 0.0 differ and no float comparison is made.
bool exponent_is(float e, float value) { return bits_of(e) == bits_of(value); }

} // namespace

namespace prim_vmath_internal {

// The scalar method: IEEE pow rules for the special cases, |x|^y in double
// precision otherwise, rounded once. 19 for a pole or a domain error.
prim_status pow_element(float x, float y, float& out)
{
    // A zero y or an x of exactly 1 gives 1 even when the other operand is NaN, which is why this
    // test precedes the NaN test.
    if (y == 0.0f || x == 1.0f) {
        out = 1.0f;
        return prim_status_ok;
    }
    if (std::isnan(x) || std::isnan(y)) {
        out = x + y;
        return prim_status_ok;
    }
    const float ax = std::fabs(x);
    const bool negative = std::signbit(x);
    const float ay = std::fabs(y);
    // Every float of magnitude 2^24 or more is an even integer. So trunc is skipped there, and
    // oddness is tested only below 2^24, where the int64 cast is exact.
    const bool integer = ay >= 16777216.0f || std::trunc(y) == y;
    const bool odd = integer && ay < 16777216.0f && (static_cast<int64_t>(y) & 1);
    if (std::isinf(y)) {
        // Infinite y: |x| = 1 gives 1. |x| > 1 with +inf, or |x| < 1 with -inf, gives infinity;
        // otherwise the result is 0. For example, x 0.5 with y -inf gives inf.
        out = ax == 1.0f ? 1.0f : ((ax > 1.0f) == (y > 0) ? inf : 0.0f);
        return prim_status_ok;
    }
    const bool flip = negative && odd;
    if (std::isinf(x)) {
        // Infinite x: positive y gives infinity and negative y gives zero. The result is negative
        // only for -inf with an odd integer y, so (-inf)^-3 is -0.
        out = y > 0 ? (flip ? -inf : inf) : (flip ? -0.0f : 0.0f);
        return prim_status_ok;
    }
    if (ax == 0.0f) {
        if (y > 0) {
            out = flip ? -0.0f : 0.0f;
            return prim_status_ok;
        }
        // A zero base with negative y is a pole. The result is infinity, negative only for -0 with
        // an odd integer y.
        out = flip ? -inf : inf;
        return prim_status_domain;
    }
    if (negative && !integer) {
        out = std::numeric_limits<float>::quiet_NaN();
        return prim_status_domain;
    }
    // For a finite nonzero base, the sign factor is -1 only for a negative base with an odd
    // integer exponent.
    out = static_cast<float>(prim_pow_magnitude(ax, y, flip ? -1.0 : 1.0));
    return prim_status_ok;
}

// False for exactly the exponents that pow_scalar routes to a shortcut: either zero, ±0.5, 1.5 and
// the integers -4 to 9.
bool pow_exponent_is_general(float exponent)
{
    if ((bits_of(exponent) & 0x7FFFFFFF) == 0)
        return false;
    for (float special : {0.5f, -0.5f, 1.5f})
        if (exponent_is(exponent, special))
            return false;
    for (int k = -4; k <= 9; ++k)
        if (exponent_is(exponent, static_cast<float>(k)))
            return false;
    return true;
}

} // namespace prim_vmath_internal

namespace prim_l0 {

prim_status prim_vmath_reciprocal_f32(const float* src, float* dst, int32_t len)
{
    return each_element(src, dst, len, reciprocal_one);
}

prim_status prim_vmath_rsqrt_f32(const float* src, float* dst, int32_t len)
{
    return each_element(src, dst, len, rsqrt_one);
}

prim_status prim_vmath_sqrt_f32(const float* src, float* dst, int32_t len)
{
    return each_element(src, dst, len, sqrt_one);
}

prim_status prim_vmath_pow_1_5_f32(const float* src, float* dst, int32_t len)
{
    return each_element(src, dst, len, pow_1_5_one);
}

prim_status prim_vmath_pow_scalar_f32(const float* src, float* dst, int32_t len, float exponent)
{
    // The shortcuts match on exact bits, so a NaN exponent never takes one.
    if (exponent_is(exponent, -1.0f))
        return prim_vmath_reciprocal_f32(src, dst, len);
    if (exponent_is(exponent, 0.5f))
        return prim_vmath_sqrt_f32(src, dst, len);
    if (exponent_is(exponent, -0.5f))
        return prim_vmath_rsqrt_f32(src, dst, len);
    if (exponent_is(exponent, 1.5f))
        return prim_vmath_pow_1_5_f32(src, dst, len);

    const prim_status st = check(src, dst, len);
    if (st != prim_status_ok)
        return st;
    const size_t n = static_cast<size_t>(len);
    const uint32_t eb = bits_of(exponent);
    // The shortcut exponents, told apart by their bit patterns alone so that
    // nothing here touches the floating-point flags.
    int power = 0;
    // power stays 0 when no integer from -4 to 9 matches. k = 0 also leaves 0, but zero exponents
    // are caught first by their bits.
    for (int k = -4; k <= 9; ++k)
        if (exponent_is(exponent, static_cast<float>(k)))
            power = k;

    // Either zero exponent gives 1 for every element, NaNs included.
    if ((eb & 0x7FFFFFFF) == 0) {
        prim_vmath_fp_guard guard;
        for (size_t i = 0; i < n; ++i)
            dst[i] = 1.0f;
        return prim_status_ok;
    }
    if (power == 1) {
        // memmove allows overlapping buffers; identical ones need no copy.
        if (src != dst)
            std::memmove(dst, src, n * sizeof(float));
        return prim_status_ok;
    }
    if (power >= 2) {
        prim_vmath_fp_guard guard;
        // Powers 2 to 9 take power - 1 float multiplications.
        products(src, dst, n, power);
        return prim_status_ok;
    }
    // Powers -2 to -4 compute x^|power| first, then take the reciprocal in place. The reciprocal
    // reports zero products as singularities; power -1 was already caught above.
    if (power <= -2 && power >= -4) {
        {
            prim_vmath_fp_guard guard;
            products(src, dst, n, -power);
        }
        // The guard's scope has closed here, and the reciprocal routine sets up its own through
        // each_element.
        return prim_vmath_reciprocal_f32(dst, dst, len);
    }
    // All remaining exponents, including non-integers, NaN, infinities and integers outside -4..9,
    // go through pow_element element by element.
    return each_element(src, dst, len,
                        [exponent](float x, float& out) {
                            return prim_vmath_internal::pow_element(x, exponent, out);
                        });
}

} // namespace prim_l0

extern "C" prim_status prim_vmath_pow_scalar_f32(const float* src, float* dst, int32_t len,
                                                 float exponent)
{
    using table = prim_dispatch_table<prim_l0::prim_vmath_pow_scalar_f32, prim_l0::prim_vmath_pow_scalar_f32,
                                      prim_l0::prim_vmath_pow_scalar_f32, prim_l3::prim_vmath_pow_scalar_f32>;
    return table::call(src, dst, len, exponent);
}
