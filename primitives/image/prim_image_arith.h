#pragma once
// Element-wise arithmetic on one-channel float images: additions, the difference and the
// composition of two images with constant alphas under twelve Porter-Duff modes (0 over, 1 in,
// 2 out, 3 atop, 4 xor, 5 plus, 6 to 11 the same for premultiplied data). Steps are signed and
// not checked. Status: prim_status_null_pointer for a required null pointer,
// prim_status_bad_size for a side below 1, prim_status_bad_alpha_mode for a mode outside 0..11.
// Every entry here is dispatched.
#include <cstdint>

#include "primitives/dispatch/prim_status.h"
#include "primitives/dispatch/prim_types.h"

inline constexpr int32_t prim_alpha_op_over = 0;
inline constexpr int32_t prim_alpha_op_plus = 5;

extern "C" {

// dst = src1 + src2.
prim_status prim_add_f32(const float* src1, int32_t src1_step, const float* src2, int32_t src2_step, float* dst,
                         int32_t dst_step, prim_size size);
// dst = src2 - src1 (the second image minus the first); dst may be either
// source with its pointer and step.
prim_status prim_sub_f32(const float* src1, int32_t src1_step, const float* src2, int32_t src2_step, float* dst,
                         int32_t dst_step, prim_size size);
// srcdst = src + srcdst.
prim_status prim_add_inplace_f32(const float* src, int32_t src_step, float* srcdst, int32_t srcdst_step,
                                 prim_size size);
// srcdst = srcdst + value for every element (-0.0 + 0 gives +0.0).
prim_status prim_add_const_inplace_f32(float value, float* srcdst, int32_t step, prim_size size);
// The composition into a separate destination; the first image's alpha is
// alpha1. Modes 1, 2, 7 and 8 read only the first image.
prim_status prim_alpha_comp_const_f32(const float* src1, int32_t src1_step, const float* src2, int32_t src2_step,
                                      float* dst, int32_t dst_step, prim_size size, float alpha1, float alpha2,
                                      int32_t mode);
// The composition with src first and srcdst second; the result replaces srcdst.
prim_status prim_alpha_comp_const_inplace_f32(const float* src, int32_t src_step, float* srcdst, int32_t srcdst_step,
                                              prim_size size, float alpha1, float alpha2, int32_t mode);

} // extern "C"
