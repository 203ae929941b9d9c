#pragma once
// A point of two doubles in rows (v) and columns (h).
struct dng_point_real64 {
    double v = 0.0;
    double h = 0.0;
    dng_point_real64() = default;
    dng_point_real64(double vv, double hh) : v(vv), h(hh) { }
    bool operator==(const dng_point_real64&) const = default;
};
