// Writes the program's built-in camera profiles, made from the camera table.
//   kv_profile_generator PROFILES.bin INDEX.cpp
// PROFILES.bin holds every profile the rows of raw/camera_table.h name, in
// its file form, one after the other (16-byte aligned); INDEX.cpp puts that
// file in the program's read-only data and lists each profile's family,
// key, offset and size. The build runs it (dng/CMakeLists.txt), so the
// program carries its profiles ready made and never builds one.
//
// Colour data: each profile's colour matrix is its camera row's public
// per-model matrix (an Adobe profile's, the one all the rows naming it give). It serves as both ColorMatrix1 and ColorMatrix2 (no
// second public matrix exists); the forward matrices are derived from it.
// The hue/saturation maps and look tables are identity maps; the tone curve
// is the program's own mild S-curve (tone_curve below).
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/dngsdk/dng_camera_profile_io.h"
#include "platform/dngsdk/dng_negative.h"
#include "primitives/dispatch/checked_size.h"
#include "raw/camera_table.h"

namespace {

using kv::cameras::camera_profile_ref;
using kv::cameras::camera_row;
using pf = kv::cameras::profile_family;
using mat3 = std::array<std::array<double, 3>, 3>;

// The profiles are kept 16-byte aligned one after the other.
constexpr int64_t profile_alignment = 16;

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

// The row's matrix as the profiles carry it: each figure in single
// precision, the form the figures have always been taken in, so that the
// profiles' rationals stay as they are.
mat3 color_matrix(const camera_row& row)
{
    mat3 cm;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            cm[i][j] = static_cast<float>(row.color_matrix[3 * i + j] / 10000.0);
    return cm;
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

// A profile the rows name and the row whose colour matrix it carries.
struct profile_source {
    camera_profile_ref ref;
    const camera_row* row;
};

bool same_profile(const camera_profile_ref& a, const camera_profile_ref& b)
{
    return a.family == b.family && std::strcmp(a.key, b.key) == 0;
}

// Every profile the rows name, once, the Adobe family first, each family in
// the order the rows first name its profiles. An Adobe profile takes its
// colour matrix from the first row that names it, which every other row
// naming it must give as well: the build stops here, naming the rows, when
// one does not.
std::vector<profile_source> profile_sources()
{
    const std::vector<std::string> disagreements = kv::cameras::profile_disagreements(kv::cameras::camera_rows());
    if (!disagreements.empty()) {
        std::string what;
        for (const std::string& line : disagreements)
            what += (what.empty() ? "" : "\n") + line;
        throw std::logic_error(what);
    }
    std::vector<profile_source> sources;
    for (const pf family : {pf::adobe, pf::first_version, pf::second_version})
        for (const camera_row& row : kv::cameras::camera_rows())
            for (const camera_profile_ref& ref :
                 {camera_profile_ref{pf::adobe, row.adobe_profile}, row.first_profile, row.second_profile}) {
                if (ref.family != family)
                    continue;
                bool known = false;
                for (const profile_source& s : sources)
                    known = known || same_profile(s.ref, ref);
                if (known)
                    continue;
                const camera_row* source = &row;
                if (family != pf::adobe) {
                    source = kv::cameras::find_camera(ref.key);
                    if (!source || std::strcmp(source->name, ref.key) != 0)
                        throw std::logic_error(std::string("camera profile for a camera with no row: ") + ref.key);
                }
                sources.push_back({ref, source});
            }
    return sources;
}

dng_camera_profile build(const profile_source& source)
{
    const mat3 cm = color_matrix(*source.row);
    mat3 fm;
    if (!forward_matrix(cm, fm))
        throw std::logic_error(std::string("camera row without an invertible colour matrix: ") + source.row->name);
    const std::string key = source.ref.key;
    dng_camera_profile p;
    p.color_matrix1 = to_dng(cm);
    p.color_matrix2 = to_dng(cm);
    p.forward_matrix1 = to_dng(fm);
    p.forward_matrix2 = to_dng(fm);
    p.calibration_illuminant1 = 17;
    p.calibration_illuminant2 = 21;
    switch (source.ref.family) {
    case pf::adobe:
        p.name = key == "A6" ? "Adobe Standard v2" : "Adobe Standard";
        p.calibration_signature = "com.adobe";
        p.embed_policy = 0;
        if (key != "A20") {
            p.hue_sat_map1 = dng_hue_sat_map::identity(90, 30, 1);
            p.hue_sat_map2 = p.hue_sat_map1;
        }
        p.look_table = dng_hue_sat_map::identity(36, 8, 16);
        break;
    case pf::first_version:
        p.unique_camera_model = "Fujifilm " + key;
        p.name = "KVv100b4 Ostrana Standard (" + p.unique_camera_model + ")";
        p.embed_policy = 3;
        p.tone_curve = tone_curve();
        break;
    case pf::second_version:
        p.unique_camera_model = "Fujifilm " + key;
        p.name = std::string(key == "X100V" ? "Ostrana Standard V2 (" : "Ostrana Standard v2 (") +
                 p.unique_camera_model + ")";
        p.embed_policy = 1;
        p.hue_sat_map1 = dng_hue_sat_map::identity(90, 30, 1);
        p.hue_sat_map2 = p.hue_sat_map1;
        p.tone_curve = tone_curve();
        break;
    }
    return p;
}

// The name of a family's enumerator in the index.
const char* family_name(pf family)
{
    switch (family) {
    case pf::adobe:
        return "profile_family::adobe";
    case pf::first_version:
        return "profile_family::first_version";
    case pf::second_version:
        return "profile_family::second_version";
    }
    throw std::logic_error("unknown profile family");
}

// A key or path as the index's string literals carry it, which have no
// escapes: refused when it would need one.
const std::string& plain_text(const std::string& s)
{
    for (const char c : s)
        if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20)
            throw std::runtime_error("cannot be written in the index: " + s);
    return s;
}

void write_file(const char* path, const void* data, size_t size)
{
    std::FILE* f = std::fopen(path, "wb");
    const bool written = f && std::fwrite(data, 1, size, f) == size;
    if (!f || std::fclose(f) != 0 || !written)
        throw std::runtime_error(std::string("cannot write ") + path);
}

void generate(const char* bin_path, const char* index_path)
{
    std::vector<uint8_t> blob;
    std::string index;
    for (const profile_source& source : profile_sources()) {
        const std::vector<uint8_t> bytes = dng_write_camera_profile(build(source));
        blob.resize(static_cast<size_t>(kv::round_up(static_cast<int64_t>(blob.size()), profile_alignment)));
        index += "    {" + std::string(family_name(source.ref.family)) + ", \"" + plain_text(source.ref.key) + "\", " +
                 std::to_string(blob.size()) + "u, " + std::to_string(bytes.size()) + "u},\n";
        blob.insert(blob.end(), bytes.begin(), bytes.end());
    }
    write_file(bin_path, blob.data(), blob.size());
    const std::string cpp =
        "// Generated by kv_profile_generator from raw/camera_table.cpp; do not edit.\n"
        "#include \"dng/camera_profiles.h\"\n\n"
        "asm(\".section .rodata\\n.balign 16\\n.globl kv_embedded_camera_profile_data\\n"
        "kv_embedded_camera_profile_data:\\n.incbin \\\"" +
        plain_text(bin_path) +
        "\\\"\\n.previous\\n\");\n"
        "extern \"C\" const uint8_t kv_embedded_camera_profile_data[];\n\n"
        "namespace {\n\nconstexpr embedded_camera_profile profiles[] = {\n" +
        index +
        "};\n\n} // namespace\n\n"
        "std::span<const embedded_camera_profile> embedded_camera_profiles() { return profiles; }\n\n"
        "const uint8_t* embedded_camera_profile_data() { return kv_embedded_camera_profile_data; }\n";
    write_file(index_path, cpp.data(), cpp.size());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: kv_profile_generator PROFILES.bin INDEX.cpp\n");
        return 2;
    }
    try {
        generate(argv[1], argv[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "profile_generator: %s\n", e.what());
        return 1;
    }
    return 0;
}
