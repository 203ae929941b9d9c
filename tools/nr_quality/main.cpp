// Noise-reduction and sharpening quality on synthetic scenes.
//
//   kv_nr_quality [--size WxH] [--seed N]
//
// Builds a scene of flat neutral and coloured patches and a blurred slanted
// edge, adds Poisson-Gaussian sensor noise at ISO 200 to 12800, and runs the
// float pipeline of a conversion job (split, working space, luminance stage
// 1, colour, sharpening or the light deconvolution, luminance stage 2, back
// to RGB, join) at every noise-reduction level. Prints, per ISO and level,
// the flat-patch standard deviation of luminance and chroma, the PSNR
// against the clean scene, the neutrality and mean shift of the patches and
// the 10-90 % rise distance of the edge; then a clean and a constant image
// at every level, and the sharpening levels on a blurred edge. Checks the
// expected order and bounds and exits 1 when one fails.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "primitives/dispatch/prim_memory.h"
#include "raw/raw_image_context.h"
#include "tools/nr_quality/nr_chain.h"
#include "tools/nr_quality/nr_scene.h"

namespace {

using namespace kv::nr_quality;

// Levels in the order of their strength: off, 2, 3, the default (0), 4.
constexpr int levels[] = {1, 2, 3, 0, 4};
constexpr int isos[] = {200, 800, 3200, 6400, 12800};

constexpr uint16_t black = 4096, white = 65535;

struct job {
    int luminance = 0, colour = 0, sharpening = 1;
    int iso = 200;
    bool xtrans = false;
};

// The job runner's float pipeline on one image; the result in camera values
// (white = 1). status receives the first failing stage's result.
rgb_image convert(const rgb_image& in, const job& j, int* status)
{
    raw_image_context ctx;
    const int w = in.width, h = in.height;
    ctx.width = ctx.raw_width = uint32_t(w);
    ctx.height = ctx.raw_height = uint32_t(h);
    ctx.rgb_step = uint32_t(w) * 6;
    ctx.rgb.reset(static_cast<uint16_t*>(prim_malloc(int32_t(size_t(w) * h * 6))));
    for (int i = 0; i < 4; ++i) {
        ctx.black_level[i] = black;
        ctx.white_level[i] = white;
    }
    for (int c = 0; c < 3; ++c)
        ctx.wb_as_shot[c] = scene_wb[c];
    ctx.iso = uint16_t(j.iso);
    ctx.crop_factor = 1.5f;
    ctx.filters = j.xtrans ? filters_xtrans : bayer_filters_rggb;
    ctx.bits_per_sample = 14;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const double dn = std::round(black + double(in.at(c, x, y)) * (white - black));
                ctx.rgb[(size_t(y) * w + x) * 3 + c] = uint16_t(std::clamp(dn, 0.0, 65535.0));
            }

    kv::nr_quality::chain_options o;
    o.luminance = j.luminance;
    o.colour = j.colour;
    o.sharpening = j.sharpening;
    std::vector<stage_time> times;
    const int st = kv::nr_quality::run_float_pipeline(ctx, o, &times);
    *status = st;
    if (st != 0)
        std::printf("  (stage \"%s\" ended with status %d)\n", times.empty() ? "?" : times.back().name.c_str(), st);

    rgb_image out;
    out.width = w;
    out.height = h;
    for (int c = 0; c < 3; ++c) {
        out.c[c].resize(size_t(w) * h);
        for (size_t i = 0; i < out.c[c].size(); ++i)
            out.c[c][i] = st ? NAN : ctx.rgb[i * 3 + c] / 65535.0f;
    }
    return out;
}

float encode(float x) // the BT.709 curve, as the working space uses it
{
    x = std::clamp(x, 0.0f, 1.0f);
    return x < 0.018f ? 4.5f * x : 1.099f * std::pow(x, 0.45f) - 0.099f;
}

struct stats {
    double mean = 0, sd = 0;
};
template <typename F>
stats patch_stats(const rect& r, F value)
{
    double s = 0, q = 0;
    const double n = double(r.w) * r.h;
    for (int y = r.y; y < r.y + r.h; ++y)
        for (int x = r.x; x < r.x + r.w; ++x) {
            const double v = value(x, y);
            s += v;
            q += v * v;
        }
    stats st;
    st.mean = s / n;
    st.sd = std::sqrt(std::max(0.0, q / n - st.mean * st.mean));
    return st;
}

// White-balanced linear value.
float balanced(const rgb_image& img, int c, int x, int y)
{
    return img.at(c, x, y) * scene_wb[c];
}

struct measures {
    double luma_sd = 0, chroma_sd = 0, psnr = 0, neutral = 0, shift = 0, rise = 0;
    long nans = 0;
    std::vector<double> patch_means; // per patch and channel (bright patches: 0.1 and above)
};

// The largest relative difference between two lists of the same measure.
double largest_change(const std::vector<double>& a, const std::vector<double>& b)
{
    double d = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        d = std::max(d, std::fabs(a[i] / b[i] - 1.0));
    return d;
}

measures measure(const rgb_image& out, const scene& s, bool bright_patches_only)
{
    measures m;
    std::vector<rect> patches = s.grey_patches;
    patches.insert(patches.end(), s.colour_patches.begin(), s.colour_patches.end());
    for (const rect& r : patches) {
        auto luma = [&](int x, int y) {
            return double(encode(0.2126f * balanced(out, 0, x, y) + 0.7152f * balanced(out, 1, x, y) +
                                 0.0722f * balanced(out, 2, x, y)));
        };
        m.luma_sd += patch_stats(r, luma).sd / patches.size();
        for (int c : {0, 2}) {
            auto chroma = [&](int x, int y) {
                return double(encode(balanced(out, c, x, y)) - encode(balanced(out, 1, x, y)));
            };
            m.chroma_sd += patch_stats(r, chroma).sd / (2.0 * patches.size());
        }
        for (int c = 0; c < 3; ++c) {
            const double before = patch_stats(r, [&](int x, int y) { return double(balanced(s.clean, c, x, y)); }).mean;
            const double after = patch_stats(r, [&](int x, int y) { return double(balanced(out, c, x, y)); }).mean;
            if (!bright_patches_only || before >= 0.1) {
                m.shift = std::max(m.shift, std::fabs(after / before - 1.0));
                m.patch_means.push_back(after);
            }
        }
    }
    for (const rect& r : s.grey_patches) {
        const double g = patch_stats(r, [&](int x, int y) { return double(balanced(out, 1, x, y)); }).mean;
        for (int c : {0, 2}) {
            const double v = patch_stats(r, [&](int x, int y) { return double(balanced(out, c, x, y)); }).mean;
            m.neutral = std::max(m.neutral, std::fabs(v / g - 1.0));
        }
    }
    double se = 0;
    for (int c = 0; c < 3; ++c)
        for (size_t i = 0; i < out.c[c].size(); ++i) {
            const float v = out.c[c][i];
            if (std::isnan(v))
                ++m.nans;
            const double d = encode(v * scene_wb[c]) - encode(s.clean.c[c][i] * scene_wb[c]);
            se += d * d;
        }
    const double mse = se / (3.0 * out.c[0].size());
    m.psnr = mse > 0 ? 10 * std::log10(1.0 / mse) : 99.0;
    if (s.edge_high > 0)
        m.rise = edge_rise(out, s);
    return m;
}

int failures = 0;
void check(bool ok, const char* what, int iso, int level)
{
    if (!ok) {
        std::printf("  FAIL: %s (ISO %d, level %d)\n", what, iso, level);
        ++failures;
    }
}

} // namespace

int main(int argc, char** argv)
{
    int width = 640, height = 400;
    uint32_t seed = 1;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--size") && i + 1 < argc)
            std::sscanf(argv[++i], "%dx%d", &width, &height);
        else if (!std::strcmp(argv[i], "--seed") && i + 1 < argc)
            seed = uint32_t(std::strtoul(argv[++i], nullptr, 10));
        else {
            std::fprintf(stderr, "usage: %s [--size WxH] [--seed N]\n", argv[0]);
            return 2;
        }
    }
    // Bounds the checks hold the pipeline to.
    constexpr double max_neutral = 0.01; // grey patches: R/G and B/G within 1 %
    constexpr double max_shift = 0.02;   // patch means of 0.1 and above within 2 %
    // Above this ISO the sensor noise reaches below black in the dark patches
    // and the conversion's clamp at black lifts their means before any
    // noise reduction runs, so the two bounds above hold up to it only.
    constexpr int clipping_below_iso = 3200;
    // What the noise-reduction stages themselves may add to the grey
    // patches' departure from neutral and change in patch means. They smooth BT.709-encoded values, so a channel's
    // linear mean drops by about half the curve's bend times its encoded
    // noise variance: more at higher ISO, and more in red and blue, whose
    // white-balance gains raise their noise.
    auto max_nr_change = [](int iso) { return iso <= 3200 ? 0.01 : iso <= 6400 ? 0.02 : 0.05; };
    // Flat-patch deviations this small (a quarter of a thousandth of full
    // scale) count as fully smoothed when the levels are compared.
    constexpr double noise_floor = 2.5e-4;
    constexpr double max_rise_growth = 1.0; // pixels added to the clean edge's rise distance
    constexpr double min_clean_psnr = 40.0; // a clean scene comes through (dB)

    const scene sc = make_scene(width, height, 1.0);
    const double clean_rise = edge_rise(sc.clean, sc);
    std::printf("Scene %dx%d, clean edge rise %.2f px\n\n", width, height, clean_rise);

    std::printf("Noisy scenes (sharpening off). neutral, shift: largest |R/G - 1|, |B/G - 1| of the grey patches and\n"
                "largest relative change of a patch mean, against the clean scene. NR grey, NR shift: what the\n"
                "noise-reduction stages add to them, against the conversion with the stages off (level 1).\n");
    std::printf("%6s %6s %9s %9s %8s %8s %8s %8s %8s %7s %5s\n", "ISO", "level", "luma sd", "chroma sd", "PSNR",
                "neutral", "shift", "NR grey", "NR shift", "rise", "NaN");
    for (int iso : isos) {
        const rgb_image noisy = add_sensor_noise(sc.clean, iso, seed + uint32_t(iso));
        measures prev, off;
        bool first = true;
        for (int level : levels) {
            int status = 0;
            const rgb_image out = convert(noisy, {level, level, 1, iso, false}, &status);
            const measures m = measure(out, sc, true);
            if (first)
                off = m;
            const double nr_grey = m.neutral - off.neutral; // below 0: greys more neutral than without

            const double nr_shift = largest_change(m.patch_means, off.patch_means);
            std::printf("%6d %6d %9.5f %9.5f %8.2f %8.4f %8.4f %8.4f %8.4f %7.2f %5ld\n", iso, level, m.luma_sd,
                        m.chroma_sd, m.psnr, m.neutral, m.shift, nr_grey, nr_shift, m.rise, m.nans);
            check(status == 0, "conversion failed", iso, level);
            check(m.nans == 0, "NaN in the output", iso, level);
            if (iso <= clipping_below_iso) {
                check(m.neutral <= max_neutral, "grey patches no longer neutral", iso, level);
                check(m.shift <= max_shift, "patch means shifted", iso, level);
            }
            check(nr_grey <= max_nr_change(iso), "noise reduction moved the greys away from neutral", iso, level);
            check(nr_shift <= max_nr_change(iso), "noise reduction shifted patch means", iso, level);
            check(m.rise <= clean_rise + max_rise_growth, "edge rise distance grew", iso, level);
            if (!first) {
                check(m.luma_sd < prev.luma_sd || m.luma_sd < noise_floor,
                      "luminance noise did not fall with the level", iso, level);
                check(m.chroma_sd < prev.chroma_sd || m.chroma_sd < noise_floor,
                      "chroma noise did not fall with the level", iso, level);
                check(m.psnr > prev.psnr, "PSNR did not rise with the level", iso, level);
            }
            prev = m;
            first = false;
        }
        int status = 0;
        const measures m = measure(convert(noisy, {0, 0, 1, iso, true}, &status), sc, true);
        std::printf("%6d %6s %9.5f %9.5f %8.2f %8.4f %8.4f %8s %8s %7.2f %5ld\n", iso, "X-T 0", m.luma_sd, m.chroma_sd,
                    m.psnr, m.neutral, m.shift, "", "", m.rise, m.nans);
        check(status == 0 && m.nans == 0, "X-Trans conversion", iso, 0);
    }

    std::printf("\nClean and constant images:\n");
    std::printf("%10s %6s %8s %10s %5s\n", "image", "level", "PSNR", "max dev", "NaN");
    const scene flats[] = {make_flat_scene(width, height, 0.0f), make_flat_scene(width, height, 0.18f),
                           make_flat_scene(width, height, 1.0f)};
    for (int level : levels) {
        int status = 0;
        const measures m = measure(convert(sc.clean, {level, level, 1, 200, false}, &status), sc, true);
        std::printf("%10s %6d %8.2f %10s %5ld\n", "clean", level, m.psnr, "", m.nans);
        check(status == 0 && m.nans == 0 && m.psnr >= min_clean_psnr, "clean scene harmed", 200, level);
        for (const scene& f : flats) {
            for (int iso : {200, 12800}) {
                const rgb_image out = convert(f.clean, {level, level, 1, iso, false}, &status);
                double dev = 0;
                long nans = 0;
                for (int c = 0; c < 3; ++c)
                    for (size_t i = 0; i < out.c[c].size(); ++i) {
                        nans += std::isnan(out.c[c][i]);
                        dev = std::max(dev, double(std::fabs(out.c[c][i] - f.clean.c[c][i])));
                    }
                char name[32];
                std::snprintf(name, sizeof name, "flat %.2f", f.clean.c[1][0]);
                std::printf("%10s %6d %8s %10.6f %5ld   (ISO %d)\n", name, level, "", dev, nans, iso);
                check(status == 0 && nans == 0 && dev <= 2.0 / 65535, "constant image harmed", iso, level);
            }
        }
    }

    std::printf("\nSharpening of a blurred edge (noise reduction off, ISO 200):\n");
    const scene blurred = make_scene(width, height, 1.5);
    const double blurred_rise = edge_rise(blurred.clean, blurred);
    std::printf("%6s %7s %10s\n", "level", "rise", "flat sd");
    std::printf("%6s %7.2f\n", "input", blurred_rise);
    double prev_rise = blurred_rise;
    for (int level : levels) {
        int status = 0;
        const rgb_image out = convert(blurred.clean, {1, 1, level, 200, false}, &status);
        const measures m = measure(out, blurred, true);
        std::printf("%6d %7.2f %10.6f\n", level, m.rise, m.luma_sd);
        check(status == 0 && m.nans == 0, "sharpening failed", 200, level);
        check(m.rise < prev_rise, "rise distance did not fall with the sharpening level", 200, level);
        check(m.luma_sd < 1e-3, "flat patches not flat after sharpening", 200, level);
        prev_rise = m.rise;
    }

    std::printf("\n%s (%d failed checks)\n", failures ? "FAILED" : "PASSED", failures);
    return failures ? 1 : 0;
}
