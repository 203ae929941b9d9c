/*
 * Checks the lens-correction fitting code against hand-built tables: a small dense linear solver,
 * the search for a warp scale that keeps the frame filled, and the fits that turn distortion,
 * chromatic-aberration and vignetting tables into models stored on a raw_image_context. Each
 * fitting test builds a table of rationals with the local `table` helper, writes frame sizes
 * through `framed`, and calls the fit functions in their required order. read_ca_params and
 * build_ca_warp_model run after fit_distortion_params, because the per-plane model builds on the
 * distortion model left in `lens_warp`. A shared lens_fit_state carries sample counts and the
 * colour table between these calls.
 */
#include "raw/lens_params.h"

#include <cmath>
#include <gtest/gtest.h>
#include <vector>

#include "raw/lens_model_check.h"
#include "raw/linear_solver.h"
#include "raw/raw_image_context.h"

namespace {

// Each case is small enough to solve by hand; for example, the equal-magnitude case gives x0 + 2
// x1 = 5 and −x0 + 3 x1 = 5, so 5 x1 = 10, x1 = 2 and x0 = 1.
TEST(LinearSolver, WorkedSystems)
{
    // Holds the row-major coefficient matrix `a`, the right-hand side `b` and the expected
    // solution `x` for an n-by-n system.
    struct solver_case {
        const char* name;
        int n;
        std::vector<double> a, b, x;
    };
    // In the second case row 0 reads 0·x0 + 1·x1 = 2, so column 0 has its only nonzero entry in
    // row 1 and the solver must swap rows to reach x = (3, 2).
    const solver_case cases[] = {
        {"one unknown", 1, {4}, {2}, {0.5}},
        {"pivot takes the second row", 2, {0, 1, 1, 0}, {2, 3}, {3, 2}},
        {"equal magnitudes keep the first row", 2, {1, 2, -1, 3}, {5, 5}, {1, 2}},
        {"three unknowns", 3, {2, 1, -1, -3, -1, 2, -2, 1, 2}, {8, -11, -3}, {2, 3, -1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Filling with −99 makes a result entry the solver never wrote fail the comparison.
        std::vector<double> x(c.n, -99);
        solve_linear_system(c.n, c.a.data(), c.b.data(), x.data());
        for (int i = 0; i < c.n; ++i)
            EXPECT_NEAR(x[i], c.x[i], 1e-12);
    }
}

// A singular matrix must not produce plausible finite numbers, and sizes of zero or beyond the
// solver's storage must leave the output buffer as it was.
TEST(LinearSolver, SingularAndOutOfRangeSizes)
{
    const double a[4] = {1, 2, 1, 2}, b[2] = {1, 1};
    double x[2];
    solve_linear_system(2, a, b, x);
    // Rows (1, 2) and (1, 2) are identical, so no unique solution exists; the test only requires
    // that at least one result is non-finite.
    EXPECT_FALSE(std::isfinite(x[0]) && std::isfinite(x[1]));

    double untouched[6] = {7, 7, 7, 7, 7, 7};
    const double big[36] = {}, bb[6] = {};
    solve_linear_system(6, big, bb, untouched); // beyond the fixed storage: refused
    // A zero-sized system is refused the same way, and the output keeps its sevens.
    solve_linear_system(0, big, bb, untouched);
    for (double v : untouched)
        EXPECT_EQ(v, 7);
}

// Builds the normal equations of a least-squares fit of y = x on the odd powers x, x³, x⁵, x⁷ at x
// = 0.1 … 1.0; the exact answer is k = (1, 0, 0, 0).
TEST(LinearSolver, OddPolynomialOfTheIdentity)
{
    double a[16] = {}, b[4] = {};
    const int p[4] = {1, 3, 5, 7};
    // Accumulates AᵀA into `a` and Aᵀy into `b`, where each sample's row holds the four powers of
    // x.
    for (int i = 1; i <= 10; ++i) {
        const double x = i * 0.1;
        for (int j = 0; j < 4; ++j) {
            for (int l = 0; l < 4; ++l)
                a[j * 4 + l] += std::pow(x, p[j]) * std::pow(x, p[l]);
            b[j] += std::pow(x, p[j]) * x;
        }
    }
    double k[4];
    solve_linear_system(4, a, b, k);
    // The higher terms get looser tolerances because the normal matrix of nearby powers on [0.1,
    // 1] is poorly conditioned.
    EXPECT_NEAR(k[0], 1, 1e-9);
    EXPECT_NEAR(k[1], 0, 1e-8);
    EXPECT_NEAR(k[2], 0, 1e-8);
    EXPECT_NEAR(k[3], 0, 1e-8);
}

// A zero, NaN or empty-frame input yields exactly 1.0. Otherwise the scale is checked against a
// closed form at the frame's short half-edge.
TEST(LensFit, WarpScale)
{
    EXPECT_EQ(find_warp_scale(0, 0, 0, 6000, 4000), 1.0);
    EXPECT_EQ(find_warp_scale(NAN, 0, 0, 6000, 4000), 1.0);
    EXPECT_EQ(find_warp_scale(0.05, 0, 0, 0, 4000), 1.0); // empty frame
    // b is the short half-edge over the half-diagonal of a 6000×4000 frame: 4000 / 7211.1 ≈
    // 0.5547, so b² ≈ 0.3077 and 1 + 0.05·b² ≈ 1.0154, within one pixel's worth (1/4000) of the
    // searched result.
    const double b = 4000 / std::sqrt(6000.0 * 6000 + 4000.0 * 4000);
    const double barrel = find_warp_scale(-0.05, 0, 0, 6000, 4000);
    EXPECT_NEAR(barrel, 1 + 0.05 * b * b, 1.0 / 4000);
    EXPECT_NEAR(barrel, 1.01526, 1e-4);
    // For pincushion the expected scale is close to 1 − k1 = 0.95, again within one pixel's worth
    // of the frame height.
    const double pin = find_warp_scale(0.05, 0, 0, 6000, 4000);
    EXPECT_NEAR(pin, 0.95, 1.0 / 4000);
    EXPECT_NEAR(pin, 0.95011, 1e-4);
}

// The search's result is a scale only when the frame bounds it inside the
// range searched; else it is the floor or the ceiling of the range, which
// the fit marks on its model.
TEST(LensFit, WarpScaleSaysWhenTheSearchFoundNone)
{
    struct row {
        const char* what;
        double k1, k2, k3;
        uint32_t fw, fh;
        bool solved;
        double near, within; // the result lies within `within` of `near`
    };
    // The last two rows are searches that hit the floor (≈0.001) and the ceiling (2.0) of the
    // range and must report solved = false.
    const row rows[] = {
        {"no terms", 0, 0, 0, 6000, 4000, true, 1.0, 0.0},
        {"empty frame", 0.05, 0, 0, 0, 4000, true, 1.0, 0.0},
        {"barrel", -0.05, 0, 0, 6000, 4000, true, 1.01526, 1e-4},
        {"pincushion", 0.05, 0, 0, 6000, 4000, true, 0.95011, 1e-4},
        {"pincushion of 20 %", 0.2, 0, 0, 768, 516, true, 0.8, 1.0 / 516},
        // The terms of a table whose value at radius 0.4 lost its
        // denominator: the corner leaves the frame at every scale.
        {"every scale too large", 4.03, -4.23, 1.32, 768, 516, false, 0.001, 1.0 / 516},
        {"no scale too large", -5.0, 0, 0, 768, 516, false, 2.0, 1.0 / 516},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Seeds `solved` with the opposite of the expected value, so the check proves the function
        // wrote it.
        bool solved = !r.solved;
        const double k0 = find_warp_scale(r.k1, r.k2, r.k3, r.fw, r.fh, &solved);
        EXPECT_EQ(solved, r.solved);
        EXPECT_NEAR(k0, r.near, r.within);
        // Calling without the out-pointer must return the same scale, so the flag never changes
        // the result.
        EXPECT_EQ(find_warp_scale(r.k1, r.k2, r.k3, r.fw, r.fh), k0);
    }
}

// Lays a table out as the header, then every radius, then every value, each as a rational over
// `den` after rounding; 11 knots therefore give 1 + 11 + 11 = 23 entries, the length of layout 23.
std::vector<lens_rational> table(lens_rational head, const std::vector<double>& radii, const std::vector<double>& vals,
                                 int den = 100000)
{
    std::vector<lens_rational> t{head};
    for (double r : radii)
        t.push_back({int32_t(std::lround(r * den)), den});
    for (double v : vals)
        t.push_back({int32_t(std::lround(v * den)), den});
    return t;
}

// Returns the 11 radii 0, 0.1, …, 1.0.
std::vector<double> tenths()
{
    std::vector<double> r;
    for (int i = 0; i <= 10; ++i)
        r.push_back(i * 0.1);
    return r;
}

// Test context whose only setup is the frame size, which the warp-scale search and the
// header-to-radius mapping read.
struct framed : raw_image_context {
    framed(uint32_t w, uint32_t h)
    {
        frame_width = w;
        frame_height = h;
    }
};

// Uses a distortion of 5 r² at each tenth. The test expects k1 = 0.048, which equals 0.05 × the
// 0.96 target factor, with no r⁵ or r⁷ terms, and a centre scale within one pixel of 1 − 0.048.
TEST(LensFit, DistortionLayout23WorkedExample)
{
    framed ctx(6000, 4000);
    std::vector<double> d;
    for (double r : tenths())
        d.push_back(5 * r * r);
    // Header {3605, 11}: a numerator of 3605 together with layout 23 is what the next check
    // expects to set the 0.96 target factor.
    auto t = table({3605, 11}, tenths(), d);
    ASSERT_EQ(t.size(), 23u);
    lens_fit_state st;
    fit_distortion_params(&ctx, 10, 23, t.data(), &st);
    // Exact equality is fine because the factor is assigned, not computed.
    EXPECT_EQ(st.target_factor, 0.96);
    EXPECT_EQ(st.distortion_points, 11);
    ASSERT_TRUE(ctx.lens_warp);
    const auto& m = *ctx.lens_warp.get();
    EXPECT_EQ(m.model, 1);
    EXPECT_EQ(m.projection, 1);
    // radial[0] holds the plane-0 terms in the order centre scale, then k1, k2 and k3.
    EXPECT_NEAR(m.radial[0][1], 0.048, 1e-9);
    EXPECT_NEAR(m.radial[0][2], 0, 1e-8);
    EXPECT_NEAR(m.radial[0][3], 0, 1e-8);
    EXPECT_NEAR(m.radial[0][0], 0.95206, 1e-4);
    EXPECT_NEAR(m.radial[0][0], 1 - 0.048, 1.0 / 4000);
    EXPECT_EQ(m.center_x, 0.5);
    // A single-plane model leaves plane 1 at zero, unlike the per-plane model built later.
    EXPECT_EQ(m.radial[1][0], 0.0);
}

TEST(LensFit, DistortionHeaderAndLayoutRules)
{
    // Layout 17 has eight knots with no knot at radius 0.
    const std::vector<double> r8 = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8};
    {
        // A table of all-zero values gives no model, yet the state still records the defaults of
        // 0.96 and 11 points.
        SCOPED_TRACE("layout 17, all values zero");
        framed ctx(6000, 4000);
        lens_fit_state st;
        auto t = table({5160, 8}, r8, std::vector<double>(8, 0.0));
        fit_distortion_params(&ctx, 10, 17, t.data(), &st);
        EXPECT_FALSE(ctx.lens_warp);
        EXPECT_EQ(st.target_factor, 0.96);
        EXPECT_EQ(st.distortion_points, 11);
    }
    {
        // The eight knots plus a prepended sample at radius 0 give the nine points expected here.
        SCOPED_TRACE("layout 17 with values");
        framed ctx(6000, 4000);
        lens_fit_state st;
        auto t = table({5160, 8}, r8, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8});
        fit_distortion_params(&ctx, 10, 17, t.data(), &st);
        ASSERT_TRUE(ctx.lens_warp);
        EXPECT_EQ(st.sample_radii[0], 0.0);
        EXPECT_EQ(st.distortion_points, 9);
    }
    {
        // A zero count in the header is refused before any fit runs.
        SCOPED_TRACE("layout 17 with a zero Q fails the header test");
        framed ctx(6000, 4000);
        lens_fit_state st;
        auto t = table({5160, 0}, r8, std::vector<double>(8, 1.0));
        fit_distortion_params(&ctx, 10, 17, t.data(), &st);
        EXPECT_FALSE(ctx.lens_warp);
    }
    {
        // Layout 19 has room for nine knots, so a header claiming 40 is rejected, and the point
        // count stays at its default.
        SCOPED_TRACE("layout 19 with a knot count beyond the table");
        framed ctx(6000, 4000);
        lens_fit_state st;
        auto t = table({3605, 40}, std::vector<double>(9, 0.5), std::vector<double>(9, 1.0));
        fit_distortion_params(&ctx, 10, 19, t.data(), &st);
        EXPECT_FALSE(ctx.lens_warp);
        EXPECT_EQ(st.distortion_points, 11);
    }
    {
        // Only the header value the first test used sets the 0.96 factor; any other value keeps
        // 1.0.
        SCOPED_TRACE("layout 23 with H other than 3605 keeps the factor");
        framed ctx(6000, 4000);
        lens_fit_state st;
        auto t = table({3000, 11}, tenths(), std::vector<double>(11, 1.0));
        fit_distortion_params(&ctx, 10, 23, t.data(), &st);
        EXPECT_EQ(st.target_factor, 1.0);
    }
    {
        SCOPED_TRACE("wrong type");
        framed ctx(6000, 4000);
        lens_fit_state st;
        auto t = table({3605, 11}, tenths(), std::vector<double>(11, 1.0));
        // A type other than 10 produces no model.
        fit_distortion_params(&ctx, 5, 23, t.data(), &st);
        EXPECT_FALSE(ctx.lens_warp);
    }
    {
        // All radii zero make the normal matrix singular. The fit still publishes a model, but an
        // identity one, with table_damaged set.
        SCOPED_TRACE("all radii zero: a singular fit of no lens's table, an identity model marked damaged");
        framed ctx(6000, 4000);
        lens_fit_state st;
        auto t = table({3605, 11}, std::vector<double>(11, 0.0), std::vector<double>(11, 1.0));
        fit_distortion_params(&ctx, 10, 23, t.data(), &st);
        ASSERT_TRUE(ctx.lens_warp);
        EXPECT_EQ(ctx.lens_warp->table_damaged, 1);
        EXPECT_EQ(ctx.lens_warp->radial[0][0], 1.0);
        EXPECT_EQ(ctx.lens_warp->radial[0][1], 0.0);
    }
    {
        // On a 1×1 frame the centre scale must stay finite.
        SCOPED_TRACE("tiny frame: scale 1, no division by zero");
        framed ctx(1, 1);
        lens_fit_state st;
        auto t = table({3605, 11}, tenths(), std::vector<double>(11, 1.0));
        fit_distortion_params(&ctx, 10, 23, t.data(), &st);
        ASSERT_TRUE(ctx.lens_warp);
        EXPECT_TRUE(std::isfinite(ctx.lens_warp->radial[0][0]));
    }
}

// A distortion table whose fit leaves no scale (the value at radius 0.4
// over 2, -240 %) gives a model marked as such, and the per-plane model
// built on it carries the mark; the intact table's models are unmarked.
TEST(LensFit, ModelsOfAScaleNotFoundAreMarked)
{
    // Runs the same barrel of −3 r² twice. The damaged pass multiplies the value at 0.4 by 500, so
    // −0.48 becomes −240.
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged" : "intact");
        framed ctx(768, 516);
        lens_fit_state st;
        std::vector<double> d;
        for (double r : tenths())
            d.push_back(-3 * r * r);
        if (damaged)
            d[4] *= 500;
        auto t = table({462, 11}, tenths(), d);
        fit_distortion_params(&ctx, 10, 23, t.data(), &st);
        ASSERT_TRUE(ctx.lens_warp);
        // The damaged pass must hit the search floor, which the centre scale below 0.003 confirms.
        EXPECT_EQ(ctx.lens_warp->scale_unsolved, damaged ? 1 : 0);
        if (damaged) {
            EXPECT_LT(ctx.lens_warp->radial[0][0], 0.003);
        } else {
            EXPECT_NEAR(ctx.lens_warp->radial[0][0], 1.0, 0.05);
        }
        // A layout-31 colour table with every red and blue value 1e-5 is built on the distortion
        // model, and the per-plane result must keep the scale_unsolved mark.
        std::vector<lens_rational> ca(31, {1, 100000});
        ca[0] = {462, 10};
        read_ca_params(&ctx, 10, 31, ca.data(), &st);
        build_ca_warp_model(&ctx, &st);
        ASSERT_TRUE(ctx.lens_warp);
        EXPECT_EQ(ctx.lens_warp->model, 3);
        EXPECT_EQ(ctx.lens_warp->scale_unsolved, damaged ? 1 : 0);
    }
}

TEST(LensFit, ChromaticAberrationModels)
{
    const std::vector<double> r8 = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8};
    {
        // Layout 25 lays out a header, 8 knots, 8 red values and 8 blue values; the knots are left
        // at zero.
        SCOPED_TRACE("layout 25 after a layout-17 distortion table");
        framed ctx(6000, 4000);
        lens_fit_state st;
        auto dist = table({5160, 8}, r8, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8});
        fit_distortion_params(&ctx, 10, 17, dist.data(), &st);
        ASSERT_TRUE(ctx.lens_warp);
        // Saves the distortion centre scale so the test can confirm that green (plane 1) inherits
        // it unchanged.
        const double s0 = ctx.lens_warp->radial[0][0];
        std::vector<lens_rational> ca{{5160, 8}};
        for (int i = 0; i < 8; ++i)
            ca.push_back({0, 1}); // knots, unread
        for (int i = 0; i < 8; ++i)
            ca.push_back({i + 1, 10000});
        for (int i = 0; i < 8; ++i)
            ca.push_back({-(i + 1), 10000});
        read_ca_params(&ctx, 10, 25, ca.data(), &st);
        EXPECT_TRUE(st.ca_present);
        EXPECT_EQ(st.ca_points, 9);
        build_ca_warp_model(&ctx, &st);
        ASSERT_TRUE(ctx.lens_warp);
        EXPECT_EQ(ctx.lens_warp->model, 3);
        EXPECT_NEAR(ctx.lens_warp->radial[1][0], s0, 1e-12);
        // The red values are positive and the blue ones negative, so their k1 terms must differ.
        EXPECT_NE(ctx.lens_warp->radial[0][1], ctx.lens_warp->radial[2][1]);
    }
    {
        // Layout 25 needs an earlier distortion model to build on; without one, `lens_warp` stays
        // empty.
        SCOPED_TRACE("layout 25 without a distortion table: no model");
        framed ctx(6000, 4000);
        lens_fit_state st;
        std::vector<lens_rational> ca(25, {1, 1000});
        ca[0] = {5160, 8};
        read_ca_params(&ctx, 10, 25, ca.data(), &st);
        build_ca_warp_model(&ctx, &st);
        EXPECT_FALSE(ctx.lens_warp);
    }
    {
        // Layout 31 can stand alone: green is then the identity, with k0 = 1 and k1 = 0.
        SCOPED_TRACE("layout 31 without a distortion table: green k0 = 1");
        framed ctx(6000, 4000);
        lens_fit_state st;
        std::vector<lens_rational> ca(31, {1, 1000});
        ca[0] = {2030, 10};
        read_ca_params(&ctx, 10, 31, ca.data(), &st);
        EXPECT_EQ(st.ca_header, 2030);
        build_ca_warp_model(&ctx, &st);
        ASSERT_TRUE(ctx.lens_warp);
        EXPECT_EQ(ctx.lens_warp->model, 3);
        EXPECT_NEAR(ctx.lens_warp->radial[1][0], 1.0, 1e-12);
        EXPECT_NEAR(ctx.lens_warp->radial[1][1], 0.0, 1e-8);
    }
    {
        // A zero denominator in the colour table must leave the single-plane distortion model
        // (model 1) in place, with table_damaged now set.
        SCOPED_TRACE("layout 29 blue value with a zero denominator: the distortion model stays, marked damaged");
        framed ctx(6000, 4000);
        lens_fit_state st;
        // A barrel of 3 % at the corner.
        auto dist = table({3605, 9}, std::vector<double>{0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9},
                          {-0.03, -0.12, -0.27, -0.48, -0.75, -1.08, -1.47, -1.92, -2.43});
        fit_distortion_params(&ctx, 10, 19, dist.data(), &st);
        ASSERT_TRUE(ctx.lens_warp);
        std::vector<lens_rational> ca(29, {1, 1000});
        ca[0] = {100, 9};
        ca[20] = {5, 0};
        // Confirms the distortion fit itself left the model unmarked, so the later mark comes only
        // from the colour table.
        ASSERT_EQ(ctx.lens_warp->table_damaged, 0);
        read_ca_params(&ctx, 10, 29, ca.data(), &st);
        build_ca_warp_model(&ctx, &st);
        ASSERT_TRUE(ctx.lens_warp);
        EXPECT_EQ(ctx.lens_warp->model, 1);
        EXPECT_EQ(ctx.lens_warp->table_damaged, 1);
    }
}

TEST(LensFit, Vignetting)
{
    {
        // Values of 100 / (1 + 0.2 r²) describe a fall-off whose first term is 0.2. The larger
        // denominator, 1e6, keeps the rounding error below the 1e-4 tolerance.
        SCOPED_TRACE("layout 23 worked example");
        framed ctx(6000, 4000);
        std::vector<double> v;
        for (double r : tenths())
            v.push_back(100 / (1 + 0.2 * r * r));
        auto t = table({3605, 11}, tenths(), v, 1000000);
        fit_vignetting_params(&ctx, 10, 23, t.data(), nullptr);
        ASSERT_TRUE(ctx.lens_vignette);
        EXPECT_NEAR(ctx.lens_vignette->k[0], 0.2, 1e-4);
        for (int i = 1; i < 5; ++i)
            EXPECT_NEAR(ctx.lens_vignette->k[i], 0, 2e-3);
        EXPECT_EQ(ctx.lens_vignette->center_y, 0.5);
    }
    {
        // Every value at 100 means no fall-off, so no vignetting model is produced.
        SCOPED_TRACE("layout 19, all values 100");
        framed ctx(6000, 4000);
        auto t = table({3605, 9}, std::vector<double>(9, 0.5), std::vector<double>(9, 100.0));
        fit_vignetting_params(&ctx, 10, 19, t.data(), nullptr);
        EXPECT_FALSE(ctx.lens_vignette);
    }
    {
        // A header count of 9 against layout 17's eight knots is skipped.
        SCOPED_TRACE("layout 17 with Q = 9 is skipped");
        framed ctx(6000, 4000);
        auto t = table({3605, 9}, std::vector<double>(8, 0.5), std::vector<double>(8, 90.0));
        fit_vignetting_params(&ctx, 10, 17, t.data(), nullptr);
        EXPECT_FALSE(ctx.lens_vignette);
    }
    {
        // A zero value among the others must not leak infinities into the terms. The model exists,
        // marked damaged, with all five terms zeroed.
        SCOPED_TRACE("a zero value among usable ones: no non-finite terms, a model marked damaged");
        framed ctx(6000, 4000);
        std::vector<double> v(11, 90.0);
        v[4] = 0.0;
        auto t = table({3605, 11}, tenths(), v);
        fit_vignetting_params(&ctx, 10, 23, t.data(), nullptr);
        ASSERT_TRUE(ctx.lens_vignette);
        EXPECT_EQ(ctx.lens_vignette->table_damaged, 1);
        for (double k : ctx.lens_vignette->k)
            EXPECT_EQ(k, 0.0);
    }
}

// Each table's own values are checked before the fit: a model fitted to
// one that no lens gives is marked, and so is the per-plane model built on
// it; a lens's tables leave their models unmarked. A vignetting model keeps
// the largest gain its table asks for.
TEST(LensFit, TablesNoLensGivesMarkTheirModels)
{
    std::vector<double> barrel, falloff;
    for (double r : tenths()) {
        barrel.push_back(-3 * r * r);
        falloff.push_back(100 / (1 + 0.3 * r * r));
    }
    // One row per table that is tried. The default `colour` is the red and blue value of the
    // colour table later built on each distortion model.
    struct row {
        const char* what;
        int32_t header;   // the header's numerator: 462 is the 768 x 516 frame's half-diagonal
        int at = -1;      // the value changed, -1 none
        double value = 0; // its value then
        // Rows with colour ≥ 0.01 are judged on the colour table alone, so their distortion model
        // must stay unmarked until the per-plane build.
        double colour = 0.0004;
        bool damaged;
    };
    const row distortion[] = {
        {"a barrel of 3 %", 462, -1, 0, 0.0004, false},
        {"a value of 99 % at 0.3", 462, 3, 99, 0.0004, true},
        {"a value of -45 % at the corner", 462, 10, -45, 0.0004, true},
        {"knots ending at 0.43, the header 200", 200, -1, 0, 0.0004, true},
        {"knots ending at 1.6, the header 740", 740, -1, 0, 0.0004, true},
        {"lateral colour of 3 %", 462, -1, 0, 0.03, true},
        // One value far from its neighbours, at an inner, a middle and the
        // outer radius: the fit follows it to a centre scale of 0.861,
        // 1.119, 0.708 and 0.598.
        {"-39 % at 0.2 among a barrel of 3 %", 462, 2, -39, 0.0004, true},
        {"+20 % at 0.3", 462, 3, 20, 0.0004, true},
        {"+30 % at 0.7", 462, 7, 30, 0.0004, true},
        {"+30 % at the corner", 462, 10, 30, 0.0004, true},
    };
    for (const row& r : distortion) {
        SCOPED_TRACE(r.what);
        framed ctx(768, 516);
        lens_fit_state st;
        std::vector<double> d = barrel;
        if (r.at >= 0)
            d[size_t(r.at)] = r.value;
        auto t = table({r.header, 11}, tenths(), d);
        fit_distortion_params(&ctx, 10, 23, t.data(), &st);
        ASSERT_TRUE(ctx.lens_warp);
        // Checks the distortion model's mark before the colour table is read.
        EXPECT_EQ(ctx.lens_warp->table_damaged, r.damaged && r.colour < 0.01 ? 1 : 0);
        // Every red and blue value equals r.colour over 1e6, and the knots are overwritten next
        // with i/10.
        std::vector<lens_rational> ca(31, {int32_t(std::lround(r.colour * 1e6)), 1000000});
        ca[0] = {r.header, 10};
        for (int i = 1; i <= 10; ++i)
            ca[size_t(i)] = {i, 10};
        read_ca_params(&ctx, 10, 31, ca.data(), &st);
        build_ca_warp_model(&ctx, &st);
        ASSERT_TRUE(ctx.lens_warp);
        EXPECT_EQ(ctx.lens_warp->model, 3);
        // After the per-plane build, the mark reflects both tables.
        EXPECT_EQ(ctx.lens_warp->table_damaged, r.damaged ? 1 : 0);
    }

    // A vignetting row damages the table with an outlying value or a header that squeezes the
    // knots.
    const row vignetting[] = {
        {"a fall-off of 0.3 r^2", 462, -1, 0, 0, false},
        {"a value of 180 at 0.6", 462, 6, 180, 0, true},
        {"a value of 0.5 at the corner", 462, 10, 0.5, 0, true},
        {"knots ending at 0.43, the header 200", 200, -1, 0, 0, true},
    };
    for (const row& r : vignetting) {
        SCOPED_TRACE(r.what);
        framed ctx(768, 516);
        std::vector<double> v = falloff;
        if (r.at >= 0)
            v[size_t(r.at)] = r.value;
        auto t = table({r.header, 11}, tenths(), v, 1000000);
        fit_vignetting_params(&ctx, 10, 23, t.data(), nullptr);
        ASSERT_TRUE(ctx.lens_vignette);
        EXPECT_EQ(ctx.lens_vignette->table_damaged, r.damaged ? 1 : 0);
        if (!r.damaged) {
            // An intact table asks for a gain of 1 + 0.3·1² = 1.3 at the corner, where 100 / 1.3 ≈
            // 76.9.
            EXPECT_NEAR(ctx.lens_vignette->table_gain, 1.3, 1e-6);
        }
    }
}

// The colour table is judged by the shift its model gives red and blue off
// green at each knot, 0.5 (g c + the mean of c) of the radius for a stored
// value c and the header's gain g: lateral colour of a strong lens, 0.3 %
// at the corner and half as much again, growing linearly or like r^2, r^3
// or r^5 (stored values up to 0.0101), leaves the model unmarked and shifts
// its red plane by as much at the corner; beyond max_lateral_colour_shift
// the model is marked. The same stored values shift more under a larger
// gain.
TEST(LensFit, LateralColourJudgedByTheShiftItsModelGives)
{
    // `p` is the power the stored colour values grow with, and `shift` is the red shift off green
    // wanted at the corner.
    struct row {
        double p, shift;
        int32_t header; // 462: g = 2/3 (the 768 x 516 frame), 2030: g = 1.1
        bool damaged;
    };
    std::vector<row> rows;
    for (const double p : {1.0, 2.0, 3.0, 5.0}) {
        for (const double shift : {0.003, 0.0045, 0.0059})
            rows.push_back({p, shift, 462, false});
        rows.push_back({p, 0.0061, 462, true});
        rows.push_back({p, 0.009, 462, true});
        // Stored for 0.45 % under g = 2/3, read under g = 1.1: 0.6 % or more.
        rows.push_back({p, 0.0045, 2030, true});
    }
    for (const row& r : rows) {
        for (const int sign : {1, -1}) {
            SCOPED_TRACE(testing::Message()
                         << "shift " << sign * r.shift << " growing like r^" << r.p << ", header " << r.header);
            // `mean` averages (i/10)^p over the ten knots; for p = 1 it is 5.5 / 10 = 0.55.
            double mean = 0.0;
            for (int i = 1; i <= 10; ++i)
                mean += std::pow(i / 10.0, r.p) / 10;
            // Solves 0.5·a·(g + mean) = shift for the corner value a with g = 2/3. For p = 1 and a
            // shift of 0.003, a = 0.006 / 1.2167 ≈ 0.00493.
            const double a = 2 * sign * r.shift / (2.0 / 3.0 + mean);
            framed ctx(768, 516);
            lens_fit_state st;
            std::vector<double> d;
            for (double x : tenths())
                d.push_back(-3 * x * x);
            auto dist = table({462, 11}, tenths(), d);
            fit_distortion_params(&ctx, 10, 23, dist.data(), &st);
            std::vector<lens_rational> ca{{r.header, 10}};
            for (int i = 1; i <= 10; ++i)
                ca.push_back({i, 10});
            // Plane 0 (red) stores +a·(i/10)^p and plane 1 (blue) stores −a·(i/10)^p, both over
            // 1e7.
            for (int plane = 0; plane < 2; ++plane)
                for (int i = 1; i <= 10; ++i)
                    ca.push_back(
                        {int32_t(std::lround((plane == 0 ? a : -a) * std::pow(i / 10.0, r.p) * 1e7)), 10000000});
            read_ca_params(&ctx, 10, 31, ca.data(), &st);
            build_ca_warp_model(&ctx, &st);
            ASSERT_TRUE(ctx.lens_warp);
            ASSERT_EQ(ctx.lens_warp->model, 3);
            EXPECT_EQ(ctx.lens_warp->table_damaged, r.damaged ? 1 : 0);
            // Under header 2030 the same values for 0.0045 give 0.5 · 0.0074 · (1.1 + 0.55) ≈
            // 0.0061 when p = 1, so that row must be marked.
            if (r.header == 462) {
                // Within 2 %: the model rescales each plane's scale at the
                // centre alike, and leaves its other terms as fitted.
                const double* red = ctx.lens_warp->radial[0];
                const double* green = ctx.lens_warp->radial[1];
                // The sum of the four terms is a plane's scale at radius 1, so the ratio minus one
                // is red's shift off green at the corner.
                EXPECT_NEAR((red[0] + red[1] + red[2] + red[3]) / (green[0] + green[1] + green[2] + green[3]) - 1,
                            sign * r.shift, 0.02 * r.shift)
                    << "the red plane's shift off green at the corner";
            }
        }
    }
}

// A vignetting model keeps the radius of its table's last knot; a 0.3 r^2
// fall-off whose knots a damaged header squeezes into the inner half is
// carried to a gain of 2.2 at the corner, where it asks for 1.3, and is
// refused; the same table reaching the corner, or 0.9 of the way, is not.
TEST(LensFit, VignettingModelKeepsItsTablesReach)
{
    // `reach` is the radius of the table's last knot relative to the frame's half-diagonal, which
    // is the header over 462 here.
    struct row {
        const char* what;
        int32_t header; // 462 is the 768 x 516 frame's half-diagonal
        double reach;
        bool fits;
    };
    const row rows[] = {
        {"to the corner", 462, 1.0, true},
        {"to 0.9", 416, 416.0 / 462, true},
        {"squeezed into the inner half", 231, 0.5, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        framed ctx(768, 516);
        std::vector<double> v;
        for (double x : tenths())
            v.push_back(100 / (1 + 0.3 * x * x));
        auto t = table({r.header, 11}, tenths(), v, 1000000);
        fit_vignetting_params(&ctx, 10, 23, t.data(), nullptr);
        ASSERT_TRUE(ctx.lens_vignette);
        EXPECT_EQ(ctx.lens_vignette->table_damaged, 0);
        // 416/462 ≈ 0.9 and 231/462 = 0.5; the model must keep exactly this ratio.
        EXPECT_DOUBLE_EQ(ctx.lens_vignette->table_reach, r.reach);
        // Only the half-radius table fails, since its fall-off carried on to the corner demands
        // more gain than the table asks for.
        EXPECT_EQ(kv::lens_check::vignette_model_fits_image(*ctx.lens_vignette.get()), r.fits);
    }
}

// Fits the same red values under three headers. Because k1 must scale with the header's gain, the
// ratios of k1 equal the ratios of the gains.
TEST(LensFit, CaHeaderGain)
{
    // The gain is visible through the red plane's fit: compare two headers.
    auto fit_red_k1 = [](int header) {
        framed ctx(6000, 4000);
        lens_fit_state st;
        std::vector<lens_rational> ca(31, {0, 1});
        ca[0] = {header, 10};
        for (int i = 0; i < 10; ++i)
            ca[11 + i] = {(i + 1) * (i + 1), 10000};
        read_ca_params(&ctx, 10, 31, ca.data(), &st);
        build_ca_warp_model(&ctx, &st);
        // NaN on a missing model makes both ratio checks fail rather than pass by chance.
        return ctx.lens_warp ? ctx.lens_warp->radial[0][1] : NAN;
    };
    const double g11 = fit_red_k1(2030), g075 = fit_red_k1(5160), g23 = fit_red_k1(4095);
    // The three headers, 2030, 5160 and 4095, are expected to map to gains of 1.1, 0.75 and 2/3.
    EXPECT_NEAR(g11 / g075, 1.1 / 0.75, 1e-6);
    EXPECT_NEAR(g075 / g23, 0.75 / (2.0 / 3.0), 1e-6);
}

} // namespace
