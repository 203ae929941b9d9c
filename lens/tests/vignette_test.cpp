/*
 * Checks correct_vignette against a reference gain. A flat field divided by the gain must come
 * back flat, and refused or do-nothing parameters must return their codes and leave dst alone. The
 * black offset must be subtracted with a floor at 0, results must clamp at 65535, and a set cancel
 * flag must fail the call. One and eight threads must give identical pixels, with
 * thread_count_guard forcing the processor count for each block.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "lens/lens.h"
#include "lens/tests/lens_test_images.h"
#include "platform/sysinfo/sysinfo.h"

using lens_test::rgb_image;
using namespace kv::lens;

namespace {

// The gain of the radial model at pixel (row, col): r from the centre
// (fractions of the size) over the distance to the farthest corner.
double gain(const double* k, uint64_t w, uint64_t h, double row, double col)
{
    // k[5] and k[6] are the centre's fractions of the width and height. r² is divided by the
    // squared distance to the farthest corner, so r = 1 there. Example: for 64 x 80 centred, m =
    // 40² + 32² = 2624, and a corner gets a gain of 1 + k0.
    const double cv = k[6] * h, ch = k[5] * w;
    double m = 0.0;
    for (double v : {0.0, double(h)})
        for (double x : {0.0, double(w)})
            m = std::max(m, (v - cv) * (v - cv) + (x - ch) * (x - ch));
    const double r2 = ((row - cv) * (row - cv) + (col - ch) * (col - ch)) / m;
    // Horner form of 1 + k0 r² + k1 r⁴ + k2 r⁶ + k3 r⁸ + k4 r¹⁰.
    return 1 + r2 * (k[0] + r2 * (k[1] + r2 * (k[2] + r2 * (k[3] + r2 * k[4]))));
}

struct thread_count_guard {
    explicit thread_count_guard(int n) { kv::sysinfo::force_active_cpu_count(n); }
    ~thread_count_guard() { kv::sysinfo::force_active_cpu_count(0); }
};

} // namespace

// A flat field shot through a known fall-off comes back flat.
TEST(Vignette, FlatFieldComesBackFlat)
{
    const double models[][7] = {
        {0.3, 0.1, 0.0, 0.0, 0.0, 0.5, 0.5},
        {0.45, -0.2, 0.15, 0.05, -0.01, 0.5, 0.5},
        {0.25, 0.05, 0.0, 0.0, 0.0, 0.42, 0.57},
    };
    for (const auto& k : models) {
        // dst starts at 7, so any pixel left unwritten would stand far from the flat level.
        rgb_image src(301, 203), dst(301, 203, 7);
        const double flat[3] = {30000.0, 42000.0, 21000.0};
        for (uint64_t r = 0; r < src.height; ++r)
            for (uint64_t c = 0; c < src.width; ++c)
                for (int p = 0; p < 3; ++p)
                    src.at(r, c, p) = uint16_t(std::lround(flat[p] / gain(k, src.width, src.height, r, c)));
        int cancel = 0;
        ASSERT_EQ(correct_vignette(src.view(), dst.view(), k, 0, &cancel), status_ok);
        double worst = 0.0;
        for (uint64_t r = 0; r < dst.height; ++r)
            for (uint64_t c = 0; c < dst.width; ++c)
                for (int p = 0; p < 3; ++p)
                    worst = std::max(worst, std::fabs(dst.at(r, c, p) / flat[p] - 1.0));
        EXPECT_LT(worst, 0.005) << "k0 " << k[0];
    }
}

TEST(Vignette, NothingToDoBadParametersAndBlackOffset)
{
    rgb_image src(64, 80, 1200), dst(64, 80, 9);
    int cancel = 0;
    const double zero[7] = {0, 0, 0, 0, 0, 0.5, 0.5};
    EXPECT_EQ(correct_vignette(src.view(), dst.view(), zero, 0, &cancel), status_lens_nothing);
    EXPECT_EQ(dst.at(10, 10, 1), 9);
    EXPECT_EQ(correct_vignette(src.view(), dst.view(), nullptr, 0, &cancel), status_lens_params);

    // A centre at 1.2 of the width lies outside the frame and gets status_lens_params, not the
    // range code that out-of-range terms get.
    const double off_centre[7] = {0.5, 0, 0, 0, 0, 1.2, 0.5};
    EXPECT_EQ(correct_vignette(src.view(), dst.view(), off_centre, 0, &cancel), status_lens_params);
    // Terms no lens has: the data is named as damaged or out of range.
    const double nan_term[7] = {NAN, 0, 0, 0, 0, 0.5, 0.5};
    EXPECT_EQ(correct_vignette(src.view(), dst.view(), nan_term, 0, &cancel), status_lens_range);
    const double huge_term[7] = {0.1, 1e300, 0, 0, 0, 0.5, 0.5};
    EXPECT_EQ(correct_vignette(src.view(), dst.view(), huge_term, 0, &cancel), status_lens_range);
    // Each term here is finite, yet the model is still refused as one that no lens has.
    const double beyond_any_lens[7] = {176, -0.2, 316, -1.8e5, 3.6e7, 0.5, 0.5};
    EXPECT_EQ(correct_vignette(src.view(), dst.view(), beyond_any_lens, 0, &cancel), status_lens_range);
    const double nan_centre[7] = {0.5, 0, 0, 0, 0, NAN, 0.5};
    EXPECT_EQ(correct_vignette(src.view(), dst.view(), nan_centre, 0, &cancel), status_lens_params);
    EXPECT_EQ(dst.at(10, 10, 1), 9);

    // Black offset: samples below it go to 0, others lose it; at the centre
    // the gain is 1.
    src.at(40, 32, 0) = 800;
    src.at(40, 32, 1) = 1500;
    const double k[7] = {0.5, 0, 0, 0, 0, 0.5, 0.5};
    // Row 40 and column 32 are half of the 80 rows and 64 columns, so the sample sits on the
    // centre. There 1500 − 1000 = 500, 800 − 1000 floors at 0, and the source keeps its value.
    ASSERT_EQ(correct_vignette(src.view(), dst.view(), k, 1000, &cancel), status_ok);
    EXPECT_EQ(dst.at(40, 32, 0), 0);
    EXPECT_EQ(dst.at(40, 32, 1), 500);
    EXPECT_EQ(src.at(40, 32, 1), 1500);

    // Gains reach 1.5 at the corners; results above 65535 clamp.
    rgb_image bright(64, 80, 60000), out(64, 80);
    ASSERT_EQ(correct_vignette(bright.view(), out.view(), k, 0, &cancel), status_ok);
    // At the corner 60000 × 1.5 = 90000, which clamps to 65535.
    EXPECT_EQ(out.at(0, 0, 2), 65535);
    EXPECT_EQ(out.at(40, 32, 2), 60000);
}

TEST(Vignette, CancelFlagStopsTheWork)
{
    rgb_image src(64, 64, 1000), dst(64, 64);
    int cancel = 1;
    const double k[7] = {0.5, 0, 0, 0, 0, 0.5, 0.5};
    // A cancel flag that is already set fails the call with status_lens_params; there is no
    // separate cancel code.
    EXPECT_EQ(correct_vignette(src.view(), dst.view(), k, 0, &cancel), status_lens_params);
}

TEST(Vignette, SameResultForOneAndEightThreads)
{
    rgb_image src(256, 1100);
    for (uint64_t i = 0; i < src.pixels.size(); ++i)
        src.pixels[i] = uint16_t((i * 2654435761u) >> 16);
    const double k[7] = {0.4, -0.1, 0.02, 0, 0, 0.47, 0.52};
    int cancel = 0;
    rgb_image one(256, 1100), eight(256, 1100);
    {
        thread_count_guard g(1);
        ASSERT_EQ(correct_vignette(src.view(), one.view(), k, 0, &cancel), status_ok);
    }
    {
        thread_count_guard g(8);
        ASSERT_EQ(correct_vignette(src.view(), eight.view(), k, 0, &cancel), status_ok);
    }
    EXPECT_EQ(one.pixels, eight.pixels);
}
