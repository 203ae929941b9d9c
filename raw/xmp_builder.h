#pragma once
// The XMP packet of the output DNG, built while the RAF is loaded: the
// embedded JPEG's XMP, merged with a sidecar next to the RAF, cleaned of
// properties that no longer describe the output, stamped, adjusted by the
// job's options, and serialised into the context's xmp_packet.
#include <cstddef>
#include <string>

#include <wx/string.h>

#include "raw/raw_image_context.h"

// build_output_xmp result on any XMP failure outside the guarded steps.
constexpr int status_xmp_build_failed = -540;

// Reads the XMP of the JPEG at ctx->jpeg_offset in the still open ctx->file
// and the sidecar, and writes `xmp_packet` (left untouched when the data at
// jpeg_offset are no JPEG). Returns 0 or status_xmp_build_failed.
int build_output_xmp(raw_image_context* ctx, std::string& xmp_packet, bool drop_exif, const wxString& make_override,
                     const wxString& model_override, bool drop_iptc_xmp, bool drop_acr_settings, bool append_keywords,
                     const wxString& keywords, bool disable_lr_sharpening, bool disable_lr_luminance_nr,
                     bool disable_lr_color_nr, bool ca_applied, bool vignette_applied, bool translate_film_sim);

namespace kv {

// The sidecar the builder reads for a RAF path: "<path>.xmp" when it exists,
// else the path with its extension replaced by "xmp" when that exists, else
// empty. Names are used as given (no case folding).
wxString choose_sidecar(const wxString& raf_path);

// UTF-8 text of a wide string, at most `max_bytes` long, cut only between
// characters. Characters XMP cannot carry (invalid code points, control
// characters other than tab, line feed and carriage return) become U+FFFD.
std::string to_utf8_text(const wxString& text, size_t max_bytes = std::string::npos);

// The camera-profile name for a film-simulation and colour-mode code.
const char* film_simulation_profile(unsigned film_mode, unsigned color_mode);

} // namespace kv
