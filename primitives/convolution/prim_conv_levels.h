#pragma once
// The convolution routines of one processor level, for the other per-level
// files of this folder that call them (included only by *.levels.cpp), and
// what the record builders and the row drivers' entries share.
#include <cstdint>
#include <cstring>

#include "primitives/convolution/prim_conv.h"
#include "primitives/convolution/prim_conv_f64.h"
#include "primitives/convolution/prim_conv_itaps.h"
#include "primitives/convolution/prim_conv_rows.h"
#include "primitives/convolution/prim_conv_unrolled.h"
#include "primitives/dispatch/checked_size.h"
#include "primitives/dispatch/prim_levels.h"

PRIM_KERNELS_BEGIN
extern decltype(::prim_conv_unrolled_f32) prim_conv_unrolled_f32;
extern decltype(::prim_conv_unrolled_c3_f32) prim_conv_unrolled_c3_f32;
extern decltype(::prim_conv_unrolled_c4_f32) prim_conv_unrolled_c4_f32;
extern decltype(::prim_conv_sizes) prim_conv_sizes;
extern decltype(::prim_conv_init) prim_conv_init;
extern decltype(::prim_conv_init_f64) prim_conv_init_f64;
extern decltype(::prim_conv_f32) prim_conv_f32;
extern decltype(::prim_conv_driver) prim_conv_driver;
extern decltype(::prim_conv_f64) prim_conv_f64;
extern decltype(::prim_conv_f64_rows) prim_conv_f64_rows;
extern decltype(::prim_conv_f64_cols) prim_conv_f64_cols;
extern decltype(::prim_conv_f64_cols_cached) prim_conv_f64_cols_cached;
extern decltype(::prim_conv_direct_f64) prim_conv_direct_f64;
extern decltype(::prim_conv_rows_ftaps_u8) prim_conv_rows_ftaps_u8;
extern decltype(::prim_conv_rows_ftaps_c3_u8) prim_conv_rows_ftaps_c3_u8;
extern decltype(::prim_conv_rows_ftaps_c4_u8) prim_conv_rows_ftaps_c4_u8;
extern decltype(::prim_conv_rows_ftaps_s16) prim_conv_rows_ftaps_s16;
extern decltype(::prim_conv_rows_ftaps_c3_s16) prim_conv_rows_ftaps_c3_s16;
extern decltype(::prim_conv_rows_ftaps_c4_s16) prim_conv_rows_ftaps_c4_s16;
extern decltype(::prim_conv_rows_ftaps_u16) prim_conv_rows_ftaps_u16;
extern decltype(::prim_conv_rows_ftaps_c3_u16) prim_conv_rows_ftaps_c3_u16;
extern decltype(::prim_conv_rows_ftaps_c4_u16) prim_conv_rows_ftaps_c4_u16;
extern decltype(::prim_conv_rows_itaps_u8) prim_conv_rows_itaps_u8;
extern decltype(::prim_conv_rows_itaps_c3_u8) prim_conv_rows_itaps_c3_u8;
extern decltype(::prim_conv_rows_itaps_c4_u8) prim_conv_rows_itaps_c4_u8;
extern decltype(::prim_conv_rows_itaps_s16) prim_conv_rows_itaps_s16;

// A rectangle's window as the float-tap drivers read it: samples of type T
// (steps in whole samples), the record's rotated kernel area of type K. In
// the level's namespace, so each level keeps its own copy.
template <typename T, typename K = T>
struct prim_conv_window {
    const T* origin; // window row 0, column 0 of output pixel (0, 0)
    int64_t src_stride, dst_stride;
    int32_t kw, kh;
    const K* area; // the kernel area (rotated kernel)
    int64_t n;
    // Tap (row k, column m) of the kernel as handed over.
    K tap(int64_t k, int64_t m) const { return area[n - 1 - (k * kw + m)]; }
};

// The window of a driver's source (aligned with output pixel (0, 0)) over
// the kernel area `area`, for C interleaved channels.
template <typename T, int C, typename K>
prim_conv_window<T, K> prim_conv_window_of(const void* src, int32_t src_step, int32_t dst_step,
                                           const prim_conv_spec* spec, const K* area)
{
    prim_conv_window<T, K> w;
    w.kw = spec->kernel_width;
    w.kh = spec->kernel_height;
    w.src_stride = src_step / int32_t(sizeof(T));
    w.dst_stride = dst_step / int32_t(sizeof(T));
    w.area = area;
    w.n = int64_t{w.kw} * w.kh;
    const int64_t ax = w.kw > 0 ? (w.kw - 1) / 2 : 0, ay = w.kh > 0 ? (w.kh - 1) / 2 : 0;
    w.origin = static_cast<const T*>(src) - ay * w.src_stride - ax * C;
    return w;
}
PRIM_KERNELS_END

// The record in a caller's block: at the block's first 64-byte boundary.
inline prim_conv_spec* prim_conv_record_of(const uint8_t* block)
{
    return reinterpret_cast<prim_conv_spec*>(kv::align_up(const_cast<uint8_t*>(block), 64));
}

// The record's kind: the data type the record was built for.
inline constexpr int32_t prim_conv_record_u8 = 3;
inline constexpr int32_t prim_conv_record_s16 = 4;
inline constexpr int32_t prim_conv_record_u16 = 5;
inline constexpr int32_t prim_conv_record_float = 6; // float and double data

// The header every builder writes, after the kernel areas (the caller's kernel
// may have lain anywhere in the block, the header included).
inline void prim_conv_set_header(prim_conv_spec* r, int64_t kw, int64_t kh, int32_t kind, int32_t round_mode,
                                 int32_t channels)
{
    r->kind = kind;
    r->kernel_width = int32_t(kw);
    r->kernel_height = int32_t(kh);
    r->round_mode = round_mode;
    r->output_offset = 0;
    r->sum_bias = 0.0f;
    r->channels = channels;
}

// The n taps of a kernel into the kernel area, rotated by 180 degrees. Copied
// first, then reversed in place: right for a kernel anywhere, the kernel area
// itself and a partial overlap with it included.
template <typename T>
void prim_conv_rotate_into(T* area, const T* kernel, int64_t n)
{
    std::memmove(area, kernel, size_t(n) * sizeof(T));
    for (int64_t i = 0; i < n / 2; ++i) {
        const T t = area[i];
        area[i] = area[n - 1 - i];
        area[n - 1 - i] = t;
    }
}

// A row driver's parameters and arguments (prim_conv_row_driver), for entries
// that a template serves and for their dispatchers. PRIM_CONV_ROW_DRIVER(name,
// fn) defines the entry name as a call of fn (a template instance, commas
// allowed) inside the level region.
#define PRIM_CONV_ROW_DRIVER_PARAMS                                                                                    \
    (const void* src, int32_t src_step, void* dst, int32_t dst_step, int32_t width, int32_t height,                    \
     const prim_conv_spec* spec, uint8_t* work)
#define PRIM_CONV_ROW_DRIVER_ARGS (src, src_step, dst, dst_step, width, height, spec, work)
#define PRIM_CONV_ROW_DRIVER(name, ...)                                                                                \
    int32_t name PRIM_CONV_ROW_DRIVER_PARAMS                                                                           \
    {                                                                                                                  \
        return __VA_ARGS__ PRIM_CONV_ROW_DRIVER_ARGS;                                                                  \
    }
#define PRIM_CONV_ROW_DRIVER_DISPATCHED(name)                                                                          \
    PRIM_DISPATCHED(int32_t, name, PRIM_CONV_ROW_DRIVER_PARAMS, PRIM_CONV_ROW_DRIVER_ARGS)
