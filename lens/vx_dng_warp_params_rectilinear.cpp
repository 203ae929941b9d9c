/*
 * Holds each plane's four radial and two tangential terms and evaluates them for the warp: the
 * source radius f(r), the ratio f(r)/r from r², and the decentring offset. Two bounding methods
 * estimate how far apart the sources of nearby destination points can lie, which the warp task
 * uses to size each source tile. All positions here are in normalised units, and callers scale
 * them by the task's radius. Planes past those given take plane 0's terms only after
 * propagate_to_all_planes.
 */
#include "lens/vx_dng_warp_params_rectilinear.h"

#include <algorithm>
#include <cmath>
#include <vector>

vx_dng_warp_params_rectilinear::vx_dng_warp_params_rectilinear(uint32_t planes, const dng_vector radial[],
                                                               const dng_vector tangential[],
                                                               const dng_point_real64& center)
    : dng_warp_params(planes, center)
{
    // Planes at or above max_planes are dropped here, but planes_ keeps the count passed in;
    // is_valid then refuses a count above max_planes.
    for (uint32_t p = 0; p < planes && p < max_planes; ++p) {
        radial_[p] = radial[p];
        tangential_[p] = tangential[p];
    }
}

bool vx_dng_warp_params_rectilinear::is_rad_nop(uint32_t plane) const
{
    const dng_vector& k = radial_[plane];
    // Exact comparison: only k = {1, 0, 0, 0} counts as identity. This reads four terms, a count
    // that is_valid checks.
    return k[0] == 1.0 && k[1] == 0.0 && k[2] == 0.0 && k[3] == 0.0;
}

bool vx_dng_warp_params_rectilinear::is_tan_nop(uint32_t plane) const
{
    const dng_vector& k = tangential_[plane];
    return k[0] == 0.0 && k[1] == 0.0;
}

bool vx_dng_warp_params_rectilinear::is_valid() const
{
    if (planes_ == 0 || planes_ > max_planes)
        return false;
    for (uint32_t p = 0; p < planes_; ++p)
        if (radial_[p].count() != 4 || tangential_[p].count() < 2)
            return false;
    return center_.v >= 0.0 && center_.v <= 1.0 && center_.h >= 0.0 && center_.h <= 1.0;
}

void vx_dng_warp_params_rectilinear::propagate_to_all_planes(uint32_t total_planes)
{
    // Starts at planes_, so planes given their own terms keep them.
    for (uint32_t p = planes_; p < total_planes && p < max_planes; ++p) {
        radial_[p] = radial_[0];
        tangential_[p] = tangential_[0];
    }
}

double vx_dng_warp_params_rectilinear::evaluate(uint32_t plane, double r) const
{
    const dng_vector& k = radial_[plane];
    const double r2 = r * r;
    // Horner form of r·(k0 + k1·r² + k2·r⁴ + k3·r⁶). For k = {1, -0.08, 0.02, -0.005} at r = 1: 1
    // − 0.08 + 0.02 − 0.005 = 0.935.
    return r * (k[0] + r2 * (k[1] + r2 * (k[2] + k[3] * r2)));
}

double vx_dng_warp_params_rectilinear::evaluate_ratio(uint32_t plane, double r2) const
{
    const dng_vector& k = radial_[plane];
    // Takes r² so callers need no square root. evaluate(r) equals r times this value at r².
    return k[0] + r2 * (k[1] + r2 * (k[2] + k[3] * r2));
}

dng_point_real64 vx_dng_warp_params_rectilinear::evaluate_tangential(uint32_t plane, double r2,
                                                                     const dng_point_real64& diff,
                                                                     const dng_point_real64& diff2) const
{
    const double kt0 = tangential_[plane][0];
    const double kt1 = tangential_[plane][1];
    const double dvdh = diff.v * diff.h;
    // kt0 and kt1 each reach both axes through the cross term 2·v·h. For diff = (0.5, 0) with kt0
    // = 0.01 and kt1 = 0: v = 0.01·(0.25 + 0.5) = 0.0075 and h = 0.
    return dng_point_real64(kt0 * (r2 + 2.0 * diff2.v) + kt1 * 2.0 * dvdh,
                            kt1 * (r2 + 2.0 * diff2.h) + kt0 * 2.0 * dvdh);
}

// Finds, over all planes, the largest f(r + d) − f(r) for r in [0, 1 − d]. It checks both ends of
// that range and the real turning points of the difference.
double vx_dng_warp_params_rectilinear::max_src_radius_gap(double d) const
{
    double result = 0.0;
    const double c = d * d;
    for (uint32_t p = 0; p < planes_; ++p) {
        const double k1 = radial_[p][1];
        const double k2 = radial_[p][2];
        const double k3 = radial_[p][3];
        std::vector<double> candidates;
        if (k3 != 0.0) {
            const double D = 25.0 * k2 * k2 + 35.0 * c * k2 * k3 + 49.0 * c * c * k3 * k3 - 63.0 * k1 * k3;
            // Candidate turning points are added only when each radicand is nonnegative, so no
            // square root of a negative number is taken.
            if (D >= 0.0) {
                const double F = -20.0 * k2 * k3 - 35.0 * c * k3 * k3;
                const double H = 4.0 * k3 * std::sqrt(D);
                const double s = 0.10910894511799618 / k3;
                if (F - H >= 0.0) {
                    candidates.push_back(-d / 2.0 + s * std::sqrt(F - H));
                    candidates.push_back(-d / 2.0 - s * std::sqrt(F - H));
                }
                if (F + H >= 0.0) {
                    candidates.push_back(-d / 2.0 + s * std::sqrt(F + H));
                    candidates.push_back(-d / 2.0 - s * std::sqrt(F + H));
                }
            }
        } else if (k2 != 0.0) {
            const double E = 25.0 * k2 * (-6.0 * k1 - 5.0 * c);
            if (E >= 0.0) {
                candidates.push_back(0.1 * k2 * (std::sqrt(E) - 5.0 * d * k2));
                candidates.push_back(0.1 * k2 * (-5.0 * d * k2 - std::sqrt(E)));
            }
            // The true critical points of f(r + d) − f(r) for k3 = 0: the
            // roots of 10·k2·r² + 10·k2·d·r + 5·k2·d² + 3·k1. The two
            // expressions above can miss them, which understates the gap.
            const double disc = -100.0 * k2 * k2 * c - 120.0 * k1 * k2;
            if (disc >= 0.0) {
                const double q = std::sqrt(disc) / (20.0 * k2);
                candidates.push_back(-d / 2.0 + q);
                candidates.push_back(-d / 2.0 - q);
            }
        }
        // Gives the two ends: r = 0, floored at 0, and r = 1 − d. For k = {1, 0, 0, 0} there are
        // no candidates, and d = 0.1 gives a gap of 0.1.
        double gap = std::max(std::max(evaluate(p, d), 0.0), evaluate(p, 1.0) - evaluate(p, 1.0 - d));
        for (double v : candidates)
            if (v > 0.0 && v < 1.0 - d)
                gap = std::max(gap, evaluate(p, v + d) - evaluate(p, v));
        result = std::max(result, gap);
    }
    return result;
}

// Takes each plane's tangential offset at nine points, each axis's min, max and 0 combined. It
// returns the widest per-axis range of those offsets over the planes.
dng_point_real64 vx_dng_warp_params_rectilinear::max_src_tangential_gap(const dng_point_real64& min_dst,
                                                                        const dng_point_real64& max_dst) const
{
    dng_point_real64 result(0.0, 0.0);
    const double vs[3] = {min_dst.v, max_dst.v, 0.0};
    const double hs[3] = {min_dst.h, max_dst.h, 0.0};
    for (uint32_t p = 0; p < planes_; ++p) {
        // These sentinels are the largest float value, so the first point sets both ends.
        double min_v = 3.4028234663852886e38, max_v = -3.4028234663852886e38;
        double min_h = 3.4028234663852886e38, max_h = -3.4028234663852886e38;
        for (double v : vs)
            for (double h : hs) {
                const dng_point_real64 diff(v, h);
                const dng_point_real64 diff2(v * v, h * h);
                const dng_point_real64 t = evaluate_tangential(p, diff2.v + diff2.h, diff, diff2);
                min_v = std::min(min_v, t.v);
                max_v = std::max(max_v, t.v);
                min_h = std::min(min_h, t.h);
                max_h = std::max(max_h, t.h);
            }
        result.v = std::max(result.v, max_v - min_v);
        result.h = std::max(result.h, max_h - min_h);
    }
    return result;
}
