#pragma once
// Internal to primitives/filters: the bordered blocks of the neighbourhood
// filters (median, bilateral). A block is a rectangle of the image extended
// beyond its edges: sides whose in-memory flag is set are read from the
// memory around the image, the others follow the border kind, applied to the
// image together with its in-memory sides. Every filter builds only thin
// strips along the edges this way and reads its interior straight from the
// source.
#include <cstdint>

#include "primitives/dispatch/prim_types.h"

namespace prim_filter_detail {

// A one-channel float image with the border rule that extends it.
struct bordered_source {
    const float* image;  // pixel (0, 0)
    int64_t step;        // bytes
    int32_t width, height;
    int32_t border;      // kind in the low four bits plus the in-memory flags
    float value;         // the constant kind's value
};

// Writes rows [y0, y0 + rows) and columns [x0, x0 + cols) of the extended
// image (coordinates relative to the image's pixel (0, 0), negative above
// and left of it) into dst, rows back to back with dst_step bytes. The block
// must overlap the image together with its in-memory sides.
void build_bordered_block(const bordered_source& s, int64_t y0, int64_t x0, int32_t rows,
                          int32_t cols, float* dst, int64_t dst_step);

// Rows of `width` floats, copied row by row (bit patterns).
void copy_rows_f32(const float* src, int64_t src_step, float* dst, int64_t dst_step,
                   int32_t width, int32_t rows);

inline const float* row_at(const float* p, int64_t step, int64_t y)
{
    return reinterpret_cast<const float*>(reinterpret_cast<const unsigned char*>(p) + y * step);
}
inline float* row_at(float* p, int64_t step, int64_t y)
{
    return reinterpret_cast<float*>(reinterpret_cast<unsigned char*>(p) + y * step);
}

inline int64_t up32(int64_t x)
{
    return (x + 31) & ~int64_t{31};
}

// The border word's kind and flags.
inline int32_t border_kind(int32_t border)
{
    return border & 0xF;
}
inline bool in_mem(int32_t border, int32_t flag)
{
    return (border & flag) != 0;
}

} // namespace prim_filter_detail
