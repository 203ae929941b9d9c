#include "primitives/filters/prim_filter_bilateral.h"

#include <algorithm>
#include <cstring>

#include "primitives/dispatch/prim_levels.h"
#include "primitives/filters/prim_filter_median_border.h"
#include "primitives/vector/prim_scalar_math.h"

PRIM_LEVEL_BEGIN

using namespace prim_filter_detail;

namespace {

// The spec header, found through the offset in the memory's first byte.
struct spec_header {
    uint32_t tag;
    int32_t kind, distance, data_type, channels, radius;
    float value_square_sigma, pos_square_sigma;
};
static_assert(sizeof(spec_header) == 32);

// A weight from its exponent; exponents at or below -25 give 0 without the
// exponential.
inline float weight(float x)
{
    return x > -25.0f ? prim_exp(x) : 0.0f;
}

// Spatial weights the spec holds: one (radius 1), three (radius 2), one per
// offset of the square (radius 3 and more; the disc uses fewer).
uint64_t spatial_count(int32_t r)
{
    const uint64_t k = 2 * uint64_t(r) + 1;
    return r == 1 ? 1 : r == 2 ? 3 : mul(k, k);
}

// Float, one channel. src is the centre of the first output pixel's window;
// data is the spec after its header: fv, then the spatial weights.
using kernel_fn = void (*)(const float* src, int64_t src_step, float* dst, int64_t dst_step, prim_size size,
                           int32_t radius, const float* data);

inline float value_weight(float fv, float v, float c)
{
    const float d = v - c;
    return weight((fv * d) * d);
}

// Radius 1: the four neighbours (above, left, right, below) share s1.
void kernel_r1(const float* src, int64_t src_step, float* dst, int64_t dst_step, prim_size size, int32_t,
               const float* data)
{
    const float fv = data[0], s1 = data[1];
    for (int64_t y = 0; y < size.height; ++y) {
        const float* r0 = row_of(src, src_step, y - 1);
        const float* r1 = row_of(src, src_step, y);
        const float* r2 = row_of(src, src_step, y + 1);
        float* d = row_of(dst, dst_step, y);
        for (int64_t x = 0; x < size.width; ++x) {
            const float c = r1[x];
            const float n[4] = {r0[x], r1[x - 1], r1[x + 1], r2[x]};
            float sn = 0.0f, sg = 0.0f;
            for (float v : n) {
                const float g = value_weight(fv, v, c);
                sn = sn + v * g;
                sg = sg + g;
            }
            d[x] = (c + s1 * sn) / (1.0f + s1 * sg);
        }
    }
}

// Radius 2: the far (two steps), diagonal and near neighbours, four each,
// each class with its own spatial weight (s4, s2, s1).
void kernel_r2(const float* src, int64_t src_step, float* dst, int64_t dst_step, prim_size size, int32_t,
               const float* data)
{
    const float fv = data[0], s4 = data[1], s2 = data[2], s1 = data[3];
    for (int64_t y = 0; y < size.height; ++y) {
        const float* rm2 = row_of(src, src_step, y - 2);
        const float* rm1 = row_of(src, src_step, y - 1);
        const float* r0 = row_of(src, src_step, y);
        const float* rp1 = row_of(src, src_step, y + 1);
        const float* rp2 = row_of(src, src_step, y + 2);
        float* d = row_of(dst, dst_step, y);
        for (int64_t x = 0; x < size.width; ++x) {
            const float c = r0[x];
            const float cls[3][4] = {{rm2[x], r0[x - 2], r0[x + 2], rp2[x]},
                                     {rm1[x - 1], rm1[x + 1], rp1[x - 1], rp1[x + 1]},
                                     {rm1[x], r0[x - 1], r0[x + 1], rp1[x]}};
            float sn[3], sg[3];
            for (int k = 0; k < 3; ++k) {
                sn[k] = 0.0f;
                sg[k] = 0.0f;
                for (float v : cls[k]) {
                    const float g = value_weight(fv, v, c);
                    sn[k] = sn[k] + v * g;
                    sg[k] = sg[k] + g;
                }
            }
            const float num = ((c + s4 * sn[0]) + s2 * sn[1]) + s1 * sn[2];
            const float den = ((1.0f + s4 * sg[0]) + s2 * sg[1]) + s1 * sg[2];
            d[x] = num / den;
        }
    }
}

// Radius 3 and more: the disc's offsets in row order, each with its own
// spatial weight; the centre counts with weight 1.
void kernel_rn(const float* src, int64_t src_step, float* dst, int64_t dst_step, prim_size size, int32_t r,
               const float* data)
{
    const float fv = data[0];
    const float* spatial = data + 1;
    const int64_t rr = int64_t{r} * r;
    for (int64_t y = 0; y < size.height; ++y) {
        float* d = row_of(dst, dst_step, y);
        const float* centre_row = row_of(src, src_step, y);
        for (int64_t x = 0; x < size.width; ++x) {
            const float c = centre_row[x];
            float num = 0.0f, den = 0.0f;
            int64_t k = 0;
            for (int64_t dy = -r; dy <= r; ++dy) {
                const float* s = row_of(src, src_step, y + dy) + x;
                for (int64_t dx = -r; dx <= r; ++dx) {
                    if (dx * dx + dy * dy > rr)
                        continue;
                    const float v = s[dx];
                    const float w = value_weight(fv, v, c) * spatial[k++];
                    num = num + v * w;
                    den = den + w;
                }
            }
            d[x] = num / den;
        }
    }
}

constexpr kernel_fn float_kernels[3] = {kernel_r1, kernel_r2, kernel_rn};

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
    const uint64_t c = uint64_t(channels);
    const uint64_t spec = add(mul(add(spatial_count(radius), u8 ? 256 * c : 1), 4), 40);
    if (store_count(spec, spec_size) != prim_status_ok) {
        *buffer_size = 0;
        return prim_status_buffer_too_large;
    }
    const uint64_t px = c * (u8 ? 1 : 4);
    const uint64_t w = uint64_t(size.width), h = uint64_t(size.height), r = uint64_t(radius);
    const uint64_t k = 2 * r + 1;
    const uint64_t bytes = k > w || k > h
                               ? up32_sat(mul(px, w + 2 * r, h + 2 * r))
                               : add(mul(2, up32_sat(mul(w, r, px))), up32_sat(mul(3, r, px, std::max(w, h) + 2 * r)),
                                     mul(2, up32_sat(mul(h, r, px))));
    return store_count(bytes, buffer_size);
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
    const spec_header hdr{prim_filter_bilateral_tag, kind, distance, data_type, channels, radius, value_square_sigma,
                          pos_square_sigma};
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
    if (border_type > 255 || border_type < 0)
        return prim_status_bad_border;
    const int32_t kind = border_kind(border_type);
    if (border_type != prim_border_in_mem_all && kind != prim_border_replicate && kind != prim_border_mirror &&
        kind != prim_border_const)
        return prim_status_bad_border;
    if (spec[0] < 1 || spec[0] > 8)
        return prim_status_bad_context;
    spec_header hdr;
    std::memcpy(&hdr, spec + spec[0], sizeof hdr);
    if (hdr.tag != prim_filter_bilateral_tag || hdr.kind != prim_filter_bilateral_kind_gauss ||
        hdr.distance != prim_filter_bilateral_dist_l1 || hdr.data_type != prim_type_f32 || hdr.channels != 1 ||
        hdr.radius < 1)
        return prim_status_bad_context;
    // The interior is read straight from the source while the destination
    // is written.
    if (static_cast<const void*>(src) == static_cast<const void*>(dst))
        return prim_status_overlap;

    const int32_t r = hdr.radius;
    const float* data = reinterpret_cast<const float*>(spec + spec[0] + sizeof hdr);
    const kernel_fn kernel = float_kernels[std::min(r - 1, 2)];
    const int64_t ss = src_step, ds = dst_step;

    if ((border_type & prim_border_in_mem_all) == prim_border_in_mem_all) {
        kernel(src, ss, dst, ds, size, r, data);
        return prim_status_ok;
    }
    const bordered_source bs{src, ss, size.width, size.height, border_type, border_value ? *border_value : 0.0f};
    auto run = [&](const float* s, int64_t s_step, float* d, int64_t d_step, prim_size region) {
        kernel(s, s_step, d, d_step, region, r, data);
    };
    const int64_t k = 2 * int64_t{r} + 1;
    if (k > size.width || k > size.height)
        filter_whole_bordered(bs, dst, ds, r, r, reinterpret_cast<float*>(buffer), run);
    else
        filter_by_strips(bs, dst, ds, r, r, buffer, run);
    return prim_status_ok;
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
