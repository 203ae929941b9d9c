/*
 * Tests vx_dng_warp_params_rectilinear directly. It covers exact identity tests, the radial
 * polynomial and its ratio form, the tangential terms and their gap, and the radius gap bound
 * against dense sampling. It also covers centre validity and spreading one plane to three.
 * params_of copies the same terms into all three planes and lets the caller choose the plane count
 * and centre.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "lens/vx_dng_warp_params_rectilinear.h"

namespace {

vx_dng_warp_params_rectilinear params_of(std::initializer_list<double> k, std::initializer_list<double> kt,
                                         uint32_t planes = 3, dng_point_real64 centre = {0.5, 0.5})
{
    dng_vector radial[3], tangential[3];
    for (int p = 0; p < 3; ++p) {
        radial[p] = dng_vector(4);
        tangential[p] = dng_vector(2);
        // Every caller passes exactly four radial and two tangential terms, which matches the
        // vectors' sizes.
        int i = 0;
        for (double x : k)
            radial[p][i++] = x;
        i = 0;
        for (double x : kt)
            tangential[p][i++] = x;
    }
    return vx_dng_warp_params_rectilinear(planes, radial, tangential, centre);
}

// The largest f(r + d) − f(r) over [0, 1 − d] by dense sampling.
double brute_gap(const vx_dng_warp_params_rectilinear& w, double d)
{
    // Samples r at 200001 points on plane 0. Sampling can only undershoot the true maximum, which
    // is why the bound may exceed it by up to 1e-9 but fall short by no more than 1e-12.
    double best = 0.0;
    for (int i = 0; i <= 200000; ++i) {
        const double r = (1.0 - d) * i / 200000.0;
        best = std::max(best, w.evaluate(0, r + d) - w.evaluate(0, r));
    }
    return best;
}

} // namespace

TEST(WarpParams, IdentityTestsAreExact)
{
    const auto id = params_of({1, 0, 0, 0}, {0, 0});
    EXPECT_TRUE(id.is_rad_nop_all());
    EXPECT_TRUE(id.is_tan_nop_all());
    EXPECT_TRUE(id.is_nop_all());
    const auto k3 = params_of({1, 0, 0, 0.0001}, {0, 0});
    EXPECT_FALSE(k3.is_rad_nop(0));
    EXPECT_TRUE(k3.is_tan_nop_all());
    const auto tan = params_of({1, 0, 0, 0}, {0, 1e-9});
    EXPECT_TRUE(tan.is_rad_nop_all());
    EXPECT_FALSE(tan.is_tan_nop_all());
}

TEST(WarpParams, EvaluateAndRatio)
{
    const auto w = params_of({0.98, -0.05, 0.02, 0.001}, {0, 0});
    // At r = 0 the ratio is k0 and the position is 0. Since evaluate(r) equals r ×
    // evaluate_ratio(r²), evaluate_ratio takes the squared radius.
    EXPECT_DOUBLE_EQ(w.evaluate_ratio(0, 0.0), 0.98);
    EXPECT_DOUBLE_EQ(w.evaluate(0, 0.0), 0.0);
    for (double r : {0.1, 0.5, 0.9, 1.0})
        EXPECT_NEAR(w.evaluate(1, r), r * w.evaluate_ratio(1, r * r), 1e-15);
}

TEST(WarpParams, Tangential)
{
    const auto w = params_of({1, 0, 0, 0}, {0.01, -0.02});
    const dng_point_real64 d(0.3, -0.4), d2(0.09, 0.16);
    const dng_point_real64 t = w.evaluate_tangential(0, 0.25, d, d2);
    // With d = (0.3, −0.4), d2 its squares and r² = 0.25, v is kt0 (r² + 2 d2.v) + kt1 × 2 d.v d.h
    // = 0.01 × 0.43 − 0.02 × 2 × −0.12. For h the two terms swap roles, using 2 d2.h = 0.32.
    EXPECT_NEAR(t.v, 0.01 * (0.25 + 0.18) + -0.02 * 2 * (0.3 * -0.4), 1e-15);
    EXPECT_NEAR(t.h, -0.02 * (0.25 + 0.32) + 0.01 * 2 * (0.3 * -0.4), 1e-15);
    const auto none = params_of({1, 0, 0, 0}, {0, 0});
    const dng_point_real64 g = none.max_src_tangential_gap({-0.5, -0.6}, {0.5, 0.6});
    EXPECT_EQ(g.v, 0.0);
    EXPECT_EQ(g.h, 0.0);
    const dng_point_real64 g2 = w.max_src_tangential_gap({-0.5, -0.6}, {0.5, 0.6});
    EXPECT_GT(g2.v, 0.0);
    EXPECT_GT(g2.h, 0.0);
}

// The radius gap must bound the true largest gap for every kind of
// polynomial, the k3 = 0 forms included.
TEST(WarpParams, RadiusGapBoundsTheTrueGap)
{
    struct Case {
        double k0, k1, k2, k3, d;
    };
    const Case cases[] = {
        {1, 0, 0, 0, 0.1},
        {1, -0.05, 0.02, 0, 0.2},
        {1, 0.08, -0.1, 0, 0.05},
        {1, -0.3, 0.25, 0, 0.05},
        {1, 0.2, -0.35, 0, 0.03},
        {0.97, -0.1, 0.05, 0.01, 0.05},
        {1.02, 0.05, -0.2, 0.1, 0.1},
        {1, -0.02, 0, 0, 0.05},
    };
    for (const Case& c : cases) {
        const auto w = params_of({c.k0, c.k1, c.k2, c.k3}, {0, 0});
        const double bound = w.max_src_radius_gap(c.d);
        const double truth = brute_gap(w, c.d);
        EXPECT_GE(bound, truth - 1e-12) << c.k1 << " " << c.k2 << " " << c.k3 << " d " << c.d;
        EXPECT_LE(bound, truth + 1e-9) << c.k1 << " " << c.k2 << " " << c.k3 << " d " << c.d;
    }
    // For the identity f(r) = r the largest gap is d itself.
    EXPECT_NEAR(params_of({1, 0, 0, 0}, {0, 0}).max_src_radius_gap(0.1), 0.1, 1e-12);
}

TEST(WarpParams, ValidityAndPropagation)
{
    // A centre at exactly 1.0 is still valid and one just past it is not; zero planes are invalid.
    EXPECT_TRUE(params_of({1, 0, 0, 0}, {0, 0}, 3, {0.5, 1.0}).is_valid());
    EXPECT_FALSE(params_of({1, 0, 0, 0}, {0, 0}, 3, {0.5, 1.0000001}).is_valid());
    EXPECT_FALSE(params_of({1, 0, 0, 0}, {0, 0}, 0).is_valid());

    dng_vector radial[1] = {dng_vector(4)}, tangential[1] = {dng_vector(2)};
    radial[0][0] = 0.9;
    radial[0][1] = 0.1;
    vx_dng_warp_params_rectilinear one(1, radial, tangential, {0.5, 0.5});
    one.propagate_to_all_planes(3);
    // planes() stays 1, yet radial(2) and tangential(1) now return plane 0's vectors.
    EXPECT_EQ(one.planes(), 1u);
    EXPECT_EQ(one.radial(2), radial[0]);
    EXPECT_EQ(one.tangential(1), tangential[0]);
}
