#include "primitives/convolution/prim_conv_f64.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "primitives/convolution/prim_conv_levels.h"
#include "primitives/dispatch/prim_levels.h"
#include "primitives/dispatch/prim_memory.h"
#include "primitives/image/prim_plane_view.h"

PRIM_LEVEL_BEGIN

namespace {

// The window area of a call (W + kw - 1 by H + kh - 1 samples from the
// window origin) and its destination; steps are whole doubles (checked).
using src_view = kv::plane_view<const double>;
using dst_view = kv::plane_view<double>;

bool aligned16(const void* p)
{
    return (reinterpret_cast<uintptr_t>(p) & 15) == 0;
}

// The common checks of the three checked routines: pointers, sizes, steps
// (a source row holds at least `src_row` doubles, a destination row W).
prim_status check(const void* src, int32_t src_step, const void* dst, int32_t dst_step, prim_size size,
                  const void* taps, int64_t taps_across, int64_t taps_down, int64_t src_row)
{
    if (!src || !dst || !taps)
        return prim_status_null_pointer;
    if (size.width < 1 || size.height < 1 || taps_across < 1 || taps_down < 1)
        return prim_status_bad_size;
    if (int64_t{src_step} < 8 * src_row || int64_t{dst_step} < 8 * int64_t{size.width})
        return prim_status_bad_step;
    if (src_step % 8 != 0 || dst_step % 8 != 0)
        return prim_status_step_alignment;
    return prim_status_ok;
}

src_view source_of(const double* origin, int32_t step, prim_size size, int64_t kw, int64_t kh)
{
    return {origin, uint64_t(size.width + kw - 1), uint64_t(size.height + kh - 1), step};
}
dst_view destination_of(double* dst, int32_t step, prim_size size)
{
    return {dst, uint64_t(size.width), uint64_t(size.height), step};
}

// Destination rows are worked in chunks of this many doubles, so that a
// chunk that several passes add to stays in the first-level cache.
constexpr int64_t chunk = 256;

// ---- one kernel row ----

// Counts with a member of their own: all taps in registers, a fixed tree.
constexpr bool has_member(int t)
{
    return t == 1 || t == 2 || (t >= 4 && t <= 12 && t % 4 == 0) || (t <= 15 && t % 2 == 1);
}

// The sum of the T taps of one output pixel, tap i weighting s[i] with
// w[T - 1 - i]: T = 1 the product; 4, 8 and 12 in groups of four, each later
// group added to the sum of the earlier ones; the other counts pairwise, the
// pairs added left to right and the odd tap last.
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
void row_member(const src_view& src, const dst_view& dst, const double* taps)
{
    double w[T];
    for (int i = 0; i < T; ++i)
        w[i] = taps[i];
    for (uint64_t y = 0; y < dst.height; ++y) {
        const double* s = src.row(y);
        double* d = dst.row(y);
        for (uint64_t x = 0; x < dst.width; ++x)
            d[x] = row_sum<T>(w, s + x);
    }
}

using row_fn = void (*)(const src_view&, const dst_view&, const double*);

template <int T>
constexpr row_fn member_or_null()
{
    if constexpr (has_member(T))
        return &row_member<T>;
    else
        return nullptr;
}

template <int... T>
constexpr std::array<row_fn, sizeof...(T)> make_row_members(std::integer_sequence<int, T...>)
{
    return {member_or_null<T>()...};
}

// Index: the tap count, 0 to 16; null where the generic order serves.
constexpr auto row_members = make_row_members(std::make_integer_sequence<int, 17>{});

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

void generic_rows(const src_view& src, const dst_view& dst, const double* taps, int32_t t)
{
    for (uint64_t y = 0; y < dst.height; ++y) {
        const double* s = src.row(y);
        double* d = dst.row(y);
        for (uint64_t x = 0; x < dst.width; ++x)
            d[x] = generic_row_sum(taps, t, s + x);
    }
}

// ---- one kernel column ----

// The columns in the groups of four, a chunk at a time: tap k weighting the
// sample k rows down with w[kh - 1 - k], even and odd taps in two partial
// sums taken in pairs, added at the end, an odd last tap after; a single tap
// is its product.
void paired_columns(const src_view& src, uint64_t y, double* d, int64_t x0, int64_t n, const double* w, int64_t kh)
{
    if (kh == 1) {
        const double* s = src.row(y) + x0;
        for (int64_t x = 0; x < n; ++x)
            d[x] = w[0] * s[x];
        return;
    }
    double e[chunk], o[chunk];
    for (int64_t x = 0; x < n; ++x)
        e[x] = o[x] = 0.0;
    for (int64_t k = 0; k + 1 < kh; k += 2) {
        const double te = w[kh - 1 - k], to = w[kh - 2 - k];
        const double* se = src.row(y + uint64_t(k)) + x0;
        const double* so = src.row(y + uint64_t(k) + 1) + x0;
        for (int64_t x = 0; x < n; ++x) {
            e[x] = e[x] + te * se[x];
            o[x] = o[x] + to * so[x];
        }
    }
    if (kh & 1) {
        const double* s = src.row(y + uint64_t(kh) - 1) + x0;
        for (int64_t x = 0; x < n; ++x)
            d[x] = (e[x] + o[x]) + w[0] * s[x];
    } else {
        for (int64_t x = 0; x < n; ++x)
            d[x] = e[x] + o[x];
    }
}

// The column sum of one of the last columns (those past the groups of
// four): from eight taps on, eight a step in four two-lane accumulators,
// folded ((a0 + a1) + (a2 + a3)) and lane 0 + lane 1; the rest one at a time.
double single_column(const src_view& src, uint64_t y, uint64_t x, const double* w, int64_t kh)
{
    auto p = [&](int64_t k) { return w[kh - 1 - k] * src.row(y + uint64_t(k))[x]; };
    int64_t k = 0;
    double v = 0.0;
    if (kh >= 8) {
        double a[4][2] = {};
        for (; kh - k >= 8; k += 8)
            for (int j = 0; j < 4; ++j)
                for (int l = 0; l < 2; ++l)
                    a[j][l] = a[j][l] + p(k + 2 * j + l);
        const double lane0 = (a[0][0] + a[1][0]) + (a[2][0] + a[3][0]);
        const double lane1 = (a[0][1] + a[1][1]) + (a[2][1] + a[3][1]);
        v = lane0 + lane1;
    } else {
        v = p(k++);
    }
    for (; k < kh; ++k)
        v = v + p(k);
    return v;
}

void plain_columns(const src_view& src, const dst_view& dst, const double* taps, int32_t kh)
{
    const int64_t grouped = int64_t(dst.width) / 4 * 4;
    for (uint64_t y = 0; y < dst.height; ++y) {
        double* d = dst.row(y);
        for (int64_t x0 = 0; x0 < grouped; x0 += chunk)
            paired_columns(src, y, d + x0, x0, std::min(chunk, grouped - x0), taps, kh);
        for (uint64_t x = uint64_t(grouped); x < dst.width; ++x)
            d[x] = single_column(src, y, x, taps, kh);
    }
}

// The cached column filter: every column summed tap by tap from the top
// (((p0 + p1) + p2) + ...), a chunk of a row at a time in a local row so
// that the destination is written once (streamed when asked).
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
void fixed_columns(const src_view& src, uint64_t y, int64_t x0, double* acc, int64_t n, const double* w)
{
    const double* s[KH];
    for (int k = 0; k < KH; ++k)
        s[k] = src.row(y + uint64_t(k)) + x0;
    for (int64_t x = 0; x < n; ++x) {
        double v = w[KH - 1] * s[0][x];
        for (int k = 1; k < KH; ++k)
            v = v + w[KH - 1 - k] * s[k][x];
        acc[x] = v;
    }
}

void any_columns(const src_view& src, uint64_t y, int64_t x0, double* acc, int64_t n, const double* w, int64_t kh)
{
    const double* s0 = src.row(y) + x0;
    for (int64_t x = 0; x < n; ++x)
        acc[x] = w[kh - 1] * s0[x];
    for (int64_t k = 1; k < kh; ++k) {
        const double tap = w[kh - 1 - k];
        const double* r = src.row(y + uint64_t(k)) + x0;
        for (int64_t x = 0; x < n; ++x)
            acc[x] = acc[x] + tap * r[x];
    }
}

// ---- the two-dimensional filter ----

// How a kernel row of kw taps is cut: `fours` groups of four, then the rest
// in `rest_count` groups of `rest_size` taps. Up to five columns are one
// group (one tap at a time for one or two); six are two groups of three; a
// rest of six is likewise taken three at a time.
struct cut {
    int64_t fours, rest_size, rest_count;
};

cut cut_of(int64_t kw)
{
    int64_t fours = 0, rest = kw;
    if (kw > 6) {
        switch (kw % 4) {
        case 0:
            fours = kw / 4;
            break;
        case 3:
            fours = kw / 4;
            break;
        default:
            fours = kw / 4 - 1;
            break; // a rest of five or six
        }
        rest = kw - 4 * fours;
    }
    if (rest == 0)
        return {fours, 0, 0};
    if (rest <= 2)
        return {fours, 1, rest};
    if (rest == 6)
        return {fours, 3, 2};
    return {fours, rest, 1};
}

// One group: the sum of its N products (three (a + b) + c, four
// (a + b) + (c + d), five ((a + b) + (c + d)) + e). w holds the group's taps
// in column order.
template <int N>
inline double group_sum(const double* w, const double* p)
{
    if constexpr (N == 1)
        return w[0] * p[0];
    else if constexpr (N == 3)
        return (w[0] * p[0] + w[1] * p[1]) + w[2] * p[2];
    else if constexpr (N == 4)
        return (w[0] * p[0] + w[1] * p[1]) + (w[2] * p[2] + w[3] * p[3]);
    else
        return ((w[0] * p[0] + w[1] * p[1]) + (w[2] * p[2] + w[3] * p[3])) + w[4] * p[4];
}

// Up to four consecutive groups of one size, applied to a chunk in one pass:
// each group's sum is added to the destination value in turn, the first
// group of the call stored when `store` is set, exactly as one pass per
// group would.
constexpr int batch_max = 4;
struct batch {
    int n = 0;                     // groups held
    int size = 0;                  // taps per group
    const double* rows[batch_max]; // the group's first sample, chunk start
    double taps[batch_max][5];     // the group's taps in column order
};

template <int N, int B, bool Store>
void run_batch(const batch& b, double* d, int64_t count)
{
    double w[B][N];
    const double* r[B];
    for (int j = 0; j < B; ++j) {
        r[j] = b.rows[j];
        for (int i = 0; i < N; ++i)
            w[j][i] = b.taps[j][i];
    }
    for (int64_t x = 0; x < count; ++x) {
        double v = group_sum<N>(w[0], r[0] + x);
        if constexpr (!Store)
            v = v + d[x];
        for (int j = 1; j < B; ++j)
            v = group_sum<N>(w[j], r[j] + x) + v;
        d[x] = v;
    }
}

template <int N>
void run_batch_of(const batch& b, double* d, int64_t count, bool store)
{
    using fn = void (*)(const batch&, double*, int64_t);
    static constexpr fn stored[batch_max] = {run_batch<N, 1, true>, run_batch<N, 2, true>, run_batch<N, 3, true>,
                                             run_batch<N, 4, true>};
    static constexpr fn added[batch_max] = {run_batch<N, 1, false>, run_batch<N, 2, false>, run_batch<N, 3, false>,
                                            run_batch<N, 4, false>};
    (store ? stored : added)[b.n - 1](b, d, count);
}

void run(const batch& b, double* d, int64_t count, bool store)
{
    switch (b.size) {
    case 1:
        run_batch_of<1>(b, d, count, store);
        break;
    case 3:
        run_batch_of<3>(b, d, count, store);
        break;
    case 4:
        run_batch_of<4>(b, d, count, store);
        break;
    default:
        run_batch_of<5>(b, d, count, store);
        break;
    }
}

void two_dimensional(const src_view& src, const dst_view& dst, const double* taps, int64_t kw, int64_t kh)
{
    const cut c = cut_of(kw);
    const int64_t n = kw * kh;
    for (uint64_t y = 0; y < dst.height; ++y) {
        double* d = dst.row(y);
        for (int64_t x0 = 0; x0 < int64_t(dst.width); x0 += chunk) {
            const int64_t count = std::min(chunk, int64_t(dst.width) - x0);
            batch b;
            bool store = true;
            auto flush = [&] {
                if (b.n == 0)
                    return;
                run(b, d + x0, count, store);
                store = false;
                b.n = 0;
            };
            // Group (k, m, size): kernel row k from column m; tap (k, m) is
            // taps[n - 1 - (k * kw + m)] and the group's taps follow it
            // downwards.
            auto add = [&](int64_t k, int64_t m, int size) {
                if (b.n == batch_max || (b.n > 0 && b.size != size))
                    flush();
                b.size = size;
                b.rows[b.n] = src.row(y + uint64_t(k)) + x0 + m;
                for (int i = 0; i < size; ++i)
                    b.taps[b.n][i] = taps[n - 1 - (k * kw + m) - i];
                ++b.n;
            };
            for (int64_t k = 0; k < kh; ++k)
                for (int64_t g = 0; g < c.fours; ++g)
                    add(k, 4 * g, 4);
            for (int64_t k = 0; k < kh; ++k)
                for (int64_t g = 0; g < c.rest_count; ++g)
                    add(k, 4 * c.fours + g * c.rest_size, int(c.rest_size));
            flush();
        }
    }
}

} // namespace

prim_status prim_conv_f64_rows(const double* src, int32_t src_step, double* dst, int32_t dst_step, prim_size size,
                               const double* taps, int32_t t)
{
    const prim_status st = check(src, src_step, dst, dst_step, size, taps, t, 1, int64_t{size.width} + t - 1);
    if (st != prim_status_ok)
        return st;
    const src_view s = source_of(src, src_step, size, t, 1);
    const dst_view d = destination_of(dst, dst_step, size);
    if (t < int32_t(row_members.size()) && row_members[size_t(t)])
        row_members[size_t(t)](s, d, taps);
    else
        generic_rows(s, d, taps, t);
    return prim_status_ok;
}

int32_t prim_conv_f64_cols_cached(const double* src, int32_t src_step, double* dst, int32_t dst_step, int32_t width,
                                  int32_t height, const double* taps, int32_t kh, uint8_t*)
{
    if (kh < 3 || !src || !dst || !taps || width < 1 || height < 1)
        return 0;
    int32_t cache = 0;
    const bool stream =
        prim_get_max_cache_size(&cache) == prim_status_ok && 16 * int64_t{width} * height >= int64_t{cache};
    const src_view s = source_of(src, src_step, {width, height}, 1, kh);
    const dst_view d = destination_of(dst, dst_step, {width, height});
    alignas(64) double acc[chunk];
    for (uint64_t y = 0; y < d.height; ++y)
        for (int64_t x0 = 0; x0 < width; x0 += chunk) {
            const int64_t n = std::min(chunk, width - x0);
            if (kh == 3)
                fixed_columns<3>(s, y, x0, acc, n, taps);
            else if (kh == 5)
                fixed_columns<5>(s, y, x0, acc, n, taps);
            else
                any_columns(s, y, x0, acc, n, taps, kh);
            store_row(acc, d.row(y) + x0, n, stream);
        }
    if (stream)
        _mm_sfence();
    return 1;
}

prim_status prim_conv_f64_cols(const double* src, int32_t src_step, double* dst, int32_t dst_step, prim_size size,
                               const double* taps, int32_t kh, uint8_t* work)
{
    const prim_status st = check(src, src_step, dst, dst_step, size, taps, 1, kh, size.width);
    if (st != prim_status_ok)
        return st;
    if (kh > 2 && size.width > 15 && work &&
        PRIM_LEVEL_NS::prim_conv_f64_cols_cached(src, src_step, dst, dst_step, size.width, size.height, taps, kh,
                                                 work) == 1)
        return prim_status_ok;
    plain_columns(source_of(src, src_step, size, 1, kh), destination_of(dst, dst_step, size), taps, kh);
    return prim_status_ok;
}

prim_status prim_conv_f64(const double* origin, int32_t src_step, double* dst, int32_t dst_step, prim_size size,
                          const double* taps, prim_size kernel_size, prim_point, uint8_t* work)
{
    if (!work)
        return prim_status_null_pointer;
    const int32_t kw = kernel_size.width, kh = kernel_size.height;
    // A one-row kernel asks for whole windows in a row, as the row filter
    // does; otherwise a row of the image (windows may run on into the
    // margins of the next row, as in-memory borders allow).
    const int64_t src_row = kh == 1 ? int64_t{size.width} + kw - 1 : size.width;
    const prim_status st = check(origin, src_step, dst, dst_step, size, taps, kw, kh, src_row);
    if (st != prim_status_ok)
        return st;
    if (kw == 1)
        return PRIM_LEVEL_NS::prim_conv_f64_cols(origin, src_step, dst, dst_step, size, taps, kh, work);
    if (kh == 1)
        return PRIM_LEVEL_NS::prim_conv_f64_rows(origin, src_step, dst, dst_step, size, taps, kw);
    two_dimensional(source_of(origin, src_step, size, kw, kh), destination_of(dst, dst_step, size), taps, kw, kh);
    return prim_status_ok;
}

PRIM_LEVEL_END

PRIM_DISPATCHED(prim_status, prim_conv_f64,
                (const double* origin, int32_t src_step, double* dst, int32_t dst_step, prim_size size,
                 const double* taps, prim_size kernel_size, prim_point anchor, uint8_t* work),
                (origin, src_step, dst, dst_step, size, taps, kernel_size, anchor, work))
PRIM_DISPATCHED(prim_status, prim_conv_f64_rows,
                (const double* src, int32_t src_step, double* dst, int32_t dst_step, prim_size size, const double* taps,
                 int32_t t),
                (src, src_step, dst, dst_step, size, taps, t))
PRIM_DISPATCHED(prim_status, prim_conv_f64_cols,
                (const double* src, int32_t src_step, double* dst, int32_t dst_step, prim_size size, const double* taps,
                 int32_t kh, uint8_t* work),
                (src, src_step, dst, dst_step, size, taps, kh, work))
PRIM_DISPATCHED(int32_t, prim_conv_f64_cols_cached,
                (const double* src, int32_t src_step, double* dst, int32_t dst_step, int32_t width, int32_t height,
                 const double* taps, int32_t kh, uint8_t* work),
                (src, src_step, dst, dst_step, width, height, taps, kh, work))
