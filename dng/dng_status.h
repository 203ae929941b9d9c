#pragma once
// Result codes of the DNG save stage.
constexpr int dng_status_ok = 0;
constexpr int dng_status_memory = -1;       // no RGB image, or an allocation failed
constexpr int dng_status_profile = -1193;   // the camera profile does not parse or is not valid
constexpr int dng_status_raw_stage = -4433; // previews asked for, raw data no longer storable as they are
constexpr int dng_status_preview = -2929;   // stage building, previews or the second packing threw
constexpr int dng_status_create = -1095;    // the output file cannot be created or opened
constexpr int dng_status_write = -1090;     // opening the output stream or writing the file threw
