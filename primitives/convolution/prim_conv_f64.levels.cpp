#include "primitives/convolution/prim_conv_f64.h"

#include <emmintrin.h>

#include <cstdint>

#include "primitives/convolution/prim_conv_levels.h"
#include "primitives/dispatch/prim_levels.h"
#include "primitives/dispatch/prim_memory.h"

PRIM_LEVEL_BEGIN

namespace {

bool whole_doubles(int32_t step)
{
    return step % 8 == 0;
}

bool aligned16(const void* p)
{
    return (reinterpret_cast<uintptr_t>(p) & 15) == 0;
}

// The common checks of the three checked routines: pointers, sizes, steps
// (the source row holds `span` doubles, the destination row W).
prim_status check(const void* src, int32_t src_step, const void* dst, int32_t dst_step,
                  prim_size size, const void* taps, int64_t taps_across, int64_t taps_down)
{
    if (!src || !dst || !taps)
        return prim_status_null_pointer;
    if (size.width < 1 || size.height < 1 || taps_across < 1 || taps_down < 1)
        return prim_status_bad_size;
    if (int64_t{src_step} < 8 * (int64_t{size.width} + taps_across - 1) ||
        int64_t{dst_step} < 8 * int64_t{size.width})
        return prim_status_bad_step;
    if (!whole_doubles(src_step) || !whole_doubles(dst_step))
        return prim_status_step_alignment;
    return prim_status_ok;
}

// ---- one kernel row ----

// The sum of the T taps of one output pixel, tap i weighting s[i] with
// w[T - 1 - i]: T = 1 the product; 4, 8 and 12 in groups of four, each later
// group added to the sum of the earlier ones; the other counts pairwise, the
// pairs added left to right and the odd tap last. Inline and of fixed size,
// so that the loop over the row keeps every tap in a register.
template <int T>
inline double row_sum(const double* w, const double* s)
{
    if constexpr (T == 1) {
        return w[0] * s[0];
    } else if constexpr (T % 4 == 0) {
        double d = (w[T - 1] * s[0] + w[T - 2] * s[1]) + (w[T - 3] * s[2] + w[T - 4] * s[3]);
        for (int g = 4; g < T; g += 4)
            d = ((w[T - 1 - g] * s[g] + w[T - 2 - g] * s[g + 1]) +
                 (w[T - 3 - g] * s[g + 2] + w[T - 4 - g] * s[g + 3])) +
                d;
        return d;
    } else {
        double d = w[T - 1] * s[0] + w[T - 2] * s[1];
        for (int i = 2; i + 1 < T; i += 2)
            d = d + (w[T - 1 - i] * s[i] + w[T - 2 - i] * s[i + 1]);
        if constexpr (T % 2 == 1)
            d = d + w[0] * s[T - 1];
        return d;
    }
}

template <int T>
void row_member(const double* src, int64_t ss, double* dst, int64_t ds, int32_t width,
                int32_t height, const double* taps)
{
    double w[T];
    for (int i = 0; i < T; ++i)
        w[i] = taps[i];
    for (int64_t y = 0; y < height; ++y) {
        const double* s = src + y * ss;
        double* d = dst + y * ds;
        for (int64_t x = 0; x < width; ++x)
            d[x] = row_sum<T>(w, s + x);
    }
}

// Any tap count: the first tap alone; with eight or more taps left, one more
// when the next sample is not on a 16-byte boundary, then eight taps a step
// in four accumulators of two lanes (the first lane of the first starting
// from the sum so far), folded ((a0 + a1) + (a2 + a3)) and lane 0 + lane 1;
// the taps left over one at a time.
double generic_row_sum(const double* taps, int64_t t, const double* s)
{
    double v = taps[t - 1] * s[0];
    int64_t i = 1;
    if (t - i >= 8) {
        if (!aligned16(s + i)) {
            v = v + taps[t - 1 - i] * s[i];
            ++i;
        }
        double a[4][2] = {{v, 0.0}, {0.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}};
        for (; t - i >= 8; i += 8)
            for (int j = 0; j < 4; ++j)
                for (int l = 0; l < 2; ++l)
                    a[j][l] = a[j][l] + taps[t - 1 - (i + 2 * j + l)] * s[i + 2 * j + l];
        const double lane0 = (a[0][0] + a[1][0]) + (a[2][0] + a[3][0]);
        const double lane1 = (a[0][1] + a[1][1]) + (a[2][1] + a[3][1]);
        v = lane0 + lane1;
    }
    for (; i < t; ++i)
        v = v + taps[t - 1 - i] * s[i];
    return v;
}

void generic_rows(const double* src, int64_t ss, double* dst, int64_t ds, int32_t width,
                  int32_t height, const double* taps, int32_t t)
{
    for (int64_t y = 0; y < height; ++y)
        for (int64_t x = 0; x < width; ++x)
            dst[y * ds + x] = generic_row_sum(taps, t, src + y * ss + x);
}

// ---- one kernel column ----

// A column sum by the column filter's plain order, tap k weighting the
// sample k rows down (s, stride ss) with w[kh - 1 - k]: even and odd taps in
// two partial sums taken in pairs, added at the end, an odd last tap after.
inline double paired_column(const double* w, int64_t kh, const double* s, int64_t ss)
{
    double e = 0.0, o = 0.0;
    for (int64_t k = 0; k + 1 < kh; k += 2) {
        e = e + w[kh - 1 - k] * s[k * ss];
        o = o + w[kh - 2 - k] * s[(k + 1) * ss];
    }
    double v = e + o;
    if (kh & 1)
        v = v + w[0] * s[(kh - 1) * ss];
    return v;
}

// The column sum of the last columns of a row (those past the groups of
// four): from eight taps on, eight a step in four two-lane accumulators,
// folded ((a0 + a1) + (a2 + a3)) and lane 0 + lane 1; the rest one at a time.
double single_column(const double* w, int64_t kh, const double* s, int64_t ss)
{
    int64_t k = 0;
    double v = 0.0;
    bool started = false;
    if (kh >= 8) {
        double a[4][2] = {};
        for (; kh - k >= 8; k += 8)
            for (int j = 0; j < 4; ++j)
                for (int l = 0; l < 2; ++l)
                    a[j][l] = a[j][l] + w[kh - 1 - (k + 2 * j + l)] * s[(k + 2 * j + l) * ss];
        const double lane0 = (a[0][0] + a[1][0]) + (a[2][0] + a[3][0]);
        const double lane1 = (a[0][1] + a[1][1]) + (a[2][1] + a[3][1]);
        v = lane0 + lane1;
        started = true;
    }
    for (; k < kh; ++k) {
        const double p = w[kh - 1 - k] * s[k * ss];
        v = started ? v + p : p;
        started = true;
    }
    return v;
}

void plain_columns(const double* src, int64_t ss, double* dst, int64_t ds, int32_t width,
                   int32_t height, const double* taps, int32_t kh)
{
    const int64_t grouped = int64_t{width} / 4 * 4;
    for (int64_t y = 0; y < height; ++y) {
        const double* s = src + y * ss;
        double* d = dst + y * ds;
        for (int64_t x = 0; x < grouped; ++x)
            d[x] = paired_column(taps, kh, s + x, ss);
        for (int64_t x = grouped; x < width; ++x)
            d[x] = single_column(taps, kh, s + x, ss);
    }
}

// The cached column filter: every column summed tap by tap from the top
// (((p0 + p1) + p2) + ...), a chunk of a row at a time in a local row so
// that the destination is written once (streamed when asked).
constexpr int64_t chunk = 256;

void store_row(const double* from, double* to, int64_t n, bool stream)
{
    int64_t x = 0;
    if (stream) {
        for (; x < n && !aligned16(to + x); ++x)
            to[x] = from[x];
        for (; x + 2 <= n; x += 2)
            _mm_stream_pd(to + x, _mm_loadu_pd(from + x));
    }
    for (; x < n; ++x)
        to[x] = from[x];
}

template <int KH>
void fixed_columns(const double* s, int64_t ss, double* acc, int64_t n, const double* w)
{
    for (int64_t x = 0; x < n; ++x) {
        double v = w[KH - 1] * s[x];
        for (int k = 1; k < KH; ++k)
            v = v + w[KH - 1 - k] * s[k * ss + x];
        acc[x] = v;
    }
}

void any_columns(const double* s, int64_t ss, double* acc, int64_t n, const double* w,
                 int64_t kh)
{
    for (int64_t x = 0; x < n; ++x)
        acc[x] = w[kh - 1] * s[x];
    for (int64_t k = 1; k < kh; ++k) {
        const double tap = w[kh - 1 - k];
        const double* r = s + k * ss;
        for (int64_t x = 0; x < n; ++x)
            acc[x] = acc[x] + tap * r[x];
    }
}

// ---- the two-dimensional filter ----

// How a kernel row of kw taps is cut: `fours` groups of four, then `rest`
// taps (0, or 1 to 6, a rest of six taken as two groups of three). A kernel
// of up to five columns is one rest group (taken one tap at a time for one
// or two columns); six columns are two groups of three.
struct cut {
    int64_t fours, rest;
};

cut cut_of(int64_t kw)
{
    if (kw <= 6)
        return {0, kw};
    switch (kw % 4) {
    case 0: return {kw / 4, 0};
    case 3: return {kw / 4, 3};
    case 1: return {kw / 4 - 1, 5};
    default: return {kw / 4 - 1, 6};
    }
}

// Adds (or, with `store`, writes) the sum of the n taps w[0], w[-1], ...
// (the taps of columns c, c + 1, ... read from the rotated array) times the
// samples s[x], s[x + 1], ... to d[x] for x below `count`. Groups of three
// sum (a + b) + c, of four (a + b) + (c + d), of five ((a + b) + (c + d)) + e;
// a single tap is its product.
template <int N>
void add_group(const double* s, const double* w, double* d, int64_t count, bool store)
{
    const double t0 = w[0];
    const double t1 = N > 1 ? w[-1] : 0.0;
    const double t2 = N > 2 ? w[-2] : 0.0;
    const double t3 = N > 3 ? w[-3] : 0.0;
    const double t4 = N > 4 ? w[-4] : 0.0;
    auto group = [&](const double* p) {
        if constexpr (N == 1)
            return t0 * p[0];
        else if constexpr (N == 3)
            return (t0 * p[0] + t1 * p[1]) + t2 * p[2];
        else if constexpr (N == 4)
            return (t0 * p[0] + t1 * p[1]) + (t2 * p[2] + t3 * p[3]);
        else
            return ((t0 * p[0] + t1 * p[1]) + (t2 * p[2] + t3 * p[3])) + t4 * p[4];
    };
    if (store) {
        for (int64_t x = 0; x < count; ++x)
            d[x] = group(s + x);
    } else {
        for (int64_t x = 0; x < count; ++x)
            d[x] = group(s + x) + d[x];
    }
}

void add_taps(int64_t n, const double* s, const double* w, double* d, int64_t count, bool store)
{
    switch (n) {
    case 1: add_group<1>(s, w, d, count, store); break;
    case 3: add_group<3>(s, w, d, count, store); break;
    case 4: add_group<4>(s, w, d, count, store); break;
    default: add_group<5>(s, w, d, count, store); break;
    }
}

void two_dimensional(const double* origin, int64_t ss, double* dst, int64_t ds, int32_t width,
                     int32_t height, const double* taps, int64_t kw, int64_t kh)
{
    const cut c = cut_of(kw);
    const int64_t n = kw * kh;
    // Tap (k, m) is taps[n - 1 - (k * kw + m)]; a group starting at column m
    // of kernel row k reads the taps downwards from there.
    auto tap_at = [&](int64_t k, int64_t m) { return taps + (n - 1 - (k * kw + m)); };
    // The rest's groups: one tap at a time for one or two columns, three
    // and three for six, else the whole rest.
    int64_t rest_size = c.rest, rest_count = c.rest == 0 ? 0 : 1;
    if (c.rest <= 2) {
        rest_size = 1;
        rest_count = c.rest;
    } else if (c.rest == 6) {
        rest_size = 3;
        rest_count = 2;
    }
    for (int64_t y = 0; y < height; ++y) {
        double* d = dst + y * ds;
        for (int64_t x0 = 0; x0 < width; x0 += chunk) {
            const int64_t count = width - x0 < chunk ? width - x0 : chunk;
            bool store = true;
            for (int64_t k = 0; k < kh; ++k) {
                const double* s = origin + (y + k) * ss + x0;
                for (int64_t g = 0; g < c.fours; ++g) {
                    add_group<4>(s + 4 * g, tap_at(k, 4 * g), d + x0, count, store);
                    store = false;
                }
            }
            const int64_t first = 4 * c.fours;
            for (int64_t k = 0; k < kh; ++k) {
                const double* s = origin + (y + k) * ss + x0;
                for (int64_t g = 0; g < rest_count; ++g) {
                    const int64_t m = first + g * rest_size;
                    add_taps(rest_size, s + m, tap_at(k, m), d + x0, count, store);
                    store = false;
                }
            }
        }
    }
}

} // namespace

prim_status prim_conv_f64_rows(const double* src, int32_t src_step, double* dst,
                               int32_t dst_step, prim_size size, const double* taps, int32_t t)
{
    const prim_status st = check(src, src_step, dst, dst_step, size, taps, t, 1);
    if (st != prim_status_ok)
        return st;
    const int64_t ss = src_step / 8, ds = dst_step / 8;
    const int32_t w = size.width, h = size.height;
    switch (t) {
    case 1: row_member<1>(src, ss, dst, ds, w, h, taps); break;
    case 2: row_member<2>(src, ss, dst, ds, w, h, taps); break;
    case 3: row_member<3>(src, ss, dst, ds, w, h, taps); break;
    case 4: row_member<4>(src, ss, dst, ds, w, h, taps); break;
    case 5: row_member<5>(src, ss, dst, ds, w, h, taps); break;
    case 7: row_member<7>(src, ss, dst, ds, w, h, taps); break;
    case 8: row_member<8>(src, ss, dst, ds, w, h, taps); break;
    case 9: row_member<9>(src, ss, dst, ds, w, h, taps); break;
    case 11: row_member<11>(src, ss, dst, ds, w, h, taps); break;
    case 12: row_member<12>(src, ss, dst, ds, w, h, taps); break;
    case 13: row_member<13>(src, ss, dst, ds, w, h, taps); break;
    case 15: row_member<15>(src, ss, dst, ds, w, h, taps); break;
    default: generic_rows(src, ss, dst, ds, w, h, taps, t); break;
    }
    return prim_status_ok;
}

int32_t prim_conv_f64_cols_cached(const double* src, int32_t src_step, double* dst,
                                  int32_t dst_step, int32_t width, int32_t height,
                                  const double* taps, int32_t kh, uint8_t*)
{
    if (kh < 3)
        return 0;
    int32_t cache = 0;
    const bool stream = prim_get_max_cache_size(&cache) == prim_status_ok &&
                        16 * int64_t{width} * height >= int64_t{cache};
    const int64_t ss = src_step / 8, ds = dst_step / 8;
    alignas(64) double acc[chunk];
    for (int64_t y = 0; y < height; ++y)
        for (int64_t x0 = 0; x0 < width; x0 += chunk) {
            const int64_t n = width - x0 < chunk ? width - x0 : chunk;
            const double* s = src + y * ss + x0;
            if (kh == 3)
                fixed_columns<3>(s, ss, acc, n, taps);
            else if (kh == 5)
                fixed_columns<5>(s, ss, acc, n, taps);
            else
                any_columns(s, ss, acc, n, taps, kh);
            store_row(acc, dst + y * ds + x0, n, stream);
        }
    if (stream)
        _mm_sfence();
    return 1;
}

prim_status prim_conv_f64_cols(const double* src, int32_t src_step, double* dst,
                               int32_t dst_step, prim_size size, const double* taps, int32_t kh,
                               uint8_t* work)
{
    const prim_status st = check(src, src_step, dst, dst_step, size, taps, 1, kh);
    if (st != prim_status_ok)
        return st;
    if (kh > 2 && size.width > 15 && work &&
        PRIM_LEVEL_NS::prim_conv_f64_cols_cached(src, src_step, dst, dst_step, size.width,
                                                 size.height, taps, kh, work) == 1)
        return prim_status_ok;
    plain_columns(src, src_step / 8, dst, dst_step / 8, size.width, size.height, taps, kh);
    return prim_status_ok;
}

prim_status prim_conv_f64(const double* origin, int32_t src_step, double* dst, int32_t dst_step,
                          prim_size size, const double* taps, prim_size kernel_size, prim_point,
                          uint8_t* work)
{
    if (!work)
        return prim_status_null_pointer;
    const int32_t kw = kernel_size.width, kh = kernel_size.height;
    const prim_status st = check(origin, src_step, dst, dst_step, size, taps, kw, kh);
    if (st != prim_status_ok)
        return st;
    if (kw == 1)
        return PRIM_LEVEL_NS::prim_conv_f64_cols(origin, src_step, dst, dst_step, size, taps, kh,
                                                 work);
    if (kh == 1)
        return PRIM_LEVEL_NS::prim_conv_f64_rows(origin, src_step, dst, dst_step, size, taps, kw);
    two_dimensional(origin, src_step / 8, dst, dst_step / 8, size.width, size.height, taps, kw,
                    kh);
    return prim_status_ok;
}

PRIM_LEVEL_END

PRIM_DISPATCHED(prim_status, prim_conv_f64,
                (const double* origin, int32_t src_step, double* dst, int32_t dst_step,
                 prim_size size, const double* taps, prim_size kernel_size, prim_point anchor,
                 uint8_t* work),
                (origin, src_step, dst, dst_step, size, taps, kernel_size, anchor, work))
PRIM_DISPATCHED(prim_status, prim_conv_f64_rows,
                (const double* src, int32_t src_step, double* dst, int32_t dst_step,
                 prim_size size, const double* taps, int32_t t),
                (src, src_step, dst, dst_step, size, taps, t))
PRIM_DISPATCHED(prim_status, prim_conv_f64_cols,
                (const double* src, int32_t src_step, double* dst, int32_t dst_step,
                 prim_size size, const double* taps, int32_t kh, uint8_t* work),
                (src, src_step, dst, dst_step, size, taps, kh, work))
PRIM_DISPATCHED(int32_t, prim_conv_f64_cols_cached,
                (const double* src, int32_t src_step, double* dst, int32_t dst_step,
                 int32_t width, int32_t height, const double* taps, int32_t kh, uint8_t* work),
                (src, src_step, dst, dst_step, width, height, taps, kh, work))
