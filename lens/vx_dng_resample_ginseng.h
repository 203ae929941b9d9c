#pragma once
// The warp's resampling kernel: a sinc windowed by a jinc stretched to the
// kernel's extent of 3 pixels (6 × 6 taps).
#include "platform/dngsdk/dng_resample.h"

class vx_dng_resample_ginseng : public dng_resample_function {
public:
    double extent() const override { return 3.0; }
    // 1 at 0; otherwise sinc(|x|) × jinc(|x| / 3).
    double evaluate(double x) const override;
    // π/2 at 0; otherwise J1(π·x) / x.
    static double jinc(double x);
};

// The one kernel of the process, created on first use.
const vx_dng_resample_ginseng& shared_ginseng_resampler();
