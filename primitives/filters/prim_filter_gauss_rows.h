#pragma once
// The Gaussian filter's three- and five-tap row passes with their kernels,
// one set per level, for the *.levels.cpp files of primitives/filters (and
// the tests, which see level 0's). The filter's entry reaches them through
// the row-pass selector after it has checked every argument; nothing here
// checks anything but the row pointers of the row form.
//
// Every output of a row of `width` pixels is the sum of the taps times the
// pixels of its window, positions outside the row following the border word
// (kind 6 constant, 1 replicate, 3 mirror without repeating the end pixel;
// flags 0x40 / 0x80 read the memory beside the row instead), with the
// single-precision products added in one grouping whatever the form, the
// step or the level: three taps (t0 l1 + t1 c) + t2 r1; five taps in tap
// order, or (t2 c + t0 (l2 + r2)) + t1 (l1 + r1) when t0 = t4 and t1 = t3.
//
// Store policy: a row whose output does not fit the largest cache (width x
// height x 8 bytes not below the size prim_get_max_cache_size writes, which
// is -1 or 0 when unknown) is written with non-temporal stores where the
// rows allow it, and the kernel ends with a store fence, so the rows are in
// memory for any thread when it returns. The values do not depend on it.
#include <cstdint>

#include "primitives/dispatch/prim_levels.h"
#include "primitives/dispatch/prim_status.h"
#include "primitives/dispatch/prim_types.h"

// A whole-block kernel: `rows` rows of `count` + radius pixels each, row r+1
// starting `row_pad_bytes` after the end of row r, every row filtered into
// dst_rows[r] with its own ends bordered by the kind of the kernel
// (`border_value` is read by the constant kind only). `taps`: the three taps,
// or for five taps the tap vectors (tap k broadcast into floats 4k .. 4k + 3,
// 16-byte aligned). count = width - 1 (three taps) or width - 2 (five);
// width at least 11 (three) or 17 (five).
using prim_filter_gauss_block_kernel = void (*)(const float* src, float* const* dst_rows, int32_t count, int32_t rows,
                                                int32_t row_pad_bytes, const float* border_value, const float* taps,
                                                int32_t cache_resident);

// The block kernels of one tap set, by border kind.
struct prim_filter_gauss_block_set {
    prim_filter_gauss_block_kernel const_kind;
    prim_filter_gauss_block_kernel replicate;
    prim_filter_gauss_block_kernel mirror;
};

// The sets in the block kernel table.
inline constexpr int prim_filter_gauss_block_three = 0;
inline constexpr int prim_filter_gauss_block_five = 1;
inline constexpr int prim_filter_gauss_block_five_sym = 2;

#define PRIM_FILTER_GAUSS_BLOCK_ARGS                                                                                   \
    const float *src, float *const *dst_rows, int32_t count, int32_t rows, int32_t row_pad_bytes,                      \
        const float *border_value, const float *taps, int32_t cache_resident

PRIM_KERNELS_BEGIN

// The row-pass selector of the filter's entry: (first source row, source
// step in bytes, the table entries to fill, {width, rows}, taps, kernel
// size, anchor, border word, work area, border value). Turns the step into
// floats, aligns the work area up to 32 bytes and runs the three-tap, the
// five-tap or the any-size row pass.
prim_status prim_filter_gauss_row_pass_f32(const float* src, int32_t src_step, float* const* dst_rows, prim_size size,
                                           const float* taps, int32_t kernel_size, int32_t anchor, int32_t border_type,
                                           uint8_t* work, float border_value);

// The row passes (step in floats, work 32-byte aligned with room for one row
// window): the block form when the row is wide enough (11 pixels for three
// taps, 17 for five), the anchor is the radius and no in-memory flag is set,
// else the row form. prim_status_ok, or prim_status_null_pointer when the
// row form meets a null destination row (the rows before it written).
prim_status prim_filter_gauss_row3_f32(const float* src, int32_t src_step, float* const* dst_rows, uint8_t* work,
                                       prim_size size, const float* taps, int32_t anchor, int32_t border_type,
                                       float border_value);
prim_status prim_filter_gauss_row5_f32(const float* src, int32_t src_step, float* const* dst_rows, uint8_t* work,
                                       prim_size size, const float* taps, int32_t anchor, int32_t border_type,
                                       float border_value);

// The row window of one row: the `anchor` positions left of the row, its
// first min(width, n - 1) pixels, when width >= n its last n - 1 pixels,
// then the n - 1 - anchor positions right of it (6 floats for three taps,
// 12 for five). Returns the window index of the first tap of the first
// output right of the middle: anchor + n - 1 when width >= n, else anchor.
int32_t prim_filter_gauss_row3_window_f32(const float* src_row, float* window, int32_t width, int32_t anchor,
                                          int32_t border_type, float border_value);
int32_t prim_filter_gauss_row5_window_f32(const float* src_row, float* window, int32_t width, int32_t anchor,
                                          int32_t border_type, float border_value);

// Middle-of-row kernels: dst[k] for k = 0 .. count - 1 from src_row[k] on
// (its first tap), nothing for count <= 0. Three taps take the taps, five
// taps the tap vectors.
void prim_filter_gauss_row3_f32_kernel(const float* src_row, float* dst, int32_t count, const float* taps,
                                       int32_t cache_resident);
void prim_filter_gauss_row5_f32_kernel(const float* src_row, float* dst, int32_t count, const float* tap_vectors,
                                       int32_t cache_resident);
void prim_filter_gauss_row5_sym_f32_kernel(const float* src_row, float* dst, int32_t count, const float* tap_vectors,
                                           int32_t cache_resident);

// The nine whole-block kernels and their table, [set][kind].
void prim_filter_gauss_block3_const_f32_kernel(PRIM_FILTER_GAUSS_BLOCK_ARGS);
void prim_filter_gauss_block3_replicate_f32_kernel(PRIM_FILTER_GAUSS_BLOCK_ARGS);
void prim_filter_gauss_block3_mirror_f32_kernel(PRIM_FILTER_GAUSS_BLOCK_ARGS);
void prim_filter_gauss_block5_const_f32_kernel(PRIM_FILTER_GAUSS_BLOCK_ARGS);
void prim_filter_gauss_block5_replicate_f32_kernel(PRIM_FILTER_GAUSS_BLOCK_ARGS);
void prim_filter_gauss_block5_mirror_f32_kernel(PRIM_FILTER_GAUSS_BLOCK_ARGS);
void prim_filter_gauss_block5_sym_const_f32_kernel(PRIM_FILTER_GAUSS_BLOCK_ARGS);
void prim_filter_gauss_block5_sym_replicate_f32_kernel(PRIM_FILTER_GAUSS_BLOCK_ARGS);
void prim_filter_gauss_block5_sym_mirror_f32_kernel(PRIM_FILTER_GAUSS_BLOCK_ARGS);
extern const prim_filter_gauss_block_set prim_filter_gauss_block_kernels[3];

// The cache-resident flag of a width x height block: 1 when its float
// output and its source (8 bytes a pixel) are below the largest cache.
int32_t prim_filter_gauss_cache_resident(prim_size size);

PRIM_KERNELS_END
