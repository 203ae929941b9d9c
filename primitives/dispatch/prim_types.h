#pragma once
// Argument records and codes shared by the primitives: image sizes and
// points, data types, border types and rounding modes.
#include <cstdint>

// Width and height in pixels, passed by value; both must be at least 1.
struct prim_size {
    int32_t width;
    int32_t height;
};

struct prim_point {
    int32_t x;
    int32_t y;
};

// Data types of the two-phase routines.
inline constexpr int32_t prim_type_u8 = 1;
inline constexpr int32_t prim_type_u16 = 5;
inline constexpr int32_t prim_type_s16 = 7;
inline constexpr int32_t prim_type_s32 = 11;
inline constexpr int32_t prim_type_f32 = 13;
inline constexpr int32_t prim_type_f64 = 19;

// Border types and the flags saying which borders already hold image data.
inline constexpr int32_t prim_border_replicate = 1;
inline constexpr int32_t prim_border_mirror = 3;
inline constexpr int32_t prim_border_const = 6;
inline constexpr int32_t prim_border_in_mem_top = 0x10;
inline constexpr int32_t prim_border_in_mem_bottom = 0x20;
inline constexpr int32_t prim_border_in_mem_left = 0x40;
inline constexpr int32_t prim_border_in_mem_right = 0x80;
inline constexpr int32_t prim_border_in_mem_all = 0xF0;

// Rounding of float-to-integer results: toward zero, to nearest with ties
// to even, and (any other value) to nearest with ties away from zero.
inline constexpr int32_t prim_round_zero = 0;
inline constexpr int32_t prim_round_near = 1;
inline constexpr int32_t prim_round_half_away = 2;

// Summation hints of the statistics routines.
inline constexpr int32_t prim_hint_fast = 1;
inline constexpr int32_t prim_hint_accurate = 2;
