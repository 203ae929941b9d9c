#include "primitives/vector/prim_vec_convert.h"

#include <emmintrin.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "primitives/dispatch/prim_levels.h"
#include "primitives/dispatch/prim_types.h"
#include "primitives/vector/prim_vec_internal.h"

// Every narrowing is built from operations that are exact or independent of
// the rounding mode: a truncating conversion of a value already clamped to a
// small range, and the exact difference between that value and its
// truncation, which decides the rounding. NaNs are replaced before any
// comparison, so no invalid-operation flag is ever raised and the caller's
// floating-point state needs no saving.

PRIM_LEVEL_BEGIN

namespace {

using prim_vec_internal::bits_of;
using prim_vec_internal::float_of;

enum class rounding { zero, near_even, half_away };

rounding rounding_of(int32_t code)
{
    if (code == prim_round_zero)
        return rounding::zero;
    if (code == prim_round_near)
        return rounding::near_even;
    return rounding::half_away;
}

// The factor 2^-scale. Truncating and nearest codes build it from its
// exponent field (zero from scale 127 up, infinity from -128 down); the
// half-away code halves or doubles 1.0 in toward-zero arithmetic (subnormal
// from 127, zero from 150, the largest float from -128 down).
float scale_factor(int32_t scale, rounding mode)
{
    if (mode != rounding::half_away) {
        int64_t e = 127 - int64_t{scale};
        e = e < 0 ? 0 : (e > 255 ? 255 : e);
        return float_of(static_cast<uint32_t>(e) << 23);
    }
    if (scale >= 150)
        return 0.0f;
    if (scale <= -128)
        return FLT_MAX;
    return std::ldexp(1.0f, -scale);
}

// What a NaN source gives.
template <typename T>
int32_t nan_result(bool negative, rounding mode)
{
    if constexpr (std::is_same_v<T, uint16_t>) {
        return 0;
    } else if constexpr (std::is_same_v<T, int16_t>) {
        if (mode == rounding::half_away)
            return 32767;
        return negative ? -32768 : 0;
    } else {
        return mode == rounding::half_away ? 255 : 0;
    }
}

// One element: any source, any scale.
template <typename T>
T narrow_one(float x, float factor, bool scaled, rounding mode)
{
    constexpr int32_t lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
    const uint32_t b = bits_of(x);
    const uint32_t a = b & 0x7FFFFFFF;
    if (a > 0x7F800000)
        return static_cast<T>(nan_result<T>(b >> 31, mode));
    // Zeros and infinities keep their value: scaling cannot change where
    // they saturate, and skipping it avoids 0 * inf.
    const float y = (scaled && a != 0 && a != 0x7F800000) ? x * factor : x;
    constexpr float lo_f = static_cast<float>(lo - 1), hi_f = static_cast<float>(hi + 1);
    const float c = y < lo_f ? lo_f : (y > hi_f ? hi_f : y);
    int32_t r = static_cast<int32_t>(c);
    const float frac = c - static_cast<float>(r);
    switch (mode) {
    case rounding::zero:
        break;
    case rounding::near_even:
        if (frac > 0.5f || (frac == 0.5f && (r & 1)))
            ++r;
        else if (frac < -0.5f || (frac == -0.5f && (r & 1)))
            --r;
        break;
    case rounding::half_away:
        if (frac >= 0.5f)
            ++r;
        else if (frac <= -0.5f)
            --r;
        break;
    }
    return static_cast<T>(r < lo ? lo : (r > hi ? hi : r));
}

template <typename T>
void narrow_scalar(const float* src, T* dst, size_t n, int32_t code, int32_t scale)
{
    const rounding mode = rounding_of(code);
    const float factor = scale_factor(scale, mode);
    for (size_t i = 0; i < n; ++i)
        dst[i] = narrow_one<T>(src[i], factor, scale != 0, mode);
}

// Four unscaled floats to int32 rounded by mode and clamped to [-1, 65536];
// NaN lanes give 0.
template <rounding mode>
inline __m128i round_u16_lanes(__m128 x)
{
    const __m128i b = _mm_castps_si128(x);
    const __m128i a = _mm_and_si128(b, _mm_set1_epi32(0x7FFFFFFF));
    const __m128i nan = _mm_cmpgt_epi32(a, _mm_set1_epi32(0x7F800000));
    x = _mm_andnot_ps(_mm_castsi128_ps(nan), x);
    const __m128 c = _mm_min_ps(_mm_max_ps(x, _mm_set1_ps(-1.0f)), _mm_set1_ps(65536.0f));
    __m128i r = _mm_cvttps_epi32(c);
    if constexpr (mode != rounding::zero) {
        const __m128 frac = _mm_sub_ps(c, _mm_cvtepi32_ps(r));
        const __m128 half = _mm_set1_ps(0.5f);
        if constexpr (mode == rounding::half_away) {
            r = _mm_sub_epi32(r, _mm_castps_si128(_mm_cmpge_ps(frac, half)));
            r = _mm_add_epi32(r, _mm_castps_si128(_mm_cmple_ps(frac, _mm_set1_ps(-0.5f))));
        } else {
            const __m128i odd = _mm_cmpeq_epi32(_mm_and_si128(r, _mm_set1_epi32(1)), _mm_set1_epi32(1));
            const __m128i up = _mm_or_si128(_mm_castps_si128(_mm_cmpgt_ps(frac, half)),
                                            _mm_and_si128(_mm_castps_si128(_mm_cmpeq_ps(frac, half)), odd));
            const __m128 mhalf = _mm_set1_ps(-0.5f);
            const __m128i down = _mm_or_si128(_mm_castps_si128(_mm_cmplt_ps(frac, mhalf)),
                                              _mm_and_si128(_mm_castps_si128(_mm_cmpeq_ps(frac, mhalf)), odd));
            r = _mm_add_epi32(_mm_sub_epi32(r, up), down);
        }
    }
    return r;
}

// Saturates two groups of int32 to 0..65535: offset by -32768, signed
// saturating pack, flip bit 15.
inline __m128i pack_u16(__m128i lo, __m128i hi)
{
    const __m128i offset = _mm_set1_epi32(32768);
    const __m128i packed = _mm_packs_epi32(_mm_sub_epi32(lo, offset), _mm_sub_epi32(hi, offset));
    return _mm_xor_si128(packed, _mm_set1_epi16(static_cast<short>(0x8000)));
}

template <rounding mode>
void narrow_u16_unscaled(const float* src, uint16_t* dst, size_t n)
{
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i lo = round_u16_lanes<mode>(_mm_loadu_ps(src + i));
        const __m128i hi = round_u16_lanes<mode>(_mm_loadu_ps(src + i + 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), pack_u16(lo, hi));
    }
    for (; i < n; ++i)
        dst[i] = narrow_one<uint16_t>(src[i], 1.0f, false, mode);
}

template <typename T>
prim_status narrow_checked(const float* src, T* dst, int32_t len, int32_t code, int32_t scale)
{
    const prim_status st = prim_vec_internal::check_args(src, dst, len);
    if (st == prim_status_ok)
        narrow_scalar(src, dst, static_cast<size_t>(len), code, scale);
    return st;
}

} // namespace

prim_status prim_vec_convert_u16_f32(const uint16_t* src, float* dst, int32_t len)
{
    if (const prim_status st = prim_vec_internal::check_args(src, dst, len))
        return st;
    const size_t n = static_cast<size_t>(len);
    for (size_t i = 0; i < n; ++i)
        dst[i] = static_cast<float>(src[i]);
    return prim_status_ok;
}

prim_status prim_vec_convert_f32_u16(const float* src, uint16_t* dst, int32_t len, int32_t round_mode, int32_t scale)
{
    if (const prim_status st = prim_vec_internal::check_args(src, dst, len))
        return st;
    const size_t n = static_cast<size_t>(len);
    if (scale != 0) {
        narrow_scalar(src, dst, n, round_mode, scale);
        return prim_status_ok;
    }
    switch (rounding_of(round_mode)) {
    case rounding::zero:
        narrow_u16_unscaled<rounding::zero>(src, dst, n);
        break;
    case rounding::near_even:
        narrow_u16_unscaled<rounding::near_even>(src, dst, n);
        break;
    case rounding::half_away:
        narrow_u16_unscaled<rounding::half_away>(src, dst, n);
        break;
    }
    return prim_status_ok;
}

PRIM_LEVEL_END

PRIM_DISPATCHED(prim_status, prim_vec_convert_u16_f32, (const uint16_t* src, float* dst, int32_t len), (src, dst, len))
PRIM_DISPATCHED(prim_status, prim_vec_convert_f32_u16,
                (const float* src, uint16_t* dst, int32_t len, int32_t round_mode, int32_t scale),
                (src, dst, len, round_mode, scale))

#if PRIM_LEVEL_ONCE

extern "C" prim_status prim_vec_convert_f32_s16(const float* src, int16_t* dst, int32_t len, int32_t round_mode,
                                                int32_t scale)
{
    return prim_l0::narrow_checked(src, dst, len, round_mode, scale);
}

extern "C" prim_status prim_vec_convert_f32_u8(const float* src, uint8_t* dst, int32_t len, int32_t round_mode,
                                               int32_t scale)
{
    return prim_l0::narrow_checked(src, dst, len, round_mode, scale);
}

#endif
