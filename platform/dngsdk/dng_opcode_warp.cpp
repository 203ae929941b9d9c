/*
 * Checks and writes the rectilinear warp parameters; nothing here applies the warp. is_valid()
 * guards the constructor, so a constructed opcode holds only finite terms and a centre inside the
 * unit square.
 */
#include "platform/dngsdk/dng_opcode_warp.h"

#include <cmath>

#include "platform/dngsdk/dng_exceptions.h"
#include "platform/dngsdk/dng_stream.h"
#include "platform/dngsdk/dng_types.h"

namespace {

bool centre_ok(double h, double v)
{
    // isfinite rejects NaN and infinities before the range test.
    return std::isfinite(h) && std::isfinite(v) && h >= 0.0 && h <= 1.0 && v >= 0.0 && v <= 1.0;
}

} // namespace

bool dng_warp_params_rectilinear::is_valid() const
{
    if (planes < 1 || planes > max_planes)
        return false;
    // Only the first planes rows are checked, and put_data() writes only those same rows.
    for (uint32_t p = 0; p < planes; ++p) {
        for (double x : radial[p])
            if (!std::isfinite(x))
                return false;
        for (double x : tangential[p])
            if (!std::isfinite(x))
                return false;
    }
    return centre_ok(center_h, center_v);
}

dng_opcode_WarpRectilinear::dng_opcode_WarpRectilinear(const dng_warp_params_rectilinear& params, uint32_t flags)
    : dng_opcode(dngOpcode_WarpRectilinear, dng_version_1_3_0_0, flags), params_(params)
{
    if (!params_.is_valid())
        dng_throw(dng_error_bad_format, "Invalid warp parameters");
}

void dng_opcode_WarpRectilinear::put_data(dng_stream& stream) const
{
    // Layout: the plane count, then per plane four radial and two tangential doubles, then the
    // centre; one plane takes 4 + 48 + 16 = 68 bytes.
    stream.put_uint32(params_.planes);
    for (uint32_t p = 0; p < params_.planes; ++p) {
        for (double x : params_.radial[p])
            stream.put_real64(x);
        for (double x : params_.tangential[p])
            stream.put_real64(x);
    }
    // The file keeps the horizontal centre first.
    stream.put_real64(params_.center_h);
    stream.put_real64(params_.center_v);
}
