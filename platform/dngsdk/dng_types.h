#pragma once
// Small value types of the DNG layer: points and rectangles with checked
// sizes, unsigned and signed rationals, vectors and small matrices.
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/dngsdk/dng_exceptions.h"

// A point in rows (v) and columns (h).
struct dng_point {
    int32_t v = 0;
    int32_t h = 0;
    dng_point() = default;
    dng_point(int32_t vv, int32_t hh) : v(vv), h(hh) { }
    bool operator==(const dng_point&) const = default;
};

// A rectangle of rows [t, b) and columns [l, r).
struct dng_rect {
    int32_t t = 0;
    int32_t l = 0;
    int32_t b = 0;
    int32_t r = 0;

    dng_rect() = default;
    dng_rect(int32_t tt, int32_t ll, int32_t bb, int32_t rr) : t(tt), l(ll), b(bb), r(rr) { }
    // A rectangle of rows × cols at the origin.
    dng_rect(uint32_t rows, uint32_t cols)
    {
        if (rows > INT32_MAX || cols > INT32_MAX)
            dng_throw_program_error("Overflow in dng_rect constructor");
        b = static_cast<int32_t>(rows);
        r = static_cast<int32_t>(cols);
    }

    bool operator==(const dng_rect&) const = default;

    bool is_empty() const { return t >= b || l >= r; }
    bool not_empty() const { return !is_empty(); }

    // Height and width, 0 when negative; a difference that leaves 32 bits
    // is an error.
    uint32_t H() const
    {
        if (b <= t)
            return 0;
        int64_t d = int64_t(b) - int64_t(t);
        if (d > INT32_MAX)
            dng_throw_program_error("Overflow computing rectangle height");
        return static_cast<uint32_t>(d);
    }
    uint32_t W() const
    {
        if (r <= l)
            return 0;
        int64_t d = int64_t(r) - int64_t(l);
        if (d > INT32_MAX)
            dng_throw_program_error("Overflow computing rectangle width");
        return static_cast<uint32_t>(d);
    }
    dng_point size() const { return dng_point(int32_t(H()), int32_t(W())); }
    dng_point top_left() const { return dng_point(t, l); }
};

// The overlap of two rectangles (empty when they do not meet).
inline dng_rect operator&(const dng_rect& a, const dng_rect& b)
{
    dng_rect c(a.t > b.t ? a.t : b.t, a.l > b.l ? a.l : b.l, a.b < b.b ? a.b : b.b, a.r < b.r ? a.r : b.r);
    if (c.is_empty())
        return dng_rect();
    return c;
}

struct dng_urational {
    uint32_t n = 0;
    uint32_t d = 0;
    dng_urational() = default;
    dng_urational(uint32_t nn, uint32_t dd) : n(nn), d(dd) { }
    bool operator==(const dng_urational&) const = default;
    bool not_valid() const { return d == 0; }
    // 0 when the denominator is 0.
    double as_real64() const { return d ? double(n) / double(d) : 0.0; }
    // value × dd rounded half up; values of 0 or below give 0.
    void set_real64(double x, uint32_t dd)
    {
        d = dd;
        double v = x * dd + 0.5;
        n = x <= 0.0 ? 0 : (v >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(v));
    }
};

struct dng_srational {
    int32_t n = 0;
    int32_t d = 0;
    dng_srational() = default;
    dng_srational(int32_t nn, int32_t dd) : n(nn), d(dd) { }
    bool operator==(const dng_srational&) const = default;
    bool not_valid() const { return d == 0; }
    double as_real64() const { return d ? double(n) / double(d) : 0.0; }
    // value × dd rounded, halves away from zero.
    void set_real64(double x, int32_t dd)
    {
        d = dd;
        double v = std::round(x * dd);
        n = v >= 2147483647.0 ? INT32_MAX : (v <= -2147483648.0 ? INT32_MIN : static_cast<int32_t>(v));
    }
};

// A vector of doubles.
class dng_vector {
public:
    dng_vector() = default;
    explicit dng_vector(uint32_t count) : v_(count, 0.0) { }
    uint32_t count() const { return static_cast<uint32_t>(v_.size()); }
    bool is_empty() const { return v_.empty(); }
    bool not_empty() const { return !v_.empty(); }
    double& operator[](uint32_t i) { return v_.at(i); }
    double operator[](uint32_t i) const { return v_.at(i); }
    double max_entry() const
    {
        double m = v_.empty() ? 0.0 : v_[0];
        for (double x : v_)
            m = x > m ? x : m;
        return m;
    }
    bool operator==(const dng_vector&) const = default;

private:
    std::vector<double> v_;
};

// A small matrix of doubles, rows × cols.
class dng_matrix {
public:
    dng_matrix() = default;
    dng_matrix(uint32_t rows, uint32_t cols) : rows_(rows), cols_(cols), m_(size_t(rows) * cols, 0.0) { }
    uint32_t rows() const { return rows_; }
    uint32_t cols() const { return cols_; }
    bool is_empty() const { return rows_ == 0 || cols_ == 0; }
    bool not_empty() const { return !is_empty(); }
    double* operator[](uint32_t row) { return &m_.at(size_t(row) * cols_); }
    const double* operator[](uint32_t row) const { return &m_.at(size_t(row) * cols_); }
    bool operator==(const dng_matrix&) const = default;

private:
    uint32_t rows_ = 0;
    uint32_t cols_ = 0;
    std::vector<double> m_;
};

class dng_matrix_3by3 : public dng_matrix {
public:
    dng_matrix_3by3() : dng_matrix(3, 3) { }
};

// Version words: the four parts of a DNG version, most significant first.
constexpr uint32_t dng_version_1_1_0_0 = 0x01010000;
constexpr uint32_t dng_version_1_3_0_0 = 0x01030000;
constexpr uint32_t dng_version_1_4_0_0 = 0x01040000;
constexpr uint32_t dng_version_1_5_0_0 = 0x01050000;
