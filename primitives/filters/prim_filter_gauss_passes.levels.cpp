/*
 * Runs the Gaussian filter's any-size passes for one level. row_pass filters each source row into
 * its table row, building bordered windows through prim_filter_gauss_row_span only for the outputs
 * near the row's ends, and reading the source directly for the interior. col_pass combines n
 * consecutive table rows into each output row. Fixed three- and five-tap forms pair equal outer
 * taps; a general form accumulates tap by tap.
 */
#include "primitives/filters/prim_filter_gauss_passes.h"

#include <algorithm>

#include "primitives/dispatch/prim_levels.h"
#include "primitives/image/prim_image_strips.h"

PRIM_LEVEL_BEGIN

namespace {

// The sum of one output over the n values from s[0] on, in tap order.
inline float tap_sum(const float* s, const float* t, int64_t n)
{
    float acc = t[0] * s[0];
    for (int64_t k = 1; k < n; ++k)
        acc = acc + t[k] * s[k];
    return acc;
}

void row_pass(const float* src, int64_t src_step, float* const* rows, float* work, prim_size size, const float* taps,
              int32_t border, float value, int64_t n)
{
    // a is the radius: output x's window starts at position x - a.
    const int64_t a = n / 2, w = size.width;
    // Window positions [-a, n - 1) for the left outputs and
    // [w - n + 1, w + n - a - 1) for the right ones; a row narrower than the
    // kernel takes one window over [-a, w + n - a - 1).
    const bool wide = w >= n;
    // Worked numbers: n = 7 and w = 10 give a = 3 and a left window over positions -3 .. 5 (9
    // floats). The right window starts at 4 and spans 9 floats. Interior outputs are 3 .. 6 and
    // right outputs 7 .. 9. Together the windows use at most 3n - 3 floats of work.
    const int64_t left_len = wide ? a + n - 1 : w + n - 1;
    const int64_t right_start = w - n + 1;
    float* left_win = work;
    float* right_win = work + left_len;
    for (int64_t r = 0; r < size.height; ++r) {
        const float* s = src + r * src_step;
        float* d = rows[r];
        PRIM_LEVEL_NS::prim_filter_gauss_row_span(s, w, -a, left_len, border, value, left_win);
        if (!wide) {
            // Narrow row: left_win[x] is position x - a, so this single window covers every
            // output.
            for (int64_t x = 0; x < w; ++x)
                d[x] = tap_sum(left_win + x, taps, n);
            continue;
        }
        PRIM_LEVEL_NS::prim_filter_gauss_row_span(s, w, right_start, 2 * n - a - 2, border, value, right_win);
        for (int64_t x = 0; x < a; ++x)
            d[x] = tap_sum(left_win + x, taps, n);
        // The interior straight from the source row, tap by tap over the
        // row: the same order of additions per output.
        const int64_t last = w - n + a; // the last interior output
        // The last interior output's final tap lands on pixel w - 1, so no border value is read
        // here. d is both the output and the running sum, so rows[r] must not overlap the source
        // row.
        for (int64_t x = a; x <= last; ++x)
            d[x] = taps[0] * s[x - a];
        for (int64_t k = 1; k < n; ++k) {
            const float t = taps[k];
            const float* sk = s + k - a;
            for (int64_t x = a; x <= last; ++x)
                d[x] = d[x] + t * sk[x];
        }
        // The index is 0 for the first right output, whose window starts at right_start.
        for (int64_t x = last + 1; x < w; ++x)
            d[x] = tap_sum(right_win + (x - a - right_start), taps, n);
    }
}

template <int N>
void col_pass(const float* const* table, float* dst, int64_t dst_step, prim_size size, const float* t, int32_t n_dyn)
{
    // N fixes the tap count at compile time; n_dyn is read only by the general form (N = 0).
    const int32_t n = N ? N : n_dyn;
    const int64_t w = size.width;
    for (int64_t i = 0; i < size.height; ++i) {
        // Output row i uses table rows i .. i + n - 1, so the table holds size.height + n - 1
        // entries.
        const float* const* R = table + i;
        float* d = dst + i * dst_step;
        // The taps in locals, so the loops read only the rows.
        if constexpr (N == 3) {
            const float *r0 = R[0], *r1 = R[1], *r2 = R[2];
            const float t0 = t[0], t1 = t[1], t2 = t[2];
            // Equal outer taps share one multiply; adding their rows first rounds differently from
            // the unpaired grouping below.
            if (t0 == t2) {
                for (int64_t x = 0; x < w; ++x)
                    d[x] = r1[x] * t1 + (r0[x] + r2[x]) * t0;
            } else {
                for (int64_t x = 0; x < w; ++x)
                    d[x] = (r0[x] * t0 + r1[x] * t1) + r2[x] * t2;
            }
        } else if constexpr (N == 5) {
            const float *r0 = R[0], *r1 = R[1], *r2 = R[2], *r3 = R[3], *r4 = R[4];
            const float t0 = t[0], t1 = t[1], t2 = t[2], t3 = t[3], t4 = t[4];
            if (t0 == t4 && t1 == t3) {
                for (int64_t x = 0; x < w; ++x)
                    d[x] = ((r0[x] + r4[x]) * t0 + (r1[x] + r3[x]) * t1) + r2[x] * t2;
            } else {
                for (int64_t x = 0; x < w; ++x)
                    d[x] = (((r0[x] * t0 + r1[x] * t1) + r2[x] * t2) + r3[x] * t3) + r4[x] * t4;
            }
        } else {
            // General form: d starts as the first tap's products and gains one row's products per
            // tap.
            const float* r0 = R[0];
            for (int64_t x = 0; x < w; ++x)
                d[x] = r0[x] * t[0];
            for (int32_t k = 1; k < n; ++k) {
                const float* rk = R[k];
                const float tk = t[k];
                for (int64_t x = 0; x < w; ++x)
                    d[x] = d[x] + rk[x] * tk;
            }
        }
    }
}

} // namespace

void prim_filter_gauss_row_span(const float* row, int64_t width, int64_t first, int64_t count, int32_t border,
                                float value, float* out)
{
    // The row is described as a one-row image. The border value is passed by address, and the
    // parameter stays valid for the call.
    const prim_strips::bordered_source line{row, 4, int32_t(width), 1, border, &value};
    // count * 4 bytes is the stride of one row of count floats in out.
    prim_strips::build_bordered_block(line, 0, first, 1, int32_t(count), out, count * 4);
}

void prim_filter_gauss_rown_f32(const float* src, int64_t src_step, float* const* rows, float* work, prim_size size,
                                const float* taps, int32_t border_type, float border_value, int32_t kernel_size)
{
    row_pass(src, src_step, rows, work, size, taps, border_type, border_value, kernel_size);
}

void prim_filter_gauss_col3_f32(const float* const* table, float* dst, int64_t dst_step, prim_size size,
                                const float* taps)
{
    col_pass<3>(table, dst, dst_step, size, taps, 3);
}

void prim_filter_gauss_col5_f32(const float* const* table, float* dst, int64_t dst_step, prim_size size,
                                const float* taps)
{
    col_pass<5>(table, dst, dst_step, size, taps, 5);
}

void prim_filter_gauss_coln_f32(const float* const* table, float* dst, int64_t dst_step, prim_size size,
                                const float* taps, int32_t kernel_size)
{
    col_pass<0>(table, dst, dst_step, size, taps, kernel_size);
}

PRIM_LEVEL_END
