#pragma once
// The frame the tiled runners share (workspace/ only): the run driver and
// the worker loop around a filter's own steps.
#include <climits>
#include <cstdint>
#include <cstring>

#include "primitives/dispatch/owned_buffer.h"
#include "primitives/dispatch/prim_memory.h"
#include "workspace/tiled_runners.h"
#include "workspace/workspace_status.h"

// Margins beyond this many pixels plan no tiles (the run fails with
// workspace_status_memory): no filter of the stages reaches that far.
inline constexpr int32_t tile_margin_limit = 1 << 16;

// The next multiple of 4 above v (v + 4 when v is one), at most one above
// tile_margin_limit.
int32_t margin_above(int64_t v);

// Plans the tiles of state.source for the margin and the size-estimate
// floor, fills the tile fields of the state and runs `worker` on as many
// threads as the thread rule gives (the calling thread among them). One
// thread works through the same tiles as many, so the tile plan alone
// decides the result. Returns the calling thread's status if not 0, else the first
// non-zero status of the other workers in start order, else 0.
int run_tile_plan(tile_run_state& state, int32_t margin, uint64_t floor, int (*worker)(tile_run_state*));

// A primitive's spec (or state) and work buffer for one tile size.
struct filter_blocks {
    kv::owned_buffer<uint8_t, kv::release_with_prim_free> spec;
    kv::owned_buffer<uint8_t, kv::release_with_prim_free> buffer;

    // Replaces both blocks: query(&spec_bytes, &buffer_bytes) sizes them
    // (a buffer is allocated only when its size is above 0), init() builds
    // the spec. The first failing status, or workspace_status_memory.
    template <typename Query, typename Init>
    int rebuild(Query query, Init init)
    {
        spec.reset();
        buffer.reset();
        int32_t spec_bytes = 0, buffer_bytes = 0;
        const int status = query(&spec_bytes, &buffer_bytes);
        if (status != 0)
            return status;
        spec.reset(prim_vec_malloc_u8(spec_bytes));
        if (buffer_bytes > 0)
            buffer.reset(prim_vec_malloc_u8(buffer_bytes));
        if (!spec || (buffer_bytes > 0 && !buffer))
            return workspace_status_memory;
        return init();
    }
};

// A worker's own copy of the run's taps (kernel_width x kernel_height), or
// null when memory runs out.
using run_kernel = kv::owned_buffer<float, kv::release_with_prim_free>;
inline run_kernel copy_run_kernel(const tile_run_state& state)
{
    const int64_t taps = int64_t{state.kernel_width} * state.kernel_height;
    run_kernel copy(taps > 0 && taps <= INT32_MAX / 4 ? prim_vec_malloc_f32(static_cast<int32_t>(taps)) : nullptr);
    if (copy)
        std::memcpy(copy.get(), state.kernel, static_cast<size_t>(taps) * sizeof(float));
    return copy;
}

// The size of a tile buffer as the primitives take it.
inline prim_size size_of(const float_plane& p)
{
    return {static_cast<int32_t>(p.width), static_cast<int32_t>(p.height)};
}

// The worker loop. Filter provides
//   int prepare(int32_t width, int32_t height): (re)builds the primitive's
//       state and work buffer for tiles of that size with margins;
//   int apply(const float_plane& in, const float_plane& out): filters the
//       tile and runs the post-steps;
// and releases what it holds when destroyed.
template <typename Filter>
int run_tile_worker(tile_run_state* st, Filter& filter)
{
    tile_buffer input, output;
    if (!input.allocate(st->max_tile_width, st->max_tile_height) ||
        !output.allocate(st->max_tile_width, st->max_tile_height))
        return workspace_status_memory;
    int32_t state_width = st->max_tile_width, state_height = st->max_tile_height;
    int status = filter.prepare(state_width, state_height);
    if (status != 0)
        return status;
    for (;;) {
        const int64_t i = st->next_tile->next();
        if (i < 0 || i >= st->tile_count)
            return workspace_status_ok;
        const tile_rect& t = st->tiles[i];
        copy_tile(st->source, &t, &input);
        if (!input.plane.data)
            return workspace_status_memory;
        const int32_t w = static_cast<int32_t>(input.plane.width), h = static_cast<int32_t>(input.plane.height);
        if (w != state_width || h != state_height) {
            status = filter.prepare(w, h);
            if (status != 0)
                return status;
            state_width = w;
            state_height = h;
        }
        if (static_cast<uint64_t>(w) > output.plane.width || static_cast<uint64_t>(h) > output.plane.height) {
            if (!output.allocate(w, h))
                return workspace_status_memory;
        } else {
            output.plane.width = static_cast<uint64_t>(w);
            output.plane.height = static_cast<uint64_t>(h);
        }
        status = filter.apply(input.plane, output.plane);
        if (status != 0)
            return status;
        for (int32_t k = 0; k < t.height; ++k)
            std::memcpy(st->destination->row(static_cast<uint64_t>(t.y + k)) + t.x,
                        output.plane.row(static_cast<uint64_t>(t.margin + k)) + t.margin,
                        static_cast<size_t>(t.width) * sizeof(float));
    }
}
