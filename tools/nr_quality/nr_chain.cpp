/*
 * Runs the float stages on a context in fixed order and stops at the first nonzero status. When
 * times is given, it records the wall time of each stage that ran. Strengths come from the
 * context's ISO and the chosen luminance and colour levels, and level 1 skips a noise-reduction
 * stage. Sharpening and the light deconvolution are alternatives. The X-Trans smoothing runs only
 * when the context's filters mark an X-Trans layout.
 */
#include "tools/nr_quality/nr_chain.h"

#include <algorithm>
#include <utility>

#include "jobs/noise_reduction_strengths.h"
#include "raw/raw_image_context.h"
#include "workspace/chroma_nr.h"
#include "workspace/float_planes.h"
#include "workspace/luma_nr_stage1.h"
#include "workspace/luma_nr_stage2.h"
#include "workspace/nr_space.h"
#include "workspace/sharpening.h"
#include "workspace/xtrans_postprocess.h"

namespace kv::nr_quality {

int run_float_pipeline(raw_image_context& ctx, const chain_options& o, std::vector<stage_time>* times)
{
    using clock = std::chrono::steady_clock;
    // The time is pushed after the stage runs, so even on failure times->back() names the failing
    // stage, and the status is passed through unchanged.
    auto timed = [&](const char* name, auto&& stage) {
        const auto t0 = clock::now();
        const int st = stage();
        if (times)
            times->push_back({name, std::chrono::duration<double>(clock::now() - t0).count()});
        return st;
    };
    const int iso = ctx.iso;
    const noise_reduction_strengths nr = compute_noise_reduction_strengths(ctx.iso, o.luminance, o.colour);
    const float wb[3] = {ctx.wb_as_shot[0], ctx.wb_as_shot[1], ctx.wb_as_shot[2]};
    const int w = int(ctx.width), h = int(ctx.height);
    // Wraps a plane pointer with the context's width, height and plane_step.
    auto plane = [&](float* p) { return float_plane{p, ctx.width, ctx.height, ctx.plane_step}; };

    int st = timed("split", [&] { return split_rgb16_to_planes(&ctx, true, 1.0f); });
    if (!st)
        st = timed("to working space", [&] { return to_nr_space(&ctx, nr.prefilter, 0.0f, wb[0], wb[1], wb[2]); });
    if (!st && ctx.filters == filters_xtrans)
        st = timed("X-Trans post-processing", [&] {
            float* a[3] = {ctx.planes[0].get(), ctx.planes[1].get(), ctx.planes[2].get()};
            float* b[3] = {ctx.scratch_planes[0].get(), ctx.scratch_planes[1].get(), ctx.scratch_planes[2].get()};
            int s = xtrans_post_smooth(a, b, w, h, ctx.plane_step, 1, o.raw_process_type);
            if (!s)
                s = xtrans_post_deconvolve(b[0], a[0], w, h, ctx.plane_step, 1, o.raw_process_type);
            if (!s) {
                // After the swap, channel 0 is the deconvolved result written back into planes[0],
                // and channels 1 and 2 come from the scratch planes. The old planes 1 and 2 become
                // scratch.
                std::swap(ctx.planes[1], ctx.scratch_planes[1]);
                std::swap(ctx.planes[2], ctx.scratch_planes[2]);
            }
            return s;
        });
    if (!st && o.luminance != 1)
        st = timed("luminance stage 1",
                   [&] { return reduce_luminance_noise_stage1(&ctx, iso, std::max(nr.stage1_strength, 0.0f)); });
    if (!st && o.colour != 1)
        st = timed("colour", [&] { return reduce_color_noise(&ctx, nr.colour_strength, nr.prepass_radius); });
    // Sharpening and the light deconvolution exclude each other. With sharpening off at ISO 12800
    // or above, neither runs.
    if (!st && o.sharpening != 1)
        st = timed("sharpening", [&] { return sharpen_luminance(&ctx, o.sharpening, iso); });
    else if (!st && iso <= 12799)
        st = timed("light deconvolution", [&] { return light_deconvolution(&ctx, iso); });
    // Stage 2 needs luminance not off and the strengths asking for it. Its planes share the
    // context's size and step.
    if (!st && o.luminance != 1 && nr.run_stage2)
        st = timed("luminance stage 2", [&] {
            const float_plane a0 = plane(ctx.planes[0].get()), b0 = plane(ctx.scratch_planes[0].get()),
                              b1 = plane(ctx.scratch_planes[1].get());
            return luminance_nr_stage2(&a0, &b0, &b1, 0.0f, nr.stage2_strength, nr.stage2_blend);
        });
    if (!st)
        st = timed("back to RGB", [&] { return from_nr_space(&ctx, 0.0f, wb[0], wb[1], wb[2]); });
    if (!st)
        st = timed("join", [&] { return join_planes_to_rgb16(&ctx, o.output_bits); });
    return st;
}

} // namespace kv::nr_quality
