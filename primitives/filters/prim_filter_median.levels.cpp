#include "primitives/filters/prim_filter_median.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include <immintrin.h>

#include "primitives/dispatch/prim_levels.h"
#include "primitives/image/prim_image_strips.h"

PRIM_LEVEL_BEGIN

using namespace prim_strips;

namespace {

// Minimum and maximum as strict comparisons, written so that the compiler
// maps them onto the packed min/max instructions of every level.
inline float lo2(float a, float b)
{
    return b < a ? b : a;
}
inline float hi2(float a, float b)
{
    return a < b ? b : a;
}
inline float med3(float a, float b, float c)
{
    return lo2(hi2(c, lo2(a, b)), hi2(a, b));
}
inline float med5(float a, float b, float c, float d, float e)
{
    const float lo = hi2(lo2(a, b), lo2(c, d));
    const float hi = lo2(hi2(a, b), hi2(c, d));
    return lo2(hi2(lo, hi), hi2(e, lo2(lo, hi)));
}

// Every kernel: src is the centre of the first output pixel's window; one
// float written per region pixel; only the general kernel uses scratch.
using kernel_fn = void (*)(const float* src, int64_t src_step, float* dst, int64_t dst_step, prim_size size,
                           prim_size mask, float* scratch);

// Masks one pixel wide or high: the median of three or five values in a
// column (vertical) or in a row.
template <int taps, bool vertical>
void line_kernel(const float* src, int64_t src_step, float* dst, int64_t dst_step, prim_size size, prim_size, float*)
{
    constexpr int half = taps / 2;
    for (int64_t y = 0; y < size.height; ++y) {
        const float* s = row_of(src, src_step, y);
        float* d = row_of(dst, dst_step, y);
        const float* p[taps];
        for (int t = 0; t < taps; ++t)
            p[t] = vertical ? row_of(s, src_step, t - half) : s + (t - half);
        for (int64_t x = 0; x < size.width; ++x) {
            if constexpr (taps == 3)
                d[x] = med3(p[0][x], p[1][x], p[2][x]);
            else
                d[x] = med5(p[0][x], p[1][x], p[2][x], p[3][x], p[4][x]);
        }
    }
}

// 3 x 3: each column of three is sorted once and shared by the three windows
// that contain it; a window's median is then the median of the largest
// column minimum, the median of the column medians and the smallest column
// maximum. Branch-free throughout.
void kernel_3x3(const float* src, int64_t src_step, float* dst, int64_t dst_step, prim_size size, prim_size, float*)
{
    constexpr int64_t chunk = 256;
    float lo[chunk + 2], mi[chunk + 2], hi[chunk + 2];
    for (int64_t y = 0; y < size.height; ++y) {
        const float* r1 = row_of(src, src_step, y);
        const float* r0 = row_of(r1, src_step, -1);
        const float* r2 = row_of(r1, src_step, 1);
        float* d = row_of(dst, dst_step, y);
        for (int64_t x0 = 0; x0 < size.width; x0 += chunk) {
            const int64_t n = std::min<int64_t>(chunk, size.width - x0);
            for (int64_t j = 0; j < n + 2; ++j) {
                const float a = r0[x0 - 1 + j], b = r1[x0 - 1 + j], c = r2[x0 - 1 + j];
                lo[j] = lo2(lo2(a, b), c);
                mi[j] = med3(a, b, c);
                hi[j] = hi2(hi2(a, b), c);
            }
            for (int64_t j = 0; j < n; ++j) {
                const float l = hi2(hi2(lo[j], lo[j + 1]), lo[j + 2]);
                const float m = med3(mi[j], mi[j + 1], mi[j + 2]);
                const float h = lo2(lo2(hi[j], hi[j + 1]), hi[j + 2]);
                d[x0 + j] = med3(l, m, h);
            }
        }
    }
}

// Partial exchange sort: pass p carries the smallest value of the prefix of
// length n - p to its end; after n - n/2 passes index n/2 holds the median.
// Equal values are never exchanged. The sequence of exchanges does not
// depend on the values, so it runs on plain floats or, lane by lane, on
// vectors of neighbouring windows: each exchange keeps a pair or swaps it
// on the same strict comparison, which gives every lane the bits (NaN and
// signed zeros included) that the one-window sort gives.
template <typename V>
inline void exchange(V& a, V& b)
{
    const V hi = b > a ? b : a;
    const V lo = b > a ? a : b;
    a = hi;
    b = lo;
}

template <typename V>
inline V exchange_median(V* v, int32_t n)
{
    for (int32_t p = 0; p < n - n / 2; ++p) {
        const int32_t len = n - p;
        for (int32_t k = 0; k < (len - 1) / 2; ++k) {
            exchange(v[2 * k], v[2 * k + 1]);
            exchange(v[2 * k + 1], v[2 * k + 2]);
        }
        if ((len - 1) % 2 == 1)
            exchange(v[len - 2], v[len - 1]);
    }
    return v[n / 2];
}

// Neighbouring windows side by side, one per lane, as wide as the level's
// registers (the results do not depend on the width).
#if PRIM_LEVEL >= 4
constexpr int lanes = 16;
#elif PRIM_LEVEL >= 2
constexpr int lanes = 8;
#else
constexpr int lanes = 4;
#endif
typedef float lane_floats __attribute__((vector_size(lanes * 4)));

inline lane_floats load_lanes(const float* p)
{
    lane_floats v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Orders a pair (larger first) by minimum and maximum: right for values
// that are not NaN, and the right value for zeros, though not necessarily
// the sign the exchange above would leave. The 5 x 5 kernel uses it only
// where neither can matter.
inline void order_pair(lane_floats& a, lane_floats& b)
{
#if PRIM_LEVEL >= 4
    const lane_floats hi = _mm512_maskz_max_ps(0xFFFF, a, b), lo = _mm512_maskz_min_ps(0xFFFF, a, b);
#elif PRIM_LEVEL >= 2
    const lane_floats hi = _mm256_max_ps(a, b), lo = _mm256_min_ps(a, b);
#else
    const lane_floats hi = _mm_max_ps(a, b), lo = _mm_min_ps(a, b);
#endif
    a = hi;
    b = lo;
}

// The partial exchange sort with n known at compile time, as a list of the
// exchanges' first indices, so that a window of vectors stays in registers.
template <int n>
struct exchange_schedule {
    static constexpr int count()
    {
        int c = 0;
        for (int p = 0; p < n - n / 2; ++p)
            c += 2 * ((n - p - 1) / 2) + ((n - p - 1) % 2);
        return c;
    }
    static constexpr std::array<int, count()> firsts()
    {
        std::array<int, count()> f{};
        int c = 0;
        for (int p = 0; p < n - n / 2; ++p) {
            const int len = n - p;
            for (int k = 0; k < (len - 1) / 2; ++k) {
                f[c++] = 2 * k;
                f[c++] = 2 * k + 1;
            }
            if ((len - 1) % 2 == 1)
                f[c++] = len - 2;
        }
        return f;
    }
    static constexpr std::array<int, count()> list = firsts();

    // exact: the strict exchange of every value; else order_pair.
    template <bool exact, typename V, size_t... I>
    static V median(V* v, std::index_sequence<I...>)
    {
        if constexpr (exact)
            (exchange(v[list[I]], v[list[I] + 1]), ...);
        else
            (order_pair(v[list[I]], v[list[I] + 1]), ...);
        return v[n / 2];
    }
    template <bool exact, typename V>
    static V median(V* v)
    {
        return median<exact>(v, std::make_index_sequence<count()>());
    }
};

// Windows of at most this many values go lane by lane through a local
// array; larger ones one by one through the scratch area.
constexpr int32_t max_lane_window = 225;

// The window of the pixel whose centre is s, row by row, into v.
template <typename V, typename Load>
inline void gather(const float* s, int64_t src_step, int32_t hw, int32_t hh, V* v, Load load)
{
    int32_t k = 0;
    for (int32_t dy = -hh; dy <= hh; ++dy) {
        const float* r = row_of(s, src_step, dy);
        for (int32_t dx = -hw; dx <= hw; ++dx)
            v[k++] = load(r + dx);
    }
}

inline float load_one(const float* p)
{
    return *p;
}

// One row of windows by the exchange sort, from column x on: groups of
// `lanes` neighbouring pixels at once (when the window fits the local
// array), the rest one by one. local: 5 x 5 with its fixed exchange list.
template <bool local>
void exchange_row(const float* s, int64_t src_step, float* d, int64_t x, int64_t width, prim_size mask, float* scratch)
{
    const int32_t hw = local ? 2 : (mask.width - 1) / 2, hh = local ? 2 : (mask.height - 1) / 2;
    const int32_t n = local ? 25 : mask.width * mask.height;
    float window[25];
    float* v = local ? window : scratch;
    lane_floats lane_window[local ? 25 : max_lane_window];
    if (local || n <= max_lane_window) {
        for (; x + lanes <= width; x += lanes) {
            gather(s + x, src_step, hw, hh, lane_window, load_lanes);
            const lane_floats m =
                local ? exchange_schedule<25>::median<true>(lane_window) : exchange_median(lane_window, n);
            std::memcpy(d + x, &m, sizeof m);
        }
    }
    for (; x < width; ++x) {
        gather(s + x, src_step, hw, hh, v, load_one);
        d[x] = exchange_median(v, n);
    }
}

// Every mask without a kernel of its own.
void general_kernel_fn(const float* src, int64_t src_step, float* dst, int64_t dst_step, prim_size size, prim_size mask,
                       float* scratch)
{
    for (int64_t y = 0; y < size.height; ++y)
        exchange_row<false>(row_of(src, src_step, y), src_step, row_of(dst, dst_step, y), 0, size.width, mask, scratch);
}

// Sorts five values ascending: the smaller of each pair goes first.
constexpr int sort5_pairs[9][2] = {{0, 1}, {3, 4}, {2, 4}, {2, 3}, {0, 3}, {0, 2}, {1, 4}, {1, 3}, {1, 2}};

// 5 x 5. The median's value does not depend on how it is found, and only
// two things make the exchange sort's bits differ from the value alone: a
// NaN in the window, and a median of zero (either sign may come out). So
// the kernel finds the value by a shorter network and hands windows where
// either may occur to the exchange sort:
// - each column of five is sorted once, for all five windows that hold it;
// - in a window, sorting each rank across its five columns leaves it sorted
//   both ways, and then the six entries left of the anti-diagonal band
//   (row + column <= 2) lie at or below the median and the six right of it
//   (>= 6) at or above; the median is the seventh smallest of the thirteen
//   entries of the band;
// - a chunk of a row whose columns hold a NaN, and a group of lanes with a
//   zero result, are computed again by the exchange sort.
void kernel_5x5(const float* src, int64_t src_step, float* dst, int64_t dst_step, prim_size size, prim_size mask,
                float* scratch)
{
    constexpr int64_t chunk = 256;
    float ranks[5][chunk + 4];
    for (int64_t y = 0; y < size.height; ++y) {
        const float* s = row_of(src, src_step, y);
        float* d = row_of(dst, dst_step, y);
        const float* rows[5];
        for (int k = 0; k < 5; ++k)
            rows[k] = row_of(s, src_step, k - 2);
        for (int64_t x0 = 0; x0 < size.width; x0 += chunk) {
            const int64_t n = std::min<int64_t>(chunk, size.width - x0);
            int32_t nan = 0;
            for (int64_t j = 0; j < n + 4; ++j) {
                float v[5];
                for (int k = 0; k < 5; ++k) {
                    v[k] = rows[k][x0 - 2 + j];
                    nan |= int32_t(v[k] != v[k]);
                }
                for (const auto& p : sort5_pairs) {
                    const float lo = std::min(v[p[0]], v[p[1]]), hi = std::max(v[p[0]], v[p[1]]);
                    v[p[0]] = lo;
                    v[p[1]] = hi;
                }
                for (int k = 0; k < 5; ++k)
                    ranks[k][j] = v[k];
            }
            int64_t j = 0;
            if (!nan) {
                for (; j + lanes <= n; j += lanes) {
                    lane_floats m[5][5];
                    for (int r = 0; r < 5; ++r) {
                        for (int c = 0; c < 5; ++c)
                            m[r][c] = load_lanes(ranks[r] + j + c);
                        // The same network across the columns.
                        for (const auto& p : sort5_pairs)
                            order_pair(m[r][p[1]], m[r][p[0]]);
                    }
                    lane_floats band[13] = {m[0][3], m[0][4], m[1][2], m[1][3], m[1][4], m[2][1], m[2][2],
                                            m[2][3], m[3][0], m[3][1], m[3][2], m[4][0], m[4][1]};
                    const lane_floats med = exchange_schedule<13>::median<false>(band);
                    const auto zero = med == lane_floats{};
                    bool any_zero = false;
                    for (int l = 0; l < lanes; ++l)
                        any_zero = any_zero || zero[l] != 0;
                    if (any_zero)
                        exchange_row<true>(s + x0, src_step, d + x0, j, j + lanes, mask, scratch);
                    else
                        std::memcpy(d + x0 + j, &med, sizeof med);
                }
            }
            exchange_row<true>(s + x0, src_step, d + x0, j, n, mask, scratch);
        }
    }
}

constexpr kernel_fn prim_filter_median_kernels[7] = {
    line_kernel<3, true>, line_kernel<5, true>, line_kernel<3, false>, line_kernel<5, false>,
    kernel_3x3,           kernel_5x5,           general_kernel_fn,
};
constexpr int32_t general_kernel = 6;

// The general kernel's scratch: mw * mh * e bytes rounded up to a multiple of 32, doubled for
// two-byte elements; none for the masks with kernels of their own.
int64_t general_scratch(prim_size mask, int64_t e)
{
    const bool own = (mask.width == 1 && (mask.height == 1 || mask.height == 3 || mask.height == 5)) ||
                     (mask.height == 1 && (mask.width == 3 || mask.width == 5)) ||
                     (mask.width == 3 && mask.height == 3) || (mask.width == 5 && mask.height == 5);
    if (own)
        return 0;
    return int64_t(
        (kv::byte_count(uint64_t(mask.width)) * uint64_t(mask.height) * uint64_t(e == 2 ? 8 : 4)).round_up(32).value());
}

bool bad_mask(prim_size mask)
{
    return mask.width < 1 || mask.height < 1 || mask.width % 2 == 0 || mask.height % 2 == 0;
}

// Runs kernel k over a region. In place, the region goes in blocks of mh
// rows through two row buffers at the start of scratch: a block is written
// back only after the next block, whose windows reach into it, has been
// computed.
void prim_filter_median_run(const float* src, int64_t src_step, float* dst, int64_t dst_step, prim_size size,
                            prim_size mask, int32_t k, unsigned char* scratch)
{
    const kernel_fn kernel = prim_filter_median_kernels[k];
    if (static_cast<const void*>(src) != static_cast<const void*>(dst)) {
        kernel(src, src_step, dst, dst_step, size, mask, reinterpret_cast<float*>(scratch));
        return;
    }
    const int32_t mh = mask.height;
    const int64_t row_bytes = kv::round_up(int64_t{size.width} * 4, 32);
    float* bufs[2] = {reinterpret_cast<float*>(scratch), reinterpret_cast<float*>(scratch + mh * row_bytes)};
    float* kscratch = reinterpret_cast<float*>(scratch + 2 * mh * row_bytes);
    const int32_t blocks = size.height / mh, rest = size.height % mh;
    auto filter_block = [&](int32_t first, int32_t rows, float* into) {
        kernel(row_of(src, src_step, first), src_step, into, row_bytes, {size.width, rows}, mask, kscratch);
    };
    auto write_back = [&](int32_t first, int32_t rows, const float* from) {
        copy_rows_f32(from, row_bytes, row_of(dst, dst_step, first), dst_step, size.width, rows);
    };
    if (blocks == 0) {
        filter_block(0, rest, bufs[0]);
        write_back(0, rest, bufs[0]);
        return;
    }
    filter_block(0, mh, bufs[0]);
    for (int32_t b = 1; b < blocks; ++b) {
        filter_block(b * mh, mh, bufs[b & 1]);
        write_back((b - 1) * mh, mh, bufs[(b - 1) & 1]);
    }
    if (rest > 0)
        filter_block(blocks * mh, rest, bufs[blocks & 1]);
    write_back((blocks - 1) * mh, mh, bufs[(blocks - 1) & 1]);
    if (rest > 0)
        write_back(blocks * mh, rest, bufs[blocks & 1]);
}

} // namespace

prim_status prim_filter_median_buffer_size(prim_size size, prim_size mask, int32_t data_type, int32_t channels,
                                           int32_t* buffer_size)
{
    if (!buffer_size)
        return prim_status_null_pointer;
    if (size.width < 1 || size.height < 1)
        return prim_status_bad_size;
    if (bad_mask(mask))
        return prim_status_bad_mask_size;
    if (channels != 1 && channels != 3 && channels != 4)
        return prim_status_channel_count;
    const bool one = channels == 1;
    if (data_type != prim_type_u8 && data_type != prim_type_u16 && data_type != prim_type_s16 &&
        !(one && data_type == prim_type_f32))
        return prim_status_bad_data_type;
    const uint64_t w = uint64_t(size.width), h = uint64_t(size.height);
    const uint64_t mw = uint64_t(mask.width), mh = uint64_t(mask.height);
    const uint64_t hw = (mw - 1) / 2, hh = (mh - 1) / 2;
    const bool strips = w > mw && h > mh;
    using kv::byte_count;
    byte_count bytes;
    if (one) {
        const uint64_t e = data_type == prim_type_u8 ? 1 : data_type == prim_type_f32 ? 4 : 2;
        const uint64_t g = uint64_t(general_scratch(mask, int64_t(e)));
        // Two row blocks for an in-place run: the strip layout always holds
        // them; the whole-image layout needs them too when all four sides are
        // in memory (or implied by a one-pixel mask side) and src = dst.
        const byte_count row_blocks = byte_count(2) * mh * (byte_count(w) * e).round_up(32);
        if (strips) {
            bytes =
                g + row_blocks + 2 * (byte_count(w) * hh * e).round_up(32) + 2 * (byte_count(h) * hw * e).round_up(32) +
                std::max(byte_count(w + mw - 1) * (mh + hh) * e, byte_count(mw + hw) * (h + mh - 1) * e).round_up(32);
        } else {
            bytes = g + row_blocks + (byte_count(w + mw - 1) * (h + mh - 1) * e).round_up(32);
        }
    } else {
        const uint64_t c = uint64_t(channels);
        const byte_count m =
            strips ? std::max(byte_count(w + mw - 1) * (mh + hh - 1), byte_count(mw + hw - 1) * (h + mh - 1))
                   : byte_count(w + mw - 1) * (h + mh - 1);
        if (data_type == prim_type_u8) {
            bytes = (c * m).round_up(32);
        } else {
            bytes = (byte_count(2) * c * m).round_up(32);
            if (mw > 5 || mh > 5 || mw + mh == 8)
                bytes = bytes + byte_count(mw) * mh * 8;
        }
    }
    return bytes.store(buffer_size);
}

prim_status prim_filter_median_f32(const float* src, int32_t src_step, float* dst, int32_t dst_step, prim_size size,
                                   prim_size mask, int32_t border_type, float border_value, uint8_t* buffer)
{
    if (!src || !dst || !buffer)
        return prim_status_null_pointer;
    if (size.width < 1 || size.height < 1)
        return prim_status_bad_size;
    if (src_step % 4 != 0 || dst_step % 4 != 0)
        return prim_status_step_alignment;
    // Rows that overlap one another cannot be an image.
    if (int64_t{src_step} < int64_t{size.width} * 4 || int64_t{dst_step} < int64_t{size.width} * 4)
        return prim_status_bad_step;
    if (bad_mask(mask))
        return prim_status_bad_mask_size;
    if (!border_word_ok(border_type, border_kinds({prim_border_replicate, prim_border_const})))
        return prim_status_bad_border;

    const int64_t ss = src_step, ds = dst_step;
    if (mask.width == 1 && mask.height == 1) {
        if (src != dst)
            copy_rows_f32(src, ss, dst, ds, size.width, size.height);
        return prim_status_ok;
    }

    int32_t border = border_type;
    int32_t k;
    if (mask.width == 1) {
        border |= prim_border_in_mem_left | prim_border_in_mem_right;
        k = mask.height == 3 ? 0 : mask.height == 5 ? 1 : general_kernel;
    } else if (mask.height == 1) {
        border |= prim_border_in_mem_top | prim_border_in_mem_bottom;
        k = mask.width == 3 ? 2 : mask.width == 5 ? 3 : general_kernel;
    } else if (mask.width == 3 && mask.height == 3) {
        k = 4;
    } else if (mask.width == 5 && mask.height == 5) {
        k = 5;
    } else {
        k = general_kernel;
    }

    if ((border & prim_border_in_mem_all) == prim_border_in_mem_all) {
        prim_filter_median_run(src, ss, dst, ds, size, mask, k, buffer);
        return prim_status_ok;
    }

    const int32_t hw = (mask.width - 1) / 2, hh = (mask.height - 1) / 2;
    const bordered_source bs{src, ss, size.width, size.height, border, &border_value};

    if (mask.width >= size.width || mask.height >= size.height) {
        // Whole-image layout: one bordered copy of the image; the kernel's
        // scratch follows it.
        unsigned char* scratch = buffer + kv::round_up(int64_t{size.width + 2 * hw} * (size.height + 2 * hh) * 4, 32);
        filter_whole_bordered(bs, dst, ds, hw, hh, buffer,
                              [&](const void* s, int64_t s_step, void* d, int64_t d_step, prim_size region) {
                                  prim_filter_median_run(static_cast<const float*>(s), s_step, static_cast<float*>(d),
                                                         d_step, region, mask, k, scratch);
                              });
        return prim_status_ok;
    }

    // Strip layout: the in-place row blocks (only when src = dst) and the
    // general kernel's scratch lie in front of the strip areas; every run
    // takes the buffer start as its scratch (the strips are done before the
    // interior needs the row blocks).
    unsigned char* p = buffer;
    if (src == dst)
        p += 2 * mask.height * kv::round_up(int64_t{size.width} * 4, 32);
    if (k == general_kernel)
        p += general_scratch(mask, 4);
    filter_by_strips(bs, dst, ds, hw, hh, p,
                     [&](const void* s, int64_t s_step, void* d, int64_t d_step, prim_size region) {
                         prim_filter_median_run(static_cast<const float*>(s), s_step, static_cast<float*>(d), d_step,
                                                region, mask, k, buffer);
                     });
    return prim_status_ok;
}

PRIM_LEVEL_END

PRIM_DISPATCHED(prim_status, prim_filter_median_buffer_size,
                (prim_size size, prim_size mask, int32_t data_type, int32_t channels, int32_t* buffer_size),
                (size, mask, data_type, channels, buffer_size))
PRIM_DISPATCHED(prim_status, prim_filter_median_f32,
                (const float* src, int32_t src_step, float* dst, int32_t dst_step, prim_size size, prim_size mask,
                 int32_t border_type, float border_value, uint8_t* buffer),
                (src, src_step, dst, dst_step, size, mask, border_type, border_value, buffer))
