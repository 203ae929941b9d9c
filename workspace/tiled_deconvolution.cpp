// The deconvolution runner: Richardson-Lucy deconvolution on every tile, on
// one thread as on many, so the result never depends on the machine. The
// margin grows with the iterations, since every iteration widens the reach
// of a pixel.
#include <algorithm>
#include <bit>

#include "primitives/convolution/prim_conv.h"
#include "primitives/dispatch/prim_memory.h"
#include "workspace/tiled_frame.h"

namespace {

constexpr uint64_t deconvolution_estimate_floor = 16; // KiB
// Quotients and outputs at or below this magnitude are taken as 0:
// 2^-17 * (1 + 2^-16).
const float deconvolution_threshold = std::bit_cast<float>(0x37000080u);

struct deconvolution_filter {
    int32_t n = 0;     // PSF side
    run_kernel kernel; // the worker's own copy of the taps
    int32_t iterations = 0;
    filter_blocks blocks; // the state; no work buffer

    int prepare(int32_t width, int32_t height)
    {
        return blocks.rebuild(
            [&](int32_t* state_bytes, int32_t* buffer_bytes) {
                *buffer_bytes = 0;
                return prim_deconv_rl_state_size(1, n, {width, height}, state_bytes);
            },
            [&] {
                return prim_deconv_rl_init(blocks.spec.get(), kernel.get(), n, {width, height},
                                           deconvolution_threshold);
            });
    }
    int apply(const float_plane& in, const float_plane& out)
    {
        // The region leaves out the last n columns and rows of the tile;
        // every margin is wider than n, so the core lies inside it.
        const prim_size size{static_cast<int32_t>(in.width) - n, static_cast<int32_t>(in.height) - n};
        return prim_deconv_rl_f32(in.data, static_cast<int32_t>(in.step), out.data, static_cast<int32_t>(out.step),
                                  size, iterations, blocks.spec.get());
    }
};

} // namespace

int tiled_deconvolution_worker(tile_run_state* state)
{
    deconvolution_filter filter;
    filter.n = state->kernel_width;
    filter.iterations = state->iterations;
    filter.kernel = copy_run_kernel(*state);
    if (!filter.kernel)
        return workspace_status_memory;
    return run_tile_worker(state, filter);
}

int run_tiled_deconvolution(const float_plane* source, float_plane* destination, const float* kernel,
                            int32_t kernel_height, int32_t kernel_width, int32_t iterations)
{
    if (!kernel || kernel_height < 1 || kernel_width < 1 || kernel_height > tile_margin_limit ||
        kernel_width > tile_margin_limit || iterations < 0 || iterations > tile_margin_limit)
        return workspace_status_memory;
    tile_run_state state;
    state.source = source;
    state.destination = destination;
    state.kernel = kernel;
    state.kernel_height = kernel_height;
    state.kernel_width = kernel_width;
    state.iterations = iterations;
    const int64_t f = int64_t{std::max(kernel_height, kernel_width) / 2 + 1} * (int64_t{iterations} + 1);
    return run_tile_plan(state, margin_above(f), deconvolution_estimate_floor, tiled_deconvolution_worker);
}
