#include "primitives/convolution/prim_conv.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "primitives/convolution/prim_conv_levels.h"
#include "primitives/dispatch/checked_size.h"
#include "primitives/dispatch/prim_levels.h"
#include "primitives/image/prim_image_border.h"
#include "primitives/image/prim_image_replicate.h"
#include "primitives/image/prim_image_strips.h"
#include "primitives/image/prim_plane_view.h"

PRIM_LEVEL_BEGIN

namespace {

using kv::byte_count;

bool is_data_type(int32_t t)
{
    return t == prim_type_u8 || t == prim_type_u16 || t == prim_type_s16 || t == prim_type_f32;
}

// The largest bordered region the driver builds for a W x H image: the whole
// bordered image when the kernel is as wide or as high as the image, else the
// larger of the bottom band and the right strip (the mirror rule takes two
// rows or columns for a kernel side of 2).
byte_count band_area(int64_t kw, int64_t kh, int64_t w, int64_t h)
{
    if (kw >= w || kh >= h)
        return byte_count(w + kw - 1) * (h + kh - 1);
    const int64_t ax = (kw - 1) / 2, ay = (kh - 1) / 2;
    const int64_t rx = kw == 2 ? 2 : kw - 1 - ax, ry = kh == 2 ? 2 : kh - 1 - ay;
    const byte_count rows = ry == 0 ? 0 : byte_count(w + kw - 1) * (kh + ry - 1);
    const byte_count cols = rx > 0 ? byte_count(kw + rx - 1) * (h + kh - 1) : 0;
    return std::max(cols, rows);
}

// The row drivers' work area in bytes (0: none).
byte_count work_bytes(int64_t kt, int32_t dt, int32_t c, int64_t kw, int64_t kh, int64_t w)
{
    const byte_count taps = byte_count(kw) * kh;
    auto ceil4 = [](int64_t v) { return byte_count(v).round_up(4); };
    auto q4 = [](byte_count v) { return v.round_down(4); };
    auto q8 = [](byte_count v) { return v.round_down(8); };
    if (kt == prim_type_f32) {
        if (dt == prim_type_f32)
            return c == 1 ? 32 * taps : c == 3 || c == 4 ? 16 * taps : 0;
        if (dt == prim_type_s16 && c == 1 && kw == 1)
            return 4 * q4(w + 7);
        // 8-bit and 16-bit data.
        if (c == 1)
            return 4 * q4(4 * taps + (2 * w + 10)) + 8 * ceil4(w);
        if (c == 3)
            return 4 * q4(4 * taps + (6 * w + 10)) + 8 * ceil4(3 * w);
        if (c == 4)
            return 4 * (4 * taps + 8 * w) + 4 * q8(8 * w + 6);
        return 0;
    }
    // Integer taps.
    if (dt == prim_type_u8) {
        const byte_count col = 80 * byte_count(kh) + 8 * ceil4(w);
        if (c == 1)
            return kw == 1   ? col
                   : kh == 1 ? 4 * q4(w + 4 * kw + 3)
                             : 4 * q8(8 * byte_count(kh) * byte_count(kw).round_up(2) + (w + 7));
        if (c == 3)
            return kw == 1 ? 3 * col : kh == 1 ? 4 * q4(3 * w + 4 * kw + 3) : 4 * q4(4 * taps + (3 * w + 3));
        if (c == 4)
            return kw == 1 ? 4 * col : kh == 1 ? byte_count(16 * (w + kw)) : 16 * (taps + w);
        return 0;
    }
    if (dt == prim_type_s16) {
        if (c == 1)
            return 4 * q4(4 * taps + (w + 3));
        if (c == 3)
            return 4 * q4(4 * taps + (3 * w + 31));
        if (c == 4)
            return 4 * q4(4 * (taps + w) + 31);
    }
    return 0;
}

int64_t element_bytes(int32_t dt)
{
    return dt == prim_type_u8 ? 1 : dt == prim_type_f32 ? 4 : dt == prim_type_f64 ? 8 : 2;
}

prim_conv_spec* record_of(const uint8_t* block)
{
    return prim_conv_record_of(block);
}

// p moved by `bytes` bytes.
template <typename T>
T* byte_offset(T* p, int64_t bytes)
{
    return kv::row_of(p, bytes, 1);
}

// ---- row drivers: direct sums of float and double data ----

// The narrow-image sums of one and three channels: per kernel row two partial
// sums over the pairs of columns, the odd column folded in last.
template <int C>
void paired_sums(const prim_conv_window<float>& w, float* dst, int32_t width, int32_t height)
{
    for (int64_t y = 0; y < height; ++y)
        for (int64_t x = 0; x < width; ++x)
            for (int c = 0; c < C; ++c) {
                float s = 0.0f;
                for (int64_t k = 0; k < w.kh; ++k) {
                    const float* row = w.origin + (y + k) * w.src_stride + x * C + c;
                    float t = 0.0f;
                    for (int64_t j = 0; j < w.kw / 2; ++j) {
                        s = s + w.tap(k, 2 * j) * row[2 * j * C];
                        t = t + w.tap(k, 2 * j + 1) * row[(2 * j + 1) * C];
                    }
                    if (w.kw >= 2)
                        s = s + t;
                    if (w.kw & 1)
                        s = s + w.tap(k, w.kw - 1) * row[(w.kw - 1) * C];
                }
                dst[y * w.dst_stride + x * C + c] = s;
            }
}

// The narrow-image sums of four channels: one running sum per channel in
// row-major tap order.
void running_sums(const prim_conv_window<float>& w, float* dst, int32_t width, int32_t height)
{
    for (int64_t y = 0; y < height; ++y)
        for (int64_t x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c) {
                float s = 0.0f;
                for (int64_t k = 0; k < w.kh; ++k)
                    for (int64_t m = 0; m < w.kw; ++m)
                        s = s + w.tap(k, m) * w.origin[(y + k) * w.src_stride + (x + m) * 4 + c];
                dst[y * w.dst_stride + x * 4 + c] = s;
            }
}

// The direct-sum row driver of C channels: rectangles wider than the kernel
// (one channel: by more than 8 pixels) go to the unrolled kernels, the others
// are summed here.
template <int C>
int32_t direct(const void* src, int32_t src_step, void* dst, int32_t dst_step, int32_t width, int32_t height,
               const prim_conv_spec* spec)
{
    const prim_conv_window<float> w = prim_conv_window_of<float, C>(src, src_step, dst_step, spec, spec->kernel);
    float* out = static_cast<float*>(dst);
    if (width > (C == 1 ? w.kw + 8 : w.kw)) {
        constexpr auto unrolled = C == 1   ? PRIM_LEVEL_NS::prim_conv_unrolled_f32
                                  : C == 3 ? PRIM_LEVEL_NS::prim_conv_unrolled_c3_f32
                                           : PRIM_LEVEL_NS::prim_conv_unrolled_c4_f32;
        unrolled(w.origin, src_step, {width, height}, w.area, w.n - 4, w.kw, {w.kw, w.kh}, out, dst_step & ~3);
    } else if constexpr (C == 4) {
        running_sums(w, out, width, height);
    } else {
        paired_sums<C>(w, out, width, height);
    }
    return 0;
}

int32_t prim_conv_direct_f32(const void* src, int32_t src_step, void* dst, int32_t dst_step, int32_t width,
                             int32_t height, const prim_conv_spec* spec, uint8_t*)
{
    return direct<1>(src, src_step, dst, dst_step, width, height, spec);
}
int32_t prim_conv_direct_c3_f32(const void* src, int32_t src_step, void* dst, int32_t dst_step, int32_t width,
                                int32_t height, const prim_conv_spec* spec, uint8_t*)
{
    return direct<3>(src, src_step, dst, dst_step, width, height, spec);
}
int32_t prim_conv_direct_c4_f32(const void* src, int32_t src_step, void* dst, int32_t dst_step, int32_t width,
                                int32_t height, const prim_conv_spec* spec, uint8_t*)
{
    return direct<4>(src, src_step, dst, dst_step, width, height, spec);
}

} // namespace

// The double row driver: the shape-dependent double convolution on the
// window origin, with the record's double taps.
int32_t prim_conv_direct_f64(const void* src, int32_t src_step, void* dst, int32_t dst_step, int32_t width,
                             int32_t height, const prim_conv_spec* spec, uint8_t* work)
{
    const prim_conv_window<double> w = prim_conv_window_of<double, 1>(src, src_step, dst_step, spec, spec->kernel_f64);
    const prim_point anchor{w.kw > 0 ? (w.kw - 1) / 2 : 0, w.kh > 0 ? (w.kh - 1) / 2 : 0};
    return PRIM_LEVEL_NS::prim_conv_f64(w.origin, src_step, static_cast<double*>(dst), dst_step, {width, height},
                                        w.area, {w.kw, w.kh}, anchor, work);
}

namespace {

// Index = 16 x tap form + type base + channel slot (1, 4, 3 channels, code
// 9). The 16-bit unsigned drivers and the multi-channel 16-bit signed ones
// compute with the float taps whichever form is asked.
constexpr int32_t row_driver_count = 33;
constexpr prim_conv_row_driver prim_conv_row_drivers[row_driver_count] = {
    PRIM_LEVEL_NS::prim_conv_rows_itaps_u8,
    PRIM_LEVEL_NS::prim_conv_rows_itaps_c4_u8,
    PRIM_LEVEL_NS::prim_conv_rows_itaps_c3_u8,
    PRIM_LEVEL_NS::prim_conv_rows_itaps_c4_u8,
    PRIM_LEVEL_NS::prim_conv_rows_itaps_s16,
    PRIM_LEVEL_NS::prim_conv_rows_ftaps_c4_s16,
    PRIM_LEVEL_NS::prim_conv_rows_ftaps_c3_s16,
    PRIM_LEVEL_NS::prim_conv_rows_ftaps_c4_s16,
    PRIM_LEVEL_NS::prim_conv_rows_ftaps_u16,
    PRIM_LEVEL_NS::prim_conv_rows_ftaps_c4_u16,
    PRIM_LEVEL_NS::prim_conv_rows_ftaps_c3_u16,
    PRIM_LEVEL_NS::prim_conv_rows_ftaps_c4_u16,
    prim_conv_direct_f32,
    prim_conv_direct_c4_f32,
    prim_conv_direct_c3_f32,
    prim_conv_direct_c4_f32,
    PRIM_LEVEL_NS::prim_conv_rows_ftaps_u8,
    PRIM_LEVEL_NS::prim_conv_rows_ftaps_c4_u8,
    PRIM_LEVEL_NS::prim_conv_rows_ftaps_c3_u8,
    PRIM_LEVEL_NS::prim_conv_rows_ftaps_c4_u8,
    PRIM_LEVEL_NS::prim_conv_rows_ftaps_s16,
    PRIM_LEVEL_NS::prim_conv_rows_ftaps_c4_s16,
    PRIM_LEVEL_NS::prim_conv_rows_ftaps_c3_s16,
    PRIM_LEVEL_NS::prim_conv_rows_ftaps_c4_s16,
    PRIM_LEVEL_NS::prim_conv_rows_ftaps_u16,
    PRIM_LEVEL_NS::prim_conv_rows_ftaps_c4_u16,
    PRIM_LEVEL_NS::prim_conv_rows_ftaps_c3_u16,
    PRIM_LEVEL_NS::prim_conv_rows_ftaps_c4_u16,
    prim_conv_direct_f32,
    prim_conv_direct_c4_f32,
    prim_conv_direct_c3_f32,
    prim_conv_direct_c4_f32,
    PRIM_LEVEL_NS::prim_conv_direct_f64, // 64-bit float
};

// ---- border copies ----

struct rect {
    const void* src;
    int32_t src_step;
    prim_size src_size;
    void* dst;
    int32_t dst_step;
    prim_size dst_size;
    int32_t top, left;
};

// The border copy of a family (pixel kind) and border kind; its status is
// not examined (the entry point has checked everything).
void copy_border(int32_t kind, int32_t family, const rect& r, const void* value)
{
    const auto* s = r.src;
#define KV_BORDER_ARGS s, r.src_step, r.src_size, r.dst, r.dst_step, r.dst_size, r.top, r.left
    if (kind == prim_border_replicate) {
        switch (family) {
        case 0:
            prim_copy_replicate_border_u8(KV_BORDER_ARGS);
            break;
        case 1:
            prim_copy_replicate_border_c3_u8(KV_BORDER_ARGS);
            break;
        case 2:
            prim_copy_replicate_border_c4_u8(KV_BORDER_ARGS);
            break;
        case 3:
            prim_copy_replicate_border_16(KV_BORDER_ARGS);
            break;
        case 4:
            prim_copy_replicate_border_c3_16(KV_BORDER_ARGS);
            break;
        case 5:
        case 9:
            prim_copy_replicate_border_c4_16(KV_BORDER_ARGS);
            break;
        case 6:
            prim_copy_replicate_border_32(KV_BORDER_ARGS);
            break;
        case 7:
            prim_copy_replicate_border_c3_32(KV_BORDER_ARGS);
            break;
        default:
            prim_copy_replicate_border_c4_32(KV_BORDER_ARGS);
            break;
        }
        return;
    }
    if (kind == prim_border_mirror) {
        switch (family) {
        case 0:
            prim_copy_mirror_border_u8(KV_BORDER_ARGS);
            break;
        case 1:
            prim_copy_mirror_border_c3_u8(KV_BORDER_ARGS);
            break;
        case 2:
            prim_copy_mirror_border_c4_u8(KV_BORDER_ARGS);
            break;
        case 3:
            prim_copy_mirror_border_16(KV_BORDER_ARGS);
            break;
        case 4:
            prim_copy_mirror_border_c3_16(KV_BORDER_ARGS);
            break;
        case 5:
        case 9:
            prim_copy_mirror_border_c4_16(KV_BORDER_ARGS);
            break;
        case 6:
            prim_copy_mirror_border_32(KV_BORDER_ARGS);
            break;
        case 7:
            prim_copy_mirror_border_c3_32(KV_BORDER_ARGS);
            break;
        default:
            prim_copy_mirror_border_c4_32(KV_BORDER_ARGS);
            break;
        }
        return;
    }
    if (kind != prim_border_const)
        return;
    switch (family) {
    case 0:
        prim_copy_const_border_u8(KV_BORDER_ARGS, *static_cast<const uint8_t*>(value));
        break;
    case 1:
        prim_copy_const_border_c3_u8(KV_BORDER_ARGS, static_cast<const uint8_t*>(value));
        break;
    case 2:
        prim_copy_const_border_c4_u8(KV_BORDER_ARGS, static_cast<const uint8_t*>(value));
        break;
    case 3:
        prim_copy_const_border_16(KV_BORDER_ARGS, *static_cast<const int16_t*>(value));
        break;
    case 4:
        prim_copy_const_border_c3_16(KV_BORDER_ARGS, static_cast<const uint16_t*>(value));
        break;
    case 5:
        prim_copy_const_border_c4_16(KV_BORDER_ARGS, static_cast<const uint16_t*>(value));
        break;
    case 6:
        prim_copy_const_border_f32(KV_BORDER_ARGS, *static_cast<const float*>(value));
        break;
    case 7:
        prim_copy_const_border_c3_32(KV_BORDER_ARGS, static_cast<const uint32_t*>(value));
        break;
    case 8:
        prim_copy_const_border_c4_32(KV_BORDER_ARGS, static_cast<const uint32_t*>(value));
        break;
    default: {
        uint16_t copy[4];
        std::memcpy(copy, value, 8);
        prim_copy_const_border_c4_16(KV_BORDER_ARGS, copy);
        break;
    }
    }
#undef KV_BORDER_ARGS
}

// Everything the band and strip builders share about one call.
struct plan {
    int32_t kw, kh, ax, ay, rx, ry, flags, kind, family, pb;
    const void* value;
    // Columns of the bands: a border of ax on the left when it is built, of
    // kw - 1 - ax on the right likewise; in-memory sides are read as they are.
    int32_t band_left() const { return flags & prim_border_in_mem_left ? 0 : ax; }
    int32_t band_right() const { return flags & prim_border_in_mem_right ? 0 : kw - 1 - ax; }
};

// The first ay + ry image rows (the rows that the top ay output rows read
// besides the border) bordered into a band of (W + kw - 1) x (kh - 1 + ay).
void prim_conv_top_band(const void* src, int32_t src_step, uint8_t* band, prim_size size, const plan& p)
{
    const int32_t a = p.band_left(), b = p.band_right();
    const int32_t band_w = size.width + p.kw - 1;
    rect r;
    r.src = byte_offset(src, -int64_t{p.ax - a} * p.pb);
    r.src_step = src_step;
    r.src_size = {band_w - a - b, p.kh - 1};
    r.dst = band;
    r.dst_step = band_w * p.pb;
    r.dst_size = {band_w, p.kh - 1 + p.ay};
    r.top = p.ay;
    r.left = a;
    copy_border(p.kind, p.family, r, p.value);
}

// The last ay + ry rows of `size` (src at its first row; two rows for the
// mirror rule with kh = 2) bordered below into a band of (W + kw - 1) x
// (kh - 1 + ry).
void prim_conv_bottom_band(const void* src, int32_t src_step, uint8_t* band, prim_size size, const plan& p)
{
    const int32_t a = p.band_left(), b = p.band_right();
    const int32_t band_w = size.width + p.kw - 1;
    const int32_t rows = p.ay + p.ry;
    rect r;
    r.src = byte_offset(src, int64_t{size.height - rows} * src_step - int64_t{p.ax - a} * p.pb);
    r.src_step = src_step;
    r.src_size = {band_w - a - b, rows};
    r.dst = band;
    r.dst_step = band_w * p.pb;
    r.dst_size = {band_w, p.kh - 1 + p.ry};
    r.top = 0;
    r.left = a;
    copy_border(p.kind, p.family, r, p.value);
}

} // namespace

// The generic driver: cuts the image into at most five rectangles, borders
// the edge ones in the buffer, and runs the row driver of the data type,
// channel count and tap form on each. 0, or -59 for a combination whose row
// driver is not built (nothing written then).
int32_t prim_conv_driver(const void* src, int32_t src_step, void* dst, int32_t dst_step, prim_size size,
                         prim_size kernel_size, int32_t border_type, const void* border_value,
                         const prim_conv_spec* spec, uint8_t* buffer, uint8_t* work, int32_t data_type,
                         int32_t channels, int32_t tap_form)
{
    const int32_t base = data_type == prim_type_u8    ? 0
                         : data_type == prim_type_s16 ? 4
                         : data_type == prim_type_u16 ? 8
                         : data_type == prim_type_f32 ? 12
                         : data_type == prim_type_f64 ? 32
                                                      : -1;
    const int32_t slot = channels == 1 || channels == 2 ? 0
                         : channels == 4                ? 1
                         : channels == 3                ? 2
                         : channels == 9                ? 3
                                                        : -1;
    // Tap forms 0 (float) and 1 (integer) only, and double data has just the
    // one form: any other pairing would pick the row driver of another type.
    const bool form_ok = tap_form == 0 || (tap_form == 1 && data_type != prim_type_f64);
    const int64_t index = int64_t{16} * tap_form + base + slot;
    if (!form_ok || base < 0 || slot < 0 || index >= row_driver_count || !prim_conv_row_drivers[index])
        return prim_status_bad_data_type;
    const prim_conv_row_driver row = prim_conv_row_drivers[index];

    plan p;
    p.kw = kernel_size.width;
    p.kh = kernel_size.height;
    p.ax = (p.kw - 1) / 2;
    p.ay = (p.kh - 1) / 2;
    p.rx = p.kw - 1 - p.ax;
    p.ry = p.kh - 1 - p.ay;
    p.kind = border_type & 0xF;
    p.value = border_value;
    int32_t w = size.width, h = size.height;
    const bool smaller = p.kw < w && p.kh < h;
    if (smaller && p.kind == prim_border_mirror) {
        if (p.kw == 2)
            p.rx = 2;
        if (p.kh == 2)
            p.ry = 2;
    }
    int32_t flags = border_type & prim_border_in_mem_all;
    if (p.ax == 0) {
        flags |= prim_border_in_mem_left;
        if (p.rx == 0)
            flags |= prim_border_in_mem_right;
    }
    if (p.ay == 0) {
        flags |= prim_border_in_mem_top;
        if (p.ry == 0)
            flags |= prim_border_in_mem_bottom;
    }
    p.flags = flags;
    if (flags == prim_border_in_mem_all) {
        row(src, src_step, dst, dst_step, w, h, spec, work);
        return 0;
    }

    const int64_t e = element_bytes(data_type);
    const int64_t pixel_channels = channels == 2 ? 1 : channels == 9 ? 4 : channels;
    p.pb = int32_t(e * pixel_channels);
    const int32_t channel_family = pixel_channels == 1 ? 0 : pixel_channels == 3 ? 1 : 2;
    p.family = e == 8 ? 9 : (e == 1 ? 0 : e == 2 ? 3 : 6) + channel_family;
    uint8_t* band = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(buffer) + 31) & ~uintptr_t{31});
    const bool top_mem = flags & prim_border_in_mem_top, bottom_mem = flags & prim_border_in_mem_bottom;
    const bool left_mem = flags & prim_border_in_mem_left, right_mem = flags & prim_border_in_mem_right;

    if (!smaller) {
        // The whole image, with its in-memory margins, bordered at once.
        const int32_t left = left_mem ? 0 : p.ax, top = top_mem ? 0 : p.ay;
        const int32_t band_w = w + p.kw - 1, band_h = h + p.kh - 1;
        rect r;
        r.src = byte_offset(src, -int64_t{p.ax - left} * p.pb - int64_t{p.ay - top} * src_step);
        r.src_step = src_step;
        r.src_size = {w + (p.ax - left) + (right_mem ? p.rx : 0), h + (p.ay - top) + (bottom_mem ? p.ry : 0)};
        r.dst = band;
        r.dst_step = band_w * p.pb;
        r.dst_size = {band_w, band_h};
        r.top = top;
        r.left = left;
        copy_border(p.kind, p.family, r, p.value);
        row(band + (int64_t{p.ay} * band_w + p.ax) * p.pb, r.dst_step, dst, dst_step, w, h, spec, work);
        return 0;
    }

    const int32_t band_w = w + p.kw - 1;
    const int64_t band_origin = (int64_t{p.ay} * band_w + p.ax) * p.pb;
    if (!top_mem) {
        prim_conv_top_band(src, src_step, band, {w, h}, p);
        row(band + band_origin, band_w * p.pb, dst, dst_step, w, p.ay, spec, work);
        src = byte_offset(src, int64_t{p.ay} * src_step);
        dst = byte_offset(dst, int64_t{p.ay} * dst_step);
        h -= p.ay;
    }
    if (!bottom_mem) {
        prim_conv_bottom_band(src, src_step, band, {w, h}, p);
        row(band + band_origin, band_w * p.pb, byte_offset(dst, int64_t{h - p.ry} * dst_step), dst_step, w, p.ry, spec,
            work);
        h -= p.ry;
    }
    // The strips take the rows their output rows read: ay above and
    // kh - 1 - ay below the remaining rows, image or in-memory rows alike.
    const int32_t strip_h = h + p.kh - 1;
    const int64_t above = -int64_t{p.ay} * src_step;
    if (!left_mem) {
        const int32_t strip_w = p.ax + p.kw - 1;
        rect r{
            byte_offset(src, above), src_step, {p.kw - 1, strip_h}, band, strip_w * p.pb, {strip_w, strip_h}, 0, p.ax};
        copy_border(p.kind, p.family, r, p.value);
        row(band + (int64_t{p.ay} * strip_w + p.ax) * p.pb, strip_w * p.pb, dst, dst_step, p.ax, h, spec, work);
        src = byte_offset(src, int64_t{p.ax} * p.pb);
        dst = byte_offset(dst, int64_t{p.ax} * p.pb);
        w -= p.ax;
    }
    if (!right_mem) {
        const int32_t cols = p.ax + p.rx, strip_w = p.kw - 1 + p.rx;
        rect r{byte_offset(src, above + int64_t{w - cols} * p.pb),
               src_step,
               {cols, strip_h},
               band,
               strip_w * p.pb,
               {strip_w, strip_h},
               0,
               0};
        copy_border(p.kind, p.family, r, p.value);
        row(band + (int64_t{p.ay} * strip_w + p.ax) * p.pb, strip_w * p.pb, byte_offset(dst, int64_t{w - p.rx} * p.pb),
            dst_step, p.rx, h, spec, work);
        w -= p.rx;
    }
    row(src, src_step, dst, dst_step, w, h, spec, work);
    return 0;
}

prim_status prim_conv_sizes(prim_size kernel_size, prim_size dst_size, int32_t data_type, int32_t kernel_type,
                            int32_t channels, int32_t* spec_size, int32_t* buffer_size)
{
    const int64_t kw = kernel_size.width, kh = kernel_size.height;
    const int64_t w = dst_size.width, h = dst_size.height;
    if (kw < 1 || kh < 1 || w < 1 || h < 1)
        return prim_status_bad_size;
    const byte_count t = band_area(kw, kh, w, h);
    if (kernel_type == prim_type_f64) {
        if (data_type != prim_type_f64)
            return prim_status_bad_data_type;
        if (channels != 1)
            return prim_status_channel_error;
        if (!spec_size || !buffer_size)
            return prim_status_null_pointer;
        const byte_count taps = byte_count(kw) * kh;
        const byte_count spec = (8 * taps).round_up(64) + 191;
        byte_count d = 0;
        if (kw == 1)
            d = kh > 2 && w > 15 ? 32 * kh : 0;
        else
            d = 4 * taps + 16 * byte_count(kh) * ((kw + 2) / 2 * 2) + 15;
        const byte_count buffer = (8 * t).round_up(32) + d + 158;
        if (!spec.fits_int32() || !buffer.fits_int32()) {
            *buffer_size = 0;
            return prim_status_buffer_too_large;
        }
        *spec_size = int32_t(spec.value());
        *buffer_size = int32_t(buffer.value());
        return prim_status_ok;
    }
    if (!is_data_type(data_type) || (kernel_type != prim_type_s16 && kernel_type != prim_type_f32))
        return prim_status_bad_data_type;
    if (channels < 1 || channels > 4)
        return prim_status_channel_error;
    if (!spec_size || !buffer_size)
        return prim_status_null_pointer;
    int64_t kt = kernel_type;
    if (kt == prim_type_s16 &&
        (data_type == prim_type_u16 || (data_type == prim_type_s16 && (channels == 3 || channels == 4 || kw == 1 ||
                                                                       kh == 1 || (channels == 1 && kw == 2)))))
        kt = prim_type_f32;
    const byte_count x =
        kt == prim_type_s16 && data_type == prim_type_f32 ? 0 : work_bytes(kt, data_type, channels, kw, kh, w);
    const byte_count area = x.value() == 0 ? 0 : (x + 128).round_up(64);
    const byte_count buffer = (t * element_bytes(data_type) * channels).round_up(32) + area + 95;
    const byte_count taps = byte_count(kw) * kh;
    byte_count spec =
        (taps * (kt == prim_type_s16 ? 2 : 4)).round_up(64) + 191 + (byte_count(kw).round_up(2) * kh * 16).round_up(64);
    if (kt == prim_type_f32 && channels != 2)
        spec = spec + (16 * taps).round_up(64);
    if (!buffer.fits_int32() || !spec.fits_int32()) {
        *buffer_size = 0;
        return prim_status_buffer_too_large;
    }
    *spec_size = int32_t(spec.value());
    *buffer_size = int32_t(buffer.value());
    return prim_status_ok;
}

namespace {
// The float kernel area and, for integer data, the expanded taps.
void float_kernel(const float* kernel, int64_t n, int32_t data_type, int32_t channels, prim_conv_spec* r)
{
    float* area = reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(r) + 128);
    prim_conv_rotate_into(area, kernel, n);
    r->kernel = area;
    r->taps = byte_offset(area, int64_t(byte_count(uint64_t(4 * n)).round_up(64).value()));
    if (data_type != prim_type_f32 && channels != 2) {
        const float scale = data_type == prim_type_s16 ? 0.0000152587890625f : 1.0f;
        for (int64_t i = 0; i < n; ++i)
            for (int j = 0; j < 4; ++j)
                r->taps[i * 4 + j] = area[n - 1 - i] * scale;
    }
}
} // namespace

prim_status prim_conv_init(const float* kernel, prim_size kernel_size, int32_t data_type, int32_t channels,
                           int32_t round_mode, uint8_t* spec)
{
    if (!kernel || !spec)
        return prim_status_null_pointer;
    const int64_t kw = kernel_size.width, kh = kernel_size.height;
    if (kw < 1 || kh < 1)
        return prim_status_bad_size;
    // Double records have a builder of their own (prim_conv_init_f64).
    if (!is_data_type(data_type))
        return prim_status_bad_data_type;
    if (channels < 1 || channels > 4)
        return prim_status_channel_error;
    const int32_t mode = round_mode & ~prim_round_flag;
    if (mode < prim_round_zero || mode > prim_round_half_away)
        return prim_status_bad_rounding_mode;

    prim_conv_spec* r = record_of(spec);
    const int64_t n = kw * kh;
    float_kernel(kernel, n, data_type, channels, r);
    const int32_t kind = data_type == prim_type_u8    ? 3
                         : data_type == prim_type_u16 ? 5
                         : data_type == prim_type_s16 ? 4
                                                      : 6;
    prim_conv_set_header(r, kw, kh, kind, mode, channels);
    return round_mode & prim_round_flag ? prim_status_rounding_flag_ignored : prim_status_ok;
}

prim_status prim_conv_init_f64(const double* kernel, prim_size kernel_size, uint8_t* spec)
{
    if (!kernel || !spec)
        return prim_status_null_pointer;
    const int64_t kw = kernel_size.width, kh = kernel_size.height;
    if (kw < 1 || kh < 1)
        return prim_status_bad_size;
    prim_conv_spec* r = record_of(spec);
    double* area = reinterpret_cast<double*>(reinterpret_cast<uint8_t*>(r) + 128);
    prim_conv_rotate_into(area, kernel, kw * kh);
    r->kernel_f64 = area;
    r->kernel = nullptr;
    r->taps = nullptr;
    prim_conv_set_header(r, kw, kh, 6, prim_round_near, 1);
    return prim_status_ok;
}

prim_status prim_conv_f32(const float* src, int32_t src_step, float* dst, int32_t dst_step, prim_size size,
                          int32_t border_type, const float* border_value, const uint8_t* spec, uint8_t* buffer)
{
    if (!src || !dst || !spec || !buffer)
        return prim_status_null_pointer;
    const int32_t kind = prim_strips::border_kind(border_type);
    if (kind == prim_border_const && !border_value)
        return prim_status_null_pointer;
    if (size.width < 1 || size.height < 1)
        return prim_status_bad_size;
    if (src_step < 1 || int64_t{dst_step} < int64_t{size.width} * 4)
        return prim_status_bad_step;
    if (src_step % 4 != 0 || dst_step % 4 != 0)
        return prim_status_step_alignment;
    if (!prim_strips::border_word_ok(border_type, prim_strips::all_border_kinds))
        return prim_status_bad_border;
    const prim_conv_spec* r = record_of(spec);
    // A record of double data holds no float kernel.
    if (!r->kernel)
        return prim_status_bad_data_type;
    const byte_count t = band_area(r->kernel_width, r->kernel_height, size.width, size.height);
    const uintptr_t work_at =
        (reinterpret_cast<uintptr_t>(buffer) + uintptr_t((4 * t).round_up(32).value()) + 32 + 63) & ~uintptr_t{63};
    uint8_t* work = buffer + (work_at - reinterpret_cast<uintptr_t>(buffer));
    PRIM_LEVEL_NS::prim_conv_driver(src, src_step, dst, dst_step, size, {r->kernel_width, r->kernel_height},
                                    border_type, border_value, r, buffer, work, prim_type_f32, 1, 0);
    return prim_status_ok;
}

PRIM_LEVEL_END

PRIM_DISPATCHED(prim_status, prim_conv_sizes,
                (prim_size kernel_size, prim_size dst_size, int32_t data_type, int32_t kernel_type, int32_t channels,
                 int32_t* spec_size, int32_t* buffer_size),
                (kernel_size, dst_size, data_type, kernel_type, channels, spec_size, buffer_size))
PRIM_DISPATCHED(prim_status, prim_conv_init,
                (const float* kernel, prim_size kernel_size, int32_t data_type, int32_t channels, int32_t round_mode,
                 uint8_t* spec),
                (kernel, kernel_size, data_type, channels, round_mode, spec))
PRIM_DISPATCHED(prim_status, prim_conv_init_f64, (const double* kernel, prim_size kernel_size, uint8_t* spec),
                (kernel, kernel_size, spec))
PRIM_DISPATCHED(int32_t, prim_conv_driver,
                (const void* src, int32_t src_step, void* dst, int32_t dst_step, prim_size size, prim_size kernel_size,
                 int32_t border_type, const void* border_value, const prim_conv_spec* spec, uint8_t* buffer,
                 uint8_t* work, int32_t data_type, int32_t channels, int32_t tap_form),
                (src, src_step, dst, dst_step, size, kernel_size, border_type, border_value, spec, buffer, work,
                 data_type, channels, tap_form))
PRIM_CONV_ROW_DRIVER_DISPATCHED(prim_conv_direct_f64)
PRIM_DISPATCHED(prim_status, prim_conv_f32,
                (const float* src, int32_t src_step, float* dst, int32_t dst_step, prim_size size, int32_t border_type,
                 const float* border_value, const uint8_t* spec, uint8_t* buffer),
                (src, src_step, dst, dst_step, size, border_type, border_value, spec, buffer))
