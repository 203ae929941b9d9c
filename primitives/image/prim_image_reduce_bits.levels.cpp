/*
 * Quantises float samples to 16-bit levels by one of five dither kinds, all built on grid, which
 * holds the level arithmetic and the two mappings from level index to output value. The entry
 * checks its arguments, rounds the steps to whole samples for the dithering kinds and dispatches.
 * Error diffusion and noisy ordered dither take their state from the caller's buffer, starting at
 * its first 64-byte boundary. noise_tables gives each pixel a threshold from two tables filled on
 * every call by identically seeded generators, and error diffusion keeps two or three rows of
 * pending error that rotate after each image row.
 */
#include "primitives/image/prim_image_reduce_bits.h"

#include <cstddef>
#include <cstring>
#include <limits>

#include "primitives/dispatch/checked_size.h"
#include "primitives/dispatch/prim_levels.h"
#include "primitives/image/prim_plane_view.h"
#include "primitives/vector/prim_vec_rand.h"

PRIM_LEVEL_BEGIN

namespace {

using kv::load_sample;
using kv::store_sample;

// Work buffer layout from its first 64-byte boundary. With noise: the
// threshold table, the index table, the two generator states, then the
// error rows; without noise the error rows alone.
constexpr int64_t table_size = 1024;
// Offsets are in bytes: 1024 floats take 4096 bytes and 1024 int16 values take 2048, and each
// generator state then gets 56 bytes.
constexpr int64_t thresholds_at = 0;
constexpr int64_t indices_at = 4096;
constexpr int64_t state_s16_at = 6144;
constexpr int64_t state_f32_at = 6200;
constexpr int64_t errors_with_noise_at = 6256;

constexpr float fs_floor = 1.1920928955078125e-07f; // 2^-23

struct grid {
    int32_t top; // L, the top level index
    float top_f, step;

    // For 256 levels top is 255 and step 1/255; for 2 levels both are 1.
    explicit grid(int32_t levels) : top(levels - 1), top_f(static_cast<float>(levels - 1)), step(1.0f / top_f) { }

    // The level of u in [0, 1] against threshold t; returns the level's
    // value and sets its index (never above the top level).
    float quantise(float u, float t, int32_t& index) const
    {
        // With 4 levels and t at half a step, u = 0.6 gives k = 1 and q = 1/3, and the remainder
        // 0.267 exceeds 0.167, so index 2 and the value 2/3 are returned.
        const int32_t k = static_cast<int32_t>(top_f * u);
        const float q = static_cast<float>(k) * step;
        if (u - q > t && k < top) {
            index = k + 1;
            return q + step;
        }
        index = k;
        return q;
    }

    uint16_t truncated(int32_t index) const { return static_cast<uint16_t>(int64_t{index} * 65535 / top); }
    uint16_t rounded(int32_t index) const
    {
        // Computes index * 65535 / top rounded to nearest with halves up: with 3 levels index 1
        // gives 32768 here, where truncated gives 32767.
        return static_cast<uint16_t>((int64_t{index} * 131070 + top) / (2 * int64_t{top}));
    }
};

inline float clamp_unit(float v)
{
    return v >= 0.0f ? (v <= 1.0f ? v : 1.0f) : 0.0f; // NaN to 0
}

struct noise_tables {
    const float* threshold = nullptr; // N, 1024 floats
    const int16_t* index = nullptr;   // I, 1024 values 0 .. 1024

    float at(int64_t x, int64_t y) const
    {
        // The index table picks a start for each column, and the threshold position moves 2 per
        // row and 1 per column from it; the masks keep both positions in 0 .. 1023, an index of
        // 1024 included.
        const int64_t i = index[x & (table_size - 1)];
        return threshold[(i + 2 * y + x) & (table_size - 1)];
    }
};

noise_tables build_tables(unsigned char* base, float low, float high)
{
    float* n = reinterpret_cast<float*>(base + thresholds_at);
    int16_t* i = reinterpret_cast<int16_t*>(base + indices_at);
    // Both generators use seed 0 and are initialised afresh in the buffer on every call, so equal
    // calls build equal tables.
    void* s16 = base + state_s16_at;
    void* f32 = base + state_f32_at;
    (void)prim_vec_rand_uniform_init_s16(s16, 0, 1024, 0);
    (void)prim_vec_rand_uniform_s16(i, table_size, s16);
    (void)prim_vec_rand_uniform_init_f32(f32, low, high, 0);
    (void)prim_vec_rand_uniform_f32(n, table_size, f32);
    return {n, i};
}

struct image_rows {
    const unsigned char* src;
    ptrdiff_t src_step;
    unsigned char* dst;
    ptrdiff_t dst_step;
    int64_t width, height;

    // Rows as bytes: the first pixel may lie off the sample grid, so samples
    // go through load_sample / store_sample.
    const unsigned char* in(int64_t y) const { return src + y * src_step; }
    unsigned char* out(int64_t y) const { return dst + y * dst_step; }
};

// ---- kind 0: nearest level ----

void reduce_none(const image_rows& img, const grid& g)
{
    // Half a step makes this plain rounding to the nearest level; with 256 levels index 128 is
    // stored as 128 * 65535 / 255 = 32896.
    const float t = g.step * 0.5f;
    for (int64_t y = 0; y < img.height; ++y) {
        const unsigned char* s = img.in(y);
        unsigned char* d = img.out(y);
        for (int64_t x = 0; x < img.width; ++x) {
            int32_t index;
            g.quantise(clamp_unit(load_sample<float>(s, x)), t, index);
            store_sample(d, x, g.truncated(index));
        }
    }
}

// ---- kind 4: ordered dither ----

struct bayer {
    float m[4][4];
    constexpr bayer() : m{}
    {
        // The cells divided by 15 give 0 to 1, later scaled by one level step, so cell 0 steps up
        // on any positive remainder and cell 15 needs a remainder above a whole step.
        constexpr int j[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                m[r][c] = static_cast<float>(j[r][c]) / 15.0f;
    }
};
constexpr bayer bayer_matrix;

template <bool with_noise>
void reduce_ordered(const image_rows& img, const grid& g, const noise_tables& n)
{
    for (int64_t y = 0; y < img.height; ++y) {
        const unsigned char* s = img.in(y);
        unsigned char* d = img.out(y);
        const float* m = bayer_matrix.m[y & 3];
        for (int64_t x = 0; x < img.width; ++x) {
            int32_t index;
            if constexpr (with_noise) {
                // The noise lies in -amount .. amount, so the threshold can drop below zero, and
                // then any non-negative remainder steps up while k is below top.
                g.quantise(clamp_unit(load_sample<float>(s, x)), (m[x & 3] + n.at(x, y)) * g.step, index);
                store_sample(d, x, g.rounded(index));
            } else {
                g.quantise(clamp_unit(load_sample<float>(s, x)), m[x & 3] * g.step, index);
                store_sample(d, x, g.truncated(index));
            }
        }
    }
}

// ---- kinds 1 to 3: error diffusion ----

struct jjn_weights {
    float a[5], b[5], c[2], scale;
};
// The weights sum to 48 for the first set (13 + 23 + 12) and to 42 for Stucki (10 + 20 + 12);
// scale is the reciprocal.
constexpr jjn_weights jjn{{1, 3, 5, 3, 1}, {3, 5, 7, 5, 3}, {5, 7}, 0.020833334f};
constexpr jjn_weights stucki{{1, 2, 4, 2, 1}, {2, 4, 8, 4, 2}, {4, 8}, 0.023809524f};

// The diffused error at column x (rows: a two up, b one up, c current).
inline float gathered(const float* a, const float* b, const float* c, int64_t x, const jjn_weights& w)
{
    // Reads two columns either side of x in a and b, and two to the left in c, so each error row
    // needs two guard entries on each side.
    const float t0 = (w.a[0] * a[x - 2] + w.b[0] * b[x - 2]) + w.c[0] * c[x - 2];
    const float t1 = (w.a[1] * a[x - 1] + w.b[1] * b[x - 1]) + w.c[1] * c[x - 1];
    const float t2 = w.a[2] * a[x] + w.b[2] * b[x];
    const float t3 = w.a[3] * a[x + 1] + w.b[3] * b[x + 1];
    return ((t0 + t1) + (t2 + t3)) + (w.a[4] * a[x + 2] + w.b[4] * b[x + 2]);
}

// One pixel of error diffusion: output and the error it passes on.
template <int kind>
inline uint16_t diffuse_pixel(float u, float t, const grid& g, float& error)
{
    constexpr float floor = kind == prim_dither_fs ? fs_floor : 0.0f;
    if (u >= 1.0f) {
        error = 0.0f;
        return 65535;
    }
    // The test is negated so that NaN, which fails every comparison, also lands here.
    if (!(u >= floor)) { // below the floor, or NaN
        error = 0.0f;
        return 0;
    }
    int32_t index;
    // The error is taken against the quantised level, not the output sample, and is written
    // straight into the caller's current error row.
    error = u - g.quantise(u, t, index);
    return kind == prim_dither_fs ? g.rounded(index) : g.truncated(index);
}

template <int kind, bool with_noise>
void reduce_diffused(const image_rows& img, const grid& g, const noise_tables& n, float* errors)
{
    const int64_t w = img.width;
    const float half = g.step * 0.5f;
    if constexpr (kind == prim_dither_fs) {
        // Two rows of w + 2 floats, each with one guard either side: prev spans errors[0 .. w+1]
        // and cur spans errors[w+2 .. 2w+3]; the guards are never written, so they stay zero
        // across swaps.
        const int64_t count = 2 * w + 4;
        for (int64_t i = 0; i < count; ++i)
            errors[i] = 0.0f;
        float* prev = errors + 1;
        float* cur = errors + w + 3;
        for (int64_t y = 0; y < img.height; ++y) {
            const unsigned char* s = img.in(y);
            unsigned char* d = img.out(y);
            for (int64_t x = 0; x < w; ++x) {
                // Gathers 3/16 from above right, 5/16 from above, 1/16 from above left and 7/16
                // from the left. cur[x - 1] was written one pixel earlier, so the stale values
                // left in cur by the swap are never read.
                const float e = (((3.0f * prev[x + 1] + 5.0f * prev[x]) + prev[x - 1]) + 7.0f * cur[x - 1]) * 0.0625f;
                const float t = with_noise ? n.at(x, y) : half;
                store_sample(d, x, diffuse_pixel<kind>(load_sample<float>(s, x) + e, t, g, cur[x]));
            }
            float* const swap = prev;
            prev = cur;
            cur = swap;
        }
    } else {
        const jjn_weights& wt = kind == prim_dither_jjn ? jjn : stucki;
        // Three rows of w + 4 floats with two guards each side: a from errors + 2, b from errors +
        // w + 6 and c from errors + 2w + 10.
        const int64_t count = 3 * w + 12;
        for (int64_t i = 0; i < count; ++i)
            errors[i] = 0.0f;
        float* a = errors + 2;
        float* b = errors + w + 6;
        float* c = errors + 2 * w + 10;
        for (int64_t y = 0; y < img.height; ++y) {
            const unsigned char* s = img.in(y);
            unsigned char* d = img.out(y);
            for (int64_t x = 0; x < w; ++x) {
                const float u = load_sample<float>(s, x) + gathered(a, b, c, x, wt) * wt.scale;
                const float t = with_noise ? n.at(x, y) : half;
                store_sample(d, x, diffuse_pixel<kind>(u, t, g, c[x]));
            }
            // The oldest row becomes the current one; its old values are overwritten from the left
            // before gathered reads them.
            float* const oldest = a;
            a = b;
            b = c;
            c = oldest;
        }
    }
}

template <int kind>
void run_diffused(const image_rows& img, const grid& g, uint32_t noise, void* buffer)
{
    unsigned char* base = kv::align_up(static_cast<unsigned char*>(buffer), 64);
    if (noise == 0) {
        reduce_diffused<kind, false>(img, g, {}, reinterpret_cast<float*>(base));
        return;
    }
    // Thresholds spread over +-noise percent of a step around half a step.
    const float low = static_cast<float>(50 - static_cast<int32_t>(noise)) * g.step / 100.0f;
    const float high = static_cast<float>(50 + static_cast<int32_t>(noise)) * g.step / 100.0f;
    const noise_tables n = build_tables(base, low, high);
    reduce_diffused<kind, true>(img, g, n, reinterpret_cast<float*>(base + errors_with_noise_at));
}

} // namespace

prim_status prim_reduce_bits_f32(const float* src, int32_t src_step, uint16_t* dst, int32_t dst_step, prim_size size,
                                 uint32_t noise, int32_t dither_kind, int32_t levels, void* buffer)
{
    if (!src || !dst)
        return prim_status_null_pointer;
    if (size.width < 1 || size.height < 1)
        return prim_status_bad_size;
    if (noise > 100)
        return prim_status_noise_range;
    if (levels < 2 || levels > 65536)
        return prim_status_dither_levels;
    if (dither_kind < prim_dither_none || dither_kind > prim_dither_ordered)
        return prim_status_bad_dither;
    const bool needs_buffer = dither_kind != prim_dither_none && (dither_kind != prim_dither_ordered || noise > 0);
    if (needs_buffer && !buffer)
        return prim_status_null_pointer;

    const grid g(levels);
    image_rows img{reinterpret_cast<const unsigned char*>(src),
                   src_step,
                   reinterpret_cast<unsigned char*>(dst),
                   dst_step,
                   size.width,
                   size.height};
    if (dither_kind == prim_dither_none) {
        reduce_none(img, g);
        return prim_status_ok;
    }
    // The dithering kinds step by whole samples.
    img.src_step = static_cast<ptrdiff_t>(src_step / 4) * 4;
    img.dst_step = static_cast<ptrdiff_t>(dst_step / 2) * 2;
    switch (dither_kind) {
    case prim_dither_fs:
        run_diffused<prim_dither_fs>(img, g, noise, buffer);
        break;
    case prim_dither_jjn:
        run_diffused<prim_dither_jjn>(img, g, noise, buffer);
        break;
    case prim_dither_stucki:
        run_diffused<prim_dither_stucki>(img, g, noise, buffer);
        break;
    default:
        if (noise == 0) {
            reduce_ordered<false>(img, g, {});
        } else {
            const float amount = static_cast<float>(noise) / 100.0f;
            reduce_ordered<true>(img, g,
                                 build_tables(kv::align_up(static_cast<unsigned char*>(buffer), 64), -amount, amount));
        }
        break;
    }
    return prim_status_ok;
}

prim_status prim_reduce_bits_buffer_size(int32_t layout, int32_t width, uint32_t noise, int32_t dither_kind,
                                         int32_t* size)
{
    if (!size)
        return prim_status_null_pointer;
    if (width < 1)
        return prim_status_bad_size;
    // The layout is only checked; the byte count depends on kind, noise and width alone.
    if (layout != 1 && layout != 3 && layout != 4 && layout != 9)
        return prim_status_channel_error;
    if (noise > 100)
        return prim_status_noise_range;
    // Error rows, then with noise the tables (6144 bytes) and two generator
    // states of 64 bytes each; 64 bytes for aligning a non-empty buffer.
    constexpr int64_t noise_part = 6144 + 64 + 64;
    int64_t bytes = 0;
    switch (dither_kind) {
    case prim_dither_none:
        break;
    case prim_dither_fs:
        // The error rows take 2w + 4 floats, so width 1000 with noise needs 8016 + 6272 + 64 =
        // 14352 bytes.
        bytes = 8 * int64_t{width} + 16 + (noise ? noise_part : 0) + 64;
        break;
    case prim_dither_jjn:
    case prim_dither_stucki:
        bytes = 12 * int64_t{width} + 48 + (noise ? noise_part : 0) + 64;
        break;
    case prim_dither_ordered:
        bytes = noise ? noise_part + 64 : 0;
        break;
    default:
        return prim_status_bad_dither;
    }
    // For JJN or Stucki without noise, widths above 178,956,961 fail here.
    if (bytes > std::numeric_limits<int32_t>::max())
        return prim_status_bad_size;
    *size = static_cast<int32_t>(bytes);
    return prim_status_ok;
}

PRIM_LEVEL_END

PRIM_DISPATCHED(prim_status, prim_reduce_bits_f32,
                (const float* src, int32_t src_step, uint16_t* dst, int32_t dst_step, prim_size size, uint32_t noise,
                 int32_t dither_kind, int32_t levels, void* buffer),
                (src, src_step, dst, dst_step, size, noise, dither_kind, levels, buffer))
PRIM_DISPATCHED(prim_status, prim_reduce_bits_buffer_size,
                (int32_t layout, int32_t width, uint32_t noise, int32_t dither_kind, int32_t* size),
                (layout, width, noise, dither_kind, size))
