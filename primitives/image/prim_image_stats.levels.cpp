#include "primitives/image/prim_image_stats.h"

#include <cfloat>
#include <cstring>

#include "primitives/dispatch/prim_levels.h"
#include "primitives/image/prim_image_kernels.h"
#include "primitives/image/prim_plane_view.h"

PRIM_LEVEL_BEGIN

namespace {

using kv::load_sample;
using kv::row_of;
using kv::store_sample;

// The four single-precision vector accumulators of one row of the sum.
struct sum_lanes {
    float a[4][4] = {};

    // Rows need not start on a float boundary: load through memcpy.
    void add(int acc, const float* p, int count)
    {
        for (int k = 0; k < count; ++k) {
            float v;
            std::memcpy(&v, p + k, sizeof v);
            a[acc][k] = a[acc][k] + v;
        }
    }
};

} // namespace

void prim_threshold_gt_val_f32_kernel(const float* src, int32_t src_step, float* dst, int32_t dst_step, int32_t width,
                                      int32_t height, const float* threshold, const float* value, int32_t)
{
    const float t = *threshold, v = *value;
    for (int64_t y = 0; y < height; ++y) {
        const float* s = row_of(src, src_step, y);
        float* d = row_of(dst, dst_step, y);
        for (int64_t x = 0; x < width; ++x) {
            const float e = load_sample<float>(s, x);
            store_sample(d, x, e > t ? v : e);
        }
    }
}

void prim_threshold_lt_gt_val_f32_kernel(const float* src, int32_t src_step, float* dst, int32_t dst_step,
                                         int32_t width, int32_t height, const float* threshold_gt,
                                         const float* value_gt, const float* threshold_lt, const float* value_lt)
{
    const float tg = *threshold_gt, vg = *value_gt, tl = *threshold_lt, vl = *value_lt;
    for (int64_t y = 0; y < height; ++y) {
        const float* s = row_of(src, src_step, y);
        float* d = row_of(dst, dst_step, y);
        for (int64_t x = 0; x < width; ++x) {
            const float e = load_sample<float>(s, x);
            const bool not_above = !(tg < e);
            const bool not_below = tl <= e; // false for NaN
            store_sample(d, x, !not_above ? vg : (!not_below ? vl : e));
        }
    }
}

// The order of additions is fixed, so the result is the same bits wherever
// it runs: per row, elements go into 4 x 4 single-precision lanes by the plan
// below (it depends on the row start's alignment), the lanes are folded to
// two floats and each is added to its own double accumulator.
void prim_sum_f32_kernel(const float* src, int32_t step, int32_t width, int32_t height, double* sum)
{
    double d0 = 0.0, d1 = 0.0;
    for (int64_t y = 0; y < height; ++y) {
        const float* p = row_of(src, step, y);
        int64_t n = width;
        sum_lanes l;
        const uintptr_t addr = reinterpret_cast<uintptr_t>(p);
        if (addr % 4 != 0) {
            for (; n >= 4; n -= 4, p += 4)
                l.add(0, p, 4);
            if (n >= 2) {
                l.add(3, p, 2);
                p += 2;
                n -= 2;
            }
            if (n == 1)
                l.add(2, p, 1);
        } else {
            const int64_t h = 4 - static_cast<int64_t>(addr % 16) / 4;
            if (addr % 16 != 0 && n >= h) {
                if (h >= 2) {
                    l.add(0, p, 2);
                    p += 2;
                }
                if (h % 2 == 1) {
                    l.add(1, p, 1);
                    p += 1;
                }
                n -= h;
            }
            for (; n >= 16; n -= 16, p += 16)
                for (int acc = 0; acc < 4; ++acc)
                    l.add(acc, p + 4 * acc, 4);
            if (n >= 8) {
                l.add(0, p, 4);
                l.add(1, p + 4, 4);
                p += 8;
                n -= 8;
            }
            if (n >= 4) {
                l.add(2, p, 4);
                p += 4;
                n -= 4;
            }
            if (n >= 2) {
                l.add(3, p, 2);
                p += 2;
                n -= 2;
            }
            if (n == 1)
                l.add(2, p, 1);
        }
        float r[4];
        for (int k = 0; k < 4; ++k)
            r[k] = (l.a[0][k] + l.a[1][k]) + (l.a[2][k] + l.a[3][k]);
        const float r0 = r[0] + r[2], r1 = r[1] + r[3];
        d0 += double{r0};
        d1 += double{r1};
    }
    *sum = d0 + d1;
}

// A comparison with a NaN takes the element, as the processor's min and max
// instructions do; with finite data the order does not matter.
void prim_minmax_f32_kernel(const float* src, int32_t step, int32_t width, int32_t height, float* min, float* max)
{
    float lo = FLT_MAX, hi = -FLT_MAX;
    for (int64_t y = 0; y < height; ++y) {
        const float* p = row_of(src, step, y);
        for (int64_t x = 0; x < width; ++x) {
            const float e = load_sample<float>(p, x);
            lo = lo < e ? lo : e;
            hi = hi > e ? hi : e;
        }
    }
    *min = lo;
    *max = hi;
}

namespace {

// The checks and the call of the out-of-place threshold, which the in-place
// one shares.
prim_status threshold_lt_gt_checked(const float* src, int32_t src_step, float* dst, int32_t dst_step, prim_size size,
                                    float threshold_lt, float value_lt, float threshold_gt, float value_gt)
{
    if (!src || !dst)
        return prim_status_null_pointer;
    if (size.width < 1 || size.height < 1)
        return prim_status_bad_size;
    if (src_step < 1 || dst_step < 1)
        return prim_status_bad_step;
    // A NaN threshold would let a pixel meet both replacement rules.
    if (!(threshold_lt <= threshold_gt))
        return prim_status_threshold_order;
    PRIM_LEVEL_NS::prim_threshold_lt_gt_val_f32_kernel(src, src_step, dst, dst_step, size.width, size.height,
                                                       &threshold_gt, &value_gt, &threshold_lt, &value_lt);
    return prim_status_ok;
}

} // namespace

prim_status prim_threshold_gt_val_inplace_f32(float* srcdst, int32_t step, prim_size size, float threshold, float value)
{
    if (!srcdst)
        return prim_status_null_pointer;
    if (size.width < 1 || size.height < 1)
        return prim_status_bad_size;
    if (step < 1)
        return prim_status_bad_step;
    PRIM_LEVEL_NS::prim_threshold_gt_val_f32_kernel(srcdst, step, srcdst, step, size.width, size.height, &threshold,
                                                    &value, 1);
    return prim_status_ok;
}

prim_status prim_threshold_lt_gt_val_inplace_f32(float* srcdst, int32_t step, prim_size size, float threshold_lt,
                                                 float value_lt, float threshold_gt, float value_gt)
{
    return threshold_lt_gt_checked(srcdst, step, srcdst, step, size, threshold_lt, value_lt, threshold_gt, value_gt);
}

PRIM_LEVEL_END

PRIM_DISPATCHED(prim_status, prim_threshold_gt_val_inplace_f32,
                (float* srcdst, int32_t step, prim_size size, float threshold, float value),
                (srcdst, step, size, threshold, value))
PRIM_DISPATCHED(prim_status, prim_threshold_lt_gt_val_inplace_f32,
                (float* srcdst, int32_t step, prim_size size, float threshold_lt, float value_lt, float threshold_gt,
                 float value_gt),
                (srcdst, step, size, threshold_lt, value_lt, threshold_gt, value_gt))

#if PRIM_LEVEL_ONCE

extern "C" prim_status prim_threshold_lt_gt_val_f32(const float* src, int32_t src_step, float* dst, int32_t dst_step,
                                                    prim_size size, float threshold_lt, float value_lt,
                                                    float threshold_gt, float value_gt)
{
    return prim_l0::threshold_lt_gt_checked(src, src_step, dst, dst_step, size, threshold_lt, value_lt, threshold_gt,
                                            value_gt);
}

extern "C" prim_status prim_sum_f32(const float* src, int32_t step, prim_size size, double* sum, int32_t hint)
{
    if (!src || !sum)
        return prim_status_null_pointer;
    if (size.width < 1 || size.height < 1)
        return prim_status_bad_size;
    if (hint != prim_hint_accurate) {
        prim_l0::prim_sum_f32_kernel(src, step, size.width, size.height, sum);
        return prim_status_ok;
    }
    // Accurate: double throughout, in two running sums carried over the
    // rows, E of the even and O of the odd positions of each row. Blocks of
    // 16 go into two-lane accumulators (even pairs spread over four, odd
    // pairs into one), folded after the row's last block; the order of
    // every addition is fixed.
    double even = 0.0, odd = 0.0;
    const int64_t pairs = size.width / 2;
    const int64_t blocked = pairs >= 8 ? 16 * (pairs / 8) : 0;
    for (int64_t y = 0; y < size.height; ++y) {
        const auto* p = reinterpret_cast<const unsigned char*>(kv::row_of(src, step, y));
        auto px = [p](int64_t i) {
            float v;
            std::memcpy(&v, p + 4 * i, sizeof v);
            return double{v};
        };
        if (blocked > 0) {
            double a[2] = {even, 0.0}, b[2] = {}, c[2] = {}, d[2] = {}, q[2] = {odd, 0.0};
            for (int64_t i = 0; i < blocked; i += 16) {
                a[0] += px(i);
                a[1] += px(i + 2);
                b[0] += px(i + 4);
                b[1] += px(i + 6);
                c[0] += px(i + 8);
                c[1] += px(i + 10);
                d[0] += px(i + 12);
                d[1] += px(i + 14);
                for (int64_t k = 1; k < 16; k += 4) {
                    q[0] += px(i + k);
                    q[1] += px(i + k + 2);
                }
            }
            const double s0 = (a[0] + b[0]) + (c[0] + d[0]);
            const double s1 = (a[1] + b[1]) + (c[1] + d[1]);
            even = s0 + s1;
            odd = q[0] + q[1];
        }
        for (int64_t j = blocked / 2; j < pairs; ++j) {
            even += px(2 * j);
            odd += px(2 * j + 1);
        }
        if (size.width % 2 == 1)
            even += px(size.width - 1);
    }
    *sum = odd + even;
    return prim_status_ok;
}

#endif // PRIM_LEVEL_ONCE
