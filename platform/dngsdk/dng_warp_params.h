#pragma once
// The lens-warp model of the WarpRectilinear family: per colour plane a
// radial ratio and a tangential displacement around one optical centre, in
// coordinates normalised by the task's radius. Subclasses give the
// polynomials; the base holds the plane count and the centre (fractions of
// the image height v and width h).
#include <cstdint>

#include "platform/dngsdk/dng_point_real64.h"

class dng_warp_params {
public:
    static constexpr uint32_t max_planes = 4;

    dng_warp_params() = default;
    dng_warp_params(uint32_t planes, const dng_point_real64& center) : planes_(planes), center_(center) { }
    virtual ~dng_warp_params() = default;

    uint32_t planes() const { return planes_; }
    const dng_point_real64& optical_center() const { return center_; }

    bool is_nop_all() const { return is_rad_nop_all() && is_tan_nop_all(); }
    bool is_nop(uint32_t plane) const { return is_rad_nop(plane) && is_tan_nop(plane); }
    virtual bool is_rad_nop_all() const
    {
        for (uint32_t p = 0; p < planes_; ++p)
            if (!is_rad_nop(p))
                return false;
        return true;
    }
    virtual bool is_rad_nop(uint32_t plane) const = 0;
    virtual bool is_tan_nop_all() const
    {
        for (uint32_t p = 0; p < planes_; ++p)
            if (!is_tan_nop(p))
                return false;
        return true;
    }
    virtual bool is_tan_nop(uint32_t plane) const = 0;
    virtual bool is_valid() const { return planes_ >= 1 && planes_ <= max_planes; }
    virtual void propagate_to_all_planes(uint32_t total_planes) = 0;

    // f(r) of the radial model; f(r)/r for r² = r2.
    virtual double evaluate(uint32_t plane, double r) const = 0;
    virtual double evaluate_ratio(uint32_t plane, double r2) const = 0;
    // Normalised tangential displacement at offset diff (diff2 its squares).
    virtual dng_point_real64 evaluate_tangential(uint32_t plane, double r2, const dng_point_real64& diff,
                                                 const dng_point_real64& diff2) const = 0;
    // Bound of f(r + gap) − f(r) over the frame, largest over the planes.
    virtual double max_src_radius_gap(double max_dst_gap) const = 0;
    // Largest spread of the tangential displacement per axis between the
    // normalised offsets min_dst and max_dst.
    virtual dng_point_real64 max_src_tangential_gap(const dng_point_real64& min_dst,
                                                    const dng_point_real64& max_dst) const = 0;

protected:
    uint32_t planes_ = 0;
    dng_point_real64 center_;
};
