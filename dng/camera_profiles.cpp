#include "dng/camera_profiles.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <strings.h>

#include "dng/dng_status.h"
#include "platform/dngsdk/dng_camera_profile_io.h"
#include "platform/dngsdk/dng_negative.h"
#include "platform/dngsdk/dng_stream.h"
#include "raw/raw_image_context.h"

namespace {

enum class exposure_rule : uint8_t {
    fixed_dr,     // a, b, c by DR; shadow 1
    standard_iso, // ISO exactly 100: a; else DR step b
    step_low_iso, // ISO 100 or less: a; else DR step b; then adders p, q
    bias_low_iso, // ISO 100 or less: a; else bias DR; then adders p, q
    gfx,          // offset − step above ISO 25600, + 0.07
    dr_three,     // a; DR 200 b (1/2); DR 400 c (1/4)
    fixed_zero,   // E 0, shadow 1
    finepix,
    standard, // the default rule
};

struct model_row {
    const char* pattern;
    const char* adobe; // types 0 and 3
    profile_family first_family;
    const char* first; // type 1
    profile_family second_family;
    const char* second; // type 2 and others
    uint16_t sharpness, noise;
    uint16_t r, g, b;
    exposure_rule rule;
    double a, b_, c, p, q;
};

using pf = profile_family;
using er = exposure_rule;
constexpr pf F1 = pf::first_version;
constexpr pf F2 = pf::second_version;
constexpr pf AD = pf::adobe;

// In match order: a longer name comes before any name it begins with.
const model_row model_rows[] = {
    {"X-T200", "A1", F2, "X-T200", F2, "X-T200", 133, 100, 522, 256, 413, er::fixed_dr, -0.15, 0.85, 1.85, 0, 0},
    {"X-T20", "A2", F1, "X-T20", F2, "X-T20", 190, 100, 690, 302, 501, er::standard_iso, -0.85, 0.15, 0, 0, 0},
    {"X-E3", "A2", F1, "X-T20", F2, "X-E3", 190, 100, 690, 302, 501, er::standard_iso, -0.85, 0.15, 0, 0, 0},
    {"X100V", "A3", F2, "X100V", F2, "X100V", 110, 100, 627, 302, 475, er::bias_low_iso, -0.93, 0, 0, 1.30, 0.30},
    {"X100F", "A2", F1, "X100F", F2, "X100F", 190, 100, 673, 302, 499, er::standard_iso, -0.85, 0.15, 0, 0, 0},
    {"X-Pro3", "A3", F2, "X-Pro3", F2, "X-Pro3", 110, 100, 627, 302, 475, er::bias_low_iso, -0.93, 0, 0, 1.76, 0.76},
    {"X-T30", "A4", F2, "X-T30", F2, "X-T30", 190, 100, 627, 302, 475, er::step_low_iso, -0.88, 0.12, 0, 1.77, 0.77},
    {"X-T4", "A5", F2, "X-T4", F2, "X-T4", 110, 100, 627, 302, 475, er::bias_low_iso, -0.93, 0, 0, 1.57, 0.57},
    {"X-T3", "A6", F2, "X-T3", F2, "X-T3", 190, 100, 627, 302, 475, er::step_low_iso, -0.93, 0.07, 0, 1.71, 0.71},
    // X-H1: as X-T20, then its own ISO adders (see high_iso_xh1).
    {"X-H1", "A2", F1, "X-T2", F2, "X-H1", 190, 100, 659, 302, 509, er::standard_iso, -0.85, 0.15, 0, 0, 0},
    {"X-T2", "A2", F1, "X-T2", F2, "X-T2", 190, 100, 659, 302, 509, er::standard_iso, -0.85, 0.15, 0, 0, 0},
    {"X-Pro2", "A2", F1, "X-Pro2", F2, "X-Pro2", 190, 100, 659, 302, 509, er::standard_iso, -0.85, 0.15, 0, 0, 0},
    {"GFX 50S", "A7", F1, "GFX 50S", F2, "GFX 50S", 190, 100, 567, 302, 440, er::gfx, 1.00, 0, 0, 0, 0},
    {"GFX 100", "A8", F1, "GFX 50S", F2, "GFX 100", 190, 100, 605, 302, 478, er::gfx, 0.00, 0, 0, 0, 0},
    {"GFX 50R", "A7", F1, "GFX 50S", F2, "GFX 50R", 190, 100, 566, 302, 440, er::gfx, 1.01, 0, 0, 0, 0},
    {"X-E2S", "A9", F1, "X-E2S", F2, "X-E2S", 133, 100, 648, 302, 416, er::standard, 0, 0, 0, 0, 0},
    {"X-A7", "A1", F1, "X-A3", F2, "X-A7", 133, 100, 550, 256, 396, er::fixed_dr, -0.15, 0.85, 1.85, 0, 0},
    {"XF10", "A10", F1, "X-A3", F2, "XF10", 190, 100, 547, 256, 384, er::fixed_dr, -0.25, 0.75, 1.75, 0, 0},
    {"X-T100", "A10", F1, "X-A3", F2, "X-T100", 190, 100, 547, 256, 384, er::fixed_dr, -0.25, 0.75, 1.75, 0, 0},
    {"X-A5", "A10", F1, "X-A3", F2, "X-A5", 190, 100, 547, 256, 384, er::fixed_dr, -0.25, 0.75, 1.75, 0, 0},
    {"X-T1", "A11", F1, "X-T1", F2, "X-T1", 133, 100, 662, 302, 394, er::standard, 0, 0, 0, 0, 0},
    {"X-E2", "A11", F1, "X-E2", F2, "X-E2", 133, 100, 662, 302, 394, er::standard, 0, 0, 0, 0, 0},
    {"X70", "A12", F1, "X70", F2, "X70", 125, 100, 671, 302, 397, er::standard, 0, 0, 0, 0, 0},
    {"X100T", "A13", F1, "X100T", F2, "X100T", 133, 100, 667, 302, 390, er::standard, 0, 0, 0, 0, 0},
    {"X100S", "A13", F1, "X100S", F2, "X100S", 133, 100, 667, 302, 390, er::standard, 0, 0, 0, 0, 0},
    {"X-M1", "A14", F1, "X-M1", F2, "X-M1", 190, 100, 648, 302, 453, er::standard, 0, 0, 0, 0, 0},
    {"X-E1", "A15", F1, "X-E1", F2, "X-Pro1", 190, 100, 648, 302, 453, er::standard, 0, 0, 0, 0, 0},
    {"X-Pro1", "A15", F1, "X-Pro1", F2, "X-Pro1", 190, 100, 648, 302, 453, er::standard, 0, 0, 0, 0, 0},
    {"X-A10", "A16", AD, "A16", F2, "X-A3", 190, 100, 467, 256, 479, er::dr_three, -0.10, 1.00, 1.90, 0, 0},
    {"X-A20", "A16", AD, "A16", F2, "X-A5", 190, 100, 467, 256, 479, er::dr_three, -0.10, 1.00, 1.90, 0, 0},
    {"X-A3", "A17", F1, "X-A3", F2, "X-A3", 190, 100, 522, 256, 406, er::dr_three, -0.10, 0.90, 1.90, 0, 0},
    {"X-A2", "A18", F1, "X-A2", F2, "X-A2", 190, 100, 675, 302, 468, er::standard, 0, 0, 0, 0, 0},
    {"X-A1", "A19", F1, "X-A1", F2, "X-A1", 190, 100, 594, 302, 466, er::standard, 0, 0, 0, 0, 0},
    {"FinePix X100", "A20", F1, "X100", F1, "X100", 125, 100, 0, 0, 0, er::finepix, 0, 0, 0, 0, 0},
    {"XQ2", "A21", AD, "A21", F2, "XQ2", 200, 300, 620, 302, 555, er::fixed_zero, 0, 0, 0, 0, 0},
    {"XQ1", "A21", AD, "A21", F2, "XQ1", 200, 300, 622, 302, 534, er::fixed_zero, 0, 0, 0, 0, 0},
    {"X30", "A22", AD, "A22", F2, "X30", 200, 300, 572, 302, 572, er::fixed_zero, 0, 0, 0, 0, 0},
    {"X20", "A23", AD, "A23", F2, "X20", 200, 300, 633, 302, 496, er::fixed_zero, 0, 0, 0, 0, 0},
};

// A model no pattern matches.
const model_row unmatched_row = {"", "A11", F1, "X-E2", F2, "X-E2", 133, 100, 0, 0, 0, er::standard, 0, 0, 0, 0, 0};

const model_row& row_for(const char* model)
{
    for (const model_row& row : model_rows)
        if (strncasecmp(model, row.pattern, std::strlen(row.pattern)) == 0)
            return row;
    return unmatched_row;
}

constexpr uint32_t shadow_one = 32768;
constexpr uint32_t shadow_den = 1073741824; // 2^30
constexpr uint32_t shadow_half = 536870912;
constexpr uint32_t shadow_quarter = 268435456;
constexpr uint32_t shadow_eighth = 134217728;

void set(model_baseline& v, double e, uint32_t n, uint32_t d)
{
    v.exposure = e;
    v.shadow_n = n;
    v.shadow_d = d;
}
void set_one(model_baseline& v, double e)
{
    set(v, e, shadow_one, shadow_one);
}

// DR 200 → 1 + s (1/2); DR 400 → 2 + s (1/4); any other → s (1).
void dr_step(model_baseline& v, uint16_t dr, double s)
{
    if (dr == 200)
        set(v, 1.0 + s, shadow_half, shadow_den);
    else if (dr == 400)
        set(v, 2.0 + s, shadow_quarter, shadow_den);
    else
        set_one(v, s);
}

void default_rule(model_baseline& v, uint16_t iso, uint16_t dr)
{
    if (iso <= 3199)
        return dr_step(v, dr, 0.15);
    const uint32_t dr400 = 296582080, dr200 = 593164160;
    switch (iso) {
    case 3200:
        return dr == 400   ? set(v, 2.01, dr400, shadow_den)
               : dr == 200 ? set(v, 1.01, dr200, shadow_den)
                           : set(v, 0.51, 838860800, shadow_den);
    case 4000:
        return dr == 400   ? set(v, 2.01, dr400, shadow_den)
               : dr == 200 ? set(v, 1.33, dr200, shadow_den)
                           : set(v, 0.83, 699027402, shadow_den);
    case 5000:
        return dr == 400   ? set(v, 2.01, dr400, shadow_den)
               : dr == 200 ? set(v, 1.65, dr200, shadow_den)
                           : set(v, 1.15, 559204742, shadow_den);
    case 6400:
        return dr == 400 ? set(v, 2.01, dr400, shadow_den) : set(v, 1.51, 419430400, shadow_den);
    default:
        return set(v, 0.0, 0, 0);
    }
}

void finepix_rule(model_baseline& v, uint16_t iso)
{
    if (iso <= 3199)
        return set_one(v, 0.0);
    switch (iso) {
    case 3200:
        return set(v, 1.00, shadow_half, shadow_den);
    case 4000:
        return set(v, 1.33, 447320844, shadow_den);
    case 5000:
        return set(v, 1.66, 357878150, shadow_den);
    case 6400:
        return set(v, 2.00, shadow_quarter, shadow_den);
    default:
        return set(v, 0.0, 0, 0);
    }
}

double high_iso_adder(uint16_t iso, double p, double q)
{
    if (iso == 51200)
        return p;
    if (iso >= 25600)
        return q;
    return 0.0;
}

} // namespace

const embedded_camera_profile* find_embedded_profile(profile_family family, std::string_view key)
{
    for (const embedded_camera_profile& p : embedded_camera_profiles)
        if (p.family == family && key == p.key)
            return &p;
    return nullptr;
}

profile_choice choose_camera_profile(const char* model, int profile_type)
{
    const model_row& row = row_for(model ? model : "");
    if (profile_type == camera_profile_type_adobe || profile_type == camera_profile_type_adobe_keep_xmp)
        return {pf::adobe, row.adobe};
    if (profile_type == camera_profile_type_first)
        return {row.first_family, row.first};
    return {row.second_family, row.second};
}

model_baseline model_baseline_values(const raw_image_context& ctx)
{
    const model_row& row = row_for(ctx.model);
    model_baseline v;
    v.sharpness = row.sharpness;
    v.noise = row.noise;
    v.reference[0] = row.r;
    v.reference[1] = row.g;
    v.reference[2] = row.b;
    const uint16_t iso = ctx.iso, dr = ctx.dynamic_range;
    const double bias = ctx.raw_exposure_bias;
    switch (row.rule) {
    case er::fixed_dr:
        set_one(v, dr == 200 ? row.b_ : dr == 400 ? row.c : row.a);
        break;
    case er::standard_iso:
        if (iso == 100)
            set_one(v, row.a);
        else
            dr_step(v, dr, row.b_);
        if (std::strncmp(row.pattern, "X-H1", 4) == 0)
            v.exposure += iso == 51200 ? 1.36 : iso >= 25600 ? 0.27 : iso >= 12800 ? 0.07 : -0.03;
        break;
    case er::step_low_iso:
    case er::bias_low_iso:
        if (iso <= 100) {
            set_one(v, row.a);
            break;
        }
        if (row.rule == er::step_low_iso)
            dr_step(v, dr, row.b_);
        else if (dr == 200 && bias < -1.0)
            set(v, 1.07, shadow_half, shadow_den);
        else if (dr == 400 && bias < -2.0)
            set(v, 2.07, shadow_quarter, shadow_den);
        else if (dr == 800 && bias < -3.0)
            set(v, 3.07, shadow_eighth, shadow_den);
        else
            set_one(v, 0.07);
        v.exposure += high_iso_adder(iso, row.p, row.q);
        break;
    case er::gfx: {
        const double offset = ctx.exposure_offset;
        const double o = iso > 25600 ? offset - row.a : offset;
        v.exposure = o + 0.07;
        if (iso <= 200 || (dr != 200 && dr != 400)) {
            v.shadow_n = v.shadow_d = shadow_one;
        } else {
            v.shadow_n = dr == 200 ? shadow_half : shadow_quarter;
            v.shadow_d = shadow_den;
        }
        break;
    }
    case er::dr_three:
        if (dr == 200)
            set(v, row.b_, shadow_half, shadow_den);
        else if (dr == 400)
            set(v, row.c, shadow_quarter, shadow_den);
        else
            set_one(v, row.a);
        break;
    case er::fixed_zero:
        set_one(v, 0.0);
        break;
    case er::finepix:
        finepix_rule(v, iso);
        break;
    case er::standard:
        default_rule(v, iso, dr);
        break;
    }
    return v;
}

namespace {

uint32_t choice_value(int choice, uint32_t model_value, const uint32_t (&steps)[5])
{
    if (choice <= 0)
        return 0;
    if (choice == 1)
        return model_value;
    return steps[choice >= 6 ? 4 : choice - 2];
}

double round_to(double v, double unit)
{
    return std::round(v * unit) / unit;
}

} // namespace

void apply_model_baseline(dng_negative& negative, const model_baseline& v, const float wb_d65[3], int sharpness_choice,
                          int noise_choice)
{
    if (v.reference[0] > 0 && v.reference[1] > 0 && v.reference[2] > 0 && wb_d65[0] > 0 && wb_d65[1] > 0 &&
        wb_d65[2] > 0) {
        dng_matrix m(3, 3);
        for (uint32_t i = 0; i < 3; ++i)
            m[i][i] = round_to(float(v.reference[i]) / wb_d65[i], 10000.0);
        negative.set_camera_calibration_signature("com.adobe");
        negative.set_camera_calibration1(m);
        negative.set_camera_calibration2(m);
    }
    dng_vector balance(3);
    balance[0] = balance[1] = balance[2] = 1.0;
    negative.set_analog_balance(balance);
    negative.set_baseline_exposure(v.exposure);
    if (v.shadow_d != 0 && v.shadow_n != 0 && v.shadow_n <= v.shadow_d)
        negative.set_shadow_scale(dng_urational(v.shadow_n, v.shadow_d));
    static const uint32_t sharpness_steps[5] = {100, 125, 150, 175, 200};
    static const uint32_t noise_steps[5] = {50, 75, 100, 200, 300};
    negative.set_baseline_sharpness(choice_value(sharpness_choice, v.sharpness, sharpness_steps) / 100.0);
    negative.set_baseline_noise(choice_value(noise_choice, v.noise, noise_steps) / 100.0);
}

int install_camera_profile(dng_negative& negative, const uint8_t* data, uint32_t size)
{
    auto stream = std::make_unique<dng_memory_stream>();
    if (size)
        stream->put(data, size);
    stream->flush();
    auto profile = std::make_unique<dng_camera_profile>();
    bool ok = false;
    try {
        ok = dng_parse_camera_profile(*stream, *profile);
    } catch (const dng_exception& e) {
        if (e.error_code() == dng_error_memory)
            throw;
        ok = false; // a profile cut short
    }
    stream.reset();
    if (!ok || !profile->is_valid(3))
        return dng_status_profile;
    profile->calibration_signature = "com.adobe";
    const std::string name = profile->name;
    negative.add_profile(std::move(profile));
    negative.set_as_shot_profile_name(name);
    return dng_status_ok;
}
