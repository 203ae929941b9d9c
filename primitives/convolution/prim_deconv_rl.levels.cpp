#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "primitives/convolution/prim_conv_levels.h"
#include "primitives/dispatch/checked_size.h"
#include "primitives/dispatch/prim_levels.h"
#include "primitives/image/prim_plane_view.h"

PRIM_LEVEL_BEGIN

// The image is deconvolved on an extended domain E of (W + n - 1) x
// (H + n - 1) points, the image at (o, o) with o = n - 1 - a, a = (n - 1) / 2;
// the margin fades from the edge pixels by the share of the kernel that
// still overlaps the image. The estimate, the blurred image and the
// correction live in work images of `stride` floats per row with E at
// (o, o) and zeros around it, so both convolutions read their margins from
// memory.

namespace {

// Values of the estimate and of the correction at or below this magnitude
// end the pixel: it becomes 0.
constexpr float tiny = 1.1754943247493889e-15f;

bool bad_sizes(int32_t n, prim_size max_size)
{
    return n < 1 || max_size.width < 1 || max_size.height < 1 || n > max_size.height || n > max_size.width;
}

// The convolution sizes for the state; the status of the query.
prim_status conv_sizes(int32_t n, prim_size max_size, int64_t* spec, int64_t* buffer)
{
    int32_t s = 0, b = 0;
    const prim_status st = PRIM_LEVEL_NS::prim_conv_sizes({n, n}, max_size, prim_type_f32, prim_type_f32, 1, &s, &b);
    *spec = s;
    *buffer = b;
    return st;
}

// The bytes of a state for one or three channels (the kernel areas, the
// convolution records and buffer, four or six work images of the extended
// size, room for the header and alignment), summed saturating: sides whose
// products leave 64 bits are refused like any other size above 2^31 - 1.
kv::byte_count state_bytes(int32_t channels, int32_t n, prim_size max_size, int64_t spec, int64_t buffer)
{
    using kv::byte_count;
    const byte_count nn = byte_count(uint64_t(n)) * uint64_t(n);
    const byte_count img =
        (byte_count(4) * (uint64_t(max_size.width) + uint64_t(n)) * (uint64_t(max_size.height) + uint64_t(n)))
            .round_up(16);
    if (channels == 1)
        return byte_count(uint64_t(buffer)) + byte_count(2) * uint64_t(spec) + byte_count(8) * nn +
               byte_count(2) * (byte_count(4) * nn).round_up(16) + byte_count(4) * img + 192;
    return byte_count(uint64_t(buffer)) + byte_count(6) * uint64_t(spec) + byte_count(24) * nn +
           byte_count(2) * (byte_count(12) * nn).round_up(16) + byte_count(6) * img + 256;
}

float* floats_at(uint8_t* p)
{
    return reinterpret_cast<float*>(p);
}

// The sum of K[k][m] over kernel rows k0..k1 and columns m0..m1, row by row
// in single precision.
float kernel_share(const float* kernel, int64_t n, int64_t k0, int64_t k1, int64_t m0, int64_t m1)
{
    float s = 0.0f;
    for (int64_t k = k0; k <= k1; ++k)
        for (int64_t m = m0; m <= m1; ++m)
            s = s + kernel[k * n + m];
    return s;
}

} // namespace

prim_status prim_deconv_rl_state_size(int32_t channels, int32_t n, prim_size max_size, int32_t* size)
{
    if (!size)
        return prim_status_null_pointer;
    if (bad_sizes(n, max_size))
        return prim_status_bad_size;
    if (channels != 1 && channels != 3)
        return prim_status_channel_count;
    int64_t spec = 0, buffer = 0;
    if (const prim_status st = conv_sizes(n, max_size, &spec, &buffer))
        return st;
    const kv::byte_count total = state_bytes(channels, n, max_size, spec, buffer);
    if (!total.fits_int32())
        return prim_status_buffer_too_large;
    *size = int32_t(total.value());
    return prim_status_ok;
}

prim_status prim_deconv_rl_init(uint8_t* state, const float* kernel, int32_t n, prim_size max_size, float threshold)
{
    if (!state || !kernel)
        return prim_status_null_pointer;
    if (bad_sizes(n, max_size))
        return prim_status_bad_size;
    if (!(threshold >= 0.0f))
        return prim_status_bad_arg;
    int64_t spec = 0, buffer = 0;
    if (const prim_status st = conv_sizes(n, max_size, &spec, &buffer))
        return st;
    // No state of these sizes can exist (the size query refuses them), and
    // the layout below is worked out in plain 64-bit sums.
    if (!state_bytes(1, n, max_size, spec, buffer).fits_int32())
        return prim_status_buffer_too_large;
    const int64_t nn = int64_t{n} * n;
    // The header sits at the start of the block, which need not be aligned.
    prim_deconv_rl_state header{};
    prim_deconv_rl_state* st = &header;
    const int64_t stride = int64_t{max_size.width} + n;
    const int64_t img = kv::round_up(4 * stride * (int64_t{max_size.height} + n), 16);
    uint8_t* p = kv::align_up(state + 128, 64);
    float* k = floats_at(p);
    // The kernel may lie inside the state: it is moved into place before
    // anything else of the state is written.
    std::memmove(k, kernel, size_t(nn) * 4);
    p += kv::round_up(4 * nn, 16);
    float* kt = floats_at(p);
    for (int64_t r = 0; r < n; ++r)
        for (int64_t c = 0; c < n; ++c)
            kt[r * n + c] = k[c * n + r];
    p += kv::round_up(4 * nn, 16);
    st->observed = floats_at(p);
    st->estimate = floats_at(p + img);
    st->blurred = floats_at(p + 2 * img);
    st->correction = floats_at(p + 3 * img);
    p += 4 * img;
    st->spec_fwd = p;
    st->spec_back = p + spec;
    st->buffer = p + 2 * spec;
    st->kernel_rot = floats_at(p + 2 * spec + buffer);
    st->kernel_t_rot = floats_at(p + 2 * spec + buffer + 4 * nn);
    st->kernel = k;
    st->kernel_t = kt;
    st->stride = int32_t(stride);
    st->max_width = max_size.width;
    st->max_height = max_size.height;
    st->kernel_size = st->kernel_width = st->kernel_height = n;
    st->anchor_x = st->anchor_y = (n - 1) / 2;
    st->threshold = threshold;
    // The rotated kernels follow the convolution buffer, whose size need not
    // be a multiple of 4: they are written byte-wise.
    auto* rot = reinterpret_cast<unsigned char*>(st->kernel_rot);
    auto* t_rot = reinterpret_cast<unsigned char*>(st->kernel_t_rot);
    for (int64_t i = 0; i < nn; ++i) {
        std::memcpy(rot + 4 * i, &k[nn - 1 - i], 4);
        std::memcpy(t_rot + 4 * i, &kt[nn - 1 - i], 4);
    }
    // A spec applies its kernel as handed over, so the forward one convolves
    // with K in the true, flipped sense and the backward one with the
    // transpose of K (for the symmetric point-spread functions of the
    // program, the correlation with K).
    PRIM_LEVEL_NS::prim_conv_init(st->kernel_rot, {n, n}, prim_type_f32, 1, prim_round_near, st->spec_fwd);
    PRIM_LEVEL_NS::prim_conv_init(st->kernel_t_rot, {n, n}, prim_type_f32, 1, prim_round_near, st->spec_back);
    std::memcpy(state, &header, sizeof header);
    return prim_status_ok;
}

namespace {

// The argument checks of prim_deconv_rl_f32 against the state's sizes, in
// the order the function answers them.
prim_status check_rl_args(const prim_deconv_rl_state* st, int32_t src_step, int32_t dst_step, prim_size size,
                          int32_t iterations)
{
    const int64_t n = st->kernel_size, w = size.width, h = size.height;
    if (w < 1 || h < 1 || w + n - 1 > st->max_width || h + n - 1 > st->max_height)
        return prim_status_bad_size;
    if (int64_t{src_step} < 4 * w || int64_t{dst_step} < 4 * w)
        return prim_status_bad_step;
    if (src_step % 4 != 0 || dst_step % 4 != 0)
        return prim_status_step_alignment;
    if (iterations < 1)
        return prim_status_bad_arg;
    return prim_status_ok;
}

// The observed image d on E (rows of s floats): the image itself at (o, o),
// and the margin from the nearest edge pixel, scaled by the kernel's share
// over the image at that point against its share at the edge pixel.
inline void fill_observed(float* d, int64_t s, const float* src, int32_t src_step, int64_t w, int64_t h,
                          const float* kernel, int64_t n, float t)
{
    const int64_t a = (n - 1) / 2, o = n - 1 - a;
    const int64_t ew = w + n - 1, eh = h + n - 1;
    auto src_at = [&](int64_t x, int64_t y) {
        return reinterpret_cast<const float*>(reinterpret_cast<const uint8_t*>(src) + y * src_step)[x];
    };
    // Kernel rows k and columns m by which point (i, j) of a full
    // convolution touches the image.
    auto k_first = [&](int64_t j) { return j < n - 1 ? n - 1 - j : 0; };
    auto k_last = [&](int64_t j) { return j + 1 > h ? h - 1 + n - 1 - j : n - 1; };
    auto m_first = [&](int64_t i) { return i < n - 1 ? n - 1 - i : 0; };
    auto m_last = [&](int64_t i) { return i + 1 > w ? w - 1 + n - 1 - i : n - 1; };
    auto share = [&](int64_t i, int64_t j) {
        return kernel_share(kernel, n, k_first(j), k_last(j), m_first(i), m_last(i));
    };
    for (int64_t j = 0; j < eh; ++j) {
        const int64_t jc = j < o ? o : j > o + h - 1 ? o + h - 1 : j;
        const bool inner_row = j == jc;
        for (int64_t i = 0; i < ew; ++i) {
            const int64_t ic = i < o ? o : i > o + w - 1 ? o + w - 1 : i;
            if (inner_row && i == ic) {
                d[j * s + i] = src_at(i - o, j - o);
                continue;
            }
            float g = share(ic, jc);
            // A zero share (a kernel whose taps cancel at the edge) divides
            // by 1 like a share below the threshold.
            if (t > std::fabs(g) || g == 0.0f)
                g = 1.0f;
            d[j * s + i] = (share(i, j) * src_at(ic - o, jc - o)) / g;
        }
    }
}

// b = d / b where the blurred estimate is above the threshold, 0 elsewhere,
// over ew x eh points of rows of s floats.
inline void divide_observed(float* b, const float* d, int64_t s, int64_t ew, int64_t eh, float t)
{
    for (int64_t j = 0; j < eh; ++j) {
        float* br = b + j * s;
        const float* dr = d + j * s;
        for (int64_t i = 0; i < ew; ++i)
            br[i] = std::fabs(br[i]) > t ? dr[i] / br[i] : 0.0f;
    }
}

// u = u * c, with 0 where either is at or below `tiny`.
inline void apply_correction(float* u, const float* c, int64_t s, int64_t ew, int64_t eh)
{
    for (int64_t j = 0; j < eh; ++j) {
        float* ur = u + j * s;
        const float* cr = c + j * s;
        for (int64_t i = 0; i < ew; ++i)
            ur[i] = std::fabs(ur[i]) > tiny && std::fabs(cr[i]) > tiny ? ur[i] * cr[i] : 0.0f;
    }
}

// One Richardson-Lucy step on the estimate: blur it, divide the observed
// image by the blur, convolve the quotient back and multiply the estimate
// by it. b, c and u point at (o, o) of their work images.
inline prim_status rl_iteration(const prim_deconv_rl_state* st, const float* d, float* u, float* b, float* c,
                                int64_t ew, int64_t eh)
{
    const int64_t n = st->kernel_size, a = (n - 1) / 2, s = st->stride;
    const float zero = 0.0f;
    const int32_t step = int32_t(4 * s);
    const prim_size e_size{int32_t(ew), int32_t(eh)};
    std::memset(b, 0, size_t(int64_t{st->max_width} * st->max_height) * 4);
    std::memset(c, 0, size_t(int64_t{st->max_width} * st->max_height) * 4);
    // The state's sizes were checked when it was made, so neither
    // convolution should fail; if one does, its failure is the answer
    // rather than an estimate built from a result it never wrote.
    const prim_status fwd = PRIM_LEVEL_NS::prim_conv_f32(st->estimate + a * s + a, step, b, step, e_size,
                                                         prim_border_in_mem_all, &zero, st->spec_fwd, st->buffer);
    if (fwd < prim_status_ok)
        return fwd;
    divide_observed(b, d, s, ew, eh, st->threshold);
    const prim_status back = PRIM_LEVEL_NS::prim_conv_f32(b, step, c, step, e_size, prim_border_in_mem_all, &zero,
                                                          st->spec_back, st->buffer);
    if (back < prim_status_ok)
        return back;
    apply_correction(u, c, s, ew, eh);
    return prim_status_ok;
}

// The image part of the estimate into dst, values at or below the
// threshold as 0.
inline void write_estimate(float* dst, int32_t dst_step, const float* u, int64_t s, int64_t w, int64_t h, float t)
{
    for (int64_t y = 0; y < h; ++y) {
        float* out = reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(dst) + y * dst_step);
        const float* ur = u + y * s;
        for (int64_t x = 0; x < w; ++x)
            out[x] = std::fabs(ur[x]) > t ? ur[x] : 0.0f;
    }
}

} // namespace

prim_status prim_deconv_rl_f32(const float* src, int32_t src_step, float* dst, int32_t dst_step, prim_size size,
                               int32_t iterations, uint8_t* state)
{
    if (!src || !dst || !state)
        return prim_status_null_pointer;
    prim_deconv_rl_state header;
    std::memcpy(&header, state, sizeof header);
    const prim_deconv_rl_state* st = &header;
    if (const prim_status bad = check_rl_args(st, src_step, dst_step, size, iterations))
        return bad;

    const int64_t n = st->kernel_size, w = size.width, h = size.height;
    const int64_t o = n - 1 - (n - 1) / 2;
    const int64_t s = st->stride, ew = w + n - 1, eh = h + n - 1;
    const int64_t rows = int64_t{st->max_height} + n;
    float* d = st->observed;
    float* u = st->estimate + o * s + o;
    float* b = st->blurred + o * s + o;
    float* c = st->correction + o * s + o;
    std::memset(st->estimate, 0, size_t(s * rows) * 4);
    std::memset(st->blurred, 0, size_t(s * rows) * 4);
    std::memset(st->correction, 0, size_t(s * rows) * 4);
    std::memset(d, 0, size_t(int64_t{st->max_width} * st->max_height) * 4);

    fill_observed(d, s, src, src_step, w, h, st->kernel, n, st->threshold);
    for (int64_t j = 0; j < eh; ++j)
        std::memcpy(u + j * s, d + j * s, size_t(ew) * 4);
    for (int32_t it = 0; it < iterations; ++it)
        if (const prim_status failed = rl_iteration(st, d, u, b, c, ew, eh))
            return failed;
    write_estimate(dst, dst_step, u + o * s + o, s, w, h, st->threshold);
    return prim_status_ok;
}

PRIM_LEVEL_END

PRIM_DISPATCHED(prim_status, prim_deconv_rl_state_size,
                (int32_t channels, int32_t n, prim_size max_size, int32_t* size), (channels, n, max_size, size))
PRIM_DISPATCHED(prim_status, prim_deconv_rl_init,
                (uint8_t * state, const float* kernel, int32_t n, prim_size max_size, float threshold),
                (state, kernel, n, max_size, threshold))
PRIM_DISPATCHED(prim_status, prim_deconv_rl_f32,
                (const float* src, int32_t src_step, float* dst, int32_t dst_step, prim_size size, int32_t iterations,
                 uint8_t* state),
                (src, src_step, dst, dst_step, size, iterations, state))
