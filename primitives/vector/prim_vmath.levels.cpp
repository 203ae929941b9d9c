#include "primitives/vector/prim_vmath.h"

#include <immintrin.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "primitives/dispatch/prim_fp.h"
#include "primitives/dispatch/prim_levels.h"
#include "primitives/vector/prim_math_tables.h"
#include "primitives/vector/prim_scalar_math.h"
#include "primitives/vector/prim_vec_internal.h"

// The reciprocal and square-root kernels compute exactly rounded results (or
// a double-precision result rounded once) instead of refining the
// processor's estimate instructions: those estimates differ between
// processor makers, and every level and every machine must give the same
// bits.

PRIM_LEVEL_BEGIN

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();

using prim_vec_internal::bits_of;
using prim_vec_internal::is_nan_bits;
using prim_vec_internal::is_negative_bits;

float exact_sqrt(float x)
{
    return _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(x)));
}

prim_status check(const float* src, const float* dst, int32_t len)
{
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
        const prim_status e = element(src[i], dst[i]);
        if (e != prim_status_ok)
            st = e;
    }
    return st;
}

prim_status reciprocal_one(float x, float& out)
{
    out = 1.0f / x;
    return (bits_of(x) & 0x7FFFFFFF) == 0 ? prim_status_singularity : prim_status_ok;
}

prim_status sqrt_one(float x, float& out)
{
    out = exact_sqrt(x);
    return is_negative_bits(bits_of(x)) ? prim_status_domain : prim_status_ok;
}

// NaNs stay NaN, values below 0 give NaN and 19; true when x was one of them.
bool nan_or_negative(float x, float& out, prim_status& st)
{
    const uint32_t b = bits_of(x);
    if (is_nan_bits(b)) {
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
    if ((bits_of(x) & 0x7FFFFFFF) == 0) {
        out = 1.0f / x;
        return prim_status_singularity;
    }
    out = static_cast<float>(1.0 / std::sqrt(static_cast<double>(x)));
    return prim_status_ok;
}

prim_status pow_1_5_one(float x, float& out)
{
    prim_status st;
    if (nan_or_negative(x, out, st))
        return st;
    const uint32_t a = bits_of(x) & 0x7FFFFFFF;
    if (a == 0) {
        out = 0.0f;
    } else if (a > 0x6A214517 || a < 0x0D000000) {
        out = x * x; // infinity or zero, as x^1.5 would round
    } else {
        const double d = static_cast<double>(x);
        out = static_cast<float>(d * std::sqrt(d));
    }
    return prim_status_ok;
}

// x^n by n - 1 multiplications from the left.
void products(const float* src, float* dst, size_t n, int power)
{
    for (size_t i = 0; i < n; ++i) {
        const float x = src[i];
        float p = x;
        for (int k = 1; k < power; ++k)
            p = p * x;
        dst[i] = p;
    }
}

bool exponent_is(float e, float value)
{
    return bits_of(e) == bits_of(value);
}

// The scalar method: IEEE pow rules for the special cases, |x|^y in double
// precision otherwise, rounded once. 19 for a pole or a domain error.
prim_status pow_element(float x, float y, float& out)
{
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
    const bool integer = ay >= 16777216.0f || std::trunc(y) == y;
    const bool odd = integer && ay < 16777216.0f && (static_cast<int64_t>(y) & 1);
    if (std::isinf(y)) {
        out = ax == 1.0f ? 1.0f : ((ax > 1.0f) == (y > 0) ? inf : 0.0f);
        return prim_status_ok;
    }
    const bool flip = negative && odd;
    if (std::isinf(x)) {
        out = y > 0 ? (flip ? -inf : inf) : (flip ? -0.0f : 0.0f);
        return prim_status_ok;
    }
    if (ax == 0.0f) {
        if (y > 0) {
            out = flip ? -0.0f : 0.0f;
            return prim_status_ok;
        }
        out = flip ? -inf : inf;
        return prim_status_domain;
    }
    if (negative && !integer) {
        out = std::numeric_limits<float>::quiet_NaN();
        return prim_status_domain;
    }
    out = static_cast<float>(prim_pow_magnitude(ax, y, flip ? -1.0 : 1.0));
    return prim_status_ok;
}

#if PRIM_LEVEL >= 3

// The general path at the AVX2 level and above: the same
// double-precision table method as the portable level, four elements at a
// time. Every operation is the portable one's, in the same order and
// precision (no fused multiply-add: the levels never enable it and
// contraction is off), so both levels give the same bits; elements the
// portable method sends to its special cases (anything but a positive
// normal x, or a product far outside the float range) are handed to the
// portable scalar method.

// True when the exponent takes the general path rather than a shortcut.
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

namespace t = prim_math_tables;

// A gather of four table entries (the masked form, with every lane on).
__m256d gather(const double* table, __m128i index)
{
    const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    return _mm256_mask_i32gather_pd(_mm256_setzero_pd(), table, index, all, 8);
}

// Four positive normal floats to their results; ok gets a 4-bit mask of
// the lanes whose product stayed within the range the method covers.
__m128 pow_lanes(__m128i b, __m256d yd, int& ok)
{
    // |x| = 2^k * m with m in [1, 2); table index from the top fraction bits.
    const __m128i sig = _mm_or_si128(_mm_and_si128(b, _mm_set1_epi32(0x7FFFFF)), _mm_set1_epi32(0x800000));
    __m128i k = _mm_sub_epi32(_mm_srli_epi32(b, 23), _mm_set1_epi32(127));
    const __m128i top7 = _mm_and_si128(_mm_srli_epi32(sig, 16), _mm_set1_epi32(0x7F));
    const __m128i i = _mm_srli_epi32(_mm_add_epi32(top7, _mm_set1_epi32(1)), 1);
    k = _mm_sub_epi32(k, _mm_cmpgt_epi32(i, _mm_set1_epi32(31)));

    const __m256d m = _mm256_mul_pd(_mm256_cvtepi32_pd(sig), _mm256_set1_pd(0x1p-23));
    const __m256d ri = gather(t::pow_r, i);
    const __m256d r_high = _mm256_and_pd(ri, _mm256_castsi256_pd(_mm256_set1_epi64x(~((int64_t{1} << 26) - 1))));
    const __m256d r = _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(m, r_high), _mm256_set1_pd(t::pow_r[0])),
                                    _mm256_mul_pd(m, _mm256_sub_pd(ri, r_high)));
    const __m256d s = _mm256_add_pd(_mm256_add_pd(gather(t::pow_l, i), r), _mm256_cvtepi32_pd(k));
    const __m256d r2 = _mm256_mul_pd(r, r);
    const __m256d q = _mm256_add_pd(
        _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(t::pow_c5), r), _mm256_set1_pd(t::pow_c4)),
                      _mm256_mul_pd(r2, r2)),
        _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(t::pow_c3), r), _mm256_set1_pd(t::pow_c2)), r2));

    const __m256d tt = _mm256_mul_pd(yd, s);
    const __m256d in_range = _mm256_and_pd(_mm256_cmp_pd(tt, _mm256_set1_pd(200.0), _CMP_LE_OQ),
                                           _mm256_cmp_pd(tt, _mm256_set1_pd(-200.0), _CMP_GE_OQ));
    ok = _mm256_movemask_pd(in_range);
    // Out-of-range lanes are recomputed one by one; keep their arithmetic tame.
    const __m256d tc = _mm256_and_pd(tt, in_range);

    const __m256d round_47 = _mm256_set1_pd(0x1.8p47);
    const __m256d n32 = _mm256_sub_pd(_mm256_add_pd(tc, round_47), round_47);
    const __m128i n = _mm256_cvtpd_epi32(_mm256_mul_pd(n32, _mm256_set1_pd(32.0)));
    const __m256d f = _mm256_add_pd(_mm256_sub_pd(tc, n32), _mm256_mul_pd(yd, q));

    const __m256d e = gather(t::pow_e, _mm_and_si128(n, _mm_set1_epi32(31)));
    const __m256i shift = _mm256_slli_epi64(_mm256_cvtepi32_epi64(_mm_srai_epi32(n, 5)), 52);
    const __m256d S = _mm256_castsi256_pd(_mm256_add_epi64(_mm256_castpd_si256(e), shift));

    __m256d poly = _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(t::pow_e4), f), _mm256_set1_pd(t::pow_e3));
    poly = _mm256_add_pd(_mm256_mul_pd(poly, f), _mm256_set1_pd(t::pow_e2));
    poly = _mm256_add_pd(_mm256_mul_pd(poly, f), _mm256_set1_pd(t::pow_e1));
    const __m256d result = _mm256_add_pd(S, _mm256_mul_pd(_mm256_mul_pd(S, f), poly));
    return _mm256_cvtpd_ps(result);
}

// The general path with a finite exponent, arguments checked.
prim_status pow_general_avx2(const float* src, float* dst, int32_t len, float exponent)
{
    prim_vmath_fp_guard guard;
    prim_status st = prim_status_ok;
    const size_t n = static_cast<size_t>(len);
    const __m256d yd = _mm256_set1_pd(static_cast<double>(exponent));
    auto scalar = [&](float x, float& out) {
        const prim_status e = pow_element(x, exponent, out);
        if (e != prim_status_ok)
            st = e;
    };
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 x = _mm_loadu_ps(src + i);
        const __m128i b = _mm_castps_si128(x);
        // Positive normal finite: bit patterns 0x00800000 to 0x7F7FFFFF.
        const __m128i normal = _mm_and_si128(_mm_cmpgt_epi32(b, _mm_set1_epi32(0x007FFFFF)),
                                             _mm_cmplt_epi32(b, _mm_set1_epi32(0x7F800000)));
        const int normal_lanes = _mm_movemask_ps(_mm_castsi128_ps(normal));
        // Other lanes compute from 1.0 and are replaced below.
        const __m128i safe = _mm_blendv_epi8(_mm_set1_epi32(0x3F800000), b, normal);
        int in_range = 0;
        const __m128 r = pow_lanes(safe, yd, in_range);
        const int ok = normal_lanes & in_range;
        if (ok == 0xF) {
            _mm_storeu_ps(dst + i, r);
            continue;
        }
        alignas(16) float xs[4], rs[4];
        _mm_store_ps(xs, x);
        _mm_store_ps(rs, r);
        for (int lane = 0; lane < 4; ++lane) {
            if (ok & (1 << lane))
                dst[i + lane] = rs[lane];
            else
                scalar(xs[lane], dst[i + lane]);
        }
    }
    for (; i < n; ++i)
        scalar(src[i], dst[i]);
    return st;
}

#endif // PRIM_LEVEL >= 3

// The shortcut paths of the power, each a routine of its own.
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

} // namespace

prim_status prim_vmath_pow_scalar_f32(const float* src, float* dst, int32_t len, float exponent)
{
#if PRIM_LEVEL >= 3
    if (pow_exponent_is_general(exponent) && std::isfinite(exponent)) {
        if (len < 1)
            return prim_status_bad_size;
        if (!src || !dst)
            return prim_status_null_pointer;
        return pow_general_avx2(src, dst, len, exponent);
    }
#endif
    if (exponent_is(exponent, -1.0f))
        return PRIM_LEVEL_NS::prim_vmath_reciprocal_f32(src, dst, len);
    if (exponent_is(exponent, 0.5f))
        return PRIM_LEVEL_NS::prim_vmath_sqrt_f32(src, dst, len);
    if (exponent_is(exponent, -0.5f))
        return PRIM_LEVEL_NS::prim_vmath_rsqrt_f32(src, dst, len);
    if (exponent_is(exponent, 1.5f))
        return PRIM_LEVEL_NS::prim_vmath_pow_1_5_f32(src, dst, len);

    const prim_status st = check(src, dst, len);
    if (st != prim_status_ok)
        return st;
    const size_t n = static_cast<size_t>(len);
    const uint32_t eb = bits_of(exponent);
    // The shortcut exponents, told apart by their bit patterns alone so that
    // nothing here touches the floating-point flags.
    int power = 0;
    for (int k = -4; k <= 9; ++k)
        if (exponent_is(exponent, static_cast<float>(k)))
            power = k;

    if ((eb & 0x7FFFFFFF) == 0) {
        prim_vmath_fp_guard guard;
        for (size_t i = 0; i < n; ++i)
            dst[i] = 1.0f;
        return prim_status_ok;
    }
    if (power == 1) {
        if (src != dst)
            std::memmove(dst, src, n * sizeof(float));
        return prim_status_ok;
    }
    if (power >= 2) {
        prim_vmath_fp_guard guard;
        products(src, dst, n, power);
        return prim_status_ok;
    }
    if (power <= -2 && power >= -4) {
        {
            prim_vmath_fp_guard guard;
            products(src, dst, n, -power);
        }
        return PRIM_LEVEL_NS::prim_vmath_reciprocal_f32(dst, dst, len);
    }
    return each_element(src, dst, len, [exponent](float x, float& out) { return pow_element(x, exponent, out); });
}

PRIM_LEVEL_END

PRIM_DISPATCHED(prim_status, prim_vmath_pow_scalar_f32, (const float* src, float* dst, int32_t len, float exponent),
                (src, dst, len, exponent))
