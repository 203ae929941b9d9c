/*
 * Runs the transfer curves over three float planes. Each public entry goes through run, which
 * checks the arguments once and then walks planes 0, 1 and 2 row by row. The forward curve is
 * evaluated one sample at a time with a scalar power. The inverse copies up to 384 samples into an
 * aligned buffer, shifts them by v_min with vector helpers and takes the power over the whole
 * block at once. The in-place entries pass the same plane array and step as source and
 * destination, which both row routines tolerate because each sample is read before its slot is
 * written.
 */
#include "primitives/image/prim_image_gamma.h"

#include <cstddef>
#include <cstring>

#include "primitives/dispatch/prim_levels.h"
#include "primitives/image/prim_plane_view.h"
#include "primitives/vector/prim_scalar_math.h"
#include "primitives/vector/prim_vec_arith.h"
#include "primitives/vector/prim_vec_kernels.h"
#include "primitives/vector/prim_vmath.h"

PRIM_LEVEL_BEGIN

namespace {

// The curves' constants, single precision; widened where a step runs in
// double precision.
constexpr float fwd_threshold = 0.018f;
constexpr float linear_slope = 4.5f;
constexpr float fwd_exponent = 0.45f;
constexpr float gain = 1.099f;
constexpr float offset = 0.099f;
constexpr float inv_threshold = 0.0812f;
// The inverse constants are the reciprocals of the forward ones (1 / 4.5, 1 / 1.099 and 1 / 0.45),
// so the inverse multiplies instead of dividing.
constexpr float inv_slope = 0.22222222f;
constexpr float inv_gain = 0.90991813f;
constexpr float inv_exponent = 2.2222223f;

// The inverse runs its power over blocks of this many samples.
constexpr int64_t inv_block = 384;

// Filled by check only on success. inv holds the reciprocal of the range in double, so t is formed
// before it is narrowed to float.
struct curve_args {
    float v_min, range;
    double inv; // 1 / range
};

using kv::load_sample;
using kv::row_of;
using kv::store_sample;

// The range check comes before everything else; a NaN range fails it.
prim_status check(const float* const* src, int32_t src_step, float* const* dst, int32_t dst_step, prim_size size,
                  float v_min, float v_max, curve_args& args)
{
    const float range = v_max - v_min;
    // Equal or reversed bounds give a range of 0 or below and fail here, before any pointer is
    // looked at.
    if (!(range > 0.0f))
        return prim_status_bad_range;
    if (!src || !dst || !src[0] || !src[1] || !src[2] || !dst[0] || !dst[1] || !dst[2])
        return prim_status_null_pointer;
    if (size.width < 1 || size.height < 1)
        return prim_status_bad_size;
    if (src_step < 1 || dst_step < 1)
        return prim_status_bad_step;
    args = {v_min, range, 1.0 / double{range}};
    return prim_status_ok;
}

void forward_row(const float* s, float* d, int64_t width, const curve_args& a)
{
    for (int64_t x = 0; x < width; ++x) {
        const float v = load_sample<float>(s, x) - a.v_min;
        // t is the normalised position, while the linear branch scales the unnormalised d and adds
        // v_min back. With v_min 0 and v_max 1, a sample of 0.01 gives t 0.01, below 0.018, so
        // 0.045. A sample of 1.0 gives power 1 and 1.099 - 0.099 = 1.
        const float t = static_cast<float>(double{v} * a.inv);
        float out;
        if (t < fwd_threshold) {
            out = v * linear_slope + a.v_min;
        } else {
            const float p = prim_pow(t, fwd_exponent);
            out = (p * gain - offset) * a.range + a.v_min;
        }
        store_sample(d, x, out);
    }
}

// d holds the row minus v_min on entry and the curve minus v_min on return.
void inverse_block(float* d, int64_t n, const curve_args& a)
{
    // Sized for one block, so n must not exceed inv_block, which inverse_row ensures.
    alignas(16) float w[inv_block];
    // w is the power's base, (t + 0.099) / 1.099, formed in double and then narrowed.
    for (int64_t i = 0; i < n; ++i)
        w[i] = static_cast<float>((double{d[i]} * a.inv + double{offset}) * double{inv_gain});
    // Bases below 0 (t < -0.099) give no usable power; those samples take the
    // linear segment, so the power's warning is of no interest.
    (void)PRIM_LEVEL_NS::prim_vmath_pow_scalar_f32(w, w, static_cast<int32_t>(n), inv_exponent);
    for (int64_t i = 0; i < n; ++i) {
        const float v = d[i];
        // The branch is chosen from t, not from w. With range 1, d 0.5 gives a base of about 0.545
        // and a power of about 0.2596, which the forward curve maps back to 0.5.
        d[i] = double{v} * a.inv < double{inv_threshold} ? v * inv_slope : w[i] * a.range;
    }
}

// A block at a time through an aligned copy, since the rows may lie off
// the float grid.
void inverse_row(const float* s, float* d, int32_t width, const curve_args& a)
{
    alignas(16) float block[inv_block];
    for (int64_t x = 0; x < width; x += inv_block) {
        // Block lengths for width 1000 are 384, 384 and 232.
        const int64_t n = width - x < inv_block ? width - x : inv_block;
        // Offsets are in bytes (4 per float), so the copy makes no assumption about the row's
        // alignment.
        std::memcpy(block, reinterpret_cast<const unsigned char*>(s) + 4 * x, static_cast<size_t>(n) * 4);
        (void)prim_vec_sub_const_f32(block, a.v_min, block, static_cast<int32_t>(n));
        inverse_block(block, n, a);
        (void)prim_vec_add_const_f32(block, a.v_min, block, static_cast<int32_t>(n));
        std::memcpy(reinterpret_cast<unsigned char*>(d) + 4 * x, block, static_cast<size_t>(n) * 4);
    }
}

template <bool forward>
prim_status run(const float* const* src, int32_t src_step, float* const* dst, int32_t dst_step, prim_size size,
                float v_min, float v_max)
{
    curve_args a;
    // A non-zero status from check is returned before any row is touched.
    if (const prim_status st = check(src, src_step, dst, dst_step, size, v_min, v_max, a))
        return st;
    for (int p = 0; p < 3; ++p)
        for (int64_t y = 0; y < size.height; ++y) {
            const float* s = row_of(src[p], src_step, y);
            float* d = row_of(dst[p], dst_step, y);
            if constexpr (forward)
                forward_row(s, d, size.width, a);
            else
                inverse_row(s, d, size.width, a);
        }
    return prim_status_ok;
}

// Views the writable plane pointers as read-only ones, so the in-place entries can share run with
// the copying ones.
const float* const* as_source(float* const planes[3])
{
    return const_cast<const float* const*>(planes);
}

} // namespace

prim_status prim_gamma_fwd_p3_f32(const float* const src[3], int32_t src_step, float* const dst[3], int32_t dst_step,
                                  prim_size size, float v_min, float v_max)
{
    return run<true>(src, src_step, dst, dst_step, size, v_min, v_max);
}

prim_status prim_gamma_fwd_p3_inplace_f32(float* const planes[3], int32_t step, prim_size size, float v_min,
                                          float v_max)
{
    return run<true>(as_source(planes), step, planes, step, size, v_min, v_max);
}

prim_status prim_gamma_inv_p3_f32(const float* const src[3], int32_t src_step, float* const dst[3], int32_t dst_step,
                                  prim_size size, float v_min, float v_max)
{
    return run<false>(src, src_step, dst, dst_step, size, v_min, v_max);
}

prim_status prim_gamma_inv_p3_inplace_f32(float* const planes[3], int32_t step, prim_size size, float v_min,
                                          float v_max)
{
    return run<false>(as_source(planes), step, planes, step, size, v_min, v_max);
}

PRIM_LEVEL_END

PRIM_DISPATCHED(prim_status, prim_gamma_fwd_p3_f32,
                (const float* const src[3], int32_t src_step, float* const dst[3], int32_t dst_step, prim_size size,
                 float v_min, float v_max),
                (src, src_step, dst, dst_step, size, v_min, v_max))
PRIM_DISPATCHED(prim_status, prim_gamma_fwd_p3_inplace_f32,
                (float* const planes[3], int32_t step, prim_size size, float v_min, float v_max),
                (planes, step, size, v_min, v_max))
PRIM_DISPATCHED(prim_status, prim_gamma_inv_p3_f32,
                (const float* const src[3], int32_t src_step, float* const dst[3], int32_t dst_step, prim_size size,
                 float v_min, float v_max),
                (src, src_step, dst, dst_step, size, v_min, v_max))
PRIM_DISPATCHED(prim_status, prim_gamma_inv_p3_inplace_f32,
                (float* const planes[3], int32_t step, prim_size size, float v_min, float v_max),
                (planes, step, size, v_min, v_max))
