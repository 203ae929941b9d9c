/*
 * Turns the context's lens models into DNG opcodes: a radial vignetting fix and a rectilinear
 * warp, both flagged optional. lens_warp_params picks per-plane or shared terms according to the
 * switches. When only chromatic aberration is asked of a per-plane model, it refits red and blue
 * relative to green and makes green the identity, so the image geometry stays put. Allocation
 * failures become the SDK's memory-full error.
 */
#include "dng/dng_opcodes.h"

#include <memory>
#include <new>
#include <vector>

#include "platform/dngsdk/dng_exceptions.h"
#include "platform/dngsdk/dng_negative.h"
#include "raw/lens_model_check.h"
#include "raw/lens_models.h"
#include "raw/linear_solver.h"
#include "raw/raw_image_context.h"

namespace {

// 21 samples at a step of 0.05 cover r = 0 to 1, both ends included.
constexpr int refit_samples = 21;
constexpr double refit_radius_step = 0.05;

double radial_function(const double k[4], double r)
{
    const double r2 = r * r;
    return r * (k[0] + k[1] * r2 + k[2] * r2 * r2 + k[3] * r2 * r2 * r2);
}

template <typename T, typename... A>
std::unique_ptr<T> make_or_throw(A&&... args)
{
    // Allocating with nothrow turns a failure into dng_throw_memory_full instead of
    // std::bad_alloc.
    std::unique_ptr<T> p(new (std::nothrow) T(std::forward<A>(args)...));
    if (!p)
        dng_throw_memory_full();
    return p;
}

} // namespace

void refit_lateral_chromatic_aberration(const double plane[4], const double green[4], double out[4])
{
    double a[16] = {};
    double b[4] = {};
    for (int i = 0; i < refit_samples; ++i) {
        const double r = refit_radius_step * i;
        const double r2 = r * r;
        const double row[4] = {r, r * r2, r * r2 * r2, r * r2 * r2 * r2};
        // When the plane equals green, the target is just r, and the fit returns 1, 0, 0, 0.
        const double target = r + radial_function(plane, r) - radial_function(green, r);
        for (int j = 0; j < 4; ++j) {
            for (int k = 0; k < 4; ++k)
                a[j * 4 + k] += row[j] * row[k];
            b[j] += row[j] * target;
        }
    }
    // The loop above builds the normal equations of the least-squares fit: a holds the sums of row
    // products and b the sums of row times target.
    solve_linear_system(4, a, b, out);
}

dng_warp_params_rectilinear lens_warp_params(const lens_warp_model& model, bool distortion, bool chromatic_aberration)
{
    dng_warp_params_rectilinear params;
    params.planes = model.model == lens_model_per_plane ? 3u : 1u;
    const bool per_plane = params.planes == 3;
    for (uint32_t p = 0; p < params.planes; ++p) {
        // Distortion alone on a per-plane model: green's terms everywhere, so
        // the planes move together and the colour fringes stay.
        const uint32_t source = per_plane && !chromatic_aberration ? 1u : p;
        for (int k = 0; k < 4; ++k)
            params.radial[p][k] = model.radial[source][k];
        for (int k = 0; k < 2; ++k)
            params.tangential[p][k] = model.tangential[source][k];
    }
    if (per_plane && chromatic_aberration && !distortion) {
        refit_lateral_chromatic_aberration(model.radial[0], model.radial[1], params.radial[0]);
        refit_lateral_chromatic_aberration(model.radial[2], model.radial[1], params.radial[2]);
        // Green's radial terms become the identity; its tangential terms are kept as the model
        // gave them.
        params.radial[1][0] = 1.0;
        params.radial[1][1] = params.radial[1][2] = params.radial[1][3] = 0.0;
    }
    params.center_h = model.center_x;
    params.center_v = model.center_y;
    return params;
}

bool lens_opcodes_fit_image(const raw_image_context& context, bool distortion, bool chromatic_aberration,
                            bool vignetting)
{
    return kv::lens_check::lens_models_fit_image(context, distortion || chromatic_aberration, vignetting);
}

void add_lens_opcodes(dng_negative& negative, const raw_image_context& context, bool distortion,
                      bool chromatic_aberration, bool vignetting)
{
    if (vignetting && context.lens_vignette) {
        const lens_vignette_model& m = *context.lens_vignette.get();
        dng_vignette_radial_params params;
        try {
            params =
                dng_vignette_radial_params(std::vector<double>(m.k, m.k + 5), dng_point_real64(m.center_y, m.center_x));
        } catch (const std::bad_alloc&) {
            dng_throw_memory_full();
        }
        // Vignetting goes into opcode list 2 and the warp into list 3.
        negative.opcode_list2().append(
            make_or_throw<dng_opcode_FixVignetteRadial>(params, uint32_t(dng_opcode::flag_optional)));
    }
    if ((distortion || chromatic_aberration) && context.lens_warp) {
        const dng_warp_params_rectilinear params =
            lens_warp_params(*context.lens_warp.get(), distortion, chromatic_aberration);
        negative.opcode_list3().append(
            make_or_throw<dng_opcode_WarpRectilinear>(params, uint32_t(dng_opcode::flag_optional)));
    }
}
