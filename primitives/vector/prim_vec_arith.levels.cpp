/*
 * Implements the float and 16-bit element-wise entry points for one dispatch level. Each validates
 * its pointers and length through check_args, then hands identity cases to the copy routines and
 * all-zero results to the zero routines, or else loops over the elements. The PRIM_DISPATCHED
 * lines list each dispatched function's signature and argument list. The two undispatched
 * functions are built only under PRIM_LEVEL_ONCE, from prim_l0's helper. Only the square root
 * touches the SSE control register, and it puts back the caller's masks and rounding mode
 * afterwards.
 */
#include "primitives/vector/prim_vec_arith.h"

#include <xmmintrin.h>

#include "primitives/dispatch/prim_levels.h"
#include "primitives/dispatch/prim_samples.h"
#include "primitives/vector/prim_vec_copy.h"
#include "primitives/vector/prim_vec_internal.h"
#include "primitives/vector/prim_vec_kernels.h"

PRIM_LEVEL_BEGIN

namespace {

prim_status check(const void* a, const void* b, int32_t len)
{
    return prim_vec_internal::check_args(a, b, len);
}

prim_status check3(const void* a, const void* b, const void* c, int32_t len)
{
    // A null in either source becomes the null handed to check_args, so a null in any of the three
    // pointers reports prim_status_null_pointer before the length is judged.
    return check(a && b ? a : nullptr, c, len);
}

size_t count(int32_t len)
{
    // Called only after the checks have refused lengths below 1, so the conversion never wraps.
    return static_cast<size_t>(len);
}

template <typename Op>
void apply_const_inplace(float* p, size_t n, float value, Op op)
{
    for (size_t i = 0; i < n; ++i)
        p[i] = op(p[i], value);
}

// Square root of every element, exactly rounded; the elements may lie off
// the float grid (image rows at any byte step). The exceptions are masked
// for the call, and the invalid-operation flag that negative elements raise
// is not left behind; the caller's masks and rounding mode come back.
prim_status sqrt_elements(const float* src, float* dst, size_t n)
{
    // Mask bits are 7 to 12 (0x1F80) and flag bits 0 to 5. If any exception is unmasked, all are
    // masked and flags 0 to 4 cleared, so a negative element cannot trap.
    const uint32_t saved = _mm_getcsr();
    constexpr uint32_t masks = 0x1F80;
    if ((saved & masks) != masks)
        _mm_setcsr((saved | masks) & ~0x1Fu);
    bool negative = false;
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 x = _mm_loadu_ps(src + i);
        const __m128i b = _mm_castps_si128(x);
        // Signed view: negatives other than -0 and NaNs lie in
        // (INT32_MIN, 0xFF800000 as int32].
        const __m128i neg = _mm_and_si128(_mm_cmpgt_epi32(b, _mm_set1_epi32(INT32_MIN)),
                                          _mm_cmplt_epi32(b, _mm_set1_epi32(static_cast<int32_t>(0xFF800001u))));
        // -1.0f (0xBF800000) falls in that range and sets its lane to all ones, while -0
        // (INT32_MIN) and a NaN with the sign bit do not. movemask turns any set lane into a
        // nonzero result.
        negative |= _mm_movemask_epi8(neg) != 0;
        // The unaligned load and store accept any address, which is what lets rows at odd byte
        // steps through.
        _mm_storeu_ps(dst + i, _mm_sqrt_ps(x));
    }
    // The last one to three elements use the scalar square root and is_negative_bits for the same
    // test.
    for (; i < n; ++i) {
        const float x = kv::load_sample<float>(src, int64_t(i));
        negative |= prim_vec_internal::is_negative_bits(prim_vec_internal::bits_of(x));
        kv::store_sample(dst, int64_t(i), _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(x))));
    }
    const uint32_t now = _mm_getcsr();
    constexpr uint32_t kept_from_now = 0x3A; // denormal, overflow, underflow, precision
    // Bits 0x3A come from the run, and everything else from saved, so the invalid and
    // divide-by-zero flags return to the caller's values along with masks and rounding. When only
    // the precision flag differs, the register is left as it is.
    if ((now ^ saved) & ~0x20u)
        _mm_setcsr((saved & ~kept_from_now) | (now & kept_from_now));
    return negative ? prim_status_sqrt_negative : prim_status_ok;
}

// dst = op(src, value); a value equal to 0 (either sign) copies src.
template <typename Op>
prim_status const_to_dst(const float* src, float value, float* dst, int32_t len, Op op)
{
    const prim_status st = check(src, dst, len);
    if (st != prim_status_ok)
        return st;
    if (value == 0.0f)
        return ::prim_vec_copy_long_32(src, dst, len);
    const size_t n = count(len);
    for (size_t i = 0; i < n; ++i)
        dst[i] = op(src[i], value);
    return prim_status_ok;
}

uint16_t sub_scaled_one(uint16_t x, uint16_t v, int32_t scale)
{
    const uint32_t d = x > v ? uint32_t{x} - v : 0;
    if (scale == 0)
        return static_cast<uint16_t>(d);
    if (scale > 0) { // 1 to 16: divide, ties to even
        const uint32_t odd = (d >> scale) & 1;
        // Adding 2^(scale-1) - 1 plus the quotient's low bit sends halves to the even quotient: d
        // = 6 with scale 2 gives (6 + 2 - 1 + 1) >> 2 = 2, and d = 10 gives (10 + 1) >> 2 = 2. At
        // scale 16 the sum stays below 2^17, so uint32_t does not overflow.
        return static_cast<uint16_t>((d + (1u << (scale - 1)) - 1 + odd) >> scale);
    }
    if (scale >= -15) {
        // A shift of up to 15 keeps d below 2^31; anything above 65535 saturates, so d = 20000
        // with scale -2 gives 80000, clamped to 65535.
        const uint32_t m = d << -scale;
        return static_cast<uint16_t>(m > 65535 ? 65535 : m);
    }
    // From scale -16 down any nonzero d exceeds 65535, so only 0 stays 0.
    return d ? 65535 : 0;
}

void sub_scaled(const uint16_t* src, uint16_t value, uint16_t* dst, size_t n, int32_t scale)
{
    for (size_t i = 0; i < n; ++i)
        dst[i] = sub_scaled_one(src[i], value, scale);
}

} // namespace

void prim_vec_add_f32_kernel(const float* src1, const float* src2, float* dst, size_t len)
{
    for (size_t i = 0; i < len; ++i)
        dst[i] = src1[i] + src2[i];
}

void prim_vec_add_inplace_f32_kernel(const float* src, float* srcdst, size_t len)
{
    for (size_t i = 0; i < len; ++i)
        srcdst[i] = srcdst[i] + src[i];
}

void prim_vec_mul_const_f32_kernel(const float* src, float value, float* dst, size_t len)
{
    for (size_t i = 0; i < len; ++i)
        dst[i] = src[i] * value;
}

void prim_vec_sub_f32_kernel(const float* src1, const float* src2, float* dst, size_t len)
{
    for (size_t i = 0; i < len; ++i)
        dst[i] = src2[i] - src1[i];
}

prim_status prim_vec_add_f32(const float* src1, const float* src2, float* dst, int32_t len)
{
    const prim_status st = check3(src1, src2, dst, len);
    if (st == prim_status_ok)
        prim_vec_add_f32_kernel(src1, src2, dst, count(len));
    return st;
}

prim_status prim_vec_add_inplace_f32(const float* src, float* srcdst, int32_t len)
{
    const prim_status st = check(src, srcdst, len);
    if (st == prim_status_ok)
        prim_vec_add_inplace_f32_kernel(src, srcdst, count(len));
    return st;
}

prim_status prim_vec_add_const_inplace_f32(float value, float* srcdst, int32_t len)
{
    const prim_status st = check(srcdst, srcdst, len);
    // A zero value skips the pass entirely, so the array is not written.
    if (st == prim_status_ok && value != 0.0f)
        apply_const_inplace(srcdst, count(len), value, [](float x, float v) { return x + v; });
    return st;
}

prim_status prim_vec_sub_f32(const float* src1, const float* src2, float* dst, int32_t len)
{
    const prim_status st = check3(src1, src2, dst, len);
    if (st == prim_status_ok)
        prim_vec_sub_f32_kernel(src1, src2, dst, count(len));
    return st;
}

prim_status prim_vec_sub_const_inplace_f32(float value, float* srcdst, int32_t len)
{
    const prim_status st = check(srcdst, srcdst, len);
    if (st == prim_status_ok && value != 0.0f)
        apply_const_inplace(srcdst, count(len), value, [](float x, float v) { return x - v; });
    return st;
}

prim_status prim_vec_mul_const_f32(const float* src, float value, float* dst, int32_t len)
{
    const prim_status st = check(src, dst, len);
    if (st != prim_status_ok)
        return st;
    // Multiplying by 1 goes to this level's copy, and by 0 to the zero routine, which is not given
    // src at all.
    if (value == 1.0f)
        return PRIM_LEVEL_NS::prim_vec_copy_f32(src, dst, len);
    if (value == 0.0f)
        return ::prim_vec_zero_f32(dst, len);
    prim_vec_mul_const_f32_kernel(src, value, dst, count(len));
    return prim_status_ok;
}

prim_status prim_vec_mul_const_inplace_f32(float value, float* srcdst, int32_t len)
{
    const prim_status st = check(srcdst, srcdst, len);
    if (st != prim_status_ok || value == 1.0f)
        return st;
    if (value == 0.0f)
        return ::prim_vec_zero_f32(srcdst, len);
    apply_const_inplace(srcdst, count(len), value, [](float x, float v) { return x * v; });
    return prim_status_ok;
}

// The elements may lie off the float grid (image rows at any byte step).
prim_status prim_vec_sqr_f32(const float* src, float* dst, int32_t len)
{
    const prim_status st = check(src, dst, len);
    if (st != prim_status_ok)
        return st;
    const size_t n = count(len);
    for (size_t i = 0; i < n; ++i) {
        const float x = kv::load_sample<float>(src, int64_t(i));
        kv::store_sample(dst, int64_t(i), x * x);
    }
    return prim_status_ok;
}

prim_status prim_vec_sqrt_f32(const float* src, float* dst, int32_t len)
{
    const prim_status st = check(src, dst, len);
    return st == prim_status_ok ? sqrt_elements(src, dst, count(len)) : st;
}

prim_status prim_vec_sqrt_inplace_f32(float* srcdst, int32_t len)
{
    // Source and destination are the same array, which sqrt_elements handles because each element
    // is read before it is written.
    return PRIM_LEVEL_NS::prim_vec_sqrt_f32(srcdst, srcdst, len);
}

prim_status prim_vec_sub_const_scaled_inplace_u16(uint16_t value, uint16_t* srcdst, int32_t len, int32_t scale)
{
    // Scale above 16 zeroes before any check here, so any error comes from prim_vec_zero_16.
    if (scale > 16)
        return ::prim_vec_zero_16(srcdst, len);
    const prim_status st = check(srcdst, srcdst, len);
    // Value 0 with scale 0 is the identity, so the array is left untouched.
    if (st != prim_status_ok || (value == 0 && scale == 0))
        return st;
    sub_scaled(srcdst, value, srcdst, count(len), scale);
    return prim_status_ok;
}

prim_status prim_vec_sub_const_scaled_u16(const uint16_t* src, uint16_t value, uint16_t* dst, int32_t len,
                                          int32_t scale)
{
    // The same identity goes to the 16-bit copy, which then does the checking; this test comes
    // before the scale test.
    if (scale == 0 && value == 0)
        return ::prim_vec_copy_16(src, dst, len);
    if (scale > 16) {
        // src is only tested for null, never read, since the output is all zeros.
        if (!src)
            return prim_status_null_pointer;
        return ::prim_vec_zero_16(dst, len);
    }
    const prim_status st = check(src, dst, len);
    if (st == prim_status_ok)
        sub_scaled(src, value, dst, count(len), scale);
    return st;
}

prim_status prim_vec_lshift_const_inplace_u16(int32_t shift, uint16_t* srcdst, int32_t len)
{
    if (shift > 15)
        return ::prim_vec_zero_16(srcdst, len);
    const prim_status st = check(srcdst, srcdst, len);
    if (st != prim_status_ok)
        return st;
    // A negative shift is refused only after pointer and length pass, and a shift of 0 skips the
    // loop.
    if (shift < 0)
        return prim_status_bad_shift;
    const size_t n = count(len);
    for (size_t i = 0; shift > 0 && i < n; ++i)
        srcdst[i] = static_cast<uint16_t>(srcdst[i] << shift);
    return prim_status_ok;
}

PRIM_LEVEL_END

PRIM_DISPATCHED(prim_status, prim_vec_add_f32, (const float* src1, const float* src2, float* dst, int32_t len),
                (src1, src2, dst, len))
PRIM_DISPATCHED(prim_status, prim_vec_add_inplace_f32, (const float* src, float* srcdst, int32_t len),
                (src, srcdst, len))
PRIM_DISPATCHED(prim_status, prim_vec_add_const_inplace_f32, (float value, float* srcdst, int32_t len),
                (value, srcdst, len))
PRIM_DISPATCHED(prim_status, prim_vec_sub_f32, (const float* src1, const float* src2, float* dst, int32_t len),
                (src1, src2, dst, len))
PRIM_DISPATCHED(prim_status, prim_vec_sub_const_inplace_f32, (float value, float* srcdst, int32_t len),
                (value, srcdst, len))
PRIM_DISPATCHED(prim_status, prim_vec_mul_const_f32, (const float* src, float value, float* dst, int32_t len),
                (src, value, dst, len))
PRIM_DISPATCHED(prim_status, prim_vec_mul_const_inplace_f32, (float value, float* srcdst, int32_t len),
                (value, srcdst, len))
PRIM_DISPATCHED(prim_status, prim_vec_sqr_f32, (const float* src, float* dst, int32_t len), (src, dst, len))
PRIM_DISPATCHED(prim_status, prim_vec_sqrt_f32, (const float* src, float* dst, int32_t len), (src, dst, len))
PRIM_DISPATCHED(prim_status, prim_vec_sqrt_inplace_f32, (float* srcdst, int32_t len), (srcdst, len))
PRIM_DISPATCHED(prim_status, prim_vec_sub_const_scaled_inplace_u16,
                (uint16_t value, uint16_t* srcdst, int32_t len, int32_t scale), (value, srcdst, len, scale))
PRIM_DISPATCHED(prim_status, prim_vec_sub_const_scaled_u16,
                (const uint16_t* src, uint16_t value, uint16_t* dst, int32_t len, int32_t scale),
                (src, value, dst, len, scale))
PRIM_DISPATCHED(prim_status, prim_vec_lshift_const_inplace_u16, (int32_t shift, uint16_t* srcdst, int32_t len),
                (shift, srcdst, len))

#if PRIM_LEVEL_ONCE

extern "C" prim_status prim_vec_add_const_f32(const float* src, float value, float* dst, int32_t len)
{
    // Defined once, after the level block closes, from prim_l0's const_to_dst, so these two have
    // no PRIM_DISPATCHED line.
    return prim_l0::const_to_dst(src, value, dst, len, [](float x, float v) { return x + v; });
}

extern "C" prim_status prim_vec_sub_const_f32(const float* src, float value, float* dst, int32_t len)
{
    return prim_l0::const_to_dst(src, value, dst, len, [](float x, float v) { return x - v; });
}

#endif
