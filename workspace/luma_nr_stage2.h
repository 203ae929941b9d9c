#pragma once
// Luminance noise reduction, stage 2, and the colour pre-filter: two small
// functions around the adaptive Wiener filter.
//
//   luminance_nr_stage2  two 2 x 2 Wiener passes on opposite sides of each
//                        sample, averaged and blended into the plane; a frame
//                        of 2 samples along the edges is left alone
//   color_nr_filter      one centred k x k Wiener pass (frame of k samples
//                        copied), the pre-pass of colour noise reduction
#include <cstdint>

#include "workspace/float_planes.h"

// p1 is filtered in place, p2 and p3 are scratch (all of p1's size). noise:
// 0 estimates the level (then scaled by multiplier), any other value is used
// as it is. blend: weight of the Wiener average in the result. 0, -1 (no
// memory) or the first failing primitive's status; on a failure p1 is
// unchanged. Work whose thread cannot be started runs on the calling thread,
// so that alone is no failure. A plane of 4 samples or fewer in either
// direction has no interior: it is left as it is and the result is 0.
int32_t luminance_nr_stage2(const float_plane* p1, const float_plane* p2, const float_plane* p3, float noise,
                            float blend, float multiplier);

// source copied into destination, then the interior (k samples in from every
// edge) Wiener-filtered with a k x k window (k >= 3). The Wiener pass's
// status; a plane of 2k samples or less in either direction has no interior:
// destination is the plain copy and the result is 0.
int32_t color_nr_filter(const float_plane* source, const float_plane* destination, uint32_t k, float noise);
