#pragma once
// The image stages a conversion job runs, as a table of function objects.
//
// The job runner calls every stage through this table, never by name, so
// tests can hand it recording fakes and the program hands it the real
// stages (product_job_stages()). Each entry takes the context (or the planes
// it works on) and one options record that the runner fills once per job;
// the stages' own positional signatures are adapted in job_stages.cpp.
#include <cstdint>
#include <functional>

#include <wx/string.h>

#include "demosaic/demosaic.h"
#include "dng/write_dng.h"
#include "lens/lens.h"
#include "primitives/image/prim_plane_view.h"
#include "raw/raf_reader.h"
#include "raw/raw_image_context.h"

namespace kv::jobs {

// One float plane as the second luminance stage takes it.
using stage_float_plane = kv::plane_view<float>;

// The options of the working-space stages, one record per stage, filled once
// per job by the runner. The other stages own their records:
// raf_load_options (raw/raf_reader.h), raw_processing_options
// (demosaic/demosaic.h), lens_correction_options (lens/lens.h),
// dng_save_options (dng/write_dng.h).
struct split_options {
    int subtract_black = 1;
    float exponent = 1.0f;
};
// Both directions of the working-space conversion.
struct nr_space_options {
    int prefilter = 0;                // to_nr_space only
    float transfer_exponent = 0.0f;   // 0: the stage's own curve
    float wb[3] = {1.0f, 1.0f, 1.0f}; // white-balance gains R, G, B
};
// Both X-Trans post-processing operations: the smoothing reads set A and
// writes set B; the deconvolution reads B0 and writes A0.
struct xtrans_post_options {
    float* planes_a[3] = {};
    float* planes_b[3] = {};
    int width = 0;
    int height = 0;
    int row_step = 0; // bytes, shared by the six planes
    int strengthen = 1;
    int raw_process_type = 0;
};
struct luminance_nr1_options {
    int iso = 0;
    float strength = 0.0f;
};
struct color_nr_options {
    float strength = 0.0f;
    float prepass_radius = 0.0f;
};
struct sharpen_options {
    int level = 0;
    int iso = 0;
};
struct light_deconvolution_options {
    int iso = 0;
};
struct luminance_nr2_options {
    stage_float_plane a0, b0, b1;
    float noise_level = 0.0f; // 0: estimate
    float strength = 0.0f;    // weight of the Wiener average in the result
    float blend = 0.0f;       // factor on the estimated noise level
};
struct join_options {
    int output_bits = 16;
};

struct job_stages {
    std::function<int(const wxString& path, raw_image_context*, const raf_load_options&)> load_raf_image;
    std::function<int(raw_image_context*, const raw_processing_options&)> process_raw_image;
    std::function<int(raw_image_context*, const lens_correction_options&)> apply_lens_corrections;
    // The save's check of the lens models it would record as opcodes
    // (check_recorded_lens_models, dng/write_dng.h), made before the
    // working space when the corrections are recorded rather than applied.
    std::function<int(raw_image_context*, const dng_save_options&)> check_recorded_lens_models;
    std::function<int(raw_image_context*, const split_options&)> split_rgb16_to_planes;
    std::function<int(raw_image_context*, const nr_space_options&)> to_nr_space;
    std::function<int(const xtrans_post_options&)> xtrans_post_smooth;
    std::function<int(const xtrans_post_options&)> xtrans_post_deconvolve;
    std::function<int(raw_image_context*, const luminance_nr1_options&)> reduce_luminance_noise_stage1;
    std::function<int(raw_image_context*, const color_nr_options&)> reduce_color_noise;
    std::function<int(raw_image_context*, const sharpen_options&)> sharpen_luminance;
    std::function<int(raw_image_context*, const light_deconvolution_options&)> light_deconvolution;
    std::function<int(const luminance_nr2_options&)> luminance_nr_stage2;
    std::function<int(raw_image_context*, const nr_space_options&)> from_nr_space;
    std::function<int(raw_image_context*, const join_options&)> join_planes_to_rgb16;
    // input path, output path (in: the name wanted; out: the name written);
    // what the save tells besides its code goes to the report
    std::function<int(const wxString& input, wxString& output, raw_image_context*, const dng_save_options&,
                      dng_save_report&)>
        write_dng;
    std::function<void(raw_image_context*)> free_raw_image_context;
};

// The stages this program is built with.
const job_stages& product_job_stages();

} // namespace kv::jobs
