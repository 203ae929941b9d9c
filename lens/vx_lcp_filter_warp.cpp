#include "lens/vx_lcp_filter_warp.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "dng/vx_dng_abort_sniffer.h"
#include "dng/vx_dng_buffer_image.h"
#include "dng/vx_dng_host.h"
#include "lens/lens.h"
#include "lens/vx_dng_resample_ginseng.h"
#include "platform/dngsdk/dng_exceptions.h"
#include "platform/sysinfo/sysinfo.h"
#include "raw/lens_model_check.h"

namespace {

// A floor or ceiling as a 64-bit integer; out-of-range and NaN values go to
// the ends of the range so that the rectangle checks refuse them.
int64_t to_i64(double x)
{
    if (x >= 4.0e18)
        return int64_t(4) << 60;
    if (x >= -4.0e18)
        return static_cast<int64_t>(x);
    return -(int64_t(4) << 60);
}

int32_t to_i32_checked(int64_t x, const char* message)
{
    if (x < INT32_MIN || x > INT32_MAX)
        dng_throw_program_error(message);
    return static_cast<int32_t>(x);
}

} // namespace

vx_lcp_filter_warp::vx_lcp_filter_warp(const dng_image& src, dng_image& dst,
                                       std::unique_ptr<vx_dng_warp_params_rectilinear> params,
                                       const dng_point_real64& radius)
    : dng_filter_task("vx_lcp_filter_warp", src, dst), params_(std::move(params))
{
    max_threads_ = std::min<uint32_t>(kv::sysinfo::worker_thread_count(), 128);
    min_task_area_ = 4096;
    unit_cell_ = dng_point(1, 1);
    max_tile_size_ = dng_point(128, 128);
    src_pixel_type_ = ttFloat;
    dst_pixel_type_ = ttFloat;

    rad_identity_all_ = params_->is_rad_nop_all();
    tan_zero_all_ = params_->is_tan_nop_all();
    if (rad_identity_all_ && tan_zero_all_)
        dng_throw_program_error();

    const dng_rect& b = src.bounds();
    const dng_point_real64& c = params_->optical_center();
    center_.v = b.t + double(int64_t(b.b) - b.t) * c.v;
    center_.h = b.l + double(int64_t(b.r) - b.l) * c.h;

    if (radius.v > 0.0 && radius.h > 0.0) {
        rv_ = radius.v;
        rh_ = radius.h;
    } else {
        double max_d2 = 0.0;
        for (double v : {double(b.t), double(b.b)})
            for (double h : {double(b.l), double(b.r)})
                max_d2 = std::max(max_d2, (v - center_.v) * (v - center_.v) + (h - center_.h) * (h - center_.h));
        rv_ = rh_ = max_d2 > 0.0 ? std::sqrt(max_d2) : 1.0;
    }
    inv_rv_ = 1.0 / rv_;
    inv_rh_ = 1.0 / rh_;

    auto same = [this](uint32_t a, uint32_t b2) {
        return params_->radial(a) == params_->radial(b2) && params_->tangential(a) == params_->tangential(b2);
    };
    shared_warp_ = same(0, 2) && same(2, 1);
    bound_the_model();
}

// The model's bounds over the destination image, from the one check of
// the lens models (raw/lens_model_check.h), which refuses what they show
// before the stages apply or record a model: the same fold test, so a
// model the check lets through never folds here.
void vx_lcp_filter_warp::bound_the_model()
{
    const dng_rect& b = dst_image_.bounds();
    kv::lens_check::image_geometry g;
    g.first_row = b.t;
    g.last_row = double(b.b) - 1;
    g.first_col = b.l;
    g.last_col = double(b.r) - 1;
    g.center_v = center_.v;
    g.center_h = center_.h;
    g.radius_v = rv_;
    g.radius_h = rh_;
    kv::lens_check::warp_terms terms;
    terms.planes = std::min<uint32_t>(dst_planes_, 3);
    for (uint32_t p = 0; p < terms.planes; ++p) {
        const dng_vector& k = params_->radial(p);
        const dng_vector& t = params_->tangential(p);
        for (uint32_t i = 0; i < 4; ++i)
            terms.radial[p][i] = k[i];
        for (uint32_t i = 0; i < 2; ++i)
            terms.tangential[p][i] = t[i];
    }
    const kv::lens_check::warp_bounds bounds = kv::lens_check::bound_warp(terms, g);
    folds_ = bounds.folds;
    slope_along_ = bounds.slope_along;
    slope_across_ = bounds.slope_across;
    plane_spread_v_ = bounds.plane_spread_v;
    plane_spread_h_ = bounds.plane_spread_h;
}

void vx_lcp_filter_warp::initialize(dng_host& host)
{
    weights_.initialize(shared_ginseng_resampler(), host.allocator());
}

dng_point_real64 vx_lcp_filter_warp::src_pixel_position(uint32_t plane, double row, double col) const
{
    const dng_point_real64 diff(row - center_.v, col - center_.h);
    const dng_point_real64 dn(diff.v * inv_rv_, diff.h * inv_rh_);
    const double r2 = dn.v * dn.v + dn.h * dn.h;
    if (tan_zero_all_) {
        const double ratio = params_->evaluate_ratio(plane, r2);
        return dng_point_real64(center_.v + ratio * diff.v, center_.h + ratio * diff.h);
    }
    const dng_point_real64 t = params_->evaluate_tangential(plane, r2, dn, dng_point_real64(dn.v * dn.v, dn.h * dn.h));
    if (rad_identity_all_)
        return dng_point_real64(center_.v + diff.v + t.v * rv_, center_.h + diff.h + t.h * rh_);
    const double ratio = params_->evaluate_ratio(plane, r2);
    return dng_point_real64(center_.v + rv_ * (ratio * dn.v + t.v), center_.h + rh_ * (ratio * dn.h + t.h));
}

vx_lcp_filter_warp::span vx_lcp_filter_warp::src_span(const dng_rect& dst_area) const
{
    int64_t y_min = INT32_MAX, x_min = INT32_MAX;
    int64_t y_max = INT32_MIN, x_max = INT32_MIN;
    for (uint32_t p = 0; p < dst_planes_; ++p) {
        for (int64_t c = dst_area.l; c < dst_area.r; ++c) {
            y_min = std::min(y_min, to_i64(std::floor(src_pixel_position(p, dst_area.t, double(c)).v)));
            y_max = std::max(y_max, to_i64(std::ceil(src_pixel_position(p, double(dst_area.b) - 1, double(c)).v)));
        }
        for (int64_t y = dst_area.t; y < dst_area.b; ++y) {
            x_min = std::min(x_min, to_i64(std::floor(src_pixel_position(p, double(y), dst_area.l).h)));
            x_max = std::max(x_max, to_i64(std::ceil(src_pixel_position(p, double(y), double(dst_area.r) - 1).h)));
        }
    }
    const int64_t pad = 2 * int64_t(weights_.radius());
    return span{y_min - pad, x_min - pad, y_max + pad, x_max + pad};
}

dng_rect vx_lcp_filter_warp::rect_of(const span& s)
{
    if (s.t < INT32_MIN || s.l < INT32_MIN || s.b > INT32_MAX || s.r > INT32_MAX || s.t > s.b || s.l > s.r)
        dng_throw_program_error("Overflow in dng_rect constructor");
    return dng_rect(int32_t(s.t), int32_t(s.l), int32_t(s.b), int32_t(s.r));
}

dng_rect vx_lcp_filter_warp::src_area(const dng_rect& dst_area)
{
    return rect_of(src_span(dst_area));
}

dng_point vx_lcp_filter_warp::src_tile_size(const dng_point& tile)
{
    if (tile.v <= 0)
        dng_throw_program_error("Invalid tile height.");
    if (tile.h <= 0)
        dng_throw_program_error("Invalid tile width.");
    // A model that folds the picture reads a tile's source from anywhere,
    // and its farthest reach may lie anywhere inside the image: no lens
    // does that, the table is damaged. An unfolded one reaches farthest at
    // the image's edges, where it is checked below.
    if (folds_)
        throw warp_reach_error("Warp folds the image.");
    // The reach allowed: the image's own height and width beyond each edge,
    // plus the kernel's padding, checked on the whole image's source before
    // its rectangle is made (a far enough reach would not fit one).
    const dng_rect& b = src_image_.bounds();
    const int64_t pad = 2 * int64_t(weights_.radius());
    const int64_t reach_v = int64_t(b.H()) + pad, reach_h = int64_t(b.W()) + pad;
    const span whole = src_span(dst_image_.bounds());
    if (whole.t < int64_t(b.t) - reach_v || whole.b > int64_t(b.b) + reach_v || whole.l < int64_t(b.l) - reach_h ||
        whole.r > int64_t(b.r) + reach_h)
        throw warp_reach_error();
    const dng_rect whole_area = rect_of(whole);
    const int64_t whole_h = whole_area.H();
    const int64_t whole_w = whole_area.W();

    int64_t radial_h = whole_h, radial_w = whole_w;
    const double g = std::sqrt(double(tile.h) * tile.h + double(tile.v) * tile.v) / rh_;
    if (g < 1.0) {
        const int64_t n = to_i64(std::ceil(params_->max_src_radius_gap(g) * rh_));
        radial_h = std::min(n, whole_h);
        radial_w = std::min(n, whole_w);
    }

    const dng_point_real64 min_dst((b.t - center_.v) * inv_rv_, (b.l - center_.h) * inv_rh_);
    const dng_point_real64 max_dst((double(b.b) - 1 - center_.v) * inv_rv_, (double(b.r) - 1 - center_.h) * inv_rh_);
    const dng_point_real64 tg = params_->max_src_tangential_gap(min_dst, max_dst);

    // src_area pads the span of source positions by the kernel's width on
    // both sides and rounds its ends outwards: allow for all of it, or small
    // tiles are refused although their source fits.
    const int64_t margin = 2 * int64_t(weights_.width()) + 1;
    // The estimate above holds for real lenses, plane by plane; the bound
    // of the slopes and of the planes' spread holds for every model (and a
    // tile's source area lies inside the whole image's, up to rounding), so
    // no tile is ever refused for its size: a failure that would depend on
    // where the tiles fall, and so on the thread count.
    const int64_t tile_v =
        std::max(radial_h + margin + to_i64(std::ceil(tg.v * rv_)),
                 std::min(bounded_tile_side(tile.v, tile.h, rv_ * inv_rh_, plane_spread_v_), whole_h + 2));
    const int64_t tile_h =
        std::max(radial_w + margin + to_i64(std::ceil(tg.h * rh_)),
                 std::min(bounded_tile_side(tile.h, tile.v, rh_ * inv_rv_, plane_spread_h_), whole_w + 2));
    // With the tangential estimate on top, a source tile still fits in the
    // reach box, or the model is refused as above: each thread's buffer is
    // bounded by the image's size, whatever the table holds.
    if (tile_v > int64_t(b.H()) + 2 * reach_v + margin || tile_h > int64_t(b.W()) + 2 * reach_h + margin)
        throw warp_reach_error();
    return dng_point(to_i32_checked(tile_v, "Overflow in source tile height"),
                     to_i32_checked(tile_h, "Overflow in source tile width"));
}

// The source extent along one axis of a destination tile `along` pixels
// long on that axis and `across` on the other (whose pixels are scale_across
// of this axis's normalised units), over all planes: the slopes' bound on
// how far one plane's positions spread, plus how far apart the planes'
// positions of one pixel lie (plane_spread, pixels; two pixels' sources in
// two planes differ by at most the one plane's difference between the
// pixels and the two planes' difference at one of them), their floor and
// ceiling, the kernel's padding on both sides and one pixel for rounding.
int64_t vx_lcp_filter_warp::bounded_tile_side(int32_t along, int32_t across, double scale_across,
                                              double plane_spread) const
{
    const double spread = slope_along_ * (along - 1) + slope_across_ * (across - 1) * scale_across + plane_spread;
    if (!(spread < 4.0e18))
        return INT64_MAX;
    return to_i64(std::ceil(spread)) + 2 * int64_t(weights_.width()) + 3;
}

// Resampling from one thread's source tile: the kernel's taps around a
// position, their weights for its sub-pixel phase, and the sum.
class vx_lcp_filter_warp::tile_sampler {
public:
    tile_sampler(const dng_resample_weights_2d& weights, const dng_pixel_buffer& src)
        : weights_(weights), src_(src), n_(static_cast<int32_t>(weights.width())),
          offset_(1 - static_cast<int32_t>(weights.radius())), first_row_(src.area.t),
          last_row_(int64_t(src.area.b) - n_ - 1), first_col_(src.area.l), last_col_(int64_t(src.area.r) - n_ - 1)
    {
        // src_area gives every tile room for the taps of all its pixels;
        // the taps are kept inside what the tile holds all the same.
        if (last_row_ < first_row_ || last_col_ < first_col_)
            dng_throw_program_error("Warp source area smaller than the kernel");
    }

    // Resamples planes [p0, p0 + count) at pos into out (planes out_step
    // apart), each limited to [0, 1].
    __attribute__((always_inline)) void resample(const dng_point_real64& pos, uint32_t p0, uint32_t count, float* out,
                                                 int32_t out_step) const
    {
        int64_t sy, sx;
        uint32_t fy, fx;
        locate(pos.v, first_row_, last_row_, &sy, &fy);
        locate(pos.h, first_col_, last_col_, &sx, &fx);
        const float* w = weights_.weights32(fy, fx);
        if (count == 3 && n_ == 6 && src_.plane_step == 1 && src_.col_step >= 3) {
            sum_three_planes(src_.const_pixel_as<float>(int32_t(sy), int32_t(sx), p0), w, out, out_step);
            return;
        }
        for (uint32_t p = 0; p < count; ++p)
            out[int64_t(p) * out_step] =
                clamp01(sum_one_plane(src_.const_pixel_as<float>(int32_t(sy), int32_t(sx), p0 + p), w));
    }

private:
    static float clamp01(float v) { return v > 1.0f ? 1.0f : (v >= 0.0f ? v : 0.0f); }

    // The taps' top-left sample and phase for a position on one axis, kept
    // within [first, last].
    void locate(double x, int64_t first, int64_t last, int64_t* start, uint32_t* phase) const
    {
        const double fl = std::floor(x);
        int64_t i = to_i64(fl);
        // Tiny negative fractions can round up to a whole pixel.
        uint32_t f = static_cast<uint32_t>(std::min(31.0, std::max(0.0, (x - fl) * 32.0)));
        i += offset_;
        if (i < first) {
            i = first;
            f = 0;
        } else if (i > last) {
            i = last;
            f = 0;
        }
        *start = i;
        *phase = f;
    }

    // All three planes in one pass over the 6 × 6 taps (the sums keep the
    // order of sum_one_plane). Lanes 0 to 2 are the planes; lane 3 reads the
    // next pixel's first sample, which lies inside the source rectangle
    // because the last tap column stays a column short of its edge.
    void sum_three_planes(const float* base, const float* w, float* out, int32_t out_step) const
    {
        typedef float lanes4 __attribute__((vector_size(16)));
        const int64_t cs = src_.col_step;
        lanes4 sum = {0.0f, 0.0f, 0.0f, 0.0f};
        for (int32_t i = 0; i < 6; ++i) {
            const float* row = base + int64_t(i) * src_.row_step;
            const float* wr = w + i * 6;
            for (int32_t j = 0; j < 6; ++j) {
                lanes4 px;
                std::memcpy(&px, row + j * cs, sizeof px);
                const lanes4 wj = {wr[j], wr[j], wr[j], wr[j]};
                sum += wj * px;
            }
        }
        out[0] = clamp01(sum[0]);
        out[out_step] = clamp01(sum[1]);
        out[2 * int64_t(out_step)] = clamp01(sum[2]);
    }

    float sum_one_plane(const float* base, const float* w) const
    {
        float sum = 0.0f;
        for (int32_t i = 0; i < n_; ++i) {
            const float* row = base + int64_t(i) * src_.row_step;
            const float* wr = w + i * n_;
            for (int32_t j = 0; j < n_; ++j)
                sum += wr[j] * row[int64_t(j) * src_.col_step];
        }
        return sum;
    }

    const dng_resample_weights_2d& weights_;
    const dng_pixel_buffer& src_;
    const int32_t n_, offset_;
    const int64_t first_row_, last_row_, first_col_, last_col_;
};

void vx_lcp_filter_warp::process_area(uint32_t, dng_pixel_buffer& src, dng_pixel_buffer& dst)
{
    const tile_sampler sampler(weights_, src);
    if (shared_warp_)
        warp_tile_shared(sampler, src, dst);
    else
        warp_tile_per_plane(sampler, src, dst);
}

// One position per pixel serves the three planes; a pixel that stays in
// place is copied.
void vx_lcp_filter_warp::warp_tile_shared(const tile_sampler& sampler, const dng_pixel_buffer& src,
                                          dng_pixel_buffer& dst) const
{
    const dng_rect& d = dst.area;
    const uint32_t planes = std::min(src.planes, dst.planes);
    for (int32_t row = d.t; row < d.b; ++row) {
        for (int32_t col = d.l; col < d.r; ++col) {
            float* out = dst.dirty_pixel_as<float>(row, col, dst.plane);
            const dng_point_real64 pos = src_pixel_position(0, row, col);
            if (pos.v == double(row) && pos.h == double(col)) {
                for (uint32_t p = 0; p < planes; ++p)
                    out[int64_t(p) * dst.plane_step] = *src.const_pixel_as<float>(row, col, src.plane + p);
                continue;
            }
            sampler.resample(pos, src.plane, planes, out, dst.plane_step);
        }
    }
}

// Each plane with its own positions; an identity plane, and a pixel that
// stays in place, is copied.
void vx_lcp_filter_warp::warp_tile_per_plane(const tile_sampler& sampler, const dng_pixel_buffer& src,
                                             dng_pixel_buffer& dst) const
{
    const dng_rect& d = dst.area;
    const uint32_t planes = std::min(src.planes, dst.planes);
    for (uint32_t p = 0; p < planes; ++p) {
        const bool identity = params_->is_rad_nop(p) && params_->is_tan_nop(p);
        for (int32_t row = d.t; row < d.b; ++row) {
            for (int32_t col = d.l; col < d.r; ++col) {
                float* out = dst.dirty_pixel_as<float>(row, col, dst.plane + p);
                if (!identity) {
                    const dng_point_real64 pos = src_pixel_position(p, row, col);
                    if (!(pos.v == double(row) && pos.h == double(col))) {
                        sampler.resample(pos, src.plane + p, 1, out, dst.plane_step);
                        continue;
                    }
                }
                *out = *src.const_pixel_as<float>(row, col, src.plane + p);
            }
        }
    }
}

namespace {

// The record's terms as warp_image takes them: model byte 3 each plane's
// own, model byte 1 plane 0's for all three planes.
kv::lens_check::warp_terms terms_of(const lens_warp_input& in)
{
    kv::lens_check::warp_terms t;
    t.planes = 3;
    for (uint32_t p = 0; p < 3; ++p) {
        const uint32_t from = in.model == kv::lens::warp_model_per_plane ? p : 0;
        for (uint32_t i = 0; i < 4; ++i)
            t.radial[p][i] = in.radial[from][i];
        for (uint32_t i = 0; i < 2; ++i)
            t.tangential[p][i] = in.tangential[from][i];
    }
    return t;
}

// The normalising radius of the record's frame (kv::lens_check::frame_radius).
bool frame_radius(const lens_warp_input& in, double* radius)
{
    return kv::lens_check::frame_radius(in.frame_width, in.frame_height, radius);
}

bool usable_model_byte(uint8_t model)
{
    return model == kv::lens::warp_model_single || model == kv::lens::warp_model_per_plane;
}

} // namespace

bool warp_input_passes_check(uint64_t width, uint64_t height, const lens_warp_input& in)
{
    if (!usable_model_byte(in.model))
        return true;
    const kv::lens_check::warp_terms terms = terms_of(in);
    // Terms from the file must be usable numbers before any position is
    // computed from them; others come from a damaged table.
    for (uint32_t p = 0; p < 3; ++p)
        if (!kv::lens_check::terms_within_limit(terms.radial[p], 4) ||
            !kv::lens_check::terms_within_limit(terms.tangential[p], 2))
            return false;
    double radius = 0.0;
    if (!frame_radius(in, &radius) || width > INT32_MAX || height > INT32_MAX)
        return true;
    // The task's geometry: the optical centre at the image's centre, r = 1
    // at the frame's radius (or at the image's farthest corner).
    const kv::lens_check::image_geometry g =
        kv::lens_check::geometry_of(uint32_t(width), uint32_t(height), 0.5, 0.5, radius, radius);
    return kv::lens_check::warp_fits_image(terms, g);
}

int warp_image(const rgb16_view& src, const rgb16_view& dst, const lens_warp_input* in, const int* cancel)
{
    using namespace kv::lens;
    if (!in)
        return status_lens_params;
    auto sniffer = std::make_unique<vx_dng_abort_sniffer>(cancel);
    vx_dng_host host(nullptr, sniffer.get());
    try {
        auto image_over = [](const rgb16_view& v) {
            if (!v.data)
                dng_throw_program_error("No image");
            if (v.step < 0 || v.step % 2 != 0 || v.step / 2 > INT32_MAX || uint64_t(v.step) / 6 < v.width)
                dng_throw_program_error("Bad row step");
            const dng_rect bounds(static_cast<uint32_t>(std::min<uint64_t>(v.height, UINT32_MAX)),
                                  static_cast<uint32_t>(std::min<uint64_t>(v.width, UINT32_MAX)));
            return std::make_unique<vx_dng_buffer_image>(bounds, 3, ttShort, v.data, int32_t(v.step / 2), false);
        };
        auto src_image = image_over(src);
        auto dst_image = image_over(dst);
        if (src_image->bounds() != dst_image->bounds())
            dng_throw_program_error("Image sizes differ");

        if (!usable_model_byte(in->model))
            return status_lens_model;
        const kv::lens_check::warp_terms terms = terms_of(*in);
        dng_vector radial[3], tangential[3];
        for (uint32_t p = 0; p < 3; ++p) {
            radial[p] = dng_vector(4);
            tangential[p] = dng_vector(2);
            for (uint32_t i = 0; i < 4; ++i)
                radial[p][i] = terms.radial[p][i];
            for (uint32_t i = 0; i < 2; ++i)
                tangential[p][i] = terms.tangential[p][i];
        }
        // The one check of the lens models, before anything is allocated
        // for the warp or a pixel written.
        if (!warp_input_passes_check(dst.width, dst.height, *in))
            return status_lens_range;
        double radius = 0.0;
        if (!frame_radius(*in, &radius))
            return status_lens_params;

        auto params =
            std::make_unique<vx_dng_warp_params_rectilinear>(3, radial, tangential, dng_point_real64(0.5, 0.5));
        if (params->is_rad_nop_all() && params->is_tan_nop_all())
            return status_lens_nothing;

        vx_lcp_filter_warp task(*src_image, *dst_image, std::move(params), dng_point_real64(radius, radius));
        task.initialize(host);
        host.run_area_task(task, dst_image->bounds());
    } catch (const warp_reach_error&) {
        return status_lens_range;
    } catch (const dng_exception&) {
        return status_lens_params;
    } catch (const std::bad_alloc&) {
        return status_lens_params;
    }
    return status_ok;
}
