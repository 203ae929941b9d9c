#pragma once
// The warp filter task: every destination pixel of every plane is
// resampled (6 × 6 taps) from the source image at the position the lens
// model gives for it. Tiles of at most 128 × 128 pixels; each thread reads
// the source rectangle a tile needs into its own float buffer.
#include <cstdint>
#include <memory>

#include "lens/vx_dng_warp_params_rectilinear.h"
#include "platform/dngsdk/dng_exceptions.h"
#include "platform/dngsdk/dng_filter_task.h"
#include "platform/dngsdk/dng_resample.h"

class dng_host;

// Thrown by src_tile_size, before the task allocates anything, when the
// model reads source positions farther than the image's own height (width)
// above or below (left or right of) it. Real lenses move the picture's
// edges by a fraction of the picture; a damaged table can ask for any
// distance, and each thread's source buffer grows with it.
class warp_reach_error : public dng_exception {
public:
    warp_reach_error() : dng_exception(dng_error_bad_format, "Warp reaches too far outside the image.") { }
};

class vx_lcp_filter_warp : public dng_filter_task {
public:
    // Takes the parameters over. radius: the normalising radius (v, h);
    // when either is not above 0 the farthest source corner serves. Throws
    // dng_error_unknown when the parameters are an identity.
    vx_lcp_filter_warp(const dng_image& src, dng_image& dst, std::unique_ptr<vx_dng_warp_params_rectilinear> params,
                       const dng_point_real64& radius);

    // Builds the resampling weights; before the task runs.
    void initialize(dng_host& host);

    // Source position (row, column) of destination pixel (row, col) in plane.
    dng_point_real64 src_pixel_position(uint32_t plane, double row, double col) const;

    dng_rect src_area(const dng_rect& dst_area) override;
    // Throws warp_reach_error for a model that reads too far outside the
    // image; the size returned is then at most three times the image's
    // height and width plus the kernel's margins.
    dng_point src_tile_size(const dng_point& dst_tile_size) override;
    void process_area(uint32_t thread_index, dng_pixel_buffer& src_buffer, dng_pixel_buffer& dst_buffer) override;

    // For tests: cut into larger (or smaller) tiles than the default.
    void set_max_tile_size(const dng_point& size) { max_tile_size_ = size; }

private:
    // A source rectangle in 64 bits, before it is checked to fit a dng_rect.
    struct span {
        int64_t t, l, b, r;
    };
    span src_span(const dng_rect& dst_area) const;
    static dng_rect rect_of(const span& s);

    std::unique_ptr<vx_dng_warp_params_rectilinear> params_;
    dng_point_real64 center_;
    dng_resample_weights_2d weights_;
    double rv_ = 0.0, rh_ = 0.0;
    double inv_rv_ = 0.0, inv_rh_ = 0.0;
    bool rad_identity_all_ = false;
    bool tan_zero_all_ = false;
    bool shared_warp_ = false;
};
