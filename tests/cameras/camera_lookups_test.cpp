// Every camera name, with the longer names its prefixes admit, through
// every lookup that depends on the model: what the reader accepts and which
// layout and crop factor it gives, the raw-processing window, the X-Trans
// camera matrix, the profile for each profile type and the rendering hints,
// and how the reader unpacks a packed 12-bit strip.
// The expected answers were taken from the code before the per-model lists
// became one table of camera rows.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "demosaic/demosaic.h"
#include "demosaic/xtrans_internal.h"
#include "dng/camera_profiles.h"
#include "raw/camera_table.h"
#include "raw/raf_reader.h"
#include "raw/raw_image_context.h"

namespace {

std::string format(const char* f, double v)
{
    char b[64];
    std::snprintf(b, sizeof b, f, v);
    return b;
}

std::string layout_of(const char* model)
{
    uint32_t filters = 0;
    float crop = 0;
    if (!raf_model_layout(model, &filters, &crop))
        return "unsupported";
    const std::string form = filters == 0 ? "read" : filters == 0x94949494u ? "bayer" : format("%.0f", filters);
    const bool msb_words =
        kv::cameras::camera_for(model).packing == kv::cameras::packed_12bit::msb_words; // read by the strip path
    return form + format(" %g", crop) + (msb_words ? " msb-words" : "");
}

// One mosaic wider than 1.66 : 1, so each group gives its own window.
std::string window_of(const char* model)
{
    raw_image_context ctx;
    std::snprintf(ctx.model, sizeof ctx.model, "%s", model);
    ctx.filters = kv::demosaic::filters_xtrans_pattern;
    ctx.raw_width = 6240;
    ctx.raw_height = 3510;
    ctx.frame_width = 5000;
    ctx.crop_top = 10;
    ctx.crop_left = 600;
    ctx.crop_bottom = 3500;
    ctx.crop_right = 5600;
    raw_output_window w;
    if (plan_raw_output_window(ctx, &w) != kv::demosaic::status_ok)
        return "none";
    struct named {
        const char* name;
        int64_t r0, c0, r1, c1;
        int32_t t, l, b, r;
    } const groups[] = {
        {"plain", 0, 0, 3510, 6200, 10, 600, 3500, 5600},
        {"columns-4", 0, 4, 3510, 6196, 10, 596, 3500, 5596},
        {"finepix", 2, 68, 3508, 6130, 8, 532, 3498, 5530},
        {"fixed", 0, 468, 3510, 5733, 10, 132, 3500, 5132},
    };
    for (const named& g : groups)
        if (w.first_row == g.r0 && w.first_col == g.c0 && w.end_row == g.r1 && w.end_col == g.c1 &&
            ctx.crop_top == g.t && ctx.crop_left == g.l && ctx.crop_bottom == g.b && ctx.crop_right == g.r)
            return g.name;
    return "other window";
}

// The lab matrix at equal gains is the camera matrix times sRGB-to-XYZ.
std::string matrix_of(const char* model)
{
    struct named {
        const char* name;
        float lab[9];
    } const groups[] = {
        {"recent",
         {0x1.11953p-1f, 0x1.cfa552p-2f, 0x1.a6098p-7f, 0x1.38a43p-3f, 0x1.24278p+0f, -0x1.2cf014p-2f, 0x1.38bcdcp-6f,
          -0x1.1d37fcp-2f, 0x1.426b0ap+0f}},
        {"compact",
         {0x1.0f29bcp-1f, 0x1.b323bp-2f, 0x1.7446cp-5f, 0x1.8e186ap-3f, 0x1.08e7bap+0f, -0x1.d5563ep-3f,
          -0x1.30e506p-6f, -0x1.448d4p-2f, 0x1.55e6e4p+0f}},
        {"other",
         {0x1.1c743ap-1f, 0x1.ab2b96p-2f, 0x1.bebf6p-6f, 0x1.50719ap-3f, 0x1.1732aep+0f, -0x1.050386p-2f,
          0x1.4fa4e8p-6f, -0x1.b2a48p-3f, 0x1.3115fcp+0f}},
    };
    float lab[9];
    kv::demosaic::xtrans_build_lab_matrix(model, 1, 1, 1, lab);
    for (const named& g : groups)
        if (std::memcmp(lab, g.lab, sizeof lab) == 0)
            return g.name;
    std::string s = "other matrix";
    for (float v : lab)
        s += format(" %a", v);
    return s;
}

std::string profiles_of(const char* model)
{
    std::string s;
    for (int type : {0, 1, 2}) {
        const profile_choice c = choose_camera_profile(model, type);
        const char* family = c.family == profile_family::adobe           ? ""
                             : c.family == profile_family::first_version ? "F1:"
                                                                         : "F2:";
        s += (s.empty() ? "" : " ") + std::string(family) + c.key;
    }
    return s;
}

// Sharpness, noise, reference levels, then BaselineExposure and ShadowScale
// under conditions that tell every exposure rule and its values apart.
std::string baseline_of(const char* model)
{
    struct probe {
        uint16_t iso, dr;
        float bias, offset;
    } const probes[] = {
        {100, 100, 0, 0},  {400, 200, -1.5f, 0}, {400, 400, -2.5f, 0.5f},
        {4000, 100, 0, 0}, {25600, 100, 0, 0},   {51200, 800, -3.5f, 0.5f},
    };
    raw_image_context ctx;
    std::snprintf(ctx.model, sizeof ctx.model, "%s", model);
    model_baseline v = model_baseline_values(ctx);
    std::string s = std::to_string(v.sharpness) + " " + std::to_string(v.noise) + " " + std::to_string(v.reference[0]) +
                    "," + std::to_string(v.reference[1]) + "," + std::to_string(v.reference[2]) + " |";
    for (const probe& p : probes) {
        ctx.iso = p.iso;
        ctx.dynamic_range = p.dr;
        ctx.raw_exposure_bias = p.bias;
        ctx.exposure_offset = p.offset;
        v = model_baseline_values(ctx);
        const uint32_t D = 1073741824;
        const std::string shadow = v.shadow_d == 0                          ? "-"
                                   : v.shadow_n == v.shadow_d               ? "1"
                                   : v.shadow_d == D && v.shadow_n == D / 2 ? "1/2"
                                   : v.shadow_d == D && v.shadow_n == D / 4 ? "1/4"
                                   : v.shadow_d == D && v.shadow_n == D / 8 ? "1/8"
                                                                            : std::to_string(v.shadow_n);
        s += format(" %g", v.exposure) + "@" + shadow;
    }
    return s;
}

struct camera_answers {
    const char* model;
    const char* layout;
    const char* window;
    const char* matrix;
    const char* profiles;
    const char* baseline;
};

// Each row: the model; the reader's layout ("read": as the file's tag gives
// it), crop factor and 12-bit packing (three-byte groups unless "msb-words"); the window group; the matrix group; the profile for
// types 0, 1 and 2; sharpness, noise, reference levels, then exposure@shadow
// under each condition of baseline_of.
const camera_answers cameras[] = {
    {"X-T200", "bayer 1.5", "plain", "recent", "A1 F2:X-T200 F2:X-T200",
     "133 100 522,256,413 | -0.15@1 0.85@1 1.85@1 -0.15@1 -0.15@1 -0.15@1"},
    {"X-T20", "read 1.5", "fixed", "recent", "A2 F1:X-T20 F2:X-T20",
     "190 100 690,302,501 | -0.85@1 1.15@1/2 2.15@1/4 0.15@1 0.15@1 0.15@1"},
    {"X-E3", "read 1.5", "fixed", "recent", "A2 F1:X-T20 F2:X-E3",
     "190 100 690,302,501 | -0.85@1 1.15@1/2 2.15@1/4 0.15@1 0.15@1 0.15@1"},
    {"X100V", "read 1.5", "fixed", "other", "A3 F2:X100V F2:X100V",
     "110 100 627,302,475 | -0.93@1 1.07@1/2 2.07@1/4 0.07@1 0.37@1 4.37@1/8"},
    {"X100F", "read 1.5", "fixed", "recent", "A2 F1:X100F F2:X100F",
     "190 100 673,302,499 | -0.85@1 1.15@1/2 2.15@1/4 0.15@1 0.15@1 0.15@1"},
    {"X-Pro3", "read 1.5", "fixed", "recent", "A3 F2:X-Pro3 F2:X-Pro3",
     "110 100 627,302,475 | -0.93@1 1.07@1/2 2.07@1/4 0.07@1 0.83@1 4.83@1/8"},
    {"X-T30", "read 1.5", "fixed", "recent", "A4 F2:X-T30 F2:X-T30",
     "190 100 627,302,475 | -0.88@1 1.12@1/2 2.12@1/4 0.12@1 0.89@1 1.89@1"},
    {"X-T4", "read 1.5", "fixed", "recent", "A5 F2:X-T4 F2:X-T4",
     "110 100 627,302,475 | -0.93@1 1.07@1/2 2.07@1/4 0.07@1 0.64@1 4.64@1/8"},
    {"X-T3", "read 1.5", "fixed", "recent", "A6 F2:X-T3 F2:X-T3",
     "190 100 627,302,475 | -0.93@1 1.07@1/2 2.07@1/4 0.07@1 0.78@1 1.78@1"},
    {"X-H1", "read 1.5", "fixed", "recent", "A2 F1:X-T2 F2:X-H1",
     "190 100 659,302,509 | -0.88@1 1.12@1/2 2.12@1/4 0.12@1 0.42@1 1.51@1"},
    {"X-T2", "read 1.5", "fixed", "recent", "A2 F1:X-T2 F2:X-T2",
     "190 100 659,302,509 | -0.85@1 1.15@1/2 2.15@1/4 0.15@1 0.15@1 0.15@1"},
    {"X-Pro2", "read 1.5", "fixed", "recent", "A2 F1:X-Pro2 F2:X-Pro2",
     "190 100 659,302,509 | -0.85@1 1.15@1/2 2.15@1/4 0.15@1 0.15@1 0.15@1"},
    {"GFX 50S", "bayer 0.8", "plain", "other", "A7 F1:GFX 50S F2:GFX 50S",
     "190 100 567,302,440 | 0.07@1 0.07@1/2 0.57@1/4 0.07@1 0.07@1 -0.43@1"},
    {"GFX 100", "bayer 0.8", "plain", "other", "A8 F1:GFX 50S F2:GFX 100",
     "190 100 605,302,478 | 0.07@1 0.07@1/2 0.57@1/4 0.07@1 0.07@1 0.57@1"},
    {"GFX 50R", "bayer 0.8", "plain", "other", "A7 F1:GFX 50S F2:GFX 50R",
     "190 100 566,302,440 | 0.07@1 0.07@1/2 0.57@1/4 0.07@1 0.07@1 -0.44@1"},
    {"X-E2S", "read 1.5", "columns-4", "recent", "A9 F1:X-E2S F2:X-E2S",
     "133 100 648,302,416 | 0.15@1 1.15@1/2 2.15@1/4 0.83@699027402 0@- 0@-"},
    {"X-A7", "bayer 1.5", "plain", "other", "A1 F1:X-A3 F2:X-A7",
     "133 100 550,256,396 | -0.15@1 0.85@1 1.85@1 -0.15@1 -0.15@1 -0.15@1"},
    {"XF10", "bayer 1.5", "plain", "other", "A10 F1:X-A3 F2:XF10",
     "190 100 547,256,384 | -0.25@1 0.75@1 1.75@1 -0.25@1 -0.25@1 -0.25@1"},
    {"X-T100", "bayer 1.5", "columns-4", "recent", "A10 F1:X-A3 F2:X-T100",
     "190 100 547,256,384 | -0.25@1 0.75@1 1.75@1 -0.25@1 -0.25@1 -0.25@1"},
    {"X-A5", "bayer 1.5", "plain", "other", "A10 F1:X-A3 F2:X-A5",
     "190 100 547,256,384 | -0.25@1 0.75@1 1.75@1 -0.25@1 -0.25@1 -0.25@1"},
    {"X-T1", "read 1.5", "columns-4", "recent", "A11 F1:X-T1 F2:X-T1",
     "133 100 662,302,394 | 0.15@1 1.15@1/2 2.15@1/4 0.83@699027402 0@- 0@-"},
    {"X-E2", "read 1.5", "columns-4", "recent", "A11 F1:X-E2 F2:X-E2",
     "133 100 662,302,394 | 0.15@1 1.15@1/2 2.15@1/4 0.83@699027402 0@- 0@-"},
    {"X70", "read 1.5", "columns-4", "other", "A12 F1:X70 F2:X70",
     "125 100 671,302,397 | 0.15@1 1.15@1/2 2.15@1/4 0.83@699027402 0@- 0@-"},
    {"X100T", "read 1.5", "columns-4", "recent", "A13 F1:X100T F2:X100T",
     "133 100 667,302,390 | 0.15@1 1.15@1/2 2.15@1/4 0.83@699027402 0@- 0@-"},
    {"X100S", "read 1.5", "columns-4", "recent", "A13 F1:X100S F2:X100S",
     "133 100 667,302,390 | 0.15@1 1.15@1/2 2.15@1/4 0.83@699027402 0@- 0@-"},
    {"X-M1", "read 1.5", "plain", "other", "A14 F1:X-M1 F2:X-M1",
     "190 100 648,302,453 | 0.15@1 1.15@1/2 2.15@1/4 0.83@699027402 0@- 0@-"},
    {"X-E1", "read 1.5", "plain", "other", "A15 F1:X-E1 F2:X-Pro1",
     "190 100 648,302,453 | 0.15@1 1.15@1/2 2.15@1/4 0.83@699027402 0@- 0@-"},
    {"X-Pro1", "read 1.5", "plain", "other", "A15 F1:X-Pro1 F2:X-Pro1",
     "190 100 648,302,453 | 0.15@1 1.15@1/2 2.15@1/4 0.83@699027402 0@- 0@-"},
    {"X-A10", "bayer 1.5 msb-words", "plain", "other", "A16 A16 F2:X-A3",
     "190 100 467,256,479 | -0.1@1 1@1/2 1.9@1/4 -0.1@1 -0.1@1 -0.1@1"},
    {"X-A20", "bayer 1.5 msb-words", "plain", "other", "A16 A16 F2:X-A5",
     "190 100 467,256,479 | -0.1@1 1@1/2 1.9@1/4 -0.1@1 -0.1@1 -0.1@1"},
    {"X-A3", "bayer 1.5", "plain", "other", "A17 F1:X-A3 F2:X-A3",
     "190 100 522,256,406 | -0.1@1 0.9@1/2 1.9@1/4 -0.1@1 -0.1@1 -0.1@1"},
    {"X-A2", "bayer 1.5", "plain", "other", "A18 F1:X-A2 F2:X-A2",
     "190 100 675,302,468 | 0.15@1 1.15@1/2 2.15@1/4 0.83@699027402 0@- 0@-"},
    {"X-A1", "bayer 1.5", "plain", "other", "A19 F1:X-A1 F2:X-A1",
     "190 100 594,302,466 | 0.15@1 1.15@1/2 2.15@1/4 0.83@699027402 0@- 0@-"},
    {"FinePix X100", "bayer 1.5", "finepix", "other", "A20 F1:FinePix X100 F1:FinePix X100",
     "125 100 0,0,0 | 0@1 0@1 0@1 1.33@447320844 0@- 0@-"},
    {"XQ2", "read 3.9", "plain", "compact", "A21 A21 F2:XQ2", "200 300 620,302,555 | 0@1 0@1 0@1 0@1 0@1 0@1"},
    {"XQ1", "read 3.9", "plain", "compact", "A21 A21 F2:XQ1", "200 300 622,302,534 | 0@1 0@1 0@1 0@1 0@1 0@1"},
    {"X30", "read 3.9", "plain", "compact", "A22 A22 F2:X30", "200 300 572,302,572 | 0@1 0@1 0@1 0@1 0@1 0@1"},
    {"X20", "read 3.9", "plain", "compact", "A23 A23 F2:X20", "200 300 633,302,496 | 0@1 0@1 0@1 0@1 0@1 0@1"},
    {"X-T10", "read 1.5", "columns-4", "recent", "A11 F1:X-T1 F2:X-T1",
     "133 100 662,302,394 | 0.15@1 1.15@1/2 2.15@1/4 0.83@699027402 0@- 0@-"},
    {"X-E20", "read 1.5", "columns-4", "recent", "A11 F1:X-E2 F2:X-E2",
     "133 100 662,302,394 | 0.15@1 1.15@1/2 2.15@1/4 0.83@699027402 0@- 0@-"},
    {"GFX 100S", "bayer 0.8", "plain", "other", "A8 F1:GFX 50S F2:GFX 100",
     "190 100 605,302,478 | 0.07@1 0.07@1/2 0.57@1/4 0.07@1 0.07@1 0.57@1"},
    {"x-t3", "read 1.5", "fixed", "recent", "A6 F2:X-T3 F2:X-T3",
     "190 100 627,302,475 | -0.93@1 1.07@1/2 2.07@1/4 0.07@1 0.78@1 1.78@1"},
    {"finepix x100", "bayer 1.5", "finepix", "other", "A20 F1:FinePix X100 F1:FinePix X100",
     "125 100 0,0,0 | 0@1 0@1 0@1 1.33@447320844 0@- 0@-"},
    {"X-S10", "unsupported", "plain", "other", "A11 F1:X-E2 F2:X-E2",
     "133 100 0,0,0 | 0.15@1 1.15@1/2 2.15@1/4 0.83@699027402 0@- 0@-"},
    {"X-T", "unsupported", "plain", "other", "A11 F1:X-E2 F2:X-E2",
     "133 100 0,0,0 | 0.15@1 1.15@1/2 2.15@1/4 0.83@699027402 0@- 0@-"},
    {"", "unsupported", "plain", "other", "A11 F1:X-E2 F2:X-E2",
     "133 100 0,0,0 | 0.15@1 1.15@1/2 2.15@1/4 0.83@699027402 0@- 0@-"},
};

TEST(camera_lookups, every_camera_name_through_every_lookup)
{
    for (const camera_answers& c : cameras) {
        SCOPED_TRACE(std::string("model \"") + c.model + "\"");
        EXPECT_EQ(layout_of(c.model), c.layout);
        EXPECT_EQ(window_of(c.model), c.window);
        EXPECT_EQ(matrix_of(c.model), c.matrix);
        EXPECT_EQ(profiles_of(c.model), c.profiles);
        EXPECT_EQ(baseline_of(c.model), c.baseline);
    }
}

// A row that a row before it already matches would never be found: every
// name must find its own row, in any case of letters.
TEST(camera_lookups, every_row_is_found_by_its_own_name)
{
    for (const kv::cameras::camera_row& row : kv::cameras::camera_rows()) {
        EXPECT_EQ(kv::cameras::find_camera(row.name), &row) << row.name;
        std::string lower = row.name;
        for (char& ch : lower)
            ch = char(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(kv::cameras::find_camera(lower.c_str()), &row) << lower;
    }
    EXPECT_EQ(kv::cameras::find_camera(nullptr), nullptr);
    EXPECT_STREQ(kv::cameras::camera_for(nullptr).name, "");
}

// Rows that share an Adobe profile give it one colour matrix: the profile is
// made once, so a row that gave another would change the colours of every
// camera using it, or be ignored, in silence. The build (the profile
// generator) refuses such a table, naming the rows; here the check is shown
// on the table and on copies of it with one figure changed.
TEST(camera_lookups, rows_sharing_a_profile_give_it_one_matrix)
{
    using kv::cameras::camera_row;
    const std::span<const camera_row> table = kv::cameras::camera_rows();
    EXPECT_EQ(kv::cameras::profile_disagreements(table), std::vector<std::string>{});

    auto changed = [&](const char* name, int figure) {
        std::vector<camera_row> rows(table.begin(), table.end());
        for (camera_row& row : rows)
            if (std::strcmp(row.name, name) == 0)
                row.color_matrix[figure] += 1;
        return kv::cameras::profile_disagreements(rows);
    };
    const std::string a2 = " name the Adobe profile A2 but give different colour matrices";
    // The first of the six rows naming A2 changed: the five others disagree with it.
    EXPECT_EQ(changed("X-T20", 0), (std::vector<std::string>{
                                       "camera rows X-T20 and X-E3" + a2,
                                       "camera rows X-T20 and X100F" + a2,
                                       "camera rows X-T20 and X-H1" + a2,
                                       "camera rows X-T20 and X-T2" + a2,
                                       "camera rows X-T20 and X-Pro2" + a2,
                                   }));
    // A later one: it alone.
    EXPECT_EQ(changed("X-Pro2", 8), std::vector<std::string>{"camera rows X-T20 and X-Pro2" + a2});
    // An Adobe profile named in the type-1 column as well (A16, of the X-A10 and X-A20).
    EXPECT_EQ(changed("X-A20", 4), std::vector<std::string>{"camera rows X-A10 and X-A20 name the Adobe profile A16 "
                                                            "but give different colour matrices"});
    // A row whose Adobe profile is its own may change freely, and so may a row
    // whose other profiles are named by other rows: those carry its own matrix.
    EXPECT_EQ(changed("X-T3", 0), std::vector<std::string>{});
    EXPECT_EQ(changed("X-A3", 0), std::vector<std::string>{});
    // Every row that shares a profile is checked.
    for (const camera_row& row : table) {
        int sharing = 0;
        for (const camera_row& other : table)
            sharing += std::strcmp(other.adobe_profile, row.adobe_profile) == 0;
        if (sharing > 1) {
            EXPECT_FALSE(changed(row.name, 3).empty()) << row.name;
        }
    }
}

} // namespace
