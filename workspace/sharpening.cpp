/*
 * Sharpens the luminance plane A0 of the context, using B0 as scratch. With a positive PSF sigma,
 * sharpen_luminance deconvolves A0 into B0 and then blends B0 back into A0. Otherwise it blends A0
 * into B0 and exchanges the planes. Either way the result ends up in planes[0].
 * light_deconvolution deconvolves A0 into B0 and then exchanges the planes.
 */
#include "workspace/sharpening.h"

#include <utility>

#include "raw/raw_image_context.h"
#include "workspace/plane_rows.h"
#include "workspace/tiled_runners.h"
#include "workspace/workspace_status.h"

namespace {

bool has_luminance_planes(const raw_image_context* ctx)
{
    return ctx && ctx->planes[0] && ctx->scratch_planes[0];
}

void exchange_luminance(raw_image_context* ctx)
{
    std::swap(ctx->planes[0], ctx->scratch_planes[0]);
}

} // namespace

int32_t sharpen_luminance(raw_image_context* ctx, int32_t level, int32_t iso)
{
    using namespace kv::workspace;
    if (!has_luminance_planes(ctx))
        return workspace_status_memory;
    const sharpening_parameters p = sharpening_for_level(level, ctx->raw_width, ctx->raw_height);
    const float s = sharpening_iso_factor(iso) * p.psf_sigma;
    float_plane a0 = context_plane(*ctx, ctx->planes[0].get());
    float_plane b0 = context_plane(*ctx, ctx->scratch_planes[0].get());
    // Above ISO 12800 the factor is 0, so s is 0 and only the blend runs. For level 3 on a small
    // sensor at ISO 3200, s = 0.74 * 0.5 = 0.37.
    const bool deconvolved = s > 0.0f;
    if (deconvolved) {
        const std::array<float, 9> psf = gaussian_3x3(s);
        const int32_t st = run_tiled_deconvolution(&a0, &b0, psf.data(), 3, 3, p.iterations);
        if (st != 0)
            return st;
    }
    const std::array<float, 9> k = blend_kernel_3x3(p.blend_sigma);
    // The blend reads whichever plane holds the current image, so the planes are exchanged only
    // when the blend wrote B0.
    const int32_t st = deconvolved ? run_tiled_convolution(&b0, &a0, k.data(), 3, 3, p.blend_amount)
                                   : run_tiled_convolution(&a0, &b0, k.data(), 3, 3, p.blend_amount);
    if (!deconvolved)
        exchange_luminance(ctx);
    return st;
}

int32_t light_deconvolution(raw_image_context* ctx, int32_t iso)
{
    using namespace kv::workspace;
    if (!has_luminance_planes(ctx))
        return workspace_status_memory;
    const float s = sharpening_iso_factor(iso) * light_deconvolution_sigma(ctx->raw_width, ctx->crop_factor);
    // The negated test also returns 0 when s is not a number.
    if (!(s > 0.0f))
        return 0;
    float_plane a0 = context_plane(*ctx, ctx->planes[0].get());
    float_plane b0 = context_plane(*ctx, ctx->scratch_planes[0].get());
    const std::array<float, 9> psf = gaussian_3x3(s);
    const int32_t st = run_tiled_deconvolution(&a0, &b0, psf.data(), 3, 3, 2);
    // The exchange happens whatever status the runner returned.
    exchange_luminance(ctx);
    return st;
}
