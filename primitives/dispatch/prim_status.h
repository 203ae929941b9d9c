/*
 * Defines prim_status as a plain int32_t alias with named constexpr values, so codes cross the
 * extern "C" entries unchanged and compare as ordinary integers. The values are grouped below into
 * warnings and errors, and prim_get_max_cache_size is one routine that returns several of them.
 */
#pragma once
// Status codes of the imaging primitives. Every routine that reports a
// status returns a prim_status: 0 success, negative an argument error found
// before anything was written, positive a warning with every result written.
#include <cstdint>

using prim_status = int32_t;

inline constexpr prim_status prim_status_ok = 0;

// Warnings (the work has been done).
inline constexpr prim_status prim_status_sqrt_negative = 3;
inline constexpr prim_status prim_status_singularity = 18;
inline constexpr prim_status prim_status_domain = 19;
inline constexpr prim_status prim_status_non_intel_cpu = 20;
// prim_get_max_cache_size returns this, with size -1, when the highest CPUID leaf is below 2 or
// the vendor check fails.
inline constexpr prim_status prim_status_no_cpu_support = 36;
// Returned with size 0 when neither the leaf-4 walk nor the descriptor table gives a positive
// size.
inline constexpr prim_status prim_status_no_cache_info = 37;
inline constexpr prim_status prim_status_feature_unavailable = 49;
inline constexpr prim_status prim_status_feature_incomplete = 51;
inline constexpr prim_status prim_status_rounding_flag_ignored = 52;

// Errors (nothing has been written).
inline constexpr prim_status prim_status_bad_arg = -5;
inline constexpr prim_status prim_status_bad_size = -6;
// prim_get_max_cache_size returns this for a null size pointer before it reads or fills the cache.
inline constexpr prim_status prim_status_null_pointer = -8;
inline constexpr prim_status prim_status_bad_context = -13;
inline constexpr prim_status prim_status_bad_filter_kind = -14;
// Same value as prim_status_bad_filter_kind, so a comparison against either constant matches both.
inline constexpr prim_status prim_status_overlap = -14;
inline constexpr prim_status prim_status_bad_step = -16;
inline constexpr prim_status prim_status_threshold_order = -19;
inline constexpr prim_status prim_status_bad_mirror_axis = -22;
inline constexpr prim_status prim_status_bad_interpolation = -23;
inline constexpr prim_status prim_status_bad_shift = -32;
inline constexpr prim_status prim_status_bad_mask_size = -33;
inline constexpr prim_status prim_status_bad_anchor = -34;
inline constexpr prim_status prim_status_channel_error = -47;
inline constexpr prim_status prim_status_bad_range = -49;
inline constexpr prim_status prim_status_bad_alpha_mode = -50;
inline constexpr prim_status prim_status_channel_count = -53;
inline constexpr prim_status prim_status_dither_levels = -54;
inline constexpr prim_status prim_status_noise_range = -55;
inline constexpr prim_status prim_status_bad_data_type = -59;
inline constexpr prim_status prim_status_lut_levels = -106;
inline constexpr prim_status prim_status_step_alignment = -108;
inline constexpr prim_status prim_status_bad_noise_level = -125;
inline constexpr prim_status prim_status_bad_rounding_mode = -213;
inline constexpr prim_status prim_status_bad_dither = -224;
inline constexpr prim_status prim_status_bad_border = -225;
inline constexpr prim_status prim_status_bad_norm = -229;
inline constexpr prim_status prim_status_buffer_too_large = -232;
