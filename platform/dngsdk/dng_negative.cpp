/*
 * Computes the derived parts of dng_negative: final sizes from the crop and scale rationals,
 * per-plane black and white levels, and the choice of raw image. The size methods multiply in
 * doubles and round half up, clamped to 0…INT32_MAX. set_default_original_sizes copies the current
 * results, so it belongs after crops and scales are set.
 */
#include "platform/dngsdk/dng_negative.h"

#include <cmath>

#include "platform/dngsdk/dng_exceptions.h"

dng_negative::dng_negative(dng_host& host) : host_(host) { }

dng_negative::~dng_negative() = default;

namespace {
// For example, 2999.5 rounds to 3000, −3 clamps to 0, and 1e10 clamps to INT32_MAX.
int32_t round_half_up(double v)
{
    double r = std::floor(v + 0.5);
    return r > 2147483647.0 ? INT32_MAX : (r < 0 ? 0 : static_cast<int32_t>(r));
}
} // namespace

// The vertical size is passed first; for example, a crop of 4000/1 with a scale of 3/2 gives 6000.
dng_point dng_negative::default_final_size() const
{
    return dng_point(round_half_up(crop_size_v_.as_real64() * scale_v_.as_real64()),
                     round_half_up(crop_size_h_.as_real64() * scale_h_.as_real64()));
}

dng_point dng_negative::best_quality_final_size() const
{
    const double q = best_quality_scale_.as_real64();
    return dng_point(round_half_up(crop_size_v_.as_real64() * scale_v_.as_real64() * q),
                     round_half_up(crop_size_h_.as_real64() * scale_h_.as_real64() * q));
}

void dng_negative::set_default_original_sizes()
{
    original_final_size_ = default_final_size();
    original_best_size_ = best_quality_final_size();
    original_crop_h_ = crop_size_h_;
    original_crop_v_ = crop_size_v_;
}

void dng_negative::set_black_level(double level, int32_t plane)
{
    // A negative plane sets all four entries; otherwise at() throws std::out_of_range for a plane
    // above 3.
    if (plane < 0) {
        for (double& b : black_)
            b = level;
    } else {
        black_.at(plane) = level;
    }
}

void dng_negative::set_white_level(uint32_t level, int32_t plane)
{
    if (plane < 0) {
        for (int64_t& w : white_)
            w = level;
    } else {
        white_.at(plane) = level;
    }
}

uint32_t dng_negative::white_level(uint32_t plane) const
{
    // −1 marks a plane that was never set; its level then follows the stage-1 image, else the
    // stage-3 image: 255 for bytes, and 65535 otherwise or with no image.
    int64_t w = white_.at(plane);
    if (w >= 0)
        return static_cast<uint32_t>(w);
    const dng_image* image = stage1_ ? stage1_.get() : stage3_.get();
    return image && image->pixel_type() == ttByte ? 255 : 65535;
}

uint32_t dng_negative::black_level_denominator() const
{
    double largest = 0.0;
    for (double b : black_)
        largest = std::fmax(largest, std::fabs(b));
    // This keeps level times denominator below 1 966 080 000, which is under 2^31; for example, a
    // largest black of 10 000 000 gives 2.56e9 at 256, so the result is 128.
    uint32_t d = 256;
    while (d > 1 && largest * d >= 1966080000.0)
        d >>= 1;
    return d;
}

const dng_image& dng_negative::raw_image() const
{
    if (stage1_)
        return *stage1_;
    if (stage3_)
        return *stage3_;
    dng_throw_program_error("dng_negative::RawImage with no raw image");
}
