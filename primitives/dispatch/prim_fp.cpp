/*
 * Reads and changes the thread's MXCSR through intrinsics and the x87 control word through inline
 * assembly. The guard snapshots both, rewrites only what differs from the wanted state and records
 * which word it changed, so its destructor either reloads the saved word or just clears raised
 * flags.
 */
#include "primitives/dispatch/prim_fp.h"

#include <xmmintrin.h>

namespace {

uint16_t read_x87_control()
{
    uint16_t cw;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    return cw;
}

void load_x87_control(uint16_t cw)
{
    __asm__ volatile("fldcw %0" : : "m"(cw));
}

void clear_x87_flags()
{
    __asm__ volatile("fnclex");
}

constexpr uint16_t x87_exception_masks = 0x3F;

} // namespace

uint32_t prim_read_fp_control()
{
    return _mm_getcsr();
}

extern "C" uint32_t prim_set_rounding_mode(uint32_t mode)
{
    const uint32_t word = _mm_getcsr();
    if ((word & prim_mxcsr_rounding) != (mode & prim_mxcsr_rounding))
        _mm_setcsr((word & ~prim_mxcsr_rounding) | (mode & prim_mxcsr_rounding));
    return word;
}

extern "C" void prim_restore_fp_control(uint32_t saved)
{
    _mm_setcsr(saved);
}

prim_vmath_fp_guard::prim_vmath_fp_guard()
    : saved_mxcsr_(_mm_getcsr()), saved_x87_(read_x87_control()), mxcsr_changed_(false), x87_changed_(false)
{
    if ((saved_x87_ & x87_exception_masks) != x87_exception_masks) {
        clear_x87_flags();
        load_x87_control(static_cast<uint16_t>(saved_x87_ | x87_exception_masks));
        x87_changed_ = true;
    }
    // Bits 6 to 15 hold DAZ, the masks, rounding and FTZ. For example, a saved 0x9FA1 has FTZ set,
    // so the guard loads 0x21 + 0x1F80 = 0x1FA1, with the flags kept.
    if ((saved_mxcsr_ & 0xFFC0) != prim_mxcsr_default) {
        _mm_setcsr((saved_mxcsr_ & 0xFFFF003F) + prim_mxcsr_default);
        mxcsr_changed_ = true;
    }
}

prim_vmath_fp_guard::~prim_vmath_fp_guard()
{
    clear_x87_flags();
    if (x87_changed_)
        load_x87_control(saved_x87_);
    if (mxcsr_changed_) {
        _mm_setcsr(saved_mxcsr_);
    } else {
        const uint32_t now = _mm_getcsr();
        if (now & 0x1F)
            _mm_setcsr(now & 0xFFFFFFE0);
    }
}
