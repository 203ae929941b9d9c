/*
 * Implements the radial vignetting correction: parameter checks, writing of the five coefficients
 * and the centre, and an in-place gain on float tiles. prepare() turns the fractional centre into
 * pixel coordinates and finds the squared distance to the farthest image corner. gain_at() then
 * relies on those cached values, so prepare() must run for the image bounds before any
 * process_area() call.
 */
#include "platform/dngsdk/dng_opcode_vignette.h"

#include <algorithm>
#include <cmath>

#include "platform/dngsdk/dng_exceptions.h"
#include "platform/dngsdk/dng_stream.h"

bool dng_vignette_radial_params::is_valid() const
{
    // The constructor throws unless there are exactly five coefficients, so gain_at() may index
    // k[0] to k[4] without checks.
    if (params.size() != 5)
        return false;
    for (double k : params)
        if (!std::isfinite(k))
            return false;
    // A NaN centre fails here too, since every comparison with NaN is false.
    return center.v >= 0.0 && center.v <= 1.0 && center.h >= 0.0 && center.h <= 1.0;
}

dng_opcode_FixVignetteRadial::dng_opcode_FixVignetteRadial(const dng_vignette_radial_params& params, uint32_t flags)
    : dng_inplace_opcode(dngOpcode_FixVignetteRadial, dng_version_1_3_0_0, flags), params_(params)
{
    if (!params_.is_valid())
        dng_throw(dng_error_bad_format);
}

bool dng_opcode_FixVignetteRadial::is_noop() const
{
    // All-zero coefficients give a gain of exactly 1 at every radius.
    return std::all_of(params_.params.begin(), params_.params.end(), [](double k) { return k == 0.0; });
}

void dng_opcode_FixVignetteRadial::put_data(dng_stream& stream) const
{
    for (double k : params_.params)
        stream.put_real64(k);
    // Written as k0 to k4, then the horizontal centre before the vertical one.
    stream.put_real64(params_.center.h);
    stream.put_real64(params_.center.v);
}

void dng_opcode_FixVignetteRadial::prepare(dng_negative&, uint32_t, const dng_point&, const dng_rect& bounds, uint32_t,
                                           uint32_t buffer_type, dng_memory_allocator&)
{
    if (buffer_type != ttFloat)
        dng_throw_program_error("Vignette buffers must be float");
    // Example: bounds 0,0 to 100,200 with centre 0.5, 0.5 give centre row 50 and column 100. The
    // farthest corner is then 50² + 100² = 12500 away squared, so a corner pixel gets r² = 1.
    center_v_ = bounds.t + params_.center.v * double(bounds.H());
    center_h_ = bounds.l + params_.center.h * double(bounds.W());
    // The normalising radius reaches the farthest corner.
    double max_d2 = 0.0;
    for (double v : {double(bounds.t), double(bounds.b)})
        for (double h : {double(bounds.l), double(bounds.r)}) {
            const double dv = v - center_v_;
            const double dh = h - center_h_;
            max_d2 = std::max(max_d2, dv * dv + dh * dh);
        }
    // A zero-size image gives a factor of 0, so every gain is 1 rather than the result of a
    // division by zero.
    inv_max_dist2_ = max_d2 > 0.0 ? 1.0 / max_d2 : 0.0;
}

double dng_opcode_FixVignetteRadial::gain_at(int32_t row, int32_t col) const
{
    const double dv = row - center_v_;
    const double dh = col - center_h_;
    const double r2 = (dv * dv + dh * dh) * inv_max_dist2_;
    const std::vector<double>& k = params_.params;
    // Horner form of 1 + k0·r² + … + k4·r¹⁰, with r² already normalised to the farthest corner.
    return 1.0 + r2 * (k[0] + r2 * (k[1] + r2 * (k[2] + r2 * (k[3] + r2 * k[4]))));
}

void dng_opcode_FixVignetteRadial::process_area(dng_negative&, uint32_t, dng_pixel_buffer& buffer,
                                                const dng_rect& dst_area, const dng_rect&)
{
    // Only the part of dst_area inside the buffer is changed; one gain is computed per pixel and
    // applied to all its planes.
    const dng_rect area = dst_area & buffer.area;
    for (int32_t row = area.t; row < area.b; ++row) {
        for (int32_t col = area.l; col < area.r; ++col) {
            const float gain = static_cast<float>(gain_at(row, col));
            for (uint32_t p = 0; p < buffer.planes; ++p) {
                float* s = buffer.dirty_pixel_as<float>(row, col, buffer.plane + p);
                *s = *s * gain;
            }
        }
    }
}
