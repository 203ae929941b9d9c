#include <climits>
#include <cstdint>
#include <utility>

#include "lens/lens.h"
#include "primitives/dispatch/checked_size.h"
#include "primitives/dispatch/owned_buffer.h"
#include "primitives/dispatch/prim_memory.h"
#include "raw/lens_model_check.h"
#include "raw/lens_models.h"
#include "raw/raw_image_context.h"

using namespace kv::lens;

namespace {

// The warp's record from the context: model byte 1 spreads plane 0's terms
// over all planes. The projection byte is not consulted: only the
// rectilinear model exists, so every lens takes it.
lens_warp_input warp_input_of(const raw_image_context& ctx)
{
    const lens_warp_model& m = *ctx.lens_warp.get();
    lens_warp_input in;
    in.model = m.model;
    for (int p = 0; p < 3; ++p) {
        const int from = m.model == lens_model_single ? 0 : p;
        for (int i = 0; i < 4; ++i)
            in.radial[p][i] = m.radial[from][i];
        for (int i = 0; i < 2; ++i)
            in.tangential[p][i] = m.tangential[from][i];
    }
    in.frame_width = ctx.frame_width;
    in.frame_height = ctx.frame_height;
    in.center_x = 0.5;
    in.center_y = 0.5;
    return in;
}

} // namespace

int apply_lens_corrections(raw_image_context& ctx, bool distortion, bool lateral_ca, bool vignetting)
{
    if (!distortion && !lateral_ca && !vignetting)
        return status_ok;
    int cancel = 0;
    if (!ctx.rgb.get())
        return status_memory;
    // Before anything is allocated or applied: a model no lens has fails
    // the file, the image untouched.
    if (!kv::lens_check::lens_models_fit_image(ctx, distortion || lateral_ca, vignetting))
        return status_lens_range;

    uint64_t bytes = 0;
    if (!kv::checked_mul(ctx.height, ctx.rgb_step, &bytes) || bytes == 0 || bytes > uint64_t(INT32_MAX) - 72)
        return status_memory;
    // The stage's buffer, freed on every way out, exceptions included.
    kv::owned_buffer<uint16_t, kv::release_with_prim_free> buffer(
        static_cast<uint16_t*>(prim_malloc(static_cast<int32_t>(bytes))));
    if (!buffer)
        return status_memory;

    rgb16_view src{ctx.rgb.get(), ctx.width, ctx.height, int64_t(ctx.rgb_step)};
    rgb16_view dst{buffer.get(), ctx.width, ctx.height, int64_t(ctx.rgb_step)};
    bool result_in_new = false;
    int error = status_ok;

    if (vignetting && ctx.lens_vignette.get()) {
        const lens_vignette_model& v = *ctx.lens_vignette.get();
        const double k[7] = {v.k[0], v.k[1], v.k[2], v.k[3], v.k[4], v.center_x, v.center_y};
        const int rc = correct_vignette(src, dst, k, 0, &cancel);
        if (rc == status_ok) {
            std::swap(src.data, dst.data);
            result_in_new = true;
        } else if (rc != status_lens_nothing) {
            return rc;
        }
    }

    if ((distortion || lateral_ca) && ctx.lens_warp.get()) {
        const lens_warp_input in = warp_input_of(ctx);
        const int rc = warp_image(src, dst, &in, &cancel);
        if (rc == status_ok)
            result_in_new = !result_in_new;
        else if (rc != status_lens_nothing)
            error = rc;
    }

    if (result_in_new && error == status_ok) {
        // The context takes the stage's buffer; the old image goes.
        ctx.rgb.reset(buffer.release());
    }
    return error;
}

int apply_lens_corrections(raw_image_context& ctx, const lens_correction_options& options)
{
    return apply_lens_corrections(ctx, options.distortion, options.lateral_ca, options.vignetting);
}
