/*
 * Decides the preview sizes and encoder quality from the save options, and renders the previews
 * into a preview list. add_previews first checks that the negative has a stage-3 image and that
 * its opcode lists leave the raw data storable as they are. It then renders a thumbnail and a JPEG
 * preview through one dng_render, changing only its maximum size between the two renders. Both
 * previews get the same info block and date, and any exception inside becomes the preview status
 * code.
 */
#include "dng/dng_previews.h"

#include <algorithm>
#include <memory>

#include "dng/dng_status.h"
#include "platform/dngsdk/dng_exceptions.h"
#include "platform/dngsdk/dng_host.h"
#include "platform/dngsdk/dng_image.h"
#include "platform/dngsdk/dng_negative.h"
#include "platform/dngsdk/dng_preview.h"
#include "platform/dngsdk/dng_render.h"

namespace {

// Longest side of the thumbnail render; the JPEG preview's size comes from the size option
// instead.
constexpr uint32_t thumbnail_size = 256;
// Fixed strings written into the info block of each preview.
const char* const preview_application = "Ostrana Kelvane";
const char* const preview_version = "1.6.7";
const char* const preview_settings = "Default";

} // namespace

// True only for uncompressed output (code 0) with previews at 9 to 15 bits; 8 and 16 bits, or any
// other compression code, give false.
bool packs_after_previews(uint32_t bits, int compression, bool previews)
{
    return previews && compression == 0 && bits >= 9 && bits <= 15;
}

// Option 0 turns previews off, 3 keeps the full longer side, 2 caps at 1920 and every other
// non-zero option caps at 1024. E.g. option 2 with a longer side of 6000 gives 1920, and option 1
// with 800 gives 800.
uint32_t preview_maximum_size(int size_option, uint32_t longer_side)
{
    if (size_option == 0)
        return 0;
    if (size_option == 3)
        return longer_side;
    return std::min(longer_side, size_option == 2 ? 1920u : 1024u);
}

// Option 1 gives 8, option 2 gives 10, and every other value, 0 included, gives 6.
int32_t preview_encoder_quality(int quality_option)
{
    return quality_option == 1 ? 8 : (quality_option == 2 ? 10 : 6);
}

namespace {

// True when a reader of the host's save version would have to process the
// raw data before storing it: an opcode list to be applied always, or a
// required opcode newer than that version.
bool raw_needs_processing(const dng_host& host, dng_negative& negative)
{
    // Checks opcode lists 1 to 3; an empty list never forces processing, whatever its flags.
    for (int list = 1; list <= 3; ++list) {
        const dng_opcode_list& l = negative.opcode_list(list);
        if (l.is_empty())
            continue;
        // A list's minimum reader version above the version the host saves means the stored raw
        // data would have to be processed first.
        if (l.always_apply() || l.min_version(false) > host.save_dng_version())
            return true;
    }
    return false;
}

} // namespace

int add_previews(dng_host& host, dng_negative& negative, dng_preview_list& previews, int size_option,
                 int quality_option, uint32_t longer_side, const std::function<dng_date_time_info()>& now)
{
    // With no previews asked for, this returns before any check, so the negative then needs no
    // stage-3 image.
    if (size_option == 0)
        return dng_status_ok;
    try {
        // The thrown error is caught below, so a missing stage-3 image returns the preview status,
        // not a format error.
        if (!negative.stage3_image())
            dng_throw(dng_error_bad_format, "No stage-3 image");
        // This leaves the try before anything is rendered, so the list is left unchanged.
        if (raw_needs_processing(host, negative))
            return dng_status_raw_stage;
        // The date is read once so both previews carry the same time; an empty `now` gives a
        // default-constructed date.
        const dng_date_time_info when = now ? now() : dng_date_time_info();
        const bool gray = negative.color_channels() == 1;
        auto fill_info = [&](dng_preview& p) {
            p.info.application_name = preview_application;
            p.info.application_version = preview_version;
            p.info.settings_name = preview_settings;
            // Colour-space value 1 for a one-channel negative, 2 otherwise.
            p.info.color_space = gray ? 1u : 2u;
            p.info.date_time = when.iso_8601();
        };

        dng_render render(host, negative);
        // One renderer makes both previews; only its maximum size changes between the renders.
        render.set_maximum_size(thumbnail_size);
        auto thumbnail = std::make_unique<dng_image_preview>(render.render());
        fill_info(*thumbnail);
        // The thumbnail is already in the list when the JPEG is rendered, so an exception after
        // this point returns the preview status with the thumbnail appended.
        previews.append(std::move(thumbnail));

        render.set_maximum_size(preview_maximum_size(size_option, longer_side));
        std::unique_ptr<dng_image> image = render.render();
        auto jpeg = std::make_unique<dng_jpeg_preview>();
        fill_info(*jpeg);
        // Quality from the option; e.g. option 2 encodes at 10.
        jpeg->encode(*image, uint32_t(preview_encoder_quality(quality_option)));
        // Frees the full-size render once encoding no longer needs it, before the preview is
        // appended.
        image.reset();
        previews.append(std::move(jpeg));
    } catch (...) {
        return dng_status_preview;
    }
    return dng_status_ok;
}
