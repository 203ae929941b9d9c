// Float images whose rows lie off the float grid: most routines take any
// byte step, the others step by whole samples from a first pixel that may
// lie anywhere. Each routine gives the bytes it gives on the same samples in
// rows on the grid, at every level (and reads and writes such rows without
// undefined behaviour, which the sanitizer build checks).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "primitives/dispatch/testing/prim_level_testing.h"
#include "primitives/image/prim_image_arith.h"
#include "primitives/image/prim_image_gamma.h"
#include "primitives/image/prim_image_pointwise.h"
#include "primitives/image/prim_image_reduce_bits.h"
#include "primitives/image/prim_image_stats.h"
#include "primitives/image/prim_image_twist.h"

namespace {

constexpr int32_t width = 37, height = 5;

// Rows of `width` samples of `sample` bytes, `extra` bytes of gap after each
// row and the first row `offset` bytes into the block.
struct layout {
    int32_t extra, offset;
};

struct byte_rows {
    int32_t sample, step;
    size_t offset;
    std::vector<unsigned char> mem;

    byte_rows(int32_t sample_, layout l, uint32_t seed)
        : sample(sample_), step(width * sample_ + l.extra), offset(size_t(l.offset)),
          mem(offset + size_t(step) * height + 16, 0x5A)
    {
        uint32_t s = seed * 2654435761u + 1;
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width && sample == 4; ++x) {
                s = s * 1664525u + 1013904223u;
                const float v = 0.02f + 0.96f * float(s >> 8) / float(1u << 24);
                std::memcpy(row(y) + 4 * x, &v, 4);
            }
    }
    unsigned char* row(int32_t y) { return mem.data() + offset + size_t(y) * step; }
    float* floats() { return reinterpret_cast<float*>(row(0)); }
    // The samples of every row, gaps left out.
    std::vector<unsigned char> samples()
    {
        std::vector<unsigned char> out;
        for (int32_t y = 0; y < height; ++y)
            out.insert(out.end(), row(y), row(y) + size_t(width) * sample);
        return out;
    }
};

// Another image's layout beside l: the same when l is on the grid, else
// off it by other amounts (its step a whole number of floats when l's is).
layout beside(layout l, int32_t k)
{
    const int32_t extra = l.extra % 4 == 0 ? l.extra + 4 * k : l.extra + k;
    return l.offset == 0 ? l : layout{extra, 1 + (l.offset + k) % 3};
}

using routine = std::function<std::vector<unsigned char>(layout)>;

struct routine_case {
    const char* name;
    routine run;
    // The routine steps by the whole samples its byte steps hold: only its
    // first pixel may lie off the grid.
    bool whole_sample_steps = false;
};

const prim_size size{width, height};

std::vector<unsigned char> with_status(prim_status st, std::vector<unsigned char> bytes)
{
    bytes.insert(bytes.begin(), static_cast<unsigned char>(st));
    return bytes;
}

// One source, one destination image.
routine one_to_one(const std::function<prim_status(const float*, int32_t, float*, int32_t)>& call)
{
    return [call](layout l) {
        byte_rows src(4, l, 1), dst(4, beside(l, 1), 2);
        return with_status(call(src.floats(), src.step, dst.floats(), dst.step), dst.samples());
    };
}

// Two sources, one destination.
routine
two_to_one(const std::function<prim_status(const float*, int32_t, const float*, int32_t, float*, int32_t)>& call)
{
    return [call](layout l) {
        byte_rows a(4, l, 3), b(4, beside(l, 2), 4), dst(4, beside(l, 1), 5);
        return with_status(call(a.floats(), a.step, b.floats(), b.step, dst.floats(), dst.step), dst.samples());
    };
}

// One image in place.
routine in_place(const std::function<prim_status(float*, int32_t)>& call)
{
    return [call](layout l) {
        byte_rows img(4, l, 6);
        return with_status(call(img.floats(), img.step), img.samples());
    };
}

// Three planes into three planes (in place when `same`).
routine three_planes(const std::function<prim_status(const float* const*, int32_t, float* const*, int32_t)>& call,
                     bool same)
{
    return [call, same](layout l) {
        byte_rows s0(4, l, 7), s1(4, l, 8), s2(4, l, 9);
        byte_rows d0(4, beside(l, 1), 10), d1(4, beside(l, 1), 11), d2(4, beside(l, 1), 12);
        const float* const src[3] = {s0.floats(), s1.floats(), s2.floats()};
        float* const dst[3] = {same ? s0.floats() : d0.floats(), same ? s1.floats() : d1.floats(),
                               same ? s2.floats() : d2.floats()};
        const prim_status st = call(src, s0.step, dst, same ? s0.step : d0.step);
        std::vector<unsigned char> out;
        for (byte_rows* r : same ? std::vector<byte_rows*>{&s0, &s1, &s2} : std::vector<byte_rows*>{&d0, &d1, &d2}) {
            const std::vector<unsigned char> part = r->samples();
            out.insert(out.end(), part.begin(), part.end());
        }
        return with_status(st, out);
    };
}

// Floats to 16-bit samples of 256 levels by a dither kind.
routine reduce_bits(int32_t kind, uint32_t noise)
{
    return [kind, noise](layout l) {
        byte_rows src(4, l, 13), dst(2, beside(l, 1), 14);
        int32_t bytes = 0;
        EXPECT_EQ(prim_reduce_bits_buffer_size(1, width, noise, kind, &bytes), prim_status_ok);
        std::vector<unsigned char> buffer(size_t(bytes) + 1);
        const prim_status st = prim_reduce_bits_f32(src.floats(), src.step, reinterpret_cast<uint16_t*>(dst.row(0)),
                                                    dst.step, size, noise, kind, 256, buffer.data());
        return with_status(st, dst.samples());
    };
}

const float twist[3][4] = {{0.5f, 0.25f, 0.125f, 0.01f}, {-0.25f, 1.0f, 0.3f, 0.0f}, {0.1f, 0.2f, 0.7f, -0.02f}};

const routine_case cases[] = {
    {"mul_const", one_to_one([](const float* s, int32_t ss, float* d, int32_t ds) {
         return prim_mul_const_f32(s, ss, 1.7f, d, ds, size);
     })},
    {"mul_const in place",
     in_place([](float* p, int32_t st) { return prim_mul_const_inplace_f32(0.3f, p, st, size); })},
    {"sub", two_to_one([](const float* a, int32_t as, const float* b, int32_t bs, float* d, int32_t ds) {
         return prim_sub_f32(a, as, b, bs, d, ds, size);
     })},
    {"add", two_to_one([](const float* a, int32_t as, const float* b, int32_t bs, float* d, int32_t ds) {
         return prim_add_f32(a, as, b, bs, d, ds, size);
     })},
    {"add in place", one_to_one([](const float* s, int32_t ss, float* d, int32_t ds) {
         return prim_add_inplace_f32(s, ss, d, ds, size);
     })},
    {"add const in place",
     in_place([](float* p, int32_t st) { return prim_add_const_inplace_f32(0.5f, p, st, size); })},
    {"alpha composition", two_to_one([](const float* a, int32_t as, const float* b, int32_t bs, float* d, int32_t ds) {
         return prim_alpha_comp_const_f32(a, as, b, bs, d, ds, size, 0.3f, 0.6f, 0);
     })},
    {"threshold above, in place",
     in_place([](float* p, int32_t st) { return prim_threshold_gt_val_inplace_f32(p, st, size, 0.5f, 2.0f); })},
    {"threshold both sides", one_to_one([](const float* s, int32_t ss, float* d, int32_t ds) {
         return prim_threshold_lt_gt_val_f32(s, ss, d, ds, size, 0.3f, -1.0f, 0.7f, 3.0f);
     })},
    {"threshold both sides, in place", in_place([](float* p, int32_t st) {
         return prim_threshold_lt_gt_val_inplace_f32(p, st, size, 0.3f, -1.0f, 0.7f, 3.0f);
     })},
    {"gamma forward", three_planes([](const float* const* s, int32_t ss, float* const* d,
                                      int32_t ds) { return prim_gamma_fwd_p3_f32(s, ss, d, ds, size, 0.0f, 1.0f); },
                                   false)},
    {"gamma inverse", three_planes([](const float* const* s, int32_t ss, float* const* d,
                                      int32_t ds) { return prim_gamma_inv_p3_f32(s, ss, d, ds, size, 0.0f, 1.0f); },
                                   false)},
    {"gamma inverse in place",
     three_planes([](const float* const*, int32_t, float* const* d,
                     int32_t ds) { return prim_gamma_inv_p3_inplace_f32(d, ds, size, 0.0f, 1.0f); },
                  true)},
    {"twist", three_planes([](const float* const* s, int32_t ss, float* const* d,
                              int32_t ds) { return prim_color_twist_p3_f32(s, ss, d, ds, size, twist); },
                           false)},
    {"twist in place", three_planes([](const float* const*, int32_t, float* const* d,
                                       int32_t ds) { return prim_color_twist_p3_inplace_f32(d, ds, size, twist); },
                                    true)},
    {"reduce bits, nearest level", reduce_bits(prim_dither_none, 0)},
    {"square",
     one_to_one([](const float* s, int32_t ss, float* d, int32_t ds) { return prim_sqr_f32(s, ss, d, ds, size); }),
     true},
    {"square root in place", in_place([](float* p, int32_t st) { return prim_sqrt_inplace_f32(p, st, size); }), true},
    {"reduce bits, error diffusion", reduce_bits(prim_dither_fs, 0), true},
    {"reduce bits, error diffusion with noise", reduce_bits(prim_dither_fs, 20), true},
    {"reduce bits, three-row diffusion", reduce_bits(prim_dither_jjn, 0), true},
    {"reduce bits, three-row diffusion, other weights, with noise", reduce_bits(prim_dither_stucki, 30), true},
    {"reduce bits, ordered", reduce_bits(prim_dither_ordered, 0), true},
    {"reduce bits, ordered with noise", reduce_bits(prim_dither_ordered, 10), true},
};

TEST(PrimImageUnalignedRows, RowsOffTheFloatGridGiveTheBytesOfAlignedRows)
{
    for (const routine_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<unsigned char> aligned = c.run({12, 0});
        // Byte steps 4w + 13 and 4w + 6 put the rows at every offset from the
        // float grid in turn; a step of 4w + 12 keeps every row at the first
        // one's offset.
        std::vector<layout> layouts{layout{12, 1}, layout{12, 2}, layout{12, 3}};
        if (!c.whole_sample_steps)
            layouts.insert(layouts.end(), {layout{13, 1}, layout{6, 2}, layout{13, 3}});
        for (const layout l : layouts) {
            prim_expect_same_at_every_level([&] { return c.run(l); });
            EXPECT_EQ(c.run(l), aligned) << "extra " << l.extra << ", offset " << l.offset;
        }
    }
}

} // namespace
