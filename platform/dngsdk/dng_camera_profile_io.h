#pragma once
// Camera profiles in their file form: a little-endian TIFF-like stream that
// begins "IIRC" and holds one IFD of profile tags (name, camera, matrices,
// illuminants, hue/saturation maps, look table, tone curve, embed policy,
// copyright, calibration signature).
#include <cstdint>
#include <vector>

#include "platform/dngsdk/dng_negative.h"

class dng_stream;

// The profile's file form.
std::vector<uint8_t> dng_write_camera_profile(const dng_camera_profile& profile);

// Reads a profile from the stream's start into `profile`. False when the
// bytes are not a camera profile or an entry is damaged (wrong type,
// count, or a value outside the stream). Unknown tags are skipped.
bool dng_parse_camera_profile(dng_stream& stream, dng_camera_profile& profile);
