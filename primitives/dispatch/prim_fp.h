#pragma once
// Floating-point control of the calling thread: the SSE rounding mode that
// float-to-integer conversions depend on, and the guard that every
// vector-math kernel runs under (all exceptions masked, round to nearest,
// subnormals honoured), restoring the caller's state on the way out.
#include <cstdint>

// MXCSR fields.
inline constexpr uint32_t prim_mxcsr_flags = 0x3F; // sticky exception flags
inline constexpr uint32_t prim_mxcsr_invalid = 0x1;
inline constexpr uint32_t prim_mxcsr_precision = 0x20;
inline constexpr uint32_t prim_mxcsr_masks = 0x1F80;
inline constexpr uint32_t prim_mxcsr_rounding = 0x6000;
inline constexpr uint32_t prim_mxcsr_daz = 0x40;
inline constexpr uint32_t prim_mxcsr_ftz = 0x8000;
inline constexpr uint32_t prim_mxcsr_default = 0x1F80;

// Rounding-field values.
inline constexpr uint32_t prim_rounding_nearest = 0x0000;
inline constexpr uint32_t prim_rounding_down = 0x2000;
inline constexpr uint32_t prim_rounding_up = 0x4000;
inline constexpr uint32_t prim_rounding_toward_zero = 0x6000;

extern "C" {

// Returns MXCSR as read; when its rounding field differs from mode, loads it
// with the rounding field replaced by mode (flags kept). Passing back a word
// returned earlier restores that word's rounding field.
uint32_t prim_set_rounding_mode(uint32_t mode);

// Loads MXCSR with saved unchanged, flags included.
void prim_restore_fp_control(uint32_t saved);

} // extern "C"

uint32_t prim_read_fp_control();

// The vector-math guard. Construct it after the argument checks; on
// destruction the caller's x87 control word and MXCSR come back: the saved
// word exactly when the guard had to change it, otherwise the invalid,
// denormal, divide-by-zero, overflow and underflow flags raised inside are
// cleared and the precision flag is left alone.
class prim_vmath_fp_guard {
public:
    prim_vmath_fp_guard();
    ~prim_vmath_fp_guard();
    prim_vmath_fp_guard(const prim_vmath_fp_guard&) = delete;
    prim_vmath_fp_guard& operator=(const prim_vmath_fp_guard&) = delete;

private:
    uint32_t saved_mxcsr_;
    uint16_t saved_x87_;
    bool mxcsr_changed_;
    bool x87_changed_;
};
