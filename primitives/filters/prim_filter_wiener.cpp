/*
 * Returns the smallest and largest pixel of a float image after the null and size checks, calling
 * the portable level's extrema kernel directly instead of a dispatched one.
 */
#include "primitives/filters/prim_filter_wiener.h"

#include "primitives/image/prim_image_kernels.h"
#include "primitives/image/prim_image_stats.h"

prim_status prim_minmax_f32(const float* src, int32_t step, prim_size size, float* min, float* max)
{
    if (!src || !min || !max)
        return prim_status_null_pointer;
    if (size.width < 1 || size.height < 1)
        return prim_status_bad_size;
    // Not dispatched: the portable level's extrema kernel.
    prim_l0::prim_minmax_f32_kernel(src, step, size.width, size.height, min, max);
    return prim_status_ok;
}
