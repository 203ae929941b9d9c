#pragma once
// Small synthetic images for the lens tests: interleaved 16-bit RGB
// buffers, Gaussian dots at known places and their measured centroids.
#include <cmath>
#include <cstdint>
#include <vector>

#include "lens/lens.h"
#include "primitives/dispatch/prim_memory.h"
#include "raw/raw_image_context.h"

namespace lens_test {

struct rgb_image {
    uint64_t width = 0, height = 0;
    std::vector<uint16_t> pixels;

    rgb_image(uint64_t w, uint64_t h, uint16_t fill = 0) : width(w), height(h), pixels(w * h * 3, fill) { }
    uint16_t& at(uint64_t row, uint64_t col, int plane) { return pixels[(row * width + col) * 3 + plane]; }
    uint16_t at(uint64_t row, uint64_t col, int plane) const { return pixels[(row * width + col) * 3 + plane]; }
    rgb16_view view() { return rgb16_view{pixels.data(), width, height, int64_t(width * 6)}; }
};

struct point {
    double v, h;
};

// Value of dots of peak `amplitude` and spread sigma at `centres`, over a
// background.
inline double dots_at(const std::vector<point>& centres, double v, double h, double sigma, double amplitude,
                      double background)
{
    double sum = background;
    for (const point& c : centres) {
        const double d2 = (v - c.v) * (v - c.v) + (h - c.h) * (h - c.h);
        if (d2 < 100.0 * sigma * sigma)
            sum += amplitude * std::exp(-d2 / (2.0 * sigma * sigma));
    }
    return sum;
}

// Centroid of plane p above background within `radius` of `near`.
inline point centroid(const rgb_image& img, int p, point near, int radius, double background)
{
    double sw = 0.0, sv = 0.0, sh = 0.0;
    const int64_t r0 = std::lround(near.v), c0 = std::lround(near.h);
    for (int64_t r = r0 - radius; r <= r0 + radius; ++r)
        for (int64_t c = c0 - radius; c <= c0 + radius; ++c) {
            if (r < 0 || c < 0 || r >= int64_t(img.height) || c >= int64_t(img.width))
                continue;
            const double w = std::max(0.0, img.at(r, c, p) - background);
            sw += w;
            sv += w * r;
            sh += w * c;
        }
    return sw > 0.0 ? point{sv / sw, sh / sw} : point{-1.0, -1.0};
}

// Gives ctx a w x h gradient image (its lens frame the same size), as
// demosaicing leaves one for the lens stage.
inline void fill_gradient_context(raw_image_context& ctx, uint32_t w, uint32_t h)
{
    ctx.width = w;
    ctx.height = h;
    ctx.rgb_step = w * 6;
    ctx.frame_width = w;
    ctx.frame_height = h;
    auto* p = static_cast<uint16_t*>(prim_malloc(int32_t(ctx.rgb_step * h)));
    for (uint64_t i = 0; i < uint64_t(w) * h * 3; ++i)
        p[i] = uint16_t(10000 + (i * 37) % 20000);
    ctx.rgb.reset(p);
}

} // namespace lens_test
