/*
 * Presents a caller-supplied sample buffer as a dng_image. The constructor fills one
 * dng_pixel_buffer from the bounds, plane count, layout and optional row step. acquire_tile_buffer
 * hands out windows of that buffer through dng_window_into. set_pixel_type keeps the buffer's type
 * and sample size matched to the base image's.
 */
#include "dng/vx_dng_buffer_image.h"

#include "platform/dngsdk/dng_exceptions.h"
#include "platform/dngsdk/dng_safe_arithmetic.h"

namespace {
// Narrows a 64-bit step to int32 and throws an overflow error above INT32_MAX; for example, width
// 70000 × height 40000 = 2.8e9 throws.
int32_t step_value(uint64_t v)
{
    if (v > INT32_MAX)
        dng_throw_overflow("Arithmetic overflow in vx_dng_buffer_image step");
    return static_cast<int32_t>(v);
}
} // namespace

vx_dng_buffer_image::vx_dng_buffer_image(const dng_rect& bounds, uint32_t planes, uint32_t pixel_type, void* data,
                                         int32_t row_step, bool planar)
    : dng_image(bounds, planes, pixel_type)
{
    const uint64_t width = bounds.W();
    const uint64_t height = bounds.H();
    buffer_.area = bounds;
    buffer_.plane = 0;
    buffer_.planes = planes;
    // With an explicit row step, interleaved pixels sit `planes` samples apart, and a planar plane
    // spans row_step × height samples. A negative row step gives plane_step 0.
    if (row_step != 0) {
        buffer_.row_step = row_step;
        buffer_.col_step = planar ? 1 : step_value(planes);
        buffer_.plane_step = planar ? step_value(dng_safe_mul_u64(uint64_t(row_step < 0 ? 0 : row_step), height)) : 1;
    } else if (!planar) {
        buffer_.row_step = step_value(dng_safe_mul_u64(width, planes));
        buffer_.col_step = step_value(planes);
        buffer_.plane_step = 1;
    } else {
        buffer_.row_step = step_value(width);
        buffer_.col_step = 1;
        buffer_.plane_step = step_value(dng_safe_mul_u64(width, height));
    }
    buffer_.pixel_type = pixel_type;
    buffer_.pixel_size = tiff_type_size(pixel_type);
    buffer_.data = data;
    buffer_.dirty = true;
}

std::unique_ptr<dng_image> vx_dng_buffer_image::clone(dng_memory_allocator& allocator) const
{
    return dng_image::clone(allocator);
}

void vx_dng_buffer_image::set_pixel_type(uint32_t type)
{
    // The buffer's sample size must follow the new type, or later windows would step by the old
    // size.
    dng_image::set_pixel_type(type);
    buffer_.pixel_type = type;
    buffer_.pixel_size = tiff_type_size(type);
}

void vx_dng_buffer_image::acquire_tile_buffer(dng_tile_buffer& buffer, const dng_rect& area, bool dirty) const
{
    dng_window_into(buffer_, buffer, area, dirty);
}
