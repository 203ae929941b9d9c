/*
 * Carries out the integer-tap convolution. prim_conv_init_itaps checks its arguments and fills a
 * record with the reversed taps, one pair-tap vector row per kernel row, and the divisor in each
 * form the conversions read. The 8-bit drivers then choose a path on each call from the kernel's
 * shape, the row length and the record's vector_path flag: a column path for one-column kernels, a
 * row path for one-row kernels, a two-dimensional path adding one row_kernel pass per kernel row,
 * or a per-pixel path for anything else. The 16-bit driver chooses between a vector path and the
 * per-pixel path. The first paths leave 32-bit sums in the caller's work area and turn them into
 * samples with the scale or divide conversions, while the per-pixel path converts each sum with
 * pixel_u8 or pixel_s16 straight from the record. The 32-bit sums wrap as unsigned values, so the
 * order in which taps are added never changes a result.
 */
#include "primitives/convolution/prim_conv_itaps.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "primitives/convolution/prim_conv_levels.h"
#include "primitives/dispatch/checked_size.h"
#include "primitives/dispatch/prim_fp.h"
#include "primitives/dispatch/prim_levels.h"
#include "primitives/dispatch/prim_types.h"

PRIM_LEVEL_BEGIN

namespace {

// ---- integer and float helpers ----

// Shifts by a count as the vector units take it: a count outside 0 .. 31
// shifts every bit out (logical) or leaves the sign (arithmetic).
inline uint32_t srl(uint32_t x, int32_t s)
{
    return uint32_t(s) < 32 ? x >> s : 0u;
}
inline int32_t sra(int32_t x, int32_t s)
{
    return x >> (uint32_t(s) < 32 ? s : 31);
}
// 2^(s - 1) with the count taken modulo 32.
inline uint32_t half_of(int32_t s)
{
    // Example: s = 3 gives 4; s = 0 wraps the count to 31 and gives 2^31.
    return 1u << (uint32_t(s - 1) & 31u);
}

// A float or double to int32 by explicit saturation, never by a bare cast of
// a value out of range: not a number gives 0, values beyond either end that
// end. The value is truncated toward zero.
inline int32_t trunc_i32(double v)
{
    // Only a NaN compares unequal to itself; the clamps before the cast keep out every value whose
    // conversion to int32 would be undefined.
    if (v != v)
        return 0;
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return int32_t(v);
}
// Rounded as the thread's rounding field says, then saturated.
inline int32_t current_i32(float v)
{
    // nearbyint rounds in the thread's current direction without raising the inexact flag; a value
    // beyond the 32-bit range is then clamped by trunc_i32.
    return trunc_i32(double(std::nearbyint(v)));
}
inline int32_t current_i32(double v)
{
    return trunc_i32(std::nearbyint(v));
}

template <typename T>
inline T saturate(int64_t v)
{
    // Bounds of the destination sample: 0 .. 255 for uint8_t, -32768 .. 32767 for any other T
    // (int16_t here).
    constexpr int64_t lo = std::is_same_v<T, uint8_t> ? 0 : -32768;
    constexpr int64_t hi = std::is_same_v<T, uint8_t> ? 255 : 32767;
    return T(v < lo ? lo : v > hi ? hi : v);
}

// Tap k of a pair-tap row: element k mod 2 of vector k / 2 (8 values each).
inline int16_t pair_tap(const int16_t* row, int32_t k)
{
    // Example: k = 5 reads vector 2, element 1, that is row[17].
    return row[(k / 2) * 8 + (k & 1)];
}

// One pair-tap vector: (a, b) four times.
inline void put_pair(int16_t* v, int16_t a, int16_t b)
{
    for (int i = 0; i < 4; ++i) {
        v[2 * i] = a;
        v[2 * i + 1] = b;
    }
}

// Vectors for taps read from the end: vector m = (t[n-1-2m], t[n-2-2m]), an
// odd last one (t[0], 0).
void build_pair_area(const int16_t* t, int32_t n, int16_t* area)
{
    // The loop writes ceil(n / 2) vectors. Example n = 5: (t4, t3), (t2, t1), (t0, 0), so pair_tap
    // at position j gives t[n - 1 - j].
    for (int32_t m = 0; 2 * m < n; ++m)
        put_pair(area + 8 * m, t[n - 1 - 2 * m], 2 * m + 1 < n ? t[n - 2 - 2 * m] : int16_t{0});
}

// sum[i] (+)= tap * row[i] over n elements, 32-bit wrap-around. Every path
// adds the same exact products modulo 2^32, so the grouping of taps into
// passes never changes a result.
template <typename T>
inline void accumulate(uint32_t* sum, const T* row, int64_t n, int32_t tap)
{
    // Both factors pass through uint32_t, so the product and the sum wrap modulo 2^32 without
    // signed overflow and keep the low 32 bits a signed product would have.
    const uint32_t t = uint32_t(tap);
    for (int64_t i = 0; i < n; ++i)
        sum[i] += t * uint32_t(int32_t(row[i]));
}

template <typename T, int C>
void row_kernel(const T* row, int32_t* sum, int32_t width, const int16_t* pairs, int32_t kw, int32_t row_index)
{
    // Output sample i reads row[i + C k] for each tap k, so the row must hold C x (width + kw - 1)
    // readable samples.
    const int64_t n = int64_t{C} * width;
    uint32_t* s = reinterpret_cast<uint32_t*>(sum);
    // Row index 0 clears the sums and later rows add to them, so each output row's kernel rows
    // must begin with index 0.
    if (row_index == 0)
        std::memset(s, 0, size_t(n) * 4);
    for (int32_t k = 0; k < kw; ++k)
        accumulate(s, row + int64_t{C} * k, n, pair_tap(pairs, k));
}

// ---- conversions ----

void scale_u8(const int32_t* sum, int32_t n, uint8_t* dst, float scale, int32_t shift, int32_t offset)
{
    // Shift 0 is the float form: sum times scale, rounded in the current direction; a sum above
    // 2^24 already rounds when it becomes a float.
    if (shift == 0) {
        for (int32_t i = 0; i < n; ++i)
            dst[i] = saturate<uint8_t>(int64_t{current_i32(float(sum[i]) * scale)} + offset);
        return;
    }
    const uint32_t bias = half_of(shift) - 1u;
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t x = uint32_t(sum[i]);
        // Nearest with ties to even: add 2^(s-1) - 1 plus the quotient's low bit, then shift.
        // Example s = 2: 6 + 1 + 1 = 8 gives 2 for 1.5, and 10 + 1 + 0 = 11 gives 2 for 2.5.
        const int32_t q = sra(int32_t(x + bias + (srl(x, shift) & 1u)), shift);
        dst[i] = saturate<uint8_t>(int64_t{q} + offset);
    }
}

// One sum divided as the divisor form and mode say; the caller has checked
// the form.
struct divide_rule {
    // Each form of the divisor is kept because the branches use different ones: rcp for the float
    // estimate, divisor for the exact toward-zero quotient, d and d2 = d / 2 for the integer
    // correction, half = 2^(shift - 1) for the shift forms.
    float rcp;
    double divisor;
    int32_t d, d2;
    uint32_t half;
    int32_t shift, mode, kind;

    int32_t operator()(int32_t x) const
    {
        const uint32_t ux = uint32_t(x);
        if (kind == prim_conv_no_division)
            return x;
        if (kind == prim_conv_shift_division) {
            // To nearest, ties go to the even quotient, as in scale_u8.
            if (mode == prim_round_near)
                return sra(int32_t(ux + half - 1u + (srl(ux, shift) & 1u)), shift);
            if (mode == prim_round_zero)
                return sra(x, shift);
            // Any mode other than nearest and zero rounds half up: x + 2^(s-1), then shift.
            return sra(int32_t(ux + half), shift);
        }
        // Toward zero the quotient is exact: a product with a rounded
        // reciprocal can land just below a whole quotient. The double
        // quotient of a 32-bit sum and a divisor up to 2^24 lies nearer
        // to the sum's true quotient than any integer does, so its
        // truncation is the true one.
        if (mode == prim_round_zero)
            return trunc_i32(double(x) / divisor);
        // The float estimate p is truncated to q; for an even divisor the integer remainder x - q
        // d then decides the rounding.
        const float p = float(x) * rcp;
        const int32_t q = trunc_i32(p);
        const uint32_t uq = uint32_t(q), qd = uq * uint32_t(d);
        const bool even = (d & 1) == 0;
        if (even) {
            // The edge is q d + d/2, less one in the half-away form (a tie rounds up) or less q's
            // low bit to nearest (a tie rounds up only from an odd q). Example d = 4, x = 10: q =
            // 2; to nearest the edge is 10 and 2 stays, half away it is 9 and gives 3.
            const uint32_t edge = mode == prim_round_near ? qd + uint32_t(d2) - (uq & 1u) : qd + uint32_t(d2) - 1u;
            return int32_t(uq + (x > int32_t(edge) ? 1u : 0u));
        }
        // An odd divisor leaves no exact half in the true quotient, so p is rounded directly: to
        // nearest in the current direction, otherwise by adding one half and truncating.
        if (mode == prim_round_near)
            return current_i32(p);
        return trunc_i32(p + 0.5f);
    }
};

divide_rule divide_rule_of(float divisor, int32_t shift, int32_t mode, int32_t kind)
{
    divide_rule r;
    r.rcp = 1.0f / divisor;
    r.divisor = divisor;
    r.d = trunc_i32(divisor);
    r.d2 = int32_t(uint32_t(r.d) >> 1);
    r.half = half_of(shift);
    r.shift = shift;
    // Only the low four bits select the rounding.
    r.mode = mode & 0xF;
    r.kind = kind;
    return r;
}

bool known_division(int32_t kind)
{
    return kind == prim_conv_no_division || kind == prim_conv_shift_division || kind == prim_conv_general_division;
}

void divide_u8(const int32_t* sum, int32_t n, uint8_t* dst, float divisor, int32_t shift, int32_t mode, int32_t offset,
               int32_t kind)
{
    if (!known_division(kind))
        return;
    // Toward zero, the common forms in loops of their own that the compiler
    // widens: a shift, and a divisor of at least 1, whose double quotients
    // fit 32 bits (the same results as the rule below).
    if ((mode & 0xF) == prim_round_zero && kind == prim_conv_shift_division) {
        for (int32_t i = 0; i < n; ++i)
            dst[i] = saturate<uint8_t>(int64_t{sra(sum[i], shift)} + offset);
        return;
    }
    // A divisor of at least 1 keeps every double quotient of a 32-bit sum inside the int32 range,
    // so the bare cast needs no clamp; smaller divisors go through divide_rule, whose trunc_i32
    // clamps.
    if ((mode & 0xF) == prim_round_zero && kind == prim_conv_general_division && divisor >= 1.0f) {
        const double d = divisor;
        for (int32_t i = 0; i < n; ++i)
            dst[i] = saturate<uint8_t>(int64_t{int32_t(double(sum[i]) / d)} + offset);
        return;
    }
    // The rule's fields are derived once per call, outside the loop.
    const divide_rule rule = divide_rule_of(divisor, shift, mode, kind);
    for (int32_t i = 0; i < n; ++i)
        dst[i] = saturate<uint8_t>(int64_t{rule(sum[i])} + offset);
}

void scale_s16(const int32_t* sum, int32_t n, int16_t* dst, float scale, int32_t shift)
{
    if (shift == 0) {
        for (int32_t i = 0; i < n; ++i)
            dst[i] = saturate<int16_t>(current_i32(float(sum[i]) * scale));
        return;
    }
    const uint32_t bias = half_of(shift) - 1u;
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t x = uint32_t(sum[i]);
        // Here the quotient's low bit comes from an arithmetic shift; for s below 32 it is the
        // same bit as the logical shift in scale_u8.
        const uint32_t odd = uint32_t(sra(sum[i], shift)) & 1u;
        dst[i] = saturate<int16_t>(sra(int32_t(x + bias + odd), shift));
    }
}

void divide_s16(const int32_t* sum, int32_t n, int16_t* dst, float factor, int32_t shift, int32_t mode)
{
    const double f = factor;
    for (int32_t i = 0; i < n; ++i) {
        // With a shift the record's factor is 2^-s, so both branches divide by the record's
        // divisor.
        const double z = shift == 0 ? double(sum[i]) / f : double(sum[i]) * f;
        int32_t q;
        if ((mode & 0xF) == prim_round_half_away) {
            // Rounding is done on the magnitude and the sign restored: 2.5 gives 3, -2.5 gives -3.
            const double a = std::trunc(std::fabs(z) + 0.5);
            q = trunc_i32(z < 0.0 ? -a : a);
        } else {
            q = current_i32(z);
        }
        dst[i] = saturate<int16_t>(q);
    }
}

// ---- per-pixel rules ----

// The per-pixel path sums each sample on its own, wrapping at 32 bits
// (8-bit data) or exact in 64 (16-bit data); integer sums do not depend on
// their order, so a block of a row's samples is summed tap by tap, a loop the
// compiler can widen. Tap (row r, column k) is t[n - 1 - (r kw + k)].
constexpr int64_t pixel_block = 256;

// Output row y reads window rows y .. y + kh - 1 from origin, and each block of at most 256
// samples is summed in a local array, so no work area is used. Acc is uint32_t for 8-bit data and
// int64_t for 16-bit data.
template <typename Acc, typename T, int C, typename Convert>
void per_pixel_rows(const T* origin, int64_t src_stride, T* dst, int64_t dst_stride, int64_t width, int64_t height,
                    const int16_t* t, int32_t kw, int32_t kh, Convert convert)
{
    const int64_t n = int64_t{kw} * kh, len = C * width;
    Acc sums[pixel_block];
    for (int64_t y = 0; y < height; ++y)
        for (int64_t first = 0; first < len; first += pixel_block) {
            // Example: C = 3, width = 100 gives len 300, summed as blocks of 256 and 44.
            const int64_t count = len - first < pixel_block ? len - first : pixel_block;
            for (int64_t i = 0; i < count; ++i)
                sums[i] = 0;
            for (int64_t r = 0; r < kh; ++r)
                for (int64_t k = 0; k < kw; ++k) {
                    // Going through int64_t sign-extends the tap first, so a negative tap wraps
                    // correctly when Acc is uint32_t.
                    const Acc tap = Acc(int64_t{t[n - 1 - (r * kw + k)]});
                    const T* p = origin + (y + r) * src_stride + k * C + first;
                    for (int64_t i = 0; i < count; ++i)
                        sums[i] = Acc(sums[i] + tap * Acc(int64_t{p[i]}));
                }
            T* out = dst + y * dst_stride + first;
            for (int64_t i = 0; i < count; ++i)
                out[i] = convert(sums[i]);
        }
}

uint8_t pixel_u8(int32_t s, const prim_conv_spec* spec)
{
    // The flag is removed from the mode; the per-pixel rules do not read it.
    const int32_t mode = spec->round_mode & ~prim_round_flag;
    // Toward zero the sum is divided exactly, as on the vector paths; a
    // float sum would round sums beyond 2^24.
    const int32_t v = mode == prim_round_zero ? trunc_i32(double(s) + double(spec->sum_bias))
                                              : trunc_i32(double(float(s) + spec->sum_bias));
    const int32_t kind = spec->divisor_kind;
    int64_t q = v;
    if (kind == prim_conv_general_division && mode == prim_round_zero) {
        // A zero divisor (no record the builder makes) leaves the sum as it is
        // rather than trapping.
        const int64_t d = spec->int_divisor;
        q = d == 0 ? v : int64_t{v} / d;
    } else if (kind == prim_conv_general_division && (mode == prim_round_near || mode == prim_round_half_away)) {
        // Divided in double and rounded by hand, not by the rounding field. Quotients of 255 or
        // more clamp, and values up to one half (below one half when half away) give 0, so a
        // negative quotient never reaches the cast.
        const double z = double(v) / spec->double_divisor;
        if (z != z)
            q = 0;
        else if (z >= 255.0)
            q = 255;
        else if (mode == prim_round_near ? z <= 0.5 : z < 0.5)
            q = 0;
        else {
            const double t = std::trunc(z + 0.5);
            q = int64_t(t);
            // At a tie to nearest, t is one too high when odd: 2.5 gives t = 3, lowered to 2; 3.5
            // gives 4 and stays.
            if (mode == prim_round_near && t - z == 0.5 && (q & 1))
                --q;
        }
    } else if (kind == prim_conv_shift_division &&
               (mode == prim_round_zero || mode == prim_round_near || mode == prim_round_half_away)) {
        const int32_t s = spec->shift;
        // A sum of 0 or below gives 0 in each shift mode, as the 8-bit saturation would also give.
        if (v <= 0)
            q = 0;
        else if (mode == prim_round_zero)
            q = sra(v, s);
        else if (mode == prim_round_near) {
            const int32_t h = spec->half_step;
            // r is v mod 2^s and h = 2^(s-1) comes from the record; above h rounds up, and exactly
            // h rounds up only from an odd quotient. Example s = 2, v = 6: q = 1, r = 2 = h, so q
            // becomes 2.
            const int32_t r = int32_t(uint32_t(v) & (half_of(s) * 2u - 1u));
            q = sra(v, s);
            if (r > h || (r == h && (q & 1)))
                ++q;
        } else {
            q = sra(int32_t(uint32_t(v) + uint32_t(spec->half_step)), s);
        }
    }
    // A divisor form or mode not handled above keeps v, saturated.
    return saturate<uint8_t>(q);
}

int16_t pixel_s16(int64_t s, const prim_conv_spec* spec)
{
    const int32_t mode = spec->round_mode & 0xF;
    const int32_t kind = spec->divisor_kind;
    // Masking to 63 keeps the 64-bit shifts defined.
    const int32_t sh = spec->shift & 63;
    const int64_t h = spec->half_step, b = spec->negative_bias;
    int64_t q = s;
    if (kind == prim_conv_shift_division) {
        // With h = 2^(s-1), the mask is 2^s - 1, the bits below the quotient.
        const int64_t mask = h | (h - 1);
        if (mode == prim_round_zero)
            q = s >= 0 ? s >> sh : (s + b) >> sh;
        else if (mode == prim_round_near) {
            // The floor f is raised when the remainder plus f's low bit plus h - 1 reaches 2^s,
            // that is from r = h + 1, or r = h when f is odd. Example: -6 with s = 2 gives f = -2,
            // r = 2, and stays -2.
            const int64_t f = s >> sh;
            q = f + (((s & mask) + (f & 1) + h - 1) >> sh);
        } else if (mode == prim_round_half_away) {
            // Half away from zero: a positive sum adds h and shifts, while a negative one keeps
            // its floor unless the remainder passes the half, so -6 with s = 2 gives -2 for -1.5.
            if (s > 0)
                q = (s + h) >> sh;
            else if (s == 0)
                q = 0;
            else
                q = (s >> sh) + (((s & mask) + h - 1) >> sh);
        }
    } else if (kind == prim_conv_general_division) {
        if (mode == prim_round_zero) {
            // As for 8-bit data: a zero divisor leaves the sum.
            const int64_t d = spec->int_divisor;
            q = d == 0 ? s : s / d;
        } else if (mode == prim_round_near || mode == prim_round_half_away) {
            // As in pixel_u8, the quotient is clamped to the sample range before any cast and
            // rounded by hand, with negative values mirroring positive ones.
            const double z = double(s) / spec->double_divisor;
            if (z != z)
                q = 0;
            else if (z >= 32767.0)
                q = 32767;
            else if (z <= -32768.0)
                q = -32768;
            else if (mode == prim_round_near) {
                // To nearest: |z| <= 0.5 gives 0, and other ties step back to the even neighbour,
                // 2.5 to 2 and -2.5 to -2.
                if (z >= -0.5 && z <= 0.5)
                    q = 0;
                else if (z > 0.5) {
                    const double t = std::trunc(z + 0.5);
                    q = int64_t(t);
                    if (t - z == 0.5 && (q & 1))
                        --q;
                } else {
                    const double t = std::trunc(z - 0.5);
                    q = int64_t(t);
                    if (t - z == -0.5 && (q & 1))
                        ++q;
                }
            } else {
                // Half away from zero: -2.5 gives -3 and 2.5 gives 3.
                q = int64_t(z >= 0.5 ? std::trunc(z + 0.5) : std::trunc(z - 0.5));
            }
        }
    }
    // Any other mode or divisor form keeps the sum, saturated.
    return saturate<int16_t>(q);
}

// ---- column path ----

// Taps consumed from the top in passes of 4 until 2, 3 or 5 remain, which
// form the last pass (3 and 5 taps are one pass).
int32_t pass_size(int32_t left)
{
    // Example: n = 7 runs passes of 4 and 3, n = 8 passes of 4 and 4, n = 9 passes of 4 and 5; a
    // remainder of 1 never stands alone, because 5 is taken whole.
    return left == 2 || left == 3 || left == 5 ? left : 4;
}

void col_sum2(const uint8_t* src, int32_t* upper, int32_t w, const int16_t* taps, int32_t n, int32_t src_step,
              int32_t sum_stride)
{
    if (w < 8)
        return;
    uint32_t* up = reinterpret_cast<uint32_t*>(upper);
    uint32_t* lo = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(upper) + sum_stride);
    std::memset(up, 0, size_t(w) * 4);
    std::memset(lo, 0, size_t(w) * 4);
    auto row = [&](int64_t j) { return src + j * src_step; };
    int64_t first = 0; // window row of the pass's p_0
    const int16_t* v = taps;
    for (int32_t done = 0; done < n;) {
        const int32_t m = pass_size(n - done);
        // Pairs (p_2i, p_2i+1): vector 2i + 1 for the upper row, 2i for the
        // lower; an even pass ends with a lone row p_m for the lower one.
        for (int32_t i = 0; 2 * i < m; ++i) {
            const int16_t* vu = v + 8 * (2 * i + 1);
            const int16_t* vl = v + 8 * (2 * i);
            accumulate(up, row(first + 2 * i), w, vu[0]);
            accumulate(lo, row(first + 2 * i), w, vl[0]);
            // The pair's second row is read when it lies in the pass, and also after an odd pass's
            // last row, where its upper tap is 0. Example pass of 3: up = p0 u0 + p1 u1 + p2 u2,
            // lo = p1 u0 + p2 u1 + p3 u2.
            if (2 * i + 1 < m || (m & 1)) {
                accumulate(up, row(first + 2 * i + 1), w, vu[1]);
                accumulate(lo, row(first + 2 * i + 1), w, vl[1]);
            }
        }
        // An even pass adds row first + m to the lower sums only, with its last tap from vector m.
        if ((m & 1) == 0)
            accumulate(lo, row(first + m), w, v[8 * m]);
        // A pass of 4 moves past its five vectors; the last pass needs no move.
        v += 8 * 5;
        first += m;
        done += m;
    }
}

void col_sum(const uint8_t* src, int32_t* sum, int32_t w, const int16_t* taps, int32_t n, int32_t src_step)
{
    if (w <= 0)
        return;
    uint32_t* s = reinterpret_cast<uint32_t*>(sum);
    std::memset(s, 0, size_t(w) * 4);
    // With an area built by build_pair_area, pair_tap gives the j-th tap from the end of the list
    // it came from, the same u(j) the two-row area uses for row j.
    for (int32_t j = 0; j < n; ++j)
        accumulate(s, src + int64_t{j} * src_step, w, pair_tap(taps, j));
}

int32_t two_row_taps(const int16_t* taps, int32_t n, int16_t* area)
{
    auto u = [&](int32_t j) { return taps[n - 1 - j]; };
    int16_t* v = area;
    int32_t g = 0;
    // Each group of four taps u0..u3 takes five vectors, (0,u0) (u0,u1) (u1,u2) (u2,u3) (u3,0), 80
    // bytes. col_sum2 reads the odd ones for the upper row and the even ones for the lower row,
    // whose window starts one row lower.
    for (; g + 4 <= n; g += 4) {
        put_pair(v, 0, u(g));
        put_pair(v + 8, u(g), u(g + 1));
        put_pair(v + 16, u(g + 1), u(g + 2));
        put_pair(v + 24, u(g + 2), u(g + 3));
        put_pair(v + 32, u(g + 3), 0);
        v += 40;
    }
    // A remainder of 1 joins the last group into a pass of five: that group's closing (u3, 0) is
    // rewritten as (u3, u4) and (u4, 0) is added, six vectors in all. Remainders of 2 and 3 take
    // three and four vectors of the same pattern.
    switch (n - g) {
    case 1:
        put_pair(v - 8, u(g - 1), u(g));
        put_pair(v, u(g), 0);
        break;
    case 2:
        put_pair(v, 0, u(g));
        put_pair(v + 8, u(g), u(g + 1));
        put_pair(v + 16, u(g + 1), 0);
        break;
    case 3:
        put_pair(v, 0, u(g));
        put_pair(v + 8, u(g), u(g + 1));
        put_pair(v + 16, u(g + 1), u(g + 2));
        put_pair(v + 24, u(g + 2), 0);
        break;
    default:
        break;
    }
    return 1;
}

// ---- drivers ----

// The rounding field a float conversion runs under, set for the life of the
// object when asked and the caller's control word put back afterwards.
class rounding_scope {
public:
    // When set is false, the rounding field and control word are left alone. Otherwise the field
    // is toward zero for prim_round_zero and nearest for any other mode.
    explicit rounding_scope(bool set, int32_t low_mode)
    {
        if (!set)
            return;
        field_ = low_mode == prim_round_zero ? prim_rounding_toward_zero : prim_rounding_nearest;
        // The value prim_set_rounding_mode returns is kept as the control word to put back.
        saved_ = prim_set_rounding_mode(field_);
        active_ = true;
    }
    ~rounding_scope()
    {
        // The control word is put back only when its rounding field differs from the one this
        // scope set.
        if (active_ && (saved_ & prim_mxcsr_rounding) != field_)
            prim_restore_fp_control(saved_);
    }
    rounding_scope(const rounding_scope&) = delete;
    rounding_scope& operator=(const rounding_scope&) = delete;

private:
    uint32_t field_ = 0, saved_ = 0;
    bool active_ = false;
};

struct window {
    int32_t kw, kh;
    int64_t src_stride, dst_stride; // in samples
    const int16_t* taps;            // stored reversed
    const int16_t* pairs;           // kh rows of ceil(kw / 2) vectors
    int64_t pair_row;               // values per pair-tap row
};

template <typename T, int C>
window window_of(int32_t src_step, int32_t dst_step, const prim_conv_spec* spec)
{
    window w;
    w.kw = spec->kernel_width;
    w.kh = spec->kernel_height;
    // Steps are in bytes; dividing by the sample size gives strides that index T directly.
    w.src_stride = src_step / int64_t{sizeof(T)};
    w.dst_stride = dst_step / int64_t{sizeof(T)};
    w.taps = spec->int_taps;
    w.pairs = spec->pair_taps;
    // Example kw = 5: three vectors, 24 values per pair-tap row.
    w.pair_row = int64_t{(w.kw + 1) / 2} * 8;
    return w;
}

template <int C>
void rows_itaps_u8(const uint8_t* src, int32_t src_step, uint8_t* dst, int32_t dst_step, int32_t width, int32_t height,
                   const prim_conv_spec* spec, uint8_t* work)
{
    const window w = window_of<uint8_t, C>(src_step, dst_step, spec);
    // The anchor is ((kw - 1) / 2, (kh - 1) / 2), so origin is the window's top-left sample for
    // output (0, 0). Example kw = 4: ax = 1, one sample left of src.
    const int64_t ax = (w.kw - 1) / 2, ay = (w.kh - 1) / 2;
    const uint8_t* origin = src - ay * w.src_stride - ax * C;
    const int32_t len = C * width;
    const int32_t m = spec->round_mode;
    const bool flag = (m & prim_round_flag) != 0;
    auto window_row = [&](int64_t r) { return origin + r * w.src_stride; };
    auto out_row = [&](int64_t y) { return dst + y * w.dst_stride; };
    // Row and column paths: the divide conversion as a general divisor with
    // the flag, and by the record's own divisor form toward zero, which must
    // truncate exactly; the scale one otherwise.
    const bool zero = (m & 0xF) == prim_round_zero;
    auto convert_1d = [&](const int32_t* sum, uint8_t* out) {
        // With the flag the sums are divided as if by a general divisor, even for a shift record,
        // whose float_divisor is 2^s.
        if (flag || zero)
            divide_u8(sum, len, out, spec->float_divisor, spec->shift, m & 0xF, spec->output_offset,
                      flag ? prim_conv_general_division : spec->divisor_kind);
        else
            scale_u8(sum, len, out, spec->scale, spec->shift, spec->output_offset);
    };
    // Minimum width in pixels for the two-dimensional path, by channel count.
    constexpr int32_t wide = C == 1 ? 16 : C == 3 ? 5 : 4;

    // Column path: one tap per row, at least three rows and at least 16 samples across.
    if (w.kw == 1 && w.kh >= 3 && len >= 16) {
        int16_t* area = reinterpret_cast<int16_t*>(work);
        // 80 bytes per kernel row covers the two-row vectors (80 bytes per four rows, 96 for a
        // last pass of five). The upper sums follow them, and the lower sums follow at stride
        // bytes, the row length rounded up to four sums. Example len = 18: 20 sums, 80 bytes.
        int32_t* a = reinterpret_cast<int32_t*>(work + 80 * int64_t{w.kh});
        const int32_t stride = 4 * ((len + 3) / 4 * 4);
        int32_t* b = reinterpret_cast<int32_t*>(reinterpret_cast<uint8_t*>(a) + stride);
        two_row_taps(w.taps, w.kh, area);
        int64_t y = 0;
        // Each col_sum2 call yields two output rows, the lower one's window starting one row
        // further down.
        for (; y + 1 < height; y += 2) {
            col_sum2(window_row(y), a, len, area, w.kh, src_step, stride);
            convert_1d(a, out_row(y));
            convert_1d(b, out_row(y + 1));
        }
        if (y < height) {
            // An odd last row rebuilds the area in the single-row pair form that col_sum reads,
            // overwriting the two-row vectors.
            build_pair_area(w.taps, w.kh, area);
            col_sum(window_row(y), a, len, area, w.kh, src_step);
            convert_1d(a, out_row(y));
        }
        return;
    }
    // Row path: one kernel row of at least three taps. The sums follow the pair area, whose 8 x
    // ceil(kw / 2) values fit within 16 x kw bytes.
    if (w.kw >= 3 && w.kh == 1) {
        int16_t* area = reinterpret_cast<int16_t*>(work);
        int32_t* sum = reinterpret_cast<int32_t*>(work + 16 * int64_t{w.kw});
        build_pair_area(w.taps, w.kw, area);
        for (int64_t y = 0; y < height; ++y) {
            row_kernel<uint8_t, C>(window_row(y), sum, width, area, w.kw, 0);
            convert_1d(sum, out_row(y));
        }
        return;
    }
    // Two-dimensional path: one row_kernel pass per kernel row into the same sums, the first pass
    // clearing them.
    if (w.kw >= 3 && w.kh >= 2 && width >= wide && spec->vector_path != 0) {
        int32_t* sum = reinterpret_cast<int32_t*>(work);
        // The scale conversion only to nearest: toward zero, a product with
        // the rounded reciprocal truncates some whole quotients one too low.
        const bool scale = (m & (0x0F | prim_round_flag)) == prim_round_near;
        // The rounding field is set only when the low four bits are 0 or 1 (bits 1 to 3 clear);
        // other modes convert in the caller's direction.
        const rounding_scope rounding((m & 0x0E) == 0, m & 0xF);
        for (int64_t y = 0; y < height; ++y) {
            for (int32_t r = 0; r < w.kh; ++r)
                row_kernel<uint8_t, C>(window_row(y + r), sum, width, w.pairs + r * w.pair_row, w.kw, r);
            if (scale)
                scale_u8(sum, len, out_row(y), spec->scale, spec->shift, spec->output_offset);
            else
                divide_u8(sum, len, out_row(y), spec->float_divisor, spec->shift, m & 0xF, spec->output_offset,
                          spec->divisor_kind);
        }
        return;
    }
    // Everything else goes pixel by pixel, including rows too narrow for the vector paths and
    // records with vector_path 0; its 32-bit sums wrap as the other paths' do.
    per_pixel_rows<uint32_t, uint8_t, C>(origin, w.src_stride, dst, w.dst_stride, width, height, w.taps, w.kw, w.kh,
                                         [spec](uint32_t s) { return pixel_u8(int32_t(s), spec); });
}

void rows_itaps_s16(const int16_t* src, int32_t src_step, int16_t* dst, int32_t dst_step, int32_t width, int32_t height,
                    const prim_conv_spec* spec, uint8_t* work)
{
    const window w = window_of<int16_t, 1>(src_step, dst_step, spec);
    const int64_t ax = (w.kw - 1) / 2, ay = (w.kh - 1) / 2;
    const int16_t* origin = src - ay * w.src_stride - ax;
    auto window_row = [&](int64_t r) { return origin + r * w.src_stride; };
    auto out_row = [&](int64_t y) { return dst + y * w.dst_stride; };
    const int64_t n = int64_t{w.kw} * w.kh;
    // The vector path needs at least three columns, 16 pixels and a record that allows it, and
    // then a tap magnitude sum of at most 65534, checked on each call.
    bool vector = w.kw >= 3 && width >= 16 && spec->vector_path != 0;
    if (vector) {
        int64_t t = 0;
        for (int64_t i = 0; i < n; ++i)
            t += w.taps[i] < 0 ? -int64_t{w.taps[i]} : int64_t{w.taps[i]};
        vector = t <= prim_conv_itaps_vector_tap_sum_s16;
    }
    if (vector) {
        const int32_t m = spec->round_mode;
        const int32_t low = m & 0xF;
        // Only zero and nearest without the flag scale by the float; the other modes go through
        // divide_s16 with the record's factor.
        const bool scale = (low == prim_round_zero || low == prim_round_near) && (m & prim_round_flag) == 0;
        // The field is set only for zero and nearest; divide_s16 rounds half away by hand.
        const rounding_scope rounding(low == prim_round_zero || low == prim_round_near, low);
        int32_t* sum = reinterpret_cast<int32_t*>(work);
        for (int64_t y = 0; y < height; ++y) {
            for (int32_t r = 0; r < w.kh; ++r)
                row_kernel<int16_t, 1>(window_row(y + r), sum, width, w.pairs + r * w.pair_row, w.kw, r);
            if (scale)
                scale_s16(sum, width, out_row(y), spec->scale, spec->shift);
            else
                divide_s16(sum, width, out_row(y), spec->factor, spec->shift, low);
        }
        return;
    }
    // The remaining cases sum each sample exactly in 64 bits and round in pixel_s16.
    per_pixel_rows<int64_t, int16_t, 1>(origin, w.src_stride, dst, w.dst_stride, width, height, w.taps, w.kw, w.kh,
                                        [spec](int64_t s) { return pixel_s16(s, spec); });
}

// The entry of the driver table for a sample type and channel count.
template <typename T, int C>
int32_t rows_itaps(const void* src, int32_t src_step, void* dst, int32_t dst_step, int32_t width, int32_t height,
                   const prim_conv_spec* spec, uint8_t* work)
{
    if constexpr (std::is_same_v<T, uint8_t>)
        rows_itaps_u8<C>(static_cast<const uint8_t*>(src), src_step, static_cast<uint8_t*>(dst), dst_step, width,
                         height, spec, work);
    else
        rows_itaps_s16(static_cast<const int16_t*>(src), src_step, static_cast<int16_t*>(dst), dst_step, width, height,
                       spec, work);
    return 0;
}

// ---- the builder ----

} // namespace

prim_status prim_conv_init_itaps(const int16_t* kernel, prim_size kernel_size, int32_t divisor_kind, int32_t divisor,
                                 int32_t data_type, int32_t channels, int32_t round_mode, uint8_t* spec)
{
    if (!kernel || !spec)
        return prim_status_null_pointer;
    const int64_t kw = kernel_size.width, kh = kernel_size.height;
    if (kw < 1 || kh < 1)
        return prim_status_bad_size;
    if (data_type != prim_type_u8 && data_type != prim_type_s16)
        return prim_status_bad_data_type;
    if (data_type == prim_type_u8 ? channels != 1 && channels != 3 && channels != 4 : channels != 1)
        return prim_status_channel_error;
    // The flag is set aside only for this range check; the stored mode keeps it.
    const int32_t low = round_mode & ~prim_round_flag;
    if (low < prim_round_zero || low > prim_round_half_away)
        return prim_status_bad_rounding_mode;
    if (!known_division(divisor_kind))
        return prim_status_bad_arg;
    if (divisor_kind == prim_conv_general_division && (divisor < 1 || divisor > prim_conv_itaps_max_divisor))
        return prim_status_bad_arg;
    if (divisor_kind == prim_conv_shift_division && (divisor < 1 || divisor > prim_conv_itaps_max_shift))
        return prim_status_bad_shift;
    const int64_t n = kw * kh;
    int64_t tap_sum = 0;
    // Example: taps -1, 4, -1 sum to 6 in magnitude.
    for (int64_t i = 0; i < n; ++i)
        tap_sum += kernel[i] < 0 ? -int64_t{kernel[i]} : int64_t{kernel[i]};
    if (data_type == prim_type_u8 && tap_sum > prim_conv_itaps_max_tap_sum_u8)
        return prim_status_bad_range;

    prim_conv_spec* r = prim_conv_record_of(spec);
    // The reversed taps start 128 bytes into the record, and the pair-tap rows follow at the next
    // 64-byte boundary. Example n = 9: 18 bytes of taps, pairs at +64.
    int16_t* area = reinterpret_cast<int16_t*>(reinterpret_cast<uint8_t*>(r) + 128);
    prim_conv_rotate_into(area, kernel, n);
    int16_t* pairs = reinterpret_cast<int16_t*>(reinterpret_cast<uint8_t*>(area) + kv::round_up(2 * n, 64));
    // Pair row r is built from stored row kh - 1 - r and, since build_pair_area reads from the
    // end, holds that row backwards; the two-dimensional paths apply it to window row r.
    for (int64_t row = 0; row < kh; ++row)
        build_pair_area(area + (kh - 1 - row) * kw, int32_t(kw), pairs + row * ((kw + 1) / 2) * 8);

    // A shift record keeps s in shift and 2^s as its divisor, a general record keeps its divisor,
    // and no division uses 1. Example shift 3: d = 8, half_step 4, scale and factor 0.125,
    // negative_bias 7, float_divisor 8.
    const int32_t shift = divisor_kind == prim_conv_shift_division ? divisor : 0;
    const int32_t d = divisor_kind == prim_conv_shift_division     ? 1 << shift
                      : divisor_kind == prim_conv_general_division ? divisor
                                                                   : 1;
    r->divisor_kind = divisor_kind;
    r->shift = shift;
    r->half_step = shift > 0 ? 1 << (shift - 1) : 0;
    r->scale = float(1.0 / d);
    // divide_s16 multiplies by factor when a shift is set and divides by it otherwise, so both
    // forms give sum / d.
    r->factor = shift > 0 ? float(1.0 / d) : float(d);
    r->int_divisor = d;
    r->double_divisor = d;
    r->negative_bias = shift > 0 ? int32_t((int64_t{1} << shift) - 1) : 0;
    r->float_divisor = float(d);
    r->int_taps = area;
    // Pointer fields that the integer-tap paths here do not read are cleared; they read int_taps
    // and pair_taps.
    r->kernel = nullptr;
    r->kernel_f64 = nullptr;
    r->pair_taps = pairs;
    r->taps = nullptr;
    // Sixteen-bit sums are exact on the vector path only while the rounding
    // addend 2^(s - 1) fits beside the largest sum it allows.
    r->vector_path = data_type == prim_type_s16 && shift > 16 ? 0 : 1;
    // The flag stays in the mode: the row paths read it.
    prim_conv_set_header(r, kw, kh, data_type == prim_type_u8 ? prim_conv_record_u8 : prim_conv_record_s16, round_mode,
                         channels);
    return prim_status_ok;
}

// Binds the four driver entries to the rows_itaps instance for their sample type and channel
// count.
PRIM_CONV_ROW_DRIVER(prim_conv_rows_itaps_u8, rows_itaps<uint8_t, 1>)
PRIM_CONV_ROW_DRIVER(prim_conv_rows_itaps_c3_u8, rows_itaps<uint8_t, 3>)
PRIM_CONV_ROW_DRIVER(prim_conv_rows_itaps_c4_u8, rows_itaps<uint8_t, 4>)
PRIM_CONV_ROW_DRIVER(prim_conv_rows_itaps_s16, rows_itaps<int16_t, 1>)

#define KV_CONV_ITAPS_ROW_KERNEL_PARAMS(T)                                                                             \
    (const T* row, int32_t* sum, int32_t width, const int16_t* pair_row, int32_t kw, int32_t row_index)
#define KV_CONV_ITAPS_ROW_KERNEL(name, T, C)                                                                           \
    void name KV_CONV_ITAPS_ROW_KERNEL_PARAMS(T)                                                                       \
    {                                                                                                                  \
        row_kernel<T, C>(row, sum, width, pair_row, kw, row_index);                                                    \
    }
KV_CONV_ITAPS_ROW_KERNEL(prim_conv_row_itaps_u8_kernel, uint8_t, 1)
KV_CONV_ITAPS_ROW_KERNEL(prim_conv_row_itaps_c3_u8_kernel, uint8_t, 3)
KV_CONV_ITAPS_ROW_KERNEL(prim_conv_row_itaps_c4_u8_kernel, uint8_t, 4)
KV_CONV_ITAPS_ROW_KERNEL(prim_conv_row_itaps_s16_kernel, int16_t, 1)
#undef KV_CONV_ITAPS_ROW_KERNEL

int32_t prim_conv_build_two_row_taps(const int16_t* taps, int32_t n, int16_t* area)
{
    return two_row_taps(taps, n, area);
}
void prim_conv_col_sum2_u8(const uint8_t* src, int32_t* upper, int32_t w, const int16_t* taps, int32_t n,
                           int32_t src_step, int32_t sum_stride)
{
    col_sum2(src, upper, w, taps, n, src_step, sum_stride);
}
void prim_conv_col_sum_u8(const uint8_t* src, int32_t* sum, int32_t w, const int16_t* taps, int32_t n, int32_t src_step)
{
    col_sum(src, sum, w, taps, n, src_step);
}

void prim_conv_scale_s32_u8(const int32_t* sum, int32_t n, uint8_t* dst, const float* scale, int32_t shift,
                            int32_t offset)
{
    // Each exported conversion reads its float argument once through the pointer and passes the
    // value on.
    scale_u8(sum, n, dst, *scale, shift, offset);
}
void prim_conv_divide_s32_u8(const int32_t* sum, int32_t n, uint8_t* dst, const float* divisor, int32_t shift,
                             int32_t mode, int32_t offset, int32_t divisor_kind)
{
    divide_u8(sum, n, dst, *divisor, shift, mode, offset, divisor_kind);
}
void prim_conv_scale_s32_s16(const int32_t* sum, int32_t n, int16_t* dst, const float* scale, int32_t shift)
{
    scale_s16(sum, n, dst, *scale, shift);
}
void prim_conv_divide_s32_s16(const int32_t* sum, int32_t n, int16_t* dst, const float* factor, int32_t shift,
                              int32_t mode)
{
    divide_s16(sum, n, dst, *factor, shift, mode);
}

PRIM_LEVEL_END

PRIM_DISPATCHED(prim_status, prim_conv_init_itaps,
                (const int16_t* kernel, prim_size kernel_size, int32_t divisor_kind, int32_t divisor, int32_t data_type,
                 int32_t channels, int32_t round_mode, uint8_t* spec),
                (kernel, kernel_size, divisor_kind, divisor, data_type, channels, round_mode, spec))

PRIM_CONV_ROW_DRIVER_DISPATCHED(prim_conv_rows_itaps_u8)
PRIM_CONV_ROW_DRIVER_DISPATCHED(prim_conv_rows_itaps_c3_u8)
PRIM_CONV_ROW_DRIVER_DISPATCHED(prim_conv_rows_itaps_c4_u8)
PRIM_CONV_ROW_DRIVER_DISPATCHED(prim_conv_rows_itaps_s16)

#define KV_CONV_ITAPS_ROW_KERNEL_DISPATCHED(name, T)                                                                   \
    PRIM_DISPATCHED(void, name, KV_CONV_ITAPS_ROW_KERNEL_PARAMS(T), (row, sum, width, pair_row, kw, row_index))
KV_CONV_ITAPS_ROW_KERNEL_DISPATCHED(prim_conv_row_itaps_u8_kernel, uint8_t)
KV_CONV_ITAPS_ROW_KERNEL_DISPATCHED(prim_conv_row_itaps_c3_u8_kernel, uint8_t)
KV_CONV_ITAPS_ROW_KERNEL_DISPATCHED(prim_conv_row_itaps_c4_u8_kernel, uint8_t)
KV_CONV_ITAPS_ROW_KERNEL_DISPATCHED(prim_conv_row_itaps_s16_kernel, int16_t)
#undef KV_CONV_ITAPS_ROW_KERNEL_DISPATCHED

PRIM_DISPATCHED(int32_t, prim_conv_build_two_row_taps, (const int16_t* taps, int32_t n, int16_t* area), (taps, n, area))
PRIM_DISPATCHED(void, prim_conv_col_sum2_u8,
                (const uint8_t* src, int32_t* upper, int32_t w, const int16_t* taps, int32_t n, int32_t src_step,
                 int32_t sum_stride),
                (src, upper, w, taps, n, src_step, sum_stride))
PRIM_DISPATCHED(void, prim_conv_col_sum_u8,
                (const uint8_t* src, int32_t* sum, int32_t w, const int16_t* taps, int32_t n, int32_t src_step),
                (src, sum, w, taps, n, src_step))
PRIM_DISPATCHED(void, prim_conv_scale_s32_u8,
                (const int32_t* sum, int32_t n, uint8_t* dst, const float* scale, int32_t shift, int32_t offset),
                (sum, n, dst, scale, shift, offset))
PRIM_DISPATCHED(void, prim_conv_divide_s32_u8,
                (const int32_t* sum, int32_t n, uint8_t* dst, const float* divisor, int32_t shift, int32_t mode,
                 int32_t offset, int32_t divisor_kind),
                (sum, n, dst, divisor, shift, mode, offset, divisor_kind))
PRIM_DISPATCHED(void, prim_conv_scale_s32_s16,
                (const int32_t* sum, int32_t n, int16_t* dst, const float* scale, int32_t shift),
                (sum, n, dst, scale, shift))
PRIM_DISPATCHED(void, prim_conv_divide_s32_s16,
                (const int32_t* sum, int32_t n, int16_t* dst, const float* factor, int32_t shift, int32_t mode),
                (sum, n, dst, factor, shift, mode))
#undef KV_CONV_ITAPS_ROW_KERNEL_PARAMS
