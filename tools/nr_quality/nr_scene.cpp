/*
 * Builds the clean float scenes for the noise-reduction checks, adds sensor noise to them, and
 * measures the rise distance of a slanted edge. Scene values are stored in camera terms, each
 * channel divided by scene_wb, so white balancing brings back the intended values. make_scene
 * draws the edge through signed_distance, and edge_rise bins pixels by the same function, so the
 * drawn and measured geometry agree.
 */
#include "tools/nr_quality/nr_scene.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace kv::nr_quality {
namespace {

// Positive on the side that becomes edge_high. With angle 5 degrees at y = cy, x = cx + 1 gives
// about 0.996.
double signed_distance(const scene& s, double x, double y)
{
    // Distance from the edge line through (cx, cy) tilted by angle from vertical.
    return (x - s.edge_cx) * std::cos(s.edge_angle) - (y - s.edge_cy) * std::sin(s.edge_angle);
}

double blurred_step(double d, double sigma)
{
    // This is the normal CDF of d over sigma. At d = sigma it is about 0.841, and with sigma 0 it
    // becomes a hard step with d = 0 counted high.
    return sigma > 0 ? 0.5 * std::erfc(-d / (sigma * std::sqrt(2.0))) : (d >= 0 ? 1.0 : 0.0);
}

// Requires every plane already sized to width times height.
void put(rgb_image& img, int x, int y, const float rgb[3])
{
    for (int c = 0; c < 3; ++c)
        img.c[c][size_t(y) * img.width + x] = rgb[c] / scene_wb[c];
}

} // namespace

scene make_scene(int width, int height, double edge_blur)
{
    scene s;
    s.clean.width = width;
    s.clean.height = height;
    for (auto& p : s.clean.c)
        p.assign(size_t(width) * height, 0.0f);
    const float background[3] = {0.18f, 0.18f, 0.18f};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            put(s.clean, x, y, background);

    // Left half: two rows of four patches (white-balanced values).
    const float greys[4] = {0.03f, 0.1f, 0.25f, 0.6f};
    const float colours[4][3] = {
        {0.35f, 0.15f, 0.08f}, {0.1f, 0.28f, 0.1f}, {0.08f, 0.12f, 0.32f}, {0.45f, 0.4f, 0.1f}};
    // For 640 by 400, patches are 80 by 200. An inset of 16 leaves a measured area of 48 by 168.
    const int pw = width / 2 / 4, ph = height / 2;
    for (int i = 0; i < 4; ++i) {
        for (int row = 0; row < 2; ++row) {
            rect r{i * pw, row * ph, pw, ph};
            const float grey[3] = {greys[i], greys[i], greys[i]};
            const float* v = row == 0 ? grey : colours[i];
            for (int y = r.y; y < r.y + r.h; ++y)
                for (int x = r.x; x < r.x + r.w; ++x)
                    put(s.clean, x, y, v);
            // Measured away from the patch borders.
            const int inset = std::min(r.w, r.h) / 5;
            rect inner{r.x + inset, r.y + inset, r.w - 2 * inset, r.h - 2 * inset};
            (row == 0 ? s.grey_patches : s.colour_patches).push_back(inner);
        }
    }

    // Right half: a neutral edge 5 degrees from vertical, blurred.
    s.edge_angle = 5.0 * M_PI / 180.0;
    s.edge_cx = width * 0.75;
    s.edge_cy = height * 0.5;
    s.edge_low = 0.05;
    s.edge_high = 0.5;
    // The edge area is the right half shrunk by 8 pixels on each side, keeping the measured area
    // clear of the patch half and the image border.
    s.edge_area = {width / 2 + 8, 8, width / 2 - 16, height - 16};
    for (int y = 0; y < height; ++y)
        for (int x = width / 2; x < width; ++x) {
            const double t = blurred_step(signed_distance(s, x, y), edge_blur);
            const float v = float(s.edge_low + (s.edge_high - s.edge_low) * t);
            const float rgb[3] = {v, v, v};
            put(s.clean, x, y, rgb);
        }
    return s;
}

scene make_flat_scene(int width, int height, float value)
{
    scene s;
    s.clean.width = width;
    s.clean.height = height;
    for (int c = 0; c < 3; ++c)
        s.clean.c[c].assign(size_t(width) * height, value);
    // One measurement rectangle covers the central three quarters in each direction.
    s.grey_patches.push_back({width / 8, height / 8, width * 3 / 4, height * 3 / 4});
    return s;
}

rgb_image add_sensor_noise(const rgb_image& clean, int iso, uint32_t seed)
{
    // 30000 electrons fill the well at ISO 100; read noise 3 electrons.
    const double full_well = 30000.0 * 100.0 / iso;
    const double read_noise = 3.0;
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    rgb_image out = clean;
    for (int c = 0; c < 3; ++c)
        for (float& v : out.c[c]) {
            // Negative input counts as zero electrons. At ISO 6400 the well is 468.75, so 0.03
            // gives about 14 electrons and takes the Poisson branch.
            const double electrons = std::max(0.0, double(v)) * full_well;
            // Poisson by its normal approximation above 30 electrons.
            double n;
            if (electrons < 30.0) {
                std::poisson_distribution<int> p(electrons);
                n = p(rng);
            } else {
                n = electrons + std::sqrt(electrons) * gauss(rng);
            }
            n += read_noise * gauss(rng);
            // There is no clamp, so read noise can leave values below 0 or above 1.
            v = float(n / full_well);
        }
    return out;
}

double edge_rise(const rgb_image& img, const scene& s)
{
    // Edge spread function from every pixel near the edge, binned by its
    // distance across the edge at a quarter pixel.
    constexpr double bin = 0.25, reach = 10.0;
    // There are 80 bins covering distances from -10 to 10, and only channel 1 is sampled.
    const int nbins = int(2 * reach / bin);
    std::vector<double> sum(nbins, 0.0);
    std::vector<int> count(nbins, 0);
    const rect& a = s.edge_area;
    for (int y = a.y; y < a.y + a.h; ++y)
        for (int x = a.x; x < a.x + a.w; ++x) {
            const double d = signed_distance(s, x, y);
            if (d <= -reach || d >= reach)
                continue;
            // d = -0.1 gives 9.9 / 0.25 = 39.6, so the pixel goes in bin 39.
            const int b = int((d + reach) / bin);
            sum[b] += img.at(1, x, y);
            ++count[b];
        }
    std::vector<double> esf(nbins);
    for (int b = 0; b < nbins; ++b)
        esf[b] = count[b] ? sum[b] / count[b] : 0.0;
    // Plateaus from the outer quarter on each side.
    double lo = 0, hi = 0;
    int nlo = 0, nhi = 0;
    // Each plateau is the mean of 20 outer bins, which covers distances beyond 5 pixels on that
    // side.
    for (int b = 0; b < nbins / 4; ++b) {
        lo += esf[b], ++nlo;
        hi += esf[nbins - 1 - b], ++nhi;
    }
    lo /= nlo;
    hi /= nhi;
    auto crossing = [&](double level) {
        const double target = lo + level * (hi - lo);
        for (int b = 1; b < nbins; ++b)
            if (esf[b - 1] < target && esf[b] >= target) {
                const double t = (target - esf[b - 1]) / (esf[b] - esf[b - 1]);
                // Interpolates linearly between bin centres and returns a distance across the
                // edge. If no rising crossing is found, the result is NaN, and so is the rise.
                return (b - 1 + t) * bin - reach + bin / 2;
            }
        return std::nan("");
    };
    return crossing(0.9) - crossing(0.1);
}

} // namespace kv::nr_quality
