/*
 * Tests the bilateral filter's size query, spec initialisation, apply entry, edge-strip driver and
 * per-level kernel tables. A double-precision reference checks whole images across radii and
 * border words. A single-precision reference built from the same formulas checks each kernel bit
 * for bit at every level the hardware runs, including NaN and infinity inputs. The driver test
 * compares against level 0's kernel run over an explicitly extended image. Further tests pin the
 * spec's byte layout, every refusal status, and destinations that overlap what the call reads.
 */
#include "primitives/filters/prim_filter_bilateral.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "primitives/dispatch/prim_cpu_hooks.h"
#include "primitives/dispatch/testing/prim_level_testing.h"
#include "primitives/filters/prim_filter_bilateral_kernels.h"
#include "primitives/filters/tests/prim_filter_test_support.h"
#include "primitives/vector/prim_scalar_math.h"

// The kernel tables of the levels above the portable one (the header
// declares level 0's for code compiled once).
namespace prim_l1 {
// Each table holds 16 kernels, indexed as in the kernel tests below: the radius class, plus 4 for
// three channels, plus 8 for float data.
extern const prim_filter_bilateral_kernel_fn prim_filter_bilateral_kernels[16];
}
namespace prim_l2 {
extern const prim_filter_bilateral_kernel_fn prim_filter_bilateral_kernels[16];
}
namespace prim_l3 {
extern const prim_filter_bilateral_kernel_fn prim_filter_bilateral_kernels[16];
}
namespace prim_l4 {
extern const prim_filter_bilateral_kernel_fn prim_filter_bilateral_kernels[16];
}

using namespace prim_filter_testing;

namespace {

// Every spec in these tests uses the Gaussian kind with the L1 distance; Checks shows other kinds
// and distances being refused.
constexpr int32_t kind = prim_filter_bilateral_kind_gauss;
constexpr int32_t l1 = prim_filter_bilateral_dist_l1;

double g(double x)
{
    // Exponents at or below -25 give weight 0, the same cutoff the kernels apply, so the reference
    // drops the same terms.
    return x > -25.0 ? std::exp(x) : 0.0;
}

// The filter in double precision, in the order the kernels add: radius 1 and
// 2 by neighbour classes with the centre apart, radius 3 and more over the
// disc in row order.
std::vector<double> reference(const plane& p, int32_t r, int32_t border, float value, float vss, float pss)
{
    // fv scales the squared value difference and fs the squared spatial distance, each weight
    // being exp(f x²) with f = -1 / (2 sigma²).
    const double fv = -1.0 / (2.0 * double(vss)), fs = -1.0 / (2.0 * double(pss));
    std::vector<double> out;
    for (int32_t y = 0; y < p.height(); ++y)
        for (int32_t x = 0; x < p.width(); ++x) {
            const double c = extended(p, border, value, y, x);
            auto px = [&](int dy, int dx) { return double(extended(p, border, value, y + dy, x + dx)); };
            auto vw = [&](double v) { return g((fv * (v - c)) * (v - c)); };
            if (r <= 2) {
                // Classes by squared distance: 1 (near), 2 (diagonal), 4 (far).
                double num = c, den = 1.0;
                const int offs[3][4][2] = {{{-2, 0}, {0, -2}, {0, 2}, {2, 0}},
                                           {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}},
                                           {{-1, 0}, {0, -1}, {0, 1}, {1, 0}}};
                const int d2[3] = {4, 2, 1};
                // Radius 1 starts at k = 2, the near class alone; radius 2 adds the far and
                // diagonal classes first. Each class's four neighbours are summed before its
                // spatial weight multiplies them, and the centre enters with weight 1.
                for (int k = r == 1 ? 2 : 0; k < 3; ++k) {
                    double sn = 0, sg = 0;
                    for (const auto& o : offs[k]) {
                        const double v = px(o[0], o[1]);
                        sn += v * vw(v);
                        sg += vw(v);
                    }
                    num += g(d2[k] * fs) * sn;
                    den += g(d2[k] * fs) * sg;
                }
                out.push_back(num / den);
                continue;
            }
            // Radius 3 and more: every offset with dx² + dy² ≤ r², the centre included, weighted
            // by the value and spatial terms together; for r = 3 that is 29 offsets.
            double num = 0, den = 0;
            for (int dy = -r; dy <= r; ++dy)
                for (int dx = -r; dx <= r; ++dx) {
                    if (dx * dx + dy * dy > r * r)
                        continue;
                    const double v = px(dy, dx);
                    const double w = vw(v) * g((dx * dx + dy * dy) * fs);
                    num += v * w;
                    den += w;
                }
            out.push_back(num / den);
        }
    return out;
}

// A spec copy together with the work-buffer size the query gave for it.
struct built {
    std::vector<uint8_t> spec;
    int32_t buffer_bytes = 0;
};

built make_spec(prim_size size, int32_t r, float vss, float pss, int32_t type = prim_type_f32, int32_t channels = 1,
                int32_t misalign = 0)
{
    built b;
    int32_t spec_bytes = 0;
    EXPECT_EQ(prim_filter_bilateral_sizes(kind, size, r, type, channels, l1, &spec_bytes, &b.buffer_bytes),
              prim_status_ok);
    // Filled with 0xCD so that bytes init does not write stay recognisable, as SpecLayout checks;
    // misalign shifts the start that init sees.
    b.spec.assign(size_t(spec_bytes + misalign), 0xCD);
    EXPECT_EQ(prim_filter_bilateral_init(kind, size, r, type, channels, l1, vss, pss, b.spec.data() + misalign),
              prim_status_ok);
    // Drops the leading misalign bytes so that spec.data() is where init began.
    b.spec.erase(b.spec.begin(), b.spec.begin() + misalign);
    return b;
}

// Applies the filter from a plane's image into a fresh plane prefilled with 42. It expects
// success, intact buffer guards and no change outside the destination image, and returns the
// destination's pixels.
std::vector<float> run(const plane& p, int32_t r, int32_t border, const float* value, float vss, float pss)
{
    const prim_size size{p.width(), p.height()};
    built b = make_spec(size, r, vss, pss);
    guarded_buffer buf(b.buffer_bytes);
    plane out(p.width(), p.height(), 2);
    out.fill(42);
    const plane before = out;
    EXPECT_EQ(prim_filter_bilateral_f32(p.image(), p.step(), out.image(), out.step(), size, border, value,
                                        b.spec.data(), buf.data()),
              prim_status_ok);
    EXPECT_TRUE(buf.guards_intact());
    expect_outside_unchanged(out, before);
    return out.image_values();
}

TEST(PrimFilterBilateral, MatchesDoubleReferenceForEveryRadiusBorderAndLayout)
{
    // Sizes from 1 x 1 to 20 x 13, so radii up to 4 meet images both narrower and wider than 2r +
    // 1.
    const prim_size sizes[] = {{1, 1}, {3, 3}, {4, 6}, {5, 5}, {7, 7}, {9, 7}, {20, 13}};
    // Border words with the kind in the low four bits and in-memory flags above them.
    const int32_t borders[] = {0x01, 0x03, 0x06, 0x16, 0x43, 0x81, 0xF0, 0x33, 0x26};
    uint32_t seed = 0;
    for (int32_t r : {1, 2, 3, 4})
        for (prim_size s : sizes)
            for (int32_t border : borders) {
                SCOPED_TRACE(testing::Message()
                             << "radius " << r << " size " << s.width << "x" << s.height << " border " << border);
                plane p(s.width, s.height, 4);
                p.fill(++seed, 0.0625f, 1.0f);
                const float value = 0.25f, vss = 0.02f, pss = 2.5f;
                const std::vector<double> want = reference(p, r, border, value, vss, pss);
                const std::vector<float> got = run(p, r, border, &value, vss, pss);
                for (size_t i = 0; i < got.size(); ++i)
                    ASSERT_NEAR(got[i], want[i], 4e-6) << "pixel " << i;
            }
}

TEST(PrimFilterBilateral, FlatAreasStepsAndNullBorderValue)
{
    plane flat(9, 8, 3);
    flat.fill(1);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 9; ++x)
            flat.at(y, x) = 0.5f;
    // With replicate or mirror the extended image is all 0.5, so every output stays at 0.5 within
    // 1e-7.
    for (int32_t border : {prim_border_replicate, prim_border_mirror}) {
        for (float v : run(flat, 3, border, nullptr, 0.01f, 4.0f))
            EXPECT_NEAR(v, 0.5f, 1e-7f);
    }
    // Constant 0: the edges move toward 0 only as far as the value weight of
    // 0.5 allows; the interior stays.
    const std::vector<float> edged = run(flat, 2, prim_border_const, nullptr, 0.05f, 4.0f);
    const float zero = 0.0f;
    // A null value pointer must give the same bits as an explicit 0.
    const std::vector<float> edged0 = run(flat, 2, prim_border_const, &zero, 0.05f, 4.0f);
    for (size_t i = 0; i < edged.size(); ++i)
        EXPECT_EQ(bits(edged[i]), bits(edged0[i]));
    // The corner's window reaches two rows and columns of constant 0, pulling it below 0.5. A
    // difference of 0.5 with vss 0.05 gets value weight exp(-10 * 0.25) = exp(-2.5), which keeps
    // it above 0.4.
    EXPECT_LT(edged[0], 0.5f);
    EXPECT_GT(edged[0], 0.4f);
    // Pixel (4, 4) lies at least three pixels from every edge of the 9 x 8 image, so its radius 2
    // window never reaches the border.
    EXPECT_EQ(edged[size_t(4 * 9 + 4)], 0.5f);

    // Two flat halves 0.2 and 0.8 with 0.6² / (2 vss) ≥ 25: nothing crosses.
    plane step(10, 6, 3);
    for (int32_t y = -3; y < 9; ++y)
        for (int32_t x = -3; x < 13; ++x)
            step.at(y, x) = x < 5 ? 0.2f : 0.8f;
    // 0.6² / (2 * 0.007) ≈ 25.7, so across the step the exponent is below -25 and the value weight
    // is exactly 0; each side averages only its own level.
    for (int32_t r : {1, 2, 4}) {
        const std::vector<float> got = run(step, r, prim_border_replicate, nullptr, 0.007f, 4.0f);
        for (int32_t y = 0; y < 6; ++y)
            for (int32_t x = 0; x < 10; ++x)
                EXPECT_NEAR(got[size_t(y * 10 + x)], x < 5 ? 0.2f : 0.8f, 4e-7f) << r;
    }
}

TEST(PrimFilterBilateral, SpecLayout)
{
    // Radius 3: room for 49 weights, the 29 of the disc written.
    int32_t spec = 0, buffer = 0;
    // A 7 x 7 square bounds the radius 3 disc: 49 weights plus one float for the value factor fv,
    // 4 bytes each, and 40 bytes besides.
    ASSERT_EQ(prim_filter_bilateral_sizes(kind, {8, 8}, 3, 13, 1, l1, &spec, &buffer), 0);
    EXPECT_EQ(spec, (49 + 1) * 4 + 40);
    // The header starts at the first multiple of 8 above the memory start.
    std::vector<uint8_t> mem(size_t(spec) + 16);
    for (int32_t misalign = 0; misalign < 8; ++misalign) {
        uint8_t* at = mem.data() + misalign;
        ASSERT_EQ(prim_filter_bilateral_init(kind, {8, 8}, 3, 13, 1, l1, 1, 1, at), 0);
        // at[0] is the header's byte offset from the memory start, from 1 to 8, so a start that is
        // already aligned still skips 8 bytes.
        EXPECT_GE(at[0], 1);
        EXPECT_LE(at[0], 8);
        EXPECT_EQ((reinterpret_cast<uintptr_t>(at) + at[0]) % 8, 0u) << misalign;
    }
    built b = make_spec({8, 8}, 3, 0.1f, 2.0f);
    const uint8_t* hdr = b.spec.data() + b.spec[0];
    uint32_t tag;
    std::memcpy(&tag, hdr, 4);
    EXPECT_EQ(tag, prim_filter_bilateral_tag);
    // The value factor and then the 29 disc weights in row order, starting 32 bytes past the
    // header.
    float data[31];
    std::memcpy(data, hdr + 32, sizeof data);
    EXPECT_FLOAT_EQ(data[0], -5.0f);                  // fv = -1 / (2 * 0.1)
    // The disc's first offset in row order is the top one, squared distance 9 with pss 2, giving
    // exp(-9 / 4).
    EXPECT_FLOAT_EQ(data[1], std::exp(-9.0f / 4.0f)); // offset (0, -3)
    // Index 14 counts the 1 + 5 + 5 disc offsets of the rows above plus the 3 to the centre's
    // left.
    EXPECT_EQ(data[1 + 14], 1.0f);                    // the centre
    EXPECT_NE(data[1 + 28], 0.0f);
    uint32_t unused;
    // The 30th weight slot is never written and keeps the 0xCD fill.
    std::memcpy(&unused, &data[1 + 29], 4);
    EXPECT_EQ(unused, 0xCDCDCDCDu);

    // 8-bit: T[i] = exp(-i²) for vss 0.5 is zero from i = 5 (exponent -25);
    // radius 1 multiplies it by s1 first.
    for (int32_t r : {1, 2}) {
        // For 8-bit data the value weights form a table indexed by L1 distance, 256 entries per
        // channel. The spatial weights follow it: one for radius 1, three for radius 2.
        built u = make_spec({8, 8}, r, 0.5f, 1.0f, prim_type_u8, 3);
        float t[256 * 3 + 3];
        std::memcpy(t, u.spec.data() + u.spec[0] + 32, size_t(r == 1 ? 769 : 771) * 4);
        // pss 1 gives the near weight s1 = exp(-1 / 2).
        const double s1 = r == 1 ? std::exp(-0.5) : 1.0;
        for (int i = 0; i < 5; ++i)
            EXPECT_NEAR(t[i], std::exp(-double(i * i)) * s1, 1e-6 * std::exp(-double(i * i)));
        for (int i = 5; i < 256 * 3; ++i)
            ASSERT_EQ(t[i], 0.0f) << i;
        if (r == 2) {
            EXPECT_FLOAT_EQ(t[768], std::exp(-2.0f)); // s4
            EXPECT_FLOAT_EQ(t[769], std::exp(-1.0f)); // s2
            EXPECT_FLOAT_EQ(t[770], std::exp(-0.5f)); // s1
        }
    }
}

TEST(PrimFilterBilateral, Checks)
{
    int32_t s = 0, b = 0;
    // Each row has one faulty argument, or none in the last row, together with the status both the
    // size query and init must return.
    struct size_case {
        int32_t k, r, type, ch, dist, want;
    } sizes[] = {
        {kind, 0, 13, 1, l1, prim_status_bad_mask_size},  {101, 1, 13, 1, l1, prim_status_bad_filter_kind},
        {kind, 1, 13, 1, 1, prim_status_bad_filter_kind}, {kind, 1, 5, 1, l1, prim_status_bad_data_type},
        {kind, 1, 13, 2, l1, prim_status_channel_count},  {kind, 1, 1, 3, l1, prim_status_ok},
    };
    uint8_t mem[4096];
    for (const size_case& c : sizes) {
        EXPECT_EQ(prim_filter_bilateral_sizes(c.k, {4, 4}, c.r, c.type, c.ch, c.dist, &s, &b), c.want);
        EXPECT_EQ(prim_filter_bilateral_init(c.k, {4, 4}, c.r, c.type, c.ch, c.dist, 1, 1, mem), c.want);
    }
    EXPECT_EQ(prim_filter_bilateral_sizes(kind, {4, 4}, 1, 13, 1, l1, nullptr, &b), prim_status_null_pointer);
    EXPECT_EQ(prim_filter_bilateral_sizes(kind, {0, 4}, 1, 13, 1, l1, &s, &b), prim_status_bad_size);
    EXPECT_EQ(prim_filter_bilateral_init(kind, {4, 4}, 1, 13, 1, l1, 1, 1, nullptr), prim_status_null_pointer);
    // Whole-image and strip buffer counts; a count past 2^31 - 1 is refused.
    ASSERT_EQ(prim_filter_bilateral_sizes(kind, {4, 9}, 2, 13, 1, l1, &s, &b), 0);
    EXPECT_EQ(b, 4 * 8 * 13);
    // 100 x 50 is at least 2r + 1 each way, so the count is that of the edge strips instead.
    ASSERT_EQ(prim_filter_bilateral_sizes(kind, {100, 50}, 2, 13, 1, l1, &s, &b), 0);
    EXPECT_EQ(b, 2 * 800 + 2496 + 2 * 416);
    // A width of 2^30 pushes the count past 2^31 - 1; the refused query stores 0.
    EXPECT_EQ(prim_filter_bilateral_sizes(kind, {1 << 30, 100}, 2, 13, 1, l1, &s, &b), prim_status_buffer_too_large);
    EXPECT_EQ(b, 0);
    // Every argument at its limit is refused, and the spec size is stored as 0 too.
    EXPECT_EQ(prim_filter_bilateral_sizes(kind, {INT32_MAX, INT32_MAX}, INT32_MAX, 1, 3, l1, &s, &b),
              prim_status_buffer_too_large);
    EXPECT_EQ(s, 0);

    plane p(6, 6, 1), out(6, 6, 1);
    p.fill(1);
    out.fill(2);
    built f = make_spec({6, 6}, 1, 1, 1);
    built u8 = make_spec({6, 6}, 1, 1, 1, prim_type_u8, 1);
    built c3 = make_spec({6, 6}, 1, 1, 1, prim_type_f32, 3);
    std::vector<uint8_t> untagged(f.spec);
    // Flipping a bit of the header's first byte spoils the tag.
    untagged[untagged[0]] ^= 1;
    uint8_t buf[4096];
    // One apply call's arguments with the status it must return. Border 0x0F has an invalid kind
    // and 0x100 sets a bit above the flags. 0x30 sets two flags with kind 0 and is refused, while
    // 0xF0 with kind 0 is accepted.
    struct apply_case {
        const float* src;
        float* dst;
        const uint8_t* spec;
        uint8_t* buf;
        prim_size size;
        int32_t border, want;
    } applies[] = {
        {nullptr, out.image(), f.spec.data(), buf, {6, 6}, 1, prim_status_null_pointer},
        {p.image(), nullptr, f.spec.data(), buf, {6, 6}, 1, prim_status_null_pointer},
        {p.image(), out.image(), nullptr, buf, {6, 6}, 1, prim_status_null_pointer},
        {p.image(), out.image(), f.spec.data(), nullptr, {6, 6}, 1, prim_status_null_pointer},
        {p.image(), out.image(), f.spec.data(), buf, {6, 0}, 1, prim_status_bad_size},
        {p.image(), out.image(), f.spec.data(), buf, {6, 6}, 0x0F, prim_status_bad_border},
        {p.image(), out.image(), f.spec.data(), buf, {6, 6}, 0x100, prim_status_bad_border},
        {p.image(), out.image(), f.spec.data(), buf, {6, 6}, 0x30, prim_status_bad_border},
        {p.image(), out.image(), u8.spec.data(), buf, {6, 6}, 1, prim_status_bad_context},
        {p.image(), out.image(), c3.spec.data(), buf, {6, 6}, 1, prim_status_bad_context},
        {p.image(), out.image(), untagged.data(), buf, {6, 6}, 1, prim_status_bad_context},
        {p.image(), p.image(), f.spec.data(), buf, {6, 6}, 1, prim_status_overlap},
        {p.image(), out.image(), f.spec.data(), buf, {6, 6}, 3, prim_status_ok},
        {p.image(), out.image(), f.spec.data(), buf, {6, 6}, 0xF0, prim_status_ok},
    };
    // A refused call must leave out's memory exactly as it was.
    for (const apply_case& c : applies) {
        const std::vector<float> before = out.memory();
        EXPECT_EQ(
            prim_filter_bilateral_f32(c.src, p.step(), c.dst, out.step(), c.size, c.border, nullptr, c.spec, c.buf),
            c.want);
        if (c.want != prim_status_ok) {
            EXPECT_EQ(out.memory(), before);
        }
    }
    // Steps off the float grid, and rows that overlap one another, are
    // refused before a sample is read.
    struct step_case {
        int32_t src_step, dst_step, want;
    } steps[] = {
        {p.step() + 2, out.step(), prim_status_step_alignment},
        {p.step(), out.step() + 3, prim_status_step_alignment},
        {4 * 5, out.step(), prim_status_bad_step},
        {p.step(), 4 * 5, prim_status_bad_step},
    };
    // A 20-byte step holds five floats, fewer than the six-pixel row, so rows would overlap; 2 or
    // 3 extra bytes leave the float grid.
    for (const step_case& c : steps) {
        const std::vector<float> before = out.memory();
        EXPECT_EQ(prim_filter_bilateral_f32(p.image(), c.src_step, out.image(), c.dst_step, {6, 6}, 1, nullptr,
                                            f.spec.data(), buf),
                  c.want)
            << c.src_step << " " << c.dst_step;
        EXPECT_EQ(out.memory(), before);
    }
}

// The interior is read straight from the source while the destination is
// written, so a destination sharing a byte with what the call reads (the
// image and the radius it reaches into in-memory sides) is refused and left
// as it is; one beside it in the same buffer is filtered as a separate one.
TEST(PrimFilterBilateral, DestinationOverWhatTheCallReadsIsRefused)
{
    // One block of cols x 3h floats. The left image sits at row h from column 0 and the right one
    // at column w + 1, with rows 0 to h - 1 above both and rows 2h to 3h - 1 below.
    const int32_t w = 6, h = 6, r = 2, cols = 2 * w + 1; // two images side by side, a float apart
    built f = make_spec({w, h}, r, 0.05f, 2.0f);
    guarded_buffer buf(f.buffer_bytes);
    const int32_t top_bottom = prim_border_replicate | prim_border_in_mem_top | prim_border_in_mem_bottom;
    struct placement {
        const char* name;
        int32_t src_at, dst_at; // floats into a block of cols x (3 h)
        int32_t border;
        prim_status want;
    };
    const int32_t left = h * cols, right = h * cols + w + 1;
    // With r = 2, the left image's in-memory right side reads columns 6 and 7, and the right image
    // starts at column 7. The right image's in-memory left side reads columns 5 and 6, and the
    // left image ends at column 5. A top side in memory reads rows h - 2 and h - 1, inside a
    // destination at rows 0 to h - 1, whereas a bottom side reads rows 2h and 2h + 1.
    const placement cases[] = {
        {"same pointer", left, left, prim_border_replicate, prim_status_overlap},
        {"one row further", left, left + cols, prim_border_const, prim_status_overlap},
        {"first pixel on the source's last", left, left + (h - 1) * cols + w - 1, prim_border_mirror,
         prim_status_overlap},
        {"left half into the right half", left, right, prim_border_replicate, prim_status_ok},
        {"right half into the left half, rows above and below from memory", right, left, top_bottom, prim_status_ok},
        {"left into right, the right columns read from it", left, right, prim_border_const | prim_border_in_mem_right,
         prim_status_overlap},
        {"right into left, every side from memory", right, left, prim_border_in_mem_all, prim_status_overlap},
        {"the rows just above, the rows above read from them", left, left - h * cols,
         prim_border_mirror | prim_border_in_mem_top, prim_status_overlap},
        {"the rows just above", left, left - h * cols, prim_border_mirror | prim_border_in_mem_bottom, prim_status_ok},
    };
    const float value = 0.125f;
    for (const placement& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> block(size_t(cols) * 3 * h);
        lcg rng(11);
        for (float& v : block)
            v = rng.uniform(0.25f, 0.5f);
        const std::vector<float> before = block;
        const int32_t step = cols * 4;
        // The same reads into a destination of its own.
        std::vector<float> alone(size_t(cols) * h, 0.0f);
        // The expected output: the same source and border filtered into a separate destination.
        ASSERT_EQ(prim_filter_bilateral_f32(block.data() + c.src_at, step, alone.data(), step, {w, h}, c.border, &value,
                                            f.spec.data(), buf.data()),
                  prim_status_ok);
        EXPECT_EQ(prim_filter_bilateral_f32(block.data() + c.src_at, step, block.data() + c.dst_at, step, {w, h},
                                            c.border, &value, f.spec.data(), buf.data()),
                  c.want);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const size_t at = size_t(c.dst_at + y * cols + x);
                // An accepted call must match the separate run; a refused one must keep the
                // destination's bytes, and the whole block is compared below.
                const float want = c.want == prim_status_ok ? alone[size_t(y * cols + x)] : before[at];
                ASSERT_EQ(bits(block[at]), bits(want)) << "pixel " << x << ", " << y;
            }
        if (c.want != prim_status_ok) {
            EXPECT_EQ(block, before);
        }
    }
}

TEST(PrimFilterBilateral, EveryLevelGivesTheSameBytes)
{
    // Radius 5 exercises the widest kernel class, which every radius of 4 and more shares.
    for (int32_t r : {1, 2, 3, 5}) {
        // Each level must produce the same bytes for both border words; the second call passes a
        // null value pointer.
        prim_expect_same_at_every_level([&] {
            plane p(41, 23, 5);
            p.fill(9);
            const float v = 0.0f;
            return prim_bytes(run(p, r, prim_border_const, &v, 0.03f, 3.0f),
                              run(p, r, prim_border_mirror | 0x40, nullptr, 0.03f, 3.0f));
        });
    }
}

// The kernels in single precision, written pixel by pixel from their
// formulas: g(x) = prim_exp(x) above -25; neighbour classes far, diagonal,
// near for radius 2 (each in the order up, left, right, down or upper
// left, upper right, lower left, lower right), the disc in row order for
// radius 3 and more; L1 distances summed channel by channel.
struct kernel_case {
    int32_t data_type, channels, radius;
};

// The single-precision counterpart of g, through prim_exp so that its rounding matches the
// kernels.
float g32(float x)
{
    return x > -25.0f ? prim_exp(x) : 0.0f;
}

// Runs one kernel's formula over a block that already holds r border pixels on every side, bw
// pixels wide with C interleaved channels. data is the spec's data area: for float, fv and then
// the spatial weights; for 8-bit, the 256 C entry value table and then the spatial weights.
template <typename T>
std::vector<T> reference_kernel(const std::vector<T>& block, int32_t bw, int32_t w, int32_t h, int32_t r,
                                const kernel_case& kc, const float* data)
{
    const int32_t C = kc.channels;
    const bool is_float = kc.data_type == prim_type_f32;
    const float* spatial = data + (is_float ? 1 : 256 * C);
    std::vector<T> out(size_t(w) * h * C);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            auto at = [&](int dy, int dx, int ch) { return block[(size_t(y + r + dy) * bw + (x + r + dx)) * C + ch]; };
            auto value_weight = [&](int dy, int dx) {
                if (is_float) {
                    float l1 = 0.0f;
                    for (int ch = 0; ch < C; ++ch) {
                        const float d = float(at(dy, dx, ch)) - float(at(0, 0, ch));
                        // One channel keeps the signed difference, which squares to the same
                        // value; three channels sum absolute differences.
                        l1 = C == 1 ? d : l1 + std::fabs(d);
                    }
                    return g32((data[0] * l1) * l1);
                }
                int32_t dist = 0;
                for (int ch = 0; ch < C; ++ch)
                    dist += std::abs(int32_t(at(dy, dx, ch)) - int32_t(at(0, 0, ch)));
                // For 8-bit data the table already holds the value weight for each integer L1
                // distance.
                return data[dist];
            };
            struct nb {
                int dy, dx;
                float s;
            };
            std::vector<nb> list;
            // Radius 1: the four near neighbours, each with the single spatial weight.
            if (r == 1) {
                for (const auto& o :
                     {nb{-1, 0, spatial[0]}, {0, -1, spatial[0]}, {0, 1, spatial[0]}, {1, 0, spatial[0]}})
                    list.push_back(o);
            } else if (r == 2) {
                const int offs[3][4][2] = {{{-2, 0}, {0, -2}, {0, 2}, {2, 0}},
                                           {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}},
                                           {{-1, 0}, {0, -1}, {0, 1}, {1, 0}}};
                // spatial[0], [1] and [2] are the far, diagonal and near weights, matching the s4,
                // s2, s1 order that SpecLayout reads.
                for (int k = 0; k < 3; ++k)
                    for (const auto& o : offs[k])
                        list.push_back({o[0], o[1], spatial[k]});
            } else {
                // Radius 3 and more: one spatial weight per disc offset in row order, the centre
                // included.
                int k = 0;
                for (int dy = -r; dy <= r; ++dy)
                    for (int dx = -r; dx <= r; ++dx)
                        if (dx * dx + dy * dy <= r * r)
                            list.push_back({dy, dx, spatial[k++]});
            }
            float result[3];
            // One-channel float data at radius 1 or 2 sums each class of four before its spatial
            // weight, as the double reference does.
            if (is_float && C == 1 && r <= 2) {
                // Class sums, then weighted: four neighbours per class.
                float num = at(0, 0, 0), den = 1.0f;
                for (size_t k = 0; k < list.size(); k += 4) {
                    float sn = 0.0f, sg = 0.0f;
                    for (size_t i = k; i < k + 4; ++i) {
                        const float v = at(list[i].dy, list[i].dx, 0);
                        const float gv = value_weight(list[i].dy, list[i].dx);
                        sn = sn + v * gv;
                        sg = sg + gv;
                    }
                    num = num + list[k].s * sn;
                    den = den + list[k].s * sg;
                }
                result[0] = num / den;
            } else {
                float num[3] = {0, 0, 0}, den = 0.0f;
                for (const nb& n : list) {
                    // 8-bit radius 1 has the spatial weight folded into the table, so it is not
                    // applied a second time.
                    const float w = !is_float && r == 1 ? value_weight(n.dy, n.dx) : value_weight(n.dy, n.dx) * n.s;
                    for (int ch = 0; ch < C; ++ch)
                        num[ch] = num[ch] + float(at(n.dy, n.dx, ch)) * w;
                    den = den + w;
                }
                for (int ch = 0; ch < C; ++ch) {
                    const float c = float(at(0, 0, ch));
                    // Radius 1 and 2 leave the centre out of the list and add it with weight 1;
                    // three channels multiply by a reciprocal, while one channel divides.
                    if (C == 1)
                        result[ch] = r >= 3 ? num[ch] / den : (c + num[ch]) / (1.0f + den);
                    else
                        result[ch] = r >= 3 ? num[ch] * (1.0f / den) : (c + num[ch]) * (1.0f / (1.0f + den));
                }
            }
            for (int ch = 0; ch < C; ++ch)
                out[(size_t(y) * w + x) * C + ch] = is_float ? T(result[ch]) : T(std::trunc(result[ch] + 0.5f));
        }
    return out;
}

// Every kernel through the table at every level, against the reference bit
// for bit: rows wider than a group of pixels computed side by side and a
// tail, values with ties (value weight 1), exponents beyond -25, and for
// 8-bit data a table that reaches zero.
TEST(PrimFilterBilateral, KernelsMatchTheirFormulasBitForBitAtEveryLevel)
{
    const prim_filter_bilateral_kernel_fn* tables[] = {
        prim_l0::prim_filter_bilateral_kernels, prim_l1::prim_filter_bilateral_kernels,
        prim_l2::prim_filter_bilateral_kernels, prim_l3::prim_filter_bilateral_kernels,
        prim_l4::prim_filter_bilateral_kernels};
    const kernel_case cases[] = {
        {prim_type_u8, 1, 1},  {prim_type_u8, 1, 2},  {prim_type_u8, 1, 3},  {prim_type_u8, 1, 4},
        {prim_type_u8, 3, 1},  {prim_type_u8, 3, 2},  {prim_type_u8, 3, 3},  {prim_type_f32, 1, 1},
        {prim_type_f32, 1, 2}, {prim_type_f32, 1, 3}, {prim_type_f32, 1, 5}, {prim_type_f32, 3, 1},
        {prim_type_f32, 3, 2}, {prim_type_f32, 3, 3},
    };
    // 67 is a multiple of no group width above 1, so every kernel also runs its tail.
    const int32_t w = 67;
    for (const kernel_case& kc : cases) {
        // More rows for the float kernels: every window position is one more
        // exponential to match.
        const int32_t h = kc.data_type == prim_type_f32 ? 24 : 5;
        SCOPED_TRACE(testing::Message() << "type " << kc.data_type << " channels " << kc.channels << " radius "
                                        << kc.radius);
        // bw and bh add r border pixels on each side of the w x h image.
        const int32_t r = kc.radius, C = kc.channels, bw = w + 2 * r, bh = h + 2 * r;
        const bool is_float = kc.data_type == prim_type_f32;
        // 8-bit: T[i] = exp(-i² / 40) reaches 1e-10 near i = 30; float: a
        // value sigma that sends differences above about 0.2 past -25.
        built b = make_spec({w, h}, r, is_float ? 0.0008f : 20.0f, 2.0f, kc.data_type, C);
        const float* data = reinterpret_cast<const float*>(b.spec.data() + b.spec[0] + 32);
        // Table index: radius class min(r - 1, 3), plus 4 for three channels, plus 8 for float.
        // Example: float, one channel, radius 5 gives 3 + 0 + 8 = 11.
        const int idx = std::min(r - 1, 3) + (C == 3 ? 4 : 0) + (is_float ? 8 : 0);
        // Coarse levels give ties and repeated distances; fine ones spread the
        // exponents over the whole range.
        for (const uint32_t levels : {64u, 1u << 24}) {
            lcg rng(uint32_t(idx * 7 + r) + levels);
            std::vector<float> fblock(size_t(bw) * bh * C);
            std::vector<uint8_t> ublock(fblock.size());
            for (size_t i = 0; i < fblock.size(); ++i) {
                fblock[i] = rng.uniform(0.25f, 0.5f, levels);
                // Bytes from 100 to 147, so the L1 distance reaches 47 per channel.
                ublock[i] = uint8_t(100 + rng.next() % 48);
            }
            const std::vector<float> fwant = reference_kernel(fblock, bw, w, h, r, kc, data);
            const std::vector<uint8_t> uwant = reference_kernel(ublock, bw, w, h, r, kc, data);
            for (int32_t level = 0; level <= prim_hardware_level(); ++level) {
                SCOPED_TRACE(testing::Message() << "level " << level);
                const prim_filter_bilateral_kernel_fn kernel = tables[level][idx];
                if (is_float) {
                    std::vector<float> got(fwant.size(), -1.0f);
                    // The kernel takes the first image pixel inside the border, steps in bytes,
                    // the size, the radius and the spec's data area.
                    kernel(fblock.data() + (size_t(r) * bw + r) * C, int64_t{bw} * C * 4, got.data(),
                           int64_t{w} * C * 4, {w, h}, r, data);
                    for (size_t i = 0; i < got.size(); ++i)
                        ASSERT_EQ(bits(got[i]), bits(fwant[i])) << "sample " << i;
                } else {
                    std::vector<uint8_t> got(uwant.size(), 0);
                    kernel(ublock.data() + (size_t(r) * bw + r) * C, int64_t{bw} * C, got.data(), int64_t{w} * C,
                           {w, h}, r, data);
                    EXPECT_EQ(got, uwant);
                }
            }
        }
    }
}

// NaN payloads (quiet and signalling, either sign) and infinities in the
// window: a NaN result is the default NaN at every level, whatever NaNs led
// to it, and every other result is the formula's, bit for bit. Which NaN an
// operation passes on depends on its operands' order, which a compiler may
// swap differently at each level.
TEST(PrimFilterBilateral, NanPayloadsAndInfinitiesGiveTheSameBitsAtEveryLevel)
{
    const prim_filter_bilateral_kernel_fn* tables[] = {
        prim_l0::prim_filter_bilateral_kernels, prim_l1::prim_filter_bilateral_kernels,
        prim_l2::prim_filter_bilateral_kernels, prim_l3::prim_filter_bilateral_kernels,
        prim_l4::prim_filter_bilateral_kernels};
    const uint32_t specials[] = {0x7FC00001u, 0xFFC00002u, 0x7F800003u, 0xFF812345u, 0x7F800000u, 0xFF800000u};
    constexpr uint32_t default_nan = 0xFFC00000u;
    const int32_t w = 37, h = 7;
    for (const int32_t C : {1, 3})
        for (const int32_t r : {1, 2, 3, 4}) {
            SCOPED_TRACE(testing::Message() << "channels " << C << " radius " << r);
            const int32_t bw = w + 2 * r, bh = h + 2 * r;
            built b = make_spec({w, h}, r, 0.02f, 2.0f, prim_type_f32, C);
            const float* data = reinterpret_cast<const float*>(b.spec.data() + b.spec[0] + 32);
            const int idx = std::min(r - 1, 3) + (C == 3 ? 4 : 0) + 8;
            // Sparse specials leave most windows finite; dense ones meet
            // NaN with NaN and infinity with infinity.
            for (const uint32_t one_in : {24u, 3u}) {
                lcg rng(uint32_t(r * 10 + C) + one_in);
                std::vector<float> block(size_t(bw) * bh * C);
                for (float& v : block) {
                    const uint32_t k = rng.next();
                    // Roughly one sample in one_in is special, and (k / one_in) % 6 picks which of
                    // the six.
                    v = k % one_in == 0 ? std::bit_cast<float>(specials[(k / one_in) % 6]) : rng.uniform(0.25f, 0.5f);
                }
                const std::vector<float> want = reference_kernel(block, bw, w, h, r, {prim_type_f32, C, r}, data);
                for (int32_t level = 0; level <= prim_hardware_level(); ++level) {
                    SCOPED_TRACE(testing::Message() << "level " << level);
                    std::vector<float> got(want.size(), -1.0f);
                    tables[level][idx](block.data() + (size_t(r) * bw + r) * C, int64_t{bw} * C * 4, got.data(),
                                       int64_t{w} * C * 4, {w, h}, r, data);
                    for (size_t i = 0; i < got.size(); ++i)
                        ASSERT_EQ(bits(got[i]), std::isnan(want[i]) ? default_nan : bits(want[i])) << "sample " << i;
                }
            }
        }

    // Through the apply: radius 2, the row [0.5, +Inf, NaN 0x7FC00001]
    // replicated; the first pixel's window meets the infinity (0 x Inf) and
    // the payload.
    built f = make_spec({3, 1}, 2, 0.02f, 2.0f);
    guarded_buffer buf(f.buffer_bytes);
    const float row[3] = {0.5f, std::bit_cast<float>(0x7F800000u), std::bit_cast<float>(0x7FC00001u)};
    prim_expect_same_at_every_level([&] {
        float out[3] = {};
        // A single row of three floats, so 12 bytes a row.
        const prim_status st = prim_filter_bilateral_f32(row, 12, out, 12, {3, 1}, prim_border_replicate, nullptr,
                                                         f.spec.data(), buf.data());
        EXPECT_EQ(bits(out[0]), default_nan);
        return prim_bytes(st, out[0], out[1], out[2]);
    });
}

// Every layout the driver takes (8-bit and float, one and three channels),
// in edge strips (the image at least 2r + 1 each way) and as one bordered
// image (smaller), with every border kind and in-memory sides: the bytes of
// the kernel run over the image extended by the border rule, the
// destination's bytes past each row untouched. The constant kind's values
// are rounded to bytes for 8-bit data; a null pointer gives 0.
TEST(PrimFilterBilateral, DriverBordersEveryLayoutAsTheFilterOverTheExtendedImage)
{
    struct layout {
        int32_t data_type, channels;
    };
    const layout layouts[] = {{prim_type_u8, 1}, {prim_type_u8, 3}, {prim_type_f32, 1}, {prim_type_f32, 3}};
    // With r up to 3, 9 x 7 and 7 x 7 take edge strips at every radius and 5 x 9 only for r ≤ 2;
    // the two smallest sizes are always one bordered image.
    const prim_size sizes[] = {{9, 7}, {7, 7}, {5, 9}, {2, 3}, {1, 1}};
    const int32_t borders[] = {prim_border_replicate,
                               prim_border_mirror,
                               prim_border_const,
                               prim_border_const | 0x100, // the constant kind with a null value pointer
                               prim_border_const | prim_border_in_mem_top,
                               prim_border_mirror | prim_border_in_mem_left,
                               prim_border_replicate | prim_border_in_mem_right,
                               prim_border_mirror | prim_border_in_mem_top | prim_border_in_mem_bottom,
                               prim_border_in_mem_all};
    const float float_values[3] = {0.3f, 0.45f, 0.2f};
    const float byte_values[3] = {120.6f, 130.4f, 110.5f};
    // The 8-bit constant values as the driver must round them: 120.6 to 121, 130.4 to 130, 110.5
    // to 111.
    const uint8_t bytes_of_values[3] = {121, 130, 111};
    for (const layout& l : layouts)
        for (const int32_t r : {1, 2, 3})
            for (const prim_size s : sizes)
                for (const int32_t word : borders) {
                    // The low byte is the border word the calls receive; bit 8 only tells the test
                    // to pass a null value pointer.
                    const int32_t border = word & 0xFF;
                    const bool null_value = (word & 0x100) != 0;
                    SCOPED_TRACE(testing::Message() << "type " << l.data_type << " channels " << l.channels
                                                    << " radius " << r << " size " << s.width << "x" << s.height
                                                    << " border " << border << (null_value ? " null value" : ""));
                    const bool is_float = l.data_type == prim_type_f32;
                    const int64_t px = int64_t{l.channels} * (is_float ? 4 : 1);
                    built b = make_spec(s, r, is_float ? 0.02f : 20.0f, 2.0f, l.data_type, l.channels);
                    const auto* hdr = reinterpret_cast<const prim_filter_bilateral_spec*>(b.spec.data() + b.spec[0]);
                    guarded_buffer buf(b.buffer_bytes);

                    // The image inside a frame of m pixels, every byte set.
                    const int32_t m = r + 1, fw = s.width + 2 * m, fh = s.height + 2 * m;
                    // Four spare bytes a row make the step differ from the row's length.
                    const int64_t fstep = fw * px + 4;
                    std::vector<uint8_t> frame(size_t(fstep * fh));
                    lcg rng(uint32_t(r * 131 + s.width * 7 + s.height + border));
                    for (size_t i = 0; i < frame.size(); i += size_t(is_float ? 4 : 1)) {
                        if (is_float) {
                            const float v = rng.uniform(0.25f, 0.5f, 64);
                            std::memcpy(&frame[i], &v, 4);
                        } else {
                            frame[i] = uint8_t(100 + rng.next() % 48);
                        }
                    }
                    const uint8_t* image = frame.data() + m * fstep + m * px;

                    // The extended image, pixel by pixel: in-memory sides read
                    // from the frame, the kind applied to the image with them.
                    uint8_t value[12] = {};
                    // With a null pointer the constant pixels stay as the zeroed value bytes.
                    if (!null_value) {
                        if (is_float)
                            std::memcpy(value, float_values, size_t(px));
                        else
                            std::memcpy(value, bytes_of_values, size_t(px));
                    }
                    const int32_t ew = s.width + 2 * r, eh = s.height + 2 * r;
                    std::vector<uint8_t> ext(size_t(ew * eh * px));
                    auto axis = [&](int64_t p, int64_t n, bool low, bool high) {
                        // An in-memory side widens that axis's readable range by m. Positions
                        // inside the range are read directly; the others follow the kind, with the
                        // widened range treated as the image, and -1000 marks a constant pixel.
                        const int64_t lo = low ? -m : 0, hi = high ? n + m : n;
                        if (p >= lo && p < hi)
                            return p;
                        if ((border & 0xF) == prim_border_const)
                            return int64_t{-1000};
                        if ((border & 0xF) == prim_border_mirror)
                            return mirror(p, lo, hi);
                        // Replicate, and also kind 0 with every side in memory, where no position
                        // falls outside the range.
                        return std::clamp(p, lo, hi - 1);
                    };
                    for (int64_t y = -r; y < s.height + r; ++y)
                        for (int64_t x = -r; x < s.width + r; ++x) {
                            const int64_t sy =
                                axis(y, s.height, border & prim_border_in_mem_top, border & prim_border_in_mem_bottom);
                            const int64_t sx =
                                axis(x, s.width, border & prim_border_in_mem_left, border & prim_border_in_mem_right);
                            const uint8_t* from = sy == -1000 || sx == -1000 ? value : image + sy * fstep + sx * px;
                            std::memcpy(&ext[size_t(((y + r) * ew + x + r) * px)], from, size_t(px));
                        }
                    // Eight spare bytes per destination row, prefilled with 0xEE in both vectors,
                    // so comparing the whole vectors also checks the bytes past each row.
                    const int64_t dstep = s.width * px + 8;
                    std::vector<uint8_t> want(size_t(dstep * s.height), 0xEE), got(want);
                    // Expected bytes: level 0's kernel over the extended image, starting r rows
                    // and r columns inside it.
                    prim_l0::prim_filter_bilateral_kernels[std::min(r - 1, 3) + (l.channels == 3 ? 4 : 0) +
                                                           (is_float ? 8 : 0)](ext.data() + (r * ew + r) * px, ew * px,
                                                                               want.data(), dstep, s, r,
                                                                               reinterpret_cast<const float*>(hdr + 1));
                    const float* values = null_value ? nullptr : is_float ? float_values : byte_values;
                    EXPECT_EQ(prim_l0::prim_filter_bilateral_driver(image, fstep, got.data(), dstep, s, border, values,
                                                                    hdr, buf.data()),
                              prim_status_ok);
                    EXPECT_TRUE(buf.guards_intact());
                    ASSERT_EQ(got, want);
                }
}

} // namespace
