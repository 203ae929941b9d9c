#pragma once
// Shared by the convolution tests of float and double images: a source image
// with valid margins for the in-memory border flags, and the bordered image
// that the convolution must read under a border rule, built pixel by pixel
// from the rule's definition.
#include <cstdint>
#include <vector>

#include "primitives/convolution/tests/conv_test_support.h"
#include "primitives/dispatch/prim_types.h"
#include "primitives/image/prim_image_border.h"

namespace border_testing {

// A source image with a margin of valid pixels on every side, for the
// in-memory border flags. Filled with random floats (widened for doubles).
template <typename T>
struct framed_image {
    int32_t w, h, margin;
    int64_t stride;
    std::vector<T> mem;
    framed_image(int32_t w_, int32_t h_, int32_t margin_, uint64_t seed)
        : w(w_), h(h_), margin(margin_), stride(w_ + 2 * margin_ + 1)
    {
        mem.resize(size_t(stride * (h + 2 * margin)));
        conv_testing::random_floats rnd(seed);
        for (T& v : mem)
            v = T(rnd.value());
    }
    T* image() { return mem.data() + margin * stride + margin; }
    T at(int64_t x, int64_t y) const { return mem[size_t((y + margin) * stride + x + margin)]; }
    int32_t step() const { return int32_t(stride * int64_t(sizeof(T))); }
};

// Where the value of image position p comes from along one axis of extent n:
// the extent grows by lo / hi positions on the sides that lie in memory; the
// rule fills the rest. Returns false for the constant.
inline bool map_axis(int64_t p, int64_t n, int32_t kind, bool lo_mem, int64_t lo, bool hi_mem, int64_t hi, int64_t* out)
{
    const int64_t first = lo_mem ? -lo : 0, last = hi_mem ? n - 1 + hi : n - 1;
    if (p >= first && p <= last) {
        *out = p;
        return true;
    }
    if (kind == prim_border_const)
        return false;
    if (kind == prim_border_replicate) {
        *out = p < first ? first : last;
        return true;
    }
    *out = first + prim_mirror_index(p - first, last - first + 1);
    return true;
}

template <typename T>
struct border_case {
    int32_t type;
    T value;
};

struct plan_axes {
    int32_t ax, ay, rx, ry, flags;
};

inline plan_axes axes_of(int32_t kw, int32_t kh, int32_t w, int32_t h, int32_t type)
{
    plan_axes a{(kw - 1) / 2, (kh - 1) / 2, 0, 0, type & 0xF0};
    a.rx = kw - 1 - a.ax;
    a.ry = kh - 1 - a.ay;
    const int32_t kind = type & 0xF;
    if (kw < w && kh < h && kind == prim_border_mirror) {
        if (kw == 2)
            a.rx = 2;
        if (kh == 2)
            a.ry = 2;
    }
    if (a.ax == 0) {
        a.flags |= 0x40;
        if (a.rx == 0)
            a.flags |= 0x80;
    }
    if (a.ay == 0) {
        a.flags |= 0x10;
        if (a.ry == 0)
            a.flags |= 0x20;
    }
    return a;
}

// The bordered image the convolution reads: (W + kw - 1) x (H + kh - 1)
// samples, its pixel (ax, ay) being image pixel (0, 0).
template <typename T>
std::vector<T> bordered(const framed_image<T>& img, int32_t kw, int32_t kh, border_case<T> b)
{
    const int32_t ax = (kw - 1) / 2, ay = (kh - 1) / 2;
    const int32_t bw = img.w + kw - 1, bh = img.h + kh - 1;
    const int32_t kind = b.type & 0xF, fl = b.type & 0xF0;
    std::vector<T> out(size_t(bw) * bh);
    for (int32_t y = 0; y < bh; ++y)
        for (int32_t x = 0; x < bw; ++x) {
            int64_t sx = 0, sy = 0;
            const bool in_x = map_axis(x - ax, img.w, kind, fl & 0x40, ax, fl & 0x80, kw - 1 - ax, &sx);
            const bool in_y = map_axis(y - ay, img.h, kind, fl & 0x10, ay, fl & 0x20, kh - 1 - ay, &sy);
            out[size_t(y) * bw + x] = in_x && in_y ? img.at(sx, sy) : b.value;
        }
    return out;
}

// The rectangles of the driver's plan, as (x0, y0, width, height) of the
// output, for one call.
template <typename Run>
void for_each_rectangle(int32_t kw, int32_t kh, int32_t w, int32_t h, int32_t type, Run run)
{
    const plan_axes a = axes_of(kw, kh, w, h, type);
    if (a.flags == 0xF0 || kw >= w || kh >= h) {
        run(0, 0, w, h);
        return;
    }
    int32_t x0 = 0, y0 = 0, rw = w, rh = h;
    if (!(a.flags & 0x10)) {
        run(0, 0, w, a.ay);
        y0 = a.ay;
        rh -= a.ay;
    }
    if (!(a.flags & 0x20)) {
        run(0, y0 + rh - a.ry, w, a.ry);
        rh -= a.ry;
    }
    if (!(a.flags & 0x40)) {
        run(0, y0, a.ax, rh);
        x0 = a.ax;
        rw -= a.ax;
    }
    if (!(a.flags & 0x80)) {
        run(x0 + rw - a.rx, y0, a.rx, rh);
        rw -= a.rx;
    }
    run(x0, y0, rw, rh);
}

} // namespace border_testing
