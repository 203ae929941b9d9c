// The one check of the lens models, which the lens stage and the save stage
// make on what they would apply or record.
#include "raw/lens_model_check.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <utility>

using namespace kv::lens_check;

namespace {

warp_terms single(double k0, double k1, double k2, double k3, double t0 = 0.0, double t1 = 0.0)
{
    warp_terms t;
    t.planes = 1;
    t.radial[0][0] = k0;
    t.radial[0][1] = k1;
    t.radial[0][2] = k2;
    t.radial[0][3] = k3;
    t.tangential[0][0] = t0;
    t.tangential[0][1] = t1;
    return t;
}

// Three planes: green (1, k1, 0, 0), red and blue with k0 scaled by the
// factors given.
warp_terms three(double red, double blue, double k1 = -0.03)
{
    warp_terms t;
    t.planes = 3;
    const double k0[3] = {red, 1.0, blue};
    for (int p = 0; p < 3; ++p) {
        t.radial[p][0] = k0[p];
        t.radial[p][1] = k1;
    }
    return t;
}

// A 768 x 516 image, centred, r = 1 at its corners.
image_geometry image()
{
    return geometry_of(768, 516, 0.5, 0.5, 0.0, 0.0);
}

} // namespace

TEST(LensModelCheck, TermsAndCentre)
{
    const double good[3] = {1.0, -1.0e6, 1.0e6};
    EXPECT_TRUE(terms_within_limit(good, 3));
    for (double bad : {double(NAN), double(INFINITY), -double(INFINITY), 1.0000001e6, -8.4e70}) {
        const double v[3] = {1.0, bad, 0.0};
        EXPECT_FALSE(terms_within_limit(v, 3)) << bad;
    }
    EXPECT_TRUE(centre_within_image(0.5, 0.5));
    EXPECT_TRUE(centre_within_image(0.0, 1.0));
    EXPECT_FALSE(centre_within_image(1.2, 0.5));
    EXPECT_FALSE(centre_within_image(0.5, -0.01));
    EXPECT_FALSE(centre_within_image(NAN, 0.5));
}

TEST(LensModelCheck, GeometryNormalisesByTheFarthestCornerOrTheRadiusGiven)
{
    const image_geometry g = image();
    EXPECT_EQ(g.last_row, 515.0);
    EXPECT_EQ(g.last_col, 767.0);
    EXPECT_EQ(g.center_v, 258.0);
    EXPECT_EQ(g.center_h, 384.0);
    EXPECT_DOUBLE_EQ(g.radius_v, std::hypot(258.0, 384.0));
    EXPECT_EQ(g.radius_h, g.radius_v);
    const image_geometry off = geometry_of(100, 50, 0.25, 0.2, 0.0, 0.0);
    EXPECT_DOUBLE_EQ(off.radius_v, std::hypot(50 - 12.5, 100 - 20.0));
    const image_geometry frame = geometry_of(100, 50, 0.5, 0.5, 70.0, 70.0);
    EXPECT_EQ(frame.radius_v, 70.0);
}

// The gain of FixVignetteRadial over r in [0, 1]: above min_vignette_gain
// everywhere, or the model is refused.
TEST(LensModelCheck, VignettingGainStaysAboveItsBound)
{
    ASSERT_EQ(min_vignette_gain, 0.5);
    struct row {
        const char* what;
        double k[5];
        bool fits;
    };
    const row rows[] = {
        {"0.3 r^2 fall-off", {0.3, 0, 0, 0, 0}, true},
        {"no fall-off", {0, 0, 0, 0, 0}, true},
        {"three stops at the corner, gain 9.2", {8.2, 0, 0, 0, 0}, true},
        // Fitted to three stops packed into the outer tenth of the radius:
        // the polynomial dips to 0.68 round r = 0.85.
        {"three stops in the outer tenth", {3.79591, -51.4456, 211.252, -334.33, 178.92}, true},
        {"darkening to 0.78", {-0.3, 0.1, -0.02, 0.003, -0.0004}, true},
        {"0.501 at the corner", {-0.499, 0, 0, 0, 0}, true},
        {"the bound at the corner", {-0.5, 0, 0, 0, 0}, false},
        {"0.499 at the corner", {-0.501, 0, 0, 0, 0}, false},
        {"touching the bound inside, 1 - 2u + 2u^2", {-2, 2, 0, 0, 0}, false},
        {"just above it inside, 0.501", {-2 / 1.002, 2 / 1.002, 0, 0, 0}, true},
        {"just below it inside, 0.499", {-2 / 0.998, 2 / 0.998, 0, 0, 0}, false},
        {"zero at the corner", {-1, 0, 0, 0, 0}, false},
        {"0.001 at the corner", {-0.999, 0, 0, 0, 0}, false},
        {"below zero at the corner", {-1.5, 0, 0, 0, 0}, false},
        {"touching zero inside, (1 - 2u)^2", {-4, 4, 0, 0, 0}, false},
        {"0.001 inside, (1 - 2u)^2 + 0.001", {-4 / 1.001, 4 / 1.001, 0, 0, 0}, false},
        // Fitted to tables whose value at radius 0.9 lost its denominator
        // (over 2), on a 1536 x 1032 and a 768 x 516 frame: -0.12 round
        // r = 0.94.
        {"damaged table, 1536 x 1032", {3.708, -44.18, 170.9, -249.5, 119.4}, false},
        {"damaged table, 768 x 516", {3.6988, -43.8854, 169.069, -245.754, 117.05}, false},
        {"a damaged table's wiggle, 0.10 at the corner", {3.51294, -33.5865, 104.997, -124.228, 48.4072}, false},
        // A value at radius 0.7 with the denominator -1000: 1.17 at r = 0.3,
        // 0.03 at r = 0.73, 1.5 at r = 0.9.
        {"a damaged table's dip inside", {2.57, -3.39, -64.2, 147, -81.9}, false},
        {"term beyond the limit", {0.1, 2e6, 0, 0, 0}, false},
        {"term not a number", {0.1, NAN, 0, 0, 0}, false},
    };
    for (const row& r : rows) {
        EXPECT_EQ(vignette_fits_image(r.k), r.fits) << r.what;
        // A model with its optical centre in the image: the same verdict;
        // with its centre outside, refused whatever its gain.
        lens_vignette_model m = {{r.k[0], r.k[1], r.k[2], r.k[3], r.k[4]}, 0.5, 0.5};
        EXPECT_EQ(vignette_model_fits_image(m), r.fits) << r.what;
        m.center_x = 1.5;
        EXPECT_FALSE(vignette_model_fits_image(m)) << r.what;
    }
}

TEST(LensModelCheck, WarpFoldsReachesOrSpreadsThePlanes)
{
    ASSERT_EQ(min_centre_scale, 0.5);
    ASSERT_EQ(max_centre_scale, 2.0);
    struct row {
        const char* what;
        warp_terms terms;
        bool folds, fits;
        image_geometry g = image();
    };
    const image_geometry large = geometry_of(6000, 4000, 0.5, 0.5, 0.0, 0.0);
    const row rows[] = {
        {"identity", single(1, 0, 0, 0), false, true},
        {"barrel", single(1.0, -0.08, 0.02, -0.005), false, true},
        {"strong pincushion", single(1.2, 0.5, 0.3, 0.2), false, true},
        {"tangential", single(1, 0, 0, 0, 0.01, -0.005), false, true},
        {"folded at r = 0.53", single(1.0, -1.2, 0.0, 0.0), true, false},
        {"mirrored", single(-1.0, 0, 0, 0), true, false},
        {"a damaged table's folding curve", single(0.7236, -4.604, 12.87, -8.132), true, false},
        {"corners three images away", single(1.0, 0.0, 0.0, 5.0), false, false},
        {"centre magnified a thousand times", single(0.001, 3.0, -3.0, 1.0), false, false},
        // A distortion fit whose scale stuck at the floor of its search.
        {"a damaged table's scale, 0.00149", single(0.00149, 4.03, -4.23, 1.32), false, false},
        {"scale 0.51 at the centre", single(0.51, 0, 0, 0), false, true},
        {"scale 0.49 at the centre", single(0.49, 0, 0, 0), false, false},
        {"scale 1.99 at the centre", single(1.99, 0, 0, 0), false, true},
        {"scale 2.01 at the centre", single(2.01, 0, 0, 0), false, false},
        {"pincushion of 20 % at the corner", single(0.8, 0.2, 0, 0), false, true},
        {"barrel of 20 % at the corner", single(1.06, -0.2, 0, 0), false, true},
        // The turning point of the slope lies where 3·k1·k3 is far below
        // k2²: computed as (−c2 + √disc) / (3·c3) it cancels to 0, and the
        // fold of 207 columns in 600 would pass.
        {"a fold beside a tiny k3, 6000 x 4000", single(1, -2, 1.6, 1e-17), true, false, large},
        {"the same fold with k3 = 0, 6000 x 4000", single(1, -2, 1.6, 0), true, false, large},
        {"term beyond the limit", single(1.0, 0.0, 0.0, 2e6), false, false},
        {"lateral colour of a lens", three(1.0004, 0.9997), false, true},
        {"planes 2.9 % apart at the corner", three(1.029, 1.0), false, true},
        {"planes 3.1 % apart at the corner", three(1.031, 1.0), false, false},
        {"red 25 % out", three(1.25, 1.0), false, false},
        {"red and blue at a third", three(0.358, 0.384, 0.0), false, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        if (terms_within_limit(&r.terms.radial[0][0], 4)) {
            EXPECT_EQ(bound_warp(r.terms, r.g).folds, r.folds);
        }
        EXPECT_EQ(warp_fits_image(r.terms, r.g), r.fits);
    }
    warp_terms none = single(1, 0, 0, 0);
    none.planes = 0;
    EXPECT_FALSE(warp_fits_image(none, image()));
}

// The scale a distortion fit's search could not find is not a model,
// whatever its terms: the fit marks it, and the check refuses it.
TEST(LensModelCheck, ScaleTheSearchDidNotFindIsRefused)
{
    lens_warp_model m = {};
    m.model = lens_model_single;
    m.radial[0][0] = 1.0;
    EXPECT_TRUE(warp_scale_solved(m));
    m.scale_unsolved = 1;
    EXPECT_FALSE(warp_scale_solved(m));
}

// The slopes bound how far a plane's source moves per destination pixel
// over the whole image, as the warp task sizes its source tiles by them:
// checked against the moves themselves, pixel by pixel, for curves whose
// extremes lie inside the image and for the same with a tiny k3, where
// the turning points are prone to cancellation.
TEST(LensModelCheck, SlopesBoundTheMovesOfTheSources)
{
    struct row {
        const char* what;
        warp_terms terms;
    };
    const row rows[] = {
        {"barrel", single(1.0, -0.08, 0.02, -0.005)},
        {"rising then falling ratio", single(1.0, 0.5, -0.3, 0.0)},
        {"the same with k3 = 1e-17", single(1.0, 0.5, -0.3, 1e-17)},
        {"the same with k3 = -1e-17", single(1.0, 0.5, -0.3, -1e-17)},
        {"tangential", single(1.0, -0.05, 0.0, 0.0, 0.01, -0.005)},
    };
    const image_geometry g = image();
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const double* k = r.terms.radial[0];
        const double* t = r.terms.tangential[0];
        auto source = [&](double row, double col) {
            const double v = (row - g.center_v) / g.radius_v, h = (col - g.center_h) / g.radius_h;
            const double u = v * v + h * h;
            const double ratio = k[0] + u * (k[1] + u * (k[2] + k[3] * u));
            return std::pair<double, double>{
                g.center_v + g.radius_v * (ratio * v + t[0] * (u + 2 * v * v) + t[1] * 2 * v * h),
                g.center_h + g.radius_h * (ratio * h + t[1] * (u + 2 * h * h) + t[0] * 2 * v * h)};
        };
        double along = 0.0, across = 0.0;
        for (double row = g.first_row; row < g.last_row; row += 1.0) {
            for (double col = g.first_col; col < g.last_col; col += 1.0) {
                const auto here = source(row, col), down = source(row + 1, col), right = source(row, col + 1);
                along = std::max({along, std::fabs(down.first - here.first), std::fabs(right.second - here.second)});
                across = std::max({across, std::fabs(right.first - here.first), std::fabs(down.second - here.second)});
            }
        }
        const warp_bounds b = bound_warp(r.terms, g);
        EXPECT_FALSE(b.folds);
        EXPECT_GE(b.slope_along, along);
        EXPECT_GE(b.slope_across, across);
    }
}

// The planes' spread bounds the distance of two planes' sources of one
// pixel, which sizes the warp's source tiles: for a scale difference it is
// the difference times the pixel's distance from the centre.
TEST(LensModelCheck, PlaneSpreadBoundsTheDistanceBetweenPlanes)
{
    const image_geometry g = image();
    const warp_bounds same = bound_warp(three(1.0, 1.0), g);
    EXPECT_EQ(same.plane_spread_v, 0.0);
    EXPECT_EQ(same.plane_spread_h, 0.0);
    const warp_bounds b = bound_warp(three(1.25, 1.0), g);
    // Red's source of the corner pixel lies 0.25 * 384 columns and
    // 0.25 * 258 rows from green's.
    EXPECT_GE(b.plane_spread_h, 0.25 * 384);
    EXPECT_LE(b.plane_spread_h, 0.25 * 384 * 1.001);
    EXPECT_GE(b.plane_spread_v, 0.25 * 258);
    EXPECT_LE(b.plane_spread_v, 0.25 * 258 * 1.001);
    warp_terms nan_terms = three(1.0, 1.0);
    nan_terms.radial[0][1] = NAN;
    EXPECT_EQ(bound_warp(nan_terms, g).plane_spread_v, INFINITY);
}
