// The general path of the vector power at the AVX2 level: the same
// double-precision table method as the portable level, four elements at a
// time. Every operation is the portable one's, in the same order and
// precision (no fused multiply-add: this file is built with -mavx2 only and
// contraction is off), so both levels give the same bits; elements the
// portable method sends to its special cases (anything but a positive
// normal x, or a product far outside the float range) are handed to the
// portable scalar method.
#include <immintrin.h>

#include <cmath>
#include <cstddef>

#include "primitives/dispatch/prim_fp.h"
#include "primitives/vector/prim_math_tables.h"
#include "primitives/vector/prim_vmath.h"
#include "primitives/vector/prim_vmath_internal.h"

namespace prim_l3 {

namespace {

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
    const __m256d r_high =
        _mm256_and_pd(ri, _mm256_castsi256_pd(_mm256_set1_epi64x(~((int64_t{1} << 26) - 1))));
    const __m256d r = _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(m, r_high), _mm256_set1_pd(t::pow_r[0])),
                                    _mm256_mul_pd(m, _mm256_sub_pd(ri, r_high)));
    const __m256d s = _mm256_add_pd(_mm256_add_pd(gather(t::pow_l, i), r),
                                    _mm256_cvtepi32_pd(k));
    const __m256d r2 = _mm256_mul_pd(r, r);
    const __m256d q = _mm256_add_pd(
        _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(t::pow_c5), r), _mm256_set1_pd(t::pow_c4)),
                      _mm256_mul_pd(r2, r2)),
        _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(t::pow_c3), r), _mm256_set1_pd(t::pow_c2)),
                      r2));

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

} // namespace

prim_status prim_vmath_pow_scalar_f32(const float* src, float* dst, int32_t len, float exponent)
{
    if (!prim_vmath_internal::pow_exponent_is_general(exponent) || !std::isfinite(exponent))
        return prim_l0::prim_vmath_pow_scalar_f32(src, dst, len, exponent);
    if (len < 1)
        return prim_status_bad_size;
    if (!src || !dst)
        return prim_status_null_pointer;
    prim_vmath_fp_guard guard;
    prim_status st = prim_status_ok;
    const size_t n = static_cast<size_t>(len);
    const __m256d yd = _mm256_set1_pd(static_cast<double>(exponent));
    auto scalar = [&](float x, float& out) {
        const prim_status e = prim_vmath_internal::pow_element(x, exponent, out);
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

} // namespace prim_l3
