#pragma once
// The benchmarks' stand-in for a demosaiced 16-bit RGB image: smooth
// gradients with sensor-like noise, the same bytes on every run so each
// benchmark can check a checksum of its output.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kv::bench {

inline std::vector<uint16_t> noisy_rgb16(uint32_t width, uint32_t height)
{
    std::vector<uint16_t> v(size_t(width) * height * 3);
    uint32_t seed = 1;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t c = 0; c < 3; ++c) {
                seed = seed * 1664525u + 1013904223u;
                const uint32_t base = (x * 5 + y * 3 + c * 3000) % 40000 + 2000;
                v[(size_t(y) * width + x) * 3 + c] = uint16_t(base + ((seed >> 20) & 0x1FF));
            }
    return v;
}

} // namespace kv::bench
