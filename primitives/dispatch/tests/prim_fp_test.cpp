/*
 * Tests the floating-point control helpers against the MXCSR and x87 control words.
 * prim_set_rounding_mode returns the previous MXCSR and changes only the rounding field.
 * prim_restore_fp_control writes a whole saved word back. prim_vmath_fp_guard installs default
 * control bits for its scope and then restores the caller's. mxcsr_restorer puts the thread's
 * MXCSR back after each test.
 */
#include "primitives/dispatch/prim_fp.h"

#include <gtest/gtest.h>

#include <xmmintrin.h>

namespace {

uint16_t x87_control()
{
    uint16_t cw;
    // fnstcw stores the x87 control word without waiting on pending exceptions.
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    return cw;
}

// Puts the thread's MXCSR back whatever a test did to it.
struct mxcsr_restorer {
    uint32_t saved = _mm_getcsr();
    ~mxcsr_restorer() { _mm_setcsr(saved); }
};

TEST(PrimFp, SetRoundingModeReturnsTheWordAndChangesOnlyTheField)
{
    mxcsr_restorer keep;
    // The rounding field is MXCSR bits 13-14: 0x1F80 is to nearest, 0x3F80 down, 0x5F80 up and
    // 0x7F80 toward zero; flag bits 0-5 are carried over.
    struct {
        uint32_t before;
        uint32_t mode;
        uint32_t after;
    } cases[] = {
        {0x1F80, prim_rounding_toward_zero, 0x7F80},
        {0x1F81, prim_rounding_toward_zero, 0x7F81}, // flags stay
        {0x7F81, prim_rounding_toward_zero, 0x7F81}, // same field: not written
        {0x7FA1, 0x1F80, 0x1FA1},                    // a whole saved word restores its field
        {0x3F80, prim_rounding_up, 0x5F80},
    };
    for (const auto& c : cases) {
        _mm_setcsr(c.before);
        EXPECT_EQ(prim_set_rounding_mode(c.mode), c.before);
        EXPECT_EQ(_mm_getcsr(), c.after);
    }
    _mm_setcsr(0x7F80);
    // Unlike prim_set_rounding_mode, this writes the whole word, flag bit included.
    prim_restore_fp_control(0x1F81);
    EXPECT_EQ(_mm_getcsr(), 0x1F81u);
}

volatile float sink;

TEST(PrimFp, VmathGuardSetsDefaultsAndRestoresTheCaller)
{
    mxcsr_restorer keep;
    // For the default caller word, flags raised inside or set before are cleared, except the
    // precision flag. A non-default word, with FTZ, DAZ, toward-zero rounding or an unmasked
    // exception, comes back exactly.
    struct {
        const char* name;
        uint32_t caller;   // the caller's MXCSR
        bool raise_inside; // the kernel raises divide-by-zero and overflow
        uint32_t expected; // MXCSR after the guard
    } cases[] = {
        {"FTZ, DAZ and toward zero come back exactly", 0xFFC0, true, 0xFFC0},
        {"default word: flags raised inside are cleared, precision stays", 0x1F80, true, 0x1FA0},
        {"default word: a flag set before is cleared too", 0x1F88, false, 0x1F80},
        {"default word: precision flag is left alone", 0x1FA0, false, 0x1FA0},
        {"unmasked exceptions come back", 0x1D80, false, 0x1D80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        _mm_setcsr(c.caller);
        {
            prim_vmath_fp_guard guard;
            // Ignoring the six flag bits, the guard installs the default control bits whatever the
            // caller had.
            EXPECT_EQ(_mm_getcsr() & 0xFFC0, 0x1F80u);
            if (c.raise_inside) {
                volatile float zero = 0.0f, big = 3e38f;
                // Dividing by zero and squaring 3e38 raise the divide-by-zero, overflow and
                // precision flags under the guard's masked defaults.
                sink = 1.0f / zero;
                sink = big * big;
            }
        }
        EXPECT_EQ(_mm_getcsr(), c.expected) << std::hex << _mm_getcsr();
    }
}

TEST(PrimFp, VmathGuardRestoresTheX87ControlWord)
{
    const uint16_t saved = x87_control();
    // Clearing the low six bits unmasks all six x87 exceptions, so the guard's masking inside is
    // visible.
    const uint16_t unmasked = static_cast<uint16_t>(saved & ~0x3F);
    __asm__ volatile("fldcw %0" : : "m"(unmasked));
    {
        prim_vmath_fp_guard guard;
        EXPECT_EQ(x87_control() & 0x3F, 0x3F);
    }
    EXPECT_EQ(x87_control(), unmasked);
    // Clears the x87 exception flags before the original control word is reloaded.
    __asm__ volatile("fnclex");
    __asm__ volatile("fldcw %0" : : "m"(saved));
}

} // namespace
