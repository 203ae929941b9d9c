#pragma once
// The descriptive part of a saved DNG: camera and raw-file names, crops,
// as-shot white balance, noise-reduction hints, the maker note as private
// data, the XMP packet with its camera-profile name, and the orientation.
#include <cstdint>
#include <memory>
#include <string>

#include <wx/string.h>

struct raw_image_context;
class dng_host;
class dng_memory_block;
class dng_metadata;
class dng_negative;

// UniqueCameraModel: "<make override> <model override or model>" with a
// make override, else "Fujifilm <model override or model>"; at most 127
// bytes.
std::string camera_model_name(const raw_image_context& ctx);
// UniqueCameraModel is ASCII: every character above 127 becomes '?'.
std::string ascii_camera_model(const std::string& name);
// UniqueCameraModel in ASCII; a name with bytes above 127 also goes whole
// into LocalizedCameraModel (written as BYTE).
void set_camera_model_names(dng_negative& negative, const std::string& name);

// OriginalRawFileName: the input's file name without folders, in UTF-8.
std::string original_raw_file_name(const wxString& input_path);

// DefaultCropOrigin/Size and DefaultScale from the context's crop; a
// DefaultUserCrop when the aspect-ratio cut is smaller than the crop (its
// fractions clamped to [0, 1], and only when the result encloses an area);
// then records the default final sizes.
void set_crops(dng_negative& negative, const raw_image_context& ctx);

// AsShotNeutral from the as-shot multipliers (zeros count as 1).
void set_as_shot_neutral(dng_negative& negative, const float wb_as_shot[3]);

// BestQualityScale, AntiAliasStrength, LinearResponseLimit, and from the
// noise-reduction indicator ChromaBlurRadius and NoiseReductionApplied.
void set_fixed_and_noise_values(dng_negative& negative, int indicator);

// The maker note behind its 20-byte private-data header ("Adobe\0",
// "MakN", count, byte order, original offset), from the host's allocator.
// Null when the context holds no maker note; throws on allocation failure.
// Sets the context's makernote_header_size.
std::unique_ptr<dng_memory_block> build_makernote_block(dng_host& host, raw_image_context& ctx);
constexpr uint64_t makernote_header_bytes = 20;

// Loads the context's XMP packet into the metadata when keep_exif or
// keep_xmp is set (then empties the packet), names the installed profile in
// crs:CameraProfile when the XMP has none (not for profile type 3), sets
// the orientation and tiff:Orientation, and fills the EXIF make and model.
// An unreadable packet throws XMP_Error.
void fill_metadata(dng_metadata& metadata, raw_image_context& ctx, bool keep_exif, bool keep_xmp, int profile_type,
                   const std::string& profile_name);

// The TIFF orientation code for an EXIF orientation (0 and 9 and above
// count as 1).
uint32_t tiff_orientation(uint16_t exif_orientation);
