// The one check of the lens models, which the lens stage and the save stage
// make on what they would apply or record.
#include "raw/lens_model_check.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

#include "tests/support/distortion_curves.h"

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
        EXPECT_EQ(vignette_fits_image(r.k, max_vignette_gain), r.fits) << r.what;
        // A model with its optical centre in the image, fitted to a table
        // that asks for up to 3 stops (a gain of 8): the same verdict; with
        // its centre outside, or its table damaged, refused whatever its
        // gain.
        lens_vignette_model m = {{r.k[0], r.k[1], r.k[2], r.k[3], r.k[4]}, 0.5, 0.5, 8.0, 0, 1.0};
        EXPECT_EQ(vignette_model_fits_image(m), r.fits) << r.what;
        m.center_x = 1.5;
        EXPECT_FALSE(vignette_model_fits_image(m)) << r.what;
        m.center_x = 0.5;
        m.table_damaged = 1;
        EXPECT_FALSE(vignette_model_fits_image(m)) << r.what;
    }
}

// The gain stays below twice the largest gain the model's table asks for
// (1 for a model without a table), and never beyond max_vignette_gain.
TEST(LensModelCheck, VignettingGainStaysBelowWhatItsTableAsks)
{
    ASSERT_EQ(vignette_gain_allowance, 2.0);
    ASSERT_EQ(max_vignette_gain, 200.0);
    struct row {
        const char* what;
        double k[5];
        double table_gain;
        bool fits;
    };
    const row rows[] = {
        {"0.3 r^2 fall-off, its table asking 1.3", {0.3, 0, 0, 0, 0}, 1.3, true},
        {"the same without a table", {0.3, 0, 0, 0, 0}, 0.0, true},
        {"4 stops at the corner, its table asking 16", {15, 0, 0, 0, 0}, 16.0, true},
        {"three stops in the outer tenth, 9.2 for 8", {3.79591, -51.4456, 211.252, -334.33, 178.92}, 8.0, true},
        {"just below twice the table's 1.3", {1.59, 0, 0, 0, 0}, 1.3, true},
        {"just above it", {1.61, 0, 0, 0, 0}, 1.3, false},
        {"a gain of 2.01 without a table", {1.01, 0, 0, 0, 0}, 0.0, false},
        // Knots crowded towards the centre by a damaged header: the curve
        // fitted to a 0.3 r^2 fall-off there runs away beyond them.
        {"a damaged header's gain of 280 at the corner", {0.3, 0, 0, 0, 278.7}, 1.3, false},
        {"a gain of 250 though its table asks 200", {249, 0, 0, 0, 0}, 200.0, false},
        // Up within the image, back down at the corner.
        {"a hump of 4 inside for a table asking 1.5", {12, -12, 0, 0, 0}, 1.5, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        lens_vignette_model m = {{r.k[0], r.k[1], r.k[2], r.k[3], r.k[4]}, 0.5, 0.5, r.table_gain, 0, 1.0};
        EXPECT_EQ(vignette_model_fits_image(m), r.fits);
    }
    const double huge[5] = {300, 0, 0, 0, 0};
    EXPECT_FALSE(vignette_fits_image(huge, max_vignette_gain));
    const double strong[5] = {150, 0, 0, 0, 0};
    EXPECT_TRUE(vignette_fits_image(strong, max_vignette_gain));
}

// Beyond the table's last knot, where the fit guesses the curve, the gain
// brightens at most vignette_beyond_allowance times what the table asks
// for within it (plus a measurement's scatter); tables that reach the
// corner, or whose reach is unknown, are judged as before.
TEST(LensModelCheck, VignettingGainBeyondItsTableStaysNearWhatItAsks)
{
    ASSERT_EQ(vignette_beyond_allowance, 2.5);
    ASSERT_EQ(vignette_value_scatter, 0.02);
    struct row {
        const char* what;
        double k[5];
        double table_gain, reach;
        bool fits;
    };
    const double nine = std::pow(0.9, 4), nine8 = nine * nine;
    const row rows[] = {
        {"0.3 r^2 to the corner", {0.3, 0, 0, 0, 0}, 1.3, 1.0, true},
        {"0.3 r^2 a step past it", {0.3, 0, 0, 0, 0}, 1.3, 1.1, true},
        {"0.3 r^2, its reach unknown", {0.3, 0, 0, 0, 0}, 1.3, 0.0, true},
        {"0.3 r^2 to 0.9", {0.3, 0, 0, 0, 0}, 1 + 0.3 * 0.81, 0.9, true},
        {"4 stops like r^4 to 0.9", {0, 15, 0, 0, 0}, 1 + 15 * nine, 0.9, true},
        {"3 stops like r^8 to 0.9", {0, 0, 0, 7, 0}, 1 + 7 * nine8, 0.9, true},
        {"a flat table to 0.9, 1 % beyond", {0, 0, 0, 0, 0.01}, 1.0, 0.9, true},
        // A table ending two steps short of the corner, as a squeezing
        // header leaves it: a fall-off like r^4 carried on from there
        // passes, a steeper one does not.
        {"1 stop like r^4 to 0.8", {0, 1, 0, 0, 0}, 1 + std::pow(0.8, 4), 0.8, true},
        {"half a stop like r^6 to 0.8", {0, 0, 0.414, 0, 0}, 1 + 0.414 * std::pow(0.8, 6), 0.8, false},
        {"1 stop like r^8 to 0.8", {0, 0, 0, 1, 0}, 1 + std::pow(0.8, 8), 0.8, false},
        // Squeezed into the inner half by a damaged header: the table asks
        // for 1.3 at 0.5, the curve reaches 2.2 at the corner (2.37 for a
        // header squeezed a little more).
        {"0.3 r^2 squeezed into the inner half", {1.2, 0, 0, 0, 0}, 1.3, 0.5, false},
        {"the same squeezed to 0.47", {1.37, 0, 0, 0, 0}, 1.3, 0.47, false},
        // Either side of the bound: 1 + 2.5 x 0.3 + 0.02 = 1.77.
        {"1.76 beyond a table asking 1.3", {0.76, 0, 0, 0, 0}, 1.3, 0.5, true},
        {"1.78 beyond a table asking 1.3", {0.78, 0, 0, 0, 0}, 1.3, 0.5, false},
        {"a flat table to 0.9, 3 % beyond", {0, 0, 0, 0, 0.03}, 1.0, 0.9, false},
        // Up to 2 between the last knot and the corner, back to 1 there.
        {"a hump of 2 beyond a table asking 1.3", {4, -4, 0, 0, 0}, 1.3, 0.5, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        lens_vignette_model m = {{r.k[0], r.k[1], r.k[2], r.k[3], r.k[4]}, 0.5, 0.5, r.table_gain, 0, r.reach};
        EXPECT_EQ(vignette_model_fits_image(m), r.fits);
    }
}

// Each table's own values against what a lens gives, before any fit.
TEST(LensModelCheck, TableValuesWithinWhatALensGives)
{
    struct row {
        const char* what;
        std::vector<double> values;
        bool fits;
    };
    const auto tenths = [](double from) {
        std::vector<double> v;
        for (int i = 0; i <= 10; ++i)
            v.push_back(from + i / 10.0);
        return v;
    };
    const row radii[] = {
        {"0, 0.1 .. 1.0", tenths(0.0), true},
        {"0.1 .. 1.1", tenths(0.1), true},
        {"0.5 .. 1.5", tenths(0.5), true},
        {"one knot at 0.5", {0.5}, true},
        {"ending at 0.45", {0.05, 0.25, 0.45}, false},
        {"ending beyond 1.5", {0.2, 0.9, 1.6}, false},
        {"a knot below zero", {-0.1, 0.5, 1.0}, false},
        {"two knots alike", {0.1, 0.5, 0.5, 1.0}, false},
        {"falling", {0.1, 0.6, 0.4, 1.0}, false},
        {"not a number", {0.1, NAN, 1.0}, false},
        {"all at zero", {0, 0, 0}, false},
    };
    for (const row& r : radii)
        EXPECT_EQ(knot_radii_fit_frame(r.values.data(), int(r.values.size())), r.fits) << "radii " << r.what;
    EXPECT_FALSE(knot_radii_fit_frame(nullptr, 0));

    // The shifts the lateral colour model gives a plane at the knots.
    const row colour[] = {
        {"0.3 % either way", {0.003, -0.003}, true}, {"0.6 %", {0.001, 0.006}, true},
        {"0.61 %", {0.001, -0.0061}, false},         {"infinite", {0.001, INFINITY}, false},
        {"not a number", {NAN, 0.001}, false},
    };
    for (const row& r : colour)
        EXPECT_EQ(lateral_colour_shifts_fit_lens(r.values.data(), int(r.values.size())), r.fits) << r.what;

    const row vignetting[] = {
        {"a fall-off to 4 stops", {100, 80, 40, 6.25}, true},
        {"a measurement 5 % above the centre", {105, 100, 90}, true},
        {"a value far above the centre's", {100, 100, 180, 70}, false},
        {"a hundredth of the centre", {100, 50, 1}, true},
        {"below a hundredth", {100, 50, 0.9}, false},
        {"zero", {100, 0, 80}, false},
        {"below zero", {100, -40, 80}, false},
    };
    for (const row& r : vignetting)
        EXPECT_EQ(vignetting_values_fit_lens(r.values.data(), int(r.values.size())), r.fits) << r.what;
}

namespace {

using curve = std::function<double(double)>;

// The knot radii the reader judges a distortion table at, in half-diagonals:
// the eleven-knot layout from the centre or from 0.1 to a step past the
// corner, and the layouts of nine, eight and five knots, to which the
// reader adds the centre.
struct knot_layout {
    const char* what;
    std::vector<double> radii;
};
const knot_layout& eleven()
{
    static const knot_layout l{"eleven knots, 0 .. 1.0", {0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0}};
    return l;
}
const knot_layout& eight()
{
    static const knot_layout l{"eight knots and the centre", {0, 0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875, 1.0}};
    return l;
}
const knot_layout& five()
{
    static const knot_layout l{"five knots and the centre", {0, 0.2, 0.4, 0.6, 0.8, 1.0}};
    return l;
}
std::vector<knot_layout> every_layout()
{
    std::vector<knot_layout> all{eleven(), eight(), five()};
    all.push_back({"eleven knots, 0.1 .. 1.1", {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.1}});
    std::vector<double> nine{0.0};
    for (int i = 1; i <= 9; ++i)
        nine.push_back(i / 9.0);
    all.push_back({"nine knots and the centre", nine});
    return all;
}

bool table_fits(const std::vector<double>& radii, const curve& percent,
                const std::vector<std::pair<double, double>>& own = {})
{
    std::vector<double> values;
    for (double r : radii) {
        values.push_back(percent(r));
        for (const auto& [at, value] : own)
            if (std::fabs(r - at) < 1e-9)
                values.back() = value;
    }
    return distortion_table_fits_lens(radii.data(), values.data(), int(radii.size()));
}

double power(double r, int n)
{
    return std::pow(r, n);
}

} // namespace

// The curves of lenses, in every layout of knots: barrels to 8 % and
// pincushions to 5 % growing like r^2 or with an r^4 term, mustaches, and
// the strongest rectilinear lenses' curves, 20 % at the corner, and a
// barrel growing like r^2 to the values' bound at 1.1. Curves no lens
// gives fail in every layout: a fisheye's taken for rectilinear, whose
// magnification falls from the centre as fast as a barrel of 96 %'s, and
// 40 % at the corner growing like r^6, which changes the magnification
// between the last knots four times as fast as the strongest lens's.
TEST(LensModelCheck, DistortionCurvesOfLensesFitEveryLayout)
{
    ASSERT_EQ(max_distortion_slope, 0.5);
    ASSERT_EQ(max_distortion_departure, 4.0);
    for (const knot_layout& l : every_layout()) {
        for (const kv::test_support::distortion_curve& c : kv::test_support::distortion_curves())
            EXPECT_EQ(table_fits(l.radii, c.percent), c.lens) << c.what << ", " << l.what;
        // A barrel growing like r^2 up to the values' bound at 1.1.
        EXPECT_TRUE(table_fits(l.radii, [](double r) { return -33 * r * r; })) << l.what;
    }

    // Carried a step past the corner, 20 % growing like r^4 and the strong
    // mustache still fit; 20 % growing like r^6 changes the magnification
    // between 1.0 and 1.1 by 0.73 per squared half-diagonal, and fails.
    const std::vector<double> past{0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.1};
    EXPECT_TRUE(table_fits(past, [](double r) { return 20 * power(r, 4); }));
    EXPECT_TRUE(table_fits(past, [](double r) { return -20 * r * r + 20 * power(r, 4); }));
    EXPECT_FALSE(table_fits(past, [](double r) { return 20 * power(r, 6); }));
}

// A distortion table judged by its values, by the change of the
// magnification between every two neighbouring knots, and by each inner
// knot's value against the line through its neighbours': a jump at the
// last knot, or a value or a step far from its neighbours at any radius,
// fails in tables of eleven, eight and five knots, each either side of the
// bound; and so does a table whose knots do not rise.
TEST(LensModelCheck, DistortionTableJumpsNoFurtherThanALens)
{
    const curve barrel = [](double r) { return -3 * r * r; };
    struct row {
        const char* what;
        const knot_layout& knots;
        std::vector<std::pair<double, double>> own; // radius, value of its own
        bool fits;
    };
    const row rows[] = {
        // A jump at the last knot: the knot before it lies 0.47 (0.44 with
        // five knots) of the jump off the line through its neighbours.
        {"eleven: +5.3 % at 1.0 after -2.43 % at 0.9", eleven(), {{1.0, 5.3}}, true},
        {"eleven: +5.7 % at 1.0", eleven(), {{1.0, 5.7}}, false},
        {"eleven: -11.3 % at 1.0", eleven(), {{1.0, -11.3}}, true},
        {"eleven: -11.7 % at 1.0", eleven(), {{1.0, -11.7}}, false},
        {"eleven: +17 % at 1.0, the centre magnified 1.31 times", eleven(), {{1.0, 17}}, false},
        {"eleven: +30 % at 1.0", eleven(), {{1.0, 30}}, false},
        {"eight: +5.4 % at 1.0 after -2.30 % at 0.875", eight(), {{1.0, 5.4}}, true},
        {"eight: +5.8 % at 1.0", eight(), {{1.0, 5.8}}, false},
        {"eight: +27 % at 1.0, the centre magnified 1.5 times", eight(), {{1.0, 27}}, false},
        {"five: +5.9 % at 1.0 after -1.92 % at 0.8", five(), {{1.0, 5.9}}, true},
        {"five: +6.4 % at 1.0", five(), {{1.0, 6.4}}, false},
        {"five: -11.9 % at 1.0", five(), {{1.0, -11.9}}, true},
        {"five: -12.4 % at 1.0", five(), {{1.0, -12.4}}, false},
        {"five: +30 % at 1.0, the centre magnified 1.5 times", five(), {{1.0, 30}}, false},
        {"five: +40 % at 1.0, 1.8 times", five(), {{1.0, 40}}, false},
        // Inner spikes and steps of a five-knot table.
        {"five: +2.8 % at 0.6 among -0.48 and -1.92", five(), {{0.6, 2.8}}, true},
        {"five: +3.1 % at 0.6", five(), {{0.6, 3.1}}, false},
        {"five: -4.9 % at 0.6", five(), {{0.6, -4.9}}, true},
        {"five: -5.2 % at 0.6", five(), {{0.6, -5.2}}, false},
        {"five: +10 % at 0.6, the centre magnified 1.3 times", five(), {{0.6, 10}}, false},
        {"five: +3.3 % at 0.4", five(), {{0.4, 3.3}}, true},
        {"five: +3.7 % at 0.4", five(), {{0.4, 3.7}}, false},
        {"five: -5 % at 0.4", five(), {{0.4, -5}}, false},
        {"five: +1.9 % at 0.2", five(), {{0.2, 1.9}}, true},
        {"five: +2.1 % at 0.2", five(), {{0.2, 2.1}}, false},
        {"five: +5 % at 0.2", five(), {{0.2, 5}}, false},
        {"five: -5 % at 0.2", five(), {{0.2, -5}}, false},
        {"five: +5 % at 0.8", five(), {{0.8, 5}}, false},
        {"five: a step of -6.9 % at 0.6 and 0.8", five(), {{0.6, -6.9}, {0.8, -6.9}}, true},
        {"five: a step of -7.6 % at 0.6 and 0.8", five(), {{0.6, -7.6}, {0.8, -7.6}}, false},
        {"five: a step of +5.9 % at 0.6 and 0.8", five(), {{0.6, 5.9}, {0.8, 5.9}}, true},
        {"five: a step of +6.6 % at 0.6 and 0.8", five(), {{0.6, 6.6}, {0.8, 6.6}}, false},
        {"five: a step of -30 % at 0.6 and 0.8, the centre shrunk to 0.82", five(), {{0.6, -30}, {0.8, -30}}, false},
        {"five: a step of +30 % at 0.6 and 0.8", five(), {{0.6, 30}, {0.8, 30}}, false},
        // One value far from its neighbours in the eleven-knot table: the
        // fitted scale at the centre is given for the 768 x 516 frame.
        {"eleven: +3.1 % at 0.5 among -0.48 and -1.08", eleven(), {{0.5, 3.1}}, true},
        {"eleven: +3.4 % at 0.5", eleven(), {{0.5, 3.4}}, false},
        {"eleven: +30 % at 0.7 among -1.5 to -1.9 %, scale 0.708", eleven(), {{0.7, 30}}, false},
        {"eleven: +20 % at 0.3, scale 1.119", eleven(), {{0.3, 20}}, false},
        {"eleven: -39 % at 0.2, scale 0.861", eleven(), {{0.2, -39}}, false},
        {"eleven: 143 times its neighbours at 0.3, scale 0.802", eleven(), {{0.3, -0.27 * 143}}, false},
        {"eleven: +20 % at 0.1", eleven(), {{0.1, 20}}, false},
        {"eleven: +0.45 % at 0.1, next to the centre", eleven(), {{0.1, 0.45}}, true},
        {"eleven: +0.55 % at 0.1", eleven(), {{0.1, 0.55}}, false},
        {"eight: +38.8 % at the third knot, scale 1.215", eight(), {{0.375, 38.8}}, false},
        {"eight: -32.3 % at the second knot, scale 0.81", eight(), {{0.25, -32.3}}, false},
        {"eleven: a value of 99 % at 0.3", eleven(), {{0.3, 99}}, false},
        {"eleven: a value that is not a number at 0.4", eleven(), {{0.4, NAN}}, false},
    };
    for (const row& r : rows)
        EXPECT_EQ(table_fits(r.knots.radii, barrel, r.own), r.fits) << r.what;

    // The change of the magnification alone, on curves straight in r^2,
    // which lie on the line through their neighbours: 0.49 per squared
    // half-diagonal fits, 0.51 fails, whether the knots lie a tenth or a
    // fifth apart, or are the two last ones alone.
    for (const knot_layout& l : {eleven(), five()}) {
        const std::vector<double> to_08(l.radii.begin(), l.radii.end() - (l.radii.size() == 11 ? 2 : 1));
        EXPECT_TRUE(table_fits(to_08, [](double r) { return 49 * r * r; })) << l.what;
        EXPECT_FALSE(table_fits(to_08, [](double r) { return 51 * r * r; })) << l.what;
        EXPECT_FALSE(table_fits(to_08, [](double r) { return -51 * r * r; })) << l.what;
    }
    const double last_two[2] = {0.9, 1.0}, jump_49[2] = {-2.43, -2.43 + 49 * 0.19},
                 jump_51[2] = {-2.43, -2.43 + 51 * 0.19};
    EXPECT_TRUE(distortion_table_fits_lens(last_two, jump_49, 2));
    EXPECT_FALSE(distortion_table_fits_lens(last_two, jump_51, 2));

    // Beyond the values' bound, and knots that do not rise from the centre.
    EXPECT_FALSE(table_fits(eleven().radii, [](double r) { return -40.5 * r * r; }));
    const double alike[4] = {0.0, 0.5, 0.5, 1.0}, falling[4] = {0.0, 0.6, 0.4, 1.0}, across[4] = {-0.5, 0.3, 0.6, 1.0},
                 values[4] = {0, -1, -1, -3};
    EXPECT_FALSE(distortion_table_fits_lens(alike, values, 4));
    EXPECT_FALSE(distortion_table_fits_lens(falling, values, 4));
    EXPECT_FALSE(distortion_table_fits_lens(across, values, 4));
}

TEST(LensModelCheck, WarpFoldsReachesOrSpreadsThePlanes)
{
    ASSERT_EQ(min_centre_scale, 0.55);
    ASSERT_EQ(max_centre_scale, 1.25);
    ASSERT_EQ(max_plane_spread, 0.015);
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
        {"scale 0.56 at the centre", single(0.56, 0, 0, 0), false, true},
        {"scale 0.54 at the centre", single(0.54, 0, 0, 0), false, false},
        {"scale 1.24 at the centre", single(1.24, 0, 0, 0), false, true},
        {"scale 1.26 at the centre", single(1.26, 0, 0, 0), false, false},
        // The centre magnified twice, or shrunk to 0.65.
        {"scale 0.5 with a pincushion", single(0.5, 0.1, 0, 0), false, false},
        {"scale 1.55 with a barrel", single(1.55, -0.3, 0, 0), false, false},
        {"pincushion of 20 % at the corner", single(0.8, 0.2, 0, 0), false, true},
        {"barrel of 20 % at the corner", single(1.06, -0.2, 0, 0), false, true},
        {"pincushion of 40 % at the corner", single(0.6, 0.4, 0, 0), false, true},
        // The turning point of the slope lies where 3·k1·k3 is far below
        // k2²: computed as (−c2 + √disc) / (3·c3) it cancels to 0, and the
        // fold of 207 columns in 600 would pass.
        {"a fold beside a tiny k3, 6000 x 4000", single(1, -2, 1.6, 1e-17), true, false, large},
        {"the same fold with k3 = 0, 6000 x 4000", single(1, -2, 1.6, 0), true, false, large},
        {"term beyond the limit", single(1.0, 0.0, 0.0, 2e6), false, false},
        {"lateral colour of a lens", three(1.0004, 0.9997), false, true},
        {"planes 0.66 % apart, the strongest lens's", three(1.0033, 0.9967), false, true},
        {"planes 1.4 % apart at the corner", three(1.014, 1.0), false, true},
        {"planes 1.6 % apart at the corner", three(1.016, 1.0), false, false},
        {"planes 3 % apart at the corner", three(1.015, 0.985), false, false},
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

// The one verdict on a warp model: its marks from the reader, its optical
// centre, and its terms over the image's own pixels as each mode applies
// them, with r = 1 at the image's farthest corner and at the lens frame's
// radius.
TEST(LensModelCheck, WarpModelVerdict)
{
    auto model = [](double k0, double k1, double k2, double k3) {
        lens_warp_model m = {};
        m.model = lens_model_single;
        m.projection = lens_projection_rectilinear;
        const double k[4] = {k0, k1, k2, k3};
        for (int i = 0; i < 4; ++i)
            m.radial[0][i] = k[i];
        m.center_x = m.center_y = 0.5;
        return m;
    };
    struct row {
        const char* what;
        lens_warp_model m;
        uint32_t frame_width, frame_height;
        bool fits;
    };
    const lens_warp_model barrel = model(1.0, -0.03, 0.0, 0.0);
    lens_warp_model unsolved = barrel, damaged = barrel, off_centre = barrel, per_plane = barrel;
    unsolved.scale_unsolved = 1;
    damaged.table_damaged = 1;
    off_centre.center_x = 1.2;
    per_plane.model = lens_model_per_plane;
    for (int i = 0; i < 4; ++i)
        per_plane.radial[1][i] = per_plane.radial[2][i] = barrel.radial[0][i];
    per_plane.radial[0][0] = 1.02; // red 2 % out
    // The fit's search found no scale at its top end; the terms alone pass
    // the check on the frame's own image.
    lens_warp_model top_end = model(1.99951, -5.2577, 7.4997, -3.3085);
    top_end.scale_unsolved = 1;
    // Turns back at r = 1.3: sound while the image lies inside the frame's
    // radius, folded on an image twice the frame.
    const lens_warp_model turns = model(1.0, -0.2, 0.0, 0.0);
    const row rows[] = {
        {"a barrel", barrel, 768, 516, true},
        {"a barrel, the frame larger", barrel, 1536, 1032, true},
        {"a barrel, the frame smaller", barrel, 700, 470, true},
        {"a barrel, no frame", barrel, 0, 0, true},
        {"its scale unsolved", unsolved, 768, 516, false},
        {"a scale unsolved at the top end", top_end, 768, 516, false},
        {"its table damaged", damaged, 768, 516, false},
        {"its centre outside the image", off_centre, 768, 516, false},
        {"red 2 % off green", per_plane, 768, 516, false},
        {"a curve turning at r = 1.3, the frame its image's", turns, 768, 516, true},
        {"the same, the frame half the image", turns, 384, 258, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(warp_model_fits_image(r.m, 768, 516, r.frame_width, r.frame_height), r.fits);
    }
    top_end.scale_unsolved = 0;
    EXPECT_FALSE(warp_model_fits_image(top_end, 768, 516, 768, 516)) << "beyond the centre-scale bound too";
    double radius = 0.0;
    ASSERT_TRUE(frame_radius(768.9, 516.2, &radius));
    EXPECT_DOUBLE_EQ(radius, std::hypot(384.0, 258.0));
    EXPECT_FALSE(frame_radius(NAN, 516, &radius));
    EXPECT_FALSE(frame_radius(-1, 516, &radius));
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
