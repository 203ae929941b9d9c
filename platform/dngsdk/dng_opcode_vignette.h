#pragma once
// In-place opcodes and the radial vignetting opcode (FixVignetteRadial).
// An in-place opcode works on float pixel buffers of one tile at a time:
// prepare() once before the tiles, process_area() per tile, possibly on
// several threads at once with distinct thread indices.
#include <cstdint>
#include <vector>

#include "platform/dngsdk/dng_image.h"
#include "platform/dngsdk/dng_opcode_list.h"
#include "platform/dngsdk/dng_point_real64.h"
#include "platform/dngsdk/dng_types.h"

class dng_memory_allocator;
class dng_negative;

// Opcode ids of the DNG opcode lists.
enum : uint32_t { dngOpcode_WarpRectilinear = 1, dngOpcode_FixVignetteRadial = 3 };

class dng_inplace_opcode : public dng_opcode {
public:
    using dng_opcode::dng_opcode;

    // The pixel type of the buffers process_area() takes for an image of
    // image_pixel_type.
    virtual uint32_t buffer_pixel_type(uint32_t image_pixel_type) const = 0;
    virtual void prepare(dng_negative& negative, uint32_t thread_count, const dng_point& tile_size,
                         const dng_rect& image_bounds, uint32_t image_planes, uint32_t buffer_pixel_type,
                         dng_memory_allocator& allocator) = 0;
    virtual void process_area(dng_negative& negative, uint32_t thread_index, dng_pixel_buffer& buffer,
                              const dng_rect& dst_area, const dng_rect& image_bounds) = 0;
};

// Gain 1 + k0·r² + k1·r⁴ + k2·r⁶ + k3·r⁸ + k4·r¹⁰ around an optical centre
// given as fractions of the image height (v) and width (h).
struct dng_vignette_radial_params {
    std::vector<double> params; // k0…k4
    dng_point_real64 center;

    dng_vignette_radial_params() = default;
    dng_vignette_radial_params(const std::vector<double>& k, const dng_point_real64& c) : params(k), center(c) { }
    // Five finite coefficients and a centre within [0, 1] on both axes.
    bool is_valid() const;
};

class dng_opcode_FixVignetteRadial : public dng_inplace_opcode {
public:
    // Throws dng_error_bad_format for parameters that are not valid.
    dng_opcode_FixVignetteRadial(const dng_vignette_radial_params& params, uint32_t flags);

    const dng_vignette_radial_params& params() const { return params_; }
    // Every coefficient 0: the opcode changes nothing.
    bool is_noop() const;

    void put_data(dng_stream& stream) const override;
    uint32_t buffer_pixel_type(uint32_t) const override { return ttFloat; }
    void prepare(dng_negative& negative, uint32_t thread_count, const dng_point& tile_size,
                 const dng_rect& image_bounds, uint32_t image_planes, uint32_t buffer_pixel_type,
                 dng_memory_allocator& allocator) override;
    // Multiplies every sample of the float buffer over dst_area by the gain.
    void process_area(dng_negative& negative, uint32_t thread_index, dng_pixel_buffer& buffer, const dng_rect& dst_area,
                      const dng_rect& image_bounds) override;

    // The gain at image row, column of a tile of an image with these bounds
    // (prepare() must have run for them).
    double gain_at(int32_t row, int32_t col) const;

private:
    dng_vignette_radial_params params_;
    double center_v_ = 0.0;
    double center_h_ = 0.0;
    double inv_max_dist2_ = 0.0;
};
