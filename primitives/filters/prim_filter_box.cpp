#include "primitives/filters/prim_filter_box.h"

#include <algorithm>
#include <limits>

void prim_filter_box_work_sizes(prim_size size, prim_size mask, int32_t data_type, int32_t channels, int64_t areas[4])
{
    // Exact in 128 bits: every term is a product of a few int32 sides.
    using wide = unsigned __int128;
    const wide w = static_cast<uint32_t>(size.width), h = static_cast<uint32_t>(size.height);
    const wide mw = static_cast<uint32_t>(mask.width), mh = static_cast<uint32_t>(mask.height);
    const wide c = static_cast<uint32_t>(channels);
    const wide e = data_type == prim_type_f32 ? 4 : (data_type == prim_type_u16 || data_type == prim_type_s16) ? 2 : 1;
    const wide ax = (mw - 1) / 2, ay = (mh - 1) / 2;
    const wide rx = mw - 1 - ax, by = mh - 1 - ay;
    const wide wb = w + mw - 1, hb = h + mh - 1;
    // The image is less than twice the mask in some direction.
    const bool small = w + 1 <= 2 * mw || h + 1 <= 2 * mh;
    const bool float_one = data_type == prim_type_f32 && channels == 1;

    const wide t = 2 * wb * (ay + 2 * by) + (mh == 2 ? wb : 0) + 2 * hb * (ax + 2 * rx) + (mw == 2 ? hb : 0);
    const wide a = 4 * c * t;
    const wide b = (w + mw + 3) * (channels == 1 ? 4 : 16);
    const wide rows = c * w * (ay + 1) * e + 64;
    wide cc;
    if (small)
        cc = std::max(rows, e * c * wb * hb);
    else if (float_one)
        cc = ((w + 3) & ~wide{3}) * mh * 4 + 64;
    else
        cc = rows;
    const wide d = (!small && float_one) ? 0 : 8 * (ay + 1);

    const wide cap = std::numeric_limits<int64_t>::max();
    const wide parts[4] = {a, b, cc, d};
    for (int i = 0; i < 4; ++i)
        areas[i] = static_cast<int64_t>(std::min(parts[i], cap));
}
