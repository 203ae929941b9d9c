#include "primitives/vector/prim_vec_copy.h"

#include "primitives/dispatch/prim_levels.h"
#include "primitives/vector/prim_vec_kernels.h"

// The copy itself is the C library's (through the undispatched 32-bit copy),
// which already picks its instructions for this processor.

PRIM_LEVEL_BEGIN

prim_status prim_vec_copy_f32(const float* src, float* dst, int32_t len)
{
    return ::prim_vec_copy_long_32(src, dst, len);
}

PRIM_LEVEL_END

PRIM_DISPATCHED(prim_status, prim_vec_copy_f32, (const float* src, float* dst, int32_t len), (src, dst, len))
