/*
 * Checks the noise-reduction kernels in two ways: each kernel must give the same bytes at every
 * dispatch level, and the Wiener estimate must match, bit for bit, the value the Wiener filter
 * itself reports. Every test draws its input from noise() with a fixed seed, so each run sees the
 * same data. Each lambda builds its output buffers from scratch and returns them through
 * prim_bytes for comparison. The grid test runs three blur passes with shrinking strides, then
 * slices one column out of two adjacent slabs.
 */
#include "workspace/nr_kernels.h"

#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "primitives/dispatch/testing/prim_level_testing.h"
#include "primitives/filters/prim_filter_wiener.h"

namespace {

// A fixed seed gives the same mt19937 sequence on every run. The range -0.1 to 1.1 goes slightly
// past 0 and 1, so the kernels also see values outside the unit interval.
std::vector<float> noise(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-0.1f, 1.1f);
    std::vector<float> v(n);
    for (float& x : v)
        x = u(rng);
    return v;
}

TEST(NrKernels, DirectionalRowSameAtEveryLevel)
{
    // Widths of 1 and 2 put every sample on a row edge; 17 and 100 give longer rows of uneven
    // length.
    for (int64_t width : {1, 2, 3, 17, 100}) {
        const std::vector<float> rows = noise(3 * width, 5);
        prim_expect_same_at_every_level([&] {
            std::vector<float> out(width);
            // The three row arguments are consecutive width-long slices of one noise buffer, so
            // the kernel gets three distinct rows.
            nr_smooth_directional_row(rows.data(), rows.data() + width, rows.data() + 2 * width, out.data(), width,
                                      0.37f);
            return prim_bytes(out);
        });
    }
}

TEST(NrKernels, GridPassesSameAtEveryLevel)
{
    const int64_t nx = 6, ny = 5, nz = 9;
    // The factor 2 gives each of the nx*ny*nz cells two floats, which is why the innermost stride
    // below is 2.
    const std::vector<float> grid = noise(nx * ny * nz * 2, 8);
    const std::vector<float> column = noise(37, 9);
    prim_expect_same_at_every_level([&] {
        std::vector<float> a(grid.size(), 0.0f), b(grid.size(), 0.0f), out(column.size());
        // The strides ny*nz*2, nz*2 and 2 walk the grid along x, y and z in turn, moving between a
        // and b. After the third pass a holds the grid blurred three times and b holds it blurred
        // twice, and both are compared.
        nr_grid_blur_pass(grid.data(), a.data(), nx, ny, nz, ny * nz * 2);
        nr_grid_blur_pass(a.data(), b.data(), nx, ny, nz, nz * 2);
        nr_grid_blur_pass(b.data(), a.data(), nx, ny, nz, 2);
        // Positive weights everywhere for the slice.
        for (size_t i = 1; i < a.size(); i += 2)
            a[i] = 1.0f + a[i] * a[i];
        // The two slabs start at x = 2 and x = 3; each is ny*nz*2 floats long.
        nr_grid_slice_column(a.data() + 2 * ny * nz * 2, a.data() + 3 * ny * nz * 2, 0.3f, ny, nz, column.data(),
                             out.data(), int64_t(column.size()), -0.1f, 0.1f, 5.0f);
        return prim_bytes(a, b, out);
    });
}

} // namespace

namespace {

TEST(NrKernels, WienerEstimateIsTheFiltersOwnBitForBit)
{
    // Images with a margin around the filtered area, since the windows reach
    // outside it; noise, a constant block and a nearly constant one.
    struct {
        int32_t width, height, mask, anchor;
        float spread;
    } cases[] = {{37, 23, 2, 0, 0.2f}, {37, 23, 2, 1, 0.2f}, {64, 9, 5, 2, 0.05f},
                 {5, 40, 3, 1, 0.3f},  {16, 16, 2, 0, 0.0f}, {30, 20, 2, 1, 1e-6f}};
    for (const auto& c : cases) {
        // A 6-sample margin surrounds the filtered area on every side. Three extra floats per row
        // keep rows from being packed tightly; for example, width 37 gives a stride of 37 + 12 + 3
        // = 52.
        const int32_t pad = 6, stride = c.width + 2 * pad + 3;
        std::vector<float> img = noise(size_t(stride) * (c.height + 2 * pad), 21);
        for (float& v : img)
            v = 0.5f + c.spread * (v - 0.5f);
        const float* origin = img.data() + pad * stride + pad;
        const prim_size size{c.width, c.height}, mask{c.mask, c.mask};
        const prim_point anchor{c.anchor, c.anchor};
        int32_t bytes = 0;
        // The filter reports how much scratch it needs. The 16 extra bytes allocated below cover
        // the offsets of 3 and 1 at which the two calls start using the buffer, so neither call
        // gets an aligned pointer.
        ASSERT_EQ(prim_filter_wiener_buffer_size(size, mask, 1, &bytes), 0);
        std::vector<uint8_t> buffer(size_t(bytes) + 16);
        std::vector<float> out(size_t(stride) * c.height);
        float filters_own = 0.0f;
        // Steps are passed in bytes, so a float row of stride samples is stride * 4.
        ASSERT_EQ(prim_filter_wiener_f32(origin, stride * 4, out.data(), stride * 4, size, mask, anchor, &filters_own,
                                         buffer.data() + 3),
                  0);
        prim_expect_same_at_every_level([&] {
            const float estimate = nr_wiener_estimate(origin, stride * 4, size, mask, anchor, buffer.data() + 1);
            // memcmp compares bit patterns, which is stricter than ==. A NaN or a zero of the
            // other sign counts as a mismatch.
            EXPECT_EQ(std::memcmp(&estimate, &filters_own, 4), 0)
                << c.width << "x" << c.height << " mask " << c.mask << ": " << estimate << " vs " << filters_own;
            return prim_bytes(estimate);
        });
    }
}

} // namespace
