// The Gaussian runner: prim_filter_gauss on every tile, a constant border of
// 0 that the margin keeps away from every core pixel.
#include "primitives/dispatch/prim_memory.h"
#include "primitives/dispatch/prim_types.h"
#include "primitives/filters/prim_filter_gauss.h"
#include "workspace/tiled_frame.h"

namespace {

constexpr uint64_t gaussian_estimate_floor = 128; // KiB

struct gaussian_filter {
    int32_t kernel_size = 0;
    float sigma = 0.0f;
    uint8_t* spec = nullptr;
    uint8_t* buffer = nullptr;
    prim_size size{0, 0};

    ~gaussian_filter() { release(); }
    void release()
    {
        prim_vec_free(spec);
        prim_vec_free(buffer);
        spec = buffer = nullptr;
    }
    int prepare(int32_t width, int32_t height)
    {
        release();
        size = {width, height};
        int32_t spec_bytes = 0, buffer_bytes = 0;
        const prim_status st =
            prim_filter_gauss_sizes(size, kernel_size, prim_type_f32, 1, &spec_bytes, &buffer_bytes);
        if (st != 0)
            return st;
        spec = prim_vec_malloc_u8(spec_bytes);
        if (!spec)
            return workspace_status_memory;
        if (buffer_bytes > 0 && !(buffer = prim_vec_malloc_u8(buffer_bytes)))
            return workspace_status_memory;
        return prim_filter_gauss_init(size, kernel_size, prim_border_const, prim_type_f32, 1,
                                      reinterpret_cast<prim_filter_gauss_spec*>(spec), sigma, buffer);
    }
    int apply(const float_plane& in, const float_plane& out)
    {
        return prim_filter_gauss(in.data, static_cast<int32_t>(in.step), out.data, static_cast<int32_t>(out.step),
                                 {static_cast<int32_t>(in.width), static_cast<int32_t>(in.height)}, 0.0f,
                                 reinterpret_cast<const prim_filter_gauss_spec*>(spec), buffer);
    }
};

} // namespace

int tiled_gaussian_worker(tile_run_state* state)
{
    gaussian_filter filter;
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
    const int32_t k = kernel_size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(kernel_size);
    state.kernel_height = state.kernel_width = k;
    return run_tile_plan(state, margin_above(int64_t{k} / 2 + 1), gaussian_estimate_floor, false,
                         tiled_gaussian_worker);
}
