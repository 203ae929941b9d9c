/*
 * Checks the f32 box filter, which takes the mean over an mw × mh window, against references that
 * fix every output bit. The plane helper puts each image inside a NaN-filled block, so a stray
 * read shows up as NaN in an output. kernel_reference restates, output by output, the summation
 * order of the kernel class a call selects. bordered, window_sum and bordered_sums give exact or
 * double window sums under each border kind and set of in-memory sides. run_box first asks
 * prim_filter_box_buffer_size for a scratch size, then calls prim_filter_box_f32 in place or out
 * of place.
 */
#include "primitives/filters/prim_filter_box.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "primitives/dispatch/testing/prim_level_testing.h"
#include "primitives/filters/prim_filter_box_kernels.h"
#include "primitives/image/prim_image_border.h"

namespace {

// Every float the tests do not set holds this value, so a read outside the intended area spreads
// NaN into an output and fails the bitwise comparisons.
constexpr float nan_value = std::numeric_limits<float>::quiet_NaN();

// An image inside a larger block of memory: `margin` pixels on every side
// are the caller's memory around it. `shift` floats move the first pixel
// off a 16-byte boundary and `pad` floats make the row step odd-sized.
struct plane {
    // stride is counted in floats. margin is the number of pixels of caller memory on each side of
    // the w × h image.
    int64_t w, h, margin, stride;
    // The whole block, plus 16 spare floats that absorb the alignment lead and the shift.
    std::vector<float> mem;
    // Index in mem of pixel (0, 0).
    size_t origin;

    // The stride is the width plus both margins, rounded up to a whole number of 4-float groups,
    // plus pad. For example, w = 13 and margin = 32 give 77, which rounds to 80; with pad 1 the
    // stride is 81.
    plane(int64_t w_, int64_t h_, int64_t margin_, int64_t shift = 0, int64_t pad = 0)
        : w(w_), h(h_), margin(margin_), stride(((w_ + 2 * margin_ + 3) & ~int64_t{3}) + pad)
    {
        // Everything starts as NaN, so only the samples a test writes are finite.
        mem.assign(static_cast<size_t>(stride * (h + 2 * margin) + 16), nan_value);
        const uintptr_t base = reinterpret_cast<uintptr_t>(mem.data());
        // Number of floats to skip so that mem[lead] sits on a 16-byte boundary. For example, a
        // base ending in 0x8 gives (16 - 8) & 15 = 8 bytes, which is 2 floats.
        const size_t lead = ((16 - (base & 15)) & 15) / sizeof(float);
        // Skips margin whole rows and margin columns to reach pixel (0, 0), then adds shift
        // floats.
        origin = lead + static_cast<size_t>(margin * stride + margin + shift);
        // The pixel grid above puts column -margin on a 16-byte boundary only
        // when margin is a multiple of 4; callers choose their margins so.
    }
    // x and y may be negative or past the image, down to -margin and up to w or h + margin - 1, to
    // address the margin.
    float& at(int64_t x, int64_t y) { return mem[origin + static_cast<size_t>(y * stride + x)]; }
    float at(int64_t x, int64_t y) const { return mem[origin + static_cast<size_t>(y * stride + x)]; }
    float* data() { return &mem[origin]; }
    // Row step in bytes, as prim_filter_box_f32 takes it.
    int32_t step() const { return static_cast<int32_t>(stride * 4); }
};

// Integer samples keep every partial sum exact, so any summation order
// gives the exact window sum and every mean is float(sum) * r bit for bit.
void fill_integers(plane& p, int64_t reach, uint32_t seed)
{
    // A fixed seed makes each failing case repeatable.
    std::mt19937 rng(seed);
    // The reach ring around the image gets samples too, so in-memory sides read defined values.
    // Memory beyond reach stays NaN.
    for (int64_t y = -reach; y < p.h + reach; ++y)
        for (int64_t x = -reach; x < p.w + reach; ++x)
            p.at(x, y) = static_cast<float>(rng() % 16);
}

// Same layout as fill_integers, but with uniform samples in [0, 1), so sums round.
void fill_random(plane& p, int64_t reach, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(0.0f, 1.0f);
    for (int64_t y = -reach; y < p.h + reach; ++y)
        for (int64_t x = -reach; x < p.w + reach; ++x)
            p.at(x, y) = d(rng);
}

// Allocates n + offset bytes filled with 0xCD. The caller passes data() + offset, so the filter
// gets exactly n bytes at a shifted address. EXPECT_EQ lets a failing size query be reported
// without stopping the test.
std::vector<uint8_t> buffer_for(prim_size size, prim_size mask, size_t offset = 0)
{
    // The byte count for one f32 channel of this image and mask.
    int32_t n = 0;
    EXPECT_EQ(prim_filter_box_buffer_size(size, mask, prim_type_f32, 1, &n), prim_status_ok);
    return std::vector<uint8_t>(static_cast<size_t>(n) + offset, 0xCD);
}

// ---- The written order of the sums, restated one output at a time --------

float b4(const float* p)
{
    // One 4-sample block, paired as (0 + 1) + (2 + 3).
    return (p[0] + p[1]) + (p[2] + p[3]);
}
float b3(const float* p)
{
    // Three trailing samples; the last two are added first.
    return p[0] + (p[1] + p[2]);
}
float d2(const float* p)
{
    // Two trailing samples.
    return p[0] + p[1];
}
float e4(const float* p)
{
    // The last four samples of a 4q + 1 window on its last row, pairing first with last and the
    // middle two.
    return (p[0] + p[3]) + (p[1] + p[2]);
}
// Adds count consecutive 4-sample blocks from left to right, each block in b4 order. A count of 0
// gives 0.
float blocks(const float* p, int count)
{
    // The first block starts the sum directly, so no 0.0f is added in front of it.
    float c = 0.0f;
    for (int m = 0; m < count; ++m)
        c = m == 0 ? b4(p) : c + b4(p + 4 * m);
    return c;
}

// Row sums of one window-area row as the kernel of its class forms them.
std::vector<float> row_sums(const float* s, int w, int mw, bool generic, bool last)
{
    // One sum per output x, covering s[x] .. s[x + mw - 1].
    std::vector<float> hs(static_cast<size_t>(w));
    // Generic class: a running sum. p holds the window's first mw - 1 samples. Each output adds
    // the newest sample, then drops the oldest for the next x. With mw = 3: p = s0 + s1, hs[0] = p
    // + s2, then p = hs[0] - s0.
    if (generic) {
        // A one-wide mask needs no summing; the row sums are the samples.
        if (mw == 1)
            return std::vector<float>(s, s + w);
        float p = s[0];
        for (int i = 1; i < mw - 1; ++i)
            p = p + s[i];
        for (int x = 0; x < w; ++x) {
            hs[x] = p + s[x + mw - 1];
            p = hs[x] - s[x];
        }
        return hs;
    }
    // Masks 3, 5 and 7 sum each window directly, with no carried sum. For 7, the first four
    // outputs use the balanced grouping and the rest the left-leaning one.
    if (mw == 3 || mw == 5 || mw == 7) {
        for (int x = 0; x < w; ++x) {
            const float* p = s + x;
            if (mw == 3)
                hs[x] = (p[0] + p[1]) + p[2];
            else if (mw == 5)
                hs[x] = (p[0] + p[1]) + ((p[2] + p[3]) + p[4]);
            else if (x < 4)
                hs[x] = ((p[0] + p[1]) + (p[2] + p[3])) + ((p[4] + p[5]) + p[6]);
            else
                hs[x] = (((p[0] + p[1]) + p[2]) + p[3]) + ((p[4] + p[5]) + p[6]);
        }
        return hs;
    }
    // Wider masks use four lanes: lane k forms outputs k, k + 4, k + 8, …. Each lane carries c,
    // the sum of the window's first 4q samples, and each output adds the mw % 4 tail.
    const int q = mw / 4;
    for (int lane = 0; lane < 4 && lane < w; ++lane) {
        float c;
        // On the bottom row of the window area, an mw of the form 4q + 1 carries only the first 4q
        // - 3 samples and adds the last four through e4. For mw = 9: c = b4(s) + s[4], and h = c +
        // e4(p + 5).
        const bool last_form = mw % 4 == 1 && last;
        if (last_form)
            c = blocks(s + lane, q - 1) + s[lane + 4 * q - 4];
        else
            c = blocks(s + lane, q);
        // Lane outputs are 4 apart, so each slide drops one b4 block at p and adds four new
        // samples past the window.
        for (int x = lane; x < w; x += 4) {
            const float* p = s + x;
            float h;
            switch (mw % 4) {
            case 0:
                h = c;
                break;
            case 1:
                h = last_form ? c + e4(p + mw - 4) : c + p[mw - 1];
                break;
            case 2:
                h = c + d2(p + mw - 2);
                break;
            default:
                h = (c + p[mw - 1]) + (p[mw - 3] + p[mw - 2]);
                break;
            }
            hs[x] = h;
            // The next c is never formed after the lane's last output, so nothing past the row is
            // read.
            if (x + 4 >= w)
                break;
            switch (mw % 4) {
            case 0:
                // For mw = 4q, h covers x .. x + 4q - 1. Dropping x .. x + 3 and adding x + 4q ..
                // x + 4q + 3 gives the first 4q samples of output x + 4.
                c = (h - b4(p)) + b4(p + mw);
                break;
            case 1:
                // For 4q + 1, h - b4(p) covers x + 4 .. x + 4q. The ordinary form adds b3 to reach
                // x + 4q + 3; the last-row form keeps 4q - 3 samples for e4.
                c = last_form ? h - b4(p) : (h - b4(p)) + b3(p + mw);
                break;
            case 2:
                // For 4q + 2, the two new samples are added before the old block is removed.
                c = (h + d2(p + mw)) - b4(p);
                break;
            default:
                // For 4q + 3, h already reaches x + 4q + 2. Adding p[mw] and removing x .. x + 3
                // gives x + 4 .. x + 4q + 3.
                c = (h + p[mw]) - b4(p);
                break;
            }
        }
    }
    return hs;
}

// One selector call: window area from `origin`, w x h outputs.
std::vector<float> kernel_reference(const float* origin, int64_t stride, int w, int h, int mw, int mh)
{
    // Row-major, w × h.
    std::vector<float> out(static_cast<size_t>(w) * h);
    // A 1 × 1 mask copies the window area without scaling.
    if (mw == 1 && mh == 1) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                out[static_cast<size_t>(y) * w + x] = origin[y * stride + x];
        return out;
    }
    // Chooses the running-sum form for narrow (up to 4 wide) or single-row outputs, or for masks
    // one pixel wide or high. All other shapes take the specialised row forms.
    const bool generic = w <= 4 || h <= 1 || mw <= 1 || mh <= 1;
    // A single rounded reciprocal. Every mean is a product with it, never a division.
    const float r = 1.0f / (static_cast<float>(mw) * static_cast<float>(mh));
    std::vector<std::vector<float>> hs;
    // Row sums for all h + mh - 1 window-area rows. Only the bottom one, j = h + mh - 2, gets the
    // last-row form.
    for (int j = 0; j < h + mh - 1; ++j)
        hs.push_back(row_sums(origin + j * stride, w, mw, generic, j == h + mh - 2));
    // The vertical pass runs a sum down each column over mh row sums, in the same way as the
    // generic horizontal form.
    for (int x = 0; x < w; ++x) {
        // A one-row mask scales the row sums directly.
        if (mh == 1) {
            for (int y = 0; y < h; ++y)
                out[static_cast<size_t>(y) * w + x] = hs[y][x] * r;
            continue;
        }
        // a starts with the first mh - 1 row sums, added from top to bottom.
        float a = hs[0][x];
        for (int j = 1; j <= mh - 2; ++j)
            a = a + hs[j][x];
        for (int y = 0; y < h; ++y) {
            const float t = a + hs[y + mh - 1][x];
            out[static_cast<size_t>(y) * w + x] = t * r;
            // Drop the top row sum before moving down one output row.
            a = t - hs[y][x];
        }
    }
    return out;
}

// ---- Border rules, one axis at a time -----------------------------------

struct border_rule {
    // The low 4 bits hold the border kind. Higher bits mark sides whose pixels are read from
    // memory.
    int32_t type;
    // The pixel value used by the constant kind.
    float value;
};

// The position read for coordinate p of an axis of n pixels: in-memory
// sides keep it, bordered sides bring it inside; -1 for a constant pixel.
int64_t resolve(int64_t p, int64_t n, int32_t kind, bool low_in_mem, bool high_in_mem)
{
    // Inside the axis, or past a side marked in memory: the coordinate is read as given.
    if ((p < 0 && low_in_mem) || (p >= n && high_in_mem) || (p >= 0 && p < n))
        return p;
    // INT64_MIN marks a pixel taken from the border value.
    if (kind == prim_border_const)
        return std::numeric_limits<int64_t>::min();
    // Replicate clamps to the nearest edge pixel.
    if (kind == prim_border_replicate)
        return p < 0 ? 0 : n - 1;
    // Otherwise the coordinate is mirrored with prim_mirror_index.
    return prim_mirror_index(p, n);
}

double bordered(const plane& p, int64_t x, int64_t y, const border_rule& b)
{
    // Each axis is resolved on its own. A corner pixel takes the constant if either axis does.
    const int32_t kind = b.type & 15;
    const int64_t rx = resolve(x, p.w, kind, b.type & prim_border_in_mem_left, b.type & prim_border_in_mem_right);
    const int64_t ry = resolve(y, p.h, kind, b.type & prim_border_in_mem_top, b.type & prim_border_in_mem_bottom);
    if (rx == std::numeric_limits<int64_t>::min() || ry == std::numeric_limits<int64_t>::min())
        return b.value;
    return p.at(rx, ry);
}

// Exact window sums of integer samples (a double holds them exactly).
double window_sum(const plane& p, int64_t x, int64_t y, int mw, int mh, const border_rule& b)
{
    // Anchor (mw - 1) / 2 centres odd masks. Even masks reach one further right and down; for
    // example, mw = 4 gives ax = 1, so columns x - 1 .. x + 2.
    const int64_t ax = (mw - 1) / 2, ay = (mh - 1) / 2;
    double s = 0;
    for (int64_t j = 0; j < mh; ++j)
        for (int64_t i = 0; i < mw; ++i)
            s += bordered(p, x - ax + i, y - ay + j, b);
    return s;
}

// A null dst filters in place, writing over src with src's own step. buffer_offset moves the
// buffer start, with the byte count unchanged.
prim_status run_box(plane& src, plane* dst, prim_size mask, const border_rule& b, size_t buffer_offset = 0)
{
    // The image size comes from src; out must be at least that big.
    const prim_size size{static_cast<int32_t>(src.w), static_cast<int32_t>(src.h)};
    std::vector<uint8_t> buf = buffer_for(size, mask, buffer_offset);
    float* out = dst ? dst->data() : src.data();
    const int32_t out_step = dst ? dst->step() : src.step();
    return prim_filter_box_f32(src.data(), src.step(), out, out_step, size, mask, b.type, &b.value,
                               buf.data() + buffer_offset);
}

// The three border kinds the tests go through.
const int32_t kinds[] = {prim_border_replicate, prim_border_mirror, prim_border_const};
// No side in memory, each of the four side bits alone, and several pairs and triples of them.
const int32_t side_sets[] = {0x00, 0x10, 0x20, 0x40, 0x80, 0x30, 0xC0, 0x50, 0xA0, 0x70, 0xB0};

// ---- Tests ----------------------------------------------------------------

// One selector call over the whole image (all four sides in memory) runs
// one kernel: its outputs follow the written order bit for bit, in place
// and out of place, at every alignment, and nothing outside the window
// area is read (it holds NaN).
TEST(PrimFilterBox, kernels_follow_the_written_order_of_their_sums)
{
    // Covers every width up to 15, so each mw % 4 class appears several times, along with the 3, 5
    // and 7 forms and a few wider masks.
    const int widths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 17, 18, 19, 23, 31};
    const int heights[] = {1, 2, 3, 4, 7, 12};
    // Images 4 or fewer wide, or one row high, reach the generic class whatever the mask is.
    const prim_size sizes[] = {{13, 9}, {5, 2}, {4, 6}, {30, 3}, {7, 1}};
    for (const prim_size size : sizes)
        for (const int mw : widths)
            for (const int mh : heights)
                for (int shift = 0; shift < 2; ++shift) {
                    const int ax = (mw - 1) / 2, ay = (mh - 1) / 2;
                    // Margin 32 is above the largest reach of 15 and a multiple of 4.
                    plane src(size.width, size.height, 32, shift * 1, shift);
                    std::mt19937 rng(static_cast<uint32_t>(mw * 131 + mh * 7 + size.width));
                    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
                    // Only the window area gets samples; the rest of the margin stays NaN.
                    for (int y = -ay; y < size.height + mh - 1 - ay; ++y)
                        for (int x = -ax; x < size.width + mw - 1 - ax; ++x)
                            src.at(x, y) = d(rng);
                    // The reference starts at the window area's top-left pixel, (-ax, -ay).
                    const std::vector<float> want =
                        kernel_reference(&src.at(-ax, -ay), src.stride, size.width, size.height, mw, mh);

                    plane out(size.width, size.height, 4, shift, 0);
                    const prim_size mask{mw, mh};
                    // With all sides in memory, no border is formed; every sample comes from
                    // memory.
                    ASSERT_EQ(run_box(src, &out, mask, {prim_border_in_mem_all, 0}), prim_status_ok);
                    // A copy, so in-place filtering leaves src available for the reference and the
                    // margin check.
                    plane same = src;
                    ASSERT_EQ(run_box(same, nullptr, mask, {prim_border_in_mem_all, 0}), prim_status_ok);
                    for (int y = 0; y < size.height; ++y)
                        for (int x = 0; x < size.width; ++x) {
                            const float w = want[static_cast<size_t>(y) * size.width + x];
                            // memcmp compares bits, so a NaN or a result rounded another way
                            // fails.
                            ASSERT_EQ(std::memcmp(&w, &out.at(x, y), 4), 0)
                                << "mask " << mw << "x" << mh << " size " << size.width << "x" << size.height << " at "
                                << x << "," << y << ": " << w << " against " << out.at(x, y);
                            ASSERT_EQ(std::memcmp(&w, &same.at(x, y), 4), 0)
                                << "in place, mask " << mw << "x" << mh << " at " << x << "," << y;
                        }
                    // In place, nothing but the image changes.
                    for (int64_t y = -ay; y < size.height + mh - 1 - ay; ++y)
                        for (int64_t x = -ax; x < size.width + mw - 1 - ax; ++x)
                            if (x < 0 || y < 0 || x >= size.width || y >= size.height) {
                                ASSERT_EQ(std::memcmp(&same.at(x, y), &src.at(x, y), 4), 0);
                            }
                }
}

// A one-row mask in place keeps the values its outputs overwrite in a
// circular store of mw floats: a ring of exactly that size is enough, the
// floats after it stay as they were, and the means follow the generic sums.
TEST(PrimFilterBox, one_row_mask_in_place_stays_inside_a_ring_of_the_mask_width)
{
    // Covers an even width, odd widths, one class-4 width and 13.
    const int widths[] = {2, 3, 5, 8, 13};
    // Includes a 1 × 1 image and images wider than most masks.
    const prim_size sizes[] = {{1, 1}, {4, 3}, {9, 2}, {40, 5}};
    for (const prim_size size : sizes)
        for (const int mw : widths) {
            const int ax = (mw - 1) / 2;
            // Margin 16 is above the largest reach of 6.
            plane img(size.width, size.height, 16);
            std::mt19937 rng(static_cast<uint32_t>(mw * 17 + size.width));
            std::uniform_real_distribution<float> d(-1.0f, 1.0f);
            // One-row masks read only the image rows, so only their columns are extended.
            for (int y = 0; y < size.height; ++y)
                for (int x = -ax; x < size.width + mw - 1 - ax; ++x)
                    img.at(x, y) = d(rng);
            const std::vector<float> want =
                kernel_reference(&img.at(-ax, 0), img.stride, size.width, size.height, mw, 1);
            // Room far past mw, so that a kernel using more shows as changed
            // guard floats rather than as damage outside the array.
            constexpr float guard = 12345.0f;
            // 16-byte aligned and 128 floats long; the kernel is told nothing of this size.
            alignas(16) float ring[128];
            std::fill(std::begin(ring), std::end(ring), guard);
            // Calls the in-place kernel directly, with the ring as its store.
            prim_l0::prim_filter_box_inplace_f32_kernel(img.data(), img.step(), size, {mw, 1}, ring);
            // Floats from index mw on must keep the guard, which shows the kernel used at most mw
            // floats.
            for (int i = mw; i < 128; ++i)
                ASSERT_EQ(ring[i], guard) << "mask width " << mw << ", float " << i << " of the ring";
            for (int y = 0; y < size.height; ++y)
                for (int x = 0; x < size.width; ++x) {
                    const float w = want[static_cast<size_t>(y) * size.width + x];
                    ASSERT_EQ(std::memcmp(&w, &img.at(x, y), 4), 0) << "mask width " << mw << " at " << x << "," << y;
                }
        }
}

// Every mask size, border kind, set of in-memory sides and in/out of place
// against the exact window sums: with integer samples the means are
// float(sum) * r bit for bit whatever path and kernel produced them.
// Summed-area table of the bordered image over a reach of `reach` pixels
// around it: exact window sums of integer samples in constant time.
struct bordered_sums {
    // cols is one wider than the bordered area, for the zero column of the prefix sums.
    int64_t reach, cols;
    std::vector<double> table;

    // The table also has one extra zero row on top.
    bordered_sums(const plane& p, const border_rule& b, int64_t reach_)
        : reach(reach_), cols(p.w + 2 * reach_ + 1), table(static_cast<size_t>(cols * (p.h + 2 * reach_ + 1)), 0.0)
    {
        // Prefix sums by inclusion–exclusion. cell(x + 1, y + 1) holds the sum of the bordered
        // samples in columns -reach .. x and rows -reach .. y.
        for (int64_t y = -reach; y < p.h + reach; ++y)
            for (int64_t x = -reach; x < p.w + reach; ++x)
                cell(x + 1, y + 1) = bordered(p, x, y, b) + cell(x, y + 1) + cell(x + 1, y) - cell(x, y);
    }
    // Offsets by reach, so cell(-reach, -reach) is table[0], which is part of the zero row.
    double& cell(int64_t x, int64_t y) { return table[static_cast<size_t>((y + reach) * cols + x + reach)]; }
    // Sum over columns x0 .. x1 - 1 and rows y0 .. y1 - 1.
    double sum(int64_t x0, int64_t y0, int64_t x1, int64_t y1)
    {
        // The four corners of the prefix table give the rectangle's sum. For example, a 3 × 3
        // window at (0, 0) is sum(-1, -1, 2, 2).
        return cell(x1, y1) - cell(x0, y1) - cell(x1, y0) + cell(x0, y0);
    }
};

TEST(PrimFilterBox, every_border_rule_gives_the_exact_means)
{
    // Every mask side from 1 to 15 on both axes.
    const int sides[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    // Sizes from 19 × 17 down to 1 × 1, so many masks cover the whole image.
    const prim_size sizes[] = {{19, 17}, {9, 6}, {3, 2}, {1, 1}};
    for (const prim_size size : sizes)
        for (const int32_t kind : kinds)
            for (const int32_t set : side_sets) {
                const border_rule b{kind | set, 7.0f};
                plane src(size.width, size.height, 16);
                // Integers up to 15 keep every sum exact in float and in double.
                fill_integers(src, 15, static_cast<uint32_t>(kind * 17 + set));
                // One table per border rule serves all 225 masks. Its reach of 15 covers the
                // largest offset of 7.
                bordered_sums exact(src, b, 15);
                for (const int mw : sides)
                    for (const int mh : sides) {
                        // True when the mask is at least as wide or as high as the image.
                        const bool whole = !(size.width > mw && size.height > mh);
                        // A whole-image mirror over memory reflects about the
                        // copied block's edge; that case has its own test.
                        if (whole && set != 0 && kind == prim_border_mirror)
                            continue;
                        plane out(size.width, size.height, 4);
                        ASSERT_EQ(run_box(src, &out, {mw, mh}, b), prim_status_ok);
                        plane same = src;
                        // In place, with the buffer 3 bytes off its allocation.
                        ASSERT_EQ(run_box(same, nullptr, {mw, mh}, b, 3), prim_status_ok);
                        const float r = 1.0f / (static_cast<float>(mw) * static_cast<float>(mh));
                        const int ax = (mw - 1) / 2, ay = (mh - 1) / 2;
                        for (int y = 0; y < size.height; ++y)
                            for (int x = 0; x < size.width; ++x) {
                                const double sum = exact.sum(x - ax, y - ay, x - ax + mw, y - ay + mh);
                                // The float sum times the float reciprocal, matching the filter's
                                // own rounding.
                                const float want = static_cast<float>(sum) * r;
                                ASSERT_EQ(out.at(x, y), want)
                                    << "mask " << mw << "x" << mh << " border " << b.type << " size " << size.width
                                    << "x" << size.height << " at " << x << "," << y;
                                ASSERT_EQ(same.at(x, y), want) << "in place, mask " << mw << "x" << mh << " border "
                                                               << b.type << " at " << x << "," << y;
                            }
                    }
            }
}

// Real-valued samples against a double reference; in place and out of
// place give the same bits, the bands included.
TEST(PrimFilterBox, means_match_a_double_reference)
{
    // Square, flat, tall and odd masks, up to 31 × 31.
    const prim_size masks[] = {{3, 3},   {2, 2},  {4, 4},  {5, 3},  {7, 9},   {6, 2},  {9, 9},
                               {10, 11}, {11, 5}, {12, 1}, {1, 13}, {16, 16}, {31, 31}};
    for (const prim_size mask : masks)
        for (const int32_t kind : kinds)
            for (const int32_t set : {0x00, 0x50, 0xA0}) {
                const border_rule b{kind | set, 0.25f};
                // Margin 20 is above the largest reach of 15.
                plane src(41, 37, 20);
                fill_random(src, 20, static_cast<uint32_t>(mask.width * 3 + kind));
                plane out(41, 37, 0);
                ASSERT_EQ(run_box(src, &out, mask, b), prim_status_ok);
                plane same = src;
                ASSERT_EQ(run_box(same, nullptr, mask, b), prim_status_ok);
                for (int y = 0; y < 37; ++y)
                    for (int x = 0; x < 41; ++x) {
                        // The exact mean in double, over the bordered window.
                        const double want =
                            window_sum(src, x, y, mask.width, mask.height, b) / (double{1} * mask.width * mask.height);
                        // The float results may differ from the exact mean by rounding; 2e-6
                        // bounds the gap.
                        ASSERT_NEAR(out.at(x, y), want, 2e-6) << "mask " << mask.width << "x" << mask.height
                                                              << " border " << b.type << " at " << x << "," << y;
                        // In place and out of place must give the same bits, including near the
                        // borders.
                        ASSERT_EQ(std::memcmp(&out.at(x, y), &same.at(x, y), 4), 0)
                            << "in place differs, mask " << mask.width << "x" << mask.height << " border " << b.type
                            << " at " << x << "," << y;
                    }
            }
}

// A mask at least as wide as the image borders the whole image; over the
// caller's memory the mirror reflects about the edge of the copied block.
TEST(PrimFilterBox, a_mask_wider_than_the_image_mirrors_the_copied_block)
{
    // A 3 × 2 image with margin 8, and a 7 × 3 mask wider than the image.
    plane src(3, 2, 8);
    fill_integers(src, 8, 5);
    const prim_size mask{7, 3};
    plane out(3, 2, 0);
    // Only the left side is in memory; rows and the right side are mirrored.
    const border_rule b{prim_border_mirror | prim_border_in_mem_left, 0};
    ASSERT_EQ(run_box(src, &out, mask, b), prim_status_ok);
    // Columns -3 .. 2 are the block; column 3 mirrors column 1 of the image,
    // rows mirror about the image's own rows.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            double sum = 0;
            for (int j = -1; j <= 1; ++j)
                for (int i = -3; i <= 3; ++i) {
                    // Columns 0 .. 2 lie inside the image and columns -3 .. -1 come from memory.
                    // Column 3 folds to 4 - 3 = 1, so the right edge pixel is not repeated.
                    int64_t cx = x + i;
                    if (cx > 2)
                        cx = 4 - cx;
                    sum += src.at(cx, prim_mirror_index(y + j, 2));
                }
            // float(sum) times the rounded 1/21, the same rounding as the filter's.
            EXPECT_EQ(out.at(x, y), static_cast<float>(sum) * (1.0f / 21.0f)) << x << "," << y;
        }
}

TEST(PrimFilterBox, a_flat_image_stays_flat)
{
    struct flat_case {
        prim_size mask;
        float value, want;
    };
    // The mean is a product with the rounded reciprocal, not a division.
    const flat_case cases[] = {
        {{3, 3}, 1.0f, 1.0f},          {{9, 3}, 1.0f, 1.0f}, {{5, 11}, 1.0f, 0.99999994f}, {{11, 5}, 1.0f, 0.99999994f},
        {{10, 11}, 1.0f, 0.99999994f}, {{4, 4}, 0.5f, 0.5f}, {{1, 1}, 0.3f, 0.3f},
    };
    // The border value equals the fill value, so the constant kind keeps the image flat as well.
    for (const flat_case& c : cases)
        for (const int32_t kind : kinds)
            for (const bool in_place : {false, true}) {
                plane src(40, 30, 0);
                for (int y = 0; y < 30; ++y)
                    for (int x = 0; x < 40; ++x)
                        src.at(x, y) = c.value;
                plane out(40, 30, 0);
                ASSERT_EQ(run_box(src, in_place ? nullptr : &out, c.mask, {kind, c.value}), prim_status_ok);
                const plane& got = in_place ? src : out;
                for (int y = 0; y < 30; ++y)
                    for (int x = 0; x < 40; ++x)
                        ASSERT_EQ(got.at(x, y), c.want)
                            << c.mask.width << "x" << c.mask.height << " kind " << kind << " at " << x << "," << y;
            }
}

TEST(PrimFilterBox, even_masks_reach_right_and_down)
{
    // 2 x 2 mirror: (w - 1, y) averages columns w - 1 and w - 2, never the
    // edge column twice.
    plane src(6, 5, 0);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x)
            src.at(x, y) = static_cast<float>(x * 10 + y);
    plane out(6, 5, 0);
    // For an even mask, ax = ay = 0, so the window of (x, y) covers x .. x + 1 and y .. y + 1.
    ASSERT_EQ(run_box(src, &out, {2, 2}, {prim_border_mirror, 0}), prim_status_ok);
    // Column 6 mirrors to column 4 and rows 0 and 1 are inside, giving 50, 40, 51 and 41.
    EXPECT_EQ(out.at(5, 0), (50.0f + 40.0f + 51.0f + 41.0f) * 0.25f);
    // Row 5 mirrors to row 3, giving 4, 14, 3 and 13.
    EXPECT_EQ(out.at(0, 4), (4.0f + 14.0f + 3.0f + 13.0f) * 0.25f);
    // 4 x 4: the window of (x, y) is columns x - 1 .. x + 2, rows y - 1 .. y + 2.
    plane wide(12, 10, 4);
    // Margin 4 holds the samples the in-memory sides read.
    fill_integers(wide, 4, 9);
    plane o4(12, 10, 0);
    ASSERT_EQ(run_box(wide, &o4, {4, 4}, {prim_border_in_mem_all, 0}), prim_status_ok);
    double sum = 0;
    for (int j = -1; j <= 2; ++j)
        for (int i = -1; i <= 2; ++i)
            sum += wide.at(5 + i, 5 + j);
    // 0.0625 is 1/16, which float holds exactly.
    EXPECT_EQ(o4.at(5, 5), static_cast<float>(sum) * 0.0625f);
}

TEST(PrimFilterBox, a_one_by_one_mask_copies)
{
    plane src(9, 4, 0);
    fill_random(src, 0, 3);
    plane out(9, 4, 0);
    // Filters out of place, then in place on a copy; both must match src exactly.
    ASSERT_EQ(run_box(src, &out, {1, 1}, {prim_border_replicate, 0}), prim_status_ok);
    plane same = src;
    ASSERT_EQ(run_box(same, nullptr, {1, 1}, {prim_border_replicate, 0}), prim_status_ok);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 9; ++x) {
            EXPECT_EQ(out.at(x, y), src.at(x, y));
            EXPECT_EQ(same.at(x, y), src.at(x, y));
        }
}

// An exact-size buffer at an odd address is enough, and nothing past it is
// written.
TEST(PrimFilterBox, an_exact_buffer_at_any_alignment_suffices)
{
    // Masks up to 25 × 25, including one-row and one-column masks.
    const prim_size masks[] = {{3, 3}, {2, 2}, {9, 9}, {10, 1}, {1, 7}, {25, 25}};
    // Sizes wider and narrower than the masks, down to 5 × 2 and 2 × 40.
    const prim_size sizes[] = {{100, 80}, {30, 30}, {6, 6}, {5, 2}, {2, 40}};
    for (const prim_size mask : masks)
        for (const prim_size size : sizes)
            for (const int32_t set : {0x00, 0xF0, 0x90})
                for (size_t offset = 0; offset < 4; ++offset) {
                    int32_t n = 0;
                    ASSERT_EQ(prim_filter_box_buffer_size(size, mask, prim_type_f32, 1, &n), 0);
                    // 64 bytes of 0xCD past the n-byte buffer act as a guard.
                    std::vector<uint8_t> buf(static_cast<size_t>(n) + offset + 64, 0xCD);
                    // Margin 28 covers the 25 × 25 mask's reach of 12 on the sides held in memory.
                    plane src(size.width, size.height, 28);
                    fill_random(src, 28, 11);
                    const float value = 0;
                    ASSERT_EQ(prim_filter_box_f32(src.data(), src.step(), src.data(), src.step(), size, mask,
                                                  prim_border_mirror | set, &value, buf.data() + offset),
                              prim_status_ok);
                    // Only bytes from offset + n on are checked; the filter may use all n bytes
                    // before them.
                    for (size_t i = offset + static_cast<size_t>(n); i < buf.size(); ++i)
                        ASSERT_EQ(buf[i], 0xCD) << "mask " << mask.width << "x" << mask.height << " size " << size.width
                                                << "x" << size.height << " byte " << i - offset - n << " past the end";
                }
}

TEST(PrimFilterBox, every_level_gives_the_same_bytes)
{
    const prim_size masks[] = {{3, 3}, {2, 5}, {4, 4},  {5, 5},   {6, 3},  {7, 7},
                               {8, 2}, {9, 9}, {10, 4}, {11, 11}, {13, 1}, {1, 6}};
    for (const prim_size mask : masks)
        for (const int32_t type : {prim_border_replicate, prim_border_mirror | 0x50, 0xF0})
            prim_expect_same_at_every_level([&] {
                // The lambda builds its inputs anew on each call, so each run starts from the same
                // data.
                plane src(523, 13, 16, 1); // crosses one row-sum chunk
                fill_random(src, 16, static_cast<uint32_t>(mask.width));
                plane out(523, 13, 0);
                const prim_status a = run_box(src, &out, mask, {type, 0});
                // The second call filters src in place after out was formed, so both results end
                // up in the bytes compared.
                const prim_status b = run_box(src, nullptr, mask, {type, 0});
                return prim_bytes(a, b, out.mem, src.mem);
            });
}

TEST(PrimFilterBox, arguments_are_checked_in_order)
{
    // 8 rows of 64 floats. The cases use a 64-byte step, 16 floats, for 8-pixel rows.
    std::vector<float> img(64 * 8, 1.0f);
    std::vector<uint8_t> buf(4096);
    const float v = 0;
    struct check_case {
        const char* name;
        const float* src;
        int32_t src_step;
        float* dst;
        int32_t dst_step;
        prim_size size;
        prim_size mask;
        int32_t border;
        const float* value;
        uint8_t* buffer;
        prim_status want;
    };
    // Rows of 16 floats, so p + 80 starts at row 5 and the 3 × 3 window around a 4 × 4 image there
    // stays inside img.
    float* p = img.data();
    uint8_t* b = buf.data();
    // The expected statuses show the order: null pointers first, then the step before the size,
    // step alignment, the mask, the border, the border value, and last the work size.
    const check_case cases[] = {
        {"null src", nullptr, 64, p, 64, {8, 8}, {3, 3}, 1, &v, b, prim_status_null_pointer},
        {"null buffer", p, 64, p, 64, {8, 8}, {3, 3}, 1, &v, nullptr, prim_status_null_pointer},
        {"step 0 before size", p, 0, p, 64, {0, 8}, {3, 3}, 1, &v, b, prim_status_bad_step},
        {"width 0", p, 64, p, 64, {0, 8}, {3, 3}, 1, &v, b, prim_status_bad_size},
        {"step not whole floats", p, 66, p, 64, {8, 8}, {3, 3}, 1, &v, b, prim_status_step_alignment},
        {"step below the row", p, 64, p, 28, {8, 8}, {3, 3}, 1, &v, b, prim_status_bad_step},
        {"mask 0", p, 64, p, 64, {8, 8}, {0, 3}, 1, &v, b, prim_status_bad_mask_size},
        {"border 256", p, 64, p, 64, {8, 8}, {3, 3}, 256, &v, b, prim_status_bad_border},
        {"border 16", p, 64, p, 64, {8, 8}, {3, 3}, 16, &v, b, prim_status_bad_border},
        {"border 2", p, 64, p, 64, {8, 8}, {3, 3}, 2, &v, b, prim_status_bad_border},
        {"border 4", p, 64, p, 64, {8, 8}, {3, 3}, 4, &v, b, prim_status_bad_border},
        {"constant without value", p, 64, p, 64, {8, 8}, {3, 3}, 6, nullptr, b, prim_status_null_pointer},
        {"0xF6 without value", p, 64, p, 64, {8, 8}, {3, 3}, 0xF6, nullptr, b, prim_status_null_pointer},
        {"0xF0 without value", p + 80, 64, p + 80, 64, {4, 4}, {3, 3}, 0xF0, nullptr, b, prim_status_ok},
        {"work beyond 2^31", p, 64, p, 64, {8, 8}, {0x7FFFFFF0, 3}, 1, &v, b, prim_status_buffer_too_large},
    };
    for (const check_case& c : cases)
        EXPECT_EQ(
            prim_filter_box_f32(c.src, c.src_step, c.dst, c.dst_step, c.size, c.mask, c.border, c.value, c.buffer),
            c.want)
            << c.name;
}

TEST(PrimFilterBox, buffer_sizes)
{
    int32_t n = -1;
    EXPECT_EQ(prim_filter_box_buffer_size({100, 100}, {3, 3}, prim_type_f32, 1, &n), 0);
    // For 4 × 4 with 3 × 3, the four work areas below add up to this size: 288 + 40 + 144 + 16 =
    // 488.
    EXPECT_EQ(n, 6584);
    EXPECT_EQ(prim_filter_box_buffer_size({4, 4}, {3, 3}, prim_type_f32, 1, &n), 0);
    EXPECT_EQ(n, 488);
    int64_t areas[4];
    prim_filter_box_work_sizes({4, 4}, {3, 3}, prim_type_f32, 1, areas);
    EXPECT_EQ(areas[0], 288);
    EXPECT_EQ(areas[1], 40);
    EXPECT_EQ(areas[2], 144);
    EXPECT_EQ(areas[3], 16);

    n = -1;
    // A null result pointer is rejected.
    EXPECT_EQ(prim_filter_box_buffer_size({4, 4}, {3, 3}, prim_type_f32, 1, nullptr), prim_status_null_pointer);
    // The size is checked before the mask, type and channels: width 0 wins over mask 0.
    EXPECT_EQ(prim_filter_box_buffer_size({0, 4}, {0, 3}, 99, 2, &n), prim_status_bad_size);
    // The mask is checked before the data type.
    EXPECT_EQ(prim_filter_box_buffer_size({4, 4}, {0, 3}, 99, 2, &n), prim_status_bad_mask_size);
    // The data type is checked before the channel count.
    EXPECT_EQ(prim_filter_box_buffer_size({4, 4}, {3, 3}, 99, 2, &n), prim_status_bad_data_type);
    EXPECT_EQ(prim_filter_box_buffer_size({4, 4}, {3, 3}, prim_type_u8, 2, &n), prim_status_channel_count);
    // The work for 0x7FFFFFF0 × 8 with 4 channels does not fit the 32-bit result.
    EXPECT_EQ(prim_filter_box_buffer_size({0x7FFFFFF0, 8}, {3, 3}, prim_type_f32, 4, &n), prim_status_buffer_too_large);
    EXPECT_EQ(prim_filter_box_buffer_size({0x7FFFFFFF, 0x7FFFFFFF}, {0x7FFFFFFF, 0x7FFFFFFF}, prim_type_f32, 4, &n),
              prim_status_buffer_too_large);
    // None of the failing queries since n = -1 wrote to n.
    EXPECT_EQ(n, -1);
}

} // namespace
