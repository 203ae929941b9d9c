#include "primitives/filters/prim_filter_bilateral.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

#include <immintrin.h>

#include "primitives/dispatch/prim_levels.h"
#include "primitives/filters/prim_filter_bilateral_kernels.h"
#include "primitives/image/prim_image_strips.h"
#include "primitives/vector/prim_math_tables.h"
#include "primitives/vector/prim_scalar_math.h"
#include "primitives/vector/prim_vec_internal.h"

PRIM_LEVEL_BEGIN

using namespace prim_strips;

namespace {

// A weight from its exponent; exponents at or below -25 give 0 without the
// exponential.
inline float weight(float x)
{
    return x > -25.0f ? prim_exp(x) : 0.0f;
}

// Spatial weights the spec holds: one (radius 1), three (radius 2), one per
// offset of the square (radius 3 and more; the disc uses fewer).
kv::byte_count spatial_count(int32_t r)
{
    const uint64_t k = 2 * uint64_t(r) + 1;
    return r == 1 ? 1 : r == 2 ? 3 : kv::byte_count(k) * k;
}

namespace t = prim_math_tables;

constexpr float infinity = std::numeric_limits<float>::infinity();

using prim_vec_internal::bits_of;
using prim_vec_internal::double_of;

// weight(x) bit for bit, written without calls or branches so that a loop
// over output pixels becomes vector code: prim_exp's reduction, table and
// polynomial, with the multiple of 1/256 read from the low bits of the
// rounding sum (two's complement) instead of a conversion; its exponent part
// goes straight into the table entry's exponent field.
inline float weight_lane(float x)
{
    const double u = double(x) * t::exp_k;
    const double big = u + t::exp_round;
    const double r = u - (big - t::exp_round);
    const double p = (t::exp_c1 * r + 1.0) + (t::exp_c2 * r) * r;
    const uint64_t n = bits_of(big) - bits_of(t::exp_round);
    const double scale = double_of(bits_of(t::exp2_256[n & 255]) + ((n << 44) & 0xFFF0000000000000ull));
    const float e = float(scale * p);
    const float near_zero = x < 0x1p-28f && x > -0x1p-28f ? 1.0f + x : e;
    return x > -25.0f ? (x >= 128.0f ? infinity : near_zero) : 0.0f;
}

#if PRIM_LEVEL == 3
// weight_lane on four lanes in the processor's vector registers, operation
// for operation: this level's compiler tuning does not turn the table
// look-up into a gather, which leaves the portable loop scalar.
inline void weight_lanes4(const float* x, float* g)
{
    const __m128 xf = _mm_loadu_ps(x);
    const __m256d round = _mm256_set1_pd(t::exp_round);
    const __m256d u = _mm256_mul_pd(_mm256_cvtps_pd(xf), _mm256_set1_pd(t::exp_k));
    const __m256d big = _mm256_add_pd(u, round);
    const __m256d r = _mm256_sub_pd(u, _mm256_sub_pd(big, round));
    const __m256d p = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(t::exp_c1), r), _mm256_set1_pd(1.0)),
                                    _mm256_mul_pd(_mm256_mul_pd(_mm256_set1_pd(t::exp_c2), r), r));
    const __m256i n = _mm256_sub_epi64(_mm256_castpd_si256(big), _mm256_castpd_si256(round));
    const __m256d entry = _mm256_i64gather_pd(t::exp2_256, _mm256_and_si256(n, _mm256_set1_epi64x(255)), 8);
    const __m256i exponent =
        _mm256_and_si256(_mm256_slli_epi64(n, 44), _mm256_set1_epi64x(int64_t(0xFFF0000000000000ull)));
    const __m256d scale = _mm256_castsi256_pd(_mm256_add_epi64(_mm256_castpd_si256(entry), exponent));
    const __m128 e = _mm256_cvtpd_ps(_mm256_mul_pd(scale, p));
    const __m128 near_zero_mask =
        _mm_and_ps(_mm_cmplt_ps(xf, _mm_set1_ps(0x1p-28f)), _mm_cmpgt_ps(xf, _mm_set1_ps(-0x1p-28f)));
    const __m128 near_zero = _mm_blendv_ps(e, _mm_add_ps(_mm_set1_ps(1.0f), xf), near_zero_mask);
    const __m128 bounded = _mm_blendv_ps(near_zero, _mm_set1_ps(infinity), _mm_cmpge_ps(xf, _mm_set1_ps(128.0f)));
    _mm_storeu_ps(g, _mm_and_ps(bounded, _mm_cmpgt_ps(xf, _mm_set1_ps(-25.0f))));
}
#endif

// weight_lane over n lanes. Where the compiler makes vector code of
// weight_lane itself, the kernels call it inside their sums' loop instead
// (weights_apart false).
#if PRIM_LEVEL == 3
constexpr bool weights_apart = true;
#else
constexpr bool weights_apart = false;
#endif
template <int n>
inline void weight_lanes(const float* x, float* g)
{
    int j = 0;
#if PRIM_LEVEL == 3
    for (; j + 4 <= n; j += 4)
        weight_lanes4(x + j, g + j);
#endif
    for (; j < n; ++j)
        g[j] = weight_lane(x[j]);
}

// A NaN result as the processor's default NaN. Which NaN an operation with
// two NaN operands passes on depends on their order, which the compiler
// may swap in an addition or a product, differently at each level; only
// whether the result is a NaN is fixed by the formula, so every NaN result
// is given the one pattern an invalid operation produces (0xFFC00000).
inline float settled(float v)
{
    return v != v ? std::bit_cast<float>(uint32_t{0xFFC00000}) : v;
}

// Plus 0.5, truncated to a byte; a weighted mean of bytes stays within
// [0, 255.5] but is clamped all the same (NaN gives 0).
inline uint8_t to_byte(float v)
{
    const float q = v + 0.5f;
    return uint8_t(int32_t(q >= 0.0f ? std::min(q, 255.0f) : 0.0f));
}

// Output pixels computed side by side, one lane each: every lane runs the
// one-pixel sequence of operations, so the lane count does not change a bit.
constexpr int lanes = 16;

// The kernel over T samples with C channels for radius 1, 2 or (R = 0) any
// radius from 3 on; see the kernel header for the formulas.
template <typename T, int C, int R>
struct bilateral {
    static constexpr bool is_float = std::is_same_v<T, float>;
    // The one-channel float kernels of radius 1 and 2 sum each neighbour
    // class apart and weight the sums; the others weight every neighbour.
    static constexpr bool class_sums = is_float && C == 1 && R != 0;

    // The centre samples of N pixels from s, as floats.
    template <int N>
    static void load_centres(const T* s, float (&c)[C][N])
    {
        for (int ch = 0; ch < C; ++ch)
            for (int j = 0; j < N; ++j)
                c[ch][j] = float(s[j * C + ch]);
    }

    // visit(dy, dx, spatial weight, class) for every neighbour in the
    // window, in the order the sums take them.
    template <typename Visit>
    static void visit_window(Visit& visit, int32_t radius, const float* spatial)
    {
        if constexpr (R == 1) {
            visit(-1, 0, spatial[0], 0);
            visit(0, -1, spatial[0], 0);
            visit(0, 1, spatial[0], 0);
            visit(1, 0, spatial[0], 0);
        } else if constexpr (R == 2) {
            // Far (squared distance 4), diagonal (2), near (1).
            visit(-2, 0, spatial[0], 0);
            visit(0, -2, spatial[0], 0);
            visit(0, 2, spatial[0], 0);
            visit(2, 0, spatial[0], 0);
            visit(-1, -1, spatial[1], 1);
            visit(-1, 1, spatial[1], 1);
            visit(1, -1, spatial[1], 1);
            visit(1, 1, spatial[1], 1);
            visit(-1, 0, spatial[2], 2);
            visit(0, -1, spatial[2], 2);
            visit(0, 1, spatial[2], 2);
            visit(1, 0, spatial[2], 2);
        } else {
            const int64_t rr = int64_t{radius} * radius;
            int64_t k = 0;
            for (int64_t dy = -radius; dy <= radius; ++dy)
                for (int64_t dx = -radius; dx <= radius; ++dx)
                    if (dx * dx + dy * dy <= rr)
                        visit(dy, dx, spatial[k++], 0);
        }
    }

    // The N results into d from the centres and the sums: the class sums'
    // weighted quotient, or each channel's weighted mean.
    template <int N>
    static void store(T* d, const float (&c)[C][N], const float (&num)[C][N], const float (&den)[N],
                      const float (&sn)[3][N], const float (&sg)[3][N], const float* spatial)
    {
        for (int j = 0; j < N; ++j) {
            if constexpr (class_sums) {
                if constexpr (R == 1) {
                    const float s1 = spatial[0];
                    d[j] = settled((c[0][j] + s1 * sn[0][j]) / (1.0f + s1 * sg[0][j]));
                } else {
                    const float s4 = spatial[0], s2 = spatial[1], s1 = spatial[2];
                    const float n = ((c[0][j] + s4 * sn[0][j]) + s2 * sn[1][j]) + s1 * sn[2][j];
                    const float w = ((1.0f + s4 * sg[0][j]) + s2 * sg[1][j]) + s1 * sg[2][j];
                    d[j] = settled(n / w);
                }
            } else {
                float out[C];
                if constexpr (C == 1) {
                    out[0] = R == 0 ? num[0][j] / den[j] : (c[0][j] + num[0][j]) / (1.0f + den[j]);
                } else {
                    const float inv = R == 0 ? 1.0f / den[j] : 1.0f / (1.0f + den[j]);
                    for (int ch = 0; ch < C; ++ch)
                        out[ch] = (R == 0 ? num[ch][j] : c[ch][j] + num[ch][j]) * inv;
                }
                for (int ch = 0; ch < C; ++ch) {
                    if constexpr (is_float) {
                        d[j * C + ch] = settled(out[ch]);
                    } else {
                        d[j * C + ch] = to_byte(out[ch]);
                    }
                }
            }
        }
    }

    // N output pixels from s (the first one's centre) into d.
    template <int N>
    static void block(const T* s, int64_t step, T* d, int32_t radius, const float* data)
    {
        const float fv = data[0];
        const float* table = data;
        const float* spatial = data + (is_float ? 1 : 256 * C);
        float c[C][N];
        load_centres(s, c);
        float num[C][N] = {}, den[N] = {};
        float sn[3][N] = {}, sg[3][N] = {};

        auto visit = [&](int64_t dy, int64_t dx, float class_weight, int cls) {
            const T* p = row_of(s, step, dy) + dx * C;
            auto exponent = [&](int j) {
                if constexpr (C == 1) {
                    const float diff = p[j] - c[0][j];
                    return (fv * diff) * diff;
                } else {
                    const float l1 = (std::fabs(p[3 * j] - c[0][j]) + std::fabs(p[3 * j + 1] - c[1][j])) +
                                     std::fabs(p[3 * j + 2] - c[2][j]);
                    return (fv * l1) * l1;
                }
            };
            float g[N];
            if constexpr (is_float && weights_apart) {
                float x[N];
                for (int j = 0; j < N; ++j)
                    x[j] = exponent(j);
                weight_lanes<N>(x, g);
            }
            for (int j = 0; j < N; ++j) {
                float gj;
                if constexpr (is_float) {
                    gj = weights_apart ? g[j] : weight_lane(exponent(j));
                } else {
                    int32_t distance = 0;
                    for (int ch = 0; ch < C; ++ch)
                        distance += std::abs(int32_t{p[j * C + ch]} - int32_t{s[j * C + ch]});
                    gj = table[distance];
                }
                if constexpr (class_sums) {
                    sn[cls][j] = sn[cls][j] + p[j] * gj;
                    sg[cls][j] = sg[cls][j] + gj;
                } else {
                    // The 8-bit radius-1 table holds its weights premultiplied
                    // by s1.
                    const float w = !is_float && R == 1 ? gj : gj * class_weight;
                    for (int ch = 0; ch < C; ++ch)
                        num[ch][j] = num[ch][j] + float(p[j * C + ch]) * w;
                    den[j] = den[j] + w;
                }
            }
        };

        visit_window(visit, radius, spatial);
        store(d, c, num, den, sn, sg, spatial);
    }

    static void run(const void* src, int64_t src_step, void* dst, int64_t dst_step, prim_size size, int32_t radius,
                    const float* data)
    {
        for (int64_t y = 0; y < size.height; ++y) {
            const T* s = row_of(static_cast<const T*>(src), src_step, y);
            T* d = row_of(static_cast<T*>(dst), dst_step, y);
            int64_t x = 0;
            for (; x + lanes <= size.width; x += lanes)
                block<lanes>(s + x * C, src_step, d + x * C, radius, data);
            for (; x < size.width; ++x)
                block<1>(s + x * C, src_step, d + x * C, radius, data);
        }
    }
};

prim_status check_common(int32_t kind, prim_size size, int32_t radius, int32_t distance)
{
    if (size.width < 1 || size.height < 1)
        return prim_status_bad_size;
    if (radius < 1)
        return prim_status_bad_mask_size;
    if (kind != prim_filter_bilateral_kind_gauss || distance != prim_filter_bilateral_dist_l1)
        return prim_status_bad_filter_kind;
    return prim_status_ok;
}

// Zeroes the table from its first entry below 1e-10 on.
void cut_tail(float* t, int64_t n)
{
    int64_t i = 0;
    while (i < n && !(t[i] < 1e-10f))
        ++i;
    std::fill(t + i, t + n, 0.0f);
}

} // namespace

#define PRIM_BILATERAL_KERNEL(name, T, C, R)                                                                           \
    void name(const void* src, int64_t src_step, void* dst, int64_t dst_step, prim_size size, int32_t radius,          \
              const float* data)                                                                                       \
    {                                                                                                                  \
        bilateral<T, C, R>::run(src, src_step, dst, dst_step, size, radius, data);                                     \
    }
PRIM_BILATERAL_KERNEL(prim_filter_bilateral_r1_u8_kernel, uint8_t, 1, 1)
PRIM_BILATERAL_KERNEL(prim_filter_bilateral_r2_u8_kernel, uint8_t, 1, 2)
PRIM_BILATERAL_KERNEL(prim_filter_bilateral_u8_kernel, uint8_t, 1, 0)
PRIM_BILATERAL_KERNEL(prim_filter_bilateral_r1_c3_u8_kernel, uint8_t, 3, 1)
PRIM_BILATERAL_KERNEL(prim_filter_bilateral_r2_c3_u8_kernel, uint8_t, 3, 2)
PRIM_BILATERAL_KERNEL(prim_filter_bilateral_c3_u8_kernel, uint8_t, 3, 0)
PRIM_BILATERAL_KERNEL(prim_filter_bilateral_r1_f32_kernel, float, 1, 1)
PRIM_BILATERAL_KERNEL(prim_filter_bilateral_r2_f32_kernel, float, 1, 2)
PRIM_BILATERAL_KERNEL(prim_filter_bilateral_f32_kernel, float, 1, 0)
PRIM_BILATERAL_KERNEL(prim_filter_bilateral_r1_c3_f32_kernel, float, 3, 1)
PRIM_BILATERAL_KERNEL(prim_filter_bilateral_r2_c3_f32_kernel, float, 3, 2)
PRIM_BILATERAL_KERNEL(prim_filter_bilateral_c3_f32_kernel, float, 3, 0)
#undef PRIM_BILATERAL_KERNEL

const prim_filter_bilateral_kernel_fn prim_filter_bilateral_kernels[16] = {
    prim_filter_bilateral_r1_u8_kernel,     prim_filter_bilateral_r2_u8_kernel,
    prim_filter_bilateral_u8_kernel,        prim_filter_bilateral_u8_kernel,
    prim_filter_bilateral_r1_c3_u8_kernel,  prim_filter_bilateral_r2_c3_u8_kernel,
    prim_filter_bilateral_c3_u8_kernel,     prim_filter_bilateral_c3_u8_kernel,
    prim_filter_bilateral_r1_f32_kernel,    prim_filter_bilateral_r2_f32_kernel,
    prim_filter_bilateral_f32_kernel,       prim_filter_bilateral_f32_kernel,
    prim_filter_bilateral_r1_c3_f32_kernel, prim_filter_bilateral_r2_c3_f32_kernel,
    prim_filter_bilateral_c3_f32_kernel,    prim_filter_bilateral_c3_f32_kernel,
};

prim_status prim_filter_bilateral_driver(const void* src, int64_t src_step, void* dst, int64_t dst_step, prim_size size,
                                         int32_t border_type, const float* border_value,
                                         const prim_filter_bilateral_spec* spec, uint8_t* buffer)
{
    const int32_t r = spec->radius;
    const bool is_float = spec->data_type == prim_type_f32;
    const prim_filter_bilateral_kernel_fn kernel =
        prim_filter_bilateral_kernels[std::min(r - 1, 3) + (spec->channels == 3 ? 4 : 0) + (is_float ? 8 : 0)];
    const float* data = reinterpret_cast<const float*>(spec + 1);

    if ((border_type & prim_border_in_mem_all) == prim_border_in_mem_all) {
        kernel(src, src_step, dst, dst_step, size, r, data);
        return prim_status_ok;
    }
    // The constant kind's values: the floats as they are, or for 8-bit data
    // each rounded to a byte as the kernels round their results.
    const int32_t channels = spec->channels;
    uint8_t bytes[3] = {};
    const void* value = border_value;
    if (!is_float && border_value) {
        for (int32_t ch = 0; ch < channels; ++ch)
            bytes[ch] = to_byte(border_value[ch]);
        value = bytes;
    }
    const bordered_source bs{src, src_step, size.width, size.height, border_type, value, is_float ? 4 : 1, channels};
    auto run = [&](const void* s, int64_t s_step, void* d, int64_t d_step, prim_size region) {
        kernel(s, s_step, d, d_step, region, r, data);
    };
    const int64_t k = 2 * int64_t{r} + 1;
    if (k > size.width || k > size.height)
        filter_whole_bordered(bs, dst, dst_step, r, r, buffer, run);
    else
        filter_by_strips(bs, dst, dst_step, r, r, buffer, run);
    return prim_status_ok;
}

prim_status prim_filter_bilateral_sizes(int32_t kind, prim_size size, int32_t radius, int32_t data_type,
                                        int32_t channels, int32_t distance, int32_t* spec_size, int32_t* buffer_size)
{
    if (!spec_size || !buffer_size)
        return prim_status_null_pointer;
    if (const prim_status st = check_common(kind, size, radius, distance); st != prim_status_ok)
        return st;
    if (data_type == prim_type_u8 || data_type == prim_type_f32) {
        if (channels != 1 && channels != 3)
            return prim_status_channel_count;
    } else {
        return prim_status_bad_data_type;
    }
    const bool u8 = data_type == prim_type_u8;
    using kv::byte_count;
    const uint64_t c = uint64_t(channels);
    const byte_count spec = (spatial_count(radius) + (u8 ? 256 * c : 1)) * 4 + 40;
    if (spec.store(spec_size) != prim_status_ok) {
        *buffer_size = 0;
        return prim_status_buffer_too_large;
    }
    const uint64_t px = c * (u8 ? 1 : 4);
    const uint64_t w = uint64_t(size.width), h = uint64_t(size.height), r = uint64_t(radius);
    const uint64_t k = 2 * r + 1;
    const byte_count bytes = k > w || k > h ? (byte_count(px) * (w + 2 * r) * (h + 2 * r)).round_up(32)
                                            : 2 * (byte_count(w) * r * px).round_up(32) +
                                                  (byte_count(3) * r * px * (std::max(w, h) + 2 * r)).round_up(32) +
                                                  2 * (byte_count(h) * r * px).round_up(32);
    return bytes.store(buffer_size);
}

prim_status prim_filter_bilateral_init(int32_t kind, prim_size size, int32_t radius, int32_t data_type,
                                       int32_t channels, int32_t distance, float value_square_sigma,
                                       float pos_square_sigma, uint8_t* spec)
{
    if (!spec)
        return prim_status_null_pointer;
    if (const prim_status st = check_common(kind, size, radius, distance); st != prim_status_ok)
        return st;
    if (data_type != prim_type_u8 && data_type != prim_type_f32)
        return prim_status_bad_data_type;
    if (channels != 1 && channels != 3)
        return prim_status_channel_count;

    const uint8_t offset = uint8_t(8 - (reinterpret_cast<uintptr_t>(spec) & 7));
    spec[0] = offset;
    const prim_filter_bilateral_spec hdr{
        prim_filter_bilateral_tag, kind, distance, data_type, channels, radius, value_square_sigma, pos_square_sigma};
    std::memcpy(spec + offset, &hdr, sizeof hdr);
    float* data = reinterpret_cast<float*>(spec + offset + sizeof hdr);

    const float fv = -1.0f / (2.0f * value_square_sigma);
    const float fs = -1.0f / (2.0f * pos_square_sigma);
    float* spatial;
    float* table = nullptr;
    const int64_t table_len = 256 * int64_t{channels};
    if (data_type == prim_type_f32) {
        data[0] = fv;
        spatial = data + 1;
    } else {
        table = data;
        for (int64_t i = 0; i < table_len; ++i)
            table[i] = weight(float(i * i) * fv);
        cut_tail(table, table_len);
        spatial = data + table_len;
    }
    if (radius == 1) {
        spatial[0] = weight(fs);
    } else if (radius == 2) {
        spatial[0] = weight(4.0f * fs);
        spatial[1] = weight(fs + fs);
        spatial[2] = weight(fs);
    } else {
        int64_t k = 0;
        const int64_t rr = int64_t{radius} * radius;
        for (int64_t dy = -radius; dy <= radius; ++dy)
            for (int64_t dx = -radius; dx <= radius; ++dx)
                if (dx * dx + dy * dy <= rr)
                    spatial[k++] = weight(float(dx * dx + dy * dy) * fs);
    }
    if (table && radius == 1) {
        // The radius-1 8-bit kernels weight the centre with 1 and take the
        // neighbours' weights from this premultiplied table.
        for (int64_t i = 0; i < table_len; ++i)
            table[i] = table[i] * spatial[0];
        cut_tail(table, table_len);
    }
    return prim_status_ok;
}

prim_status prim_filter_bilateral_f32(const float* src, int32_t src_step, float* dst, int32_t dst_step, prim_size size,
                                      int32_t border_type, const float* border_value, const uint8_t* spec,
                                      uint8_t* buffer)
{
    if (!src || !dst || !spec || !buffer)
        return prim_status_null_pointer;
    if (size.width < 1 || size.height < 1)
        return prim_status_bad_size;
    if (src_step % 4 != 0 || dst_step % 4 != 0)
        return prim_status_step_alignment;
    // Rows that overlap one another cannot be an image.
    if (int64_t{src_step} < int64_t{size.width} * 4 || int64_t{dst_step} < int64_t{size.width} * 4)
        return prim_status_bad_step;
    if (!border_word_ok(border_type, all_border_kinds))
        return prim_status_bad_border;
    if (spec[0] < 1 || spec[0] > 8)
        return prim_status_bad_context;
    prim_filter_bilateral_spec hdr;
    std::memcpy(&hdr, spec + spec[0], sizeof hdr);
    if (hdr.tag != prim_filter_bilateral_tag || hdr.kind != prim_filter_bilateral_kind_gauss ||
        hdr.distance != prim_filter_bilateral_dist_l1 || hdr.data_type != prim_type_f32 || hdr.channels != 1 ||
        hdr.radius < 1)
        return prim_status_bad_context;
    // The interior is read straight from the source while the destination
    // is written: a destination sharing a byte with what the call reads
    // would be filtered from its own results.
    const int32_t window = int32_t(std::min<int64_t>(2 * int64_t{hdr.radius} + 1, INT32_MAX));
    if (reads_overlap_output(src, src_step, dst, dst_step, size, {window, window}, border_type))
        return prim_status_overlap;
    // The spec memory may sit at any address: the driver reads the header
    // where init put it, on its 8-byte boundary.
    const auto* header = reinterpret_cast<const prim_filter_bilateral_spec*>(spec + spec[0]);
    return PRIM_LEVEL_NS::prim_filter_bilateral_driver(src, src_step, dst, dst_step, size, border_type, border_value,
                                                       header, buffer);
}

PRIM_LEVEL_END

PRIM_DISPATCHED(prim_status, prim_filter_bilateral_sizes,
                (int32_t kind, prim_size size, int32_t radius, int32_t data_type, int32_t channels, int32_t distance,
                 int32_t* spec_size, int32_t* buffer_size),
                (kind, size, radius, data_type, channels, distance, spec_size, buffer_size))
PRIM_DISPATCHED(prim_status, prim_filter_bilateral_init,
                (int32_t kind, prim_size size, int32_t radius, int32_t data_type, int32_t channels, int32_t distance,
                 float value_square_sigma, float pos_square_sigma, uint8_t* spec),
                (kind, size, radius, data_type, channels, distance, value_square_sigma, pos_square_sigma, spec))
PRIM_DISPATCHED(prim_status, prim_filter_bilateral_f32,
                (const float* src, int32_t src_step, float* dst, int32_t dst_step, prim_size size, int32_t border_type,
                 const float* border_value, const uint8_t* spec, uint8_t* buffer),
                (src, src_step, dst, dst_step, size, border_type, border_value, spec, buffer))
