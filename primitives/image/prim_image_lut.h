#pragma once
// Look-up tables that map 16-bit samples through a curve given as levels
// (inputs) and values (outputs at those levels), with nearest, linear or
// cubic interpolation between levels. Two-phase: prim_lut_spec_size tells the
// bytes of the spec, the caller allocates them 64-byte aligned (prim_malloc),
// prim_lut_init builds the spec there (a full 65,536-entry table per channel)
// and prim_lut_apply_inplace_u16 maps images through it. A built spec holds
// pointers into itself: share it, never move or copy it. All three entries
// are dispatched.
//
// Outside the levels the table is the identity: entries below the first
// level and from the last level on map to themselves.
#include <cstdint>

#include "primitives/dispatch/prim_status.h"
#include "primitives/dispatch/prim_types.h"

inline constexpr int32_t prim_interp_nearest = 1;
inline constexpr int32_t prim_interp_linear = 2;
inline constexpr int32_t prim_interp_cubic = 6;

inline constexpr int32_t prim_channels_c1 = 1;
inline constexpr int32_t prim_channels_c3 = 3;
inline constexpr int32_t prim_channels_c4 = 4;
inline constexpr int32_t prim_channels_ac4 = 9; // four channels, the fourth untouched

inline constexpr uint32_t prim_lut_tag_nearest = 0x0123456B;
inline constexpr uint32_t prim_lut_tag_linear = 0x0123457B;
inline constexpr uint32_t prim_lut_tag_cubic = 0x0123458B;

extern "C" {

// The spec size for data type prim_type_u8, prim_type_u16, prim_type_s16 or prim_type_f32 and
// layout prim_channels_c1, prim_channels_c3, prim_channels_c4 or prim_channels_ac4.
// prim_status_bad_interpolation interpolation, prim_status_null_pointer null counts or result,
// prim_status_bad_size side below 1, prim_status_lut_levels a used channel below 2 levels (or
// counts so large the size leaves the int32 range), prim_status_channel_error layout,
// prim_status_bad_data_type data type.
prim_status prim_lut_spec_size(int32_t interpolation, int32_t data_type, int32_t layout, prim_size size,
                               const int32_t* n_levels, int32_t* spec_size);

// Builds a 16-bit spec in `spec`. prim_status_bad_interpolation interpolation,
// prim_status_bad_size side, prim_status_null_pointer null lists, counts or spec (or the list of a
// used channel), prim_status_lut_levels a used channel below 2 levels, prim_status_channel_error
// layout; then prim_status_lut_levels for a level outside 0..65535 and prim_status_bad_arg for a
// spec block that is not 64-byte aligned, either of which would make the tables reach past the
// block. Nothing is written on an error.
prim_status prim_lut_init(int32_t interpolation, int32_t layout, prim_size size, const int32_t* const values[],
                          const int32_t* const levels[], const int32_t* n_levels, void* spec);

// Maps a one-channel 16-bit image in place. prim_status_null_pointer null,
// prim_status_bad_step step below 1, prim_status_bad_size side below 1, prim_status_bad_arg a
// spec that is not a built one-channel spec.
prim_status prim_lut_apply_inplace_u16(uint16_t* srcdst, int32_t step, prim_size size, const void* spec);

} // extern "C"
