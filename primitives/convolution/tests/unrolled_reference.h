#pragma once
// The unrolled drivers' sums written from their tables, one destination
// float at a time: the reference of the kernel tests and, for wide
// rectangles, of the convolution tests.
#include <cstdint>

namespace conv_testing {

// One kernel row (or group of eight columns) meeting the destination value
// d, as the tables give it for C channels and N columns; `tail` is the last
// pixel of an odd three-channel row.
inline float ref_row(int C, int N, bool write, bool tail, float d, const float* p)
{
    if (C == 1) {
        const float c = (((p[0] + p[3]) + (p[1] + p[2])) + p[4]) + p[5];
        switch (N) {
        case 1:
            return write ? p[0] : d + p[0];
        case 2:
            return write ? p[0] + p[1] : (d + p[0]) + p[1];
        case 3:
            return write ? p[0] + (p[1] + p[2]) : (d + p[0]) + (p[1] + p[2]);
        case 4:
            return write ? (p[0] + p[3]) + (p[1] + p[2]) : d + ((p[0] + p[3]) + (p[1] + p[2]));
        case 5:
            return write ? p[4] + ((p[0] + p[3]) + (p[1] + p[2])) : (d + p[4]) + ((p[0] + p[3]) + (p[1] + p[2]));
        case 6:
            return write ? c : d + c;
        case 7:
            return write ? c + p[6] : c + (p[6] + d);
        default:
            return write ? c + (p[6] + p[7]) : c + (p[6] + (p[7] + d));
        }
    }
    if (C == 3) {
        float t = 0;
        switch (N) {
        case 1:
            t = p[0];
            break;
        case 2:
            t = p[0] + p[1];
            break;
        case 3:
            t = p[0] + (p[1] + p[2]);
            break;
        case 4:
            t = (p[0] + p[3]) + (p[1] + p[2]);
            break;
        case 5:
            t = ((p[0] + p[4]) + p[3]) + (p[1] + p[2]);
            break;
        case 6:
            t = (((p[0] + p[3]) + (p[1] + p[2])) + p[4]) + p[5];
            break;
        case 7:
            t = ((((p[0] + p[3]) + (p[1] + p[2])) + p[4]) + p[5]) + p[6];
            break;
        default:
            t = ((((p[0] + p[3]) + (p[1] + p[2])) + p[4]) + p[5]) + (p[6] + p[7]);
            break;
        }
        if (write)
            return t;
        if (tail)
            return d + t;
        switch (N) {
        case 1:
            return d + p[0];
        case 2:
            return (d + p[0]) + p[1];
        case 3:
            return (d + p[0]) + (p[1] + p[2]);
        case 4:
            return ((d + p[0]) + p[3]) + (p[1] + p[2]);
        case 5:
            return (((d + p[0]) + p[4]) + p[3]) + (p[1] + p[2]);
        case 6:
            return ((((d + p[0]) + p[3]) + (p[1] + p[2])) + p[4]) + p[5];
        case 7:
            return (((((d + p[0]) + p[3]) + (p[1] + p[2])) + p[4]) + p[5]) + p[6];
        default:
            return (((((d + p[0]) + p[3]) + (p[1] + p[2])) + p[4]) + p[5]) + (p[6] + p[7]);
        }
    }
    const float q = (p[0] + p[1]) + (p[2] + p[3]);
    switch (N) {
    case 1:
        return write ? p[0] : d + p[0];
    case 2:
        return write ? p[0] + p[1] : (d + p[0]) + p[1];
    case 3:
        return write ? (p[0] + p[1]) + p[2] : ((d + p[0]) + p[1]) + p[2];
    case 4:
        return write ? (p[0] + p[1]) + (p[2] + p[3]) : ((d + p[0]) + p[1]) + (p[2] + p[3]);
    case 5:
        return write ? q + p[4] : (d + q) + p[4];
    case 6:
        return write ? q + (p[4] + p[5]) : (d + q) + (p[4] + p[5]);
    case 7:
        return write ? (q + p[6]) + (p[4] + p[5]) : ((d + q) + p[6]) + (p[4] + p[5]);
    default:
        return write ? ((q + p[7]) + p[6]) + (p[4] + p[5]) : (((d + q) + p[7]) + p[6]) + (p[4] + p[5]);
    }
}

struct geometry {
    int C, W, H, kw, kh;
};

// What the driver computes (store < 0) or, for kw < 8, what the kernel of
// that width computes with the given store flag. The tap of window row m,
// column t is taps[index + 3 - m * kw - t].
inline void reference(const geometry& g, const float* src, int64_t ss, const float* taps, int64_t index, float* dst,
                      int64_t ds, int store = -1)
{
    float p[8];
    for (int y = 0; y < g.H; ++y)
        for (int x = 0; x < g.W; ++x)
            for (int c = 0; c < g.C; ++c) {
                const int64_t f = int64_t{g.C} * x + c;
                const bool tail = g.C == 3 && (g.W & 1) && x == g.W - 1;
                float d = dst[y * ds + f];
                auto products = [&](int m, int c0, int n) {
                    for (int k = 0; k < n; ++k)
                        p[k] = taps[index + 3 - int64_t{m} * g.kw - (c0 + k)] *
                               src[(y + m) * ss + f + int64_t{g.C} * (c0 + k)];
                };
                if (g.kw < 8) {
                    for (int m = 0; m < g.kh; ++m) {
                        products(m, 0, g.kw);
                        d = ref_row(g.C, g.kw, m == 0 && store != 0, tail, d, p);
                    }
                } else {
                    const int groups = g.kw / 8, rest = g.kw % 8;
                    for (int m = 0; m < g.kh; ++m)
                        for (int q = 0; q < groups; ++q) {
                            products(m, 8 * q, 8);
                            d = ref_row(g.C, 8, m == 0 && q == 0, tail, d, p);
                        }
                    for (int m = 0; rest && m < g.kh; ++m) {
                        products(m, 8 * groups, rest);
                        d = ref_row(g.C, rest, false, tail, d, p);
                    }
                }
                dst[y * ds + f] = d;
            }
}

} // namespace conv_testing
