#pragma once
// Result codes of the DNG save stage.
#include "raw/lens_model_check.h"

constexpr int dng_status_ok = 0;
constexpr int dng_status_memory = -1;       // no RGB image, or an allocation failed
constexpr int dng_status_profile = -1193;   // the camera profile does not parse or is not valid
constexpr int dng_status_raw_stage = -4433; // previews asked for, raw data no longer storable as they are
constexpr int dng_status_preview = -2929;   // stage building, previews or the second packing threw
constexpr int dng_status_create = -1095;    // the output file cannot be created or opened
constexpr int dng_status_write = -1090;     // opening the output stream or writing the file threw
// The lens models the save would record as opcodes fail the one check of
// the lens models (raw/lens_model_check.h): -9904, the lens stage's code
// for the same models, "The lens correction data is damaged or out of range".
constexpr int dng_status_lens_range = kv::lens_check::status_damaged;
