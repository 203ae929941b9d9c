#include "raw/lens_model_check.h"

#include <algorithm>
#include <cmath>

#include "raw/raw_image_context.h"

namespace kv::lens_check {

namespace {

// The smallest and largest value of c[0] + c[1]·u + c[2]·u² + c[3]·u³ for
// u in [lo, hi]: at the ends or where the derivative vanishes.
struct value_range {
    double lo, hi;
    double magnitude() const { return std::max(std::fabs(lo), std::fabs(hi)); }
};

value_range cubic_range(const double c[4], double lo, double hi)
{
    auto at = [c](double u) { return c[0] + u * (c[1] + u * (c[2] + u * c[3])); };
    value_range r{std::min(at(lo), at(hi)), std::max(at(lo), at(hi))};
    auto take = [&](double u) {
        if (u > lo && u < hi) {
            r.lo = std::min(r.lo, at(u));
            r.hi = std::max(r.hi, at(u));
        }
    };
    if (c[3] != 0.0) {
        // The roots of c[1] + 2·c[2]·u + 3·c[3]·u², taken without the
        // cancellation of −c[2] ± √disc: when 3·c[1]·c[3] is tiny beside
        // c[2]², the smaller root would round to 0 and its extreme be lost.
        // A root that is not a number (c[1] = c[2] = 0) lies in no range.
        const double disc = c[2] * c[2] - 3.0 * c[1] * c[3];
        if (disc >= 0.0) {
            const double q = -(c[2] + std::copysign(std::sqrt(disc), c[2]));
            take(q / (3.0 * c[3]));
            take(c[1] / q);
        }
    } else if (c[2] != 0.0) {
        take(-c[1] / (2.0 * c[2]));
    }
    return r;
}

// Raises a bound; a value that is not a number bounds nothing.
void raise(double* bound, double v)
{
    *bound = v <= *bound ? *bound : (std::isnan(v) ? INFINITY : v);
}

// The largest |ratio_p(u) − ratio_q(u)|·|d| over the image, d a normalised
// offset along one axis, at most `along` and at most √u: the difference's
// range taken on 32 pieces of [0, u_max], each bounded with its largest √u.
double radial_spread(const double difference[4], double u_max, double along)
{
    constexpr int pieces = 32;
    double bound = 0.0;
    for (int i = 0; i < pieces; ++i) {
        const double lo = u_max * i / pieces, hi = u_max * (i + 1) / pieces;
        raise(&bound, cubic_range(difference, lo, hi).magnitude() * std::min(std::sqrt(hi), along));
    }
    return bound;
}

// Whether a polynomial given by its n + 1 Bernstein coefficients on an
// interval stays above zero there: certain when every coefficient is, refuted
// when a value at an end is not, else the two halves are asked (de
// Casteljau). Undecided after `depth` halvings counts as not above zero:
// the minimum then lies within rounding of zero.
bool bernstein_positive(const double* b, int n, int depth, int* budget)
{
    if (!(b[0] > 0.0) || !(b[n] > 0.0))
        return false;
    bool all = true;
    for (int i = 1; i < n; ++i)
        all = all && b[i] > 0.0;
    if (all)
        return true;
    if (depth == 0 || --*budget < 0)
        return false;
    double w[6], left[6], right[6];
    std::copy(b, b + n + 1, w);
    left[0] = w[0];
    right[n] = w[n];
    for (int r = 1; r <= n; ++r) {
        for (int i = 0; i + r <= n; ++i)
            w[i] = 0.5 * (w[i] + w[i + 1]);
        left[r] = w[0];
        right[n - r] = w[n - r];
    }
    return bernstein_positive(left, n, depth - 1, budget) && bernstein_positive(right, n, depth - 1, budget);
}

// Whether a[0] + a[1]·u + … + a[n]·uⁿ (n ≤ 5) stays above zero for every u
// in [0, 1].
bool positive_on_unit_interval(const double* a, int n)
{
    double binomial[6][6] = {};
    for (int i = 0; i <= n; ++i) {
        binomial[i][0] = 1.0;
        for (int j = 1; j <= i; ++j)
            binomial[i][j] = binomial[i - 1][j - 1] + (j < i ? binomial[i - 1][j] : 0.0);
    }
    double b[6] = {};
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= i; ++j)
            b[i] += binomial[i][j] / binomial[n][j] * a[j];
    int budget = 4096;
    return bernstein_positive(b, n, 48, &budget);
}

// Whether a[0] + a[1]·u + … + a[n]·uⁿ (n ≤ 5) stays above zero for every u
// in [from, 1]: the same polynomial in t over [0, 1], u = from + (1 − from)·t.
bool positive_from(const double* a, int n, double from)
{
    const double width = 1.0 - from;
    double t[6] = {};
    for (int i = n; i >= 0; --i) {
        for (int j = n; j >= 1; --j)
            t[j] = t[j] * from + t[j - 1] * width;
        t[0] = t[0] * from + a[i];
    }
    return positive_on_unit_interval(t, n);
}

} // namespace

bool terms_within_limit(const double* v, int n)
{
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i]) || std::fabs(v[i]) > max_lens_term)
            return false;
    return true;
}

bool centre_within_image(double center_x, double center_y)
{
    return center_x >= 0.0 && center_x <= 1.0 && center_y >= 0.0 && center_y <= 1.0;
}

bool knot_radii_fit_frame(const double* radii, int n)
{
    if (n < 1 || !(radii[0] >= 0.0))
        return false;
    for (int i = 1; i < n; ++i)
        if (!(radii[i] > radii[i - 1]))
            return false;
    return radii[n - 1] >= min_last_knot_radius && radii[n - 1] <= max_knot_radius;
}

namespace {

// True when each of the n values lies in [lo, hi] (so is a number).
bool values_within(const double* v, int n, double lo, double hi)
{
    for (int i = 0; i < n; ++i)
        if (!(v[i] >= lo && v[i] <= hi))
            return false;
    return true;
}

} // namespace

bool distortion_table_fits_lens(const double* radii, const double* percent, int n)
{
    if (!values_within(percent, n, -max_distortion_percent, max_distortion_percent))
        return false;
    // The change of s = 1 + d / 100 between neighbouring knots, per squared
    // half-diagonal between them; u = r^2 must rise from knot to knot.
    for (int i = 0; i + 1 < n; ++i) {
        const double du = (radii[i + 1] - radii[i]) * (radii[i + 1] + radii[i]);
        if (!(radii[i + 1] > radii[i]) || !(du > 0.0))
            return false;
        if (!(0.01 * std::fabs(percent[i + 1] - percent[i]) <= max_distortion_slope * du))
            return false;
    }
    // Each inner knot's value against the line in u through its neighbours'.
    for (int i = 1; i + 1 < n; ++i) {
        const double u0 = radii[i - 1] * radii[i - 1], u1 = radii[i] * radii[i], u2 = radii[i + 1] * radii[i + 1];
        const double line = percent[i - 1] + (u1 - u0) / (u2 - u0) * (percent[i + 1] - percent[i - 1]);
        if (!(std::fabs(percent[i] - line) <= max_distortion_departure))
            return false;
    }
    return true;
}

bool lateral_colour_shifts_fit_lens(const double* shifts, int n)
{
    return values_within(shifts, n, -max_lateral_colour_shift, max_lateral_colour_shift);
}

bool vignetting_values_fit_lens(const double* percent, int n)
{
    return values_within(percent, n, min_vignetting_value, max_vignetting_value);
}

image_geometry geometry_of(uint32_t width, uint32_t height, double center_v, double center_h, double radius_v,
                           double radius_h)
{
    image_geometry g;
    g.first_row = 0.0;
    g.first_col = 0.0;
    g.last_row = double(height) - 1;
    g.last_col = double(width) - 1;
    g.center_v = double(height) * center_v;
    g.center_h = double(width) * center_h;
    if (radius_v > 0.0 && radius_h > 0.0) {
        g.radius_v = radius_v;
        g.radius_h = radius_h;
    } else {
        double max_d2 = 0.0;
        for (double v : {0.0, double(height)})
            for (double h : {0.0, double(width)})
                max_d2 = std::max(max_d2, (v - g.center_v) * (v - g.center_v) + (h - g.center_h) * (h - g.center_h));
        g.radius_v = g.radius_h = max_d2 > 0.0 ? std::sqrt(max_d2) : 1.0;
    }
    return g;
}

// In normalised offsets (v, h) with u = v² + h², plane p reads its source
// row at S(v, h) = ratio(u)·v + t0·(u + 2v²) + 2·t1·v·h (the column
// likewise, v and h and the two tangential terms exchanged), with
// ratio(u) = k0 + k1·u + k2·u² + k3·u³. Then
//   ∂S/∂v = ratio + 2v²·ratio' + 6·t0·v + 2·t1·h,
//   ∂S/∂h = 2·v·h·ratio' + 2·t0·h + 2·t1·v,
// and since v² ≤ u and 2|v·h| ≤ u, over the image (u ≤ u_max):
//   ∂S/∂v ≥ min(ratio, ratio + 2u·ratio') − 6(|t0| + |t1|)·√u_max,
//   |∂S/∂v| ≤ max(|ratio|, |ratio + 2u·ratio'|) + 6(|t0| + |t1|)·√u_max,
//   |∂S/∂h| ≤ |u·ratio'| + 2(|t0| + |t1|)·√u_max,
// the polynomials taken at their extremes over [0, u_max]. When the first
// bound is above 0 for every plane, the source rows grow with the row in
// every column (and the columns with the column), so a rectangle's top and
// bottom rows (left and right columns) hold its extremes: that is every
// lens. Otherwise the model folds the picture (or may: the tangential part
// is bounded loosely), and the extremes can lie anywhere inside.
//
// Two planes p and q read one pixel's sources (v, h) apart by
// (ratio_p − ratio_q)(u)·v + (t_p − t_q)(v, h) radii on the vertical axis,
// where |v| ≤ √u and |t_p − t_q| ≤ 3(|Δt0| + |Δt1|)·u_max (the horizontal
// axis likewise).
warp_bounds bound_warp(const warp_terms& terms, const image_geometry& g)
{
    const double dv =
        std::max(std::fabs(g.first_row - g.center_v), std::fabs(g.last_row - g.center_v)) * (1.0 / g.radius_v);
    const double dh =
        std::max(std::fabs(g.first_col - g.center_h), std::fabs(g.last_col - g.center_h)) * (1.0 / g.radius_h);
    const double u_max = dv * dv + dh * dh;
    const double r_max = std::sqrt(u_max);
    warp_bounds b;
    for (uint32_t p = 0; p < terms.planes && p < 3; ++p) {
        const double* k = terms.radial[p];
        const double* t = terms.tangential[p];
        const double ratio[4] = {k[0], k[1], k[2], k[3]};
        const double ratio_and_slope[4] = {k[0], 3.0 * k[1], 5.0 * k[2], 7.0 * k[3]};
        const double u_slope[4] = {0.0, k[1], 2.0 * k[2], 3.0 * k[3]};
        const value_range a = cubic_range(ratio, 0.0, u_max);
        const value_range s = cubic_range(ratio_and_slope, 0.0, u_max);
        const double tangential = (std::fabs(t[0]) + std::fabs(t[1])) * r_max;
        if (!(std::min(a.lo, s.lo) > 6.0 * tangential))
            b.folds = true;
        raise(&b.slope_along, std::max(a.magnitude(), s.magnitude()) + 6.0 * tangential);
        raise(&b.slope_across, cubic_range(u_slope, 0.0, u_max).magnitude() + 2.0 * tangential);

        for (uint32_t q = p + 1; q < terms.planes && q < 3; ++q) {
            const double* kq = terms.radial[q];
            const double* tq = terms.tangential[q];
            const double difference[4] = {k[0] - kq[0], k[1] - kq[1], k[2] - kq[2], k[3] - kq[3]};
            const double apart = 3.0 * (std::fabs(t[0] - tq[0]) + std::fabs(t[1] - tq[1])) * u_max;
            raise(&b.plane_spread_v, g.radius_v * (radial_spread(difference, u_max, dv) + apart));
            raise(&b.plane_spread_h, g.radius_h * (radial_spread(difference, u_max, dh) + apart));
        }
    }
    return b;
}

bool warp_fits_image(const warp_terms& terms, const image_geometry& g)
{
    if (terms.planes < 1 || terms.planes > 3)
        return false;
    for (uint32_t p = 0; p < terms.planes; ++p)
        if (!terms_within_limit(terms.radial[p], 4) || !terms_within_limit(terms.tangential[p], 2) ||
            !(terms.radial[p][0] >= min_centre_scale && terms.radial[p][0] <= max_centre_scale))
            return false;
    if (!(g.radius_v > 0.0) || !(g.radius_h > 0.0) || !std::isfinite(g.radius_v) || !std::isfinite(g.radius_h) ||
        !std::isfinite(g.center_v) || !std::isfinite(g.center_h) || !(g.last_row >= g.first_row) ||
        !(g.last_col >= g.first_col))
        return false;

    const warp_bounds b = bound_warp(terms, g);
    if (b.folds)
        return false;
    // The two axes' bounds together bound the distance (in radii).
    if (!(std::hypot(b.plane_spread_v / g.radius_v, b.plane_spread_h / g.radius_h) <= max_plane_spread))
        return false;

    // The reach: an unfolded model reads farthest on the image's edges. A
    // pixel short of the image's own height (width) beyond each edge, so the
    // warp's own test of its source span, which rounds outwards, passes too.
    const double height = g.last_row - g.first_row + 1, width = g.last_col - g.first_col + 1;
    const double top = g.first_row - height + 1, bottom = g.last_row + height - 1;
    const double left = g.first_col - width + 1, right = g.last_col + width - 1;
    const double inv_v = 1.0 / g.radius_v, inv_h = 1.0 / g.radius_h;
    for (uint32_t p = 0; p < terms.planes; ++p) {
        const double* k = terms.radial[p];
        const double* t = terms.tangential[p];
        auto source = [&](double row, double col, bool vertical) {
            const double v = (row - g.center_v) * inv_v, h = (col - g.center_h) * inv_h;
            const double u = v * v + h * h;
            const double ratio = k[0] + u * (k[1] + u * (k[2] + k[3] * u));
            if (vertical)
                return g.center_v + g.radius_v * (ratio * v + t[0] * (u + 2.0 * v * v) + t[1] * 2.0 * v * h);
            return g.center_h + g.radius_h * (ratio * h + t[1] * (u + 2.0 * h * h) + t[0] * 2.0 * v * h);
        };
        for (double col = g.first_col; col <= g.last_col; col += 1.0)
            if (!(source(g.first_row, col, true) >= top) || !(source(g.last_row, col, true) <= bottom))
                return false;
        for (double row = g.first_row; row <= g.last_row; row += 1.0)
            if (!(source(row, g.first_col, false) >= left) || !(source(row, g.last_col, false) <= right))
                return false;
    }
    return true;
}

bool frame_radius(double frame_width, double frame_height, double* radius)
{
    if (!(frame_width >= 0.0 && frame_width < 2147483648.0 && frame_height >= 0.0 && frame_height < 2147483648.0))
        return false;
    const double w = std::trunc(frame_width);
    const double h = std::trunc(frame_height);
    const double cv = 0.5 * h, ch = 0.5 * w;
    double r2 = 0.0;
    for (double v : {0.0, h})
        for (double x : {0.0, w})
            r2 = std::max(r2, (v - cv) * (v - cv) + (x - ch) * (x - ch));
    *radius = std::sqrt(r2);
    return true;
}

bool warp_model_fits_image(const lens_warp_model& m, uint32_t width, uint32_t height, uint32_t frame_width,
                           uint32_t frame_height)
{
    if (m.table_damaged != 0 || m.scale_unsolved != 0 || !centre_within_image(m.center_x, m.center_y))
        return false;
    warp_terms terms;
    terms.planes = m.model == lens_model_per_plane ? 3u : 1u;
    for (uint32_t p = 0; p < terms.planes; ++p) {
        for (int i = 0; i < 4; ++i)
            terms.radial[p][i] = m.radial[p][i];
        for (int i = 0; i < 2; ++i)
            terms.tangential[p][i] = m.tangential[p][i];
    }
    // As the raw editor applies the recorded opcode.
    if (!warp_fits_image(terms, geometry_of(width, height, m.center_y, m.center_x, 0.0, 0.0)))
        return false;
    // As the lens stage applies it to the pixels.
    double radius = 0.0;
    frame_radius(frame_width, frame_height, &radius);
    return warp_fits_image(terms, geometry_of(width, height, 0.5, 0.5, radius, radius));
}

bool vignette_fits_image(const double k[5], double max_gain)
{
    if (!terms_within_limit(k, 5))
        return false;
    // The gain less each bound, above zero over u = r² in [0, 1].
    const double above_floor[6] = {1.0 - min_vignette_gain, k[0], k[1], k[2], k[3], k[4]};
    const double below_ceiling[6] = {max_gain - 1.0, -k[0], -k[1], -k[2], -k[3], -k[4]};
    return positive_on_unit_interval(above_floor, 5) && positive_on_unit_interval(below_ceiling, 5);
}

bool vignette_model_fits_image(const lens_vignette_model& m)
{
    if (m.table_damaged != 0)
        return false;
    const double asked = std::max(m.table_gain, 1.0);
    const double max_gain = std::min(vignette_gain_allowance * asked, max_vignette_gain);
    if (!vignette_fits_image(m.k, max_gain) || !centre_within_image(m.center_x, m.center_y))
        return false;
    // Beyond the table's last knot, where the fit guesses the curve: the
    // gain's room above it, over u = r² in [reach², 1].
    if (m.table_reach > 0.0 && m.table_reach < 1.0) {
        const double room = vignette_beyond_allowance * (asked - 1.0) + vignette_value_scatter;
        const double below_beyond[6] = {room, -m.k[0], -m.k[1], -m.k[2], -m.k[3], -m.k[4]};
        if (!positive_from(below_beyond, 5, m.table_reach * m.table_reach))
            return false;
    }
    return true;
}

bool lens_models_fit_image(const raw_image_context& ctx, bool warp, bool vignetting)
{
    if (vignetting && ctx.lens_vignette && !vignette_model_fits_image(*ctx.lens_vignette.get()))
        return false;
    if (warp && ctx.lens_warp &&
        !warp_model_fits_image(*ctx.lens_warp.get(), ctx.width, ctx.height, ctx.frame_width, ctx.frame_height))
        return false;
    return true;
}

} // namespace kv::lens_check
