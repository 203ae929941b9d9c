#pragma once
// load_raf_image: opens a RAF, checks that it comes from a supported camera,
// reads the container and its metadata into the job's raw_image_context,
// builds the output XMP packet when asked, and brings the raw samples into
// the context's 16-bit mosaic (normalised to 0..65535 when asked). Returns 0
// or a status from raw/raw_status.h. The file is closed on every path.
#include <wx/string.h>

#include "raw/raw_image_context.h"

int load_raf_image(const wxString& path, raw_image_context* ctx, bool build_xmp, bool keep_makernote,
                   bool preserve_exif, const wxString& make_override, const wxString& model_override,
                   bool preserve_iptc_xmp, bool preserve_acr_settings, bool append_keywords, const wxString& keywords,
                   bool normalise, bool shift_to_16, bool disable_lr_sharpening, bool disable_lr_luminance_nr,
                   bool disable_lr_color_nr, bool ca_applied, bool vignette_applied, bool translate_film_sim);

// The same load with its options in one record. stop_before_pixel_steps
// leaves the mosaic as the strip gave it (no repair, equalisation or
// normalisation): the point where an outside decoder holds the same samples.
struct raf_load_options {
    bool build_xmp = false;
    bool keep_makernote = false;
    bool preserve_exif = true;
    wxString make_override, model_override;
    bool preserve_iptc_xmp = true;
    bool preserve_acr_settings = true;
    bool append_keywords = false;
    wxString keywords;
    bool normalise = true;
    bool shift_to_16 = true;
    bool disable_lr_sharpening = false;
    bool disable_lr_luminance_nr = false;
    bool disable_lr_color_nr = false;
    bool ca_applied = false;
    // The lens's warp is applied to the image for its distortion. A warp
    // that holds the lens's lateral-colour terms corrects the chromatic
    // aberration with it, so the XMP says so then too.
    bool distortion_applied = false;
    bool vignette_applied = false;
    bool translate_film_sim = false;
    bool stop_before_pixel_steps = false;
};
int load_raf_image(const wxString& path, raw_image_context* ctx, const raf_load_options& options);

// True when the model begins with a supported camera name (without regard
// to case); sets *filters (0 = as read from the file) and *crop_factor.
bool raf_model_layout(const char* model, uint32_t* filters, float* crop_factor);
