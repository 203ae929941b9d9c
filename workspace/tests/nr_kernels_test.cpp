#include "workspace/nr_kernels.h"

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "primitives/dispatch/testing/prim_level_testing.h"

namespace {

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
    for (int64_t width : {1, 2, 3, 17, 100}) {
        const std::vector<float> rows = noise(3 * width, 5);
        prim_expect_same_at_every_level([&] {
            std::vector<float> out(width);
            nr_smooth_directional_row(rows.data(), rows.data() + width, rows.data() + 2 * width, out.data(), width,
                                      0.37f);
            return prim_bytes(out);
        });
    }
}

TEST(NrKernels, GridPassesSameAtEveryLevel)
{
    const int64_t nx = 6, ny = 5, nz = 9;
    const std::vector<float> grid = noise(nx * ny * nz * 2, 8);
    const std::vector<float> column = noise(37, 9);
    prim_expect_same_at_every_level([&] {
        std::vector<float> a(grid.size(), 0.0f), b(grid.size(), 0.0f), out(column.size());
        nr_grid_blur_pass(grid.data(), a.data(), nx, ny, nz, ny * nz * 2);
        nr_grid_blur_pass(a.data(), b.data(), nx, ny, nz, nz * 2);
        nr_grid_blur_pass(b.data(), a.data(), nx, ny, nz, 2);
        // Positive weights everywhere for the slice.
        for (size_t i = 1; i < a.size(); i += 2)
            a[i] = 1.0f + a[i] * a[i];
        nr_grid_slice_column(a.data() + 2 * ny * nz * 2, a.data() + 3 * ny * nz * 2, 0.3f, ny, nz, column.data(),
                             out.data(), int64_t(column.size()), -0.1f, 0.1f, 5.0f);
        return prim_bytes(a, b, out);
    });
}

} // namespace
