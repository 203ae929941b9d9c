#pragma once
// The image stages a conversion job runs, as a table of function objects.
//
// The job runner calls every stage through this table, never by name, so
// tests can hand it recording fakes and the program hands it the real
// stages (product_job_stages()). Each entry has the argument list the runner
// passes; a plain function of a compatible signature can be assigned as is.
//
// A stage that is not built yet answers status_stage_unavailable: the job
// ends with the error line for that code, and nothing stands in for output.
#include <cstdint>
#include <functional>

#include <wx/string.h>

#include "primitives/image/prim_plane_view.h"
#include "raw/raw_image_context.h"

namespace kv::jobs {

// Returned by a table entry whose stage is not part of this build.
inline constexpr int status_stage_unavailable = -8801;

// One float plane as the second luminance stage takes it.
using stage_float_plane = kv::plane_view<float>;

struct job_stages {
    // path, context, build XMP, keep maker note, preserve EXIF, make override,
    // model override, preserve IPTC/XMP, preserve raw-editor settings, append
    // keywords, keywords, normalise, shift to 16 bits, disable raw-editor
    // sharpening, luminance NR, colour NR, CA applied, vignetting applied,
    // translate film simulation.
    std::function<int(const wxString&, raw_image_context*, bool, bool, bool, const wxString&, const wxString&,
                      bool, bool, bool, const wxString&, bool, bool, bool, bool, bool, bool, bool, bool)>
        load_raf_image;
    // context, raw process type
    std::function<int(raw_image_context*, int)> process_raw_image;
    // context, distortion, lateral chromatic aberration, vignetting
    std::function<int(raw_image_context*, bool, bool, bool)> apply_lens_corrections;
    // context, subtract black, exponent
    std::function<int(raw_image_context*, int, float)> split_rgb16_to_planes;
    // context, pre-filter, transfer exponent, white-balance gains R, G, B
    std::function<int(raw_image_context*, int, float, float, float, float)> to_nr_space;
    // planes A0..A2, planes B0..B2, width, height, row step, 1, 0, raw process type
    std::function<int(float*, float*, float*, float*, float*, float*, int, int, int, int, int, int)>
        xtrans_post_smooth;
    // source B0, destination A0, width, height, row step, 1, 0, raw process type
    std::function<int(float*, float*, int, int, int, int, int, int)> xtrans_post_deconvolve;
    // context, ISO, strength
    std::function<int(raw_image_context*, int, float)> reduce_luminance_noise_stage1;
    // context, strength, pre-pass radius
    std::function<int(raw_image_context*, float, float)> reduce_color_noise;
    // context, sharpening level, ISO
    std::function<int(raw_image_context*, int, int)> sharpen_luminance;
    // context, ISO
    std::function<int(raw_image_context*, int)> light_deconvolution;
    // A0, B0, B1, noise level (0 = estimate), strength, blend weight
    std::function<int(stage_float_plane, stage_float_plane, stage_float_plane, float, float, float)>
        luminance_nr_stage2;
    // context, transfer exponent, white-balance gains R, G, B
    std::function<int(raw_image_context*, float, float, float, float)> from_nr_space;
    // context, output bits per sample
    std::function<int(raw_image_context*, int)> join_planes_to_rgb16;
    // input path, output path (in and out), context, camera-profile family,
    // bits per sample, compression, distortion / CA / vignetting opcode flags,
    // baseline sharpness, baseline noise, noise-reduction indicator, preserve
    // EXIF, preserve maker note, XMP flag, preview size, preview quality,
    // external edit.
    std::function<int(const wxString&, wxString&, raw_image_context*, int, int, int, int, int, int, int, int, int,
                      bool, bool, bool, int, int, bool)>
        write_dng;
    std::function<void(raw_image_context*)> free_raw_image_context;
};

// Every entry answers status_stage_unavailable (free_raw_image_context
// excepted, which is always the real teardown).
job_stages unavailable_job_stages();

// The stages this program is built with.
const job_stages& product_job_stages();

} // namespace kv::jobs
