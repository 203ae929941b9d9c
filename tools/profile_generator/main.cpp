// Writes the program's built-in camera profiles.
//   kv_profile_generator PROFILES.bin INDEX.cpp
// PROFILES.bin holds the 75 profiles in their file form, one after the other
// (16-byte aligned); INDEX.cpp embeds that file and lists each profile's
// family, key, offset and size.
//
// Colour data: each model's colour matrix is the public one LibRaw carries
// for it, read through LibRaw's API from a minimal synthetic RAF of that
// model. It serves as both ColorMatrix1 and ColorMatrix2 (no second
// public matrix exists); the forward matrices are derived from it. The
// hue/saturation maps and look tables are identity maps; the tone curve is
// the program's own mild S-curve (tone_curve below).
#include <libraw/libraw.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/dngsdk/dng_camera_profile_io.h"
#include "tools/rafwriter/raf_writer.h"

namespace {

enum family { adobe, first_version, second_version };
const char* const family_names[] = {"profile_family::adobe", "profile_family::first_version",
                                    "profile_family::second_version"};

struct profile_spec {
    family fam;
    std::string key;    // Adobe label, or the model the profile is for
    std::string source; // model whose matrix it carries
};

std::vector<profile_spec> profile_specs()
{
    std::vector<profile_spec> s;
    const char* adobe_sources[23] = {"X-T200", "X-T20", "X100V", "X-T30", "X-T4",  "X-T3", "GFX 50S", "GFX 100",
                                     "X-E2S",  "XF10",  "X-T1",  "X70",   "X100T", "X-M1", "X-E1",    "X-A10",
                                     "X-A3",   "X-A2",  "X-A1",  "X100",  "XQ2",   "X30",  "X20"};
    for (int i = 0; i < 23; ++i)
        s.push_back({adobe, "A" + std::to_string(i + 1), adobe_sources[i]});
    for (const char* m : {"X-T20", "X100F", "X-T2", "X-Pro2", "GFX 50S", "X-E2S", "X-A3", "X-T1", "X-E2", "X70",
                          "X100T", "X100S", "X-M1", "X-E1", "X-Pro1", "X-A2", "X-A1", "X100"})
        s.push_back({first_version, m, m});
    for (const char* m : {"X-T200", "X-E3",   "X-T20", "X100V",   "X100F",   "X-Pro3",  "X-T30", "X-T4", "X-T3",
                          "X-H1",   "X-Pro2", "X-T2",  "GFX 50S", "GFX 100", "GFX 50R", "X-E2S", "X-A7", "XF10",
                          "X-T100", "X-A5",   "X-T1",  "X-E2",    "X70",     "X100T",   "X100S", "X-M1", "X-Pro1",
                          "X-A3",   "X-A2",   "X-A1",  "XQ2",     "XQ1",     "X30",     "X20"})
        s.push_back({second_version, m, m});
    return s;
}

using mat3 = std::array<std::array<double, 3>, 3>;

mat3 mul(const mat3& a, const mat3& b)
{
    mat3 c{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                c[i][j] += a[i][k] * b[k][j];
    return c;
}

bool invert(const mat3& m, mat3& out)
{
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    if (std::fabs(det) < 1e-12)
        return false;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const int r1 = (j + 1) % 3, r2 = (j + 2) % 3, c1 = (i + 1) % 3, c2 = (i + 2) % 3;
            out[i][j] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
        }
    return true;
}

// The model's XYZ(D65)-to-camera matrix as LibRaw gives it for a RAF of
// that model; false when LibRaw knows none.
bool model_matrix(const std::string& model, mat3& cm)
{
    kv::rafwriter::raf_description d;
    kv::rafwriter::preset_description(model.rfind("GFX", 0) == 0 ? "bayer-small" : "xtrans-small", &d);
    d.model = model;
    std::string error;
    const std::vector<uint8_t> raf = kv::rafwriter::build_raf(d, kv::rafwriter::make_scene_mosaic(d), nullptr, &error);
    if (raf.empty()) {
        std::fprintf(stderr, "profile_generator: %s: %s\n", model.c_str(), error.c_str());
        return false;
    }
    libraw_data_t* lr = libraw_init(0);
    if (!lr)
        return false;
    libraw_open_buffer(lr, const_cast<uint8_t*>(raf.data()), raf.size());
    bool any = false;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            cm[i][j] = lr->color.cam_xyz[i][j];
            any = any || cm[i][j] != 0.0;
        }
    const bool same_model = std::strcmp(lr->idata.model, model.c_str()) == 0;
    libraw_close(lr);
    if (!any || !same_model)
        std::fprintf(stderr, "profile_generator: LibRaw has no matrix for %s\n", model.c_str());
    return any && same_model;
}

// Camera (white-balanced) to XYZ D50: Bradford(D65 -> D50) · CM⁻¹ · diag(CM · D65),
// so that the camera's neutral maps to the D50 white.
bool forward_matrix(const mat3& cm, mat3& fm)
{
    const double d65[3] = {0.95047, 1.0, 1.08883};
    const double d50[3] = {0.96422, 1.0, 0.82521};
    const mat3 ma = {{{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}}};
    mat3 ma_inv, cm_inv;
    if (!invert(ma, ma_inv) || !invert(cm, cm_inv))
        return false;
    mat3 scale{};
    for (int i = 0; i < 3; ++i) {
        double s = 0, d = 0;
        for (int k = 0; k < 3; ++k) {
            s += ma[i][k] * d50[k];
            d += ma[i][k] * d65[k];
        }
        scale[i][i] = s / d;
    }
    const mat3 bradford = mul(ma_inv, mul(scale, ma));
    mat3 neutral{};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k)
            neutral[i][i] += cm[i][k] * d65[k];
    fm = mul(bradford, mul(cm_inv, neutral));
    return true;
}

dng_matrix to_dng(const mat3& m)
{
    dng_matrix r(3, 3);
    for (uint32_t i = 0; i < 3; ++i)
        for (uint32_t j = 0; j < 3; ++j)
            r[i][j] = m[i][j];
    return r;
}

// The program's tone curve: a mild S-curve y = x + 0.25·x·(1 − x)·(2x − 1),
// 1025 points at x = i / 1024. Its slope stays between 0.75 and 1.125, so
// it rises strictly and keeps 0 and 1 fixed.
std::vector<dng_tone_curve_point> tone_curve()
{
    std::vector<dng_tone_curve_point> c;
    for (int i = 0; i <= 1024; ++i) {
        const double x = i / 1024.0;
        c.push_back({x, x + 0.25 * x * (1.0 - x) * (2.0 * x - 1.0)});
    }
    return c;
}

std::string camera_name(const std::string& model)
{
    return model == "X100" ? "Fujifilm FinePix X100" : "Fujifilm " + model;
}

dng_camera_profile build(const profile_spec& spec, const mat3& cm, const mat3& fm)
{
    dng_camera_profile p;
    p.color_matrix1 = to_dng(cm);
    p.color_matrix2 = to_dng(cm);
    p.forward_matrix1 = to_dng(fm);
    p.forward_matrix2 = to_dng(fm);
    p.calibration_illuminant1 = 17;
    p.calibration_illuminant2 = 21;
    switch (spec.fam) {
    case adobe:
        p.name = spec.key == "A6" ? "Adobe Standard v2" : "Adobe Standard";
        p.calibration_signature = "com.adobe";
        p.embed_policy = 0;
        if (spec.key != "A20") {
            p.hue_sat_map1 = dng_hue_sat_map::identity(90, 30, 1);
            p.hue_sat_map2 = p.hue_sat_map1;
        }
        p.look_table = dng_hue_sat_map::identity(36, 8, 16);
        break;
    case first_version:
        p.unique_camera_model = camera_name(spec.key);
        p.name = "KVv100b4 Ostrana Standard (" + p.unique_camera_model + ")";
        p.embed_policy = 3;
        p.tone_curve = tone_curve();
        break;
    case second_version:
        p.unique_camera_model = camera_name(spec.key);
        p.name = std::string(spec.key == "X100V" ? "Ostrana Standard V2 (" : "Ostrana Standard v2 (") +
                 p.unique_camera_model + ")";
        p.embed_policy = 1;
        p.hue_sat_map1 = dng_hue_sat_map::identity(90, 30, 1);
        p.hue_sat_map2 = p.hue_sat_map1;
        p.tone_curve = tone_curve();
        break;
    }
    return p;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: kv_profile_generator PROFILES.bin INDEX.cpp\n");
        return 2;
    }
    std::map<std::string, std::pair<mat3, mat3>> matrices;
    std::vector<uint8_t> blob;
    std::string index;
    for (const profile_spec& spec : profile_specs()) {
        auto it = matrices.find(spec.source);
        if (it == matrices.end()) {
            mat3 cm, fm;
            if (!model_matrix(spec.source, cm) || !forward_matrix(cm, fm))
                return 1;
            it = matrices.emplace(spec.source, std::make_pair(cm, fm)).first;
        }
        const std::vector<uint8_t> bytes = dng_write_camera_profile(build(spec, it->second.first, it->second.second));
        while (blob.size() % 16)
            blob.push_back(0);
        index += "    {" + std::string(family_names[spec.fam]) + ", \"" + spec.key + "\", " +
                 std::to_string(blob.size()) + "u, " + std::to_string(bytes.size()) + "u},\n";
        blob.insert(blob.end(), bytes.begin(), bytes.end());
    }

    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(blob.data(), 1, blob.size(), f) != blob.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "profile_generator: cannot write %s\n", argv[1]);
        return 1;
    }
    std::string cpp =
        "// Generated by kv_profile_generator; do not edit.\n#include \"dng/camera_profiles.h\"\n\n"
        "asm(\".section .rodata\\n.balign 16\\n.globl kv_embedded_camera_profile_data\\n"
        "kv_embedded_camera_profile_data:\\n.incbin \\\"" +
        std::string(argv[1]) +
        "\\\"\\n.previous\\n\");\n"
        "extern \"C\" const uint8_t kv_embedded_camera_profile_data[];\n\n"
        "const embedded_camera_profile embedded_camera_profiles[embedded_camera_profile_count] = {\n" +
        index + "};\n\nconst uint8_t* embedded_camera_profile_data() { return kv_embedded_camera_profile_data; }\n";
    f = std::fopen(argv[2], "wb");
    if (!f || std::fwrite(cpp.data(), 1, cpp.size(), f) != cpp.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "profile_generator: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
