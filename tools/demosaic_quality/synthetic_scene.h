#pragma once
// Synthetic photographic scenes with their ground truth, for the demosaic
// quality tool and benchmark: a linear 16-bit RGB picture (sky gradient,
// colour chart with hard edges, foliage-like texture, thin strokes, fine
// hatching, mild noise) and a grey zone plate that sweeps up to the Nyquist
// frequency, and the mosaics of both through an X-Trans or Bayer layout.
#include <cstdint>
#include <vector>

namespace kv::demosaic_quality {

struct rgb_image {
    int width = 0, height = 0;
    std::vector<uint16_t> samples; // interleaved R, G, B
};

rgb_image make_photo_scene(int width, int height, uint32_t seed = 1);
rgb_image make_zone_plate(int size);

// The 6 x 6 X-Trans layout used for every X-Trans mosaic here.
extern const uint8_t xtrans_layout[36];
constexpr uint32_t bayer_rggb = 0x94949494u;

// Samples of the image at each site's colour: X-Trans when xtrans, else the
// Bayer filter word.
std::vector<uint16_t> mosaic_of(const rgb_image& img, bool xtrans, uint32_t filters = bayer_rggb);

// The mosaic as a sensor at the given ISO speed would record it: Poisson
// electrons on a full well of 30000 at ISO 100 that shrinks with ISO, plus
// 3 electrons of Gaussian read noise; seeded, so every run gives the same
// samples.
std::vector<uint16_t> add_sensor_noise(const std::vector<uint16_t>& mosaic, int iso, uint32_t seed = 1);

} // namespace kv::demosaic_quality
