#include "primitives/convolution/prim_conv_rows.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "primitives/convolution/prim_conv_levels.h"
#include "primitives/dispatch/prim_levels.h"
#include "primitives/dispatch/prim_types.h"
#include "primitives/vector/prim_vec_convert.h"
#include "primitives/vector/prim_vec_kernels.h"

PRIM_LEVEL_BEGIN

namespace {

// The sample range as floats (exact for every sample type here).
template <typename T>
struct range {
    static constexpr float lo = float(std::numeric_limits<T>::min());
    static constexpr float hi = float(std::numeric_limits<T>::max());
};

// A sample as the work rows multiply it. Signed 16-bit samples meet taps
// prescaled by 2^-16, so they enter as s * 65536 (exact in float; the product
// is that of s and the unscaled tap).
template <typename T>
float widen(T v)
{
    if constexpr (std::is_same_v<T, int16_t>)
        return float(int32_t{v} * 65536);
    else
        return float(v);
}

// A pixel-by-pixel sum to a sample: saturated first, so that no conversion
// ever sees a value outside the sample range; then rounded in double (exact
// for any float) by the convolution record's mode. Not a number gives 0, as does
// a mode that no convolution record holds.
template <typename T>
T to_sample(float s, int32_t mode)
{
    if (s != s)
        return T(0);
    if (s >= range<T>::hi)
        return T(range<T>::hi);
    if (s <= range<T>::lo)
        return T(range<T>::lo);
    const double d = s;
    const double t = std::trunc(d);
    const double frac = d - t; // exact, same sign as d
    double r = 0.0;
    switch (mode) {
    case prim_round_zero:
        r = t;
        break;
    case prim_round_near: {
        const bool odd = std::fmod(t, 2.0) != 0.0;
        r = t;
        if (frac > 0.5 || (frac == 0.5 && odd))
            r = t + 1.0;
        else if (frac < -0.5 || (frac == -0.5 && odd))
            r = t - 1.0;
        break;
    }
    case prim_round_half_away:
        r = frac >= 0.5 ? t + 1.0 : frac <= -0.5 ? t - 1.0 : t;
        break;
    default:
        return T(0);
    }
    return T(int32_t(r));
}

// A work row to samples, rounded to nearest with ties to even and saturated.
void narrow(const float* row, uint8_t* out, int64_t n)
{
    prim_vec_convert_f32_u8(row, out, int32_t(n), prim_round_near, 0);
}
void narrow(const float* row, int16_t* out, int64_t n)
{
    prim_vec_convert_f32_s16(row, out, int32_t(n), prim_round_near, 0);
}
void narrow(const float* row, uint16_t* out, int64_t n)
{
    PRIM_LEVEL_NS::prim_vec_convert_f32_u16(row, out, int32_t(n), prim_round_near, 0);
}

// Taps of a kernel row go in passes of four from the left; a last pass takes
// 2, 3 or 5 so that no pass holds a single tap (kw >= 3).
int32_t group_size(int32_t remaining)
{
    return remaining == 2 || remaining == 3 || remaining == 5 ? remaining : 4;
}

// One pass of g taps (t0 onwards) over a sample: the products in tap order.
template <typename T, int C>
void products(const T* at, const float* taps, int32_t t0, int32_t g, float* p)
{
    for (int32_t k = 0; k < g; ++k)
        p[k] = taps[4 * (t0 + k)] * widen(at[int64_t{t0 + k} * C]);
}

float started(const float* p, int32_t g)
{
    float v = p[0];
    for (int32_t k = 1; k < g; ++k)
        v = v + p[k];
    return v;
}

// The running value first; in a five-tap pass of the two-row kernel it
// enters after the third product.
float added(float v, const float* p, int32_t g, bool late_five)
{
    if (g == 5 && late_five)
        return (((((p[0] + p[1]) + p[2]) + v) + p[3]) + p[4]);
    for (int32_t k = 0; k < g; ++k)
        v = v + p[k];
    return v;
}

// All kw products of the last n mod 4 samples, before the running value.
// The 8- and 16-bit unsigned forms add them to 0, so products that are all
// -0 (negative taps on zero samples) give +0; the signed form starts from
// the first product and keeps -0.
template <typename T, int C>
float whole_row(const T* at, const float* taps, int32_t kw)
{
    const float first = taps[0] * widen(at[0]);
    float v = std::is_same_v<T, int16_t> ? first : 0.0f + first;
    for (int32_t t = 1; t < kw; ++t)
        v = v + taps[4 * t] * widen(at[int64_t{t} * C]);
    return v;
}

// One window row times one tap row into a work row: started when row_index
// is 0, else added.
template <typename T, int C>
void row_kernel(const T* src, float* acc, int64_t n, const float* taps, int32_t kw, int32_t row_index)
{
    const int64_t body = n / 4 * 4;
    bool start = row_index == 0;
    float p[5];
    for (int32_t t0 = 0; t0 < kw;) {
        const int32_t g = group_size(kw - t0);
        for (int64_t s = 0; s < body; ++s) {
            products<T, C>(src + s, taps, t0, g, p);
            acc[s] = start ? started(p, g) : added(acc[s], p, g, false);
        }
        start = false;
        t0 += g;
    }
    for (int64_t s = body; s < n; ++s) {
        const float v = whole_row<T, C>(src + s, taps, kw);
        acc[s] = row_index == 0 ? v : v + acc[s];
    }
}

// One window row feeding two output rows: row j of the upper one (always
// added to a) and row j - 1 of the lower one (b started when j is 1).
template <typename T, int C>
void row_pair_kernel(const T* src, float* a, float* b, int64_t n, const float* taps_a, const float* taps_b, int32_t kw,
                     int32_t j)
{
    const int64_t body = n / 4 * 4;
    bool start_b = j == 1;
    float p[5], q[5];
    for (int32_t t0 = 0; t0 < kw;) {
        const int32_t g = group_size(kw - t0);
        for (int64_t s = 0; s < body; ++s) {
            products<T, C>(src + s, taps_a, t0, g, p);
            products<T, C>(src + s, taps_b, t0, g, q);
            a[s] = added(a[s], p, g, true);
            b[s] = start_b ? started(q, g) : added(b[s], q, g, true);
        }
        start_b = false;
        t0 += g;
    }
    for (int64_t s = body; s < n; ++s) {
        a[s] = whole_row<T, C>(src + s, taps_a, kw) + a[s];
        const float v = whole_row<T, C>(src + s, taps_b, kw);
        b[s] = j == 1 ? v : v + b[s];
    }
}

// Eight-bit samples, pixel by pixel: one channel keeps the odd columns of
// each kernel row in a partial sum folded in after the pairs; more channels
// add the products one at a time in row-major order.
template <int C>
float pixel_sum(const prim_conv_window<uint8_t, float>& g, const uint8_t* w, int32_t c)
{
    float s = 0.0f;
    for (int64_t j = 0; j < g.kh; ++j) {
        const uint8_t* row = w + j * g.src_stride + c;
        if constexpr (C == 1) {
            float o = 0.0f;
            for (int64_t k = 0; k < g.kw / 2; ++k) {
                s = s + g.tap(j, 2 * k) * float(row[2 * k]);
                o = o + g.tap(j, 2 * k + 1) * float(row[2 * k + 1]);
            }
            if (g.kw >= 2)
                s = s + o;
            if (g.kw & 1)
                s = s + g.tap(j, g.kw - 1) * float(row[g.kw - 1]);
        } else {
            for (int64_t i = 0; i < g.kw; ++i)
                s = s + g.tap(j, i) * float(row[i * C]);
        }
    }
    return s;
}

// Sixteen-bit samples, pixel by pixel: one channel sums the even and the odd
// kernel rows apart and joins them (an odd last row added tap by tap); more
// channels split each kernel row into even and odd columns.
template <int C, typename T>
float pixel_sum(const prim_conv_window<T, float>& g, const T* w, int32_t c)
{
    auto p = [&](int64_t j, int64_t i) { return g.tap(j, i) * float(w[j * g.src_stride + i * C + c]); };
    float s = 0.0f;
    if constexpr (C == 1) {
        float e = 0.0f, o = 0.0f;
        int64_t j = 0;
        for (; j + 1 < g.kh; j += 2)
            for (int64_t i = 0; i < g.kw; ++i) {
                e = e + p(j, i);
                o = o + p(j + 1, i);
            }
        s = e + o;
        if (j < g.kh)
            for (int64_t i = 0; i < g.kw; ++i)
                s = s + p(j, i);
    } else {
        for (int64_t j = 0; j < g.kh; ++j) {
            float e = s, o = 0.0f;
            int64_t i = 0;
            for (; i + 1 < g.kw; i += 2) {
                e = e + p(j, i);
                o = o + p(j, i + 1);
            }
            s = e + o;
            if (i < g.kw)
                s = s + p(j, i);
        }
    }
    return s;
}

// Whether the work rows may take the kernel: 16-bit data needs the tap
// magnitudes (as the work rows hold them) to sum within the sample range.
template <typename T>
bool taps_fit(const prim_conv_spec* spec, int64_t n)
{
    if constexpr (std::is_same_v<T, uint8_t>) {
        return true;
    } else {
        float sum = 0.0f;
        for (int64_t i = 0; i < n; ++i)
            sum = sum + std::fabs(spec->taps[4 * i]);
        return !(sum > range<T>::hi);
    }
}

template <typename T, int C>
int32_t rows_ftaps(const void* src, int32_t src_step, void* dst, int32_t dst_step, int32_t width, int32_t height,
                   const prim_conv_spec* spec, uint8_t* work)
{
    const prim_conv_window<T, float> g = prim_conv_window_of<T, C>(src, src_step, dst_step, spec, spec->kernel);
    const T* origin = g.origin;
    T* out = static_cast<T*>(dst);
    const int64_t len = int64_t{C} * width;
    constexpr int32_t vector_width = C == 1 ? 17 : C == 3 ? 6 : 5;

    if (g.kw < 3 || width < vector_width || !taps_fit<T>(spec, g.n)) {
        for (int64_t y = 0; y < height; ++y)
            for (int64_t x = 0; x < width; ++x)
                for (int32_t c = 0; c < C; ++c) {
                    const T* w = origin + y * g.src_stride + x * C;
                    out[y * g.dst_stride + x * C + c] = to_sample<T>(pixel_sum<C>(g, w, c), spec->round_mode);
                }
        return 0;
    }

    float* a = reinterpret_cast<float*>(work);
    float* b = a + (len + 3) / 4 * 4;
    auto tap_row = [&](int64_t j) { return spec->taps + 4 * g.kw * j; };
    auto window_row = [&](int64_t r) { return origin + r * g.src_stride; };
    int64_t y = 0;
    // Pairs of output rows: each inner window row is read once for both.
    for (; y + 1 < height; y += 2) {
        row_kernel<T, C>(window_row(y), a, len, tap_row(0), g.kw, 0);
        for (int32_t j = 1; j < g.kh; ++j)
            row_pair_kernel<T, C>(window_row(y + j), a, b, len, tap_row(j), tap_row(j - 1), g.kw, j);
        row_kernel<T, C>(window_row(y + g.kh), b, len, tap_row(g.kh - 1), g.kw, g.kh - 1);
        narrow(a, out + y * g.dst_stride, len);
        narrow(b, out + (y + 1) * g.dst_stride, len);
    }
    if (y < height) {
        for (int32_t j = 0; j < g.kh; ++j)
            row_kernel<T, C>(window_row(y + j), a, len, tap_row(j), g.kw, j);
        narrow(a, out + y * g.dst_stride, len);
    }
    return 0;
}

} // namespace

// The named row kernels: the templates above, which the drivers inline.
#define PRIM_CONV_ROW_FTAPS_DEFINE(T, C, infix)                                                                        \
    void prim_conv_row_ftaps_##infix##_kernel PRIM_CONV_ROW_FTAPS_KERNEL_ARGS(T)                                       \
    {                                                                                                                  \
        row_kernel<T, C>(src, acc, n, taps, kw, row_index);                                                            \
    }                                                                                                                  \
    void prim_conv_row_pair_ftaps_##infix##_kernel PRIM_CONV_ROW_PAIR_FTAPS_KERNEL_ARGS(T)                             \
    {                                                                                                                  \
        row_pair_kernel<T, C>(src, acc_a, acc_b, n, taps_a, taps_b, kw, j);                                            \
    }
PRIM_CONV_ROW_FTAPS_SETS(PRIM_CONV_ROW_FTAPS_DEFINE)
#undef PRIM_CONV_ROW_FTAPS_DEFINE

PRIM_CONV_ROW_DRIVER(prim_conv_rows_ftaps_u8, rows_ftaps<uint8_t, 1>)
PRIM_CONV_ROW_DRIVER(prim_conv_rows_ftaps_c3_u8, rows_ftaps<uint8_t, 3>)
PRIM_CONV_ROW_DRIVER(prim_conv_rows_ftaps_c4_u8, rows_ftaps<uint8_t, 4>)
PRIM_CONV_ROW_DRIVER(prim_conv_rows_ftaps_s16, rows_ftaps<int16_t, 1>)
PRIM_CONV_ROW_DRIVER(prim_conv_rows_ftaps_c3_s16, rows_ftaps<int16_t, 3>)
PRIM_CONV_ROW_DRIVER(prim_conv_rows_ftaps_c4_s16, rows_ftaps<int16_t, 4>)
PRIM_CONV_ROW_DRIVER(prim_conv_rows_ftaps_u16, rows_ftaps<uint16_t, 1>)
PRIM_CONV_ROW_DRIVER(prim_conv_rows_ftaps_c3_u16, rows_ftaps<uint16_t, 3>)
PRIM_CONV_ROW_DRIVER(prim_conv_rows_ftaps_c4_u16, rows_ftaps<uint16_t, 4>)

PRIM_LEVEL_END

PRIM_CONV_ROW_DRIVER_DISPATCHED(prim_conv_rows_ftaps_u8)
PRIM_CONV_ROW_DRIVER_DISPATCHED(prim_conv_rows_ftaps_c3_u8)
PRIM_CONV_ROW_DRIVER_DISPATCHED(prim_conv_rows_ftaps_c4_u8)
PRIM_CONV_ROW_DRIVER_DISPATCHED(prim_conv_rows_ftaps_s16)
PRIM_CONV_ROW_DRIVER_DISPATCHED(prim_conv_rows_ftaps_c3_s16)
PRIM_CONV_ROW_DRIVER_DISPATCHED(prim_conv_rows_ftaps_c4_s16)
PRIM_CONV_ROW_DRIVER_DISPATCHED(prim_conv_rows_ftaps_u16)
PRIM_CONV_ROW_DRIVER_DISPATCHED(prim_conv_rows_ftaps_c3_u16)
PRIM_CONV_ROW_DRIVER_DISPATCHED(prim_conv_rows_ftaps_c4_u16)

#define PRIM_CONV_ROW_FTAPS_DISPATCH(T, C, infix)                                                                      \
    PRIM_DISPATCHED(void, prim_conv_row_ftaps_##infix##_kernel, PRIM_CONV_ROW_FTAPS_KERNEL_ARGS(T),                    \
                    (src, acc, n, taps, kw, row_index))                                                                \
    PRIM_DISPATCHED(void, prim_conv_row_pair_ftaps_##infix##_kernel, PRIM_CONV_ROW_PAIR_FTAPS_KERNEL_ARGS(T),          \
                    (src, acc_a, acc_b, n, taps_a, taps_b, kw, j))
PRIM_CONV_ROW_FTAPS_SETS(PRIM_CONV_ROW_FTAPS_DISPATCH)
#undef PRIM_CONV_ROW_FTAPS_DISPATCH
