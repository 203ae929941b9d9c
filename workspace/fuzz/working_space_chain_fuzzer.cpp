// Drives the working-space chain the way a conversion job does: split into
// float planes, to the working space, the X-Trans post-processing when the
// input asks for it, luminance stage 1, colour noise reduction, sharpening
// (or the light deconvolution), luminance stage 2, back to RGB and join, on
// small planes whose size, sample levels, noise-reduction and sharpening
// levels, ISO, white balance, output depth, thread count and processor level
// come from the input. The strengths come from the levels and ISO through the
// job's own rule. A stage may refuse what it is given (a plane too small for
// its window, levels it does not take): the chain then stops, as a job does.
// Memory errors, undefined behaviour, leaks and hangs are the findings.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "jobs/job_runner.h"
#include "jobs/noise_reduction_strengths.h"
#include "platform/sysinfo/sysinfo.h"
#include "primitives/dispatch/prim_cpu_hooks.h"
#include "primitives/dispatch/prim_memory.h"
#include "raw/raw_image_context.h"
#include "workspace/chroma_nr.h"
#include "workspace/float_planes.h"
#include "workspace/luma_nr_stage1.h"
#include "workspace/luma_nr_stage2.h"
#include "workspace/nr_space.h"
#include "workspace/sharpening.h"
#include "workspace/xtrans_postprocess.h"

namespace {

class input_reader {
public:
    input_reader(const uint8_t* data, size_t size) : data_(data), size_(size) { }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t word() { return uint16_t(byte() | (byte() << 8)); }
    const uint8_t* rest() const { return data_ + at_; }
    size_t rest_size() const { return at_ < size_ ? size_ - at_ : 0; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// Small planes only: the chain's cost grows with the area, and the edge
// cases (strips, planes smaller than a window) are all small.
constexpr uint32_t max_area = 12000;

float gain(uint8_t b)
{
    return b == 0 ? 0.0f : 0.25f + float(b) / 64.0f; // 0 is "not given"; else about 0.27 .. 4.2
}

// What a job decides for the chain: its levels, the image's ISO and white
// balance, the output depth.
struct chain_settings {
    uint16_t iso = 0;
    int L = 1, C = 1, S = 1; // 1 off, 0 and 2..4 strengths, 5 anything else
    bool xtrans = false;
    int raw_process_type = 0;
    int32_t bits = 16;
    float wb[3] = {1.0f, 1.0f, 1.0f};

    explicit chain_settings(input_reader& in)
    {
        iso = in.word();
        const uint8_t levels = in.byte();
        L = levels % 6;
        C = (levels / 6) % 6;
        S = in.byte() % 6;
        const uint8_t flags = in.byte();
        xtrans = flags & 1;
        raw_process_type = (flags >> 1) & 1;
        bits = 8 + ((flags >> 2) & 7) + ((flags >> 5) & 1); // 8 .. 16
        for (float& g : wb)
            g = gain(in.byte());
    }
};

int run_chain(raw_image_context& ctx, const chain_settings& c)
{
    const int L = c.L, C = c.C, S = c.S;
    const uint16_t iso = c.iso;
    const float* wb = c.wb;
    const bool xtrans = c.xtrans;
    const int raw_process_type = c.raw_process_type;
    const int32_t bits = c.bits;
    const noise_reduction_strengths nr = compute_noise_reduction_strengths(iso, L, C);

    int status = split_rgb16_to_planes(&ctx, true, 1.0f);
    if (status == 0)
        status = to_nr_space(&ctx, nr.prefilter, 0.0f, wb[0], wb[1], wb[2]);
    if (status == 0 && xtrans) {
        float* a[3] = {ctx.planes[0].get(), ctx.planes[1].get(), ctx.planes[2].get()};
        float* b[3] = {ctx.scratch_planes[0].get(), ctx.scratch_planes[1].get(), ctx.scratch_planes[2].get()};
        const int32_t w = int32_t(ctx.width), h = int32_t(ctx.height);
        status = xtrans_post_smooth(a, b, w, h, ctx.plane_step, 1, raw_process_type);
        if (status == 0)
            status = xtrans_post_deconvolve(b[0], a[0], w, h, ctx.plane_step, 1, raw_process_type);
        if (status == 0) {
            std::swap(ctx.planes[1], ctx.scratch_planes[1]);
            std::swap(ctx.planes[2], ctx.scratch_planes[2]);
        }
    }
    if (status == 0 && L != 1)
        status = reduce_luminance_noise_stage1(&ctx, iso, std::max(nr.stage1_strength, 0.0f));
    if (status == 0 && C != 1)
        status = reduce_color_noise(&ctx, nr.colour_strength, nr.prepass_radius);
    if (status == 0 && S != 1)
        status = sharpen_luminance(&ctx, S, iso);
    else if (status == 0 && iso <= kv::jobs::short_path_iso_above)
        status = light_deconvolution(&ctx, iso);
    if (status == 0 && L != 1 && nr.run_stage2) {
        const float_plane a0{ctx.planes[0].get(), ctx.width, ctx.height, ctx.plane_step};
        const float_plane b0{ctx.scratch_planes[0].get(), ctx.width, ctx.height, ctx.plane_step};
        const float_plane b1{ctx.scratch_planes[1].get(), ctx.width, ctx.height, ctx.plane_step};
        status = luminance_nr_stage2(&a0, &b0, &b1, 0.0f, nr.stage2_strength, nr.stage2_blend);
    }
    if (status == 0)
        status = from_nr_space(&ctx, 0.0f, wb[0], wb[1], wb[2]);
    if (status == 0)
        status = join_planes_to_rgb16(&ctx, bits);
    return status;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    input_reader in(data, size);
    uint32_t width = 1 + in.word() % 640;
    uint32_t height = 1 + in.word() % 640;
    if (width * height > max_area) // keep the shape, cap the area
        height = std::max<uint32_t>(1, max_area / width);
    const uint8_t machine = in.byte();
    kv::sysinfo::force_active_cpu_count(1 + machine % 3);
    prim_force_level(int32_t((machine >> 2) % (prim_hardware_level() + 1)));

    raw_image_context ctx;
    ctx.width = ctx.raw_width = width;
    ctx.height = ctx.raw_height = height;
    ctx.crop_factor = (machine & 0x80) ? 1.5f : 1.0f;
    const uint8_t black = in.byte(), white = in.byte();
    for (int i = 0; i < 4; ++i) {
        ctx.black_level[i] = uint16_t(black * 64);
        ctx.white_level[i] = white == 0 ? 0 : uint16_t(std::min(65535, black * 64 + white * 256));
    }
    ctx.rgb_step = width * 6;
    ctx.rgb.reset(static_cast<uint16_t*>(prim_malloc(int32_t(ctx.rgb_step * height))));
    if (!ctx.rgb)
        return 0;
    const chain_settings settings(in);
    const uint8_t* samples = in.rest(); // the samples from what is left
    const size_t sample_bytes = in.rest_size();
    const size_t count = size_t(width) * height * 3;
    for (size_t i = 0; i < count; ++i) {
        const size_t k = sample_bytes < 2 ? 0 : (i * 2) % (sample_bytes & ~size_t(1));
        ctx.rgb[i] = sample_bytes < 2 ? uint16_t(i * 977) : uint16_t(samples[k] | (samples[k + 1] << 8));
    }
    (void)run_chain(ctx, settings);
    kv::sysinfo::force_active_cpu_count(0);
    prim_force_level(-1);
    return 0;
}
