#pragma once
// The built-in camera profiles, the rule that picks one for a camera model
// and profile type, and the per-model rendering hints (baseline exposure,
// shadow scale, sharpness, noise, calibration) the save stage writes.
#include <cstdint>
#include <span>
#include <string_view>

#include "raw/camera_table.h"

struct raw_image_context;
class dng_negative;

using profile_family = kv::cameras::profile_family;

// One built-in profile in its file form: the Adobe family's are keyed
// "A1" … "A23", the others by the name of the camera row they are for
// ("X-T3", "FinePix X100").
struct embedded_camera_profile {
    profile_family family;
    const char* key;
    uint32_t offset; // into embedded_camera_profile_data()
    uint32_t size;
};

// The built-in profiles: one for each profile the rows of raw/camera_table.h
// name, made from those rows (their colour matrices) at build time by
// tools/profile_generator and kept in the program's read-only data.
std::span<const embedded_camera_profile> embedded_camera_profiles();
const uint8_t* embedded_camera_profile_data();

// The profile of that family and key; null when there is none.
const embedded_camera_profile* find_embedded_profile(profile_family family, std::string_view key);

// Profile types (mCameraProfileType): 0 and 3 Adobe (3 also leaves the
// XMP's camera-profile name alone), 1 first version with fall-backs, 2 and
// any other value second version.
constexpr int camera_profile_type_adobe = 0;
constexpr int camera_profile_type_first = 1;
constexpr int camera_profile_type_second = 2;
constexpr int camera_profile_type_adobe_keep_xmp = 3;

struct profile_choice {
    profile_family family;
    const char* key;
};

// The profile for a camera model (the context's `model`, overrides do not
// count): its row of raw/camera_table.h.
profile_choice choose_camera_profile(const char* model, int profile_type);

// A model's rendering hints. Shadow scale n/d; d = 0 sets none.
struct model_baseline {
    uint32_t sharpness = 0;            // hundredths
    uint32_t noise = 0;                // hundredths
    uint32_t reference[3] = {0, 0, 0}; // calibration reference levels; 0 = none
    double exposure = 0.0;             // EV
    uint32_t shadow_n = 0;
    uint32_t shadow_d = 0;
};

// The hints for the context's model, ISO, dynamic range, bias and offset.
model_baseline model_baseline_values(const raw_image_context& ctx);

// Sets CameraCalibration1/2 (with their signature) when the model has
// reference levels and the context's D65 levels are all above 0; then
// AnalogBalance, BaselineExposure, ShadowScale, BaselineSharpness (by the
// sharpness choice) and BaselineNoise (by the noise choice).
void apply_model_baseline(dng_negative& negative, const model_baseline& values, const float wb_d65[3],
                          int sharpness_choice, int noise_choice);

// Parses a profile in its file form and makes it the negative's only
// profile and its AsShotProfileName. dng_status_profile when the bytes do
// not parse or the profile is not valid for three colour channels.
int install_camera_profile(dng_negative& negative, const uint8_t* data, uint32_t size);
