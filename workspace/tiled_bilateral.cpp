// The bilateral runner: prim_filter_bilateral_f32 on every tile; the margin
// equals the window's radius.
#include <algorithm>
#include <cmath>

#include "primitives/dispatch/prim_types.h"
#include "primitives/filters/prim_filter_bilateral.h"
#include "workspace/tiled_frame.h"

namespace {

// Passed to run_tile_plan as its size-estimate floor; it is twice the Gaussian's 128.
constexpr uint64_t bilateral_estimate_floor = 256; // KiB

struct bilateral_filter {
    int32_t radius = 0;
    float value_variance = 0.0f;
    float spatial_variance = 0.0f;
    filter_blocks blocks;

    // Rebuilds the spec and work buffer for tiles of width x height. The Gaussian kind and L1
    // distance are fixed, and the spatial variance goes in as the primitive's window argument.
    int prepare(int32_t width, int32_t height)
    {
        const prim_size size{width, height};
        constexpr int32_t kind = prim_filter_bilateral_kind_gauss, distance = prim_filter_bilateral_dist_l1;
        return blocks.rebuild(
            [&](int32_t* spec_bytes, int32_t* buffer_bytes) {
                return prim_filter_bilateral_sizes(kind, size, radius, prim_type_f32, 1, distance, spec_bytes,
                                                   buffer_bytes);
            },
            [&] {
                return prim_filter_bilateral_init(kind, size, radius, prim_type_f32, 1, distance, value_variance,
                                                  spatial_variance, blocks.spec.get());
            });
    }
    int apply(const float_plane& in, const float_plane& out)
    {
        // Outside the tile the primitive sees 0; the run's margin equals the radius.
        const float border = 0.0f;
        return prim_filter_bilateral_f32(in.data, static_cast<int32_t>(in.step), out.data,
                                         static_cast<int32_t>(out.step), size_of(in), prim_border_const, &border,
                                         blocks.spec.get(), blocks.buffer.get());
    }
};

// The window value as a whole number of pixels, at least 3 (also for a
// window that is not a number).
int32_t bilateral_window(float window)
{
    const float t = std::trunc(window);
    // The negated test also sends NaN here, since every comparison with NaN is false; 3.9
    // truncates to 3 and lands here too.
    if (!(t > 3.0f))
        return 3;
    // Caps the window at twice tile_margin_limit, so the radius r / 2 + 1 is at most
    // tile_margin_limit + 1; 7.5 gives 7.
    return t < static_cast<float>(2 * tile_margin_limit) ? static_cast<int32_t>(t) : 2 * tile_margin_limit;
}

} // namespace

int tiled_bilateral_worker(tile_run_state* state)
{
    bilateral_filter filter;
    // Uses the same formula as the margin run_tiled_bilateral plans, so window 7 gives radius 4.
    filter.radius = state->kernel_width / 2 + 1;
    filter.value_variance = state->value_variance;
    filter.spatial_variance = state->spatial_variance;
    return run_tile_worker(state, filter);
}

int run_tiled_bilateral(const float_plane* source, float_plane* destination, float window, float value_variance)
{
    tile_run_state state;
    state.source = source;
    state.destination = destination;
    state.kernel_width = bilateral_window(window);
    // Stores the untruncated window, so 7.5 and 7.0 share a radius yet filter with different
    // spatial variances.
    state.spatial_variance = window;
    state.value_variance = value_variance;
    // The margin is the radius itself, without the rounding up to a multiple of 4 that
    // margin_above applies in the other runners.
    return run_tile_plan(state, state.kernel_width / 2 + 1, bilateral_estimate_floor, tiled_bilateral_worker);
}
