#pragma once
// Replicated borders of 8-, 16- and 32-bit images with three or four
// channels and of 16- and 32-bit one-channel images (the one-channel 8-bit
// form is in prim_image_border.h): the source is placed at row `top`, column
// `left` of a larger destination and every border pixel takes the value of
// the nearest source pixel. Pixels move as bit patterns; the f32 names are
// second entries of the 32-bit forms. Every C entry is dispatched; the
// float window copy at the end (kv::copy_replicated_window) is compiled once.
//
// Arguments: (source, source step, source size, destination, destination step, destination size,
// top, left). Checks in order: prim_status_null_pointer a null pointer; prim_status_bad_step a step
// below 1; prim_status_bad_size a side below 1, top or left below 0, or the source not fitting the
// destination (64-bit sums). Nothing is written on an error.
//
// A source pointer equal to the destination pointer means the image already
// lies inside the bordered buffer: the pointer is the image's first pixel,
// the buffer starts top rows and left pixels before it, the destination step
// is the buffer's and the source step is neither used nor tested; only the
// border is written.
#include <cstdint>

#include "primitives/dispatch/prim_status.h"
#include "primitives/dispatch/prim_types.h"
#include "primitives/image/prim_plane_view.h"

#define PRIM_REPLICATE_ARGS                                                                                            \
    const void *src, int32_t src_step, prim_size src_size, void *dst, int32_t dst_step, prim_size dst_size,            \
        int32_t top, int32_t left

extern "C" {

prim_status prim_copy_replicate_border_c3_u8(PRIM_REPLICATE_ARGS);
prim_status prim_copy_replicate_border_c4_u8(PRIM_REPLICATE_ARGS);
prim_status prim_copy_replicate_border_16(PRIM_REPLICATE_ARGS);
prim_status prim_copy_replicate_border_c3_16(PRIM_REPLICATE_ARGS);
prim_status prim_copy_replicate_border_c4_16(PRIM_REPLICATE_ARGS);
prim_status prim_copy_replicate_border_32(PRIM_REPLICATE_ARGS);
prim_status prim_copy_replicate_border_c3_32(PRIM_REPLICATE_ARGS);
prim_status prim_copy_replicate_border_c4_32(PRIM_REPLICATE_ARGS);
prim_status prim_copy_replicate_border_f32(PRIM_REPLICATE_ARGS);
prim_status prim_copy_replicate_border_c3_f32(PRIM_REPLICATE_ARGS);
prim_status prim_copy_replicate_border_c4_f32(PRIM_REPLICATE_ARGS);

} // extern "C"

namespace kv {

// The window of `into`'s size whose first pixel is (x0, y0) of a float
// plane (negative above and left of it), with the plane's edge pixels
// replicated wherever the window leaves the plane, even entirely: the
// bordered tile a tiled stage filters.
void copy_replicated_window(const plane_view<float>& source, int64_t x0, int64_t y0, const plane_view<float>& into);

} // namespace kv
