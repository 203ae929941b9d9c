#include "primitives/convolution/prim_conv_unrolled.h"

#include <cstddef>
#include <cstdint>

#include "primitives/dispatch/prim_levels.h"

PRIM_LEVEL_BEGIN

// One template computes all 48 kernels. A destination row is a flat run of
// C * W floats; float f of it takes, for window column k, source float
// f + C * k of the window row (the same channel of pixel x + k), so the three
// sets differ only in C and in the grouping of the products. Every lane of a
// vector computes one destination float by the same operations as the scalar
// tail does, so the value of a float depends neither on the vector width of
// the level nor on its place in the row.

namespace {

#if PRIM_LEVEL >= 2
constexpr int lanes = 8;
#else
constexpr int lanes = 4;
#endif

// A vector of L floats (L = 1 is a plain float). load and store take the
// alignment as a parameter: aligned means a 16-byte boundary, which the
// aligned kernels guarantee for the row starts and every multiple of four
// floats from them.
typedef float f32x4 __attribute__((vector_size(16)));
typedef float f32x8 __attribute__((vector_size(32)));

template <typename Raw, int L>
struct vec_of {
    using raw = Raw;

    template <bool Aligned>
    static raw load(const float* p)
    {
        raw v;
        if constexpr (Aligned)
            __builtin_memcpy(&v, __builtin_assume_aligned(p, 16), sizeof v);
        else
            __builtin_memcpy(&v, p, sizeof v);
        return v;
    }
    template <bool Aligned>
    static void store(float* p, raw v)
    {
        if constexpr (Aligned)
            __builtin_memcpy(__builtin_assume_aligned(p, 16), &v, sizeof v);
        else
            __builtin_memcpy(p, &v, sizeof v);
    }
    static raw splat(float t)
    {
        raw v;
        for (int i = 0; i < L; ++i)
            v[i] = t;
        return v;
    }
};

template <int L>
struct vec;
template <>
struct vec<4> : vec_of<f32x4, 4> { };
template <>
struct vec<8> : vec_of<f32x8, 8> { };

template <>
struct vec<1> {
    using raw = float;
    template <bool>
    static float load(const float* p)
    {
        return *p;
    }
    template <bool>
    static void store(float* p, float v)
    {
        *p = v;
    }
    static float splat(float t) { return t; }
};

// How a contribution meets the destination value d: written (d not read),
// added, or added in the last pixel of an odd three-channel row, where the
// whole row sum is formed first.
enum class form { write, add, add_tail };

// The value of one destination float after one kernel row (one group of
// eight columns for the eight-tap kernels), from the products p[0..N-1].
template <int C, int N, form F, typename T>
inline T combine(T d, const T* p)
{
    constexpr bool w = F == form::write;
    if constexpr (C == 1) {
        if constexpr (N == 1) {
            return w ? p[0] : d + p[0];
        } else if constexpr (N == 2) {
            return w ? p[0] + p[1] : (d + p[0]) + p[1];
        } else if constexpr (N == 3) {
            return w ? p[0] + (p[1] + p[2]) : (d + p[0]) + (p[1] + p[2]);
        } else if constexpr (N == 4) {
            const T s = (p[0] + p[3]) + (p[1] + p[2]);
            return w ? s : d + s;
        } else if constexpr (N == 5) {
            const T s = (p[0] + p[3]) + (p[1] + p[2]);
            return w ? p[4] + s : (d + p[4]) + s;
        } else {
            const T c = (((p[0] + p[3]) + (p[1] + p[2])) + p[4]) + p[5];
            if constexpr (N == 6)
                return w ? c : d + c;
            else if constexpr (N == 7)
                return w ? c + p[6] : c + (p[6] + d);
            else
                return w ? c + (p[6] + p[7]) : c + (p[6] + (p[7] + d));
        }
    } else if constexpr (C == 3) {
        if constexpr (F == form::add_tail) {
            return d + combine<3, N, form::write>(d, p);
        } else {
            // The destination joins right after the first product.
            const T a = w ? p[0] : d + p[0];
            if constexpr (N == 1)
                return a;
            else if constexpr (N == 2)
                return a + p[1];
            else if constexpr (N == 3)
                return a + (p[1] + p[2]);
            else if constexpr (N == 4)
                return (a + p[3]) + (p[1] + p[2]);
            else if constexpr (N == 5)
                return ((a + p[4]) + p[3]) + (p[1] + p[2]);
            else {
                const T r = (((a + p[3]) + (p[1] + p[2])) + p[4]) + p[5];
                if constexpr (N == 6)
                    return r;
                else if constexpr (N == 7)
                    return r + p[6];
                else
                    return r + (p[6] + p[7]);
            }
        }
    } else {
        static_assert(C == 4);
        if constexpr (N <= 4) {
            // The destination joins right after the first product.
            const T a = w ? p[0] : d + p[0];
            if constexpr (N == 1)
                return a;
            else if constexpr (N == 2)
                return a + p[1];
            else if constexpr (N == 3)
                return (a + p[1]) + p[2];
            else
                return (a + p[1]) + (p[2] + p[3]);
        } else {
            // The first four products are summed, then the destination joins.
            const T q = (p[0] + p[1]) + (p[2] + p[3]);
            const T a = w ? q : d + q;
            if constexpr (N == 5)
                return a + p[4];
            else if constexpr (N == 6)
                return a + (p[4] + p[5]);
            else if constexpr (N == 7)
                return (a + p[6]) + (p[4] + p[5]);
            else
                return ((a + p[7]) + p[6]) + (p[4] + p[5]);
        }
    }
}

// Destination floats f of [begin, end) of one row, vectors of L floats while
// they fit. Source float f + C * k is a 16-byte aligned address in the
// aligned kernels when f is a multiple of 4 (every vector position here,
// begin being 0 or the scalar tail) and C * k is too.
template <int C, int N, bool Aligned, form F, int L>
inline int64_t sweep_vectors(const float* s, float* d, int64_t f, int64_t end, const float* t)
{
    using V = vec<L>;
    typename V::raw tv[N];
    for (int k = 0; k < N; ++k)
        tv[k] = V::splat(t[k]);
    for (; f + L <= end; f += L) {
        typename V::raw p[N];
        for (int k = 0; k < N; ++k) {
            const float* at = s + f + C * k;
            p[k] = ((C * k) % 4 == 0 ? V::template load<Aligned>(at) : V::template load<false>(at)) * tv[k];
        }
        typename V::raw dv{};
        if constexpr (F != form::write)
            dv = V::template load<Aligned>(d + f);
        V::template store<Aligned>(d + f, combine<C, N, F>(dv, p));
    }
    return f;
}

template <int C, int N, bool Aligned, form F>
inline void sweep(const float* s, float* d, int64_t begin, int64_t end, const float* t)
{
    int64_t f = begin;
    if (begin % 4 == 0) {
        f = sweep_vectors<C, N, Aligned, F, lanes>(s, d, f, end, t);
        if constexpr (lanes > 4)
            f = sweep_vectors<C, N, Aligned, F, 4>(s, d, f, end, t);
    }
    sweep_vectors<C, N, false, F, 1>(s, d, f, end, t);
}

// One kernel row (or group) into one destination row of `floats` floats, the
// last `tail` of them (an odd three-channel row's last pixel) in their own
// form.
template <int C, int N, bool Aligned>
inline void pass(const float* s, float* d, int64_t floats, int64_t tail, const float* t, bool write)
{
    const int64_t body = floats - tail;
    if (write) {
        sweep<C, N, Aligned, form::write>(s, d, 0, floats, t);
        return;
    }
    sweep<C, N, Aligned, form::add>(s, d, 0, body, t);
    if (tail)
        sweep<C, N, false, form::add_tail>(s, d, body, floats, t);
}

// The order of the passes, the same in every kernel: each source row j in
// turn is applied with kernel row 0 to destination row j and with kernel rows
// 1, 2, ... to the rows above it; then the kh - 1 source rows below the last
// destination row. Every destination row thus receives its kernel rows in
// ascending order. visit(j, m, y): source row j, kernel row m, destination
// row y = j - m.
template <typename Visit>
inline void schedule(int64_t h, int64_t kh, Visit&& visit)
{
    for (int64_t j = 0; j < h; ++j) {
        const int64_t top = j < kh - 1 ? j : kh - 1;
        for (int64_t m = 0; m <= top; ++m)
            visit(j, m, j - m);
    }
    for (int64_t k = 1; k < kh; ++k) {
        const int64_t j = h - 1 + k;
        const int64_t last = k + (kh - k < h ? kh - k : h) - 1;
        for (int64_t m = k; m <= last; ++m)
            visit(j, m, j - m);
    }
}

inline int64_t tail_floats(int C, int32_t width)
{
    return C == 3 && (width & 1) ? 3 : 0;
}

template <int C, int N, bool Aligned>
void narrow_kernel(const float* src, int32_t src_stride, float* dst, int32_t dst_stride, prim_size dst_size,
                   const float* taps, int64_t tap_index, int32_t tap_row, prim_size kernel_size, int32_t store)
{
    const int64_t floats = int64_t{C} * dst_size.width;
    const int64_t tail = tail_floats(C, dst_size.width);
    schedule(dst_size.height, kernel_size.height, [&](int64_t j, int64_t m, int64_t y) {
        float t[N];
        const int64_t first = tap_index + 3 - m * tap_row;
        for (int k = 0; k < N; ++k)
            t[k] = taps[first - k];
        pass<C, N, Aligned>(src + j * src_stride, dst + y * dst_stride, floats, tail, t, m == 0 && store != 0);
    });
}

template <int C, bool Aligned>
void wide_kernel(const float* src, int32_t src_stride, float* dst, int32_t dst_stride, prim_size dst_size,
                 const float* taps, int64_t tap_index, int32_t tap_row, prim_size kernel_size)
{
    const int64_t floats = int64_t{C} * dst_size.width;
    const int64_t tail = tail_floats(C, dst_size.width);
    const int64_t groups = kernel_size.width / 8;
    schedule(dst_size.height, kernel_size.height, [&](int64_t j, int64_t m, int64_t y) {
        for (int64_t g = 0; g < groups; ++g) {
            float t[8];
            const int64_t first = tap_index + 3 - m * tap_row - 8 * g;
            for (int k = 0; k < 8; ++k)
                t[k] = taps[first - k];
            pass<C, 8, Aligned>(src + j * src_stride + C * 8 * g, dst + y * dst_stride, floats, tail, t,
                                m == 0 && g == 0);
        }
    });
}

using narrow_fn = void (*)(const float*, int32_t, float*, int32_t, prim_size, const float*, int64_t, int32_t, prim_size,
                           int32_t);

template <int C, bool Aligned>
constexpr narrow_fn narrow_kernels[8] = {
    nullptr,
    narrow_kernel<C, 1, Aligned>,
    narrow_kernel<C, 2, Aligned>,
    narrow_kernel<C, 3, Aligned>,
    narrow_kernel<C, 4, Aligned>,
    narrow_kernel<C, 5, Aligned>,
    narrow_kernel<C, 6, Aligned>,
    narrow_kernel<C, 7, Aligned>,
};

// The driver of one set: the kernel of the width for kernels up to 7 columns
// wide; otherwise the eight-tap kernel over the whole groups of eight, then
// the kernel of the remaining columns adding its part, its source moved right
// and its tap index back by the columns already done.
template <int C>
void driver(const float* src, int32_t src_step, prim_size dst_size, const float* taps, int64_t tap_index,
            int32_t tap_row, prim_size kernel_size, float* dst, int32_t dst_step)
{
    const int32_t src_stride = src_step >> 2, dst_stride = dst_step >> 2;
    const bool aligned = ((reinterpret_cast<uintptr_t>(src) | reinterpret_cast<uintptr_t>(dst) |
                           static_cast<uintptr_t>(static_cast<uint32_t>(src_step)) |
                           static_cast<uintptr_t>(static_cast<uint32_t>(dst_step))) &
                          15) == 0;
    const int32_t kw = kernel_size.width;
    if (kw < 8) {
        (aligned ? narrow_kernels<C, true> : narrow_kernels<C, false>)[kw](src, src_stride, dst, dst_stride, dst_size,
                                                                           taps, tap_index, tap_row, kernel_size, 1);
        return;
    }
    (aligned ? wide_kernel<C, true> : wide_kernel<C, false>)(src, src_stride, dst, dst_stride, dst_size, taps,
                                                             tap_index, tap_row, kernel_size);
    const int32_t rest = kw % 8, done = kw - rest;
    if (rest == 0)
        return;
    (aligned ? narrow_kernels<C, true> : narrow_kernels<C, false>)[rest](src + int64_t{C} * done, src_stride, dst,
                                                                         dst_stride, dst_size, taps, tap_index - done,
                                                                         tap_row, kernel_size, 0);
}

} // namespace

#define PRIM_CONV_NARROW_CALL_ARGS                                                                                     \
    (src, src_stride, dst, dst_stride, dst_size, taps, tap_index, tap_row, kernel_size, store)
#define PRIM_CONV_WIDE_CALL_ARGS (src, src_stride, dst, dst_stride, dst_size, taps, tap_index, tap_row, kernel_size)
#define PRIM_CONV_DRIVER_CALL_ARGS (src, src_step, dst_size, taps, tap_index, tap_row, kernel_size, dst, dst_step)

#define PRIM_CONV_DEFINE_NARROW(C, N, infix)                                                                           \
    void prim_conv_unrolled_w##N##infix##_f32 PRIM_CONV_UNROLLED_NARROW_ARGS                                           \
    {                                                                                                                  \
        narrow_kernel<C, N, false> PRIM_CONV_NARROW_CALL_ARGS;                                                         \
    }                                                                                                                  \
    void prim_conv_unrolled_w##N##infix##_f32_aligned PRIM_CONV_UNROLLED_NARROW_ARGS                                   \
    {                                                                                                                  \
        narrow_kernel<C, N, true> PRIM_CONV_NARROW_CALL_ARGS;                                                          \
    }
#define PRIM_CONV_DEFINE_SET(C, infix)                                                                                 \
    PRIM_CONV_UNROLLED_WIDTHS(PRIM_CONV_DEFINE_NARROW, C, infix)                                                       \
    void prim_conv_unrolled_w8##infix##_f32 PRIM_CONV_UNROLLED_WIDE_ARGS                                               \
    {                                                                                                                  \
        wide_kernel<C, false> PRIM_CONV_WIDE_CALL_ARGS;                                                                \
    }                                                                                                                  \
    void prim_conv_unrolled_w8##infix##_f32_aligned PRIM_CONV_UNROLLED_WIDE_ARGS                                       \
    {                                                                                                                  \
        wide_kernel<C, true> PRIM_CONV_WIDE_CALL_ARGS;                                                                 \
    }                                                                                                                  \
    void prim_conv_unrolled##infix##_f32 PRIM_CONV_UNROLLED_DRIVER_ARGS                                                \
    {                                                                                                                  \
        driver<C> PRIM_CONV_DRIVER_CALL_ARGS;                                                                          \
    }

PRIM_CONV_UNROLLED_SETS(PRIM_CONV_DEFINE_SET)

PRIM_LEVEL_END

#define PRIM_CONV_DISPATCH_NARROW(C, N, infix)                                                                         \
    PRIM_DISPATCHED(void, prim_conv_unrolled_w##N##infix##_f32, PRIM_CONV_UNROLLED_NARROW_ARGS,                        \
                    PRIM_CONV_NARROW_CALL_ARGS)                                                                        \
    PRIM_DISPATCHED(void, prim_conv_unrolled_w##N##infix##_f32_aligned, PRIM_CONV_UNROLLED_NARROW_ARGS,                \
                    PRIM_CONV_NARROW_CALL_ARGS)
#define PRIM_CONV_DISPATCH_SET(C, infix)                                                                               \
    PRIM_CONV_UNROLLED_WIDTHS(PRIM_CONV_DISPATCH_NARROW, C, infix)                                                     \
    PRIM_DISPATCHED(void, prim_conv_unrolled_w8##infix##_f32, PRIM_CONV_UNROLLED_WIDE_ARGS, PRIM_CONV_WIDE_CALL_ARGS)  \
    PRIM_DISPATCHED(void, prim_conv_unrolled_w8##infix##_f32_aligned, PRIM_CONV_UNROLLED_WIDE_ARGS,                    \
                    PRIM_CONV_WIDE_CALL_ARGS)                                                                          \
    PRIM_DISPATCHED(void, prim_conv_unrolled##infix##_f32, PRIM_CONV_UNROLLED_DRIVER_ARGS, PRIM_CONV_DRIVER_CALL_ARGS)

PRIM_CONV_UNROLLED_SETS(PRIM_CONV_DISPATCH_SET)
