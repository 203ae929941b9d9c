/*
 * Sizes the box filter's four work areas from the image size, mask, sample type and channel count.
 * Each area is a saturating byte count, capped to the int64 range before it is stored.
 */
#include "primitives/filters/prim_filter_box.h"

#include <algorithm>
#include <limits>

#include "primitives/dispatch/checked_size.h"

void prim_filter_box_work_sizes(prim_size size, prim_size mask, int32_t data_type, int32_t channels, int64_t areas[4])
{
    // Every term is a product of a few int32 sides: exact up to 2^64, where
    // the count saturates (and is capped to the areas' type below).
    using kv::byte_count;
    // Sides are widened through uint32, so every byte_count product starts from unsigned 64-bit
    // values.
    const uint64_t w = static_cast<uint32_t>(size.width), h = static_cast<uint32_t>(size.height);
    const uint64_t mw = static_cast<uint32_t>(mask.width), mh = static_cast<uint32_t>(mask.height);
    const uint64_t c = static_cast<uint32_t>(channels);
    const uint64_t e = data_type == prim_type_f32                                   ? 4
                       : (data_type == prim_type_u16 || data_type == prim_type_s16) ? 2
                                                                                    : 1;
    const uint64_t ax = (mw - 1) / 2, ay = (mh - 1) / 2;
    const uint64_t rx = mw - 1 - ax, by = mh - 1 - ay;
    const uint64_t wb = w + mw - 1, hb = h + mh - 1;
    // The image is less than twice the mask in some direction.
    const bool small = w + 1 <= 2 * mw || h + 1 <= 2 * mh;
    const bool float_one = data_type == prim_type_f32 && channels == 1;

    // Area A in elements: two strips of wb (ay + 2 by) for top and bottom and two of hb (ax + 2
    // rx) for the sides, plus one row or column for a mask side of 2. For example, a 10 x 10 image
    // with a 3 x 3 mask gives 2·12·3 + 2·12·3 = 144, which is 576 bytes for one float channel.
    const byte_count t = byte_count(2) * wb * (ay + 2 * by) + (mh == 2 ? wb : 0) + byte_count(2) * hb * (ax + 2 * rx) +
                         (mw == 2 ? hb : 0);
    const byte_count a = byte_count(4) * c * t;
    const byte_count b = byte_count(w + mw + 3) * (channels == 1 ? 4 : 16);
    const byte_count rows = byte_count(c) * w * (ay + 1) * e + 64;
    byte_count cc;
    if (small)
        cc = std::max(rows, byte_count(e) * c * wb * hb);
    else if (float_one)
        cc = byte_count((w + 3) & ~uint64_t{3}) * mh * 4 + 64;
    else
        cc = rows;
    // The ring case needs no area D; every other case counts 8 bytes per row from the top of the
    // window to the pixel.
    const byte_count d = (!small && float_one) ? 0 : 8 * (ay + 1);

    const uint64_t cap = std::numeric_limits<int64_t>::max();
    const byte_count parts[4] = {a, b, cc, d};
    for (int i = 0; i < 4; ++i)
        areas[i] = static_cast<int64_t>(std::min(parts[i].value(), cap));
}
