#pragma once
// Distortion tables laid out as a camera writes them, for the lens tests:
// eleven knots at the radii 0, 0.1 .. 1.0 of the frame's half-diagonal (23
// values, the header the half-diagonal), eight at its eighths (17 values,
// the header 645 times the knot count and the radii carrying the
// half-diagonal) or nine to five at its ninths .. fifths (19 values); the
// reader adds the centre to the last two. Values in per cent, to a
// millionth.
#include <cmath>
#include <cstdint>
#include <vector>

namespace raf_lens_test {

// Rational is the table's entry type {numerator, denominator}; percent(r)
// gives the value at the radius r in half-diagonals.
template <class Rational, class Curve>
std::vector<Rational> distortion_layout(int32_t half_diagonal, int knots, const Curve& percent)
{
    auto value = [&percent](double r) { return Rational{int32_t(std::lround(percent(r) * 1e6)), 1000000}; };
    std::vector<Rational> t;
    if (knots == 11) {
        t.push_back({half_diagonal, 11});
        for (int32_t i = 0; i <= 10; ++i)
            t.push_back({i, 10});
        for (int i = 0; i <= 10; ++i)
            t.push_back(value(i / 10.0));
    } else if (knots == 8) {
        t.push_back({5160, 8});
        for (int32_t i = 1; i <= 8; ++i)
            t.push_back({i * half_diagonal, 8 * 5160});
        for (int i = 1; i <= 8; ++i)
            t.push_back(value(i / 8.0));
    } else {
        t.push_back({half_diagonal, knots});
        for (int32_t i = 1; i <= knots; ++i)
            t.push_back({i, knots});
        for (int i = 1; i <= knots; ++i)
            t.push_back(value(double(i) / knots));
        t.resize(19, {0, 1});
    }
    return t;
}

} // namespace raf_lens_test
