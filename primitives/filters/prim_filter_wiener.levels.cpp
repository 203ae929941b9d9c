/*
 * Implements one level of the adaptive Wiener filter. The checked entries validate their
 * arguments, then wiener() finds the value range of the covered block, optionally estimates the
 * noise term in a first pass, and in a second pass turns each row's window sums into mean and
 * deviation rows that prim_filter_wiener_output applies. The window sums live in two generations
 * of 16-byte aligned rows in the caller's buffer. Each prim_filter_wiener_rows call reads one
 * generation and fills the other for the next row, so rows must come in order from 0, and sums are
 * rebuilt from the source only at row 0.
 */
#include "primitives/filters/prim_filter_wiener.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "primitives/dispatch/checked_size.h"
#include "primitives/dispatch/prim_levels.h"
#include "primitives/filters/prim_filter_wiener_rows.h"
#include "primitives/image/prim_image_kernels.h"
#include "primitives/image/prim_image_memory.h"
#include "primitives/image/prim_plane_view.h"
#include "primitives/vector/prim_vec_stats.h"

PRIM_LEVEL_BEGIN

prim_status prim_filter_wiener_buffer_size(prim_size size, prim_size mask, int32_t channels, int32_t* buffer_size);

namespace {

// Levels and noise terms below this are "none": a level asks for an
// estimate, a noise term leaves the image as it is.
constexpr float tiny = 1.1920929e-07f; // 2^-23

// The window sums of row 0, straight from the source.
void first_row_sums(const float* src, int64_t st, int64_t w, int64_t mw, int64_t mh, float* s, float* q, int64_t span)
{
    // Sums the mh x mw window at column p straight from the source, row by row; used for columns 0
    // to 3, and for every column when the image is narrower than four.
    auto direct = [&](int64_t p) {
        float a = 0.0f, b = 0.0f;
        for (int64_t i = 0; i < mh; ++i)
            for (int64_t j = 0; j < mw; ++j) {
                const float v = src[i * st + p + j];
                a = a + v;
                b = b + v * v;
            }
        s[p] = a;
        q[p] = b;
    };
    if (w < 4) {
        for (int64_t p = 0; p < w; ++p)
            direct(p);
        return;
    }
    // The middle columns are accumulated with updates below, so their slots must start at zero;
    // span is one generation's length in floats.
    std::memset(s, 0, static_cast<size_t>(span) * sizeof(float));
    std::memset(q, 0, static_cast<size_t>(span) * sizeof(float));
    for (int64_t p = 0; p < 4; ++p)
        direct(p);
    // Column changes of the whole groups of four, then their running sum.
    const int64_t groups = w & ~int64_t{3};
    // For columns 4 up to groups - 1, each slot first collects over the mh rows the change from
    // the window one column left (column p - 1 leaving, p - 1 + mw entering). The loop after it
    // turns these changes into sums starting from column 3. Example: w = 9 gives groups = 8, so
    // columns 4 to 7 take this route and column 8 is finished by the tail loop.
    for (int64_t i = 0; i < mh; ++i) {
        const float* row = src + i * st;
        for (int64_t p = 4; p < groups; ++p) {
            const float out = row[p - 1], in = row[p - 1 + mw];
            s[p] = (s[p] - out) + in;
            q[p] = (q[p] - out * out) + in * in;
        }
    }
    for (int64_t p = 4; p < groups; ++p) {
        s[p] = s[p - 1] + s[p];
        q[p] = q[p - 1] + q[p];
    }
    // Columns past the last whole group, each built from its left neighbour's finished sum.
    for (int64_t p = groups; p < w; ++p) {
        float a = s[p - 1], b = q[p - 1];
        for (int64_t i = 0; i < mh; ++i) {
            const float out = src[i * st + p - 1], in = src[i * st + p - 1 + mw];
            a = (a - out) + in;
            b = (b - out * out) + in * in;
        }
        s[p] = a;
        q[p] = b;
    }
}

// The sums of the next row from this row's: the leaving row L (window row
// 0) out, the entering row E (window row mh) in.
void next_row_sums(const float* l, const float* e, int64_t w, int64_t mw, const float* s, const float* q, float* sn,
                   float* qn)
{
    // For mask widths 3 and 5, each column's change between the rows is computed once and the mw
    // changes under each window are summed explicitly. sn and qn hold these as scratch, which
    // needs w + mw - 1 floats; a row of (w + mw + 6) rounded down to 4 has room for them.
    if (mw == 3 || mw == 5) {
        // Per-column changes, then summed over the mask width directly.
        for (int64_t k = 0; k < w + mw - 1; ++k) {
            sn[k] = e[k] - l[k];
            qn[k] = e[k] * e[k] - l[k] * l[k];
        }
        if (mw == 3) {
            // Working in place is sound: sn[p] is written only after sn[p] to sn[p + mw - 1] are
            // read, and later columns read only from p + 1 upward, which is not yet written.
            for (int64_t p = 0; p < w; ++p) {
                sn[p] = (sn[p] + sn[p + 1]) + (sn[p + 2] + s[p]);
                qn[p] = (qn[p] + qn[p + 1]) + (qn[p + 2] + q[p]);
            }
        } else {
            for (int64_t p = 0; p < w; ++p) {
                sn[p] = (sn[p + 4] + s[p]) + ((sn[p] + sn[p + 1]) + (sn[p + 2] + sn[p + 3]));
                qn[p] = (qn[p + 4] + q[p]) + ((qn[p] + qn[p + 1]) + (qn[p + 2] + qn[p + 3]));
            }
        }
        return;
    }
    // Second differences, then the change of the first window carried along.
    for (int64_t k = 0; k + 1 < w; ++k) {
        sn[k] = ((l[k] - l[k + mw]) + e[k + mw]) - e[k];
        qn[k] = (e[k + mw] * e[k + mw] - e[k] * e[k]) - (l[k + mw] * l[k + mw] - l[k] * l[k]);
    }
    // d and d2 are the change of window 0 between the rows, summed directly over its mw columns.
    float d = 0.0f, d2 = 0.0f;
    for (int64_t j = 0; j < mw; ++j) {
        d = (d - l[j]) + e[j];
        d2 = (d2 - l[j] * l[j]) + e[j] * e[j];
    }
    for (int64_t p = 0; p < w; ++p) {
        // The second difference must be read before sn[p] is overwritten; the last column has
        // none, so 0 is used there.
        const float g = p + 1 < w ? sn[p] : 0.0f, g2 = p + 1 < w ? qn[p] : 0.0f;
        sn[p] = s[p] + d;
        qn[p] = q[p] + d2;
        d = d + g;
        d2 = d2 + g2;
    }
}

} // namespace

void prim_filter_wiener_rows(const float* window_row, int32_t src_step, const prim_size* mask, float* sum_row,
                             float* sq_row, int32_t gen_offset, const prim_size* dst_size, int32_t row,
                             const float* inv, const float* clamp)
{
    const int64_t w = dst_size->width, h = dst_size->height;
    const int64_t mw = mask->width, mh = mask->height;
    // The source step in whole floats; check() has already required it to be a multiple of 4.
    const int64_t st = src_step / 4;
    float* s = static_cast<float*>(__builtin_assume_aligned(sum_row, 16));
    float* q = static_cast<float*>(__builtin_assume_aligned(sq_row, 16));
    // Row 0 has no earlier generation to carry from, so its sums come from the source.
    if (row == 0)
        first_row_sums(window_row, st, w, mw, mh, s, q, std::abs(int64_t{gen_offset}) / 4);
    // The next row's sums need this row's raw sums, so they are built before the loop below
    // replaces S and Q with the mean and deviation sum. The last row has no successor and skips
    // this step.
    if (row < h - 1) {
        float* sn = reinterpret_cast<float*>(reinterpret_cast<unsigned char*>(s) + gen_offset);
        float* qn = reinterpret_cast<float*>(reinterpret_cast<unsigned char*>(q) + gen_offset);
        next_row_sums(window_row, window_row + mh * st, w, mw, s, q, sn, qn);
    }
    const float n_inv = *inv, lo = *clamp;
    for (int64_t p = 0; p < w; ++p) {
        const float m = s[p] * n_inv;
        float v = q[p] - (s[p] * s[p]) * n_inv;
        // The negated test sends a NaN deviation to the clamp as well. With the clamp at nu, the
        // output later never divides by less than nu; with clamp 0, rounding cannot leave a
        // negative deviation.
        if (!(v > lo))
            v = lo;
        s[p] = m;
        q[p] = v;
    }
}

void prim_filter_wiener_output(const float* src_row, const float* mean_row, const float* dev_row, float* dst_row,
                               const float* nu, int32_t width)
{
    if (width <= 0)
        return;
    const float n = *nu;
    const float* m = static_cast<const float*>(__builtin_assume_aligned(mean_row, 16));
    const float* v = static_cast<const float*>(__builtin_assume_aligned(dev_row, 16));
    // Pixels below the largest multiple of 8 use the refined-reciprocal form, the rest the plain
    // quotient. The two round differently, so a pixel's bits depend on which part it falls in.
    // Example: width 13 gives eights = 8, so pixels 0 to 7 are refined and pixels 8 to 12 plain.
    const int64_t eights = width & ~int32_t{7};
    // Groups of eight: a reciprocal estimate refined by one Newton step. The
    // estimate is the rounded quotient itself, which every level computes
    // alike (a hardware estimate differs between processors).
    for (int64_t x = 0; x < eights; ++x) {
        const float r = 1.0f / v[x];
        // One Newton step for 1 / v: r (2 - v r), written as 2r - v r r.
        const float r1 = (r + r) - (v[x] * r) * r;
        dst_row[x] = m[x] + ((v[x] - n) * r1) * (src_row[x] - m[x]);
    }
    for (int64_t x = eights; x < width; ++x)
        dst_row[x] = m[x] + (src_row[x] - m[x]) * ((v[x] - n) / v[x]);
}

namespace {

prim_status wiener(const float* src, int32_t src_step, float* dst, int32_t dst_step, prim_size size, prim_size mask,
                   prim_point anchor, float level, float* estimate_into, uint8_t* buffer)
{
    const int64_t w = size.width, h = size.height, mw = mask.width, mh = mask.height;
    int32_t bytes = 0;
    // check() has already validated size and mask, so a failing query here can only mean the byte
    // count overflowed; bytes is also the memset length below.
    if (PRIM_LEVEL_NS::prim_filter_wiener_buffer_size(size, mask, 1, &bytes) != prim_status_ok)
        return prim_status_buffer_too_large;
    // The covered block's height is handed to prim_minmax_f32 as an int32_t.
    if (!kv::byte_count(uint64_t(h + mh - 1)).fits_int32())
        return prim_status_bad_size;

    // 1 / N with N the integer window area, as a float.
    const float inv = 1.0f / static_cast<float>(mw * mh);
    // Top-left pixel of the covered block. Example: a 3 x 3 mask with anchor (1, 1) starts one row
    // above and one column left of pixel (0, 0); anchor (2, 2) starts at pixel (0, 0) itself.
    const float* area = kv::row_of(src, src_step, -(mh - 1 - anchor.y)) - (mw - 1 - anchor.x);
    float lo = 0.0f, hi = 0.0f;
    prim_minmax_f32(area, src_step, {static_cast<int32_t>(w + mw - 1), static_cast<int32_t>(h + mh - 1)}, &lo, &hi);
    const float range = hi - lo;
    const float range2 = range * range;

    // Zeroes the whole buffer, alignment slack included.
    std::memset(buffer, 0, static_cast<size_t>(bytes));
    const uintptr_t b = reinterpret_cast<uintptr_t>(buffer);
    float* rows = reinterpret_cast<float*>(buffer + ((16 - (b & 15)) & 15));
    // lq floats a row and four rows: the sum generations at rows and rows + lq, the square-sum
    // generations at rows + 2 lq and rows + 3 lq. Together that is the 16 lq + 15 bytes the size
    // query gives for one channel.
    const int64_t lq = (w + mw + 6) & ~int64_t{3};
    const int32_t first_offset = static_cast<int32_t>(lq * 4);

    // One pass of the row kernel; `each` sees every finished row.
    auto pass = [&](float clamp, auto&& each) {
        // Each pass restarts at generation 0. After each row, s and q step by offset to the
        // generation the kernel just filled, and the offset flips sign so the next call writes
        // back into the one just read.
        float* s = rows;
        float* q = rows + 2 * lq;
        int32_t offset = first_offset;
        for (int64_t y = 0; y < h; ++y) {
            PRIM_LEVEL_NS::prim_filter_wiener_rows(kv::row_of(area, src_step, y), src_step, &mask, s, q, offset, &size,
                                                   static_cast<int32_t>(y), &inv, &clamp);
            each(y, s, q);
            s += offset / 4;
            q += offset / 4;
            offset = -offset;
        }
    };

    float nu;
    // Estimation: a pass with clamp 0 takes each row's mean deviation sum V. Averaging these over
    // the h rows, all of equal width, gives the mean V over the image, which becomes nu itself.
    // The level written back divides that by N and by range², so nu = N range² level still holds.
    if (estimate_into) {
        double sum = 0;
        pass(0.0f, [&](int64_t, const float*, const float* v) {
            float mean = 0.0f;
            prim_vec_mean_f32(v, size.width, &mean, prim_hint_accurate);
            sum += mean;
        });
        nu = static_cast<float>(sum / static_cast<double>(h));
        // A constant block has no range and no noise: its level is 0 (not
        // 0 / 0), and so is its noise term, whatever rounding left in the
        // deviation sums; the image passes unchanged.
        if (range2 == 0.0f)
            nu = 0.0f;
        *estimate_into = range2 == 0.0f ? 0.0f : (inv * nu) / range2;
    } else {
        // Example: a 3 x 3 mask, range 2 and level 0.01 give nu = 3 * 4 * 3 * 0.01 = 0.36.
        nu = ((static_cast<float>(mh) * range2) * static_cast<float>(mw)) * level;
    }

    // A noise term below 2^-23 leaves the pixels as they are, so the second pass is skipped.
    if (nu < tiny) {
        PRIM_LEVEL_NS::prim_copy_f32(src, src_step, dst, dst_step, size);
        return prim_status_ok;
    }
    // The second pass clamps V at nu, so for finite V each pixel's factor (V - nu) / V lies in [0,
    // 1).
    pass(nu, [&](int64_t y, const float* m, const float* v) {
        PRIM_LEVEL_NS::prim_filter_wiener_output(kv::row_of(src, src_step, y), m, v, kv::row_of(dst, dst_step, y), &nu,
                                                 size.width);
    });
    return prim_status_ok;
}

// The checks both entries share, in their order.
prim_status check(const float* src, int32_t src_step, const float* dst, int32_t dst_step, prim_size size,
                  prim_size mask, prim_point anchor, const void* noise, const uint8_t* buffer)
{
    // Every failure returns before anything is written; the order decides which status a call with
    // several faults receives.
    if (!src || !dst || !noise || !buffer)
        return prim_status_null_pointer;
    if (size.width < 1 || size.height < 1)
        return prim_status_bad_size;
    if (mask.width < 2 || mask.height < 2)
        return prim_status_bad_mask_size;
    if (anchor.x < 0 || anchor.x >= mask.width || anchor.y < 0 || anchor.y >= mask.height)
        return prim_status_bad_anchor;
    if (src_step < 1 || dst_step < 1)
        return prim_status_bad_step;
    // The rows are addressed in whole floats; a step that is not one, or
    // that does not hold a row, would give wrong results silently.
    if (src_step % 4 != 0 || dst_step % 4 != 0)
        return prim_status_step_alignment;
    if (src_step / 4 < size.width || dst_step / 4 < size.width)
        return prim_status_bad_step;
    return prim_status_ok;
}

bool valid_level(float level)
{
    return level >= 0.0f && level < 1.0f; // NaN fails both
}

} // namespace

prim_status prim_filter_wiener_buffer_size(prim_size size, prim_size mask, int32_t channels, int32_t* buffer_size)
{
    if (!buffer_size)
        return prim_status_null_pointer;
    if (size.width < 1 || size.height < 1)
        return prim_status_bad_size;
    if (channels != 1 && channels != 3 && channels != 4)
        return prim_status_channel_count;
    if (mask.width < 2 || mask.height < 2)
        return prim_status_bad_mask_size;
    // Example: width 100 with a 3 x 3 mask and one channel gives 109, rounded down to 108, and 108
    // * 16 + 15 = 1743 bytes. For three or four channels the mask is not counted.
    const int64_t span = channels == 1 ? int64_t{size.width} + mask.width + 6 : int64_t{size.width} * channels + 6;
    const kv::byte_count bytes = kv::byte_count(uint64_t(span & ~int64_t{3})) * 16 + 15;
    if (!bytes.fits_int32())
        return prim_status_buffer_too_large;
    *buffer_size = static_cast<int32_t>(bytes.value());
    return prim_status_ok;
}

prim_status prim_filter_wiener_f32(const float* src, int32_t src_step, float* dst, int32_t dst_step, prim_size size,
                                   prim_size mask, prim_point anchor, float* noise, uint8_t* buffer)
{
    if (const prim_status st = check(src, src_step, dst, dst_step, size, mask, anchor, noise, buffer))
        return st;
    const float level = *noise;
    if (!valid_level(level))
        return prim_status_bad_noise_level;
    // A level of 0, or any level below 2^-23, passes the caller's pointer so the estimate is
    // written back; a larger level is used as given.
    return wiener(src, src_step, dst, dst_step, size, mask, anchor, level, level < tiny ? noise : nullptr, buffer);
}

prim_status prim_filter_wiener_given_f32(const float* src, int32_t src_step, float* dst, int32_t dst_step,
                                         prim_size size, prim_size mask, prim_point anchor, float noise,
                                         uint8_t* buffer)
{
    if (const prim_status st = check(src, src_step, dst, dst_step, size, mask, anchor, &noise, buffer))
        return st;
    if (!valid_level(noise))
        return prim_status_bad_noise_level;
    // Never estimates; a small given level gives a small nu, and once nu falls below 2^-23 the
    // image is copied.
    return wiener(src, src_step, dst, dst_step, size, mask, anchor, noise, nullptr, buffer);
}

PRIM_LEVEL_END

PRIM_DISPATCHED(prim_status, prim_filter_wiener_buffer_size,
                (prim_size size, prim_size mask, int32_t channels, int32_t* buffer_size),
                (size, mask, channels, buffer_size))
PRIM_DISPATCHED(prim_status, prim_filter_wiener_f32,
                (const float* src, int32_t src_step, float* dst, int32_t dst_step, prim_size size, prim_size mask,
                 prim_point anchor, float* noise, uint8_t* buffer),
                (src, src_step, dst, dst_step, size, mask, anchor, noise, buffer))
PRIM_DISPATCHED(prim_status, prim_filter_wiener_given_f32,
                (const float* src, int32_t src_step, float* dst, int32_t dst_step, prim_size size, prim_size mask,
                 prim_point anchor, float noise, uint8_t* buffer),
                (src, src_step, dst, dst_step, size, mask, anchor, noise, buffer))
