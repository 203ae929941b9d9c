// Damaged lens tables in both lens modes: corrections applied to the pixels
// (lens mode 1, the lens stage) and recorded as DNG opcodes for the raw
// editor (lens mode 0, the save stage). One check of the models, made by
// both stages before anything is applied or recorded, fails such a file
// with -9904, which the job's log names "The lens correction data is
// damaged or out of range". The files are X-Pro2 RAFs of 768 x 516,
// compressed, ISO 800, with all three lens tables.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "demosaic/demosaic.h"
#include "dng/write_dng.h"
#include "jobs/job_runner.h"
#include "lens/lens.h"
#include "platform/sysinfo/sysinfo.h"
#include "raw/lens_model_check.h"
#include "raw/lens_models.h"
#include "raw/raf_reader.h"
#include "raw/raw_image_context.h"
#include "tests/raf_lens/distortion_layouts.h"
#include "tests/raf_lens/x_pro2_lens_file.h"
#include "tests/support/temp_folder.h"
#include "tools/rafwriter/raf_writer.h"

using namespace kv::rafwriter;
using kv::test_support::temp_file;
using kv::test_support::temp_folder;

namespace {

// Indices into the three tables of described().
constexpr size_t distortion_value_at = 12; // + tenths of the radius (0 .. 10)
constexpr size_t ca_red_at = 11;           // + i - 1 for radius i / 10 (1 .. 10)
constexpr size_t ca_blue_at = 21;          // likewise
constexpr size_t vignetting_value_at = 12; // + tenths of the radius (0 .. 10)

// An X-Pro2 frame of 768 x 516 with a plausible lens: distortion at the
// eleven radii 0, 0.1 .. 1.0 of the half-diagonal (a barrel of -3 r^2 %),
// lateral chromatic aberration at the ten radii 0.1 .. 1.0 (red 0.04 r^2 %,
// blue -0.03 r^2 %) and vignetting at the eleven radii 0, 0.1 .. 1.0 (a
// 0.3 r^2 fall-off).
raf_description described()
{
    raf_description d = raf_lens_test::x_pro2_with_distortion_table();
    d.form = raw_form::compressed;
    d.iso = 800;
    const int32_t half_diagonal = d.distortion[0].num;
    d.chromatic_aberration = {{half_diagonal, 10}};
    for (int32_t i = 1; i <= 10; ++i)
        d.chromatic_aberration.push_back({i, 10});
    for (int32_t i = 1; i <= 10; ++i)
        d.chromatic_aberration.push_back({4 * i * i, 1000000});
    for (int32_t i = 1; i <= 10; ++i)
        d.chromatic_aberration.push_back({-3 * i * i, 1000000});
    d.vignetting = {{half_diagonal, 11}};
    for (int32_t i = 0; i <= 10; ++i)
        d.vignetting.push_back({i, 10});
    for (int i = 0; i <= 10; ++i) {
        const double r = i / 10.0;
        d.vignetting.push_back({int32_t(std::lround(1e6 * 100 / (1 + 0.3 * r * r))), 1000000});
    }
    return d;
}

// A lens frame of fw x fh for d, its tables' headers (the frame's
// half-diagonal, on which the knots lie) following it.
void with_frame(raf_description& d, uint16_t fw, uint16_t fh)
{
    d.frame_width = fw;
    d.frame_height = fh;
    const auto half_diagonal = int32_t(std::floor(std::sqrt(double(fw) * fw + double(fh) * fh))) / 2;
    d.distortion[0].num = d.chromatic_aberration[0].num = d.vignetting[0].num = half_diagonal;
}

uint64_t fnv1a(const std::vector<char>& bytes)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (char c : bytes) {
        h ^= uint8_t(c);
        h *= 0x100000001b3ull;
    }
    return h;
}

std::vector<char> file_bytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Writes d as a RAF (one scene for every table) and reads it into ctx.
void write_and_load(const raf_description& d, raw_image_context* ctx)
{
    static const std::vector<uint16_t> mosaic = make_scene_mosaic(described(), 3);
    const temp_file file("in.RAF", "kv_raf_damaged_tables_");
    std::string error;
    ASSERT_TRUE(write_raf_file(file.path(), d, mosaic, &error)) << error;
    raf_load_options options;
    ASSERT_EQ(load_raf_image(wxString::FromUTF8(file.path().c_str()), ctx, options), 0);
}

// What a folder holds, by name.
std::vector<std::string> entries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    return names;
}

// The save stage on ctx into a folder of its own: lens mode 0 records the
// three corrections as opcodes, any other mode none. The status, the file's
// bytes, and what else the folder holds afterwards.
int save(raw_image_context& ctx, int lens_mode, std::vector<char>* bytes, std::vector<std::string>* left = nullptr)
{
    const temp_folder folder("kv_raf_damaged_tables_");
    EXPECT_FALSE(folder.path().empty());
    const std::string out = folder.path() + "/DSCF0050.dng";
    dng_save_options o;
    o.distortion_opcode = o.chromatic_aberration_opcode = o.vignetting_opcode = lens_mode == 0;
    wxString path = wxString::FromUTF8(out.c_str());
    const int status = write_dng(wxString::FromUTF8("/photos/DSCF0050.RAF"), path, ctx, o);
    bytes->clear();
    if (access(out.c_str(), F_OK) == 0)
        *bytes = file_bytes(out);
    if (left)
        *left = entries(folder.path());
    return status;
}

const std::string lens_line = ": ERROR: The lens correction data is damaged or out of range (err=-9904).\n";

std::vector<uint16_t> pixels(const raw_image_context& ctx)
{
    return std::vector<uint16_t>(ctx.rgb.get(), ctx.rgb.get() + uint64_t(ctx.height) * ctx.rgb_step / 2);
}

struct cpu_count_guard {
    explicit cpu_count_guard(int n) { kv::sysinfo::force_active_cpu_count(n); }
    ~cpu_count_guard() { kv::sysinfo::force_active_cpu_count(0); }
};

} // namespace

// The intact file converts in both modes to bytes pinned here: applied
// (pixels corrected, no opcodes) and recorded (the pixels as demosaiced,
// with FixVignetteRadial and WarpRectilinear opcodes). Its warp has one
// model per plane, as the chromatic-aberration table makes it.
TEST(RafDamagedTables, IntactFileConvertsAsBeforeInBothModes)
{
    struct expected {
        int mode;
        size_t size;
        uint64_t checksum;
    };
    for (const expected e :
         {expected{1, 2206386, 0x163715c0bae3fd83ull}, expected{0, 2206670, 0x52d200418be4905dull}}) {
        SCOPED_TRACE(testing::Message() << "lens mode " << e.mode);
        raw_image_context ctx;
        ASSERT_NO_FATAL_FAILURE(write_and_load(described(), &ctx));
        ASSERT_TRUE(ctx.lens_warp);
        ASSERT_TRUE(ctx.lens_vignette);
        EXPECT_EQ(ctx.lens_warp->model, lens_model_per_plane);
        ASSERT_EQ(process_raw_image(ctx, 0), 0);
        if (e.mode == 1) {
            ASSERT_EQ(apply_lens_corrections(ctx, true, true, true), kv::lens::status_ok);
        }
        std::vector<char> bytes;
        ASSERT_EQ(save(ctx, e.mode, &bytes), 0);
        EXPECT_EQ(bytes.size(), e.size);
        EXPECT_EQ(fnv1a(bytes), e.checksum);
    }
}

// One damaged table each, the other two intact (or a lens frame other than
// the image, the tables' headers following it): refused in both modes with
// the lens line, the pixels untouched and no file written, on one processor
// and on all; the damaged model alone is refused too, and the file
// converts with the corrections neither applied nor recorded. The rows
// cover the table's own values (a vignetting value above the centre's, a
// distortion value beyond any lens, knots crowded or spread by a damaged
// header, colour planes pulled apart), the fitted models (curves that fold,
// reach far outside or scale the centre far up or down, a gain far below
// or above what the table asks for) and the frames (a damaged table on a
// frame larger than the image, a lens curve that folds once the frame is
// smaller than the image).
TEST(RafDamagedTables, EachFailsTheFileWithTheLensLineInBothModes)
{
    struct row {
        const char* what;
        bool vignetting; // the case damages the vignetting table, else the warp's
        std::function<void(raf_description&)> damage;
    };
    const row rows[] = {
        // Red 25 % farther out than green at every radius.
        {"chromatic aberration: red values all 0.3", false,
         [](raf_description& d) {
             for (size_t i = 0; i < 10; ++i)
                 d.chromatic_aberration[ca_red_at + i] = {300000, 1000000};
         }},
        {"chromatic aberration: blue values all -0.3", false,
         [](raf_description& d) {
             for (size_t i = 0; i < 10; ++i)
                 d.chromatic_aberration[ca_blue_at + i] = {-300000, 1000000};
         }},
        // The distortion fit is singular; the colour model refitted on its
        // points puts red and blue at a third of green's radius.
        {"distortion: all radii equal, header numerator 2^31 - 1", false,
         [](raf_description& d) {
             d.distortion[0].num = INT32_MAX;
             for (size_t i = 1; i <= 11; ++i)
                 d.distortion[i] = {5, 10};
         }},
        // Curves that turn back inside the image (k = 0.7238, -4.604, 12.87,
        // -8.131 for the first).
        {"distortion: value at 0.5 over 3", false,
         [](raf_description& d) { d.distortion[distortion_value_at + 5].den = 3; }},
        {"distortion: value at 0.6 over 2", false,
         [](raf_description& d) { d.distortion[distortion_value_at + 6].den = 2; }},
        // The knots crowded round the centre: terms of thousands.
        {"distortion: header numerator 1", false, [](raf_description& d) { d.distortion[0].num = 1; }},
        {"distortion: last value's top byte cleared", false,
         [](raf_description& d) {
             d.distortion[distortion_value_at + 10].num =
                 int32_t(uint32_t(d.distortion[distortion_value_at + 10].num) & 0x00FFFFFFu);
         }},
        // k = 3.699, -43.89, 169.1, -245.8, 117.1: the gain falls to -0.12
        // round r = 0.94, and the corners went black.
        {"vignetting: value at 0.9 over 2", true,
         [](raf_description& d) { d.vignetting[vignetting_value_at + 9].den = 2; }},
        // Terms up to 2e20.
        {"vignetting: header numerator 1", true, [](raf_description& d) { d.vignetting[0].num = 1; }},
        // A gain far below 1, above zero: 0.0013 at the corners, and 0.39
        // round r = 0.95; both darkened the picture there with Success.
        {"vignetting: value at 1.0 over 2", true,
         [](raf_description& d) { d.vignetting[vignetting_value_at + 10].den = 2; }},
        {"vignetting: value at 0.8 over 2", true,
         [](raf_description& d) { d.vignetting[vignetting_value_at + 8].den = 2; }},
        // -240 %: the fit's scale k0 stuck at the floor of its search
        // (0.0015), the picture's centre magnified 670 times.
        {"distortion: value at 0.4 over 2", false,
         [](raf_description& d) { d.distortion[distortion_value_at + 4].den = 2; }},
        // The table asks to darken a ring to 0.56 of its light.
        {"vignetting: a value above the centre's, 180 at 0.6", true,
         [](raf_description& d) {
             d.vignetting[vignetting_value_at + 6] = {180, 1};
         }},
        {"vignetting: a value of zero at 0.7", true,
         [](raf_description& d) {
             d.vignetting[vignetting_value_at + 7] = {0, 1};
         }},
        // A fall-off of two stops (1 + 0.3 r^2 + 3 r^8) whose knots a
        // damaged header keeps within 0.6 of the half-diagonal: the curve
        // guessed beyond them reaches a gain of 180 at the corner, where
        // the table asks for 4.3.
        {"vignetting: header scale 0.6, a gain of 180 at the corner", true,
         [](raf_description& d) {
             d.vignetting[0].num = int32_t(std::lround(0.6 * d.vignetting[0].num));
             for (int i = 0; i <= 10; ++i) {
                 const double r = i / 10.0;
                 d.vignetting[vignetting_value_at + size_t(i)] = {
                     int32_t(std::lround(1e6 * 100 / (1 + 0.3 * r * r + 3 * std::pow(r, 8)))), 1000000};
             }
         }},
        {"vignetting: header ten times, knots out to 10 half-diagonals", true,
         [](raf_description& d) { d.vignetting[0].num *= 10; }},
        {"distortion: a value of 99 % at 0.3", false,
         [](raf_description& d) {
             d.distortion[distortion_value_at + 3] = {99, 1};
         }},
        {"distortion: header at 0.4, knots crowded round the centre", false,
         [](raf_description& d) { d.distortion[0].num = int32_t(std::lround(0.4 * d.distortion[0].num)); }},
        // Values within what a lens gives, whose fitted scale at the centre
        // is 1.49 (the centre shrunk to two thirds) or 0.47 (magnified
        // twice).
        {"distortion: 40 % at 0.3 and -40 % at 0.7, scale 1.49", false,
         [](raf_description& d) {
             d.distortion[distortion_value_at + 3] = {40, 1};
             d.distortion[distortion_value_at + 7] = {-40, 1};
         }},
        {"distortion: 40 % at the corner, scale 0.47", false,
         [](raf_description& d) {
             d.distortion[distortion_value_at + 10] = {40, 1};
         }},
        // Lateral colour values of 1 % and 2 %: the model shifts red 0.8 %
        // of the radius off green everywhere, and blue 0.8 % at the corner.
        {"chromatic aberration: red values all 0.01", false,
         [](raf_description& d) {
             for (size_t i = 0; i < 10; ++i)
                 d.chromatic_aberration[ca_red_at + i] = {10000, 1000000};
         }},
        {"chromatic aberration: blue value at the corner -0.02", false,
         [](raf_description& d) {
             d.chromatic_aberration[ca_blue_at + 9] = {-20000, 1000000};
         }},
        // One value far from its neighbours, each within what a lens
        // gives, at an inner, a middle and the outer radius: the fit
        // follows it to a scale at the centre of 0.861, 0.708 and 0.598.
        {"distortion: -39 % at 0.2", false,
         [](raf_description& d) {
             d.distortion[distortion_value_at + 2] = {-39, 1};
         }},
        {"distortion: +30 % at 0.7", false,
         [](raf_description& d) {
             d.distortion[distortion_value_at + 7] = {30, 1};
         }},
        {"distortion: +30 % at the corner after -2.43 % at 0.9", false,
         [](raf_description& d) {
             d.distortion[distortion_value_at + 10] = {30, 1};
         }},
        // The 0.3 r^2 fall-off with its knots squeezed into the inner half
        // by a damaged header: the curve carried beyond them brightens the
        // corners 2.2 times where the table asks for 1.3.
        {"vignetting: header halved, knots in the inner half", true,
         [](raf_description& d) { d.vignetting[0].num /= 2; }},
        // The frame twice the image: the table of 99 % as above.
        {"frame larger than the image: a value of 99 % at 0.3", false,
         [](raf_description& d) {
             with_frame(d, 1536, 1032);
             d.distortion[distortion_value_at + 3] = {99, 1};
         }},
        // A barrel of 20 % at the frame's corner, on a frame half the
        // image: the curve applied to the pixels turns back beyond the
        // frame, inside the image.
        {"frame smaller than the image: a barrel of 20 %", false,
         [](raf_description& d) {
             with_frame(d, 384, 258);
             for (int32_t i = 0; i <= 10; ++i)
                 d.distortion[distortion_value_at + size_t(i)] = {-200 * i * i, 1000};
         }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        raf_description d = described();
        r.damage(d);
        raw_image_context ctx;
        ASSERT_NO_FATAL_FAILURE(write_and_load(d, &ctx));
        ASSERT_TRUE(ctx.lens_warp) << "the reader fits a model to the table";
        ASSERT_TRUE(ctx.lens_vignette);
        ASSERT_EQ(process_raw_image(ctx, 0), 0);
        const std::vector<uint16_t> before = pixels(ctx);

        // Applied (mode 1), on one processor and on all: refused before
        // anything is corrected.
        for (int cpus : {1, 0}) {
            cpu_count_guard guard(cpus);
            const int status = apply_lens_corrections(ctx, true, true, true);
            EXPECT_EQ(status, kv::lens::status_lens_range) << cpus << " processors";
            EXPECT_EQ(kv::jobs::error_line_text(status).ToStdString(), lens_line);
            EXPECT_TRUE(pixels(ctx) == before);
            // The damaged model alone fails it too.
            EXPECT_EQ(apply_lens_corrections(ctx, !r.vignetting, !r.vignetting, r.vignetting),
                      kv::lens::status_lens_range);
            EXPECT_TRUE(pixels(ctx) == before);
        }

        // Recorded (mode 0): refused before any file is made.
        std::vector<char> bytes;
        std::vector<std::string> left;
        const int status = save(ctx, 0, &bytes, &left);
        EXPECT_EQ(status, kv::lens::status_lens_range);
        EXPECT_EQ(kv::jobs::error_line_text(status).ToStdString(), lens_line);
        EXPECT_TRUE(left.empty()) << left.size() << " files written";
        EXPECT_TRUE(pixels(ctx) == before);
        // Only the damaged model recorded fails it too; with the corrections
        // neither applied nor recorded the file converts.
        dng_save_options o;
        o.distortion_opcode = o.chromatic_aberration_opcode = !r.vignetting;
        o.vignetting_opcode = r.vignetting;
        const temp_folder folder("kv_raf_damaged_tables_");
        wxString path = wxString::FromUTF8((folder.path() + "/one.dng").c_str());
        EXPECT_EQ(write_dng(wxString::FromUTF8("/photos/DSCF0050.RAF"), path, ctx, o), kv::lens::status_lens_range);
        EXPECT_EQ(save(ctx, 2, &bytes), 0);
        EXPECT_FALSE(bytes.empty());
    }
}

namespace {

// The barrel of -3 r^2 % laid out with `knots` knots (11, 8 or 5) on the
// frame whose half-diagonal is `half_diagonal`, the values at the radii in
// `own` replaced by their own.
std::vector<rational> barrel_with_knots(int32_t half_diagonal, int knots,
                                        const std::vector<std::pair<double, double>>& own)
{
    return raf_lens_test::distortion_layout<rational>(half_diagonal, knots, [&own](double r) {
        for (const auto& [at, v] : own)
            if (std::fabs(r - at) < 1e-9)
                return v;
        return -3 * r * r;
    });
}

} // namespace

// A distortion table of eleven, eight or five knots with a jump at its last
// knot, or a spike or a step at the inner knots of five: either side of the
// bound, the reader marks the table it judges damaged, and the file is
// refused in both modes with the lens line and nothing written; the tables
// just inside convert in both modes, as do lenses' curves, strong ones too.
TEST(RafDamagedTables, DistortionJumpsFailTheFileInTablesOfAnyKnots)
{
    struct row {
        const char* what;
        int knots;
        std::vector<std::pair<double, double>> own; // radius, per cent
        bool lens;
    };
    const row rows[] = {
        {"eleven knots: +5.3 % at 1.0 after -2.43 % at 0.9", 11, {{1.0, 5.3}}, true},
        {"eleven knots: +5.7 % at 1.0", 11, {{1.0, 5.7}}, false},
        {"eleven knots: +17 % at 1.0", 11, {{1.0, 17}}, false},
        {"eleven knots: -11.7 % at 1.0", 11, {{1.0, -11.7}}, false},
        {"eight knots: +5.4 % at 1.0 after -2.30 % at 0.875", 8, {{1.0, 5.4}}, true},
        {"eight knots: +5.8 % at 1.0", 8, {{1.0, 5.8}}, false},
        {"eight knots: +27 % at 1.0", 8, {{1.0, 27}}, false},
        {"five knots: +5.9 % at 1.0 after -1.92 % at 0.8", 5, {{1.0, 5.9}}, true},
        {"five knots: +6.4 % at 1.0", 5, {{1.0, 6.4}}, false},
        {"five knots: +30 % at 1.0", 5, {{1.0, 30}}, false},
        {"five knots: +40 % at 1.0", 5, {{1.0, 40}}, false},
        {"five knots: +2.8 % at 0.6", 5, {{0.6, 2.8}}, true},
        {"five knots: +3.1 % at 0.6", 5, {{0.6, 3.1}}, false},
        {"five knots: +10 % at 0.6", 5, {{0.6, 10}}, false},
        {"five knots: +1.9 % at 0.2", 5, {{0.2, 1.9}}, true},
        {"five knots: +5 % at 0.2", 5, {{0.2, 5}}, false},
        {"five knots: -5 % at 0.4", 5, {{0.4, -5}}, false},
        {"five knots: a step of -6.9 % at 0.6 and 0.8", 5, {{0.6, -6.9}, {0.8, -6.9}}, true},
        {"five knots: a step of -7.6 % at 0.6 and 0.8", 5, {{0.6, -7.6}, {0.8, -7.6}}, false},
        {"five knots: a step of -30 % at 0.6 and 0.8", 5, {{0.6, -30}, {0.8, -30}}, false},
    };
    // Lenses' curves, as the rows' own values at every knot: a barrel of
    // 8 %, a mustache, and the strongest lens's barrel and mustache.
    struct lens_curve {
        const char* what;
        double (*percent)(double);
    };
    const lens_curve lenses[] = {
        {"a barrel of 8 %", [](double r) { return -8 * r * r; }},
        {"a mustache of -8 r^2 + 8 r^4", [](double r) { return -8 * r * r + 8 * std::pow(r, 4); }},
        {"a barrel of 20 %", [](double r) { return -20 * r * r; }},
        {"a mustache of -20 r^2 + 20 r^4", [](double r) { return -20 * r * r + 20 * std::pow(r, 4); }},
    };
    std::vector<row> all(std::begin(rows), std::end(rows));
    for (const lens_curve& c : lenses) {
        for (const int knots : {11, 8, 5}) {
            row r{c.what, knots, {}, true};
            for (int i = 1; i <= (knots == 11 ? 10 : knots); ++i) {
                const double at = knots == 11 ? i / 10.0 : double(i) / knots;
                r.own.push_back({at, c.percent(at)});
            }
            all.push_back(r);
        }
    }
    for (const row& r : all) {
        SCOPED_TRACE(testing::Message() << r.what << ", " << r.knots << " knots");
        raf_description d = described();
        d.distortion = barrel_with_knots(d.distortion[0].num, r.knots, r.own);
        raw_image_context ctx;
        ASSERT_NO_FATAL_FAILURE(write_and_load(d, &ctx));
        ASSERT_TRUE(ctx.lens_warp) << "the reader fits a model to the table";
        // The reader's judgement of the table.
        EXPECT_EQ(ctx.lens_warp->table_damaged, r.lens ? 0 : 1);
        ASSERT_EQ(process_raw_image(ctx, 0), 0);
        const std::vector<uint16_t> before = pixels(ctx);

        // Recorded (mode 0), before the pixels are corrected.
        std::vector<char> bytes;
        std::vector<std::string> left;
        int status = save(ctx, 0, &bytes, &left);
        if (r.lens) {
            EXPECT_EQ(status, 0);
            EXPECT_FALSE(bytes.empty());
        } else {
            EXPECT_EQ(status, kv::lens::status_lens_range);
            EXPECT_EQ(kv::jobs::error_line_text(status).ToStdString(), lens_line);
            EXPECT_TRUE(left.empty()) << left.size() << " files written";
        }

        // Applied (mode 1).
        status = apply_lens_corrections(ctx, true, true, true);
        if (r.lens) {
            EXPECT_EQ(status, kv::lens::status_ok);
            EXPECT_EQ(save(ctx, 1, &bytes), 0);
            EXPECT_FALSE(bytes.empty());
        } else {
            EXPECT_EQ(status, kv::lens::status_lens_range);
            EXPECT_EQ(kv::jobs::error_line_text(status).ToStdString(), lens_line);
            EXPECT_TRUE(pixels(ctx) == before);
        }
    }
}
