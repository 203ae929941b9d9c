/*
 * Builds deterministic synthetic test images, turns them into single-plane colour filter mosaics,
 * and adds ISO-dependent sensor noise to a mosaic. A coordinate hash feeds lattice noise, and
 * smoothed lattice noise textures make_photo_scene, so each seed always gives the same picture.
 * make_photo_scene and make_zone_plate fill interleaved 16-bit RGB. mosaic_of keeps one channel
 * per site, row-major. add_sensor_noise takes such a mosaic and redraws each sample as
 * photo-electrons plus read noise.
 */
#include "tools/demosaic_quality/synthetic_scene.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace kv::demosaic_quality {
namespace {

// Mixes both coordinates and the seed with wrapping unsigned multiplies and xor-shifts. Equal
// inputs always give equal output, which keeps every texture reproducible.
uint32_t hash(uint32_t x, uint32_t y, uint32_t seed)
{
    uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u ^ seed * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

double noise(int x, int y, uint32_t seed)
{
    // Keeps the low 16 bits and maps them to [-0.5, 0.5]. Negative coordinates wrap on the cast to
    // uint32_t, so they still get values.
    return (hash(static_cast<uint32_t>(x), static_cast<uint32_t>(y), seed) & 0xFFFF) / 65535.0 - 0.5;
}

// Value noise on a lattice of `cell` pixels, smoothly interpolated.
double smooth_noise(double x, double y, double cell, uint32_t seed)
{
    // floor keeps cells continuous across negative coordinates, where truncation would not. With x
    // = 30 and cell = 60, tx = 0.5 and the smoothstep weight sx = 0.5, so the result is the mean
    // of the two corners. Blending only corner values keeps the result within [-0.5, 0.5].
    const double fx = x / cell, fy = y / cell;
    const int ix = static_cast<int>(std::floor(fx)), iy = static_cast<int>(std::floor(fy));
    const double tx = fx - ix, ty = fy - iy;
    const double sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
    const double a = noise(ix, iy, seed), b = noise(ix + 1, iy, seed);
    const double c = noise(ix, iy + 1, seed), d = noise(ix + 1, iy + 1, seed);
    return (a + (b - a) * sx) * (1 - sy) + (c + (d - c) * sx) * sy;
}

} // namespace

const uint8_t xtrans_layout[36] = {1, 1, 0, 1, 1, 2, 1, 1, 2, 1, 1, 0, 2, 0, 1, 0, 2, 1,
                                   1, 1, 2, 1, 1, 0, 1, 1, 0, 1, 1, 2, 0, 2, 1, 2, 0, 1};

// Each pixel first gets sky or ground by its row. Overlays then run in order: chart, building,
// hatching, wires. A later overlay overwrites an earlier one, so wires cross the building.
rgb_image make_photo_scene(int W, int H, uint32_t seed)
{
    rgb_image img;
    img.width = W;
    img.height = H;
    img.samples.resize(static_cast<size_t>(W) * H * 3);
    const double horizon = 0.42 * H;
    static const double chart[24][3] = {{0.45, 0.31, 0.25}, {0.77, 0.58, 0.50}, {0.36, 0.48, 0.61}, {0.34, 0.42, 0.25},
                                        {0.51, 0.50, 0.69}, {0.38, 0.74, 0.67}, {0.85, 0.47, 0.17}, {0.27, 0.36, 0.65},
                                        {0.76, 0.33, 0.38}, {0.36, 0.24, 0.42}, {0.62, 0.73, 0.25}, {0.89, 0.63, 0.18},
                                        {0.17, 0.24, 0.58}, {0.27, 0.58, 0.29}, {0.69, 0.20, 0.23}, {0.93, 0.78, 0.12},
                                        {0.73, 0.33, 0.59}, {0.00, 0.52, 0.65}, {0.95, 0.95, 0.95}, {0.78, 0.78, 0.78},
                                        {0.63, 0.63, 0.63}, {0.47, 0.47, 0.47}, {0.33, 0.33, 0.33}, {0.20, 0.20, 0.20}};
    // For W = 640 the chart starts at x = 40 with 16-pixel patches, and it sits H/10 below the
    // horizon.
    const int chart_x0 = W / 16, chart_y0 = static_cast<int>(horizon) + H / 10;
    const int patch = std::max(8, W / 40);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            double c[3];
            if (y < horizon) {
                // Sky: vertical gradient with soft clouds.
                const double t = y / horizon;
                // Clouds are clamped to non-negative and added equally to R, G and B, which pushes
                // the sky towards white. Sums above 1 are clipped only at the final store.
                const double cloud =
                    std::max(0.0, smooth_noise(x, y, W / 12.0, seed) + 0.5 * smooth_noise(x, y, W / 40.0, seed + 1)) *
                    0.9;
                c[0] = 0.25 + 0.25 * t + cloud;
                c[1] = 0.40 + 0.20 * t + cloud;
                c[2] = 0.75 - 0.10 * t + cloud;
            } else {
                // Ground: foliage-like texture at several scales.
                const double n = smooth_noise(x, y, 60, seed + 2) + 0.5 * smooth_noise(x, y, 13, seed + 3) +
                                 0.35 * smooth_noise(x, y, 3.5, seed + 4) + 0.2 * smooth_noise(x, y, 1.7, seed + 5);
                const double hue = smooth_noise(x, y, 300, seed + 6);
                c[0] = 0.22 + 0.25 * n + 0.15 * hue;
                c[1] = 0.35 + 0.30 * n;
                c[2] = 0.15 + 0.15 * n - 0.1 * hue;
            }
            // Colour chart with hard edges.
            const int cx = (x - chart_x0) / patch, cy = (y - chart_y0) / patch;
            // The x and y lower-bound tests are needed because integer division truncates toward
            // zero: a pixel just left of chart_x0 would otherwise get cx = 0. The modulo tests
            // leave 3 pixels of the texture between patches, so a 16-pixel patch paints 13 pixels.
            if (x >= chart_x0 && y >= chart_y0 && cx < 6 && cy < 4 && (x - chart_x0) % patch < patch - 3 &&
                (y - chart_y0) % patch < patch - 3)
                for (int k = 0; k < 3; ++k)
                    c[k] = chart[cy * 6 + cx][k];
            // A building: hard-edged block with windows and thin strokes.
            if (x > W * 0.55 && x < W * 0.85 && y > H * 0.25 && y < H * 0.7) {
                // Windows tile every 37 by 29 pixels and cover wx 9 to 29 and wy 7 to 23. The
                // mullion rows and columns at 19 and 15 fall inside that range, so they split each
                // window in both directions.
                const int wx = x % 37, wy = y % 29;
                const bool window = wx > 8 && wx < 30 && wy > 6 && wy < 24;
                const double v = window ? 0.85 : 0.30;
                c[0] = v * 0.95;
                c[1] = v * 0.90;
                c[2] = window ? 0.6 : 0.28;
                if ((x % 37 == 19) || (y % 29 == 15)) // one-pixel mullions
                    c[0] = c[1] = c[2] = 0.05;
            }
            // Fine hatching and text-like strokes.
            if (x > W * 0.1 && x < W * 0.4 && y > H * 0.8 && y < H * 0.95) {
                // Diagonal strokes repeat every 5 pixels along x + y, with sparser blocky marks
                // added on top.
                const bool stroke = ((x + y) % 5 == 0) || ((x / 3 + y / 7) % 11 == 0 && x % 4 < 2);
                if (stroke)
                    c[0] = c[1] = c[2] = 0.92;
            }
            // Coloured wires against the sky.
            for (int k = 0; k < 4; ++k) {
                // Wire k is centred at horizon times (0.2 + 0.18k) and swings 40 pixels up and
                // down along x. Its half-width 1 + 0.5k grows with k. Wire 0 is dark grey and
                // wires 1, 2 and 3 are red, green and blue.
                const double yy = horizon * (0.2 + 0.18 * k) + 40 * std::sin(x * 0.002 + k);
                if (std::fabs(y - yy) < 1.0 + 0.5 * k) {
                    c[0] = k == 1 ? 0.9 : 0.1;
                    c[1] = k == 2 ? 0.8 : 0.1;
                    c[2] = k == 3 ? 0.9 : 0.1;
                }
            }
            uint16_t* out = &img.samples[(static_cast<size_t>(y) * W + x) * 3];
            for (int k = 0; k < 3; ++k) {
                // The per-channel noise is at most ±0.002, and x*3 + k gives each channel its own
                // lattice point. Values map to 1000 to 61000 (0 gives 1000, 1 gives 61000), so no
                // sample reaches 0 or 65535.
                const double v = c[k] + 0.004 * noise(x * 3 + k, y, seed + 9);
                out[k] = static_cast<uint16_t>(std::clamp(v, 0.0, 1.0) * 60000.0 + 1000.0);
            }
        }
    return img;
}

rgb_image make_zone_plate(int size)
{
    rgb_image img;
    img.width = img.height = size;
    img.samples.resize(static_cast<size_t>(size) * size * 3);
    const double half = size / 2.0;
    const double k = M_PI / (2.0 * half); // local frequency reaches 0.5 cycles per pixel at the edge
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const double dx = x - half, dy = y - half;
            // v spans 0.05 to 0.95, which gives samples from 4000 to 40000, the same in all three
            // channels.
            const double v = 0.5 + 0.45 * std::cos(k * (dx * dx + dy * dy));
            const uint16_t s = static_cast<uint16_t>(v * 40000.0 + 2000.0);
            uint16_t* out = &img.samples[(static_cast<size_t>(y) * size + x) * 3];
            out[0] = out[1] = out[2] = s;
        }
    return img;
}

std::vector<uint16_t> mosaic_of(const rgb_image& img, bool xtrans, uint32_t filters)
{
    std::vector<uint16_t> m(static_cast<size_t>(img.width) * img.height);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            // The X-Trans pattern repeats every 6 pixels both ways. For Bayer, >> binds before &,
            // and the 2-bit field at index (y & 7) * 2 + (x & 1) picks the channel. For example, y
            // = 1 and x = 0 read bits 4 and 5 of filters.
            const int f = xtrans ? xtrans_layout[(y % 6) * 6 + x % 6]
                                 : static_cast<int>(filters >> ((((y << 1) & 14) | (x & 1)) << 1) & 3);
            m[static_cast<size_t>(y) * img.width + x] = img.samples[(static_cast<size_t>(y) * img.width + x) * 3 + f];
        }
    return m;
}

std::vector<uint16_t> add_sensor_noise(const std::vector<uint16_t>& mosaic, int iso, uint32_t seed)
{
    // 30000 electrons fill the well at ISO 100; read noise 3 electrons.
    const double full_well = 30000.0 * 100.0 / iso;
    const double read_noise = 3.0;
    // One generator per call, consumed in sample order, so the output depends on the seed and on
    // the mosaic's length and order.
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::vector<uint16_t> out(mosaic.size());
    for (size_t i = 0; i < mosaic.size(); ++i) {
        // At ISO 3200 the full well is 937.5, so a sample of 1000 holds about 14.3 electrons and
        // takes the Poisson branch.
        const double electrons = mosaic[i] / 65535.0 * full_well;
        // Poisson by its normal approximation above 30 electrons.
        double n;
        if (electrons < 30.0) {
            std::poisson_distribution<int> p(electrons);
            n = p(rng);
        } else {
            // This normal approximation has variance equal to its mean, like the Poisson it
            // replaces.
            n = electrons + std::sqrt(electrons) * gauss(rng);
        }
        n += read_noise * gauss(rng);
        // Scales back by the same full well, rounds, and clamps, so noise can drive dark samples
        // to 0 or bright ones to 65535.
        out[i] = static_cast<uint16_t>(std::clamp(std::lround(n / full_well * 65535.0), 0L, 65535L));
    }
    return out;
}

} // namespace kv::demosaic_quality
