#pragma once
// The rectilinear warp opcode (WarpRectilinear, id 1, usually in
// OpcodeList3) as the program records it for a raw editor to apply; it asks
// for DNG 1.3.0.0. Its parameters are written big-endian by the opcode
// list, whatever the file's own byte order; the centre is stored
// horizontal first.
#include <cstdint>

#include "platform/dngsdk/dng_opcode_list.h"
#include "platform/dngsdk/dng_opcode_vignette.h"

// Per plane r' = r (k0 + k1 r² + k2 r⁴ + k3 r⁶) plus two tangential terms;
// the centre is kept vertical first, as the record is built.
class dng_warp_params_rectilinear {
public:
    static constexpr uint32_t max_planes = 4;
    uint32_t planes = 1;
    double radial[max_planes][4] = {};
    double tangential[max_planes][2] = {};
    double center_v = 0.5;
    double center_h = 0.5;

    dng_warp_params_rectilinear()
    {
        for (auto& r : radial)
            r[0] = 1.0;
    }
    // 1 to 4 planes, finite terms, a centre inside [0, 1] × [0, 1].
    bool is_valid() const;
};

class dng_opcode_WarpRectilinear : public dng_opcode {
public:
    // Throws dng_error_bad_format when params are not valid.
    dng_opcode_WarpRectilinear(const dng_warp_params_rectilinear& params, uint32_t flags);
    const dng_warp_params_rectilinear& params() const { return params_; }
    void put_data(dng_stream& stream) const override;

private:
    dng_warp_params_rectilinear params_;
};
