// The convolution runner: prim_conv_f32 on every tile, then a high-pass
// blend that sharpens: the residue of the convolution, scaled by the amount
// and centred on 0.5, hard-light blended onto the source.
#include <algorithm>

#include "primitives/convolution/prim_conv.h"
#include "primitives/dispatch/prim_memory.h"
#include "primitives/dispatch/prim_types.h"
#include "primitives/image/prim_image_arith.h"
#include "primitives/image/prim_image_pointwise.h"
#include "primitives/image/prim_image_stats.h"
#include "workspace/tiled_frame.h"

namespace {

// Passed to run_tile_plan as its size-estimate floor, the same as the Gaussian runner's.
constexpr uint64_t convolution_estimate_floor = 128; // KiB

struct convolution_filter {
    prim_size kernel_size{0, 0};
    run_kernel kernel; // the worker's own copy of the taps
    float amount = 0.0f;
    filter_blocks blocks;

    // Rebuilds the primitive for tiles of width x height. Init reads this worker's own copy of the
    // taps, not the caller's kernel.
    int prepare(int32_t width, int32_t height)
    {
        return blocks.rebuild(
            [&](int32_t* spec_bytes, int32_t* buffer_bytes) {
                return prim_conv_sizes(kernel_size, {width, height}, prim_type_f32, prim_type_f32, 1, spec_bytes,
                                       buffer_bytes);
            },
            [&] {
                return prim_conv_init(kernel.get(), kernel_size, prim_type_f32, 1, prim_round_half_away,
                                      blocks.spec.get());
            });
    }
    int apply(const float_plane& in, const float_plane& out)
    {
        const prim_size size{static_cast<int32_t>(in.width), static_cast<int32_t>(in.height)};
        const int32_t is = static_cast<int32_t>(in.step), os = static_cast<int32_t>(out.step);
        const float border = 0.0f;
        // Convolves with a constant 0 outside the tile.
        prim_status st = prim_conv_f32(in.data, is, out.data, os, size, prim_border_const, &border, blocks.spec.get(),
                                       blocks.buffer.get());
        if (st == 0)
            st = prim_sub_f32(out.data, os, in.data, is, out.data, os, size); // the residue
        if (st == 0)
            st = prim_mul_const_inplace_f32(amount, out.data, os, size);
        if (st == 0)
            st = prim_add_const_inplace_f32(0.5f, out.data, os, size);
        if (st == 0)
            st = prim_threshold_lt_gt_val_inplace_f32(out.data, os, size, 0.0f, 0.0f, 1.0f, 1.0f);
        if (st != 0)
            return st;
        // Applies hard light with the source as base b and the layer as blend c. A residue of 0
        // gives c 0.5, and 2 * b * 0.5 = b leaves the source unchanged. For c 0.75 on b 0.4 the
        // result is 1 - 2 * 0.6 * 0.25 = 0.7.
        for (uint64_t y = 0; y < in.height; ++y) {
            const float* b = in.row(y);
            float* c = out.row(y);
            for (uint64_t x = 0; x < in.width; ++x)
                c[x] = c[x] <= 0.5f ? 2.0f * b[x] * c[x] : 1.0f - 2.0f * (1.0f - b[x]) * (1.0f - c[x]);
        }
        return 0;
    }
};

} // namespace

int tiled_convolution_worker(tile_run_state* state)
{
    convolution_filter filter;
    filter.kernel_size = {state->kernel_width, state->kernel_height};
    filter.amount = state->amount;
    filter.kernel = copy_run_kernel(*state);
    // A worker that cannot copy the taps stops with workspace_status_memory before taking any
    // tile.
    if (!filter.kernel)
        return workspace_status_memory;
    return run_tile_worker(state, filter);
}

int run_tiled_convolution(const float_plane* source, float_plane* destination, const float* kernel,
                          uint32_t kernel_height, uint32_t kernel_width, float amount)
{
    // The kernel is checked before any planning: no kernel, or a side of 0 or above
    // tile_margin_limit, fails as workspace_status_memory.
    if (!kernel || kernel_height == 0 || kernel_width == 0 || kernel_height > tile_margin_limit ||
        kernel_width > tile_margin_limit)
        return workspace_status_memory;
    tile_run_state state;
    state.source = source;
    state.destination = destination;
    state.kernel = kernel;
    state.kernel_height = static_cast<int32_t>(kernel_height);
    state.kernel_width = static_cast<int32_t>(kernel_width);
    state.amount = amount;
    // The margin comes from the longer side. For 3 x 3, 3 / 2 + 1 = 2, which margin_above raises
    // to 4; for 7 x 5, 4 is raised to 8.
    const int64_t v = std::max(state.kernel_height, state.kernel_width) / 2 + 1;
    return run_tile_plan(state, margin_above(v), convolution_estimate_floor, tiled_convolution_worker);
}
