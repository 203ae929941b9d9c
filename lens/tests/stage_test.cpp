/*
 * Runs apply_lens_corrections on small gradient contexts that carry hand-built lens models. Each
 * case checks the status, whether ctx.rgb still points at the original buffer, and whether the
 * pixels changed. The helpers calloc the models, so every term they do not set is 0, and then hand
 * the models to the context through reset.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "lens/lens.h"
#include "lens/tests/lens_test_images.h"
#include "raw/lens_models.h"
#include "raw/raw_image_context.h"

using namespace kv::lens;

namespace {

// A context holding a w × h gradient image and, when asked, lens models.
void fill(raw_image_context& ctx, uint32_t w, uint32_t h)
{
    lens_test::fill_gradient_context(ctx, w, h);
}

void add_vignette(raw_image_context& ctx, double k0)
{
    // Because calloc zeroes k[1]..k[4], passing k0 = 0 gives a model whose coefficients are all 0,
    // and correct_vignette answers that with status_lens_nothing.
    auto* v = static_cast<lens_vignette_model*>(std::calloc(1, sizeof(lens_vignette_model)));
    v->k[0] = k0;
    v->center_x = v->center_y = 0.5;
    ctx.lens_vignette.reset(v);
}

void add_warp(raw_image_context& ctx, uint8_t model, double k1)
{
    auto* m = static_cast<lens_warp_model*>(std::calloc(1, sizeof(lens_warp_model)));
    m->model = model;
    m->projection = lens_projection_rectilinear;
    for (int p = 0; p < 3; ++p) {
        // With radial[p][0] = 1 and the other terms 0 the warp is the identity, and k1 alone bends
        // it; the tangential terms stay 0 from calloc.
        m->radial[p][0] = 1.0;
        m->radial[p][1] = k1;
    }
    m->center_x = m->center_y = 0.5;
    ctx.lens_warp.reset(m);
}

std::vector<uint16_t> pixels(const raw_image_context& ctx)
{
    // Copies width * height * 3 samples, which works because fill_gradient_context sets the step
    // to width * 6 bytes, so the rows have no padding.
    return std::vector<uint16_t>(ctx.rgb.get(), ctx.rgb.get() + uint64_t(ctx.width) * ctx.height * 3);
}

} // namespace

TEST(LensStage, NoFlagsOrNoImage)
{
    raw_image_context empty;
    EXPECT_EQ(apply_lens_corrections(empty, false, false, false), status_ok);
    // Once a flag is set, a context without an image fails with status_memory before any model is
    // looked at.
    EXPECT_EQ(apply_lens_corrections(empty, true, false, false), status_memory);
}

TEST(LensStage, WhichBufferHoldsTheResult)
{
    struct Case {
        const char* name;
        double vignette_k0; // 0: no model
        bool vignette_zero; // a model whose coefficients are all 0
        uint8_t warp_model; // 0: no model
        double warp_k1;
        bool flags[3]; // distortion, CA, vignetting
        int status;
        bool same_buffer;
        bool changed;
    };
    // same_buffer follows the buffer ping-pong. Vignetting leaves its result in the stage's
    // buffer, and a warp after it writes back into the original, so "both" ends in the original
    // buffer with changed pixels. An identity warp after vignetting leaves the result in the new
    // buffer. A warp error after vignetting throws the vignetted result away.
    const Case cases[] = {
        {"vignetting only", 0.4, false, 0, 0, {false, false, true}, status_ok, false, true},
        {"vignetting all zero", 0, true, 0, 0, {false, false, true}, status_ok, true, false},
        {"both", 0.4, false, 1, -0.05, {true, false, true}, status_ok, true, true},
        {"warp only, CA flag", 0, false, 3, -0.05, {false, true, false}, status_ok, false, true},
        {"warp identity after vignetting", 0.4, false, 1, 0.0, {true, true, true}, status_ok, false, true},
        {"model 2", 0, false, 2, -0.05, {true, false, false}, status_lens_model, true, false},
        {"vignetting then model 2", 0.4, false, 2, -0.05, {true, false, true}, status_lens_model, true, false},
        {"flags without models", 0, false, 0, 0, {true, true, true}, status_ok, true, false},
        {"warp model but flag off", 0, false, 1, -0.05, {false, false, true}, status_ok, true, false},
    };
    for (const Case& c : cases) {
        raw_image_context ctx;
        fill(ctx, 96, 64);
        if (c.vignette_k0 != 0 || c.vignette_zero)
            add_vignette(ctx, c.vignette_k0);
        if (c.warp_model)
            add_warp(ctx, c.warp_model, c.warp_k1);
        const uint16_t* before = ctx.rgb.get();
        const std::vector<uint16_t> old = pixels(ctx);
        EXPECT_EQ(apply_lens_corrections(ctx, c.flags[0], c.flags[1], c.flags[2]), c.status) << c.name;
        EXPECT_EQ(ctx.rgb.get() == before, c.same_buffer) << c.name;
        if (c.status == status_ok) {
            EXPECT_EQ(pixels(ctx) != old, c.changed) << c.name;
        }
        // Success and failure alike leave the image's size and row step as they were.
        EXPECT_EQ(ctx.width, 96u);
        EXPECT_EQ(ctx.rgb_step, 96u * 6);
    }
}

// The projection byte does not select another model: a lens marked
// fisheye is corrected by the rectilinear warp like any other.
TEST(LensStage, FisheyeMarkTakesTheRectilinearWarp)
{
    raw_image_context a, b;
    fill(a, 80, 60);
    fill(b, 80, 60);
    add_warp(a, 1, -0.07);
    add_warp(b, 1, -0.07);
    b.lens_warp.get()->projection = lens_projection_fisheye;
    ASSERT_EQ(apply_lens_corrections(a, true, false, false), status_ok);
    ASSERT_EQ(apply_lens_corrections(b, true, false, false), status_ok);
    EXPECT_EQ(pixels(a), pixels(b));
}
