#include "workspace/luma_nr_stage2.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/dispatch/parallel_runner.h"
#include "platform/sysinfo/sysinfo.h"
#include "primitives/dispatch/owned_buffer.h"
#include "primitives/dispatch/prim_memory.h"
#include "primitives/dispatch/prim_status.h"
#include "primitives/filters/prim_filter_wiener.h"
#include "primitives/image/prim_image_arith.h"
#include "primitives/image/prim_image_memory.h"
#include "primitives/image/prim_image_pointwise.h"
#include "workspace/nr_kernels.h"
#include "workspace/workspace_status.h"

namespace {

// A work buffer of the filter, released on every path; null when the
// size is not positive.
using work_buffer = kv::owned_buffer<uint8_t, kv::release_with_prim_free>;

// The region of a plane that starts `inset` samples in from the top-left
// corner and ends `inset` samples before the other two edges.
struct region {
    float* origin = nullptr;
    int32_t step = 0;
};

region inset_region(const float_plane& p, uint64_t inset)
{
    return {p.row(inset) + inset, static_cast<int32_t>(p.step)};
}

// Whether a window that keeps `inset` samples from every edge has no
// interior in the plane: the smoothing step then leaves the plane as it is.
bool no_interior(const float_plane& p, uint64_t inset)
{
    return p.width <= 2 * inset || p.height <= 2 * inset;
}

// The interior size, or a size of 0 when the plane is too small or too
// large for the primitives.
prim_size interior(const float_plane& p, uint64_t inset)
{
    const uint64_t both = 2 * inset;
    if (p.width <= both || p.height <= both || p.width - both > INT32_MAX || p.height - both > INT32_MAX ||
        p.step > INT32_MAX || p.step < 1)
        return {0, 0};
    return {static_cast<int32_t>(p.width - both), static_cast<int32_t>(p.height - both)};
}

// The filter addresses rows in whole floats and needs each row's samples
// inside the step.
bool rows_in_whole_floats(const float_plane& p)
{
    return p.step > 0 && p.step % 4 == 0 && static_cast<uint64_t>(p.step / 4) >= p.width;
}

// An estimate the filter would refuse is made usable. Not a number (a
// constant block) asks for a fresh estimate from the next pass's own block.
// On a nearly constant block the window deviations are rounding residue of
// about the size of the squared range, so the level relative to that range
// can reach 1 or more: held just below 1, the passes then take the window
// means, which on such a block are the block's own values.
float known_level(float level)
{
    if (!(level >= 0.0f))
        return 0.0f;
    constexpr float largest_level = 0.99999994f; // the float just below 1
    return level < 1.0f ? level : largest_level;
}

} // namespace

int32_t luminance_nr_stage2(const float_plane* p1, const float_plane* p2, const float_plane* p3, float noise,
                            float blend, float multiplier)
{
    if (!p1 || !p2 || !p3 || !p1->data || !p2->data || !p3->data)
        return workspace_status_memory;
    constexpr uint64_t frame = 2;
    if (no_interior(*p1, frame))
        return prim_status_ok;
    const prim_size size = interior(*p1, frame);
    const prim_size mask{2, 2};
    int32_t bytes = 0;
    prim_status st = prim_filter_wiener_buffer_size(size, mask, 1, &bytes);
    if (st != prim_status_ok)
        return st;
    work_buffer buffer1(prim_vec_malloc_u8(bytes)), buffer2(prim_vec_malloc_u8(bytes));
    if (!buffer1.get() || !buffer2.get())
        return workspace_status_memory;
    const region r1 = inset_region(*p1, frame), r2 = inset_region(*p2, frame), r3 = inset_region(*p3, frame);
    const prim_point before{0, 0}; // the sample, its left, upper and upper-left neighbours
    const prim_point after{1, 1};  // the sample, its right, lower and lower-right neighbours

    float level = noise;
    if (level == 0.0f && multiplier != 1.0f) {
        // Only the estimate is wanted here (the pass's output would be
        // overwritten by the first window's): the filter's own estimation,
        // without its filter pass, when the planes pass the filter's checks;
        // otherwise the estimating pass itself reports why not.
        if (rows_in_whole_floats(*p1) && rows_in_whole_floats(*p2))
            level = nr_wiener_estimate(r1.origin, r1.step, size, mask, before, buffer1.get());
        else if ((st = prim_filter_wiener_f32(r1.origin, r1.step, r2.origin, r2.step, size, mask, before, &level,
                                              buffer1.get())) != prim_status_ok)
            return st;
        level = known_level(multiplier * level);
    }
    prim_status st1 = prim_status_ok, st2 = prim_status_ok;
    auto first = [&] {
        st1 = prim_filter_wiener_f32(r1.origin, r1.step, r2.origin, r2.step, size, mask, before, &level, buffer1.get());
    };
    // Levels this small ask the filter for an estimate.
    constexpr float estimate_below = 1.1920929e-7f;
    if (std::fabs(level) >= estimate_below) {
        // With the level known the two windows are independent: side by side,
        // each with its own buffer and its own copy of the level.
        float level2 = level;
        const int threaded = kv::sysinfo::worker_thread_count() > 1 ? 1 : 0;
        kv::dispatch::run_bands(2, threaded, [&](int i) {
            if (i == 0)
                first();
            else
                st2 = prim_filter_wiener_f32(r1.origin, r1.step, r3.origin, r3.step, size, mask, after, &level2,
                                             buffer2.get());
        });
    } else {
        // The first window estimates the level and the second one uses it.
        first();
        level = known_level(level);
        if (st1 == prim_status_ok)
            st2 = prim_filter_wiener_f32(r1.origin, r1.step, r3.origin, r3.step, size, mask, after, &level,
                                         buffer2.get());
    }
    if (st1 != prim_status_ok)
        return st1;
    if (st2 != prim_status_ok)
        return st2;

    // The combination is the same arithmetic for every sample: row bands on
    // all threads give the bytes of one pass over the whole interior.
    const int threads = std::max(1, std::min(kv::sysinfo::worker_thread_count(), size.height));
    const int32_t band_rows = (size.height + threads - 1) / threads;
    const int bands = (size.height + band_rows - 1) / band_rows;
    std::vector<prim_status> band_status(static_cast<size_t>(bands), prim_status_ok);
    kv::dispatch::run_bands(bands, bands - 1, [&](int i) {
        const int32_t first = i * band_rows;
        const prim_size part{size.width, std::min(band_rows, size.height - first)};
        float* o1 = kv::row_of(r1.origin, r1.step, first);
        float* o2 = kv::row_of(r2.origin, r2.step, first);
        float* o3 = kv::row_of(r3.origin, r3.step, first);
        prim_status b = prim_add_inplace_f32(o2, r2.step, o3, r3.step, part);
        if (b == prim_status_ok && blend == 1.0f)
            b = prim_mul_const_f32(o3, r3.step, 0.5f, o1, r1.step, part);
        else if (b == prim_status_ok) {
            b = prim_mul_const_inplace_f32(0.5f, o3, r3.step, part);
            if (b == prim_status_ok)
                b = prim_alpha_comp_const_inplace_f32(o3, r3.step, o1, r1.step, part, blend, 1.0f - blend,
                                                      prim_alpha_op_plus);
        }
        band_status[static_cast<size_t>(i)] = b;
    });
    for (prim_status b : band_status)
        if (b != prim_status_ok)
            return b;
    return prim_status_ok;
}

int32_t color_nr_filter(const float_plane* source, const float_plane* destination, uint32_t k, float noise)
{
    if (!source || !destination || !source->data || !destination->data)
        return workspace_status_memory;
    if (source->width > INT32_MAX || source->height > INT32_MAX || source->step > INT32_MAX ||
        destination->step > INT32_MAX)
        return prim_status_bad_size;
    const int32_t anchor = static_cast<int32_t>((k - 1) / 2);
    const prim_size size = interior(*source, k);
    const prim_size mask{static_cast<int32_t>(k), static_cast<int32_t>(k)};
    int32_t bytes = 0;
    if (prim_filter_wiener_buffer_size(size, mask, 1, &bytes) != prim_status_ok)
        bytes = 0;
    work_buffer buffer(prim_vec_malloc_u8(bytes));
    const int32_t ss = static_cast<int32_t>(source->step), ds = static_cast<int32_t>(destination->step);
    const prim_size whole{static_cast<int32_t>(source->width), static_cast<int32_t>(source->height)};
    auto copy = [&](int32_t x, int32_t y, prim_size part) {
        if (part.width > 0 && part.height > 0)
            prim_copy_f32(kv::row_of(source->data, ss, y) + x, ss, kv::row_of(destination->data, ds, y) + x, ds, part);
    };
    if (size.width == 0) {
        copy(0, 0, whole);
        return no_interior(*source, k) ? prim_status_ok : prim_status_bad_size;
    }
    const region s = inset_region(*source, k), d = inset_region(*destination, k);
    if (!buffer.get()) {
        copy(0, 0, whole);
        return prim_filter_wiener_f32(s.origin, s.step, d.origin, d.step, size, mask, {anchor, anchor}, &noise,
                                      nullptr);
    }
    // The frame of k samples is the source's; the interior is the filter's,
    // or, should the filter refuse, the source's too.
    const int32_t kk = static_cast<int32_t>(k);
    copy(0, 0, {whole.width, kk});
    copy(0, whole.height - kk, {whole.width, kk});
    copy(0, kk, {kk, size.height});
    copy(whole.width - kk, kk, {kk, size.height});
    const prim_status st =
        prim_filter_wiener_f32(s.origin, s.step, d.origin, d.step, size, mask, {anchor, anchor}, &noise, buffer.get());
    if (st != prim_status_ok)
        copy(kk, kk, size);
    return st;
}
