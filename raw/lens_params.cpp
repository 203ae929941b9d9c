#include "raw/lens_params.h"

#include <cmath>
#include <cstdlib>

#include "raw/lens_model_check.h"
#include "raw/linear_solver.h"
#include "raw/raw_image_context.h"

namespace {

constexpr uint16_t type_srational = 10;

// numerator / denominator, or 0 when either is 0.
double zero_rule(lens_rational r)
{
    return (r.num == 0 || r.den == 0) ? 0.0 : double(r.num) / double(r.den);
}

// numerator / denominator without a test (a zero denominator gives inf/NaN).
double plain_quotient(lens_rational r)
{
    return double(r.num) / double(r.den);
}

// The header test H / Q == 645 in integer division; a zero Q fails it.
bool header_is_645(lens_rational h)
{
    if (h.den == 0 || (h.num == INT32_MIN && h.den == -1))
        return false;
    return h.num / h.den == 645;
}

// Scale from knot radii to half-diagonal units: H / (floor(hypot) div 2),
// or 1 for an empty frame.
double frame_scale(const raw_image_context* ctx, int32_t h)
{
    const double fw = ctx->frame_width, fh = ctx->frame_height;
    if (ctx->frame_width == 0 || ctx->frame_height == 0)
        return 1.0;
    const int64_t d = int64_t(std::floor(std::sqrt(fw * fw + fh * fh))) / 2;
    if (d == 0)
        return 1.0;
    return double(h) / double(d);
}

// Least squares over n points with basis x^p for the given powers.
void fit_powers(int m, const int* powers, int n, const double* x, const double* y, double* k)
{
    double a[5 * 5] = {}, b[5] = {};
    for (int i = 0; i < n; ++i) {
        double phi[5];
        for (int j = 0; j < m; ++j)
            phi[j] = std::pow(x[i], powers[j]);
        for (int j = 0; j < m; ++j) {
            for (int l = 0; l < m; ++l)
                a[j * m + l] += phi[j] * phi[l];
            b[j] += phi[j] * y[i];
        }
    }
    for (int j = 0; j < m; ++j)
        k[j] = NAN;
    solve_linear_system(m, a, b, k);
}

bool all_finite(const double* v, int n)
{
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i]))
            return false;
    return true;
}

// A new zero-filled warp model of the given kind, rectilinear, centred,
// stored in the context in place of its previous one; null (and no model)
// when it cannot be allocated.
lens_warp_model* store_warp_model(raw_image_context* ctx, uint8_t kind)
{
    auto* m = static_cast<lens_warp_model*>(std::calloc(1, sizeof(lens_warp_model)));
    ctx->lens_warp.reset(m);
    if (m) {
        m->model = kind;
        m->projection = lens_projection_rectilinear;
        m->center_x = 0.5;
        m->center_y = 0.5;
    }
    return m;
}

const int odd_powers[4] = {1, 3, 5, 7};
const int even_powers[5] = {2, 4, 6, 8, 10};

} // namespace

double find_warp_scale(double k1, double k2, double k3, uint32_t fw, uint32_t fh, bool* solved)
{
    if (solved)
        *solved = true;
    auto zero = [](double v) { return v == 0.0 || std::isnan(v); };
    if (zero(k1) && zero(k2) && zero(k3))
        return 1.0;
    if (fw == 0 || fh == 0)
        return 1.0;
    const double hw = fw / 2.0, hh = fh / 2.0;
    const double d = std::sqrt(hw * hw + hh * hh);
    const double a = hw / d, b = hh / d;
    const double pa = k1 * a * a * a + k2 * std::pow(a, 5) + k3 * std::pow(a, 7);
    const double pb = k1 * b * b * b + k2 * std::pow(b, 5) + k3 * std::pow(b, 7);
    const double ksum = k1 + k2 + k3;
    const double t = 1.0 / double(fw < fh ? fw : fh);
    double lo = 0.001, hi = 2.0;
    bool raised = false, lowered = false;
    do {
        const double m = (lo + hi) * 0.5;
        const bool too_large = ksum + m > 1.0 || m * a + pa > a || m * b + pb > b;
        if (too_large) {
            hi = m;
            lowered = true;
        } else {
            lo = m;
            raised = true;
        }
    } while (hi - lo > t);
    if (solved)
        *solved = raised && lowered;
    return (lo + hi) * 0.5;
}

void fit_distortion_params(raw_image_context* ctx, uint16_t type, uint32_t count, const lens_rational* v,
                           lens_fit_state* st)
{
    if (type != type_srational || (count != 17 && count != 19 && count != 23))
        return;
    const lens_rational head = v[0];
    int knots = 0;
    bool with_centre = false;
    double factor = 1.0;
    int points_after = 0; // distortion_points when the table was used
    if (count == 17) {
        st->target_factor = 0.96;
        if (!header_is_645(head))
            return;
        knots = 8;
        with_centre = true;
        factor = 0.96;
        points_after = 9;
    } else if (count == 19) {
        st->target_factor = 1.0;
        const int32_t q = head.den;
        // The table has room for 9 knots; a larger declared count would
        // read past it, so it fails the header test.
        if (q < 0 || q > 9)
            return;
        st->distortion_points = q + 1;
        if (q < 5)
            return;
        knots = q;
        with_centre = true;
        factor = 1.0;
        points_after = q + 1;
    } else {
        const int32_t q = head.den;
        if (q > 11)
            return; // room for 11 knots only
        if (head.num == 3605)
            st->target_factor = 0.96;
        if (q <= 0) {
            st->distortion_points = 11;
            return;
        }
        knots = q;
        factor = st->target_factor;
        points_after = q;
    }

    double r[11] = {}, d[11] = {};
    for (int i = 0; i < knots; ++i) {
        r[i] = zero_rule(v[1 + i]);
        d[i] = zero_rule(v[1 + knots + i]);
    }
    const double s = frame_scale(ctx, head.num);
    if (with_centre) {
        bool any = false;
        for (int i = 0; i < knots; ++i)
            any = any || d[i] != 0.0;
        if (!any)
            return;
    }
    double x[11], y[11], pd[11];
    int n = 0;
    if (with_centre) {
        x[n] = 0.0;
        pd[n] = 0.0;
        ++n;
    }
    for (int i = 0; i < knots; ++i, ++n) {
        x[n] = s * r[i];
        pd[n] = d[i];
    }
    // The table itself, before the fit absorbs it.
    const bool damaged = !kv::lens_check::knot_radii_fit_frame(x + (with_centre ? 1 : 0), knots) ||
                         !kv::lens_check::distortion_table_fits_lens(x, pd, n);
    for (int i = 0; i < n; ++i) {
        y[i] = factor * x[i] * (1.0 + 0.01 * pd[i]);
        st->sample_radii[i] = x[i];
        st->distortion_percent[i] = pd[i];
    }
    st->distortion_points = points_after;

    double k[4];
    fit_powers(4, odd_powers, n, x, y, k);
    bool solved = true;
    k[0] = find_warp_scale(k[1], k[2], k[3], ctx->frame_width, ctx->frame_height, &solved);
    if (!all_finite(k, 4)) {
        if (!damaged)
            return; // a singular or overflowing fit builds no model
        // A damaged table still leaves its mark, so that the file is refused
        // where the model would be applied or recorded.
        k[0] = 1.0;
        k[1] = k[2] = k[3] = 0.0;
    }
    lens_warp_model* m = store_warp_model(ctx, lens_model_single);
    if (!m)
        return;
    // Kept for the check of the models, which refuses such a model where
    // it would be applied or recorded.
    m->scale_unsolved = solved ? 0 : 1;
    m->table_damaged = damaged ? 1 : 0;
    for (int j = 0; j < 4; ++j)
        m->radial[0][j] = k[j];
}

void read_ca_params(raw_image_context*, uint16_t type, uint32_t count, const lens_rational* v, lens_fit_state* st)
{
    if (type != type_srational || (count != 25 && count != 29 && count != 31))
        return;
    const lens_rational head = v[0];
    st->ca_header = head.num;
    int n = 0, red_at = 0, blue_at = 0;
    bool blue_zero_rule = false;
    if (count == 25) {
        if (!header_is_645(head))
            return;
        n = 8;
        red_at = 9;
        blue_at = 17;
    } else if (count == 29) {
        if (head.den != 9)
            return;
        n = 9;
        red_at = 10;
        blue_at = 19;
    } else {
        n = 10;
        red_at = 11;
        blue_at = 21;
        blue_zero_rule = true;
    }
    double red[10], blue[10];
    bool any = false;
    auto counts = [](double x) { return x != 0.0 && !std::isnan(x); };
    for (int i = 0; i < n; ++i) {
        red[i] = zero_rule(v[red_at + i]);
        blue[i] = blue_zero_rule ? zero_rule(v[blue_at + i]) : plain_quotient(v[blue_at + i]);
        any = any || counts(red[i]) || counts(blue[i]);
    }
    if (!any)
        return;
    st->ca_red[0] = 0.0;
    st->ca_blue[0] = 0.0;
    for (int i = 0; i < n; ++i) {
        st->ca_red[1 + i] = red[i];
        st->ca_blue[1 + i] = blue[i];
    }
    st->ca_points = n + 1;
    st->ca_present = true;
}

void build_ca_warp_model(raw_image_context* ctx, lens_fit_state* st)
{
    if (!st->ca_present || st->distortion_points != st->ca_points)
        return;
    const int n = st->ca_points;
    if (n < 2 || n > 11)
        return;
    double mean_red = 0, mean_blue = 0;
    for (int i = 1; i < n; ++i) {
        mean_red += st->ca_red[i];
        mean_blue += st->ca_blue[i];
    }
    mean_red /= (n - 1);
    mean_blue /= (n - 1);
    const double s0 = ctx->lens_warp ? ctx->lens_warp->radial[0][0] : 1.0;
    const uint8_t s0_unsolved = ctx->lens_warp ? ctx->lens_warp->scale_unsolved : 0;
    const double g = st->ca_header == 2030 ? 1.1 : (st->ca_header > 4095 ? 0.75 : 2.0 / 3.0);
    // The fraction of the radius by which red and blue lie off green at each
    // point, as the fit takes them.
    double red_shift[11], blue_shift[11];
    for (int i = 0; i < n; ++i) {
        red_shift[i] = 0.5 * (g * st->ca_red[i] + mean_red);
        blue_shift[i] = 0.5 * (g * st->ca_blue[i] + mean_blue);
    }
    // The colour table judged by those shifts at its knots (the centre
    // moves nothing), before the fit absorbs them.
    const bool ca_damaged = !kv::lens_check::lateral_colour_shifts_fit_lens(red_shift + 1, n - 1) ||
                            !kv::lens_check::lateral_colour_shifts_fit_lens(blue_shift + 1, n - 1);
    const bool damaged = ca_damaged || (ctx->lens_warp && ctx->lens_warp->table_damaged != 0);

    double radial[3][4];
    for (int p = 0; p < 3; ++p) {
        double x[11], y[11];
        for (int i = 0; i < n; ++i) {
            x[i] = st->sample_radii[i];
            const double base = x[i] * st->target_factor * (1.0 + 0.01 * st->distortion_percent[i]);
            if (p == 0)
                y[i] = base * (1.0 + red_shift[i]);
            else if (p == 1)
                y[i] = base;
            else
                y[i] = base * (1.0 + blue_shift[i]);
        }
        fit_powers(4, odd_powers, n, x, y, radial[p]);
    }
    const double f = s0 / radial[1][0];
    for (int p = 0; p < 3; ++p)
        radial[p][0] *= f;
    if (!all_finite(&radial[0][0], 12)) {
        // Keep the distortion model rather than store a broken one; a
        // damaged colour table marks it (or an identity model) instead.
        if (ca_damaged) {
            if (!ctx->lens_warp) {
                lens_warp_model* id = store_warp_model(ctx, lens_model_single);
                if (!id)
                    return;
                id->radial[0][0] = 1.0;
            }
            ctx->lens_warp->table_damaged = 1;
        }
        return;
    }
    lens_warp_model* m = store_warp_model(ctx, lens_model_per_plane);
    if (!m)
        return;
    m->scale_unsolved = s0_unsolved;
    m->table_damaged = damaged ? 1 : 0;
    for (int p = 0; p < 3; ++p)
        for (int j = 0; j < 4; ++j)
            m->radial[p][j] = radial[p][j];
}

void fit_vignetting_params(raw_image_context* ctx, uint16_t type, uint32_t count, const lens_rational* v,
                           lens_fit_state*)
{
    if (type != type_srational || (count != 17 && count != 19 && count != 23))
        return;
    const lens_rational head = v[0];
    int knots = 0;
    bool with_centre = false;
    if (count == 17) {
        if (head.den != 8)
            return;
        knots = 8;
    } else if (count == 19) {
        if (head.den != 9)
            return;
        knots = 9;
        with_centre = true;
    } else {
        knots = 11;
    }
    double r[11], val[11];
    bool any = false;
    for (int i = 0; i < knots; ++i) {
        r[i] = zero_rule(v[1 + i]);
        val[i] = zero_rule(v[1 + knots + i]);
        any = any || (val[i] != 0.0 && val[i] != 100.0);
    }
    if (!any)
        return;
    const double s = frame_scale(ctx, head.num);
    double knot_x[11], table_gain = 1.0;
    for (int i = 0; i < knots; ++i) {
        knot_x[i] = s * r[i];
        if (val[i] > 0.0)
            table_gain = std::fmax(table_gain, 100.0 / val[i]);
    }
    // The table's own values, before the fit absorbs them.
    const bool damaged =
        !kv::lens_check::knot_radii_fit_frame(knot_x, knots) || !kv::lens_check::vignetting_values_fit_lens(val, knots);
    double x[12], y[12];
    int n = 0;
    if (with_centre) {
        x[n] = 0.0;
        y[n] = 100.0 / 100.0 - 1.0;
        ++n;
    }
    for (int i = 0; i < knots; ++i, ++n) {
        x[n] = knot_x[i];
        y[n] = 100.0 / val[i] - 1.0;
    }
    double k[5];
    fit_powers(5, even_powers, n, x, y, k);
    if (!all_finite(k, 5)) {
        if (!damaged)
            return; // a singular fit builds no model
        // A damaged table (a zero value gives an infinite target) still
        // leaves its mark, so that the file is refused where the model
        // would be applied or recorded.
        for (double& term : k)
            term = 0.0;
    }
    auto* m = static_cast<lens_vignette_model*>(std::calloc(1, sizeof(lens_vignette_model)));
    ctx->lens_vignette.reset(m);
    if (!m)
        return;
    for (int j = 0; j < 5; ++j)
        m->k[j] = k[j];
    m->center_x = 0.5;
    m->center_y = 0.5;
    m->table_gain = table_gain;
    m->table_reach = knot_x[knots - 1];
    m->table_damaged = damaged ? 1 : 0;
}
