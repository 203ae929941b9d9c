#pragma once
// Small synthetic mosaics for the demosaic tests.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kv::demosaic::fixtures {

// A 6 x 6 X-Trans layout (0 red, 1 green, 2 blue).
inline const uint8_t xtrans_base[36] = {
    1, 1, 0, 1, 1, 2, //
    1, 1, 2, 1, 1, 0, //
    2, 0, 1, 0, 2, 1, //
    1, 1, 2, 1, 1, 0, //
    1, 1, 0, 1, 1, 2, //
    0, 2, 1, 2, 0, 1, //
};

// The base layout as seen from a sensor that starts dy rows and dx columns in.
inline std::vector<uint8_t> xtrans_shifted(int dy, int dx)
{
    std::vector<uint8_t> p(36);
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c)
            p[r * 6 + c] = xtrans_base[((r + dy) % 6) * 6 + (c + dx) % 6];
    return p;
}

// A smooth colour scene with edges and fine detail, values below `peak`.
inline void scene_rgb(int r, int c, double peak, double out[3])
{
    const double x = c * 0.037, y = r * 0.029;
    double base[3] = {0.45 + 0.3 * std::sin(x + 0.5 * y), 0.5 + 0.3 * std::cos(0.7 * x - y),
                      0.4 + 0.3 * std::sin(1.3 * y + 0.2 * x + 1.0)};
    if (((c / 23) + (r / 17)) % 2 == 0) // hard-edged blocks
        for (double& v : base)
            v *= 0.55;
    if ((r * 7 + c * 3) % 29 == 0) // fine detail
        base[1] = 0.98;
    for (int k = 0; k < 3; ++k)
        out[k] = std::fmin(std::fmax(base[k], 0.0), 1.0) * peak;
}

// Mosaic of the scene through a colour function colour(r, c) -> 0..2.
template <typename Colour>
std::vector<uint16_t> mosaic_of_scene(int W, int H, Colour colour, double peak = 60000.0)
{
    std::vector<uint16_t> m(static_cast<size_t>(W) * H);
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c) {
            double v[3];
            scene_rgb(r, c, peak, v);
            m[static_cast<size_t>(r) * W + c] = static_cast<uint16_t>(v[colour(r, c)]);
        }
    return m;
}

inline std::vector<uint16_t> xtrans_mosaic(int W, int H, const uint8_t* pattern, double peak = 60000.0)
{
    return mosaic_of_scene(
        W, H, [&](int r, int c) { return pattern[(r % 6) * 6 + c % 6]; }, peak);
}

inline int bayer_colour(uint32_t filters, int r, int c)
{
    return static_cast<int>(filters >> ((((r << 1) & 14) | (c & 1)) << 1) & 3);
}

inline std::vector<uint16_t> bayer_mosaic(int W, int H, uint32_t filters, double peak = 60000.0)
{
    return mosaic_of_scene(
        W, H, [&](int r, int c) { return bayer_colour(filters, r, c); }, peak);
}

// Green with fine two-dimensional detail, red = green + 6000 and blue =
// green - 6000 everywhere: an interpolation that carries the green detail
// into red and blue gets the colour differences back.
template <typename Colour>
std::vector<uint16_t> colour_difference_mosaic(int W, int H, Colour colour)
{
    std::vector<uint16_t> m(static_cast<size_t>(W) * H);
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c) {
            const double g = 30000 + 8000 * std::sin(0.9 * c) * std::sin(0.7 * r);
            const int f = colour(r, c);
            m[static_cast<size_t>(r) * W + c] = static_cast<uint16_t>(f == 1 ? g : f == 0 ? g + 6000 : g - 6000);
        }
    return m;
}

// RMS error of red - green and blue - green against +6000 and -6000,
// 16 pixels in from the edges; the larger of the two.
inline double colour_difference_error(const std::vector<uint16_t>& rgb, int W, int H)
{
    double e[2] = {0, 0};
    size_t n = 0;
    for (int y = 16; y < H - 16; ++y)
        for (int x = 16; x < W - 16; ++x) {
            const uint16_t* p = &rgb[(static_cast<size_t>(y) * W + x) * 3];
            const double a = p[0] - p[1] - 6000.0, b = p[2] - p[1] + 6000.0;
            e[0] += a * a;
            e[1] += b * b;
            ++n;
        }
    return std::sqrt(std::max(e[0], e[1]) / static_cast<double>(n));
}

} // namespace kv::demosaic::fixtures
