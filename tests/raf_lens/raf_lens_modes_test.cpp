// One verdict on a file's lens models in both lens modes: the lens stage,
// which applies the corrections to the pixels (lens mode 1), and the save
// stage's check, which the job runner makes before the corrections are
// recorded as DNG opcodes (lens mode 0). Models fitted by the reader to
// lens tables, intact and damaged, on images whose lens frame is their own
// size, larger or smaller, go through both, and hand-made models carry the
// reader's marks.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "dng/write_dng.h"
#include "lens/lens.h"
#include "lens/tests/lens_test_images.h"
#include "raw/lens_model_check.h"
#include "raw/lens_models.h"
#include "raw/lens_params.h"
#include "raw/raw_image_context.h"
#include "tests/raf_lens/distortion_layouts.h"
#include "tests/support/distortion_curves.h"

namespace {

constexpr uint32_t image_width = 120, image_height = 80;

// A context holding a gradient image of image_width x image_height and a
// lens frame of fw x fh.
void fill(raw_image_context& ctx, uint32_t fw, uint32_t fh)
{
    lens_test::fill_gradient_context(ctx, image_width, image_height);
    ctx.frame_width = fw;
    ctx.frame_height = fh;
}

// Eleven values at the radii 0, 0.1 .. 1.0 of the frame's half-diagonal.
using curve = std::function<double(double)>;
struct lens_tables {
    curve distortion; // per cent
    curve red, blue;  // lateral colour, fractions of the radius
    curve vignetting; // per cent of the centre's brightness
    std::function<void(std::vector<lens_rational>&, std::vector<lens_rational>&)> damage; // distortion, vignetting
    int distortion_knots = 11; // 11 at the radii 0, 0.1 .. 1.0; 9, 8 or 5 at the centre and the ninths, ...
};

std::vector<lens_rational> layout23(int32_t header, const curve& values)
{
    return raf_lens_test::distortion_layout<lens_rational>(header, 11, values);
}

// The reader's handlers on the tables, as one sub-directory walk makes them.
void read_tables(raw_image_context& ctx, const lens_tables& t)
{
    const auto fw = double(ctx.frame_width), fh = double(ctx.frame_height);
    const int32_t header = int32_t(std::floor(std::sqrt(fw * fw + fh * fh))) / 2;
    std::vector<lens_rational> distortion =
        raf_lens_test::distortion_layout<lens_rational>(header, t.distortion_knots, t.distortion);
    std::vector<lens_rational> vignetting = layout23(header, t.vignetting);
    if (t.damage)
        t.damage(distortion, vignetting);
    std::vector<lens_rational> ca{{header, 10}};
    for (int32_t i = 1; i <= 10; ++i)
        ca.push_back({i, 10});
    for (const curve* c : {&t.red, &t.blue})
        for (int i = 1; i <= 10; ++i)
            ca.push_back({int32_t(std::lround((*c)(i / 10.0) * 1e6)), 1000000});
    lens_fit_state st;
    fit_distortion_params(&ctx, 10, uint32_t(distortion.size()), distortion.data(), &st);
    read_ca_params(&ctx, 10, 31, ca.data(), &st);
    fit_vignetting_params(&ctx, 10, 23, vignetting.data(), &st);
    build_ca_warp_model(&ctx, &st);
}

// The verdicts of the two modes on ctx: the lens stage's status and the
// save stage's check with the three corrections recorded.
struct verdicts {
    int applied, recorded;
};
verdicts both_modes(raw_image_context& ctx)
{
    dng_save_options o;
    o.distortion_opcode = o.chromatic_aberration_opcode = o.vignetting_opcode = true;
    const int recorded = check_recorded_lens_models(ctx, o);
    return {apply_lens_corrections(ctx, true, true, true), recorded};
}

struct frame {
    const char* what;
    uint32_t width, height;
};
const frame frames[] = {
    {"the image's own frame", image_width, image_height},
    {"a frame larger than the image", 150, 100},
    {"a frame smaller than the image", 108, 72},
};

const curve none = [](double) { return 0.0; };
const curve no_falloff = [](double) { return 100.0; };
const curve barrel = [](double r) { return -3 * r * r; };
const curve falloff = [](double r) { return 100 / (1 + 0.3 * r * r); };

// Lateral colour stored as a r^p at the radii 0.1 .. 1.0 that the model
// turns into a shift of `shift` of the radius at the corner: the model
// shifts a plane by 0.5 (g c + the mean of c) at a knot of value c, g = 2/3
// for a table whose header is the frame's half-diagonal.
curve lateral_colour(double shift, double p)
{
    double mean = 0.0;
    for (int i = 1; i <= 10; ++i)
        mean += std::pow(i / 10.0, p) / 10;
    const double a = 2 * shift / (2.0 / 3.0 + mean);
    return [a, p](double r) { return a * std::pow(r, p); };
}

// A distortion (vignetting) table's value at tenths of the radius set to
// `value`.
std::function<void(std::vector<lens_rational>&, std::vector<lens_rational>&)> distortion_value(int tenths, double value)
{
    return [tenths, value](std::vector<lens_rational>& d, std::vector<lens_rational>&) {
        d[size_t(12 + tenths)] = {int32_t(std::lround(value * 1e6)), 1000000};
    };
}

} // namespace

// Lens tables of lenses, strong ones too, convert in both modes whatever
// the frame.
TEST(RafLensModes, TablesOfLensesConvertInBothModes)
{
    struct row {
        const char* what;
        lens_tables t;
    };
    const row rows[] = {
        {"a barrel of 3 %, a 0.3 r^2 fall-off",
         {[](double r) { return -3 * r * r; }, none, none, [](double r) { return 100 / (1 + 0.3 * r * r); }, nullptr}},
        {"a barrel of 20 %", {[](double r) { return -20 * r * r; }, none, none, no_falloff, nullptr}},
        {"a pincushion of 20 %", {[](double r) { return 20 * r * r; }, none, none, no_falloff, nullptr}},
        {"a wavy curve", {[](double r) { return -6 * r * r + 5 * std::pow(r, 4); }, none, none, no_falloff, nullptr}},
        {"lateral colour of 0.3 % each way",
         {[](double r) { return -3 * r * r; }, [](double r) { return 0.003 * r * r; },
          [](double r) { return -0.003 * r * r; }, no_falloff, nullptr}},
        {"a fall-off of 4 stops",
         {none, none, none, [](double r) { return 100 / (1 + 15 * std::pow(r, 4)); }, nullptr}},
        {"a mustache of -20 r^2 + 20 r^4",
         {[](double r) { return -20 * r * r + 20 * std::pow(r, 4); }, none, none, no_falloff, nullptr}},
        {"a pincushion of 20 % growing like r^6",
         {[](double r) { return 20 * std::pow(r, 6); }, none, none, no_falloff, nullptr}},
    };
    for (const frame& f : frames) {
        for (const row& r : rows) {
            SCOPED_TRACE(testing::Message() << r.what << ", " << f.what);
            raw_image_context ctx;
            fill(ctx, f.width, f.height);
            read_tables(ctx, r.t);
            const verdicts v = both_modes(ctx);
            EXPECT_EQ(v.applied, kv::lens::status_ok);
            EXPECT_EQ(v.recorded, 0);
        }
    }
}

// Distortion curves of lenses, in tables of eleven, nine, eight and five
// knots, convert in both modes whatever the frame: barrels to 8 % and
// pincushions to 5 %, with an r^4 term too, four mustaches, and the
// strongest rectilinear lenses' curves (20 % at the corner). Curves no lens
// gives are refused in both: a fisheye's taken for rectilinear, and 40 %
// at the corner growing like r^6.
TEST(RafLensModes, DistortionCurvesOfLensesConvertInEveryLayout)
{
    for (const frame& f : frames) {
        for (const int knots : {11, 9, 8, 5}) {
            for (const kv::test_support::distortion_curve& r : kv::test_support::distortion_curves()) {
                SCOPED_TRACE(testing::Message() << r.what << ", " << knots << " knots, " << f.what);
                raw_image_context ctx;
                fill(ctx, f.width, f.height);
                lens_tables t{r.percent, none, none, falloff, nullptr};
                t.distortion_knots = knots;
                read_tables(ctx, t);
                ASSERT_TRUE(ctx.lens_warp);
                EXPECT_EQ(ctx.lens_warp->table_damaged, r.lens ? 0 : 1);
                const verdicts v = both_modes(ctx);
                EXPECT_EQ(v.applied, r.lens ? kv::lens::status_ok : kv::lens::status_lens_range);
                EXPECT_EQ(v.recorded, r.lens ? 0 : kv::lens::status_lens_range);
            }
        }
    }
}

// Lateral colour of a strong lens, red and blue 0.3 % of the radius off
// green at the corner and half as much again, each way, growing linearly
// or like r^2, r^3 or r^5 towards the corner (stored values up to 0.0101),
// converts in both modes whatever the frame; twice as strong as the
// strongest lens (0.7 %) is refused in both.
TEST(RafLensModes, LateralColourOfEveryGrowthConvertsInBothModes)
{
    ASSERT_EQ(kv::lens_check::max_lateral_colour_shift, 0.006);
    for (const frame& f : frames) {
        for (const double p : {1.0, 2.0, 3.0, 5.0}) {
            for (const double shift : {0.003, 0.0045, 0.007}) {
                for (const int sign : {1, -1}) {
                    SCOPED_TRACE(testing::Message() << "red " << sign * shift << ", blue " << -sign * shift
                                                    << " at the corner, growing like r^" << p << ", " << f.what);
                    const curve red = lateral_colour(sign * shift, p), blue = lateral_colour(-sign * shift, p);
                    raw_image_context ctx;
                    fill(ctx, f.width, f.height);
                    read_tables(ctx, {barrel, red, blue, falloff, nullptr});
                    ASSERT_TRUE(ctx.lens_warp);
                    const bool lens = shift < 0.006;
                    EXPECT_EQ(ctx.lens_warp->table_damaged, lens ? 0 : 1);
                    const verdicts v = both_modes(ctx);
                    EXPECT_EQ(v.applied, lens ? kv::lens::status_ok : kv::lens::status_lens_range);
                    EXPECT_EQ(v.recorded, lens ? 0 : kv::lens::status_lens_range);
                }
            }
        }
    }
}

// A table whose every value is a lens's but one far from its neighbours,
// at an inner, a middle or the outer radius, magnifies or shrinks the
// picture's centre by up to two fifths through the fitted curve; a
// vignetting table whose knots a damaged header squeezes into the inner
// half brightens the corners far beyond what it asks. Both are refused in
// both modes whatever the frame.
TEST(RafLensModes, SpikesAndSqueezedTablesAreRefusedInBothModes)
{
    struct row {
        const char* what;
        std::function<void(std::vector<lens_rational>&, std::vector<lens_rational>&)> damage;
    };
    const row rows[] = {
        {"distortion: -39 % at 0.2", distortion_value(2, -39)},
        {"distortion: +20 % at 0.3", distortion_value(3, 20)},
        {"distortion: 143 times its neighbours at 0.3", distortion_value(3, -0.27 * 143)},
        {"distortion: +30 % at 0.7", distortion_value(7, 30)},
        {"distortion: -30 % at 0.9", distortion_value(9, -30)},
        {"distortion: +30 % at the corner", distortion_value(10, 30)},
        {"distortion: +17 % at the corner after -2.43 % at 0.9", distortion_value(10, 17)},
        {"distortion: -11.7 % at the corner", distortion_value(10, -11.7)},
        {"vignetting: knots squeezed into the inner half",
         [](std::vector<lens_rational>&, std::vector<lens_rational>& v) { v[0].num /= 2; }},
    };
    for (const frame& f : frames) {
        for (const row& r : rows) {
            SCOPED_TRACE(testing::Message() << r.what << ", " << f.what);
            raw_image_context ctx;
            fill(ctx, f.width, f.height);
            read_tables(ctx, {barrel, none, none, falloff, r.damage});
            const verdicts v = both_modes(ctx);
            EXPECT_EQ(v.applied, kv::lens::status_lens_range);
            EXPECT_EQ(v.recorded, kv::lens::status_lens_range);
        }
    }
}

// One value of a lens's tables damaged, at every radius, in many ways: the
// two modes reach the same verdict on every file and every frame.
TEST(RafLensModes, DamagedTablesGetOneVerdictInBothModes)
{
    const lens_tables lens = {[](double r) { return -3 * r * r; }, [](double r) { return 0.0004 * r * r; },
                              [](double r) { return -0.0003 * r * r; },
                              [](double r) { return 100 / (1 + 0.3 * r * r); }, nullptr};
    // A value's denominator divided, its sign flipped, or a value of its own.
    struct change {
        const char* what;
        int32_t divisor, sign;
        bool own;
        int32_t value;
        lens_rational of(lens_rational v) const
        {
            return own ? lens_rational{value, 1} : lens_rational{sign * v.num, v.den / divisor};
        }
    };
    const change changes[] = {
        {"over 2", 2, 1, false, 0},   {"over 3", 3, 1, false, 0},
        {"over 13", 13, 1, false, 0}, {"sign flipped", 1, -1, false, 0},
        {"99", 1, 1, true, 99},       {"-60", 1, 1, true, -60},
        {"35", 1, 1, true, 35},       {"-35", 1, 1, true, -35},
        {"180", 1, 1, true, 180},     {"0", 1, 1, true, 0},
    };
    int refused = 0, converted = 0;
    for (const frame& f : frames) {
        for (const bool vignetting : {false, true}) {
            for (size_t at = 12; at <= 22; ++at) {
                for (const change& c : changes) {
                    SCOPED_TRACE(testing::Message() << (vignetting ? "vignetting" : "distortion") << " value at "
                                                    << (at - 12) / 10.0 << " " << c.what << ", " << f.what);
                    lens_tables t = lens;
                    t.damage = [&, at](std::vector<lens_rational>& d, std::vector<lens_rational>& v) {
                        std::vector<lens_rational>& table = vignetting ? v : d;
                        table[at] = c.of(table[at]);
                    };
                    raw_image_context ctx;
                    fill(ctx, f.width, f.height);
                    read_tables(ctx, t);
                    const verdicts v = both_modes(ctx);
                    EXPECT_TRUE(v.applied == kv::lens::status_ok || v.applied == kv::lens::status_lens_range)
                        << v.applied;
                    EXPECT_EQ(v.applied == kv::lens::status_ok, v.recorded == 0) << v.applied << " " << v.recorded;
                    ++(v.recorded == 0 ? converted : refused);
                }
            }
        }
    }
    // Both kinds of verdict occur: the rows test the agreement.
    EXPECT_GT(refused, 100);
    EXPECT_GT(converted, 50);
}

// The reader's marks refuse a model in both modes whatever its terms: a
// table no lens gives, or a distortion scale the fit's search did not
// find, at the bottom or the top of its range. The same terms unmarked
// convert, except where the terms alone are refused too.
TEST(RafLensModes, ModelsTheReaderMarkedAreRefusedInBothModes)
{
    struct row {
        const char* what;
        double k[4];
        bool scale_unsolved, table_damaged;
        int status;
    };
    const row rows[] = {
        {"a barrel", {1.0, -0.03, 0, 0}, false, false, kv::lens::status_ok},
        {"a barrel, its scale unsolved", {1.0, -0.03, 0, 0}, true, false, kv::lens::status_lens_range},
        {"a barrel, its table damaged", {1.0, -0.03, 0, 0}, false, true, kv::lens::status_lens_range},
        // A search stuck at its top end: marked, and beyond the centre-scale
        // bound too.
        {"a scale unsolved at the top end",
         {1.99951, -5.2577, 7.4997, -3.3085},
         true,
         false,
         kv::lens::status_lens_range},
        {"a scale unsolved at the floor", {0.00149, 4.03, -4.23, 1.32}, true, false, kv::lens::status_lens_range},
    };
    for (const row& r : rows) {
        for (const frame& f : frames) {
            SCOPED_TRACE(testing::Message() << r.what << ", " << f.what);
            raw_image_context ctx;
            fill(ctx, f.width, f.height);
            auto* m = static_cast<lens_warp_model*>(std::calloc(1, sizeof(lens_warp_model)));
            m->model = lens_model_single;
            m->projection = lens_projection_rectilinear;
            for (int i = 0; i < 4; ++i)
                m->radial[0][i] = r.k[i];
            m->center_x = m->center_y = 0.5;
            m->scale_unsolved = r.scale_unsolved;
            m->table_damaged = r.table_damaged;
            ctx.lens_warp.reset(m);
            const verdicts v = both_modes(ctx);
            EXPECT_EQ(v.applied, r.status);
            EXPECT_EQ(v.recorded, r.status == kv::lens::status_ok ? 0 : kv::lens::status_lens_range);
        }
    }
    // A vignetting model marked damaged, its gain that of a lens.
    raw_image_context ctx;
    fill(ctx, image_width, image_height);
    auto* v = static_cast<lens_vignette_model*>(std::calloc(1, sizeof(lens_vignette_model)));
    v->k[0] = 0.3;
    v->center_x = v->center_y = 0.5;
    v->table_gain = 1.3;
    v->table_damaged = 1;
    ctx.lens_vignette.reset(v);
    const verdicts marked = both_modes(ctx);
    EXPECT_EQ(marked.applied, kv::lens::status_lens_range);
    EXPECT_EQ(marked.recorded, kv::lens::status_lens_range);
    ctx.lens_vignette->table_damaged = 0;
    const verdicts unmarked = both_modes(ctx);
    EXPECT_EQ(unmarked.applied, kv::lens::status_ok);
    EXPECT_EQ(unmarked.recorded, 0);
}
