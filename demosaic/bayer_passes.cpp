// The six Bayer passes. Single-precision arithmetic throughout; every stored
// sample is truncated toward zero after clamping to [0, white].
#include <algorithm>
#include <cmath>
#include <type_traits>

#include "demosaic/bayer_internal.h"

namespace kv::demosaic {
namespace {

// Four red or blue sites of a row at once (columns c, c + 2, c + 4, c + 6)
// or one site: the green estimate of pass 1 is written once for both, with
// each branch turned into a choice between both of its results, so a lane
// gets exactly the operations, in the same order, that a site on its own
// gets.
using f4 = float __attribute__((vector_size(16)));
using m4 = int32_t __attribute__((vector_size(16)));

template <typename T>
T splat(float x)
{
    if constexpr (std::is_same_v<T, float>)
        return x;
    else
        return T{x, x, x, x};
}
inline float choose(bool m, float a, float b)
{
    return m ? a : b;
}
inline f4 choose(m4 m, f4 a, f4 b)
{
    return m ? a : b;
}
inline float magnitude(float x)
{
    return std::fabs(x);
}
inline f4 magnitude(f4 x)
{
    return reinterpret_cast<f4>(reinterpret_cast<m4>(x) & 0x7FFFFFFF);
}
// std::min's choice: b when b < a, else a.
template <typename T>
T least(T a, T b)
{
    return choose(b < a, b, a);
}

struct band {
    const bayer_band_params& p;
    const float white, eps, delta;

    explicit band(const bayer_band_params& q)
        : p(q), white(static_cast<float>(q.white)), eps(0.0005f * white), delta(white / 2048.0f)
    { }

    int fc(int r, int c) const { return static_cast<int>(p.filters >> ((((r << 1) & 14) | (c & 1)) << 1) & 3); }
    float raw(int r, int c) const { return p.mosaic[static_cast<size_t>(r) * p.raw_width + c]; }
    uint16_t* row(int r) const { return p.rgb + static_cast<size_t>(r - p.out_top) * p.out_step * 3; }
    size_t at(int c) const { return static_cast<size_t>(c - p.out_left) * 3; }
    uint16_t* px(int r, int c) const { return row(r) + at(c); }
    uint16_t store(float v) const
    {
        if (!(v > 0.0f))
            return 0;
        if (v > white)
            return p.white;
        return static_cast<uint16_t>(static_cast<int>(v));
    }
    // Four sites of one colour: columns c, c + 2, c + 4, c + 6.
    f4 raw4(int r, int c) const
    {
        const uint16_t* m = p.mosaic + static_cast<size_t>(r) * p.raw_width + c;
        return f4{static_cast<float>(m[0]), static_cast<float>(m[2]), static_cast<float>(m[4]),
                  static_cast<float>(m[6])};
    }
    f4 out4(int r, int c, int k) const
    {
        const uint16_t* o = px(r, c) + k;
        return f4{static_cast<float>(o[0]), static_cast<float>(o[6]), static_cast<float>(o[12]),
                  static_cast<float>(o[18])};
    }
    void store4(int r, int c, int k, f4 v) const
    {
        uint16_t* o = px(r, c) + k;
        for (int j = 0; j < 4; ++j)
            o[6 * j] = store(v[j]);
    }
    // The sites of one colour in row r from column first on, every second
    // column to the inner area's end: four(c) for groups of four that lie
    // outside the border zone's columns, one(c) for every other site.
    template <typename One, typename Four>
    void row_sites(int r, int first, One&& one, Four&& four) const
    {
        const bool border_row = r < p.inner_top + 2 || r > p.inner_top + p.inner_height - 2;
        int c = first;
        if (!border_row) {
            for (; c < p.inner_end_col && c < p.inner_left + 2; c += 2)
                one(c);
            for (; c + 6 < p.inner_end_col - 1; c += 8)
                four(c);
        }
        for (; c < p.inner_end_col; c += 2)
            one(c);
    }
    bool border(int r, int c) const
    {
        const int inner_end = p.inner_top + p.inner_height;
        return r < p.inner_top + 2 || r > inner_end - 2 || c < p.inner_left + 2 || c > p.inner_end_col - 2;
    }
};

// The value pass 1 stores as green at a red or blue site (before the store's
// clamp and truncation): v the site's raw sample, x1 and x2 its N, S, W, E
// neighbours one and two sites away.
template <typename T>
T pass1_green(T v, const T (&x1)[4], const T (&x2)[4], float k1, float k2, float eps, float white, float blend)
{
    T d[4];
    for (int k = 0; k < 4; ++k)
        d[k] = x1[k] - k1 * v - k2 * (v + x2[k]);
    const T I = v + 0.25f * (d[0] + d[1] + d[2] + d[3]);
    const T w = 0.2f * (v + x2[0] + x2[1] + x2[2] + x2[3]);
    const auto flat = (w <= 0.0f) | (I <= 0.0f);
    const T ratio = I / w;
    const T L = ratio * v;
    T a1[4], a2[4];
    for (int k = 0; k < 4; ++k) {
        a1[k] = magnitude(L - x1[k]);
        a2[k] = magnitude(L - ratio * x2[k]);
    }
    const T mG = least(least(a1[0], a1[1]), least(a1[2], a1[3]));
    const T mC = least(least(a2[0], a2[1]), least(a2[2], a2[3]));
    T gradV = magnitude(x1[0] - x1[1]);
    T gradH = magnitude(x1[2] - x1[3]);
    T g[4];
    for (int k = 0; k < 4; ++k)
        g[k] = 0.66f * (a1[k] + a2[k] - 0.66f * (mG + mC)) + least(gradV, gradH);
    T V = g[0] + g[1];
    T H = g[2] + g[3];
    // Gradients that contradict the costs are replaced by their mean.
    const auto contradict = ((gradH < gradV) & (V < H)) | ((gradH > gradV) & (V > H));
    const T mean = (gradV + gradH) / 2.0f;
    gradV = choose(contradict, mean, gradV);
    gradH = choose(contradict, mean, gradH);
    V = V + gradV;
    H = H + gradH;
    // Unequal costs: their ratio Z, blended towards 1 (and the smaller
    // gradient towards the larger) when the gradients are close.
    const auto unequal = (V == H) == 0;
    T Z = (V + eps) / (H + eps);
    const T dg = magnitude(gradV - gradH);
    const auto blended = unequal & (dg < blend);
    const T bl = 40.0f * dg / white;
    Z = choose(blended, bl * Z + (1.0f - bl), Z);
    const auto v_smaller = gradV < gradH;
    const T blendV = bl * gradV + (1.0f - bl) * gradH;
    const T blendH = bl * gradH + (1.0f - bl) * gradV;
    gradV = choose(blended & v_smaller, blendV, gradV);
    gradH = choose(blended & (v_smaller == 0), blendH, gradH);
    g[0] = g[0] + gradV;
    g[1] = g[1] + gradV;
    g[2] = g[2] + gradH;
    g[3] = g[3] + gradH;
    const auto up = unequal & (Z > 1.0f);
    const auto down = unequal & (Z < 1.0f);
    g[0] = choose(up, g[0] * Z, g[0]);
    g[1] = choose(up, g[1] * Z, g[1]);
    g[2] = choose(down, g[2] / Z, g[2]);
    g[3] = choose(down, g[3] / Z, g[3]);
    T wt[4];
    for (int k = 0; k < 4; ++k)
        wt[k] = eps / (g[k] + eps);
    const T num = wt[0] * d[0] + wt[1] * d[1] + wt[2] * d[2] + wt[3] * d[3];
    const T green = v + num / (wt[0] + wt[1] + wt[2] + wt[3]);
    return choose(flat, choose(I > 0.0f, I, splat<T>(0.0f)), green);
}

void pass1(bayer_band_params* q, float k1, float k2)
{
    const band b(*q);
    const float blend = 0.025f * b.white;
    const size_t step = static_cast<size_t>(q->raw_width);
    for (int r = q->first_row; r < q->end_row; ++r) {
        const uint16_t* m = q->mosaic + static_cast<size_t>(r) * step;
        for (int c = q->inner_left; c < q->inner_end_col; ++c)
            if (b.fc(r, c) == 1)
                b.px(r, c)[1] = b.store(b.raw(r, c));
        int c = q->inner_left + (b.fc(r, q->inner_left) == 1 ? 1 : 0);
        const int col = b.fc(r, c);
        for (; c + 6 < q->inner_end_col; c += 8) {
            auto at = [&](const uint16_t* row) {
                return f4{static_cast<float>(row[c]), static_cast<float>(row[c + 2]), static_cast<float>(row[c + 4]),
                          static_cast<float>(row[c + 6])};
            };
            const f4 v = at(m);
            const f4 x1[4] = {at(m - step), at(m + step), at(m - 1), at(m + 1)};
            const f4 x2[4] = {at(m - 2 * step), at(m + 2 * step), at(m - 2), at(m + 2)};
            const f4 green = pass1_green(v, x1, x2, k1, k2, b.eps, b.white, blend);
            for (int j = 0; j < 4; ++j) {
                uint16_t* o = b.px(r, c + 2 * j);
                o[col] = b.store(v[j]);
                o[1] = b.store(green[j]);
            }
        }
        for (; c < q->inner_end_col; c += 2) {
            const float v = b.raw(r, c);
            const float x1[4] = {b.raw(r - 1, c), b.raw(r + 1, c), b.raw(r, c - 1), b.raw(r, c + 1)};
            const float x2[4] = {b.raw(r - 2, c), b.raw(r + 2, c), b.raw(r, c - 2), b.raw(r, c + 2)};
            uint16_t* o = b.px(r, c);
            o[col] = b.store(v);
            o[1] = b.store(pass1_green(v, x1, x2, k1, k2, b.eps, b.white, blend));
        }
    }
}

// The current greens of a site and its eight neighbours, for one site or
// four sites of a row (columns c, c + 2, c + 4, c + 6).
template <typename T>
struct greens {
    T C, N, S, W, E, NW, NE, SW, SE;
    greens(const band& b, const uint16_t* up, const uint16_t* mid, const uint16_t* down, int c)
    {
        auto g = [&](const uint16_t* row, int x) {
            const uint16_t* p = row + b.at(x) + 1;
            if constexpr (std::is_same_v<T, float>)
                return static_cast<float>(p[0]);
            else
                return f4{static_cast<float>(p[0]), static_cast<float>(p[6]), static_cast<float>(p[12]),
                          static_cast<float>(p[18])};
        };
        C = g(mid, c);
        N = g(up, c);
        S = g(down, c);
        W = g(mid, c - 1);
        E = g(mid, c + 1);
        NW = g(up, c - 1);
        NE = g(up, c + 1);
        SW = g(down, c - 1);
        SE = g(down, c + 1);
    }
};

// Rows and columns of passes 2 and 3: two sites inside the inner area, and
// within the band's columns. The sites whose colour is green (or not) get
// value(greens) as their new green, row after row, so a site sees the new
// greens of the row above and the old ones of the row below; the sites of
// one row don't depend on each other, so they go four at a time.
template <typename Value>
void refine_rows(const band& b, bool green_sites, Value&& value)
{
    const bayer_band_params& p = b.p;
    const int inner_end = p.inner_top + p.inner_height;
    const int r0 = std::max(p.first_row, p.inner_top + 2), r1 = std::min(p.end_row, inner_end - 2);
    const int c0 = std::max(p.first_col, p.inner_left + 2), c_end = std::min(p.end_col, p.inner_end_col - 2);
    for (int r = r0; r < r1; ++r) {
        const uint16_t* up = b.row(r - 1);
        uint16_t* mid = b.row(r);
        const uint16_t* down = b.row(r + 1);
        int c = c0;
        if ((b.fc(r, c) == 1) != green_sites)
            ++c;
        for (; c + 6 < c_end; c += 8) {
            const f4 v = value(greens<f4>(b, up, mid, down, c));
            uint16_t* o = mid + b.at(c) + 1;
            for (int j = 0; j < 4; ++j)
                o[6 * j] = b.store(v[j]);
        }
        for (; c < c_end; c += 2)
            mid[b.at(c) + 1] = b.store(value(greens<float>(b, up, mid, down, c)));
    }
}

template <typename T>
T pass2_value(const greens<T>& g, float eps)
{
    const T C = g.C, N = g.N, S = g.S, W = g.W, E = g.E, NW = g.NW, NE = g.NE, SW = g.SW, SE = g.SE;
    const T costA =
        magnitude(C - (NW + SE) / 2.0f) + 0.175f * (magnitude(NW - SE) + magnitude(C - NW) + magnitude(C - SE));
    const T costB =
        magnitude(C - (NE + SW) / 2.0f) + 0.175f * (magnitude(NE - SW) + magnitude(C - NE) + magnitude(C - SW));
    const T costV = magnitude(C - (N + S) / 2.0f) + 0.175f * (magnitude(C - N) + magnitude(C - S) + magnitude(N - S));
    const T costH = magnitude(C - (W + E) / 2.0f) + 0.175f * (magnitude(C - W) + magnitude(C - E) + magnitude(W - E));
    const T m = least(least(costA, costB), least(costV, costH));
    const T wA = eps / (costA + eps - m);
    const T wB = eps / (costB + eps - m);
    const T wHV = eps / (least(costV, costH) + eps - m);
    // A diagonal estimate leaning to the neighbour nearer to C.
    auto lean = [&](T p1, T p2) {
        const T d1 = magnitude(C - p1), d2 = magnitude(C - p2);
        return choose(d1 == d2, (p1 + p2) / 2.0f, (d2 * p1 + d1 * p2) / (d1 + d2));
    };
    const T estA = lean(NW, SE), estB = lean(NE, SW);
    return (0.5f * wA * (estA + C) + 0.5f * wB * (estB + C) + wHV * C) / (wA + wB + wHV);
}

template <typename T>
T pass3_value(const greens<T>& g, bool alt, float eps, float centre)
{
    const float third = 0.3333f;
    const T C = g.C, N = g.N, S = g.S, W = g.W, E = g.E, NW = g.NW, NE = g.NE, SW = g.SW, SE = g.SE;
    const T aN = magnitude(C - N), aS = magnitude(C - S), aW = magnitude(C - W), aE = magnitude(C - E);
    T m8 = least(least(aN, aS), least(aW, aE));
    m8 = least(m8, least(least(magnitude(C - NW), magnitude(C - NE)), least(magnitude(C - SW), magnitude(C - SE))));
    const T mV = (N + S) / 2.0f, mH = (W + E) / 2.0f;
    const T dV = magnitude(C - mV), dH = magnitude(C - mH);
    // std::max's choice: b when a < b, else a.
    const T pV = choose(dV - dH < 0.0f, splat<T>(0.0f), dV - dH);
    const T pH = choose(dH - dV < 0.0f, splat<T>(0.0f), dH - dV);
    const T wN = eps / (aN + pV + eps), wS = eps / (aS + pV + eps);
    const T wW = eps / (aW + pH + eps), wE = eps / (aE + pH + eps);
    const T wK = (alt ? eps : centre) / (m8 + eps);
    T K;
    if (alt)
        K = choose(dV < dH, third * (C + N + S),
                   choose(dV > dH, third * (C + W + E), third * (third * (C + N + S) + W + E)));
    else
        K = choose(dV < dH, (C + mV) / 2.0f, choose(dV > dH, (C + mH) / 2.0f, ((C + mV) / 2.0f + mH) / 2.0f));
    return (wN * N + wS * S + wW * W + wE * E + wK * K) / (wN + wS + wW + wE + wK);
}

void pass3(bayer_band_params* q, bool alt)
{
    const band b(*q);
    const float centre = 0.00075f * b.white;
    refine_rows(b, true, [&](const auto& g) { return pass3_value(g, alt, b.eps, centre); });
}

// The opposite colour pass 4 gives a red or blue site: s its diagonal raw
// samples, Gc its green, G the reference greens.
template <typename T>
T pass4_value(const T (&s)[4], T Gc, const T (&G)[4], float delta)
{
    T w[4];
    for (int k = 0; k < 4; ++k)
        w[k] = 1.0f / (magnitude(G[k] - Gc) + delta);
    const T sum = w[0] + w[1] + w[2] + w[3];
    T vs = splat<T>(0.0f), vg = splat<T>(0.0f);
    for (int k = 0; k < 4; ++k) {
        const T wk = w[k] / sum;
        vs = vs + wk * s[k];
        vg = vg + wk * (Gc - G[k]);
    }
    // Colour minus green taken as locally constant: the weighted neighbours
    // plus the full green difference (half of it, as a first draft had,
    // keeps a share of the green detail out of red and blue and costs about
    // 1 dB of their PSNR on clean scenes and up to 0.6 dB at ISO 12800).
    return vs + vg;
}

// Red and blue that pass 5 gives a green site: Gc its green, G the greens of
// its south, north, west and east neighbours, y_red and y_blue their red and
// blue samples.
template <typename T>
void pass5_values(T Gc, const T (&G)[4], const T (&y_red)[4], const T (&y_blue)[4], float delta, T* red, T* blue)
{
    T w[4];
    for (int k = 0; k < 4; ++k)
        w[k] = 1.0f / (magnitude(G[k] - Gc) + delta);
    const T sum = w[0] + w[1] + w[2] + w[3];
    // The green correction shared by both colours, in full for the same
    // reason as in pass 4.
    T wn[4], k0 = splat<T>(0.0f);
    for (int k = 0; k < 4; ++k) {
        wn[k] = w[k] / sum;
        k0 = k0 + wn[k] * (Gc - G[k]);
    }
    T vr = splat<T>(0.0f), vb = splat<T>(0.0f);
    for (int k = 0; k < 4; ++k)
        vr = vr + wn[k] * y_red[k];
    for (int k = 0; k < 4; ++k)
        vb = vb + wn[k] * y_blue[k];
    *red = vr + k0;
    *blue = vb + k0;
}

// The native colour pass 6 gives a red or blue site: C its raw sample, n its
// N, S, W, E, NW, NE, SW, SE samples of that colour.
template <typename T>
T pass6_value(T C, const T (&n)[8], float delta)
{
    const T mV = (n[0] + n[1]) / 2.0f, mH = (n[2] + n[3]) / 2.0f;
    const T mA = (n[4] + n[7]) / 2.0f, mB = (n[5] + n[6]) / 2.0f;
    const T aV = magnitude(C - mV) + delta, aH = magnitude(C - mH) + delta;
    const T aA = magnitude(C - mA) + delta, aB = magnitude(C - mB) + delta;
    const T t = 0.5f * aV / aH + 0.5f;
    const T m = least(least(aV, aH), least(aA, aB));
    // Lane masks (a bool for one site), joined by a bitwise OR as every mask
    // here is, so one site and four sites take the same steps.
    const auto a_diagonal_mask = aA < least(aV, aH);
    const auto b_diagonal_mask = aB < least(aA, least(aV, aH));
    const auto diagonal = a_diagonal_mask | b_diagonal_mask;
    const T mp = choose(diagonal, m, choose(aH >= aV, m * t, m / t));
    const T wV = delta / (aV * t), wH = delta * t / aH, wC = delta / mp;
    return (wV * mV + wH * mH + wC * C) / (wV + wH + wC);
}

} // namespace

void demosaic_bayer_pass1(bayer_band_params* p)
{
    pass1(p, 0.25f, 0.375f);
}

void demosaic_bayer_alt_pass1(bayer_band_params* p)
{
    pass1(p, 0.5f, 0.25f);
}

void demosaic_bayer_pass2(bayer_band_params* q)
{
    const band b(*q);
    refine_rows(b, false, [&](const auto& g) { return pass2_value(g, b.eps); });
}

void demosaic_bayer_pass3(bayer_band_params* p)
{
    pass3(p, false);
}

void demosaic_bayer_alt_pass3(bayer_band_params* p)
{
    pass3(p, true);
}

void demosaic_bayer_pass4(bayer_band_params* q)
{
    const band b(*q);
    for (int r = q->first_row; r < q->end_row; ++r) {
        const int first = q->inner_left + (b.fc(r, q->inner_left) == 1 ? 1 : 0);
        const int col = b.fc(r, first);
        // Sites of the border zone take their reference greens from the
        // mosaic two rows away, the others from the output's diagonal
        // neighbours.
        auto one = [&](int c) {
            const float s[4] = {b.raw(r - 1, c - 1), b.raw(r - 1, c + 1), b.raw(r + 1, c - 1), b.raw(r + 1, c + 1)};
            uint16_t* o = b.px(r, c);
            float G[4];
            if (b.border(r, c)) {
                G[0] = b.raw(r - 2, c - 1);
                G[1] = b.raw(r - 2, c + 1);
                G[2] = b.raw(r + 2, c - 1);
                G[3] = b.raw(r + 2, c + 1);
            } else {
                G[0] = b.px(r - 1, c - 1)[1];
                G[1] = b.px(r - 1, c + 1)[1];
                G[2] = b.px(r + 1, c - 1)[1];
                G[3] = b.px(r + 1, c + 1)[1];
            }
            o[2 - col] = b.store(pass4_value(s, static_cast<float>(o[1]), G, b.delta));
        };
        auto four = [&](int c) {
            const f4 s[4] = {b.raw4(r - 1, c - 1), b.raw4(r - 1, c + 1), b.raw4(r + 1, c - 1), b.raw4(r + 1, c + 1)};
            const f4 G[4] = {b.out4(r - 1, c - 1, 1), b.out4(r - 1, c + 1, 1), b.out4(r + 1, c - 1, 1),
                             b.out4(r + 1, c + 1, 1)};
            b.store4(r, c, 2 - col, pass4_value(s, b.out4(r, c, 1), G, b.delta));
        };
        b.row_sites(r, first, one, four);
    }
}

void demosaic_bayer_pass5(bayer_band_params* q)
{
    const band b(*q);
    for (int r = q->first_row; r < q->end_row; ++r) {
        const int first = q->inner_left + (b.fc(r, q->inner_left) == 1 ? 0 : 1);
        // The colour of the row's red or blue sites (west and east of a green
        // site) and of the other rows' (north and south).
        const int row_colour = b.fc(r, first + 1), other = 2 - row_colour;
        auto one = [&](int c) {
            uint16_t* o = b.px(r, c);
            if (b.border(r, c)) {
                o[row_colour] = b.store((b.raw(r, c - 1) + b.raw(r, c + 1)) / 2.0f);
                o[other] = b.store((b.raw(r - 1, c) + b.raw(r + 1, c)) / 2.0f);
                return;
            }
            const int nr[4] = {r + 1, r - 1, r, r};
            const int nc[4] = {c, c, c - 1, c + 1};
            float G[4], y[2][4];
            for (int k = 0; k < 4; ++k) {
                const uint16_t* n = b.px(nr[k], nc[k]);
                G[k] = n[1];
                for (int X = 0; X <= 2; X += 2)
                    y[X / 2][k] = b.fc(nr[k], nc[k]) == X ? b.raw(nr[k], nc[k]) : n[X];
            }
            float red, blue;
            pass5_values(static_cast<float>(o[1]), G, y[0], y[1], b.delta, &red, &blue);
            o[0] = b.store(red);
            o[2] = b.store(blue);
        };
        auto four = [&](int c) {
            const f4 G[4] = {b.out4(r + 1, c, 1), b.out4(r - 1, c, 1), b.out4(r, c - 1, 1), b.out4(r, c + 1, 1)};
            // South and north carry the other colour raw, west and east the
            // row's colour raw; each also holds pass 4's estimate of the
            // colour it lacks.
            f4 y[2][4];
            for (int X = 0; X <= 2; X += 2) {
                const bool own = X == row_colour;
                y[X / 2][0] = own ? b.out4(r + 1, c, X) : b.raw4(r + 1, c);
                y[X / 2][1] = own ? b.out4(r - 1, c, X) : b.raw4(r - 1, c);
                y[X / 2][2] = own ? b.raw4(r, c - 1) : b.out4(r, c - 1, X);
                y[X / 2][3] = own ? b.raw4(r, c + 1) : b.out4(r, c + 1, X);
            }
            f4 red, blue;
            pass5_values(b.out4(r, c, 1), G, y[0], y[1], b.delta, &red, &blue);
            b.store4(r, c, 0, red);
            b.store4(r, c, 2, blue);
        };
        b.row_sites(r, first, one, four);
    }
}

void demosaic_bayer_pass6(bayer_band_params* q)
{
    const band b(*q);
    for (int r = q->first_row; r < q->end_row; ++r) {
        const int first = q->inner_left + (b.fc(r, q->inner_left) == 1 ? 1 : 0);
        const int col = b.fc(r, first);
        auto one = [&](int c) {
            uint16_t* o = b.px(r, c);
            const float C = b.raw(r, c);
            if (b.border(r, c)) {
                o[col] = b.store(C);
                return;
            }
            auto at = [&](int rr, int cc) { return static_cast<float>(b.px(rr, cc)[col]); };
            const float n[8] = {at(r - 1, c),     at(r + 1, c),     at(r, c - 1),     at(r, c + 1),
                                at(r - 1, c - 1), at(r - 1, c + 1), at(r + 1, c - 1), at(r + 1, c + 1)};
            o[col] = b.store(pass6_value(C, n, b.delta));
        };
        auto four = [&](int c) {
            const f4 n[8] = {b.out4(r - 1, c, col),     b.out4(r + 1, c, col),     b.out4(r, c - 1, col),
                             b.out4(r, c + 1, col),     b.out4(r - 1, c - 1, col), b.out4(r - 1, c + 1, col),
                             b.out4(r + 1, c - 1, col), b.out4(r + 1, c + 1, col)};
            b.store4(r, c, col, pass6_value(b.raw4(r, c), n, b.delta));
        };
        b.row_sites(r, first, one, four);
    }
}

} // namespace kv::demosaic
