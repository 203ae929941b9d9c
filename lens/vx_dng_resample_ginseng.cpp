/*
 * Evaluates the warp's sinc-times-jinc resampling kernel and hands out one kernel shared by every
 * caller.
 */
#include "lens/vx_dng_resample_ginseng.h"

#include <cmath>

namespace {
constexpr double pi = 3.14159265358979323846;
}

double vx_dng_resample_ginseng::jinc(double x)
{
    // J1(z) nears z/2 for small z, so π/2 is the value J1(π·x)/x approaches at 0.
    if (x == 0.0)
        return 1.5707963267948966;
    return ::j1(pi * x) / x;
}

double vx_dng_resample_ginseng::evaluate(double x) const
{
    if (x == 0.0)
        return 1.0;
    const double a = std::fabs(x);
    return (std::sin(pi * a) / (pi * a)) * jinc(a / 3.0);
}

const vx_dng_resample_ginseng& shared_ginseng_resampler()
{
    static const vx_dng_resample_ginseng kernel; // thread-safe static initialisation
    return kernel;
}
