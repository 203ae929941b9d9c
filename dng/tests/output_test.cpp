// Lens opcodes and previews: opcode bytes read back by the test reader and
// exiftool, the refit, files at every depth with and without previews
// judged by exiftool and LibRaw, and the renderer's neutrality, colour and
// that it leaves the stored samples alone.
#include <gtest/gtest.h>
#include <libraw/libraw.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "dng/dng_opcodes.h"
#include "dng/dng_previews.h"
#include "dng/dng_status.h"
#include "dng/tests/dng_test_files.h"
#include "dng/tests/tiff_test_reader.h"
#include "dng/vx_dng_buffer_image.h"
#include "dng/vx_dng_host.h"
#include "platform/dngsdk/dng_image.h"
#include "platform/dngsdk/dng_negative.h"
#include "platform/dngsdk/dng_preview.h"
#include "platform/dngsdk/dng_render.h"
#include "primitives/dispatch/prim_memory.h"
#include "raw/lens_models.h"
#include "raw/raw_image_context.h"

using namespace kv::test;

namespace {

// Builds a 64-bit word from the 8 bytes at `at`, most significant first, and reinterprets its bits
// as a double. b.at throws std::out_of_range when fewer than 8 bytes remain.
double be_double(const std::vector<uint8_t>& b, size_t at)
{
    uint64_t u = 0;
    for (int i = 0; i < 8; ++i)
        u = u << 8 | b.at(at + i);
    double d;
    // memcpy, rather than a pointer cast, keeps the reinterpretation well defined.
    std::memcpy(&d, &u, 8);
    return d;
}
uint32_t be_u32(const std::vector<uint8_t>& b, size_t at)
{
    // The same big-endian order, for a 32-bit word.
    return uint32_t(b.at(at)) << 24 | uint32_t(b.at(at + 1)) << 16 | uint32_t(b.at(at + 2)) << 8 | b.at(at + 3);
}

// Each plane gets different radial and tangential terms, so a test can tell which plane's terms
// were copied. The centre differs on each axis, so swapping them would show.
lens_warp_model three_plane_model()
{
    lens_warp_model m{};
    m.model = lens_model_per_plane;
    m.projection = lens_projection_rectilinear;
    const double radial[3][4] = {{1.01, 0.02, 0.003, 0.0004}, {1.0, 0.01, 0.002, 0.0003}, {0.99, 0.0, 0.001, 0.0002}};
    for (int p = 0; p < 3; ++p)
        for (int k = 0; k < 4; ++k)
            m.radial[p][k] = radial[p][k];
    for (int p = 0; p < 3; ++p)
        m.tangential[p][0] = 0.001 * (p + 1), m.tangential[p][1] = -0.002 * (p + 1);
    m.center_x = 0.25;
    m.center_y = 0.75;
    return m;
}

// calloc zeroes every field not set here. `planes` then replaces the model field set by
// three_plane_model, and lens_warp_params reports that value as its plane count.
void context_with_models(raw_image_context& ctx, bool warp, bool vignette, uint8_t planes = 3)
{
    if (warp) {
        ctx.lens_warp.reset(static_cast<lens_warp_model*>(calloc(1, sizeof(lens_warp_model))));
        *ctx.lens_warp.get() = three_plane_model();
        ctx.lens_warp->model = planes;
    }
    if (vignette) {
        ctx.lens_vignette.reset(static_cast<lens_vignette_model*>(calloc(1, sizeof(lens_vignette_model))));
        // These coefficients and the centre (0.4, 0.6) are checked again below, in the bytes of
        // the written FixVignetteRadial opcode.
        const double k[5] = {-0.3, 0.1, -0.02, 0.003, -0.0004};
        for (int i = 0; i < 5; ++i)
            ctx.lens_vignette->k[i] = k[i];
        ctx.lens_vignette->center_x = 0.4;
        ctx.lens_vignette->center_y = 0.6;
    }
}

} // namespace

TEST(lens_opcodes, refit_keeps_only_the_difference_from_green)
{
    const double red[4] = {1.01, 0.02, 0.003, 0.0004};
    const double green[4] = {1.0, 0.01, 0.002, 0.0003};
    double out[4];
    // Here red (1.01, 0.02, 0.003, 0.0004) against green (1.0, 0.01, 0.002, 0.0003) keeps 1.01 as
    // the first term. The later terms are red minus green: 0.01, 0.001, 0.0001.
    refit_lateral_chromatic_aberration(red, green, out);
    const double expected[4] = {1.01, 0.01, 0.001, 0.0001};
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(out[k], expected[k], 1e-9) << k;
    // Refitting green against itself leaves only the identity (1, 0, 0, 0).
    refit_lateral_chromatic_aberration(green, green, out);
    const double identity[4] = {1, 0, 0, 0};
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(out[k], identity[k], 1e-12) << k;
}

TEST(lens_opcodes, warp_terms_follow_the_switches)
{
    const lens_warp_model m = three_plane_model();
    struct row {
        const char* name;
        uint8_t planes;
        bool distortion, aberration;
        int source[3]; // plane whose stored terms each plane gets; -1 refit
    };
    // With both switches, each plane keeps its own terms. With distortion alone, every plane gets
    // plane 1's (green's) terms. With aberration alone the terms are refitted, so the loop skips
    // comparing them to the stored ones.
    const row rows[] = {
        {"both", 3, true, true, {0, 1, 2}},
        {"distortion_only", 3, true, false, {1, 1, 1}},
        {"aberration_only", 3, false, true, {-1, -1, -1}},
        {"one_plane_aberration_only", 1, false, true, {0, -1, -1}},
    };
    for (const row& r : rows) {
        lens_warp_model model = m;
        model.model = r.planes;
        const dng_warp_params_rectilinear p = lens_warp_params(model, r.distortion, r.aberration);
        ASSERT_EQ(p.planes, r.planes) << r.name;
        EXPECT_EQ(p.center_h, 0.25);
        EXPECT_EQ(p.center_v, 0.75);
        for (uint32_t q = 0; q < p.planes; ++q) {
            if (r.source[q] < 0)
                continue;
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(p.radial[q][k], m.radial[r.source[q]][k]) << r.name << q;
            for (int k = 0; k < 2; ++k)
                EXPECT_EQ(p.tangential[q][k], m.tangential[r.source[q]][k]) << r.name << q;
        }
        // In the refit rows, plane 0's second radial term is red's difference 0.02 − 0.01, and
        // plane 1 becomes the identity. The tangential terms are still copied plane by plane.
        if (r.source[0] < 0) {
            EXPECT_NEAR(p.radial[0][1], 0.01, 1e-9);
            EXPECT_EQ(p.radial[1][0], 1.0);
            EXPECT_EQ(p.radial[1][1], 0.0);
            for (int q = 0; q < 3; ++q)
                EXPECT_EQ(p.tangential[q][0], m.tangential[q][0]);
        }
    }
    // lens_warp_params accepts a NaN centre; building the opcode rejects it with a dng_exception.
    lens_warp_model bad = m;
    bad.center_x = std::nan("");
    EXPECT_THROW(dng_opcode_WarpRectilinear(lens_warp_params(bad, true, true), 1), dng_exception);
}

TEST(lens_opcodes, lists_follow_the_switches_and_models)
{
    struct row {
        bool warp_model, vignette_model, distortion, aberration, vignetting;
        bool list2, list3;
    };
    // Across these rows, list 2 has content only when vignetting is on and a vignette model
    // exists. List 3 has content only when distortion or aberration is on and a warp model exists.
    // List 1 stays empty in every row.
    const row rows[] = {
        {true, true, false, false, true, true, false},   {true, true, true, false, false, false, true},
        {false, true, true, true, true, true, false},    {true, false, true, true, true, false, true},
        {true, true, false, false, false, false, false},
    };
    for (const row& r : rows) {
        raw_image_context ctx;
        context_with_models(ctx, r.warp_model, r.vignette_model);
        vx_dng_host host;
        dng_negative n(host);
        add_lens_opcodes(n, ctx, r.distortion, r.aberration, r.vignetting);
        EXPECT_EQ(!n.opcode_list2().is_empty(), r.list2);
        EXPECT_EQ(!n.opcode_list3().is_empty(), r.list3);
        EXPECT_TRUE(n.opcode_list1().is_empty());
    }
}

TEST(lens_opcodes, written_big_endian_and_named_by_exiftool)
{
    raw_image_context ctx;
    context_with_models(ctx, true, true);
    const dng_case c{"opcodes", 16, 12, 16, 0, false, false};
    const std::string path = temp_path("opcodes.dng");
    // The callback gets the negative that write_case writes and adds all three kinds of lens
    // opcode to it.
    const tiff_file f(
        write_case(c, path, nullptr, nullptr, [&](dng_negative& n) { add_lens_opcodes(n, ctx, true, true, true); }));
    const tiff_entry* list2 = nullptr;
    const tiff_entry* list3 = nullptr;
    // The lists may sit in any IFD, so the first IFD holding each tag is used.
    for (const tiff_ifd& ifd : f.ifds) {
        if (!list2)
            list2 = ifd.find(51009);
        if (!list3)
            list3 = ifd.find(51022);
    }
    ASSERT_NE(list2, nullptr);
    ASSERT_NE(list3, nullptr);
    const std::vector<uint8_t>& v = list2->bytes;
    // The list holds a 4-byte opcode count, then per opcode a 16-byte header (ID, DNG version,
    // flags, parameter byte count), then the parameters. Here 5 coefficients plus 2 centre doubles
    // make 7 × 8 = 56 bytes.
    ASSERT_EQ(v.size(), 4u + 16 + 7 * 8);
    EXPECT_EQ(be_u32(v, 0), 1u);
    EXPECT_EQ(be_u32(v, 4), 3u);          // FixVignetteRadial
    EXPECT_EQ(be_u32(v, 8), 0x01030000u); // DNG 1.3
    EXPECT_EQ(be_u32(v, 12), 1u);         // optional
    EXPECT_EQ(be_u32(v, 16), 56u);
    const double k[5] = {-0.3, 0.1, -0.02, 0.003, -0.0004};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(be_double(v, 20 + 8 * i), k[i]);
    EXPECT_EQ(be_double(v, 60), 0.4); // horizontal centre first
    EXPECT_EQ(be_double(v, 68), 0.6);

    const std::vector<uint8_t>& w = list3->bytes;
    // WarpRectilinear's parameters follow the 20 bytes of list and opcode header. They are a
    // 4-byte plane count, then 3 planes × 6 doubles (4 radial, 2 tangential), then the 2 centre
    // doubles.
    ASSERT_EQ(w.size(), 4u + 16 + 4 + 3 * 6 * 8 + 16);
    EXPECT_EQ(be_u32(w, 4), 1u); // WarpRectilinear
    EXPECT_EQ(be_u32(w, 20), 3u);
    const lens_warp_model m = three_plane_model();
    // Worked offset: plane 1's first tangential term sits at 24 + 48 + 32 = 104.
    for (int p = 0; p < 3; ++p) {
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(be_double(w, 24 + p * 48 + j * 8), m.radial[p][j]);
        for (int j = 0; j < 2; ++j)
            EXPECT_EQ(be_double(w, 24 + p * 48 + 32 + j * 8), m.tangential[p][j]);
    }
    EXPECT_EQ(be_double(w, 24 + 144), 0.25);
    EXPECT_EQ(be_double(w, 24 + 152), 0.75);

    // 2>&1 folds exiftool's errors into the captured output, so a failure message shows what
    // exiftool said.
    const std::string out = run_command("exiftool -a -G1 -OpcodeList2 -OpcodeList3 '" + path + "' 2>&1");
    EXPECT_NE(out.find("FixVignetteRadial"), std::string::npos) << out;
    EXPECT_NE(out.find("WarpRectilinear"), std::string::npos) << out;
    // Any "Warning" in exiftool's validation output fails the test.
    const std::string verdict = run_command("exiftool -validate -warning -a '" + path + "' 2>&1");
    EXPECT_EQ(verdict.find("Warning"), std::string::npos) << verdict;
}

TEST(previews, size_and_quality_options)
{
    // Option 2 gives 1920, options 1 and 7 give 1024, and option 3 gives the full size passed in.
    // With 800 passed, option 2 gives 800 rather than 1920.
    EXPECT_EQ(preview_maximum_size(2, 6000), 1920u);
    EXPECT_EQ(preview_maximum_size(1, 6000), 1024u);
    EXPECT_EQ(preview_maximum_size(7, 6000), 1024u);
    EXPECT_EQ(preview_maximum_size(3, 6000), 6000u);
    EXPECT_EQ(preview_maximum_size(2, 800), 800u);
    // The three quality choices map to encoder qualities 6, 8 and 10.
    EXPECT_EQ(preview_encoder_quality(0), 6);
    EXPECT_EQ(preview_encoder_quality(1), 8);
    EXPECT_EQ(preview_encoder_quality(2), 10);
}

namespace {

dng_date_time_info fixed_time()
{
    // A fixed time makes the preview's date stamp predictable. zone_minutes 60 appears as the
    // +01:00 offset checked below.
    dng_date_time_info t;
    t.year = 2026, t.month = 12, t.day = 13, t.hour = 10, t.minute = 20, t.second = 5, t.zone_minutes = 60;
    return t;
}

// A negative over `rgb` (16-bit words) with a matrix that makes camera RGB
// the sRGB primaries adapted to D50, and the given neutral.
struct render_fixture {
    vx_dng_host host;
    // host is declared before negative, so it is constructed first; negative's initializer refers
    // to it.
    dng_negative negative{host};
    render_fixture(std::vector<uint16_t>& rgb, uint32_t w, uint32_t h, const double neutral[3])
    {
        // The image wraps the caller's rgb words rather than owning them: interleaved, with row
        // step 0, so rows are packed. rgb must therefore outlive the fixture.
        negative.set_stage3_image(std::make_unique<vx_dng_buffer_image>(dng_rect(0, 0, int32_t(h), int32_t(w)), 3,
                                                                        ttShort, rgb.data(), 0, false));
        negative.set_color_channels(3);
        // Black 0 and white 65535 map stored words linearly onto 0…1.
        negative.set_black_level(0.0);
        negative.set_white_level(65535);
        dng_vector n(3);
        for (uint32_t i = 0; i < 3; ++i)
            n[i] = neutral[i];
        negative.set_camera_neutral(n);
        auto profile = std::make_unique<dng_camera_profile>();
        // color_matrix1 is the XYZ-to-camera matrix. This one makes camera RGB the D50-adapted
        // sRGB primaries named above.
        profile->color_matrix1 = dng_matrix(3, 3);
        const double cm[9] = {3.1338561, -1.6168667, -0.4906146, -0.9787684, 1.9161415,
                              0.0334540, 0.0719453,  -0.2289914, 1.4052427};
        for (int i = 0; i < 9; ++i)
            profile->color_matrix1[i / 3][i % 3] = cm[i];
        negative.add_profile(std::move(profile));
    }
};

// The sRGB transfer curve: linear below 0.0031308, a 1/2.4 power above.
double srgb_encode(double v)
{
    return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}
double srgb_decode(double e)
{
    return e <= 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4);
}
// Converts 8-bit sRGB to CIELAB. The XYZ rows are the sRGB primaries, normalised by the D65 white
// (0.95047, 1, 1.08883).
std::array<double, 3> lab(const double srgb8[3])
{
    double l[3];
    for (int i = 0; i < 3; ++i)
        l[i] = srgb_decode(srgb8[i] / 255.0);
    const double x = (0.4124 * l[0] + 0.3576 * l[1] + 0.1805 * l[2]) / 0.95047;
    const double y = 0.2126 * l[0] + 0.7152 * l[1] + 0.0722 * l[2];
    const double z = (0.0193 * l[0] + 0.1192 * l[1] + 0.9505 * l[2]) / 1.08883;
    auto f = [](double t) { return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116; };
    return {116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

} // namespace

TEST(preview_render, grey_steps_render_neutral_and_monotone)
{
    const uint32_t w = 64, h = 8;
    const double neutral[3] = {0.5, 1.0, 0.7};
    std::vector<uint16_t> rgb(size_t(w) * h * 3);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                rgb[(size_t(y) * w + x) * 3 + c] = uint16_t(std::lround((x / 4) / 15.0 * 65535 * neutral[c]));
    const std::vector<uint16_t> before = rgb;
    render_fixture fx(rgb, w, h, neutral);
    dng_render render(fx.host, fx.negative);
    const std::unique_ptr<dng_image> out = render.render();
    ASSERT_EQ(out->width(), w);
    const auto& buf = static_cast<const dng_simple_image&>(*out).buffer();
    int previous = -1;
    // One pixel per step is sampled, in row 4. Red and blue must stay within 2 of green, and green
    // must rise strictly from step to step.
    for (uint32_t x = 0; x < w; x += 4) {
        const uint8_t* p = buf.const_pixel_as<uint8_t>(4, int32_t(x));
        EXPECT_LE(std::abs(p[0] - p[1]), 2) << x;
        EXPECT_LE(std::abs(p[2] - p[1]), 2) << x;
        EXPECT_GT(int(p[1]), previous) << x;
        previous = p[1];
    }
    // The brightest step must render almost white.
    EXPECT_GE(previous, 253);
    // Rendering only reads the wrapped buffer; any write-back would change rgb.
    EXPECT_EQ(rgb, before); // the stored samples are only read
}

TEST(preview_render, colour_patch_within_one_delta_e)
{
    const uint32_t w = 16, h = 16;
    const double neutral[3] = {1.0, 1.0, 1.0};
    const double patch[3] = {0.6, 0.25, 0.1};
    std::vector<uint16_t> rgb(size_t(w) * h * 3);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = uint16_t(std::lround(patch[i % 3] * 65535));
    render_fixture fx(rgb, w, h, neutral);
    dng_render render(fx.host, fx.negative);
    // A maximum size of 8 halves the uniform 16×16 image. Pixel (3, 3) still sees only patch
    // values, so scaling does not change its colour.
    render.set_maximum_size(8);
    const std::unique_ptr<dng_image> out = render.render();
    ASSERT_EQ(out->width(), 8u);
    const uint8_t* p = static_cast<const dng_simple_image&>(*out).buffer().const_pixel_as<uint8_t>(3, 3);
    double got[3], want[3];
    for (int i = 0; i < 3; ++i)
        got[i] = p[i], want[i] = srgb_encode(patch[i]) * 255;
    const auto a = lab(got), b = lab(want);
    // This is the CIE76 colour difference: Euclidean distance in Lab.
    const double de = std::sqrt(std::pow(a[0] - b[0], 2) + std::pow(a[1] - b[1], 2) + std::pow(a[2] - b[2], 2));
    EXPECT_LT(de, 1.0) << int(p[0]) << " " << int(p[1]) << " " << int(p[2]);
}

// Files at every depth, with and without previews: exiftool validates
// them and LibRaw reads back the samples written.
class depth_file : public ::testing::TestWithParam<std::tuple<int, bool>> { };

TEST_P(depth_file, validates_and_decodes)
{
    const auto [bits, with_previews] = GetParam();
    const std::string name = "depth" + std::to_string(bits) + (with_previews ? "_previews" : "");
    const dng_case c{name.c_str(), 40, 30, uint8_t(bits), 0, bits == 8, false};
    const std::string path = temp_path(name + ".dng");
    dng_preview_list previews;
    int status = -1;
    const tiff_file f(write_case(
        c, path, nullptr, with_previews ? &previews : nullptr, [&, with_previews = with_previews](dng_negative& n) {
            // status stays −1 if the callback never runs, which fails the assertion below.
            status = with_previews ? add_previews(n.host(), n, previews, 1, 0, 40, fixed_time) : 0;
        }));
    ASSERT_EQ(status, dng_status_ok);
    if (with_previews) {
        // The second preview is a JPEG: its data must start with the FF D8 start-of-image marker.
        ASSERT_EQ(previews.count(), 2u);
        EXPECT_EQ(previews.preview(0).info.date_time, "2026-12-13T10:20:05+01:00");
        const auto& jpeg = static_cast<const dng_jpeg_preview&>(previews.preview(1));
        EXPECT_EQ(jpeg.preview_size().h, 40);
        ASSERT_GE(jpeg.compressed_data().size(), 4u);
        EXPECT_EQ(jpeg.compressed_data()[0], 0xFF);
        EXPECT_EQ(jpeg.compressed_data()[1], 0xD8);
    }
    const std::string verdict = run_command("exiftool -validate -warning -a '" + path + "' 2>&1");
    EXPECT_NE(verdict.find(": OK"), std::string::npos) << verdict;
    EXPECT_EQ(verdict.find("Warning"), std::string::npos) << verdict;

    // libraw_close acts as the deleter, so the handle is freed on every exit, including failed
    // ASSERTs.
    std::unique_ptr<libraw_data_t, void (*)(libraw_data_t*)> lr(libraw_init(0), libraw_close);
    ASSERT_EQ(libraw_open_file(lr.get(), path.c_str()), 0);
    ASSERT_EQ(libraw_unpack(lr.get()), 0);
    // color4_image holds four slots per pixel; only the first three are compared with the pattern.
    ASSERT_NE(lr->rawdata.color4_image, nullptr);
    // make_pattern rebuilds the samples written for this case, so any differing value counts as a
    // loss in the file.
    const auto rgb = make_pattern(c.width, c.height, c.bits);
    size_t mismatches = 0;
    for (size_t p = 0; p < size_t(c.width) * c.height; ++p)
        for (int k = 0; k < 3; ++k)
            mismatches += lr->rawdata.color4_image[p][k] != rgb[p * 3 + k];
    EXPECT_EQ(mismatches, 0u);
}

// Range is half-open: depths 8 to 16, each with and without previews, give 18 cases named like
// bits10_previews or bits10_plain.
INSTANTIATE_TEST_SUITE_P(depths, depth_file, ::testing::Combine(::testing::Range(8, 17), ::testing::Bool()),
                         [](const auto& info) {
                             return "bits" + std::to_string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) ? "_previews" : "_plain");
                         });

namespace {
class required_new_opcode : public dng_opcode {
public:
    // Opcode 99 needs DNG 1.5 and has flags 0, so it is not optional. put_data writes nothing,
    // since only the opcode's presence matters.
    required_new_opcode() : dng_opcode(99, dng_version_1_5_0_0, 0) { }
    void put_data(dng_stream&) const override { }
};
} // namespace

TEST(previews, refused_when_the_raw_data_would_need_processing_or_rendering_fails)
{
    const double neutral[3] = {1, 1, 1};
    std::vector<uint16_t> rgb(size_t(8) * 8 * 3, 1000);
    {
        render_fixture fx(rgb, 8, 8, neutral);
        // Saving as DNG 1.4 with a required 1.5 opcode in list 1 makes add_previews refuse with
        // dng_status_raw_stage and add no preview.
        fx.host.set_save_dng_version(dng_version_1_4_0_0);
        fx.negative.opcode_list1().append(std::make_unique<required_new_opcode>());
        dng_preview_list previews;
        EXPECT_EQ(add_previews(fx.host, fx.negative, previews, 1, 0, 8, fixed_time), dng_status_raw_stage);
        EXPECT_EQ(previews.count(), 0u);
    }
    {
        render_fixture fx(rgb, 8, 8, neutral);
        fx.negative.add_profile(nullptr); // nothing to render the colours with
        dng_preview_list previews;
        EXPECT_EQ(add_previews(fx.host, fx.negative, previews, 1, 0, 8, fixed_time), dng_status_preview);
    }
}
