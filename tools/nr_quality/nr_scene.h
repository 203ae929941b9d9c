#pragma once
// Synthetic scenes for the noise-reduction quality run: flat neutral and
// coloured patches and a blurred slanted edge, in linear camera values
// (white = 1), with Poisson-Gaussian sensor noise at a chosen ISO speed.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kv::nr_quality {

struct rect {
    int x = 0, y = 0, w = 0, h = 0;
};

// Three planes of linear camera values (white = 1), before white balance.
struct rgb_image {
    int width = 0, height = 0;
    std::vector<float> c[3];
    float at(int ch, int x, int y) const { return c[ch][size_t(y) * width + x]; }
};

struct scene {
    rgb_image clean;
    std::vector<rect> grey_patches; // neutral after white balance
    std::vector<rect> colour_patches;
    rect edge_area;                     // around the slanted edge
    double edge_angle = 0;              // radians from vertical
    double edge_cx = 0, edge_cy = 0;    // a point on the edge
    double edge_low = 0, edge_high = 0; // green values on either side
};

// White-balance multipliers of the synthetic camera (R/G, 1, B/G).
inline constexpr float scene_wb[3] = {2.0f, 1.0f, 1.6f};

// edge_blur: sigma in pixels of the Gaussian that softens the edge.
scene make_scene(int width, int height, double edge_blur);

// A plane of one value everywhere (the constant-image check).
scene make_flat_scene(int width, int height, float value);

// Poisson electrons on a sensor whose full well shrinks with ISO, plus
// Gaussian read noise; seeded, so every run gives the same image.
rgb_image add_sensor_noise(const rgb_image& clean, int iso, uint32_t seed);

// 10-90 % rise distance (pixels, across the edge) of the green plane.
double edge_rise(const rgb_image& img, const scene& s);

} // namespace kv::nr_quality
