/*
 * Wraps the caller's raw plane pointers as float planes and runs the tiled filters for the X-Trans
 * post-processing. The smoothing pass runs a Gaussian from each A plane into its B plane, using
 * the luminance sigma on plane 0 and the chroma sigma on the others. The deconvolution builds the
 * PSF from the sigma table and runs three Richardson-Lucy iterations.
 */
#include "workspace/xtrans_postprocess.h"

#include "workspace/float_planes.h"
#include "workspace/tiled_runners.h"
#include "workspace/workspace_status.h"

namespace {

float_plane plane(float* data, int32_t width, int32_t height, int32_t row_step)
{
    float_plane p;
    p.data = data;
    // A non-positive size becomes 0, which plan_tiles rejects, so the run returns
    // workspace_status_memory.
    p.width = width > 0 ? static_cast<uint64_t>(width) : 0;
    p.height = height > 0 ? static_cast<uint64_t>(height) : 0;
    p.step = row_step;
    return p;
}

} // namespace

int32_t xtrans_post_smooth(float* const planes_a[3], float* const planes_b[3], int32_t width, int32_t height,
                           int32_t row_step, int32_t strengthen, int32_t raw_process_type)
{
    if (!planes_a || !planes_b)
        return workspace_status_memory;
    for (int i = 0; i < 3; ++i)
        if (!planes_a[i] || !planes_b[i])
            return workspace_status_memory;
    const kv::workspace::xtrans_sigmas s = kv::workspace::xtrans_post_sigmas(strengthen, raw_process_type);
    // Both kernel sizes are computed once and reused for all three planes.
    const uint32_t k_lum = kv::workspace::gaussian_kernel_size(s.luminance);
    const uint32_t k_chroma = kv::workspace::gaussian_kernel_size(s.chroma);
    for (int i = 0; i < 3; ++i) {
        const float_plane src = plane(planes_a[i], width, height, row_step);
        float_plane dst = plane(planes_b[i], width, height, row_step);
        const int32_t st = i == 0 ? run_tiled_gaussian(&src, &dst, k_lum, s.luminance)
                                  : run_tiled_gaussian(&src, &dst, k_chroma, s.chroma);
        // Stops at the first failing plane; B planes already filtered keep their results.
        if (st != 0)
            return st;
    }
    return 0;
}

int32_t xtrans_post_deconvolve(const float* source, float* destination, int32_t width, int32_t height, int32_t row_step,
                               int32_t strengthen, int32_t raw_process_type)
{
    if (!source || !destination)
        return workspace_status_memory;
    const float sigma = kv::workspace::xtrans_post_sigmas(strengthen, raw_process_type).psf;
    const uint32_t k = kv::workspace::gaussian_kernel_size(sigma);
    const std::vector<float> psf = kv::workspace::xtrans_psf(sigma, k);
    // The runner reads the source only through a const plane pointer.
    const float_plane src = plane(const_cast<float*>(source), width, height, row_step);
    float_plane dst = plane(destination, width, height, row_step);
    // k is passed as both height and width because the PSF is square.
    return run_tiled_deconvolution(&src, &dst, psf.data(), static_cast<int32_t>(k), static_cast<int32_t>(k), 3);
}
