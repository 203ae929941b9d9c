/*
 * Releases every buffer a raw_image_context owns in a fixed order, then clears the path; the
 * destructor runs the same teardown.
 */
#include "raw/raw_image_context.h"

void free_raw_image_context(raw_image_context* ctx)
{
    if (!ctx)
        return;
    ctx->lens_vignette.reset();
    ctx->lens_warp.reset();
    ctx->companding_coded.reset();
    ctx->companding_linear.reset();
    ctx->companding_size = 0;
    for (int i = 2; i >= 0; --i)
        ctx->scratch_planes[i].reset();
    for (int i = 2; i >= 0; --i)
        ctx->planes[i].reset();
    ctx->rgb.reset();
    ctx->mosaic.reset();
    // Swapping with an empty string frees the packet's storage, which clear would keep.
    std::string().swap(ctx->xmp_packet);
    ctx->makernote.reset();
    ctx->path.clear();
}

raw_image_context::~raw_image_context()
{
    free_raw_image_context(this);
}
