/*
 * Lays pixel buffers over memory, addressed by sample steps from the area's top-left and first
 * plane. It copies areas between buffers, converting 8-bit, 16-bit and float samples.
 * dng_image::get and put reach the pixels through tile buffers that a subclass gives out, and get
 * fills any part outside the bounds according to the edge option. dng_simple_image keeps one
 * unpadded interleaved block, and its tile buffers are windows into that block.
 */
#include "platform/dngsdk/dng_image.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/dngsdk/dng_exceptions.h"
#include "platform/dngsdk/dng_memory.h"
#include "platform/dngsdk/dng_safe_arithmetic.h"

uint32_t tiff_type_size(uint32_t type)
{
    static const uint8_t sizes[16] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 2, 8};
    // Types 16 and above have no entry and give 0.
    return type < 16 ? sizes[type] : 0;
}

void dng_pixel_buffer::set_interleaved(const dng_rect& a, uint32_t first_plane, uint32_t plane_count, uint32_t type,
                                       void* memory, bool padded)
{
    area = a;
    plane = first_plane;
    planes = plane_count;
    pixel_type = type;
    pixel_size = tiff_type_size(type);
    // A row holds width × planes samples, and the multiplication is checked.
    uint64_t row = dng_safe_mul_u64(a.W(), plane_count);
    // Padding rounds the row's bytes up to 16 and turns them back into samples. For 3 pixels × 3
    // planes of 2-byte samples, 9 samples make 18 bytes, which round to 32 bytes, or 16 samples.
    if (padded && pixel_size)
        row = dng_round_up(row * pixel_size, 16) / pixel_size;
    // Steps are int32_t, so a longer row throws.
    if (row > INT32_MAX)
        dng_throw_overflow("Arithmetic overflow in dng_pixel_buffer");
    row_step = static_cast<int32_t>(row);
    col_step = static_cast<int32_t>(plane_count);
    plane_step = 1;
    data = memory;
    dirty = true;
}

uint64_t dng_pixel_buffer::buffer_size(uint32_t type, const dng_point& tile, uint32_t planes, bool padded)
{
    uint64_t size = tiff_type_size(type);
    // Negative tile sizes count as 0. The padded row size matches set_interleaved, so a buffer of
    // this size fits that layout.
    uint64_t row = dng_safe_mul_u64(dng_safe_mul_u64(uint64_t(std::max(tile.h, 0)), planes), size);
    if (padded)
        row = dng_round_up(row, 16);
    return dng_safe_mul_u64(row, uint64_t(std::max(tile.v, 0)));
}

const void* dng_pixel_buffer::const_pixel(int32_t row, int32_t col, uint32_t p) const
{
    // The offset is counted in samples from the area's top-left and the first plane, then turned
    // into bytes. Callers must stay inside the area and the plane range.
    int64_t offset = (int64_t(row) - area.t) * row_step + (int64_t(col) - area.l) * col_step +
                     (int64_t(p) - int64_t(plane)) * plane_step;
    return static_cast<const uint8_t*>(data) + offset * int64_t(pixel_size);
}

namespace {

double max_of(uint32_t type)
{
    // A byte maxes at 255, and every other type is scaled as 16-bit.
    return type == ttByte ? 255.0 : 65535.0;
}

template <typename S, typename D>
void convert_row(const S* s, int32_t s_step, D* d, int32_t d_step, uint32_t n, uint32_t s_type, uint32_t d_type)
{
    for (uint32_t i = 0; i < n; ++i, s += s_step, d += d_step) {
        // Integer to float divides by the source maximum, so a byte of 51 becomes 0.2. Float to
        // integer clamps to 0…1, scales, and adds 0.5 to round: 0.5 to a short gives 32767.5 +
        // 0.5, which is 32768. Any other pair casts the value with no rescaling.
        if constexpr (std::is_floating_point_v<D> && !std::is_floating_point_v<S>) {
            *d = static_cast<D>(double(*s) / max_of(s_type));
        } else if constexpr (!std::is_floating_point_v<D> && std::is_floating_point_v<S>) {
            double v = std::clamp(double(*s), 0.0, 1.0) * max_of(d_type) + 0.5;
            *d = static_cast<D>(v);
        } else {
            (void)s_type;
            (void)d_type;
            *d = static_cast<D>(*s);
        }
    }
}

template <typename S>
void convert_row_to(const S* s, int32_t s_step, void* d, int32_t d_step, uint32_t n, uint32_t s_type, uint32_t d_type)
{
    // Only byte, short and float destinations are handled, and others throw.
    switch (d_type) {
    case ttByte:
        convert_row(s, s_step, static_cast<uint8_t*>(d), d_step, n, s_type, d_type);
        break;
    case ttShort:
        convert_row(s, s_step, static_cast<uint16_t*>(d), d_step, n, s_type, d_type);
        break;
    case ttFloat:
        convert_row(s, s_step, static_cast<float*>(d), d_step, n, s_type, d_type);
        break;
    default:
        dng_throw_program_error("Unsupported pixel type");
    }
}

} // namespace

void dng_pixel_buffer::copy_area(const dng_pixel_buffer& src, const dng_rect& a, uint32_t src_plane, uint32_t dst_plane,
                                 uint32_t count)
{
    // An empty area or zero planes copies nothing.
    if (a.is_empty() || count == 0)
        return;
    const uint32_t w = a.W();
    const bool same = src.pixel_type == pixel_type;
    // When the types match and both buffers interleave exactly count planes with unit plane steps,
    // a row of the area is one run of w × count samples. That lets each row move in a single
    // memmove.
    const bool contiguous =
        same && src.col_step == int32_t(count) && col_step == int32_t(count) && src.plane_step == 1 && plane_step == 1;
    for (int32_t row = a.t; row < a.b; ++row) {
        if (contiguous) {
            std::memmove(dirty_pixel(row, a.l, dst_plane), src.const_pixel(row, a.l, src_plane),
                         uint64_t(w) * count * pixel_size);
            continue;
        }
        // Otherwise each plane is walked separately, stepping by each buffer's own col_step.
        for (uint32_t p = 0; p < count; ++p) {
            const void* s = src.const_pixel(row, a.l, src_plane + p);
            void* d = dirty_pixel(row, a.l, dst_plane + p);
            // Samples of the same type are copied byte for byte, with no conversion.
            if (same) {
                const uint8_t* sb = static_cast<const uint8_t*>(s);
                uint8_t* db = static_cast<uint8_t*>(d);
                for (uint32_t i = 0; i < w; ++i)
                    std::memcpy(db + int64_t(i) * col_step * pixel_size, sb + int64_t(i) * src.col_step * pixel_size,
                                pixel_size);
                continue;
            }
            switch (src.pixel_type) {
            case ttByte:
                convert_row_to(static_cast<const uint8_t*>(s), src.col_step, d, col_step, w, src.pixel_type,
                               pixel_type);
                break;
            case ttShort:
                convert_row_to(static_cast<const uint16_t*>(s), src.col_step, d, col_step, w, src.pixel_type,
                               pixel_type);
                break;
            case ttFloat:
                convert_row_to(static_cast<const float*>(s), src.col_step, d, col_step, w, src.pixel_type, pixel_type);
                break;
            default:
                dng_throw_program_error("Unsupported pixel type");
            }
        }
    }
}

void dng_window_into(const dng_pixel_buffer& whole, dng_tile_buffer& buffer, const dng_rect& area, bool dirty)
{
    // The window shares whole's memory and steps. Only the area and the start address change: data
    // points at the clipped top-left. An empty clip keeps whole's address.
    dng_rect clipped = area & whole.area;
    buffer = whole;
    buffer.area = clipped;
    buffer.data =
        clipped.is_empty() ? whole.data : const_cast<void*>(whole.const_pixel(clipped.t, clipped.l, whole.plane));
    buffer.dirty = dirty;
}

dng_image::dng_image(const dng_rect& bounds, uint32_t planes, uint32_t pixel_type)
    : bounds_(bounds), planes_(planes), pixel_type_(pixel_type)
{
    (void)bounds_.W();
    (void)bounds_.H();
}

dng_image::~dng_image() = default;

std::unique_ptr<dng_image> dng_image::clone(dng_memory_allocator& allocator) const
{
    // Every clone is a dng_simple_image. Its buffer covers plane 0 and all planes, so get copies
    // every plane, and an empty image copies nothing.
    auto copy = std::make_unique<dng_simple_image>(bounds_, planes_, pixel_type_, allocator);
    if (bounds_.not_empty()) {
        dng_pixel_buffer& dst = copy->buffer();
        get(dst);
    }
    return copy;
}

void dng_image::get(dng_pixel_buffer& dst, edge_option edge) const
{
    // The part inside the bounds is copied first. The edge fill below copies from pixels already
    // in dst, so it depends on that part being there.
    const dng_rect inner = dst.area & bounds_;
    if (inner.not_empty()) {
        dng_tile_buffer tile;
        acquire_tile_buffer(tile, inner, false);
        dst.copy_area(tile, inner, dst.plane, dst.plane, dst.planes);
        release_tile_buffer(tile);
    }
    // edge_none, or an area wholly inside the bounds, needs no fill.
    if (edge == edge_none || inner == dst.area)
        return;
    // An area wholly outside a non-empty image has no copied pixels to repeat, so it reads the
    // nearest image pixels directly.
    if (edge == edge_repeat && inner.is_empty() && bounds_.not_empty()) {
        repeat_nearest(dst);
        return;
    }
    const uint32_t ps = dst.pixel_size;
    auto fill = [&](int32_t row, int32_t col, int32_t from_row, int32_t from_col) {
        for (uint32_t p = dst.plane; p < dst.plane + dst.planes; ++p) {
            void* d = dst.dirty_pixel(row, col, p);
            // Zeros are written for edge_zero, and also when nothing was copied, which here means
            // the bounds are empty.
            if (edge == edge_zero || inner.is_empty())
                std::memset(d, 0, ps);
            else
                std::memcpy(d, dst.const_pixel(from_row, from_col, p), ps);
        }
    };
    for (int32_t row = dst.area.t; row < dst.area.b; ++row) {
        // Rows and columns are clamped into inner, so each filled pixel copies the nearest copied
        // pixel of dst.
        int32_t from_row = inner.is_empty() ? row : std::clamp(row, inner.t, inner.b - 1);
        for (int32_t col = dst.area.l; col < dst.area.r; ++col) {
            if (row >= inner.t && row < inner.b && col >= inner.l && col < inner.r) {
                // Jumps past the copied run, and ++col resumes at inner.r. With dst columns 0…9
                // and inner columns 2…4 (r = 5), columns 0 and 1 copy column 2, the loop jumps
                // from 2 to 4, then columns 5…9 copy column 4.
                col = inner.r - 1; // skip the copied run
                continue;
            }
            int32_t from_col = inner.is_empty() ? col : std::clamp(col, inner.l, inner.r - 1);
            fill(row, col, from_row, from_col);
        }
    }
}

void dng_image::repeat_nearest(dng_pixel_buffer& dst) const
{
    // An empty area needs no fill.
    if (dst.area.is_empty())
        return;
    // The image's rows and columns nearest to the area, fetched once.
    auto nearest = [](int32_t x, int32_t lo, int32_t end) { return std::clamp(x, lo, end - 1); };
    const dng_rect& a = dst.area;
    const dng_rect& b = bounds_;
    // edge is the block of image rows and columns nearest the area. With bounds rows 0…99 and area
    // rows 120…129, edge holds only row 99.
    const dng_rect edge(nearest(a.t, b.t, b.b), nearest(a.l, b.l, b.r), nearest(a.b - 1, b.t, b.b) + 1,
                        nearest(a.r - 1, b.l, b.r) + 1);
    // Both the buffer size and the layout are unpadded, so the vector fits the buffer exactly.
    std::vector<uint8_t> bytes(dng_pixel_buffer::buffer_size(dst.pixel_type, edge.size(), dst.planes, false));
    dng_pixel_buffer near;
    near.set_interleaved(edge, dst.plane, dst.planes, dst.pixel_type, bytes.data(), false);
    get(near, edge_none);
    // Each destination pixel copies the edge pixel at its clamped row and column.
    for (int32_t row = a.t; row < a.b; ++row)
        for (int32_t col = a.l; col < a.r; ++col)
            for (uint32_t p = dst.plane; p < dst.plane + dst.planes; ++p)
                std::memcpy(dst.dirty_pixel(row, col, p),
                            near.const_pixel(nearest(row, b.t, b.b), nearest(col, b.l, b.r), p), dst.pixel_size);
}

void dng_image::put(const dng_pixel_buffer& src)
{
    // An area outside the bounds writes nothing. The clipped part goes through a tile buffer
    // acquired with dirty set.
    const dng_rect inner = src.area & bounds_;
    if (inner.is_empty())
        return;
    dng_tile_buffer tile;
    acquire_tile_buffer(tile, inner, true);
    tile.copy_area(src, inner, src.plane, src.plane, src.planes);
    release_tile_buffer(tile);
}

dng_simple_image::dng_simple_image(const dng_rect& bounds, uint32_t planes, uint32_t pixel_type,
                                   dng_memory_allocator& allocator)
    : dng_image(bounds, planes, pixel_type)
{
    // The block is unpadded and sized for the bounds, and buffer_ lays out over it from plane 0.
    uint64_t bytes = dng_pixel_buffer::buffer_size(pixel_type, bounds.size(), planes, false);
    memory_ = allocator.allocate(bytes);
    buffer_.set_interleaved(bounds, 0, planes, pixel_type, memory_->buffer(), false);
}

dng_simple_image::~dng_simple_image() = default;

void dng_simple_image::set_pixel_type(uint32_t type)
{
    // The block is not reallocated, so only a type with the same sample size is allowed. Stored
    // bytes are then read as the new type without conversion.
    if (tiff_type_size(type) != tiff_type_size(pixel_type_))
        dng_throw_program_error("Pixel size change");
    dng_image::set_pixel_type(type);
    // buffer_ must carry the new type too, or its copies would convert by the old one.
    buffer_.pixel_type = type;
}

void dng_simple_image::acquire_tile_buffer(dng_tile_buffer& buffer, const dng_rect& area, bool dirty) const
{
    // Tile buffers are windows straight into the block. The base release does nothing, so writes
    // land in place.
    dng_window_into(buffer_, buffer, area, dirty);
}
