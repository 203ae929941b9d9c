#include "raw/raw_image_context.h"

#include <gtest/gtest.h>

TEST(RawImageContext, TeardownReleasesEverythingOnceAndResetsHandles)
{
    raw_image_context ctx;
    ctx.path = "/tmp/a.RAF";
    ctx.makernote.reset(static_cast<uint8_t*>(std::malloc(16)));
    ctx.mosaic.reset(static_cast<uint16_t*>(prim_malloc(64)));
    ctx.rgb.reset(static_cast<uint16_t*>(prim_malloc(64)));
    int32_t step = 0;
    ctx.planes[1].reset(prim_image_alloc_f32(5, 3, &step));
    ctx.xmp_packet = "<x/>";

    // Replacing the RGB image releases the old one at once (ASan would catch a leak).
    ctx.rgb.reset(static_cast<uint16_t*>(prim_malloc(128)));

    free_raw_image_context(&ctx);
    EXPECT_FALSE(ctx.makernote);
    EXPECT_FALSE(ctx.mosaic);
    EXPECT_FALSE(ctx.rgb);
    EXPECT_FALSE(ctx.planes[1]);
    EXPECT_TRUE(ctx.xmp_packet.empty());
    EXPECT_TRUE(ctx.path.empty());
    free_raw_image_context(&ctx); // a second teardown is harmless
}
