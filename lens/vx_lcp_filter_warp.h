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
// above or below (left or right of) it, or folds the picture. Real lenses
// move the picture's edges by a fraction of the picture and keep its order;
// a damaged table can ask for any distance, each thread's source buffer
// grows with it, and a folded picture has its farthest reach inside.
class warp_reach_error : public dng_exception {
public:
    explicit warp_reach_error(const char* message = "Warp reaches too far outside the image.")
        : dng_exception(dng_error_bad_format, message)
    { }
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

    // For a model that does not fold the picture, holds every tap of every
    // pixel of dst_area, so a pixel's value never depends on the tile it
    // falls in.
    dng_rect src_area(const dng_rect& dst_area) override;
    // Throws warp_reach_error for a model that folds the picture or reads
    // too far outside the image; the size returned is then at most three
    // times the image's height and width plus the kernel's margins, and no
    // tile's source area exceeds it.
    dng_point src_tile_size(const dng_point& dst_tile_size) override;
    void process_area(uint32_t thread_index, dng_pixel_buffer& src_buffer, dng_pixel_buffer& dst_buffer) override;

    // For tests: cut into larger (or smaller) tiles than the default.
    void set_max_tile_size(const dng_point& size) { max_tile_size_ = size; }
    // Whether the model may fold the picture: a source row (column) of some
    // plane that does not grow with the destination row (column) somewhere
    // in the image. src_tile_size refuses such a model.
    bool folds() const { return folds_; }

private:
    // A source rectangle in 64 bits, before it is checked to fit a dng_rect.
    struct span {
        int64_t t, l, b, r;
    };
    span src_span(const dng_rect& dst_area) const;
    static dng_rect rect_of(const span& s);
    void bound_the_model();
    int64_t bounded_tile_side(int32_t along, int32_t across, double scale_across, double plane_spread) const;

    class tile_sampler;
    void warp_tile_shared(const tile_sampler& sampler, const dng_pixel_buffer& src, dng_pixel_buffer& dst) const;
    void warp_tile_per_plane(const tile_sampler& sampler, const dng_pixel_buffer& src, dng_pixel_buffer& dst) const;

    std::unique_ptr<vx_dng_warp_params_rectilinear> params_;
    dng_point_real64 center_;
    dng_resample_weights_2d weights_;
    double rv_ = 0.0, rh_ = 0.0;
    double inv_rv_ = 0.0, inv_rh_ = 0.0;
    bool rad_identity_all_ = false;
    bool tan_zero_all_ = false;
    bool shared_warp_ = false;
    // From bound_the_model: folds_ as above; slope_along_ and
    // slope_across_ bound how far a source row moves per destination row and
    // per destination column (columns likewise), over the whole image;
    // plane_spread_v_ and plane_spread_h_ how far apart (pixels) two planes'
    // sources of one destination pixel lie.
    bool folds_ = false;
    double slope_along_ = 0.0, slope_across_ = 0.0;
    double plane_spread_v_ = 0.0, plane_spread_h_ = 0.0;
};
