#pragma once
// Distortion curves for the lens tests, per cent at the radius r in
// half-diagonals of the lens frame: the curves of lenses, barrels to 8 %
// and pincushions to 5 % growing like r^2 or with an r^4 term and four
// mustaches, the strongest rectilinear lenses' (20 % at the corner), and
// two no lens gives.
#include <cmath>
#include <vector>

namespace kv::test_support {

struct distortion_curve {
    const char* what;
    double (*percent)(double r);
    bool lens; // false: no lens gives it, and its table is refused
};

inline const std::vector<distortion_curve>& distortion_curves()
{
    static const std::vector<distortion_curve> curves = {
        {"a barrel of 1 %", [](double r) { return -1 * r * r; }, true},
        {"a barrel of 2 %", [](double r) { return -2 * r * r; }, true},
        {"a barrel of 3 %", [](double r) { return -3 * r * r; }, true},
        {"a barrel of 4 %", [](double r) { return -4 * r * r; }, true},
        {"a barrel of 6 %", [](double r) { return -6 * r * r; }, true},
        {"a barrel of 8 %", [](double r) { return -8 * r * r; }, true},
        {"a barrel of 8 % with an r^4 term", [](double r) { return -6 * r * r - 2 * std::pow(r, 4); }, true},
        {"a pincushion of 1 %", [](double r) { return 1 * r * r; }, true},
        {"a pincushion of 2 %", [](double r) { return 2 * r * r; }, true},
        {"a pincushion of 3 %", [](double r) { return 3 * r * r; }, true},
        {"a pincushion of 5 %", [](double r) { return 5 * r * r; }, true},
        {"a pincushion of 5 % with an r^4 term", [](double r) { return 3 * r * r + 2 * std::pow(r, 4); }, true},
        {"a mustache, -4 r^2 + 3 r^4", [](double r) { return -4 * r * r + 3 * std::pow(r, 4); }, true},
        {"a mustache, -6 r^2 + 5 r^4", [](double r) { return -6 * r * r + 5 * std::pow(r, 4); }, true},
        {"a mustache, -8 r^2 + 8 r^4", [](double r) { return -8 * r * r + 8 * std::pow(r, 4); }, true},
        {"a mustache, -3 r^2 + 4 r^4 - 2 r^6",
         [](double r) { return -3 * r * r + 4 * std::pow(r, 4) - 2 * std::pow(r, 6); }, true},
        {"a barrel of 20 %", [](double r) { return -20 * r * r; }, true},
        {"a pincushion of 20 %", [](double r) { return 20 * r * r; }, true},
        {"a barrel of 20 % with an r^4 term", [](double r) { return -15 * r * r - 5 * std::pow(r, 4); }, true},
        {"a pincushion of 20 % growing like r^4", [](double r) { return 20 * std::pow(r, 4); }, true},
        {"a mustache, -20 r^2 + 20 r^4", [](double r) { return -20 * r * r + 20 * std::pow(r, 4); }, true},
        // An equidistant projection taken for rectilinear, 40 % inside at
        // the corner (tan(a) / a = 1 / 0.6 at a = 1.7): its magnification
        // falls from the centre as fast as a barrel of 96 %'s.
        {"a fisheye's barrel of 40 %, taken for rectilinear",
         [](double r) { return r == 0 ? 0.0 : 100 * (std::atan(1.7 * r) / (1.7 * r) - 1); }, false},
        // Between the last knots, four times as fast as the strongest lens.
        {"a pincushion of 40 % growing like r^6", [](double r) { return 40 * std::pow(r, 6); }, false},
    };
    return curves;
}

} // namespace kv::test_support
