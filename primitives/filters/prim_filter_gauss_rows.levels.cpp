/*
 * Computes the Gaussian filter's three- and five-tap row passes, choosing per call between
 * whole-block kernels and a per-row form. Both compute the few outputs at each end of a row from
 * short windows holding border values. The middle comes straight from the source, as four-lane SSE
 * sums plus single outputs. one<F> and four<F> group products identically, so the path that
 * produces an output does not change its value. When the output is not cache-resident, middles use
 * non-temporal stores, and each caller issues one store fence after its last streamed row.
 */
#include "primitives/filters/prim_filter_gauss_rows.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "primitives/dispatch/checked_size.h"
#include "primitives/dispatch/prim_levels.h"
#include "primitives/dispatch/prim_memory.h"
#include "primitives/filters/prim_filter_gauss_passes.h"

PRIM_LEVEL_BEGIN

namespace {

// The three sums of the passes; `t` the scalar taps.
enum class sum_form { three, five, five_sym };

// The five_sym grouping never reads t3 or t4, so it is correct only when t0 = t4 and t1 = t3.
template <sum_form F>
inline float one(const float* s, const float* t)
{
    if constexpr (F == sum_form::three)
        return (t[0] * s[0] + t[1] * s[1]) + t[2] * s[2];
    else if constexpr (F == sum_form::five)
        return (((t[0] * s[0] + t[1] * s[1]) + t[2] * s[2]) + t[3] * s[3]) + t[4] * s[4];
    else
        return (t[2] * s[2] + t[0] * (s[0] + s[4])) + t[1] * (s[1] + s[3]);
}

// Four neighbouring outputs, each lane the sum of `one` in the same order.
template <sum_form F>
inline __m128 four(const float* s, const __m128* tv)
{
    // Unaligned loads at offsets 0 .. 4 give each lane its own window: lane j holds s[j + k] for
    // tap k.
    const __m128 s0 = _mm_loadu_ps(s), s1 = _mm_loadu_ps(s + 1), s2 = _mm_loadu_ps(s + 2);
    if constexpr (F == sum_form::three) {
        return _mm_add_ps(_mm_add_ps(_mm_mul_ps(tv[0], s0), _mm_mul_ps(tv[1], s1)), _mm_mul_ps(tv[2], s2));
    } else {
        const __m128 s3 = _mm_loadu_ps(s + 3), s4 = _mm_loadu_ps(s + 4);
        if constexpr (F == sum_form::five) {
            __m128 a = _mm_add_ps(_mm_mul_ps(tv[0], s0), _mm_mul_ps(tv[1], s1));
            a = _mm_add_ps(a, _mm_mul_ps(tv[2], s2));
            a = _mm_add_ps(a, _mm_mul_ps(tv[3], s3));
            return _mm_add_ps(a, _mm_mul_ps(tv[4], s4));
        } else {
            const __m128 a = _mm_add_ps(_mm_mul_ps(tv[2], s2), _mm_mul_ps(tv[0], _mm_add_ps(s0, s4)));
            return _mm_add_ps(a, _mm_mul_ps(tv[1], _mm_add_ps(s1, s3)));
        }
    }
}

constexpr int taps_of(sum_form f)
{
    return f == sum_form::three ? 3 : 5;
}

bool aligned16(const void* p)
{
    return (reinterpret_cast<uintptr_t>(p) & 15) == 0;
}

// dst[k] = one(s + k) for k < count. Streaming: single outputs up to the
// destination's first 16-byte boundary, then non-temporal aligned stores of
// four; otherwise ordinary stores of four. Single outputs for the rest.
// The caller fences after its last streaming call.
template <sum_form F>
void middle(const float* s, float* d, int64_t count, const float* t, bool stream)
{
    constexpr int n = taps_of(F);
    __m128 tv[n];
    for (int k = 0; k < n; ++k)
        tv[k] = _mm_set1_ps(t[k]);
    int64_t k = 0;
    // Example: if d + k is 8 bytes past a 16-byte boundary, two single outputs precede the first
    // streamed group, because _mm_stream_ps needs a 16-byte-aligned address.
    if (stream) {
        for (; k < count && !aligned16(d + k); ++k)
            d[k] = one<F>(s + k, t);
        for (; k + 4 <= count; k += 4)
            _mm_stream_ps(d + k, four<F>(s + k, tv));
    } else {
        for (; k + 4 <= count; k += 4)
            _mm_storeu_ps(d + k, four<F>(s + k, tv));
    }
    for (; k < count; ++k)
        d[k] = one<F>(s + k, t);
}

// The scalar taps of a tap-vector block.
struct scalar_taps {
    float t[5];
    explicit scalar_taps(const float* vectors)
    {
        for (int k = 0; k < 5; ++k)
            t[k] = vectors[4 * k];
    }
};

template <sum_form F>
void middle_kernel(const float* src_row, float* dst, int32_t count, const float* t, int32_t cache_resident)
{
    if (count <= 0)
        return;
    // Streams exactly when the block is not cache-resident, then fences so the stores are complete
    // on return.
    middle<F>(src_row, dst, count, t, cache_resident == 0);
    if (cache_resident == 0)
        _mm_sfence();
}

// The border values of a block kernel's row, by kind, for the `r` positions
// left of a row of w pixels (window order: position -r first) and right of
// it (position w first). Block rows are wide enough for the mirror to stay
// inside them.
template <int Kind>
void block_ends(const float* s, int64_t w, int r, float value, float* left, float* right)
{
    for (int i = 0; i < r; ++i) {
        const int64_t d = r - i; // distance of left[i] from the row
        if constexpr (Kind == prim_border_const) {
            left[i] = value;
            right[i] = value;
        } else if constexpr (Kind == prim_border_replicate) {
            left[i] = s[0];
            right[i] = s[w - 1];
        } else {
            // Mirror without repeating the end: position -d reads s[d] and position w + i reads
            // s[w - 2 - i]. For r = 2, left = {s[2], s[1]} and right = {s[w - 2], s[w - 3]}. Any
            // kind other than constant or replicate is treated as mirror.
            left[i] = s[d];
            right[i] = s[w - 2 - i];
        }
    }
}

template <sum_form F, int Kind>
void block_kernel(const float* src, float* const* dst_rows, int32_t count, int32_t rows, int32_t row_pad_bytes,
                  const float* border_value, const float* taps, int32_t cache_resident)
{
    constexpr int n = taps_of(F), a = n / 2;
    float t[5];
    // Five-tap sets arrive as tap vectors; scalar_taps recovers the plain taps the sums read.
    if constexpr (F == sum_form::three)
        std::memcpy(t, taps, 3 * sizeof(float));
    else
        std::memcpy(t, scalar_taps(taps).t, sizeof t);
    // The row width: count is width - 1 for three taps and width - 2 for five, so adding a
    // restores it.
    const int64_t w = int64_t{count} + a;
    const float value = Kind == prim_border_const ? *border_value : 0.0f;
    const float* s = src;
    bool streamed = false;
    for (int32_t r = 0; r < rows; ++r) {
        float* d = dst_rows[r];
        // Windows of the a outputs at each end: the border values and the
        // n - 1 pixels next to them.
        float lwin[2 * a + n], rwin[2 * a + n];
        // lwin holds the a left border values, then the first n - 1 pixels. rwin holds the last n
        // - 1 pixels, then the a right border values written at rwin + n - 1.
        block_ends<Kind>(s, w, a, value, lwin, rwin + n - 1);
        std::memcpy(lwin + a, s, (n - 1) * sizeof(float));
        std::memcpy(rwin, s + w - (n - 1), (n - 1) * sizeof(float));
        for (int x = 0; x < a; ++x)
            d[x] = one<F>(lwin + x, t);
        // Streams only when the block is not cache-resident and both the source row and the
        // destination row start on 16-byte boundaries.
        const bool stream = cache_resident == 0 && aligned16(s) && aligned16(d);
        // The middle covers outputs a .. w - a - 1 (w - 2a of them), with output a starting at
        // s[0]. The right outputs follow at w - a and read rwin from index x.
        middle<F>(s, d + a, w - n + 1, t, stream);
        streamed = streamed || stream;
        for (int x = 0; x < a; ++x)
            d[w - a + x] = one<F>(rwin + x, t);
        // Next source row: past the row's w floats, then row_pad_bytes further. For example, width
        // 100 with a step of 128 floats gives a pad of 112 bytes.
        s = reinterpret_cast<const float*>(reinterpret_cast<const uint8_t*>(s + w) + row_pad_bytes);
    }
    if (streamed)
        _mm_sfence();
}

// The row window of an n-tap row pass (see the header). The mirror reflects
// border values as far into the row as they lie beyond it, and on a short
// row across it into the memory on the far side: each part is built over
// every pixel its border values reflect to (one past the n - 1 end pixels
// of a long row when an end has n - 1 border values; on a short row, anchor
// to the right and tail to the left of its ends) and the window takes its
// share. Memory is read only where the window's own positions or those
// reflections lie.
int32_t row_window(const float* row, float* window, int32_t width, int32_t anchor, int32_t border, float value, int n)
{
    // tail is the number of window positions right of the row. part is scratch for each built
    // span, copied into the window from position `from`.
    const int64_t w = width, tail = n - 1 - anchor;
    float part[4 * 5];
    auto build = [&](int64_t first, int64_t count, int64_t from, int64_t take, float* out) {
        PRIM_LEVEL_NS::prim_filter_gauss_row_span(row, w, first, count, border, value, part);
        std::memcpy(out, part + (from - first), size_t(take) * sizeof(float));
    };
    // Short row: one span around the whole row. Example: n = 5, w = 3, anchor = 2, tail = 2 gives
    // first = -2 and end = 5. The span covers positions -2 .. 4 and all 7 go to the window;
    // positions 3 and 4 mirror to 1 and 0.
    if (w < n) {
        const int64_t first = std::min<int64_t>(-anchor, w - 1 - tail), end = std::max<int64_t>(w + tail, anchor + 1);
        build(first, end - first, -anchor, anchor + w + tail, window);
        return anchor;
    }
    // Long row, left end: positions -anchor .. n - 2 are taken, but the span reaches n - 1. With n
    // = 3 and anchor = 2, the mirrored positions -2 and -1 read pixels 2 and 1, and pixel 2 lies
    // just past the taken ones.
    build(-anchor, anchor + n, -anchor, anchor + n - 1, window);
    // Right end: the span starts at w - n, and positions w - n + 1 .. w + tail - 1 go after the
    // left part's anchor + n - 1 entries. The window thus holds 3n - 3 floats.
    build(w - n, n + tail, w - (n - 1), n - 1 + tail, window + anchor + n - 1);
    return anchor + n - 1;
}

template <sum_form F>
prim_status row_form(const float* src, int32_t src_step, float* const* dst_rows, float* window, prim_size size,
                     const float* t, int32_t anchor, int32_t border, float value)
{
    constexpr int n = taps_of(F);
    const int64_t w = size.width, count = w - (n - 1);
    bool streamed = false;
    for (int64_t r = 0; r < size.height; ++r) {
        float* d = dst_rows[r];
        // A null destination row stops the pass; rows already streamed are fenced first so their
        // stores are complete.
        if (!d) {
            if (streamed)
                _mm_sfence();
            return prim_status_null_pointer;
        }
        const float* s = src + r * src_step;
        const int32_t right = row_window(s, window, size.width, anchor, border, value, n);
        // The min with w keeps a row narrower than the anchor from writing past its width.
        for (int64_t x = 0; x < std::min<int64_t>(anchor, w); ++x)
            d[x] = one<F>(window + x, t);
        if (count > 0) {
            // The flag of every row, as the query answers from its cache.
            const bool stream = PRIM_LEVEL_NS::prim_filter_gauss_cache_resident(size) == 0;
            // Output anchor + k starts at s[k], because its window begins anchor positions to its
            // left.
            middle<F>(s, d + anchor, count, t, stream);
            streamed = streamed || stream;
        }
        // At most tail right outputs, placed after the middle (or right after the left outputs
        // when count <= 0). Example: n = 5, anchor = 2, w = 3 gives count = -1. The left loop
        // writes d[0] and d[1], and this loop runs only k = 0, writing d[2] from window positions
        // 0 .. 4.
        for (int64_t k = 0; k <= n - 2 - anchor && k < w - anchor; ++k)
            d[anchor + std::max<int64_t>(count, 0) + k] = one<F>(window + right + k, t);
    }
    if (streamed)
        _mm_sfence();
    return prim_status_ok;
}

} // namespace

int32_t prim_filter_gauss_cache_resident(prim_size size)
{
    int32_t cache = 0;
    (void)prim_get_max_cache_size(&cache);
    // A cache size of 0 or -1 makes the test false for every size, so the block counts as not
    // resident and is streamed. Example: 1024 x 1024 needs 8 MiB and is resident only when the
    // reported cache exceeds that.
    return int64_t{size.width} * size.height * 8 < int64_t{cache} ? 1 : 0;
}

int32_t prim_filter_gauss_row3_window_f32(const float* src_row, float* window, int32_t width, int32_t anchor,
                                          int32_t border_type, float border_value)
{
    return row_window(src_row, window, width, anchor, border_type, border_value, 3);
}

int32_t prim_filter_gauss_row5_window_f32(const float* src_row, float* window, int32_t width, int32_t anchor,
                                          int32_t border_type, float border_value)
{
    return row_window(src_row, window, width, anchor, border_type, border_value, 5);
}

void prim_filter_gauss_row3_f32_kernel(const float* src_row, float* dst, int32_t count, const float* taps,
                                       int32_t cache_resident)
{
    middle_kernel<sum_form::three>(src_row, dst, count, taps, cache_resident);
}

void prim_filter_gauss_row5_f32_kernel(const float* src_row, float* dst, int32_t count, const float* tap_vectors,
                                       int32_t cache_resident)
{
    middle_kernel<sum_form::five>(src_row, dst, count, scalar_taps(tap_vectors).t, cache_resident);
}

void prim_filter_gauss_row5_sym_f32_kernel(const float* src_row, float* dst, int32_t count, const float* tap_vectors,
                                           int32_t cache_resident)
{
    middle_kernel<sum_form::five_sym>(src_row, dst, count, scalar_taps(tap_vectors).t, cache_resident);
}

#define PRIM_GAUSS_BLOCK_KERNEL(name, form, kind)                                                                      \
    void name(PRIM_FILTER_GAUSS_BLOCK_ARGS)                                                                            \
    {                                                                                                                  \
        block_kernel<sum_form::form, kind>(src, dst_rows, count, rows, row_pad_bytes, border_value, taps,              \
                                           cache_resident);                                                            \
    }
PRIM_GAUSS_BLOCK_KERNEL(prim_filter_gauss_block3_const_f32_kernel, three, prim_border_const)
PRIM_GAUSS_BLOCK_KERNEL(prim_filter_gauss_block3_replicate_f32_kernel, three, prim_border_replicate)
PRIM_GAUSS_BLOCK_KERNEL(prim_filter_gauss_block3_mirror_f32_kernel, three, prim_border_mirror)
PRIM_GAUSS_BLOCK_KERNEL(prim_filter_gauss_block5_const_f32_kernel, five, prim_border_const)
PRIM_GAUSS_BLOCK_KERNEL(prim_filter_gauss_block5_replicate_f32_kernel, five, prim_border_replicate)
PRIM_GAUSS_BLOCK_KERNEL(prim_filter_gauss_block5_mirror_f32_kernel, five, prim_border_mirror)
PRIM_GAUSS_BLOCK_KERNEL(prim_filter_gauss_block5_sym_const_f32_kernel, five_sym, prim_border_const)
PRIM_GAUSS_BLOCK_KERNEL(prim_filter_gauss_block5_sym_replicate_f32_kernel, five_sym, prim_border_replicate)
PRIM_GAUSS_BLOCK_KERNEL(prim_filter_gauss_block5_sym_mirror_f32_kernel, five_sym, prim_border_mirror)
#undef PRIM_GAUSS_BLOCK_KERNEL

const prim_filter_gauss_block_set prim_filter_gauss_block_kernels[3] = {
    {prim_filter_gauss_block3_const_f32_kernel, prim_filter_gauss_block3_replicate_f32_kernel,
     prim_filter_gauss_block3_mirror_f32_kernel},
    {prim_filter_gauss_block5_const_f32_kernel, prim_filter_gauss_block5_replicate_f32_kernel,
     prim_filter_gauss_block5_mirror_f32_kernel},
    {prim_filter_gauss_block5_sym_const_f32_kernel, prim_filter_gauss_block5_sym_replicate_f32_kernel,
     prim_filter_gauss_block5_sym_mirror_f32_kernel},
};

namespace {

prim_filter_gauss_block_kernel block_of(int set, int32_t kind)
{
    const prim_filter_gauss_block_set& s = prim_filter_gauss_block_kernels[set];
    return kind == prim_border_const ? s.const_kind : kind == prim_border_replicate ? s.replicate : s.mirror;
}

} // namespace

prim_status prim_filter_gauss_row3_f32(const float* src, int32_t src_step, float* const* dst_rows, uint8_t* work,
                                       prim_size size, const float* taps, int32_t anchor, int32_t border_type,
                                       float border_value)
{
    if (size.height < 1)
        return prim_status_ok;
    // The block form needs a row at least 11 wide, the anchor at the radius and no in-memory flag
    // in the high nibble. The low nibble picks the border kind.
    if (size.width >= 11 && anchor == 1 && (border_type & 0xF0) == 0) {
        // The row pad is the gap between rows: (step - width) floats, times 4 bytes.
        block_of(prim_filter_gauss_block_three,
                 border_type & 0xF)(src, dst_rows, size.width - 1, size.height, (src_step - size.width) * 4,
                                    &border_value, taps, PRIM_LEVEL_NS::prim_filter_gauss_cache_resident(size));
        return prim_status_ok;
    }
    return row_form<sum_form::three>(src, src_step, dst_rows, reinterpret_cast<float*>(work), size, taps, anchor,
                                     border_type, border_value);
}

prim_status prim_filter_gauss_row5_f32(const float* src, int32_t src_step, float* const* dst_rows, uint8_t* work,
                                       prim_size size, const float* taps, int32_t anchor, int32_t border_type,
                                       float border_value)
{
    if (size.height < 1)
        return prim_status_ok;
    // Symmetry is tested on the exact float values and picks the paired grouping in both forms.
    const bool sym = taps[0] == taps[4] && taps[1] == taps[3];
    if (size.width >= 17 && anchor == 2 && (border_type & 0xF0) == 0) {
        // Each tap is broadcast into four lanes, 16-byte aligned: the layout the block kernels and
        // scalar_taps read.
        alignas(16) float vectors[20];
        for (int k = 0; k < 5; ++k)
            for (int l = 0; l < 4; ++l)
                vectors[4 * k + l] = taps[k];
        block_of(sym ? prim_filter_gauss_block_five_sym : prim_filter_gauss_block_five,
                 border_type & 0xF)(src, dst_rows, size.width - 2, size.height, (src_step - size.width) * 4,
                                    &border_value, vectors, PRIM_LEVEL_NS::prim_filter_gauss_cache_resident(size));
        return prim_status_ok;
    }
    float* window = reinterpret_cast<float*>(work);
    if (sym)
        return row_form<sum_form::five_sym>(src, src_step, dst_rows, window, size, taps, anchor, border_type,
                                            border_value);
    return row_form<sum_form::five>(src, src_step, dst_rows, window, size, taps, anchor, border_type, border_value);
}

prim_status prim_filter_gauss_row_pass_f32(const float* src, int32_t src_step, float* const* dst_rows, prim_size size,
                                           const float* taps, int32_t kernel_size, int32_t anchor, int32_t border_type,
                                           uint8_t* work, float border_value)
{
    // The byte step becomes a float step; a step that is not a multiple of 4 is rounded down.
    const int32_t floats = src_step >> 2;
    // The work area is rounded up to a 32-byte boundary, so the usable part may start up to 31
    // bytes in.
    uint8_t* w = kv::align_up(work, 32);
    if (kernel_size == 3)
        return PRIM_LEVEL_NS::prim_filter_gauss_row3_f32(src, floats, dst_rows, w, size, taps, anchor, border_type,
                                                         border_value);
    if (kernel_size == 5)
        return PRIM_LEVEL_NS::prim_filter_gauss_row5_f32(src, floats, dst_rows, w, size, taps, anchor, border_type,
                                                         border_value);
    // Any other kernel size takes the any-size row pass, which reports success in every case.
    PRIM_LEVEL_NS::prim_filter_gauss_rown_f32(src, floats, dst_rows, reinterpret_cast<float*>(w), size, taps,
                                              border_type, border_value, kernel_size);
    return prim_status_ok;
}

PRIM_LEVEL_END
