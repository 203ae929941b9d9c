#pragma once
// Plane records of the context's working planes for the noise-reduction stages.
#include <cstdint>

#include "raw/raw_image_context.h"
#include "workspace/float_planes.h"

namespace kv::workspace {

// The record of one of the context's working planes (width, height and row
// step from the context).
inline float_plane context_plane(const raw_image_context& ctx, float* data)
{
    float_plane p;
    p.data = data;
    p.width = ctx.width;
    p.height = ctx.height;
    p.step = ctx.plane_step;
    return p;
}

} // namespace kv::workspace
