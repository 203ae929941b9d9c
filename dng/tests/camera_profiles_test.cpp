// The profile choice table, the built-in profiles themselves, and the
// per-model rendering hints at the edges of their rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "dng/camera_profiles.h"
#include "dng/dng_status.h"
#include "dng/vx_dng_host.h"
#include "platform/dngsdk/dng_camera_profile_io.h"
#include "platform/dngsdk/dng_negative.h"
#include "platform/dngsdk/dng_stream.h"
#include "raw/raw_image_context.h"

namespace {

using pf = profile_family;

// One line of the choice table: the model string passed in and the key expected for each profile
// type. Types 0 and 3 always use the AD family, so only the other two columns carry a family.
struct choice_row {
    const char* model;
    const char* adobe; // types 0 and 3
    pf first_family;
    const char* first; // type 1
    pf second_family;
    const char* second; // type 2 and others
};

// Short aliases so that each table row fits on one line; each names a profile_family value.
constexpr pf F1 = pf::first_version, F2 = pf::second_version, AD = pf::adobe;

// Each row is checked for six type values in the test below. The rows after the in-table comment
// pass model strings that match no listed model exactly: a longer name, lower case with a trailing
// space, and unlisted models. They exercise the prefix matching and the fall-back choice.
const choice_row choice_rows[] = {
    {"X-T200", "A1", F2, "X-T200", F2, "X-T200"},
    {"X-T20", "A2", F1, "X-T20", F2, "X-T20"},
    {"X-E3", "A2", F1, "X-T20", F2, "X-E3"},
    {"X100V", "A3", F2, "X100V", F2, "X100V"},
    {"X100F", "A2", F1, "X100F", F2, "X100F"},
    {"X-Pro3", "A3", F2, "X-Pro3", F2, "X-Pro3"},
    {"X-T30", "A4", F2, "X-T30", F2, "X-T30"},
    {"X-T4", "A5", F2, "X-T4", F2, "X-T4"},
    {"X-T3", "A6", F2, "X-T3", F2, "X-T3"},
    {"X-H1", "A2", F1, "X-T2", F2, "X-H1"},
    {"X-T2", "A2", F1, "X-T2", F2, "X-T2"},
    {"X-Pro2", "A2", F1, "X-Pro2", F2, "X-Pro2"},
    {"GFX 50S", "A7", F1, "GFX 50S", F2, "GFX 50S"},
    {"GFX 100", "A8", F1, "GFX 50S", F2, "GFX 100"},
    {"GFX 50R", "A7", F1, "GFX 50S", F2, "GFX 50R"},
    {"X-E2S", "A9", F1, "X-E2S", F2, "X-E2S"},
    {"X-A7", "A1", F1, "X-A3", F2, "X-A7"},
    {"XF10", "A10", F1, "X-A3", F2, "XF10"},
    {"X-T100", "A10", F1, "X-A3", F2, "X-T100"},
    {"X-A5", "A10", F1, "X-A3", F2, "X-A5"},
    {"X-T1", "A11", F1, "X-T1", F2, "X-T1"},
    {"X-E2", "A11", F1, "X-E2", F2, "X-E2"},
    {"X70", "A12", F1, "X70", F2, "X70"},
    {"X100T", "A13", F1, "X100T", F2, "X100T"},
    {"X100S", "A13", F1, "X100S", F2, "X100S"},
    {"X-M1", "A14", F1, "X-M1", F2, "X-M1"},
    {"X-E1", "A15", F1, "X-E1", F2, "X-Pro1"},
    {"X-Pro1", "A15", F1, "X-Pro1", F2, "X-Pro1"},
    {"X-A10", "A16", AD, "A16", F2, "X-A3"},
    {"X-A20", "A16", AD, "A16", F2, "X-A5"},
    {"X-A3", "A17", F1, "X-A3", F2, "X-A3"},
    {"X-A2", "A18", F1, "X-A2", F2, "X-A2"},
    {"X-A1", "A19", F1, "X-A1", F2, "X-A1"},
    {"FinePix X100", "A20", F1, "FinePix X100", F1, "FinePix X100"},
    {"XQ2", "A21", AD, "A21", F2, "XQ2"},
    {"XQ1", "A21", AD, "A21", F2, "XQ1"},
    {"X30", "A22", AD, "A22", F2, "X30"},
    {"X20", "A23", AD, "A23", F2, "X20"},
    // Patterns match the start of a model, without case; then the fall-backs.
    {"X-T10", "A11", F1, "X-T1", F2, "X-T1"},
    {"X-E20", "A11", F1, "X-E2", F2, "X-E2"},
    {"x-t3 ", "A6", F2, "X-T3", F2, "X-T3"},
    {"X-S10", "A11", F1, "X-E2", F2, "X-E2"},
    {"", "A11", F1, "X-E2", F2, "X-E2"},
};

// Checks the family and key chosen for one model and type, and that the pair resolves to an
// embedded profile, so a table key with no matching profile fails here.
void expect_choice(const char* model, int type, pf family, const char* key)
{
    const profile_choice c = choose_camera_profile(model, type);
    EXPECT_EQ(c.family, family) << model << " type " << type;
    EXPECT_STREQ(c.key, key) << model << " type " << type;
    EXPECT_NE(find_embedded_profile(c.family, c.key), nullptr) << model << " type " << type;
}

TEST(camera_profile_choice, every_row_of_the_table_for_every_type)
{
    for (const choice_row& r : choice_rows) {
        // Types 0 and 3 both pick the AD family with the row's adobe key, and type 1 picks the
        // first column. Type 2, as well as the values 7 and -1 outside 0..3, picks the second
        // column.
        expect_choice(r.model, 0, AD, r.adobe);
        expect_choice(r.model, 3, AD, r.adobe);
        expect_choice(r.model, 1, r.first_family, r.first);
        expect_choice(r.model, 2, r.second_family, r.second);
        expect_choice(r.model, 7, r.second_family, r.second);
        expect_choice(r.model, -1, r.second_family, r.second);
    }
}

// Copies one embedded profile's bytes out of the shared data block, at its offset and size, into a
// memory stream, and parses them. A parse failure is reported with the key, but the profile is
// still returned, so callers go on to their own checks.
dng_camera_profile parse(const embedded_camera_profile& e)
{
    dng_memory_stream stream;
    stream.put(embedded_camera_profile_data() + e.offset, e.size);
    stream.flush();
    dng_camera_profile p;
    EXPECT_TRUE(dng_parse_camera_profile(stream, p)) << e.key;
    return p;
}

TEST(camera_profiles, the_built_in_profiles_have_their_family_form)
{
    // Profiles per family, indexed by the enum's integer value. The totals at the end pin how many
    // profiles each family holds, 75 in all.
    int counts[3] = {0, 0, 0};
    for (const embedded_camera_profile& e : embedded_camera_profiles()) {
        ++counts[int(e.family)];
        const dng_camera_profile p = parse(e);
        SCOPED_TRACE(std::string(e.key) + " " + p.name);
        // A failure stops this test, so the checks below never read matrices of a profile that is
        // not valid for three channels.
        ASSERT_TRUE(p.is_valid(3));
        EXPECT_EQ(p.calibration_illuminant1, 17u);
        EXPECT_EQ(p.calibration_illuminant2, 21u);
        EXPECT_EQ(p.color_matrix2.rows(), 3u);
        EXPECT_EQ(p.forward_matrix1.rows(), 3u);
        // Both illuminants share one forward matrix, so only forward_matrix1 goes through the
        // white check below.
        EXPECT_EQ(p.forward_matrix2, p.forward_matrix1);
        // The forward matrix takes the camera's white to the D50 white.
        const double d50[3] = {0.96422, 1.0, 0.82521};
        for (uint32_t r = 0; r < 3; ++r) {
            // Summing a row is the same as applying the matrix to (1, 1, 1).
            const double sum = p.forward_matrix1[r][0] + p.forward_matrix1[r][1] + p.forward_matrix1[r][2];
            EXPECT_NEAR(sum, d50[r], 0.0003);
        }
        const std::string model = e.key;
        switch (e.family) {
        case pf::adobe:
            // AD profiles: one key carries a different name, and one key lacks the first
            // hue/saturation map. All of them share the same look-table grid and carry no tone
            // curve and no camera model.
            EXPECT_EQ(p.name, e.key == std::string("A6") ? "Adobe Standard v2" : "Adobe Standard");
            EXPECT_EQ(p.calibration_signature, "com.adobe");
            EXPECT_EQ(p.embed_policy, 0u);
            EXPECT_TRUE(p.unique_camera_model.empty());
            EXPECT_TRUE(p.tone_curve.empty());
            EXPECT_EQ(p.hue_sat_map1.is_valid(), e.key != std::string("A20"));
            if (p.hue_sat_map1.is_valid()) {
                EXPECT_EQ(p.hue_sat_map1.hue_divisions, 90u);
                EXPECT_EQ(p.hue_sat_map1.sat_divisions, 30u);
                EXPECT_EQ(p.hue_sat_map1.val_divisions, 1u);
                EXPECT_TRUE(p.hue_sat_map2.is_valid());
            }
            EXPECT_EQ(p.look_table.hue_divisions, 36u);
            EXPECT_EQ(p.look_table.sat_divisions, 8u);
            EXPECT_EQ(p.look_table.val_divisions, 16u);
            EXPECT_TRUE(p.look_table.is_valid());
            break;
        case pf::first_version:
            // First-family profiles are tied to one camera model, with embed policy 3 and neither
            // a hue/saturation map nor a look table.
            EXPECT_EQ(p.unique_camera_model, "Fujifilm " + model);
            EXPECT_EQ(p.name, "KVv100b4 Ostrana Standard (Fujifilm " + model + ")");
            EXPECT_EQ(p.embed_policy, 3u);
            EXPECT_FALSE(p.hue_sat_map1.is_valid());
            EXPECT_FALSE(p.look_table.is_valid());
            break;
        case pf::second_version:
            EXPECT_EQ(p.unique_camera_model, "Fujifilm " + model);
            EXPECT_EQ(p.name, std::string(model == "X100V" ? "Ostrana Standard V2" : "Ostrana Standard v2") +
                                  " (Fujifilm " + model + ")");
            EXPECT_EQ(p.embed_policy, 1u);
            EXPECT_TRUE(p.hue_sat_map1.is_valid());
            EXPECT_TRUE(p.hue_sat_map2.is_valid());
            // Only the product of hue and saturation divisions is pinned, so any grid of 2700
            // cells passes, e.g. 90 by 30.
            EXPECT_EQ(p.hue_sat_map1.hue_divisions * p.hue_sat_map1.sat_divisions, 2700u);
            EXPECT_FALSE(p.look_table.is_valid());
            break;
        }
        if (e.family != pf::adobe) {
            // Both non-AD families carry a 1025-point tone curve from output 0 to output 1. The
            // loop requires strict increase in both input and output, so no flat step or repeated
            // point passes.
            ASSERT_EQ(p.tone_curve.size(), 1025u);
            EXPECT_EQ(p.tone_curve.front().output, 0.0);
            EXPECT_EQ(p.tone_curve.back().output, 1.0);
            for (size_t i = 1; i < p.tone_curve.size(); ++i) {
                EXPECT_GT(p.tone_curve[i].input, p.tone_curve[i - 1].input);
                EXPECT_GT(p.tone_curve[i].output, p.tone_curve[i - 1].output);
            }
        }
    }
    // 23 + 18 + 34 = 75 embedded profiles in all; adding or removing one changes these counts.
    EXPECT_EQ(counts[0], 23);
    EXPECT_EQ(counts[1], 18);
    EXPECT_EQ(counts[2], 34);
}

// The colour data are the cameras' own public figures: pinned here for a
// few profiles of each family, Bayer and X-Trans, so that neither a change
// to the table nor to the way the profiles are made moves them unseen.
TEST(camera_profiles, colour_matrices_are_the_cameras_figures)
{
    // Each case pins ColorMatrix1 of one family and key as nine integers, each entry times 10000
    // rounded to the nearest integer.
    struct pinned {
        pf family;
        const char* key;
        int32_t ten_thousandths[9]; // ColorMatrix1, rows R, G, B
    } const cases[] = {
        {AD, "A2", {11434, -4948, -1210, -3746, 12042, 1903, -666, 1479, 5235}},   // six cameras, from X-T20 to X-Pro2
        {AD, "A6", {13426, -6334, -1177, -4244, 12136, 2371, 580, 1303, 5980}},    // X-T3
        {AD, "A16", {11540, -4999, -991, -2949, 10963, 2278, -382, 1049, 5605}},   // X-A10
        {F1, "X-T2", {11434, -4948, -1210, -3746, 12042, 1903, -666, 1479, 5235}}, // not the X-H1's row
        {F1, "FinePix X100", {12161, -4457, -1069, -5034, 12874, 2400, -795, 1724, 6904}},
        {F2, "GFX 100", {16212, -8423, -1583, -4336, 12583, 1937, -195, 726, 6199}},
        {F2, "X-A3", {12407, -5222, -1086, -2971, 11116, 2120, -294, 1029, 5284}},
        {F2, "XQ2", {9252, -2704, -1064, -5893, 14265, 1717, -1101, 2341, 4349}},
    };
    for (const pinned& c : cases) {
        SCOPED_TRACE(c.key);
        const embedded_camera_profile* e = find_embedded_profile(c.family, c.key);
        ASSERT_NE(e, nullptr);
        const dng_camera_profile p = parse(*e);
        ASSERT_EQ(p.color_matrix1.rows(), 3u);
        for (uint32_t i = 0; i < 9; ++i) {
            // Entry i sits at row i / 3, column i % 3. The rounded value must equal the pinned
            // integer exactly.
            EXPECT_EQ(std::lround(p.color_matrix1[i / 3][i % 3] * 10000.0), c.ten_thousandths[i]) << i;
            // ColorMatrix2 must equal ColorMatrix1 entry for entry, with no tolerance.
            EXPECT_EQ(p.color_matrix2[i / 3][i % 3], p.color_matrix1[i / 3][i % 3]) << i;
        }
    }
    // And the forward matrix made from one of them.
    const embedded_camera_profile* x_t3 = find_embedded_profile(F2, "X-T3");
    ASSERT_NE(x_t3, nullptr);
    const dng_camera_profile p = parse(*x_t3);
    // Pinned the same way, as ten-thousandths in row order.
    const int32_t forward[9] = {4896, 5628, -882, 1902, 11207, -3109, -641, -2065, 10958};
    ASSERT_EQ(p.forward_matrix1.rows(), 3u);
    for (uint32_t i = 0; i < 9; ++i)
        EXPECT_EQ(std::lround(p.forward_matrix1[i / 3][i % 3] * 10000.0), forward[i]) << i;
}

// Every profile a row names carries the colour matrix of that row's camera:
// an Adobe profile, which several rows may share, that of each row naming it
// (they agree, or the build fails); another profile that of the row its key
// names.
TEST(camera_profiles, every_profile_a_row_names_carries_its_cameras_matrix)
{
    // Counts every reference compared, so the final check shows that no row's reference was
    // skipped.
    int checked = 0;
    for (const kv::cameras::camera_row& row : kv::cameras::camera_rows())
        for (const kv::cameras::camera_profile_ref& ref :
             {kv::cameras::camera_profile_ref{AD, row.adobe_profile}, row.first_profile, row.second_profile}) {
            SCOPED_TRACE(std::string(row.name) + ": " + ref.key);
            // An AD profile is compared with the row that names it. A first- or second-family
            // profile is compared with the camera row whose name is its key, which may be another
            // row than the one naming it.
            const kv::cameras::camera_row* source = ref.family == AD ? &row : kv::cameras::find_camera(ref.key);
            ASSERT_NE(source, nullptr);
            const embedded_camera_profile* e = find_embedded_profile(ref.family, ref.key);
            ASSERT_NE(e, nullptr);
            const dng_camera_profile p = parse(*e);
            ASSERT_EQ(p.color_matrix1.rows(), 3u);
            for (uint32_t i = 0; i < 9; ++i)
                EXPECT_EQ(std::lround(p.color_matrix1[i / 3][i % 3] * 10000.0), source->color_matrix[i]) << i;
            ++checked;
        }
    // Three references per camera row: the AD one and one for each of the two other families.
    EXPECT_EQ(checked, 3 * int(kv::cameras::camera_rows().size()));
}

TEST(camera_profiles, damaged_profile_bytes_end_with_the_profile_code)
{
    const embedded_camera_profile* good = find_embedded_profile(pf::second_version, "X-T3");
    ASSERT_NE(good, nullptr);
    // Each damaged input below is a copy of one good profile with a single change, so its
    // rejection comes from that change alone.
    const uint8_t* data = embedded_camera_profile_data() + good->offset;
    std::vector<uint8_t> bad_magic(data, data + good->size);
    // Byte 2 lies in the header's magic number, so the header no longer matches.
    bad_magic[2] = 'X';
    std::vector<uint8_t> far_value(data, data + good->size);
    // With an 8-byte header and a 2-byte entry count, the first 12-byte entry starts at byte 10
    // and its value offset at byte 18. Filling it with 0xFF points past the end of the data.
    std::memset(&far_value[8 + 2 + 8], 0xFF, 4); // the first entry's value offset
    std::vector<uint8_t> no_matrix(data, data + good->size);
    // Walks the entries from byte 10 in 12-byte steps, taking the count from byte 8 (its low byte
    // only) and comparing the tag low byte first. Changing the tag's low byte removes tag 50721
    // while keeping the count and the layout.
    for (size_t at = 10; at < 10 + 12 * size_t(no_matrix[8]); at += 12)
        if (no_matrix[at] == (50721 & 0xFF) && no_matrix[at + 1] == (50721 >> 8))
            no_matrix[at] = 0x01;
    struct row {
        const char* name;
        std::vector<uint8_t> bytes;
    } rows[] = {
        {"empty", {}},
        {"cut short", std::vector<uint8_t>(data, data + 200)},
        {"bad magic", bad_magic},
        {"value outside", far_value},
        {"no ColorMatrix1", no_matrix},
    };
    // Each case gets a fresh host and negative, so a profile installed by one case cannot mask
    // another case's result.
    for (const row& r : rows) {
        vx_dng_host host;
        dng_negative negative(host);
        // Empty and cut-short data must also give the profile status, not another code.
        EXPECT_EQ(install_camera_profile(negative, r.bytes.data(), uint32_t(r.bytes.size())), dng_status_profile)
            << r.name;
        // A rejected profile leaves nothing to embed.
        EXPECT_EQ(negative.profile_to_embed(), nullptr) << r.name;
    }
    vx_dng_host host;
    dng_negative negative(host);
    // The untouched bytes install. The as-shot name comes from the profile, and the profile to
    // embed carries the same calibration signature as the AD family.
    ASSERT_EQ(install_camera_profile(negative, data, good->size), dng_status_ok);
    EXPECT_EQ(negative.as_shot_profile_name(), "Ostrana Standard v2 (Fujifilm X-T3)");
    EXPECT_EQ(negative.profile_to_embed()->calibration_signature, "com.adobe");
}

// One case of the baseline rules: the model and shot settings put into the context, then the
// expected BaselineExposure in hundredths and the ShadowScale as a rational.
struct exposure_row {
    const char* model;
    uint16_t iso;
    uint16_t dr;
    float bias;
    float offset;
    int exposure_hundredths;     // BaselineExposure as written
    uint32_t shadow_n, shadow_d; // 0/0: no ShadowScale
};

// D is 2^30, the denominator of most fractional ShadowScale values expected below, e.g. D / 4 over
// D is 0.25. ONE over ONE is a ShadowScale of 1.
constexpr uint32_t D = 1073741824, ONE = 32768;

// Rows sit on both sides of each rule's boundary. E.g. ISO 12800 and 12799 for one model give 22
// and 12 hundredths. For another model, a bias of -1.0 against -1.01 moves the exposure from 7 to
// 107 and the ShadowScale from 1 to 1/2.
const exposure_row exposure_rows[] = {
    // fixed DR
    {"X-T200", 400, 100, 0, 0, -15, ONE, ONE},
    {"X-T200", 400, 200, 0, 0, 85, ONE, ONE},
    {"X-A7", 6400, 400, 0, 0, 185, ONE, ONE},
    {"XF10", 200, 800, 0, 0, -25, ONE, ONE},
    {"X-T100", 200, 400, 0, 0, 175, ONE, ONE},
    // ISO 100 exception, then standard DR
    {"X-T20", 100, 400, 0, 0, -85, ONE, ONE},
    {"X-T20", 200, 400, 0, 0, 215, D / 4, D},
    {"X-E3", 200, 200, 0, 0, 115, D / 2, D},
    {"X-Pro2", 12800, 100, 0, 0, 15, ONE, ONE},
    // X-H1's ISO adders
    {"X-H1", 51200, 100, 0, 0, 151, ONE, ONE},
    {"X-H1", 25600, 200, 0, 0, 142, D / 2, D},
    {"X-H1", 12800, 100, 0, 0, 22, ONE, ONE},
    {"X-H1", 12799, 100, 0, 0, 12, ONE, ONE},
    {"X-H1", 100, 100, 0, 0, -88, ONE, ONE},
    // DR steps and the high-ISO adders
    {"X-T3", 100, 400, 0, 0, -93, ONE, ONE},
    {"X-T3", 80, 200, 0, 0, -93, ONE, ONE},
    {"X-T3", 101, 200, 0, 0, 107, D / 2, D},
    {"X-T3", 51200, 400, 0, 0, 378, D / 4, D},
    {"X-T3", 25600, 100, 0, 0, 78, ONE, ONE},
    {"X-T3", 25599, 100, 0, 0, 7, ONE, ONE},
    {"X-T30", 100, 100, 0, 0, -88, ONE, ONE},
    {"X-T30", 200, 400, 0, 0, 212, D / 4, D},
    {"X-T30", 51200, 200, 0, 0, 289, D / 2, D},
    // bias DR
    {"X100V", 400, 400, -1.5f, 0, 7, ONE, ONE},
    {"X100V", 400, 400, -2.5f, 0, 207, D / 4, D},
    {"X100V", 400, 200, -1.0f, 0, 7, ONE, ONE},
    {"X100V", 400, 200, -1.01f, 0, 107, D / 2, D},
    {"X-Pro3", 800, 800, -3.5f, 0, 307, D / 8, D},
    {"X-T4", 51200, 100, 0, 0, 164, ONE, ONE},
    {"X-Pro3", 100, 800, -3.5f, 0, -93, ONE, ONE},
    // GFX
    {"GFX 50S", 51200, 400, 0, 0.5f, -43, D / 4, D},
    {"GFX 50S", 25600, 200, 0, 0.5f, 57, D / 2, D},
    {"GFX 50S", 200, 400, 0, 0.5f, 57, ONE, ONE},
    {"GFX 50R", 25601, 800, 0, 0, -94, ONE, ONE},
    {"GFX 100", 51200, 200, 0, 0.25f, 32, D / 2, D},
    // three DR values with shadows
    {"X-A10", 400, 100, 0, 0, -10, ONE, ONE},
    {"X-A20", 400, 200, 0, 0, 100, D / 2, D},
    {"X-A3", 400, 200, 0, 0, 90, D / 2, D},
    {"X-A3", 400, 400, 0, 0, 190, D / 4, D},
    // the default rule
    {"X-E2", 3199, 200, 0, 0, 115, D / 2, D},
    {"X-E2", 3200, 100, 0, 0, 51, 838860800, D},
    {"X-E2", 3200, 400, 0, 0, 201, 296582080, D},
    {"X-T1", 4000, 200, 0, 0, 133, 593164160, D},
    {"X-T1", 4000, 100, 0, 0, 83, 699027402, D},
    {"X70", 5000, 200, 0, 0, 165, 593164160, D},
    {"X70", 5000, 100, 0, 0, 115, 559204742, D},
    {"X-E2", 6400, 200, 0, 0, 151, 419430400, D},
    {"X-E2", 6400, 400, 0, 0, 201, 296582080, D},
    {"X-E2", 12800, 100, 0, 0, 0, 0, 0},
    {"X-S10", 5000, 400, 0, 0, 201, 296582080, D},
    // FinePix and the small sensors
    {"FinePix X100", 3199, 400, 0, 0, 0, ONE, ONE},
    {"FinePix X100", 3200, 100, 0, 0, 100, D / 2, D},
    {"FinePix X100", 4000, 100, 0, 0, 133, 447320844, D},
    {"FinePix X100", 5000, 100, 0, 0, 166, 357878150, D},
    {"FinePix X100", 6400, 100, 0, 0, 200, D / 4, D},
    {"FinePix X100", 12800, 100, 0, 0, 0, 0, 0},
    {"XQ2", 12800, 400, 0, 0, 0, ONE, ONE},
};

TEST(model_baseline, exposure_rules_at_their_boundaries)
{
    for (const exposure_row& r : exposure_rows) {
        raw_image_context ctx;
        // snprintf copies the model into the fixed-size field and always terminates it, cutting a
        // longer name at the buffer size.
        std::snprintf(ctx.model, sizeof ctx.model, "%s", r.model);
        ctx.iso = r.iso;
        ctx.dynamic_range = r.dr;
        ctx.raw_exposure_bias = r.bias;
        ctx.exposure_offset = r.offset;
        vx_dng_host host;
        dng_negative negative(host);
        // Zero D65 levels; as the later test shows for a zero level, no calibration follows, so
        // only exposure and shadow values matter here.
        const float d65[3] = {0, 0, 0};
        // Choice 1 is passed for sharpness and noise; neither value is checked here.
        apply_model_baseline(negative, model_baseline_values(ctx), d65, 1, 1);
        const std::string where =
            std::string(r.model) + " ISO " + std::to_string(r.iso) + " DR " + std::to_string(r.dr);
        EXPECT_EQ(negative.baseline_exposure(), dng_srational(r.exposure_hundredths, 100)) << where;
        const dng_urational expected = r.shadow_d ? dng_urational(r.shadow_n, r.shadow_d) : dng_urational(1, 1);
        EXPECT_EQ(negative.shadow_scale(), expected) << where << " (no ShadowScale keeps the default 1/1)";
    }
}

TEST(model_baseline, sharpness_noise_choices_and_calibration)
{
    // Each choice is passed as both the sharpness and the noise choice. Values at or below 0 give
    // 0/100 for both, and 40, above 6, gives the same as 6.
    struct row {
        int choice;
        uint32_t sharpness, noise;
    } rows[] = {{-3, 0, 0},    {0, 0, 0},     {1, 190, 100}, {2, 100, 50},  {3, 125, 75},
                {4, 150, 100}, {5, 175, 200}, {6, 200, 300}, {40, 200, 300}};
    // One context is reused across rows, with only its model set.
    raw_image_context ctx;
    std::snprintf(ctx.model, sizeof ctx.model, "X-T3");
    for (const row& r : rows) {
        vx_dng_host host;
        dng_negative negative(host);
        const float d65[3] = {610, 302, 380};
        apply_model_baseline(negative, model_baseline_values(ctx), d65, r.choice, r.choice);
        EXPECT_EQ(negative.baseline_sharpness(), dng_urational(r.sharpness, 100)) << r.choice;
        EXPECT_EQ(negative.baseline_noise(), dng_urational(r.noise, 100)) << r.choice;
        // Analog balance for plane 0 stays at 1 while the calibration matrices change.
        EXPECT_EQ(negative.analog_balance(0), 1.0);
        EXPECT_EQ(negative.camera_calibration_signature(), "com.adobe");
        ASSERT_EQ(negative.camera_calibration1().rows(), 3u);
        EXPECT_DOUBLE_EQ(negative.camera_calibration1()[0][0], 1.0279); // 627 / 610
        // Green's diagonal stays 1 and off-diagonal entries stay 0, so each plane is scaled on its
        // own.
        EXPECT_DOUBLE_EQ(negative.camera_calibration1()[1][1], 1.0);
        EXPECT_DOUBLE_EQ(negative.camera_calibration2()[2][2], 1.25); // 475 / 380
        EXPECT_EQ(negative.camera_calibration1()[0][1], 0.0);
    }
    // No reference levels, or no D65 levels: no calibration.
    for (const char* model : {"FinePix X100", "X-S10", "X-T3"}) {
        std::snprintf(ctx.model, sizeof ctx.model, "%s", model);
        vx_dng_host host;
        dng_negative negative(host);
        // Only the third model gets a zero green D65 level. The first two keep all three levels
        // non-zero, so their missing calibration comes from the model's own values.
        const float d65[3] = {610, model == std::string("X-T3") ? 0.0f : 302.0f, 380};
        apply_model_baseline(negative, model_baseline_values(ctx), d65, 1, 1);
        // Both the matrix and the signature stay empty when no calibration applies.
        EXPECT_TRUE(negative.camera_calibration1().is_empty()) << model;
        EXPECT_TRUE(negative.camera_calibration_signature().empty()) << model;
    }
}

} // namespace
