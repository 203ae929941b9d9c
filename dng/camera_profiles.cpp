/*
 * Derives per-camera DNG settings and writes them into a dng_negative. Each entry point looks up
 * the model's camera_row through camera_for. choose_camera_profile picks a profile family and key,
 * and model_baseline_values turns the row's exposure rule plus the shot's ISO, dynamic range and
 * bias into a model_baseline. apply_model_baseline then writes that baseline, the colour
 * calibration and the user's sharpness and noise choices to the negative. install_camera_profile
 * parses a serialized profile and adds it as the as-shot profile.
 */
#include "dng/camera_profiles.h"

#include <cmath>
#include <memory>

#include "dng/dng_status.h"
#include "platform/dngsdk/dng_camera_profile_io.h"
#include "platform/dngsdk/dng_negative.h"
#include "platform/dngsdk/dng_stream.h"
#include "raw/raw_image_context.h"

namespace {

using kv::cameras::camera_for;
using kv::cameras::camera_row;
using er = kv::cameras::exposure_rule;
using pf = profile_family;

// Shadow scale fractions: shadow_one/shadow_one is 1, and half, quarter and eighth are those
// fractions of shadow_den, e.g. 536870912/1073741824 = 0.5.
constexpr uint32_t shadow_one = 32768;
constexpr uint32_t shadow_den = 1073741824; // 2^30
constexpr uint32_t shadow_half = 536870912;
constexpr uint32_t shadow_quarter = 268435456;
constexpr uint32_t shadow_eighth = 134217728;

// Stores the baseline exposure in stops and the shadow scale as n/d; a zero pair is left for
// apply_model_baseline to skip.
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

// Above ISO 3199 only the exact values 3200, 4000, 5000 and 6400 have entries, and at 6400 every
// DR other than 400 shares one entry; any other ISO, e.g. 12800, yields exposure 0 and a 0/0
// shadow scale.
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
    // As in default_rule, an ISO above 3199 that is not listed gets exposure 0 and a 0/0 shadow
    // scale.
    default:
        return set(v, 0.0, 0, 0);
    }
}

// Extra exposure for the highest ISOs: exactly 51200 gets p, any other ISO from 25600 up gets q,
// and lower ISOs get nothing.
double high_iso_adder(uint16_t iso, double p, double q)
{
    if (iso == 51200)
        return p;
    if (iso >= 25600)
        return q;
    return 0.0;
}

} // namespace

// Linear search where the first entry matching both family and key wins; nullptr means no embedded
// profile matches.
const embedded_camera_profile* find_embedded_profile(profile_family family, std::string_view key)
{
    for (const embedded_camera_profile& p : embedded_camera_profiles())
        if (p.family == family && key == p.key)
            return &p;
    return nullptr;
}

// Both Adobe profile types map to the adobe family with the row's Adobe key;
// camera_profile_type_first selects the first profile, and any other value falls through to the
// second.
profile_choice choose_camera_profile(const char* model, int profile_type)
{
    const camera_row& row = camera_for(model);
    if (profile_type == camera_profile_type_adobe || profile_type == camera_profile_type_adobe_keep_xmp)
        return {pf::adobe, row.adobe_profile};
    if (profile_type == camera_profile_type_first)
        return {row.first_profile.family, row.first_profile.key};
    return {row.second_profile.family, row.second_profile.key};
}

model_baseline model_baseline_values(const raw_image_context& ctx)
{
    const camera_row& row = camera_for(ctx.model);
    const auto& e = row.exposure;
    model_baseline v;
    v.sharpness = row.sharpness;
    v.noise = row.noise;
    v.reference[0] = row.reference[0];
    v.reference[1] = row.reference[1];
    v.reference[2] = row.reference[2];
    const uint16_t iso = ctx.iso, dr = ctx.dynamic_range;
    const double bias = ctx.raw_exposure_bias;
    // Each rule sets exposure and shadow scale together, while sharpness, noise and reference
    // above come straight from the row whatever the rule.
    switch (row.rule) {
    case er::fixed_dr:
        set_one(v, dr == 200 ? e.b : dr == 400 ? e.c : e.a);
        break;
    case er::iso100_then_dr_step:
    case er::iso100_then_dr_step_xh1:
        if (iso == 100)
            set_one(v, e.a);
        else
            dr_step(v, dr, e.b);
        // The X-H1 variant then shifts exposure by ISO band, e.g. ISO 200 at DR 200 with e.b = 0.1
        // gives 1.1 - 0.03 = 1.07.
        if (row.rule == er::iso100_then_dr_step_xh1)
            v.exposure += iso == 51200 ? 1.36 : iso >= 25600 ? 0.27 : iso >= 12800 ? 0.07 : -0.03;
        break;
    case er::low_iso_then_dr_step:
    case er::low_iso_then_bias_dr:
        if (iso <= 100) {
            set_one(v, e.a);
            break;
        }
        // The bias variant lifts exposure only when the raw bias pulls down past the DR's stops.
        // For example, DR 400 with bias -2.5 gives 2.07 and a quarter shadow scale, while bias
        // -1.5 at DR 400 falls through to 0.07 and scale 1, before the high-ISO adder.
        if (row.rule == er::low_iso_then_dr_step)
            dr_step(v, dr, e.b);
        else if (dr == 200 && bias < -1.0)
            set(v, 1.07, shadow_half, shadow_den);
        else if (dr == 400 && bias < -2.0)
            set(v, 2.07, shadow_quarter, shadow_den);
        else if (dr == 800 && bias < -3.0)
            set(v, 3.07, shadow_eighth, shadow_den);
        else
            set_one(v, 0.07);
        v.exposure += high_iso_adder(iso, e.p, e.q);
        break;
    case er::gfx: {
        const double offset = ctx.exposure_offset;
        // Above ISO 25600 the row's e.a is subtracted from the shot's offset before the fixed 0.07
        // is added. Shadow scale stays 1 at ISO 200 or below, or at any DR other than 200 or 400.
        const double o = iso > 25600 ? offset - e.a : offset;
        v.exposure = o + 0.07;
        if (iso <= 200 || (dr != 200 && dr != 400)) {
            v.shadow_n = v.shadow_d = shadow_one;
        } else {
            v.shadow_n = dr == 200 ? shadow_half : shadow_quarter;
            v.shadow_d = shadow_den;
        }
        break;
    }
    case er::three_dr:
        if (dr == 200)
            set(v, e.b, shadow_half, shadow_den);
        else if (dr == 400)
            set(v, e.c, shadow_quarter, shadow_den);
        else
            set_one(v, e.a);
        break;
    case er::zero:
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

// Maps a user choice to a percentage: 0 or less gives 0, 1 keeps the model's value, 2 to 5 index
// steps[0..3], and 6 or more clamp to steps[4]; e.g. sharpness choice 3 gives 125, set as 1.25.
uint32_t choice_value(int choice, uint32_t model_value, const uint32_t (&steps)[5])
{
    if (choice <= 0)
        return 0;
    if (choice == 1)
        return model_value;
    return steps[choice >= 6 ? 4 : choice - 2];
}

// Rounds to the nearest 1/unit; with 10000, a ratio of 2/1.5 becomes 1.3333.
double round_to(double v, double unit)
{
    return std::round(v * unit) / unit;
}

} // namespace

void apply_model_baseline(dng_negative& negative, const model_baseline& v, const float wb_d65[3], int sharpness_choice,
                          int noise_choice)
{
    // Calibration is written only when every reference and D65 white-balance entry is positive,
    // which also keeps the division away from zero. The diagonal matrix m[i][i] = reference/wb
    // fills both calibration slots.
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
    // Analog balance is reset to unity on every call.
    negative.set_analog_balance(balance);
    negative.set_baseline_exposure(v.exposure);
    // Only a nonzero fraction no greater than 1 is written, so the 0/0 from unlisted ISOs leaves
    // the negative's shadow scale untouched.
    if (v.shadow_d != 0 && v.shadow_n != 0 && v.shadow_n <= v.shadow_d)
        negative.set_shadow_scale(dng_urational(v.shadow_n, v.shadow_d));
    static const uint32_t sharpness_steps[5] = {100, 125, 150, 175, 200};
    static const uint32_t noise_steps[5] = {50, 75, 100, 200, 300};
    negative.set_baseline_sharpness(choice_value(sharpness_choice, v.sharpness, sharpness_steps) / 100.0);
    negative.set_baseline_noise(choice_value(noise_choice, v.noise, noise_steps) / 100.0);
}

// Returns dng_status_profile when the bytes don't parse or the profile fails is_valid(3), and
// dng_status_ok once the profile is added.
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
        // Out-of-memory errors propagate, and any other dng_exception is treated as a parse
        // failure.
        if (e.error_code() == dng_error_memory)
            throw;
        ok = false; // a profile cut short
    }
    stream.reset();
    if (!ok || !profile->is_valid(3))
        return dng_status_profile;
    profile->calibration_signature = "com.adobe";
    // The name is copied before the move, since profile is empty once ownership passes to the
    // negative.
    const std::string name = profile->name;
    negative.add_profile(std::move(profile));
    negative.set_as_shot_profile_name(name);
    return dng_status_ok;
}
