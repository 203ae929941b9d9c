#pragma once
// Synthetic RAF files for tests, benchmarks and the sample conversion.
//
// build_raf() lays out a complete RAF container from a mosaic and a small
// description: the 0201 header (with the camera model where other readers
// look for it), an embedded JPEG preview whose EXIF block carries IFD0, the
// Exif directory and a Fujifilm maker note (and optionally an XMP packet),
// the CFA header tag directory and the CFA container with its RAF
// sub-directory, lens tables and the raw strip (plain 16-bit, packed 12/14-bit
// or a compressed stream). It also returns where every structure landed, so
// tests can build malformed files by mutating a good one.
//
// make_scene_mosaic() renders a photograph-like scene (sky gradient, ground
// texture, colour patches, hard edges, fine detail, mild noise) through the
// colour-filter layout, so demosaic and benchmarks see realistic data.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kv::rafwriter {

enum class raw_form {
    plain16,    // little-endian 16-bit samples
    packed,     // bits_per_sample 12 or 14, the layout the model implies
    compressed, // lossless (version 1) compressed stream
};

// One SRATIONAL of a lens table: numerator, denominator.
struct rational {
    int32_t num = 0;
    int32_t den = 1;
};

struct raf_description {
    // Camera strings: EXIF Make / Model, and the model copy in the RAF header.
    std::string make = "FUJIFILM";
    std::string model = "X-T3";
    std::string version = "0201"; // header format version
    int form_code = -1;           // raw form code at offset 108 (0201 only); -1 picks 0 or 3

    uint32_t width = 0, height = 0; // raw size (CFA header 0x100 and sub-directory)
    bool xtrans = true;             // write tag 0x131 with xtrans_pattern
    uint8_t xtrans_pattern[36] = {1, 1, 0, 1, 1, 2, 1, 1, 2, 1, 1, 0, 2, 0, 1, 0, 2, 1,
                                  1, 1, 2, 1, 1, 0, 1, 1, 0, 1, 1, 2, 0, 2, 1, 2, 0, 1};
    raw_form form = raw_form::plain16;
    int bits_per_sample = 14;
    std::vector<uint32_t> black = {1024, 1024, 1024, 1024}; // sub-directory 0xF00A (LONG)
    bool write_black = true;

    // Active area (0x110, 0x111); -1 height leaves tag 0x111 out.
    int crop_top = 0, crop_left = 0;
    int active_height = -1, active_width = -1;
    uint16_t frame_width = 0, frame_height = 0;           // 0x113; 0 = raw size
    uint16_t aspect_a = 0, aspect_b = 0;                  // 0x115; 0 = no tag
    uint16_t wb_grgb_auto[4] = {302, 512, 302, 401};      // 0x2000
    uint16_t wb_grgb[4] = {302, 555, 302, 420};           // 0x2FF0 (as shot)
    int32_t wb_grb_subifd[3] = {302, 555, 420};           // 0xF00E (as shot)
    int32_t wb_grb_auto_subifd[3] = {302, 512, 401};      // 0xF00D
    uint32_t wb_d65_record[4] = {302, 610, 380, 21};      // second record of 0xF00C (G, R, B, light)
    int16_t exposure_bias_num = 0, exposure_bias_den = 0; // 0x9650; den 0 = no tag

    // EXIF and maker note.
    uint16_t orientation = 1;
    uint16_t iso = 400;
    std::string date_time = "2026:05:04 10:11:12";
    std::string date_time_original = "2026:05:04 10:11:12";
    std::string date_time_digitized = "2026:05:04 10:11:12";
    uint16_t film_mode = 0x200;
    uint16_t color_mode = 0;
    uint16_t dynamic_range = 200; // tag 0x1403; 0 = no tag
    uint32_t rating = 3;
    bool exif_big_endian = false; // the JPEG's TIFF block
    bool cfa_big_endian = true;   // the CFA container's TIFF block
    std::string xmp;              // APP1 XMP packet in the JPEG; empty = none
    // A full camera EXIF set (exposure, aperture, sensitivity, programme,
    // bias, metering, flash, focal lengths, dates with sub-seconds and
    // offsets, owner, body and lens identity, GPS position, altitude and
    // time) beside the basic entries above; see full_exif_* in the writer.
    bool full_exif = false;

    // Lens tables (sub-directory 0xF00B, 0xF00F, 0xF010); empty = no tag.
    std::vector<rational> distortion, chromatic_aberration, vignetting;

    int preview_width = 160; // embedded JPEG preview width (height follows the aspect)
};

// Where build_raf put things (absolute file offsets).
struct raf_layout {
    uint64_t jpeg_offset = 0, jpeg_length = 0;
    uint64_t exif_tiff_offset = 0, ifd0_offset = 0, exif_ifd_offset = 0;
    uint64_t makernote_offset = 0, makernote_length = 0;
    uint64_t cfa_header_offset = 0, cfa_header_length = 0;
    uint64_t cfa_offset = 0, cfa_length = 0;
    uint64_t subifd_offset = 0;
    uint64_t strip_offset = 0, strip_length = 0;
    std::map<uint16_t, uint64_t> cfa_header_entries; // tag -> offset of its tag word
    std::map<uint16_t, uint64_t> ifd_entries;        // IFD0 and Exif tag -> 12-byte entry
    std::map<uint16_t, uint64_t> makernote_entries;  // maker-note tag -> 12-byte entry
    std::map<uint16_t, uint64_t> subifd_entries;     // sub-directory tag -> 12-byte entry
    std::map<uint16_t, uint64_t> subifd_data;        // sub-directory tag -> out-of-line data
};

// Colour of the photosite (0 red, 1 green, 2 blue) for the description's layout
// (X-Trans pattern, else red-green / green-blue Bayer).
int cfa_color(const raf_description& d, uint32_t row, uint32_t col);

// A photograph-like mosaic of d.width x d.height samples between the black
// level and 2^bits - 1, deterministic for a given seed.
std::vector<uint16_t> make_scene_mosaic(const raf_description& d, uint32_t seed = 1);

// Builds the file. Returns an empty vector and sets *error when the
// description cannot be written (mosaic size, bit depth, a compressed size
// the stream format cannot hold).
std::vector<uint8_t> build_raf(const raf_description& d, const std::vector<uint16_t>& mosaic,
                               raf_layout* layout = nullptr, std::string* error = nullptr);

// build_raf + write to path; false with *error on failure.
bool write_raf_file(const std::string& path, const raf_description& d, const std::vector<uint16_t>& mosaic,
                    std::string* error = nullptr);

// The packed strip writers, exposed for hand-checked vectors.
std::vector<uint8_t> pack_msb_words(const std::vector<uint16_t>& samples, int bits);
std::vector<uint8_t> pack_12bit_triplets(const std::vector<uint16_t>& samples);

// Named presets: "xtrans-small", "bayer-small", "bayer-lens" (240 x 180 with
// the example lens tables below), "xtrans-sample" (3072 x 2046
// compressed X-T3, the sample run.sh converts), "xtrans-26mp" (6240 x 4164
// compressed X-T3), "xtrans-24mp" (6048 x 4032), "bayer-51mp" (8256 x 6192 GFX 50S,
// plain 16-bit). False for an unknown name.
bool preset_description(const std::string& name, raf_description* d);

// Lens tables of a plausible lens: distortion at eight radii (a barrel of up
// to 0.64 % at the corner) and vignetting at eleven (0.3 r^2 fall-off), r in
// half-diagonals of the frame the description gives (frame_width,
// frame_height, or the raw size where those are 0), so the same lens at every
// frame size. Call it again after changing the size.
void add_example_lens_tables(raf_description* d);

} // namespace kv::rafwriter
