/*
 * Runs stage 1 on luminance plane A0: directional smoothing into B0, then either a Gaussian back
 * to A0, in-place Wiener and a bilateral into B0 swapped into A0, or in-place Wiener on B0 and a
 * bilateral into A0.
 */
#include "workspace/luma_nr_stage1.h"

#include <algorithm>
#include <utility>

#include "raw/raw_image_context.h"
#include "workspace/luma_nr_stage2.h"
#include "workspace/plane_rows.h"
#include "workspace/tiled_runners.h"
#include "workspace/workspace_status.h"

int32_t reduce_luminance_noise_stage1(raw_image_context* ctx, int32_t iso, float b)
{
    // The negated test also catches not-a-number.
    if (!(b > 0.0f))
        return 0;
    if (!ctx || !ctx->planes[0] || !ctx->scratch_planes[0] || !ctx->scratch_planes[1])
        return workspace_status_memory;
    const kv::workspace::stage1_plan plan = kv::workspace::plan_stage1(b);
    const float s = plan.smoothing;
    float_plane a0 = kv::workspace::context_plane(*ctx, ctx->planes[0].get());
    float_plane b0 = kv::workspace::context_plane(*ctx, ctx->scratch_planes[0].get());
    float_plane b1 = kv::workspace::context_plane(*ctx, ctx->scratch_planes[1].get());

    // Every pass's status is looked at: a failed pass would leave stale
    // scratch data for the next one to blend into the result.
    int32_t st = smooth_directional(&a0, &b0, s);
    if (st != 0)
        return st;
    // Long path from ISO 10000 or when s exceeds 0.33, that is b above about 1.24; b = 2 gives s
    // about 0.44.
    if (iso >= 10000 || s > 0.33f) {
        const bool high_iso = iso >= 10000;
        // At high ISO sigma grows with b: b = 2 gives about 0.59.
        const float sigma = high_iso ? 0.14545456f * b + 0.3f : s;
        st = run_tiled_gaussian(&b0, &a0, 3, sigma);
        if (st != 0)
            return st;
        st = high_iso ? luminance_nr_stage2(&a0, &b0, &b1, 0.0f, 1.0f, 0.25f)
                      : luminance_nr_stage2(&a0, &b0, &b1, 0.0f, std::min(3.0f * s, 1.0f), std::min(0.5f * s, 1.0f));
        if (st != 0)
            return st;
        const float variance = b * (high_iso ? 1.5259022e-5f : 3.8147555e-6f);
        st = run_tiled_bilateral(&a0, &b0, plan.bilateral_window, variance);
        std::swap(ctx->planes[0], ctx->scratch_planes[0]);
        return st;
    }
    // B0 is filtered in place with A0 as scratch, so the bilateral writes A0 directly and needs no
    // swap.
    st = luminance_nr_stage2(&b0, &a0, &b1, 0.0f, std::min(3.0f * s, 1.0f), std::min(0.5f * s, 1.0f));
    if (st != 0)
        return st;
    return run_tiled_bilateral(&b0, &a0, plan.bilateral_window, b * 3.8147555e-6f);
}
