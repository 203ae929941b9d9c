#include "primitives/filters/prim_filter_median.h"

#include <algorithm>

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
// Equal values are never exchanged.
inline float exchange_median(float* v, int32_t n)
{
    for (int32_t p = 0; p < n - n / 2; ++p) {
        const int32_t len = n - p;
        for (int32_t k = 0; k < (len - 1) / 2; ++k) {
            if (v[2 * k + 1] > v[2 * k])
                std::swap(v[2 * k], v[2 * k + 1]);
            if (v[2 * k + 2] > v[2 * k + 1])
                std::swap(v[2 * k + 1], v[2 * k + 2]);
        }
        if ((len - 1) % 2 == 1 && v[len - 1] > v[len - 2])
            std::swap(v[len - 2], v[len - 1]);
    }
    return v[n / 2];
}

// 5 x 5 (local array) and every other mask (scratch): the window gathered
// row by row, then sorted partially.
template <bool local>
void sort_kernel(const float* src, int64_t src_step, float* dst, int64_t dst_step, prim_size size, prim_size mask,
                 float* scratch)
{
    const int32_t hw = (mask.width - 1) / 2, hh = (mask.height - 1) / 2;
    const int32_t n = mask.width * mask.height;
    float window[25];
    float* v = local ? window : scratch;
    for (int64_t y = 0; y < size.height; ++y) {
        float* d = row_of(dst, dst_step, y);
        for (int64_t x = 0; x < size.width; ++x) {
            int32_t k = 0;
            for (int32_t dy = -hh; dy <= hh; ++dy) {
                const float* s = row_of(src, src_step, y + dy) + x;
                for (int32_t dx = -hw; dx <= hw; ++dx)
                    v[k++] = s[dx];
            }
            d[x] = exchange_median(v, n);
        }
    }
}

constexpr kernel_fn prim_filter_median_kernels[7] = {
    line_kernel<3, true>, line_kernel<5, true>, line_kernel<3, false>, line_kernel<5, false>,
    kernel_3x3,           sort_kernel<true>,    sort_kernel<false>,
};
constexpr int32_t general_kernel = 6;

// The general kernel's scratch: up32(mw * mh * e) bytes, doubled for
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
    const int64_t row_bytes = up32(int64_t{size.width} * 4);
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
    const bordered_source bs{src, ss, size.width, size.height, border, border_value};

    if (mask.width >= size.width || mask.height >= size.height) {
        // Whole-image layout: one bordered copy of the image; the kernel's
        // scratch follows it.
        unsigned char* scratch = buffer + up32(int64_t{size.width + 2 * hw} * (size.height + 2 * hh) * 4);
        filter_whole_bordered(bs, dst, ds, hw, hh, reinterpret_cast<float*>(buffer),
                              [&](const float* s, int64_t s_step, float* d, int64_t d_step, prim_size region) {
                                  prim_filter_median_run(s, s_step, d, d_step, region, mask, k, scratch);
                              });
        return prim_status_ok;
    }

    // Strip layout: the in-place row blocks (only when src = dst) and the
    // general kernel's scratch lie in front of the strip areas; every run
    // takes the buffer start as its scratch (the strips are done before the
    // interior needs the row blocks).
    unsigned char* p = buffer;
    if (src == dst)
        p += 2 * mask.height * up32(int64_t{size.width} * 4);
    if (k == general_kernel)
        p += general_scratch(mask, 4);
    filter_by_strips(bs, dst, ds, hw, hh, p,
                     [&](const float* s, int64_t s_step, float* d, int64_t d_step, prim_size region) {
                         prim_filter_median_run(s, s_step, d, d_step, region, mask, k, buffer);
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
