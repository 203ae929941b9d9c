#include "primitives/convolution/prim_conv.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "primitives/convolution/prim_conv_levels.h"
#include "primitives/dispatch/checked_size.h"
#include "primitives/dispatch/prim_levels.h"
#include "primitives/image/prim_image_strips.h"
#include "primitives/image/prim_plane_view.h"

PRIM_LEVEL_BEGIN

namespace {

using kv::byte_count;

// The record: a header of record_header bytes at the block's first
// record_alignment boundary, then areas each rounded up to record_alignment;
// spec_fixed is the header with the worst alignment slack.
constexpr int64_t record_header = 128;
constexpr uint64_t record_alignment = 64;
constexpr uint64_t spec_fixed = record_header + record_alignment - 1;
// The buffer: the band area from the first band_alignment boundary, then
// the row drivers' work area (work_lead bytes more than the drivers ask,
// rounded up to work_alignment) at the first work_alignment boundary past
// the band area and a gap of band_alignment bytes; buffer_slack covers the
// gap and the alignments. The double form keeps a slack of its own.
constexpr uint64_t band_alignment = 32;
constexpr uint64_t work_alignment = 64;
constexpr uint64_t work_lead = 128;
constexpr uint64_t buffer_slack = band_alignment + work_alignment - 1;
constexpr uint64_t buffer_slack_f64 = 158;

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

// Index = tap_form_stride x tap form + type base + channel slot. The 16-bit
// unsigned drivers and the multi-channel 16-bit signed ones compute with the
// float taps whichever form is asked.
constexpr int32_t tap_form_stride = 16;
constexpr int32_t base_u8 = 0, base_s16 = 4, base_u16 = 8, base_f32 = 12, base_f64 = 32;
constexpr int32_t slot_one = 0, slot_four = 1, slot_three = 2, slot_code9 = 3;
constexpr int32_t row_driver_count = base_f64 + 1;

// The table's type base of a data type, -1 for none.
constexpr int32_t type_base(int32_t data_type)
{
    return data_type == prim_type_u8    ? base_u8
           : data_type == prim_type_s16 ? base_s16
           : data_type == prim_type_u16 ? base_u16
           : data_type == prim_type_f32 ? base_f32
           : data_type == prim_type_f64 ? base_f64
                                        : -1;
}
// The table's channel slot of a channel count (two channels count as one,
// code 9 is four channels of 16 bits), -1 for none.
constexpr int32_t channel_slot(int32_t channels)
{
    return channels == 1 || channels == 2 ? slot_one
           : channels == 4                ? slot_four
           : channels == 3                ? slot_three
           : channels == 9                ? slot_code9
                                          : -1;
}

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

} // namespace

// The generic driver: cuts the image into at most five rectangles, borders
// the edge ones in the buffer with the strip planner's block builder (the
// copy of the pixel layout and border kind), and runs the row driver of the
// data type, channel count and tap form on each. 0, or
// prim_status_bad_data_type for a combination whose row driver is not built
// (nothing written then).
int32_t prim_conv_driver(const void* src, int32_t src_step, void* dst, int32_t dst_step, prim_size size,
                         prim_size kernel_size, int32_t border_type, const void* border_value,
                         const prim_conv_spec* spec, uint8_t* buffer, uint8_t* work, int32_t data_type,
                         int32_t channels, int32_t tap_form)
{
    const int32_t base = type_base(data_type);
    const int32_t slot = channel_slot(channels);
    // Tap forms 0 (integer taps) and 1 (float taps) only, and double data has
    // just the one form: any other pairing would pick the row driver of
    // another type.
    const bool form_ok = tap_form == 0 || (tap_form == 1 && data_type != prim_type_f64);
    const int64_t index = int64_t{tap_form_stride} * tap_form + base + slot;
    if (!form_ok || base < 0 || slot < 0 || index >= row_driver_count || !prim_conv_row_drivers[index])
        return prim_status_bad_data_type;
    const prim_conv_row_driver row = prim_conv_row_drivers[index];

    const int32_t w = size.width, h = size.height;
    const bool smaller = kernel_size.width < w && kernel_size.height < h;
    const prim_strips::strip_plan p = prim_strips::plan_strips(kernel_size, border_type, smaller);
    if ((p.border & prim_border_in_mem_all) == prim_border_in_mem_all) {
        row(src, src_step, dst, dst_step, w, h, spec, work);
        return 0;
    }

    const int64_t e = element_bytes(data_type);
    const int64_t pixel_channels = channels == 2 ? 1 : channels == 9 ? 4 : channels;
    const int32_t pb = int32_t(e * pixel_channels);
    const prim_strips::bordered_source image{src,      src_step,     w,          h,
                                             p.border, border_value, int32_t(e), int32_t(pixel_channels)};
    uint8_t* band = kv::align_up(buffer, band_alignment);
    // Borders the block into the band and runs the row driver from the
    // band's pixel at row ay, column ax.
    auto run_bordered = [&](int64_t y0, int64_t x0, int32_t rows, int32_t cols, int32_t out_x, int32_t out_y,
                            prim_size out) {
        const int32_t band_step = cols * pb;
        prim_strips::build_bordered_block(image, y0, x0, rows, cols, band, band_step);
        row(band + (int64_t{p.ay} * cols + p.ax) * pb, band_step,
            byte_offset(dst, int64_t{out_y} * dst_step + int64_t{out_x} * pb), dst_step, out.width, out.height, spec,
            work);
    };

    if (!smaller) {
        // The whole image, with its in-memory margins, bordered at once.
        run_bordered(-p.ay, -p.ax, h + p.mh - 1, w + p.mw - 1, 0, 0, size);
        return 0;
    }
    // The edges in turn through the one band area, then the middle read in
    // place: its windows lie inside the image or in in-memory margins.
    const prim_strips::strip_layout layout = prim_strips::lay_out_strips(p, w, h);
    for (int32_t k = 0; k < layout.count; ++k) {
        const prim_strips::edge_strip& s = layout.edges[k];
        run_bordered(s.y0, s.x0, s.rows, s.cols, s.out_x, s.out_y, s.out);
    }
    row(byte_offset(src, int64_t{layout.in_y} * src_step + int64_t{layout.in_x} * pb), src_step,
        byte_offset(dst, int64_t{layout.in_y} * dst_step + int64_t{layout.in_x} * pb), dst_step, layout.interior.width,
        layout.interior.height, spec, work);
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
        const byte_count spec = (8 * taps).round_up(record_alignment) + spec_fixed;
        byte_count d = 0;
        if (kw == 1)
            d = kh > 2 && w > 15 ? 32 * kh : 0;
        else
            d = 4 * taps + 16 * byte_count(kh) * ((kw + 2) / 2 * 2) + 15;
        const byte_count buffer = (8 * t).round_up(band_alignment) + d + buffer_slack_f64;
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
    const byte_count area = x.value() == 0 ? 0 : (x + work_lead).round_up(work_alignment);
    const byte_count buffer = (t * element_bytes(data_type) * channels).round_up(band_alignment) + area + buffer_slack;
    const byte_count taps = byte_count(kw) * kh;
    byte_count spec = (taps * (kt == prim_type_s16 ? 2 : 4)).round_up(record_alignment) + spec_fixed +
                      (byte_count(kw).round_up(2) * kh * 16).round_up(record_alignment);
    if (kt == prim_type_f32 && channels != 2)
        spec = spec + (16 * taps).round_up(record_alignment);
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
    float* area = reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(r) + record_header);
    prim_conv_rotate_into(area, kernel, n);
    r->kernel = area;
    r->taps = byte_offset(area, int64_t(byte_count(uint64_t(4 * n)).round_up(record_alignment).value()));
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
    const int32_t kind = data_type == prim_type_u8    ? prim_conv_record_u8
                         : data_type == prim_type_u16 ? prim_conv_record_u16
                         : data_type == prim_type_s16 ? prim_conv_record_s16
                                                      : prim_conv_record_float;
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
    double* area = reinterpret_cast<double*>(reinterpret_cast<uint8_t*>(r) + record_header);
    prim_conv_rotate_into(area, kernel, kw * kh);
    r->kernel_f64 = area;
    r->kernel = nullptr;
    r->taps = nullptr;
    prim_conv_set_header(r, kw, kh, prim_conv_record_float, prim_round_near, 1);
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
    if (prim_strips::reads_overlap_output(src, src_step, dst, dst_step, size, {r->kernel_width, r->kernel_height},
                                          border_type))
        return prim_status_overlap;
    const byte_count t = band_area(r->kernel_width, r->kernel_height, size.width, size.height);
    uint8_t* work = kv::align_up(buffer + (4 * t).round_up(band_alignment).value() + band_alignment, work_alignment);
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
