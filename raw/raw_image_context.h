#pragma once
// The per-image record of one conversion job. The job runner constructs one
// per job; the RAF reader fills it, demosaicing adds the RGB image, the
// working-space stages add float planes and companding tables, and the DNG
// writer reads it. It owns every buffer it points to: storing a new buffer
// releases the one it replaces, and free_raw_image_context (or destruction)
// releases them all.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include <wx/string.h>

#include "primitives/dispatch/owned_buffer.h"
#include "primitives/image/prim_image_memory.h"

struct lens_warp_model;     // raw/lens_models.h
struct lens_vignette_model; // raw/lens_models.h

// Bayer colour-filter words the stages accept; the reader sets
// bayer_filters_rggb for every Bayer model. 9 means X-Trans.
constexpr uint32_t filters_xtrans = 9;
constexpr uint32_t bayer_filters_rggb = 0x94949494; // red, green / green, blue
constexpr uint32_t bayer_filters_bggr = 0x16161616;
constexpr uint32_t bayer_filters_grbg = 0x61616161;
constexpr uint32_t bayer_filters_gbrg = 0x49494949;

// Raw data forms (raw_format).
enum raw_data_format : int32_t {
    raw_format_detect = 0,
    raw_format_u16 = 1,
    raw_format_packed = 2,
    raw_format_libraw = 9,
    raw_format_corlanedec = 10,
    raw_format_unsupported = 100,
};

struct raw_image_context {
    wxString path;
    FILE* file = nullptr; // the open RAF while the loader runs; not closed by teardown
    // For the job's log: why the RAF was not opened (the load then fails),
    // and why its sidecar was left out (the load goes on without it).
    std::string load_refusal;
    std::string sidecar_note;
    int64_t file_size = 0;
    uint16_t tiff_byte_order = 0;
    uint64_t jpeg_offset = 0;
    uint64_t jpeg_length = 0;
    uint16_t exif_byte_order = 0;
    int64_t exif_tiff_offset = 0;
    uint64_t cfa_offset = 0;
    uint64_t cfa_length = 0;
    uint32_t filters = 0;
    uint8_t xtrans_pattern[36] = {};
    float crop_factor = 1.0f;
    char make[64] = {};
    char model[64] = {};
    char make_override[64] = {};
    char model_override[64] = {};
    uint16_t orientation = 0;
    uint32_t raw_offset = 0;
    uint32_t raw_length = 0;
    uint8_t bits_per_sample = 0;
    int32_t raw_format = raw_format_detect;
    uint32_t raw_width = 0, raw_height = 0;
    uint32_t width = 0, height = 0;
    uint32_t frame_width = 0, frame_height = 0;
    int32_t crop_top = 0, crop_left = 0;
    int32_t crop_bottom = 0, crop_right = 0;
    int32_t aspect_left = 0, aspect_top = 0;
    int32_t aspect_width = 0, aspect_height = 0;
    float wb_auto[3] = {1.0f, 1.0f, 1.0f};
    float wb_as_shot[3] = {1.0f, 1.0f, 1.0f};
    float wb_d65[3] = {0.0f, 0.0f, 0.0f};
    bool black_per_channel = false;
    uint16_t black_level[4] = {0, 0, 0, 0};
    uint16_t white_level[4] = {65535, 65535, 65535, 65535};
    uint16_t dynamic_range = 0;
    uint32_t rating = 0;
    uint16_t film_mode = 0;
    uint16_t color_mode = 0;
    float raw_exposure_bias = 0.0f;
    float exposure_offset = 0.0f;
    uint16_t iso = 0;
    char date_time_original[20] = {};
    char date_time_digitized[20] = {};
    char date_time[20] = {};
    uint64_t makernote_header_size = 0;
    bool keep_makernote = false;
    uint64_t makernote_offset = 0, makernote_length = 0;
    kv::owned_buffer<uint8_t, kv::release_with_free> makernote;
    uint64_t cfa_header_offset = 0, cfa_header_length = 0;
    bool build_xmp = false;
    std::string xmp_packet;
    uint32_t mosaic_step = 0;
    kv::owned_buffer<uint16_t, kv::release_with_prim_free> mosaic;
    uint32_t rgb_step = 0;
    kv::owned_buffer<uint16_t, kv::release_with_prim_free> rgb;
    int32_t plane_step = 0;
    kv::owned_buffer<float, kv::release_with_prim_image_free> planes[3];
    kv::owned_buffer<float, kv::release_with_prim_image_free> scratch_planes[3];
    int32_t companding_size = 0;
    kv::owned_buffer<int32_t, kv::release_with_prim_free> companding_linear;
    kv::owned_buffer<int32_t, kv::release_with_prim_free> companding_coded;
    kv::owned_buffer<lens_warp_model, kv::release_with_free> lens_warp;
    kv::owned_buffer<lens_vignette_model, kv::release_with_free> lens_vignette;

    raw_image_context() = default;
    raw_image_context(const raw_image_context&) = delete;
    raw_image_context& operator=(const raw_image_context&) = delete;
    ~raw_image_context();
};

// Releases every buffer of the record in the fixed teardown order; null
// handles are skipped, nothing is released twice. Cannot fail.
void free_raw_image_context(raw_image_context* ctx);
