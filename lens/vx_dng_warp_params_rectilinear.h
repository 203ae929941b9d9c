#pragma once
// The rectilinear lens model: per plane a radial polynomial
// f(r) = r·(k0 + k1·r² + k2·r⁴ + k3·r⁶) and two tangential (decentring)
// terms, around one optical centre. r is normalised by the warp task's
// radius.
#include <cstdint>

#include "platform/dngsdk/dng_types.h"
#include "platform/dngsdk/dng_warp_params.h"

class vx_dng_warp_params_rectilinear : public dng_warp_params {
public:
    vx_dng_warp_params_rectilinear() = default;
    // radial[p] holds 4 values, tangential[p] 2, for p below planes.
    vx_dng_warp_params_rectilinear(uint32_t planes, const dng_vector radial[], const dng_vector tangential[],
                                   const dng_point_real64& center);

    bool is_rad_nop(uint32_t plane) const override;
    bool is_tan_nop(uint32_t plane) const override;
    bool is_valid() const override;
    // Copies plane 0's terms into planes [planes(), total); the plane count
    // stays as it is.
    void propagate_to_all_planes(uint32_t total_planes) override;

    double evaluate(uint32_t plane, double r) const override;
    double evaluate_ratio(uint32_t plane, double r2) const override;
    dng_point_real64 evaluate_tangential(uint32_t plane, double r2, const dng_point_real64& diff,
                                         const dng_point_real64& diff2) const override;
    double max_src_radius_gap(double max_dst_gap) const override;
    dng_point_real64 max_src_tangential_gap(const dng_point_real64& min_dst,
                                            const dng_point_real64& max_dst) const override;
    double min_ratio() const { return 0.5; }
    double max_ratio() const { return 2.0; }

    const dng_vector& radial(uint32_t plane) const { return radial_[plane]; }
    const dng_vector& tangential(uint32_t plane) const { return tangential_[plane]; }

private:
    dng_vector radial_[max_planes];
    dng_vector tangential_[max_planes];
};
