// The Gaussian runner: prim_filter_gauss on every tile, a constant border of
// 0 that the margin keeps away from every core pixel.
#include "primitives/dispatch/prim_types.h"
#include "primitives/filters/prim_filter_gauss.h"
#include "workspace/tiled_frame.h"

namespace {

// Passed to run_tile_plan as its size-estimate floor.
constexpr uint64_t gaussian_estimate_floor = 128; // KiB

struct gaussian_filter {
    int32_t kernel_size = 0;
    float sigma = 0.0f;
    filter_blocks blocks;

    // Sizes and initialises the spec and work buffer for one tile size with a constant border
    // mode; apply supplies the border value, 0.
    int prepare(int32_t width, int32_t height)
    {
        const prim_size size{width, height};
        return blocks.rebuild(
            [&](int32_t* spec_bytes, int32_t* buffer_bytes) {
                return prim_filter_gauss_sizes(size, kernel_size, prim_type_f32, 1, spec_bytes, buffer_bytes);
            },
            [&] {
                return prim_filter_gauss_init(size, kernel_size, prim_border_const, prim_type_f32, 1, spec(), sigma,
                                              blocks.buffer.get());
            });
    }
    int apply(const float_plane& in, const float_plane& out)
    {
        return prim_filter_gauss(in.data, static_cast<int32_t>(in.step), out.data, static_cast<int32_t>(out.step),
                                 size_of(in), 0.0f, spec(), blocks.buffer.get());
    }
    // Views the spec block as the primitive's spec type.
    prim_filter_gauss_spec* spec() { return reinterpret_cast<prim_filter_gauss_spec*>(blocks.spec.get()); }
};

} // namespace

int tiled_gaussian_worker(tile_run_state* state)
{
    gaussian_filter filter;
    // The kernel is square; run_tiled_gaussian stores the same size as both width and height.
    filter.kernel_size = state->kernel_width;
    filter.sigma = state->sigma;
    return run_tile_worker(state, filter);
}

int run_tiled_gaussian(const float_plane* source, float_plane* destination, uint32_t kernel_size, float sigma)
{
    tile_run_state state;
    state.source = source;
    state.destination = destination;
    state.sigma = sigma;
    // Sizes above INT32_MAX are clamped to it rather than wrapped to a negative int.
    const int32_t k = kernel_size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(kernel_size);
    state.kernel_height = state.kernel_width = k;
    // A kernel of 5 gives 5 / 2 + 1 = 3, which margin_above raises to a margin of 4. A clamped
    // huge k gets a margin above tile_margin_limit, so no tiles are planned.
    return run_tile_plan(state, margin_above(int64_t{k} / 2 + 1), gaussian_estimate_floor, tiled_gaussian_worker);
}
