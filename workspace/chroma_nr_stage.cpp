/*
 * Runs colour noise reduction on planes 1 and 2 of the context: an optional pre-pass through
 * color_nr_filter with a window taken from r, then the tiled grid filter with steps from
 * plan_grid_steps(a). Each pass writes into the matching scratch plane, and the two owners are
 * then swapped, so the filtered samples become the current plane and the old ones become the next
 * pass's scratch.
 */
#include "workspace/chroma_nr.h"

#include <algorithm>
#include <utility>

#include "platform/dispatch/parallel_runner.h"
#include "platform/sysinfo/sysinfo.h"
#include "raw/raw_image_context.h"
#include "workspace/luma_nr_stage2.h"
#include "workspace/plane_rows.h"
#include "workspace/workspace_status.h"

namespace {

void exchange(kv::owned_buffer<float, kv::release_with_prim_image_free>& a,
              kv::owned_buffer<float, kv::release_with_prim_image_free>& b)
{
    std::swap(a, b);
}

} // namespace

int32_t reduce_color_noise(raw_image_context* ctx, float a, float r)
{
    if (!(a > 0.0f))
        return 0;
    if (!ctx)
        return workspace_status_memory;
    for (int i = 1; i < 3; ++i)
        if (!ctx->planes[i] || !ctx->scratch_planes[i])
            return workspace_status_memory;

    if (r > 0.0f) {
        // The window is r truncated toward zero, saturated at UINT32_MAX past the unsigned range,
        // and at least 3: r = 2.5 gives 3, r = 5.7 gives 5.
        const uint32_t k = std::max<uint32_t>(3, r >= 4294967295.0f ? UINT32_MAX : static_cast<uint32_t>(r));
        // The two chroma planes are independent: their pre-passes run side by
        // side, each with its own buffers, so the bytes are those of one
        // after the other.
        float_plane s1 = kv::workspace::context_plane(*ctx, ctx->planes[1].get());
        float_plane d1 = kv::workspace::context_plane(*ctx, ctx->scratch_planes[1].get());
        float_plane s2 = kv::workspace::context_plane(*ctx, ctx->planes[2].get());
        float_plane d2 = kv::workspace::context_plane(*ctx, ctx->scratch_planes[2].get());
        int32_t st1 = 0, st2 = 0;
        // The thread argument is 1 only when more than one worker thread is reported, so one of
        // the two pre-passes can leave the calling thread.
        const int threaded = kv::sysinfo::worker_thread_count() > 1 ? 1 : 0;
        kv::dispatch::run_bands(2, threaded, [&](int i) {
            if (i == 0)
                st1 = color_nr_filter(&s1, &d1, k, 0.0f);
            else
                st2 = color_nr_filter(&s2, &d2, k, 0.0f);
        });
        // Plane 1 is swapped even when its pass failed, so set A holds that pass's output; a
        // failure there returns with plane 2 unswapped although its pre-pass has run.
        exchange(ctx->planes[1], ctx->scratch_planes[1]);
        if (st1 != 0)
            return st1;
        exchange(ctx->planes[2], ctx->scratch_planes[2]);
        if (st2 != 0)
            return st2;
    }

    const kv::workspace::grid_steps g = kv::workspace::plan_grid_steps(a);
    for (int i = 1; i < 3; ++i) {
        const float_plane src = kv::workspace::context_plane(*ctx, ctx->planes[i].get());
        const float_plane dst = kv::workspace::context_plane(*ctx, ctx->scratch_planes[i].get());
        const int32_t status = filter_tiles_mt(&src, &dst, g.spatial, g.range);
        exchange(ctx->planes[i], ctx->scratch_planes[i]);
        if (status != 0)
            return status;
    }
    return 0;
}
