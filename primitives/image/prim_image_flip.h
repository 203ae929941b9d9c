#pragma once
// Row and block kernels of the mirror operation, unchecked: the mirror
// entries (prim_image_mirror.h) have checked their arguments. Pixels are
// moved whole as bit patterns, never converted. Widths, heights and pixel
// counts are in pixels, steps and byte counts in bytes; a range is never
// read or written outside the pixels named. Non-temporal stores, where a
// kernel streams, are followed by a store fence before it returns.
#include <cstdint>

extern "C" {

// Row kernels.
// Exchanges `bytes` (at least 1) between two ranges that do not overlap.
void prim_mirror_swap_rows_kernel(void* a, void* b, int32_t bytes);
// Copies `bytes` from src to dst (no overlap); streams when `stream` > 0.
void prim_mirror_copy_row_kernel(const void* src, void* dst, int32_t bytes, int32_t stream);
// Pixel j of `left` exchanged with pixel -1 - j before `right_end`, j < n;
// pixels of 4, 8 and 16 bytes; n = 0 does nothing.
void prim_mirror_swap_reversed_c4_u8_kernel(void* left, void* right_end, int32_t n);
void prim_mirror_swap_reversed_c4_16_kernel(void* left, void* right_end, int32_t n);
void prim_mirror_swap_reversed_c4_32_kernel(void* left, void* right_end, int32_t n);
// Pixel j of src written to pixel -1 - j before `dst_end`, j < n (n >= 1);
// streams when `stream` is non-zero and `dst_end` lies on a 16-byte boundary.
void prim_mirror_copy_reversed_c4_u8_kernel(const void* src, void* dst_end, int32_t n, int32_t stream);
void prim_mirror_copy_reversed_c4_16_kernel(const void* src, void* dst_end, int32_t n, int32_t stream);
void prim_mirror_copy_reversed_c4_32_kernel(const void* src, void* dst_end, int32_t n, int32_t stream);

// Block kernels of the one- and three-channel mirrors.
// Rows y and height - 1 - y exchange row_bytes for y < height / 2
// (height >= 2).
void prim_mirror_rows_inplace_kernel(void* image, int32_t step, int32_t row_bytes, int32_t height);
// In place, width and height >= 1. both = 0: each row reversed; both = 1:
// pixel (x, y) exchanged with (W - 1 - x, H - 1 - y), the middle row of an
// odd height reversed within itself.
#define PRIM_MIRROR_COLS_INPLACE(suffix)                                                                               \
    void prim_mirror_cols_inplace_##suffix##_kernel(void* image, int32_t step, int32_t width, int32_t height,          \
                                                    int32_t both);
// Copies, width and height >= 1, destination apart from the source: source
// row y reversed into destination row y (both = 0) or H - 1 - y (both = 1).
// With the source, the first destination row's end and both steps on
// 16-byte boundaries and more than 1 MiB of rows (height x (src_step +
// dst_step), in 64 bits), the stores stream (not the 3-byte pixels').
#define PRIM_MIRROR_COLS_COPY(suffix)                                                                                  \
    void prim_mirror_cols_##suffix##_kernel(const void* src, int32_t src_step, void* dst, int32_t dst_step,            \
                                            int32_t width, int32_t height, int32_t both);
PRIM_MIRROR_COLS_INPLACE(u8)
PRIM_MIRROR_COLS_INPLACE(16)
PRIM_MIRROR_COLS_INPLACE(32)
PRIM_MIRROR_COLS_INPLACE(c3_u8)
PRIM_MIRROR_COLS_INPLACE(c3_16)
PRIM_MIRROR_COLS_INPLACE(c3_32)
PRIM_MIRROR_COLS_COPY(u8)
PRIM_MIRROR_COLS_COPY(16)
PRIM_MIRROR_COLS_COPY(32)
PRIM_MIRROR_COLS_COPY(c3_u8)
PRIM_MIRROR_COLS_COPY(c3_16)
PRIM_MIRROR_COLS_COPY(c3_32)
#undef PRIM_MIRROR_COLS_INPLACE
#undef PRIM_MIRROR_COLS_COPY

} // extern "C"
