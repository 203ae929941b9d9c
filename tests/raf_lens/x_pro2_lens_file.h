#pragma once
// The X-Pro2 file the damaged-table tests start from: a frame of 768 x 516
// (small enough for the sanitizers and still showing every fault) with the
// eleven-knot distortion table: radii 0, 0.1 .. 1.0 of the half-diagonal
// (its header numerator), a barrel of -3 r^2 % (rational 12 + i holds the
// value at radius i / 10).
#include <cmath>
#include <cstdint>

#include "tools/rafwriter/raf_writer.h"

namespace raf_lens_test {

inline kv::rafwriter::raf_description x_pro2_with_distortion_table()
{
    kv::rafwriter::raf_description d;
    kv::rafwriter::preset_description("xtrans-small", &d);
    d.model = "X-Pro2";
    d.width = 768;
    d.height = 516;
    d.active_width = int(d.width) - 8;
    d.active_height = int(d.height) - 8;
    const auto half_diagonal =
        int32_t(std::floor(std::sqrt(double(d.width) * d.width + double(d.height) * d.height))) / 2;
    d.distortion = {{half_diagonal, 11}};
    for (int32_t i = 0; i <= 10; ++i)
        d.distortion.push_back({i, 10});
    for (int32_t i = 0; i <= 10; ++i)
        d.distortion.push_back({-30 * i * i, 1000});
    return d;
}

} // namespace raf_lens_test
