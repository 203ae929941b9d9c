/*
 * Labels the 4-connected regions of a float image with an explicit-stack flood fill during one
 * raster scan, and overwrites each small region with the marker value in place. A size query comes
 * first so the caller can allocate the work buffer. The buffer is carved from a 64-byte aligned
 * start into the fill stack, one label per pixel and one kind byte per label. A region is filled
 * as soon as its first pixel is met. Its other pixels are overwritten later, when the scan reaches
 * them and reads their label's kind.
 */
#include "primitives/filters/prim_filter_speckle.h"

#include <cmath>
#include <cstring>

#include "primitives/dispatch/prim_levels.h"
#include "primitives/image/prim_image_strips.h"

PRIM_LEVEL_BEGIN

using namespace prim_strips;

namespace {

// One pending pixel of the fill; its 8 bytes are the stack's share of the 13 bytes a pixel that
// the size query counts.
struct stack_entry {
    int32_t x, y;
};

} // namespace

prim_status prim_mark_speckles_buffer_size(prim_size size, int32_t data_type, int32_t channels, int32_t* buffer_size)
{
    if (!buffer_size)
        return prim_status_null_pointer;
    if (size.width < 1 || size.height < 1)
        return prim_status_bad_size;
    if (data_type != prim_type_u8 && data_type != prim_type_u16 && data_type != prim_type_s16 &&
        data_type != prim_type_f32)
        return prim_status_bad_data_type;
    if (channels != 1)
        return prim_status_channel_count;
    // 13 bytes a pixel (stack 8, label 4, region kind 1) and the alignment.
    return (kv::byte_count(uint64_t(size.width)) * uint64_t(size.height) * 13 + 64).store(buffer_size);
}

prim_status prim_mark_speckles_f32(float* srcdst, int32_t step, prim_size size, int32_t max_speckle_size, int32_t norm,
                                   uint8_t* buffer, float speckle_value, float max_diff)
{
    if (!srcdst || !buffer)
        return prim_status_null_pointer;
    if (size.width < 1 || size.height < 1)
        return prim_status_bad_size;
    if (norm != prim_norm_abs)
        return prim_status_bad_norm;

    const int64_t w = size.width, h = size.height, n = w * h;
    // Rounds the start up to the next multiple of 64; the 64 spare bytes in the size query cover
    // the at most 63 skipped.
    uint8_t* base = buffer + ((64 - (reinterpret_cast<uintptr_t>(buffer) & 63)) & 63);
    auto* stack = reinterpret_cast<stack_entry*>(base);
    auto* labels = reinterpret_cast<uint32_t*>(base + 8 * n);
    uint8_t* kinds = base + 12 * n;
    // Label 0 means unvisited, so only the labels need clearing; a kind byte is read only for a
    // label whose fill has finished and stored it.
    std::memset(labels, 0, size_t(n) * 4);

    auto value = [&](int64_t x, int64_t y) -> float& { return row_of(srcdst, step, y)[x]; };
    // A neighbour joins when it is unlabelled, within the tolerance of the
    // pixel it is reached from (a NaN on either side fails) and not a marker.
    auto joins = [&](float from, int64_t x, int64_t y) {
        if (labels[y * w + x] != 0)
            return false;
        const float v = value(x, y);
        return std::fabs(from - v) <= max_diff && v != speckle_value;
    };

    uint32_t next_label = 1;
    for (int64_t y = 0; y < h; ++y) {
        for (int64_t x = 0; x < w; ++x) {
            float& v = value(x, y);
            if (v == speckle_value)
                continue;
            const uint32_t label = labels[y * w + x];
            if (label != 0) {
                if (kinds[label - 1] == 1)
                    v = speckle_value;
                continue;
            }
            const uint32_t l = next_label++;
            labels[y * w + x] = l;
            int64_t top = 0, count = 1;
            // Each pixel is labelled as it is pushed, so none is pushed twice and the stack never
            // holds more than n entries.
            stack[top++] = {int32_t(x), int32_t(y)};
            while (top > 0) {
                const stack_entry q = stack[--top];
                // Tolerance is measured against the pixel a neighbour is reached from, not against
                // the seed, so with max_diff 1 the values 1, 2, 3 in a row form one region.
                const float from = value(q.x, q.y);
                const int64_t nx[4] = {q.x + 1, q.x - 1, q.x, q.x};
                const int64_t ny[4] = {q.y, q.y, q.y - 1, q.y + 1};
                const bool ok[4] = {q.x<w - 1, q.x> 0, q.y > 0, q.y < h - 1};
                for (int k = 0; k < 4; ++k) {
                    if (!ok[k] || !joins(from, nx[k], ny[k]))
                        continue;
                    labels[ny[k] * w + nx[k]] = l;
                    stack[top++] = {int32_t(nx[k]), int32_t(ny[k])};
                    ++count;
                }
            }
            // Only the seed is overwritten here; the branch above overwrites the rest of the
            // region as the scan reaches it. A region of exactly max_speckle_size pixels still
            // counts as a speckle.
            if (count > max_speckle_size) {
                kinds[l - 1] = 0;
            } else {
                kinds[l - 1] = 1;
                v = speckle_value;
            }
        }
    }
    return prim_status_ok;
}

PRIM_LEVEL_END

PRIM_DISPATCHED(prim_status, prim_mark_speckles_buffer_size,
                (prim_size size, int32_t data_type, int32_t channels, int32_t* buffer_size),
                (size, data_type, channels, buffer_size))
PRIM_DISPATCHED(prim_status, prim_mark_speckles_f32,
                (float* srcdst, int32_t step, prim_size size, int32_t max_speckle_size, int32_t norm, uint8_t* buffer,
                 float speckle_value, float max_diff),
                (srcdst, step, size, max_speckle_size, norm, buffer, speckle_value, max_diff))
