#pragma once
// Per-level pieces of the bilateral filter, for the *.levels.cpp files and
// the tests (which see level 0's, or name another level's namespace): the
// spec record, the twelve kernels, their table and the driver behind the
// apply.
#include <cstdint>

#include "primitives/dispatch/prim_levels.h"
#include "primitives/dispatch/prim_status.h"
#include "primitives/dispatch/prim_types.h"

// The spec's header, at the first multiple of 8 above the spec memory's
// start (byte 0 of the memory holds the distance, 1 to 8). The data follows
// it: float specs hold the value factor fv = -1 / (2 valueSquareSigma), 8-bit
// specs the value table of 256 * channels weights; then the spatial weights
// (radius 1: s1; radius 2: s4, s2, s1; radius 3 and more: one per disc
// offset in row order).
struct prim_filter_bilateral_spec {
    uint32_t tag;
    int32_t kind, distance, data_type, channels, radius;
    float value_square_sigma, pos_square_sigma;
};
static_assert(sizeof(prim_filter_bilateral_spec) == 32);

// A kernel: src is the sample at the centre of the first output pixel's
// window (uint8_t or float, `channels` interleaved), steps in bytes, one
// output pixel per region pixel, `data` the spec's data after the header.
// Every window position must be readable.
using prim_filter_bilateral_kernel_fn = void (*)(const void* src, int64_t src_step, void* dst, int64_t dst_step,
                                                 prim_size size, int32_t radius, const float* data);

PRIM_KERNELS_BEGIN

// With g(x) = exp(x) for x > -25, else 0, and neighbour n of centre c:
// one-channel float, radius 1: (c + s1 Σ n g) / (1 + s1 Σ g), g of
// fv (n - c)², the neighbours above, left, right and below;
void prim_filter_bilateral_r1_f32_kernel(const void* src, int64_t src_step, void* dst, int64_t dst_step, prim_size size,
                                         int32_t radius, const float* data);
// radius 2: the classes far (two steps up, left, right, down), diagonal and
// near summed apart, (c + s4 Σfar + s2 Σdiag + s1 Σnear) / (1 + s4 Gfar +
// s2 Gdiag + s1 Gnear);
void prim_filter_bilateral_r2_f32_kernel(const void* src, int64_t src_step, void* dst, int64_t dst_step, prim_size size,
                                         int32_t radius, const float* data);
// radius 3 and more: w = g × the offset's spatial weight over the disc in
// row order, centre included, Σ n w / Σ w.
void prim_filter_bilateral_f32_kernel(const void* src, int64_t src_step, void* dst, int64_t dst_step, prim_size size,
                                      int32_t radius, const float* data);
// Three channels: g of fv L1², L1 the sum of the channel differences'
// magnitudes; w = g × s1 (radius 1) or the class weight (radius 2), each
// channel (c + Σ n w) × (1 / (1 + Σ w)); radius 3 and more w = g × spatial
// weight, Σ n w × (1 / Σ w).
void prim_filter_bilateral_r1_c3_f32_kernel(const void* src, int64_t src_step, void* dst, int64_t dst_step,
                                            prim_size size, int32_t radius, const float* data);
void prim_filter_bilateral_r2_c3_f32_kernel(const void* src, int64_t src_step, void* dst, int64_t dst_step,
                                            prim_size size, int32_t radius, const float* data);
void prim_filter_bilateral_c3_f32_kernel(const void* src, int64_t src_step, void* dst, int64_t dst_step, prim_size size,
                                         int32_t radius, const float* data);
// 8-bit: the value weight is the table entry of the distance (|n - c|, or
// L1 for three channels); radius 1 takes it as it stands (the table holds
// it premultiplied by s1), radius 2 multiplies it by the class weight and
// radius 3 and more by the spatial weight; the results as for float data
// (one channel dividing, three multiplying by the reciprocal), plus 0.5,
// truncated to a byte.
void prim_filter_bilateral_r1_u8_kernel(const void* src, int64_t src_step, void* dst, int64_t dst_step, prim_size size,
                                        int32_t radius, const float* data);
void prim_filter_bilateral_r2_u8_kernel(const void* src, int64_t src_step, void* dst, int64_t dst_step, prim_size size,
                                        int32_t radius, const float* data);
void prim_filter_bilateral_u8_kernel(const void* src, int64_t src_step, void* dst, int64_t dst_step, prim_size size,
                                     int32_t radius, const float* data);
void prim_filter_bilateral_r1_c3_u8_kernel(const void* src, int64_t src_step, void* dst, int64_t dst_step,
                                           prim_size size, int32_t radius, const float* data);
void prim_filter_bilateral_r2_c3_u8_kernel(const void* src, int64_t src_step, void* dst, int64_t dst_step,
                                           prim_size size, int32_t radius, const float* data);
void prim_filter_bilateral_c3_u8_kernel(const void* src, int64_t src_step, void* dst, int64_t dst_step, prim_size size,
                                        int32_t radius, const float* data);

// Index min(r - 1, 3) + (three channels ? 4 : 0) + (float ? 8 : 0).
extern const prim_filter_bilateral_kernel_fn prim_filter_bilateral_kernels[16];

// The work behind the apply, for a spec the apply accepted (src and dst
// apart, the border word valid), for every layout a spec describes (8-bit
// or float samples, one or three channels): with all four sides in memory
// the kernel runs straight over the image; otherwise the bordered sides are
// built with the layout's border copies, in edge strips or, when the window
// is wider or taller than the image, as one bordered image in the buffer.
// The constant kind reads one value per channel at border_value (null: 0);
// for 8-bit data each is rounded to a byte as the results are. Returns 0.
prim_status prim_filter_bilateral_driver(const void* src, int64_t src_step, void* dst, int64_t dst_step, prim_size size,
                                         int32_t border_type, const float* border_value,
                                         const prim_filter_bilateral_spec* spec, uint8_t* buffer);

PRIM_KERNELS_END
