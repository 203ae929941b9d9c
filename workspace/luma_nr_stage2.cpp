#include "workspace/luma_nr_stage2.h"

#include <cmath>
#include <cstdint>

#include "platform/dispatch/parallel_runner.h"
#include "platform/sysinfo/sysinfo.h"
#include "primitives/dispatch/prim_memory.h"
#include "primitives/dispatch/prim_status.h"
#include "primitives/filters/prim_filter_wiener.h"
#include "primitives/image/prim_image_arith.h"
#include "primitives/image/prim_image_memory.h"
#include "primitives/image/prim_image_pointwise.h"
#include "workspace/plane_rows.h"
#include "workspace/workspace_status.h"

namespace {

// A work buffer from prim_vec_malloc_u8, released on every path.
class work_buffer {
public:
    explicit work_buffer(int32_t bytes) : data_(bytes > 0 ? prim_vec_malloc_u8(bytes) : nullptr) { }
    work_buffer(const work_buffer&) = delete;
    work_buffer& operator=(const work_buffer&) = delete;
    ~work_buffer() { prim_vec_free(data_); }
    uint8_t* get() const { return data_; }

private:
    uint8_t* data_;
};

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
    const prim_size size = interior(*p1, frame);
    const prim_size mask{2, 2};
    int32_t bytes = 0;
    prim_status st = prim_filter_wiener_buffer_size(size, mask, 1, &bytes);
    if (st != prim_status_ok)
        return st;
    work_buffer buffer1(bytes), buffer2(bytes);
    if (!buffer1.get() || !buffer2.get())
        return workspace_status_memory;
    const region r1 = inset_region(*p1, frame), r2 = inset_region(*p2, frame), r3 = inset_region(*p3, frame);
    const prim_point before{0, 0}; // the sample, its left, upper and upper-left neighbours
    const prim_point after{1, 1};  // the sample, its right, lower and lower-right neighbours

    float level = noise;
    if (level == 0.0f && multiplier != 1.0f) {
        st = prim_filter_wiener_f32(r1.origin, r1.step, r2.origin, r2.step, size, mask, before, &level, buffer1.get());
        if (st != prim_status_ok)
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

    st = prim_add_inplace_f32(r2.origin, r2.step, r3.origin, r3.step, size);
    if (st != prim_status_ok)
        return st;
    if (blend == 1.0f)
        return prim_mul_const_f32(r3.origin, r3.step, 0.5f, r1.origin, r1.step, size);
    st = prim_mul_const_inplace_f32(0.5f, r3.origin, r3.step, size);
    if (st != prim_status_ok)
        return st;
    return prim_alpha_comp_const_inplace_f32(r3.origin, r3.step, r1.origin, r1.step, size, blend, 1.0f - blend,
                                             prim_alpha_op_plus);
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
    work_buffer buffer(bytes);
    prim_copy_f32(source->data, static_cast<int32_t>(source->step), destination->data,
                  static_cast<int32_t>(destination->step),
                  {static_cast<int32_t>(source->width), static_cast<int32_t>(source->height)});
    if (size.width == 0)
        return prim_status_bad_size;
    const region s = inset_region(*source, k), d = inset_region(*destination, k);
    return prim_filter_wiener_f32(s.origin, s.step, d.origin, d.step, size, mask, {anchor, anchor}, &noise,
                                  buffer.get());
}
