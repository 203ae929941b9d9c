#include "primitives/filters/prim_filter_box_kernels.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "primitives/dispatch/prim_levels.h"

PRIM_LEVEL_BEGIN

namespace {

// Row sums are formed a chunk at a time into a small stack row and then
// folded into the column sums, so the horizontal and the vertical work each
// run as one tight loop and no work memory beyond the caller's is needed.
constexpr int64_t chunk = 512;

// Block sums of the wide classes, each in its fixed grouping.
inline float b4(const float* p)
{
    return (p[0] + p[1]) + (p[2] + p[3]);
}
inline float b3(const float* p)
{
    return p[0] + (p[1] + p[2]);
}
inline float d2(const float* p)
{
    return p[0] + p[1];
}
inline float e4(const float* p)
{
    return (p[0] + p[3]) + (p[1] + p[2]);
}
// count four-pixel blocks from p, added from the left (0 for none).
inline float blocks(const float* p, int64_t count)
{
    if (count == 0)
        return 0.0f;
    float c = b4(p);
    for (int64_t m = 1; m < count; ++m)
        c = c + b4(p + 4 * m);
    return c;
}

// ---- Row sums -------------------------------------------------------------
// A generator yields the row sums hs[x] of one window-area row, x = 0 .. w-1,
// in chunks that start at multiples of 4: begin() once per row, then run()
// over consecutive chunks. It reads only the row's w + mw - 1 pixels.

// Any width, one output at a time: P = s[0] + .. + s[mw - 2]; hs[x] = P +
// s[x + mw - 1]; P = hs[x] - s[x]. Width 1: the pixels themselves.
struct gen_generic {
    int64_t mw;
    float p = 0.0f;
    void begin(const float* s, bool)
    {
        if (mw == 1)
            return;
        p = s[0];
        for (int64_t i = 1; i < mw - 1; ++i)
            p = p + s[i];
    }
    void run(const float* s, int64_t x0, int64_t n, int64_t, float* out)
    {
        if (mw == 1) {
            std::memcpy(out, s + x0, static_cast<size_t>(n) * sizeof(float));
            return;
        }
        for (int64_t i = 0; i < n; ++i) {
            const int64_t x = x0 + i;
            const float h = p + s[x + mw - 1];
            out[i] = h;
            p = h - s[x];
        }
    }
};

// Widths 3, 5 and 7: every row sum from its own pixels. Width 7: the first
// four outputs of a row pair their first four pixels; further on, the first
// four pixels are the previous group's three-pixel head plus one.
template <int Width>
struct gen_fixed {
    int64_t mw;
    void begin(const float*, bool) { }
    void run(const float* s, int64_t x0, int64_t n, int64_t, float* out)
    {
        const float* p = s + x0;
        if constexpr (Width == 3) {
            for (int64_t i = 0; i < n; ++i)
                out[i] = (p[i] + p[i + 1]) + p[i + 2];
        } else if constexpr (Width == 5) {
            for (int64_t i = 0; i < n; ++i)
                out[i] = (p[i] + p[i + 1]) + ((p[i + 2] + p[i + 3]) + p[i + 4]);
        } else {
            int64_t i = 0;
            for (; i < n && x0 + i < 4; ++i)
                out[i] = ((p[i] + p[i + 1]) + (p[i + 2] + p[i + 3])) + ((p[i + 4] + p[i + 5]) + p[i + 6]);
            for (; i < n; ++i)
                out[i] = (((p[i] + p[i + 1]) + p[i + 2]) + p[i + 3]) + ((p[i + 4] + p[i + 5]) + p[i + 6]);
        }
    }
};
using gen_w3 = gen_fixed<3>;
using gen_w5 = gen_fixed<5>;
using gen_w7 = gen_fixed<7>;

// The wide classes carry one value per lane (x mod 4) from each group of
// four outputs to the next. A rule gives the lane's start, its row sum and
// the carried value of the next group (p points at window column x).
// Class 0 (mw = 4q) carries the row sum itself.
struct rule_4k0 {
    static float start(const float* p, int64_t mw) { return blocks(p, mw / 4); }
    static float sum(float c, const float*, int64_t) { return c; }
    static float next(float, float h, const float* p, int64_t mw) { return (h - b4(p)) + b4(p + mw); }
};
// Class 1 (mw = 4q + 1) carries the sum of the window's first mw - 1 pixels.
struct rule_4k1 {
    static float start(const float* p, int64_t mw) { return blocks(p, mw / 4); }
    static float sum(float c, const float* p, int64_t mw) { return c + p[mw - 1]; }
    static float next(float, float h, const float* p, int64_t mw) { return (h - b4(p)) + b3(p + mw); }
};
// Class 1 in the last window-area row, which is read exactly: the first
// mw - 4 pixels are carried and the last four join as one block.
struct rule_4k1_last {
    static float start(const float* p, int64_t mw)
    {
        const int64_t q = mw / 4;
        return blocks(p, q - 1) + p[4 * q - 4];
    }
    static float sum(float c, const float* p, int64_t mw) { return c + e4(p + mw - 4); }
    static float next(float, float h, const float* p, int64_t) { return h - b4(p); }
};
// Class 2 (mw = 4q + 2) carries the first mw - 2 pixels (0 for width 2).
struct rule_4k2 {
    static float start(const float* p, int64_t mw) { return blocks(p, mw / 4); }
    static float sum(float c, const float* p, int64_t mw) { return c + d2(p + mw - 2); }
    static float next(float, float h, const float* p, int64_t mw) { return (h + d2(p + mw)) - b4(p); }
};
// Class 3 (mw = 4k + 3, k >= 2) carries the first mw - 3 pixels.
struct rule_4k3 {
    static float start(const float* p, int64_t mw) { return blocks(p, mw / 4); }
    static float sum(float c, const float* p, int64_t mw)
    {
        const int64_t l = mw - 3;
        return (c + p[l + 2]) + (p[l] + p[l + 1]);
    }
    static float next(float, float h, const float* p, int64_t mw) { return (h + p[mw]) - b4(p); }
};

template <class Rule, class LastRule = Rule>
struct gen_lanes {
    int64_t mw;
    float c[4] = {};
    bool last = false;

    void begin(const float* s, bool last_row)
    {
        last = last_row;
        for (int l = 0; l < 4; ++l)
            c[l] = last ? LastRule::start(s + l, mw) : Rule::start(s + l, mw);
    }
    void run(const float* s, int64_t x0, int64_t n, int64_t w, float* out)
    {
        if (last)
            run_with<LastRule>(s, x0, n, w, out);
        else
            run_with<Rule>(s, x0, n, w, out);
    }

    template <class R>
    void run_with(const float* s, int64_t x0, int64_t n, int64_t w, float* out)
    {
        const int64_t end = x0 + n;
        int64_t x = x0;
        // Whole groups whose successor is also whole: four lanes at once,
        // carried in locals that no store can alias.
        float v[4] = {c[0], c[1], c[2], c[3]};
        for (; x + 4 <= end && x + 8 <= w; x += 4) {
            float* o = out + (x - x0);
            for (int l = 0; l < 4; ++l) {
                const float h = R::sum(v[l], s + x + l, mw);
                o[l] = h;
                v[l] = R::next(v[l], h, s + x + l, mw);
            }
        }
        for (int l = 0; l < 4; ++l)
            c[l] = v[l];
        // The row's end: a lane moves on only while its next output exists,
        // so nothing past the window area is read.
        for (; x < end; ++x) {
            const int l = static_cast<int>(x & 3);
            const float h = R::sum(c[l], s + x, mw);
            out[x - x0] = h;
            if (x + 4 < w)
                c[l] = R::next(c[l], h, s + x, mw);
        }
    }
};

using gen_4k0 = gen_lanes<rule_4k0>;
using gen_4k1 = gen_lanes<rule_4k1, rule_4k1_last>;
using gen_4k2 = gen_lanes<rule_4k2>;
using gen_4k3 = gen_lanes<rule_4k3>;

// ---- Column sums ----------------------------------------------------------

// One-row masks in place, the generic sums: the outputs overwrite pixels
// that later windows of the row still drop, so the last mw window values
// read are kept in a circular store of mw floats (store[i mod mw] holds
// window column i) and the leaving value comes from there. The arithmetic
// is gen_generic's: S = v(0) + .. + v(mw - 2), then per output
// h = S + v(x + mw - 1), out = h * r, S = h - v(x).
void single_row_inplace(const float* origin, int64_t sstep, float* out, int64_t ostep, int64_t w, int64_t h, int64_t mw,
                        float r, float* store)
{
    for (int64_t y = 0; y < h; ++y) {
        const float* s = origin + y * sstep;
        float* o = out + y * ostep;
        float sum = 0.0f;
        if (mw > 1) {
            sum = s[0];
            for (int64_t i = 1; i < mw - 1; ++i)
                sum = sum + s[i];
            std::memcpy(store, s, static_cast<size_t>(mw - 1) * sizeof(float));
        }
        int64_t enter = mw - 1, leave = 0; // store slots of v(x + mw - 1) and v(x)
        for (int64_t x = 0; x < w; ++x) {
            const float e = s[x + mw - 1];
            store[enter] = e;
            const float t = mw > 1 ? sum + e : e;
            o[x] = t * r;
            sum = t - store[leave];
            enter = enter + 1 == mw ? 0 : enter + 1;
            leave = leave + 1 == mw ? 0 : leave + 1;
        }
    }
}

template <bool Aligned>
inline float* rowp(float* p)
{
    if constexpr (Aligned)
        return static_cast<float*>(__builtin_assume_aligned(p, 16));
    else
        return p;
}

// One region: window-area rows from `origin` (sstep floats apart), outputs
// into `out` rows (ostep floats apart). Out of place the row sums and the
// accumulator live in the output rows; in place in ring slots j mod K of
// `pitch` floats. The row plan and its arithmetic are the same either way:
// A = hs_0 + .. + hs_{mh-2} from the top, then per output row y
// T = A + hs_{y+mh-1}, out = T * r, A = T - hs_y.
// The row sums of window-area row `s`, a chunk of columns at a time into
// `hs`, each chunk handed to apply(x0, n) while it is there.
template <class Gen, class Apply>
inline void sweep_row(Gen& gen, float* hs, const float* s, bool last, int64_t w, Apply&& apply)
{
    gen.begin(s, last);
    for (int64_t x0 = 0; x0 < w; x0 += chunk) {
        const int64_t n = std::min(chunk, w - x0);
        gen.run(s, x0, n, w, hs);
        apply(x0, n);
    }
}

// One-row masks: each output row is its row sums times r.
template <class Gen, bool InPlace>
void box_single_rows(const float* origin, int64_t sstep, float* out, int64_t ostep, int64_t w, int64_t h, int64_t mw,
                     float r, float* ring)
{
    if constexpr (InPlace && std::is_same_v<Gen, gen_generic>) {
        single_row_inplace(origin, sstep, out, ostep, w, h, mw, r, ring);
        return;
    }
    Gen gen{mw};
    alignas(64) float hs[chunk];
    for (int64_t y = 0; y < h; ++y) {
        const float* s = origin + y * sstep;
        if constexpr (InPlace) {
            // Outside the four-lane kernels' preconditions (mh >= 2):
            // sum from a copy of the row's window area.
            std::memcpy(ring, s, static_cast<size_t>(w + mw - 1) * sizeof(float));
            s = ring;
        }
        float* o = out + y * ostep;
        sweep_row(gen, hs, s, false, w, [&](int64_t x0, int64_t n) {
            float* d = o + x0;
            for (int64_t i = 0; i < n; ++i)
                d[i] = hs[i] * r;
        });
    }
}

template <class Gen, bool InPlace, bool Aligned>
void box_run(const float* origin, int64_t sstep, float* out, int64_t ostep, int64_t w, int64_t h, int64_t mw,
             int64_t mh, float* ring, int64_t pitch)
{
    const float r = 1.0f / (static_cast<float>(mw) * static_cast<float>(mh));
    if (mh == 1) {
        box_single_rows<Gen, InPlace>(origin, sstep, out, ostep, w, h, mw, r, ring);
        return;
    }
    Gen gen{mw};
    alignas(64) float hs[chunk];
    auto sweep = [&](const float* s, bool last, auto&& apply) { sweep_row(gen, hs, s, last, w, apply); };
    auto src_row = [&](int64_t j) { return origin + j * sstep; };
    auto out_row = [&](int64_t y) { return out + y * ostep; };

    const int64_t k = std::min(mh, h);
    const int64_t last = h + mh - 2;
    auto slot = [&](int64_t j) -> float* {
        if constexpr (InPlace)
            return ring + (j % k) * pitch;
        else
            return out + j * ostep;
    };
    float* acc = slot(k - 1);

    { // Window-area row 0 starts the accumulator.
        float* s0 = slot(0);
        sweep(src_row(0), last == 0, [&](int64_t x0, int64_t n) {
            float* a = rowp<Aligned>(acc + x0);
            float* d = rowp<Aligned>(s0 + x0);
            for (int64_t i = 0; i < n; ++i) {
                d[i] = hs[i];
                a[i] = hs[i];
            }
        });
    }
    for (int64_t j = 1; j <= k - 2; ++j) { // kept: a later window drops them
        float* sj = slot(j);
        sweep(src_row(j), j == last, [&](int64_t x0, int64_t n) {
            float* a = rowp<Aligned>(acc + x0);
            float* d = rowp<Aligned>(sj + x0);
            for (int64_t i = 0; i < n; ++i) {
                d[i] = hs[i];
                a[i] = a[i] + hs[i];
            }
        });
    }
    for (int64_t j = std::max<int64_t>(1, k - 1); j <= mh - 2; ++j) { // only when h < mh
        sweep(src_row(j), j == last, [&](int64_t x0, int64_t n) {
            float* a = rowp<Aligned>(acc + x0);
            for (int64_t i = 0; i < n; ++i)
                a[i] = a[i] + hs[i];
        });
    }
    // Output rows but the last. While the window's bottom row still lies
    // above the region's last row sums, the accumulator moves down a slot
    // (the entering row sums take the old slot, to be dropped mh rows
    // later); after that it stays where it is.
    for (int64_t y = 0; y <= h - 2; ++y) {
        const bool moves = y < h - mh;
        float* old = slot(y);
        float* next = !moves ? acc : InPlace ? old : out_row(y + mh);
        float* o = out_row(y);
        sweep(src_row(y + mh - 1), y + mh - 1 == last, [&](int64_t x0, int64_t n) {
            float* a = rowp<Aligned>(acc + x0);
            float* ho = rowp<Aligned>(old + x0);
            float* nx = rowp<Aligned>(next + x0);
            float* d = rowp<Aligned>(o + x0);
            for (int64_t i = 0; i < n; ++i) {
                const float t = a[i] + hs[i];
                const float leaving = ho[i];
                if (moves)
                    a[i] = hs[i];
                nx[i] = t - leaving;
                d[i] = t * r;
            }
        });
        acc = next;
    }
    {
        float* o = out_row(h - 1);
        sweep(src_row(last), true, [&](int64_t x0, int64_t n) {
            float* a = rowp<Aligned>(acc + x0);
            float* d = rowp<Aligned>(o + x0);
            for (int64_t i = 0; i < n; ++i)
                d[i] = (a[i] + hs[i]) * r;
        });
    }
}

template <class Gen, bool Aligned>
void separate(const float* src, int32_t src_step, float* dst, int32_t dst_step, prim_size size, prim_size mask)
{
    if (mask.width == 1 && mask.height == 1)
        return;
    box_run<Gen, false, Aligned>(src, src_step / 4, dst, dst_step / 4, size.width, size.height, mask.width, mask.height,
                                 nullptr, 0);
}

template <class Gen, bool Aligned>
void inplace(float* srcdst, int32_t step, prim_size size, prim_size mask, float* ring)
{
    if (mask.width == 1 && mask.height == 1)
        return;
    const int64_t st = step / 4;
    const int64_t ax = (mask.width - 1) / 2, ay = (mask.height - 1) / 2;
    const int64_t w = size.width;
    const int64_t pitch = std::is_same_v<Gen, gen_generic> ? w : (w + 3) & ~int64_t{3};
    box_run<Gen, true, Aligned>(srcdst - ay * st - ax, st, srcdst, st, w, size.height, mask.width, mask.height, ring,
                                pitch);
}

} // namespace

// The named kernels: each an instance of one of the two templates.
#define BOX_KERNEL(name, gen, aligned)                                                                                 \
    void name(PRIM_BOX_KERNEL_ARGS)                                                                                    \
    {                                                                                                                  \
        separate<gen, aligned>(src, src_step, dst, dst_step, size, mask);                                              \
    }
#define BOX_INPLACE_KERNEL(name, gen, aligned)                                                                         \
    void name(PRIM_BOX_INPLACE_KERNEL_ARGS)                                                                            \
    {                                                                                                                  \
        inplace<gen, aligned>(srcdst, step, size, mask, ring);                                                         \
    }

BOX_KERNEL(prim_filter_box_f32_kernel, gen_generic, false)
BOX_KERNEL(prim_filter_box_f32_kernel_4k0_a, gen_4k0, true)
BOX_KERNEL(prim_filter_box_f32_kernel_4k0_u, gen_4k0, false)
BOX_KERNEL(prim_filter_box_f32_kernel_4k1_a, gen_4k1, true)
BOX_KERNEL(prim_filter_box_f32_kernel_4k1_u, gen_4k1, false)
BOX_KERNEL(prim_filter_box_f32_kernel_4k2_u, gen_4k2, false)
// The box filter's own kernels serve both alignments; the aligned form of
// class 2 is the one beside prim_filter_box_f32_kernel_4k2_u.
BOX_KERNEL(prim_filter_box_sum3_f32, gen_w3, false)
BOX_KERNEL(prim_filter_box_sum5_f32, gen_w5, false)
BOX_KERNEL(prim_filter_box_sum7_f32, gen_w7, false)
BOX_KERNEL(prim_filter_box_sum4k2_f32, gen_4k2, true)
BOX_KERNEL(prim_filter_box_sum4k3_f32, gen_4k3, false)

BOX_INPLACE_KERNEL(prim_filter_box_inplace_f32_kernel, gen_generic, false)
BOX_INPLACE_KERNEL(prim_filter_box_inplace_f32_kernel_4k0_a, gen_4k0, true)
BOX_INPLACE_KERNEL(prim_filter_box_inplace_f32_kernel_4k0_u, gen_4k0, false)
BOX_INPLACE_KERNEL(prim_filter_box_inplace_f32_kernel_4k1_a, gen_4k1, true)
BOX_INPLACE_KERNEL(prim_filter_box_inplace_f32_kernel_4k1_u, gen_4k1, false)
BOX_INPLACE_KERNEL(prim_filter_box_inplace_f32_kernel_4k2_u, gen_4k2, false)
BOX_INPLACE_KERNEL(prim_filter_box_sum3_inplace_f32, gen_w3, false)
BOX_INPLACE_KERNEL(prim_filter_box_sum5_inplace_f32, gen_w5, false)
BOX_INPLACE_KERNEL(prim_filter_box_sum7_inplace_f32, gen_w7, false)
BOX_INPLACE_KERNEL(prim_filter_box_sum4k2_inplace_f32, gen_4k2, true)
BOX_INPLACE_KERNEL(prim_filter_box_sum4k3_inplace_f32, gen_4k3, false)

#undef BOX_KERNEL
#undef BOX_INPLACE_KERNEL

PRIM_LEVEL_END
