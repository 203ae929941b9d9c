// Richardson-Lucy deconvolution: state sizes, checks, the extension of the
// observed image, and the iteration against a literal double-precision
// reference on the extended domain.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "primitives/convolution/prim_conv.h"
#include "primitives/convolution/tests/conv_test_support.h"
#include "primitives/dispatch/prim_fp.h"
#include "primitives/dispatch/testing/prim_level_testing.h"

namespace {

using namespace conv_testing;

struct rl_state {
    std::vector<uint8_t> mem;
    rl_state(const std::vector<float>& kernel, int32_t n, prim_size max, float threshold)
    {
        int32_t size = 0;
        EXPECT_EQ(prim_deconv_rl_state_size(1, n, max, &size), prim_status_ok);
        mem.assign(size_t(size) + 1, 0xEE);
        // An odd start: the state aligns its areas itself.
        EXPECT_EQ(prim_deconv_rl_init(mem.data() + 1, kernel.data(), n, max, threshold), prim_status_ok);
    }
    uint8_t* data() { return mem.data() + 1; }
    prim_deconv_rl_state header()
    {
        prim_deconv_rl_state h;
        std::memcpy(&h, data(), sizeof h);
        return h;
    }
};

TEST(deconv_rl_sizes, known_sizes_and_checks)
{
    int32_t size = -1;
    EXPECT_EQ(prim_deconv_rl_state_size(1, 3, {9, 8}, &size), prim_status_ok);
    EXPECT_EQ(size, 4453);
    EXPECT_EQ(prim_deconv_rl_state_size(1, 5, {12, 10}, &size), prim_status_ok);
    EXPECT_EQ(size, 8709);
    size = -1;
    EXPECT_EQ(prim_deconv_rl_state_size(1, 3, {9, 8}, nullptr), prim_status_null_pointer);
    EXPECT_EQ(prim_deconv_rl_state_size(1, 0, {9, 8}, &size), prim_status_bad_size);
    EXPECT_EQ(prim_deconv_rl_state_size(1, 9, {9, 8}, &size), prim_status_bad_size);
    EXPECT_EQ(prim_deconv_rl_state_size(2, 3, {9, 8}, &size), prim_status_channel_count);
    // Sums in 64 bits: four 40000 x 40000 work images are far above 2^31.
    EXPECT_EQ(prim_deconv_rl_state_size(1, 3, {40000, 40000}, &size), prim_status_buffer_too_large);
    EXPECT_EQ(size, -1);
    // Sides whose work images leave 64 bits: refused, never a small size
    // that a wrapped sum happens to give; the init refuses them as well.
    const float one = 1.0f;
    std::vector<uint8_t> small(4096);
    for (prim_size huge : {prim_size{INT32_MAX, INT32_MAX}, prim_size{1 << 30, 1 << 30}})
        for (int32_t channels : {1, 3}) {
            EXPECT_EQ(prim_deconv_rl_state_size(channels, 1, huge, &size), prim_status_buffer_too_large)
                << huge.width << " x " << huge.height << ", " << channels << " channels";
            EXPECT_EQ(size, -1);
            EXPECT_EQ(prim_deconv_rl_init(small.data(), &one, 1, huge, 0.0f), prim_status_buffer_too_large)
                << huge.width << " x " << huge.height;
        }
    const float k = 1.0f;
    std::vector<uint8_t> state(256);
    EXPECT_EQ(prim_deconv_rl_init(nullptr, &k, 1, {4, 4}, 0.0f), prim_status_null_pointer);
    EXPECT_EQ(prim_deconv_rl_init(state.data(), &k, 5, {4, 4}, 0.0f), prim_status_bad_size);
    EXPECT_EQ(prim_deconv_rl_init(state.data(), &k, 1, {4, 4}, -1.0f), prim_status_bad_arg);
    EXPECT_EQ(prim_deconv_rl_init(state.data(), &k, 1, {4, 4}, std::nanf("")), prim_status_bad_arg);
    EXPECT_EQ(state, std::vector<uint8_t>(256, 0));
}

TEST(deconv_rl, checks_in_order_write_nothing)
{
    rl_state st({1.0f}, 1, {8, 6}, 0.0f);
    std::vector<float> src(64, 1.0f);
    struct bad {
        bool null_src, null_dst;
        int32_t ss, ds;
        prim_size size;
        int32_t iterations;
        prim_status want;
    };
    const bad cases[] = {
        {true, false, 32, 32, {8, 6}, 1, prim_status_null_pointer},
        {false, true, 32, 32, {8, 6}, 1, prim_status_null_pointer},
        {false, false, 32, 32, {9, 6}, 1, prim_status_bad_size},
        {false, false, 32, 32, {8, 0}, 1, prim_status_bad_size},
        {false, false, 28, 32, {8, 6}, 1, prim_status_bad_step},
        {false, false, 34, 32, {8, 6}, 1, prim_status_step_alignment},
        {false, false, 32, 34, {8, 6}, 1, prim_status_step_alignment},
        {false, false, 32, 32, {8, 6}, 0, prim_status_bad_arg},
    };
    for (const bad& c : cases) {
        std::vector<float> dst(64, 5.0f);
        EXPECT_EQ(prim_deconv_rl_f32(c.null_src ? nullptr : src.data(), c.ss, c.null_dst ? nullptr : dst.data(), c.ds,
                                     c.size, c.iterations, st.data()),
                  c.want);
        EXPECT_EQ(dst, std::vector<float>(64, 5.0f));
    }
    EXPECT_EQ(prim_deconv_rl_f32(src.data(), 32, src.data(), 32, {8, 6}, 1, nullptr), prim_status_null_pointer);
}

TEST(deconv_rl, unit_kernel_keeps_the_image_above_the_threshold)
{
    rl_state st({1.0f}, 1, {5, 3}, 0.25f);
    const std::vector<float> src{0.5f, 0.2f, -0.3f, 0.25f, 1.0f, 2.0f, -0.1f, 0.7f, 0.0f, 3.0f};
    std::vector<float> dst(10, 9.0f);
    ASSERT_EQ(prim_deconv_rl_f32(src.data(), 20, dst.data(), 20, {5, 2}, 3, st.data()), prim_status_ok);
    for (size_t i = 0; i < src.size(); ++i)
        EXPECT_EQ(dst[i], std::fabs(src[i]) > 0.25f ? src[i] : 0.0f) << i;
}

// The extension reads the partial sums of the kernel; a kernel whose share at
// the edge is zero divides by 1 instead of 0 (threshold 0).
TEST(deconv_rl, extension_shares)
{
    const int32_t n = 3;
    std::vector<float> k{0.05f, 0.1f, 0.05f, 0.1f, 0.4f, 0.1f, 0.05f, 0.1f, 0.05f};
    k[2] = 0.07f; // not symmetric, so the quadrant is visible
    rl_state st(k, n, {8, 7}, 0.0f);
    std::vector<float> src(6 * 5);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = 0.25f + float(i) * 0.125f;
    std::vector<float> dst(src.size());
    ASSERT_EQ(prim_deconv_rl_f32(src.data(), 24, dst.data(), 24, {6, 5}, 1, st.data()), prim_status_ok);
    const prim_deconv_rl_state h = st.header();
    const float* d = h.observed;
    const int32_t s = h.stride;
    // Corner (0, 0): first pixel x K[2][2] / the quadrant k, m >= 1.
    const float quadrant = ((k[4] + k[5]) + k[7]) + k[8];
    EXPECT_NEAR(d[0], src[0] * k[8] / quadrant, 1e-6f);
    // Row 0 over a column where the whole kernel width overlaps: the pixel
    // below times (kernel row 2) / (kernel rows 1 and 2).
    const float row2 = k[6] + k[7] + k[8], rows12 = k[3] + k[4] + k[5] + row2;
    EXPECT_NEAR(d[3], src[2] * row2 / rows12, 1e-6f);
    EXPECT_EQ(d[s + 1], src[0]);

    // A kernel that is zero in the corner quadrant: shares of 0 at the
    // corners, no NaN anywhere.
    const std::vector<float> shifted{1, 0, 0, 0, 0, 0, 0, 0, 0};
    rl_state zero(shifted, n, {8, 7}, 0.0f);
    ASSERT_EQ(prim_deconv_rl_f32(src.data(), 24, dst.data(), 24, {6, 5}, 2, zero.data()), prim_status_ok);
    for (float v : dst)
        EXPECT_FALSE(std::isnan(v));
}

// The whole computation in double precision, literally: extension, then per
// iteration B(i, j) = sum K[k][m] U(i + a - m, j + a - k), the guarded ratio
// Q, C(i, j) = sum K[k][m] Q(i + o - k, j + o - m) (the row index of K along
// the columns) and the guarded update; U, Q = 0 outside E.
std::vector<double> literal_rl(const std::vector<float>& src, int32_t w, int32_t h, const std::vector<float>& kf,
                               int32_t n, double t, int iterations)
{
    const int64_t a = (n - 1) / 2, o = n - 1 - a, ew = w + n - 1, eh = h + n - 1;
    auto K = [&](int64_t k, int64_t m) { return double(kf[size_t(k * n + m)]); };
    auto share = [&](int64_t i, int64_t j) {
        double s = 0;
        for (int64_t k = 0; k < n; ++k)
            for (int64_t m = 0; m < n; ++m) {
                const int64_t r = j + k - (n - 1), c = i + m - (n - 1);
                if (r >= 0 && r < h && c >= 0 && c < w)
                    s += K(k, m);
            }
        return s;
    };
    std::vector<double> d(size_t(ew * eh)), u, b(d.size()), c(d.size());
    for (int64_t j = 0; j < eh; ++j)
        for (int64_t i = 0; i < ew; ++i) {
            const int64_t ic = std::clamp<int64_t>(i, o, o + w - 1);
            const int64_t jc = std::clamp<int64_t>(j, o, o + h - 1);
            const double pixel = src[size_t((jc - o) * w + ic - o)];
            double g = share(ic, jc);
            if (t > std::fabs(g) || g == 0)
                g = 1;
            d[size_t(j * ew + i)] = i == ic && j == jc ? pixel : share(i, j) * pixel / g;
        }
    u = d;
    auto at = [&](const std::vector<double>& v, int64_t i, int64_t j) {
        return i < 0 || j < 0 || i >= ew || j >= eh ? 0.0 : v[size_t(j * ew + i)];
    };
    for (int it = 0; it < iterations; ++it) {
        for (int64_t j = 0; j < eh; ++j)
            for (int64_t i = 0; i < ew; ++i) {
                double s = 0;
                for (int64_t k = 0; k < n; ++k)
                    for (int64_t m = 0; m < n; ++m)
                        s += K(k, m) * at(u, i + a - m, j + a - k);
                b[size_t(j * ew + i)] = std::fabs(s) > t ? d[size_t(j * ew + i)] / s : 0;
            }
        for (int64_t j = 0; j < eh; ++j)
            for (int64_t i = 0; i < ew; ++i) {
                double s = 0;
                for (int64_t k = 0; k < n; ++k)
                    for (int64_t m = 0; m < n; ++m)
                        s += K(k, m) * at(b, i + o - k, j + o - m);
                c[size_t(j * ew + i)] = s;
            }
        for (size_t p = 0; p < u.size(); ++p)
            u[p] =
                std::fabs(u[p]) > 1.1754943247493889e-15 && std::fabs(c[p]) > 1.1754943247493889e-15 ? u[p] * c[p] : 0;
    }
    std::vector<double> out(size_t(w) * h);
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            const double v = u[size_t((y + o) * ew + x + o)];
            out[size_t(y * w + x)] = std::fabs(v) > t ? v : 0;
        }
    return out;
}

// Against the literal reference within 2e-5 relative (float rounding over a
// few iterations), for odd and even, symmetric and lopsided kernels, on a
// state larger than the image and on one that just holds it (where the
// convolutions read the last rows and columns of the work images, next to
// the image they write); the same bytes at every level; the caller's
// floating-point control unchanged.
TEST(deconv_rl, matches_double_precision_reference)
{
    struct run {
        int32_t n, w, h, iterations;
        bool symmetric, state_just_holds_it;
    };
    const run runs[] = {{3, 12, 9, 2, true, false}, {5, 7, 11, 3, true, false}, {3, 10, 6, 2, false, false},
                        {4, 9, 8, 2, false, false}, {1, 5, 4, 1, true, false},  {3, 1, 6, 2, true, false},
                        {3, 12, 9, 2, true, true},  {4, 9, 8, 2, false, true},  {5, 6, 1, 2, true, true}};
    for (const run& r : runs) {
        std::vector<float> kernel(size_t(r.n) * r.n);
        const double sigma = 0.9;
        double total = 0;
        for (int32_t k = 0; k < r.n; ++k)
            for (int32_t m = 0; m < r.n; ++m) {
                const double dy = k - (r.n - 1) / 2.0, dx = m - (r.n - 1) / 2.0;
                double v = std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma));
                if (!r.symmetric)
                    v *= 1.0 + 0.3 * m + 0.1 * k;
                kernel[size_t(k * r.n + m)] = float(v);
                total += v;
            }
        for (float& v : kernel)
            v = float(v / total);
        std::vector<float> src(size_t(r.w) * r.h);
        random_floats rnd(uint64_t(r.n * 100 + r.w));
        for (float& v : src)
            v = 0.1f + float(rnd.next() % 1000) / 1000.0f;
        const float t = 7.629510946571827e-06f;
        const prim_size max_size =
            r.state_just_holds_it ? prim_size{r.w + r.n - 1, r.h + r.n - 1} : prim_size{r.w + r.n + 1, r.h + r.n};
        rl_state st(kernel, r.n, max_size, t);
        std::vector<float> got(src.size());
        const uint32_t before = prim_read_fp_control();
        ASSERT_EQ(prim_deconv_rl_f32(src.data(), r.w * 4, got.data(), r.w * 4, {r.w, r.h}, r.iterations, st.data()),
                  prim_status_ok);
        EXPECT_EQ(prim_read_fp_control() & ~prim_mxcsr_flags, before & ~prim_mxcsr_flags);
        const std::vector<double> want = literal_rl(src, r.w, r.h, kernel, r.n, double(t), r.iterations);
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_NEAR(got[i], want[i], 2e-5 * std::fabs(want[i]) + 1e-7)
                << "n=" << r.n << " " << r.w << "x" << r.h << " at " << i;
        prim_expect_same_at_every_level([&] {
            std::vector<float> out(src.size());
            const prim_status s =
                prim_deconv_rl_f32(src.data(), r.w * 4, out.data(), r.w * 4, {r.w, r.h}, r.iterations, st.data());
            return prim_bytes(s, out);
        });
    }
}

} // namespace
