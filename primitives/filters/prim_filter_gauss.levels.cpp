/*
 * Runs a separable Gaussian filter over one-channel float images in three calls. The size query
 * turns image size, kernel size, type and channels into record and work-buffer byte counts, using
 * per-type constants and refusing counts that overflow. The initialisation writes 16-byte-aligned
 * taps after a 20-byte header, normalised as floats or rounded to 16-bit fixed point. The apply
 * accepts only float records and carves the work buffer into a border row, a ring of row-filtered
 * rows and a pointer table. It row-filters each needed source row once, then, a block of output
 * rows at a time, points the table at the rows each block reaches, mapping rows past the ends by
 * the border kind, and runs a column kernel.
 */
#include "primitives/filters/prim_filter_gauss.h"

#include <algorithm>
#include <cstring>

#include "primitives/dispatch/checked_size.h"
#include "primitives/dispatch/prim_levels.h"
#include "primitives/filters/prim_filter_gauss_passes.h"
#include "primitives/filters/prim_filter_gauss_rows.h"
#include "primitives/image/prim_image_border.h"
#include "primitives/image/prim_image_strips.h"
#include "primitives/vector/prim_scalar_math.h"

PRIM_LEVEL_BEGIN

using namespace prim_strips;
using kv::align_up;
using kv::round_up;

namespace {

bool bad_kernel(int32_t n)
{
    // Only odd sizes of 3 or more pass: 3, 5 and 7 do, while 1 and 4 are refused.
    return n < 3 || n % 2 == 0;
}

// The checks that the size query and the initialisation share, in order.
prim_status check_shape(prim_size size, int32_t kernel_size, int32_t data_type, int32_t channels)
{
    // The first failing check decides the status, so width 0 with kernel size 4 gives
    // prim_status_bad_size, not prim_status_bad_arg.
    if (size.width < 1 || size.height < 1)
        return prim_status_bad_size;
    if (bad_kernel(kernel_size))
        return prim_status_bad_arg;
    if (data_type != prim_type_u8 && data_type != prim_type_u16 && data_type != prim_type_s16 &&
        data_type != prim_type_f32)
        return prim_status_bad_data_type;
    if (channels != 1 && channels != 3)
        return prim_status_channel_error;
    return prim_status_ok;
}

} // namespace

prim_status prim_filter_gauss_sizes(prim_size size, int32_t kernel_size, int32_t data_type, int32_t channels,
                                    int32_t* spec_size, int32_t* buffer_size)
{
    if (!spec_size || !buffer_size)
        return prim_status_null_pointer;
    if (const prim_status st = check_shape(size, kernel_size, data_type, channels); st != 0)
        return st;
    // Counts in 64 bits with saturating products: one that does not fit is
    // refused, not wrapped.
    const int64_t w = size.width, h = size.height, n = kernel_size, c = channels;
    // r is a filtered row's length in elements, rounded up to 8. For w = 100, n = 5, c = 1 it is
    // round_up(105, 8) = 112.
    const int64_t m = std::min(h, n), a = n / 2, r = round_up((w + n) * c, 8);
    const int64_t w4 = round_up(w, 4);
    const bool f32 = data_type == prim_type_f32;
    int64_t ta, tb;
    // check_shape has already limited the type and the channel count, so the default case can only
    // be float with three channels.
    switch (data_type * 4 + int32_t(c)) {
    case prim_type_u8 * 4 + 1:
        ta = 36 * n + 144;
        tb = 12 * w4 + 64;
        break;
    case prim_type_u8 * 4 + 3:
        ta = 60 * n + 144;
        tb = 36 * w4 + 64;
        break;
    case prim_type_s16 * 4 + 1:
        ta = 48 * n + 112;
        tb = 12 * w4 + 64;
        break;
    case prim_type_s16 * 4 + 3:
        ta = 40 * n + 96;
        tb = 36 * w4 + 64;
        break;
    case prim_type_u16 * 4 + 1:
        ta = 48 * n + 80;
        tb = 32;
        break;
    case prim_type_u16 * 4 + 3:
        ta = 112 * n + 80;
        tb = 32;
        break;
    case prim_type_f32 * 4 + 1:
        ta = 128 * n + 96;
        tb = 32;
        break;
    default:
        ta = 192 * n + 64;
        tb = 32;
        break; // float, three channels
    }
    using kv::byte_count;
    // The slack past the taps covers the 20-byte header and the padding up to the taps' 16-byte
    // boundary. For n = 5 this gives 4 * 8 + 32 = 64 bytes for float and 2 * 8 + 36 = 52 for
    // integer types.
    const byte_count spec = uint64_t(f32 ? 4 * round_up(n, 4) + 32 : 2 * round_up(n, 4) + 36);
    const uint64_t mn = uint64_t(m + n), un = uint64_t(n), ur = uint64_t(r);
    const uint64_t fixed = uint64_t(ta + tb + 192);
    // For float the terms are the ring of m + n rows, n rows of border blocks (two of a rows
    // each), the fixed areas and an 8-byte pointer per ring row. For w = 100, h = 50, n = 5, c =
    // 1: 4480 + 2240 + 960 + 80 = 7760 bytes.
    const byte_count buffer =
        f32 ? byte_count(4) * mn * ur + byte_count(4) * un * ur + fixed + byte_count(8) * mn
            : byte_count(2) * mn * ur + byte_count(4) * uint64_t(a) * ur + fixed + byte_count(8) * uint64_t(h + n);
    // Both outputs are zeroed so that a caller never allocates from a partly written pair.
    if (!spec.fits_int32() || !buffer.fits_int32()) {
        *spec_size = 0;
        *buffer_size = 0;
        return prim_status_buffer_too_large;
    }
    (void)spec.store(spec_size);
    return buffer.store(buffer_size);
}

prim_status prim_filter_gauss_init(prim_size size, int32_t kernel_size, int32_t border_type, int32_t data_type,
                                   int32_t channels, prim_filter_gauss_spec* spec, float sigma, uint8_t* buffer)
{
    if (!spec || !buffer)
        return prim_status_null_pointer;
    if (const prim_status st = check_shape(size, kernel_size, data_type, channels); st != 0)
        return st;
    if (!(sigma > 0.0f))
        return prim_status_bad_arg;
    if (!border_word_ok(border_type, all_border_kinds))
        return prim_status_bad_border;

    const int32_t n = kernel_size, a = n / 2;
    float* raw = align_up(reinterpret_cast<float*>(buffer), 16);
    float sum = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        const float x = float(i - a);
        // The divisor is 2 * sigma^2. For n = 3 and sigma = 1 the weights are about 0.607, 1,
        // 0.607, and after normalising 0.274, 0.452, 0.274.
        raw[i] = prim_exp(-(x * x) / (sigma * (sigma + sigma)));
        sum = sum + raw[i];
    }
    constexpr int32_t header = 20;
    // The apply finds the taps again from tap_offset with the same alignment, so these two
    // computations must stay in step.
    uint8_t* taps = align_up(reinterpret_cast<uint8_t*>(spec) + header, 16);
    int32_t fraction_bits = 0;
    if (data_type == prim_type_f32) {
        for (int32_t i = 0; i < n; ++i) {
            const float t = raw[i] / sum;
            std::memcpy(taps + 4 * i, &t, 4);
        }
    } else {
        // Rounded one by one; the sum of the taps is not corrected.
        fraction_bits = data_type == prim_type_u8 ? 12 : 15;
        const float scale = float(1 << fraction_bits);
        for (int32_t i = 0; i < n; ++i) {
            const float q = raw[i] / sum * scale;
            // Adding 0.5 and truncating rounds the non-negative q to nearest. For u8 the scale is
            // 4096, so 0.452 becomes 1851.
            const auto v = uint16_t(int64_t(double(q) + 0.5) & 0xFFFF);
            std::memcpy(taps + 2 * i, &v, 2);
        }
    }
    // The header is written last, after all the taps.
    const prim_filter_gauss_spec hdr{n, header, data_type, border_type, fraction_bits};
    std::memcpy(spec, &hdr, sizeof hdr);
    return prim_status_ok;
}

prim_status prim_filter_gauss(const float* src, int32_t src_step, float* dst, int32_t dst_step, prim_size size,
                              float border_value, const prim_filter_gauss_spec* spec, uint8_t* buffer)
{
    if (!src || !dst || !buffer || !spec)
        return prim_status_null_pointer;
    // The products are taken in 64 bits, so a large width cannot wrap and pass the check.
    if (int64_t{src_step} < 4 * int64_t{size.width} || int64_t{dst_step} < 4 * int64_t{size.width})
        return prim_status_bad_step;
    if (size.width < 1 || size.height < 1)
        return prim_status_bad_size;
    if (src_step % 4 != 0 || dst_step % 4 != 0)
        return prim_status_step_alignment;
    prim_filter_gauss_spec hdr;
    // The header is copied into a local, and only the copy is checked and used.
    std::memcpy(&hdr, spec, sizeof hdr);
    if (!border_word_ok(hdr.border_type, all_border_kinds))
        return prim_status_bad_border;
    if (bad_kernel(hdr.kernel_size))
        return prim_status_bad_arg;
    // Integer records hold 16-bit taps: read as floats they would filter
    // with garbage.
    if (hdr.data_type != prim_type_f32)
        return prim_status_bad_data_type;

    const int32_t n = hdr.kernel_size, a = n / 2, border = hdr.border_type;
    const float* taps =
        reinterpret_cast<const float*>(align_up(reinterpret_cast<const uint8_t*>(spec) + hdr.tap_offset, 16));
    const int64_t w = size.width, h = size.height, m = std::min<int64_t>(h, n);
    // This is the size query's r for one channel, so the layout below stays inside the bytes
    // counted there.
    const int64_t row_floats = round_up(w + n, 8);
    const int64_t row_bytes = row_floats * 4;

    // Work buffer: top and bottom border blocks, the ring of filtered rows,
    // the row window, a reserved area, the row pointer table.
    uint8_t* p = align_up(buffer, 16);
    float* top_block = reinterpret_cast<float*>(p);
    p = align_up(p + a * row_bytes, 16);
    // This skip keeps the offsets of later areas where the size query counted them.
    p = align_up(p + a * row_bytes, 16); // the bottom block (not needed here)
    float* ring = reinterpret_cast<float*>(p);
    const int64_t ring_rows = m + n;
    p = align_up(p + ring_rows * row_bytes + 64, 16);
    uint8_t* work = align_up(p, 32);
    p = align_up(p + 128 * int64_t{n} + 96, 16);
    p = align_up(p + 32, 32);
    const float** table = reinterpret_cast<const float**>(p);

    // With these flags, the a source rows above or below the image are real memory and get
    // row-filtered like image rows.
    const bool top_mem = (border & prim_border_in_mem_top) != 0;
    const bool bottom_mem = (border & prim_border_in_mem_bottom) != 0;
    const int32_t kind = border & 0xF;
    // Rows that the row pass filters: the image rows and the in-memory rows
    // within reach above and below.
    const int64_t first_real = top_mem ? -a : 0, end_real = bottom_mem ? h + a : h;
    // Ring slots are counted from the first filtered row. With 10 ring rows and first_real = -2,
    // row 9 uses slot 1.
    auto slot = [&](int64_t y) { return ring + ((y - first_real) % ring_rows) * row_floats; };
    // With a constant border, this one row of border_value stands for every virtual row outside
    // the filtered range.
    if (kind == prim_border_const && !(top_mem && bottom_mem))
        std::fill(top_block, top_block + w, border_value);

    // The filtered row that virtual row v stands for.
    auto row_for = [&](int64_t v) -> const float* {
        if (v >= first_real && v < end_real)
            return slot(v);
        if (kind == prim_border_const)
            return top_block;
        // A replicated border reuses the filtered first or last image row.
        if (kind == prim_border_replicate)
            return slot(v < 0 ? 0 : h - 1);
        // Mirrored about the ends of the rows there are (the image and its
        // in-memory rows within reach), as the border copies mirror.
        return slot(first_real + prim_mirror_index(v - first_real, end_real - first_real));
    };

    // Outputs in strips of n rows (the whole image when h <= n): the ring
    // holds the 2n - 1 filtered rows a strip needs, each filtered once.
    const int64_t src_floats = src_step / 4, dst_floats = dst_step / 4;
    const int64_t strip = h <= n ? h : n;
    int64_t next = first_real;
    for (int64_t i = 0; i < h; i += strip) {
        const int64_t rows = std::min(strip, h - i);
        // This is one past the lowest row that the block's last output reaches, capped at the rows
        // there are. For h = 50, n = 5, a = 2 and i = 0, need is 7.
        const int64_t need = std::min(i + rows - 1 + a + 1, end_real);
        // next carries over between blocks, so each row is filtered once. The m + n slots hold the
        // block's rows + n - 1 rows without overwriting one still needed.
        for (; next < need; ++next) {
            float* out = slot(next);
            // For in-memory top rows next is negative, so s points above src.
            const float* s = src + next * src_floats;
            (void)PRIM_LEVEL_NS::prim_filter_gauss_row_pass_f32(s, src_step, &out, {size.width, 1}, taps, n, a, border,
                                                                work, border_value);
        }
        // table[j] holds virtual row i - a + j, covering every row the block's outputs reach.
        for (int64_t j = 0; j < rows + n - 1; ++j)
            table[j] = row_for(i - a + j);
        float* d = dst + i * dst_floats;
        const prim_size part{size.width, int32_t(rows)};
        // Kernel sizes 3 and 5 have their own column kernels, and any other size takes the generic
        // one with n.
        if (n == 3)
            PRIM_LEVEL_NS::prim_filter_gauss_col3_f32(table, d, dst_floats, part, taps);
        else if (n == 5)
            PRIM_LEVEL_NS::prim_filter_gauss_col5_f32(table, d, dst_floats, part, taps);
        else
            PRIM_LEVEL_NS::prim_filter_gauss_coln_f32(table, d, dst_floats, part, taps, n);
    }
    // The row pass's status is discarded, so the apply reports success once its checks pass.
    return prim_status_ok;
}

PRIM_LEVEL_END

PRIM_DISPATCHED(prim_status, prim_filter_gauss_sizes,
                (prim_size size, int32_t kernel_size, int32_t data_type, int32_t channels, int32_t* spec_size,
                 int32_t* buffer_size),
                (size, kernel_size, data_type, channels, spec_size, buffer_size))
PRIM_DISPATCHED(prim_status, prim_filter_gauss_init,
                (prim_size size, int32_t kernel_size, int32_t border_type, int32_t data_type, int32_t channels,
                 prim_filter_gauss_spec* spec, float sigma, uint8_t* buffer),
                (size, kernel_size, border_type, data_type, channels, spec, sigma, buffer))
PRIM_DISPATCHED(prim_status, prim_filter_gauss,
                (const float* src, int32_t src_step, float* dst, int32_t dst_step, prim_size size, float border_value,
                 const prim_filter_gauss_spec* spec, uint8_t* buffer),
                (src, src_step, dst, dst_step, size, border_value, spec, buffer))
