// Drives one filter entry point per input (box, median, Wiener, bilateral,
// Gaussian, speckle marking, convolution, Richardson-Lucy deconvolution)
// with the image size, steps, mask, anchor, border word and parameters taken
// from the input, at a processor level the input picks. Work buffers and
// records are exactly as large as the size queries say, and the source sits
// in a block with a margin wider than any mask on every side, so sides
// flagged as "in memory" are readable; everything else a routine reads or
// writes outside what it was given is a finding. A refused argument is an
// answer, not a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "primitives/convolution/prim_conv.h"
#include "primitives/dispatch/prim_cpu_hooks.h"
#include "primitives/filters/prim_filter_bilateral.h"
#include "primitives/filters/prim_filter_box.h"
#include "primitives/filters/prim_filter_gauss.h"
#include "primitives/filters/prim_filter_median.h"
#include "primitives/filters/prim_filter_speckle.h"
#include "primitives/filters/prim_filter_wiener.h"

namespace {

// Reads the input front to back; past its end every read is 0.
class input_reader {
public:
    input_reader(const uint8_t* data, size_t size) : data_(data), size_(size) { }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    // -1 .. limit - 2: sides and masks below 1 come up as well.
    int32_t side(int32_t limit) { return int32_t(byte() % limit) - 1; }
    float unit() { return float(byte()) / 255.0f; }
    // The rest of the input, cycled, as samples in [0, 1].
    void fill(float* row, int32_t count)
    {
        for (int32_t i = 0; i < count; ++i)
            row[i] = rest_ == 0 ? 0.5f : float(data_[at_ + (cursor_++ % rest_)]) / 255.0f;
    }
    void start_samples() { rest_ = at_ < size_ ? size_ - at_ : 0; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
    size_t rest_ = 0;
    size_t cursor_ = 0;
};

constexpr int32_t max_side = 48;   // image sides up to 46
constexpr int32_t max_mask = 19;   // mask sides up to 17
constexpr int32_t margin = 20;     // readable samples around the image, wider than any mask or radius
constexpr int32_t max_kernel = 10; // convolution kernels up to 8 x 8

// An image inside a block with `margin` samples on every side; `step` is in
// bytes and may be odd or short when the input says so (the routines that
// check it must refuse it before reading).
struct framed_image {
    std::vector<float> block;
    int32_t stride = 0; // floats a row of the block
    float* origin = nullptr;
    int32_t step = 0;

    framed_image(int32_t width, int32_t height, int32_t pad, int32_t skew, input_reader* in)
    {
        const int32_t w = std::max(width, 1), h = std::max(height, 1);
        stride = w + 2 * margin + pad;
        block.resize(size_t(stride) * size_t(h + 2 * margin));
        if (in) {
            in->start_samples();
            in->fill(block.data(), int32_t(block.size()));
        }
        origin = block.data() + size_t(margin) * size_t(stride) + margin;
        step = stride * 4 + skew;
    }
};

std::vector<uint8_t> buffer_of(int32_t bytes)
{
    return std::vector<uint8_t>(size_t(std::max(bytes, 1)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    input_reader in(data, size);
    const int op = in.byte() % 8;
    prim_force_level(int32_t(in.byte() % (prim_hardware_level() + 1)));
    const prim_size image{in.side(max_side), in.side(max_side)};
    const prim_size mask{in.side(max_mask), in.side(max_mask)};
    const prim_point anchor{in.side(max_mask), in.side(max_mask)};
    int32_t border = in.byte();
    if (in.byte() == 0xFF)
        border += 256;
    const uint8_t layout = in.byte();
    const int32_t src_pad = layout & 7, dst_pad = (layout >> 3) & 7;
    // A step that is not a whole number of floats, now and then.
    const int32_t skew = (layout & 0xC0) == 0xC0 ? 1 + (in.byte() % 3) : 0;
    const bool in_place = (layout & 0x30) == 0x30;
    const float border_value = in.unit();
    const uint8_t p0 = in.byte(), p1 = in.byte(), p2 = in.byte();
    uint8_t taps[max_kernel * max_kernel];
    for (uint8_t& t : taps)
        t = in.byte();

    framed_image src(image.width, image.height, src_pad, skew, &in);
    framed_image dst_frame(image.width, image.height, dst_pad, 0, nullptr);
    float* dst = in_place ? src.origin : dst_frame.origin;
    const int32_t dst_step = in_place ? src.step : dst_frame.step;

    switch (op) {
    case 0: { // box
        int32_t bytes = 0;
        if (prim_filter_box_buffer_size(image, mask, prim_type_f32, 1, &bytes) != 0)
            return 0;
        std::vector<uint8_t> buffer = buffer_of(bytes);
        (void)prim_filter_box_f32(src.origin, src.step, dst, dst_step, image, mask, border,
                                  (p0 & 1) ? nullptr : &border_value, buffer.data());
        break;
    }
    case 1: { // median
        int32_t bytes = 0;
        if (prim_filter_median_buffer_size(image, mask, prim_type_f32, 1, &bytes) != 0)
            return 0;
        std::vector<uint8_t> buffer = buffer_of(bytes);
        (void)prim_filter_median_f32(src.origin, src.step, dst, dst_step, image, mask, border, border_value,
                                     buffer.data());
        break;
    }
    case 2: { // Wiener, estimated or given noise; never in place (the routine asks for separate images)
        int32_t bytes = 0;
        if (prim_filter_wiener_buffer_size(image, mask, 1, &bytes) != 0)
            return 0;
        std::vector<uint8_t> buffer = buffer_of(bytes);
        float noise = (p0 & 0x80) ? 0.0f : float(p1) / 256.0f;
        if (p0 & 1)
            (void)prim_filter_wiener_given_f32(src.origin, src.step, dst_frame.origin, dst_frame.step, image, mask,
                                               anchor, noise, buffer.data());
        else
            (void)prim_filter_wiener_f32(src.origin, src.step, dst_frame.origin, dst_frame.step, image, mask, anchor,
                                         &noise, buffer.data());
        break;
    }
    case 3: { // bilateral
        const int32_t radius = int32_t(p0 % 10) - 1;
        int32_t spec_bytes = 0, bytes = 0;
        if (prim_filter_bilateral_sizes(prim_filter_bilateral_kind_gauss, image, radius, prim_type_f32, 1,
                                        prim_filter_bilateral_dist_l1, &spec_bytes, &bytes) != 0)
            return 0;
        std::vector<uint8_t> spec = buffer_of(spec_bytes), buffer = buffer_of(bytes);
        const float value_sigma = float(p1) / 64.0f, pos_sigma = float(p2) / 16.0f;
        if (prim_filter_bilateral_init(prim_filter_bilateral_kind_gauss, image, radius, prim_type_f32, 1,
                                       prim_filter_bilateral_dist_l1, value_sigma, pos_sigma, spec.data()) != 0)
            return 0;
        (void)prim_filter_bilateral_f32(src.origin, src.step, dst, dst_step, image, border,
                                        (p0 & 0x80) ? nullptr : &border_value, spec.data(), buffer.data());
        break;
    }
    case 4: { // Gaussian
        const int32_t kernel = int32_t(p0 % 20) - 1;
        int32_t spec_bytes = 0, bytes = 0;
        if (prim_filter_gauss_sizes(image, kernel, prim_type_f32, 1, &spec_bytes, &bytes) != 0)
            return 0;
        // The record's header is read as a struct: give it the struct's alignment.
        std::vector<prim_filter_gauss_spec> spec(size_t(spec_bytes) / sizeof(prim_filter_gauss_spec) + 1);
        std::vector<uint8_t> buffer = buffer_of(bytes);
        const float sigma = (p1 == 0) ? 0.0f : float(p1) / 32.0f;
        if (prim_filter_gauss_init(image, kernel, border, prim_type_f32, 1, spec.data(), sigma, buffer.data()) != 0)
            return 0;
        (void)prim_filter_gauss(src.origin, src.step, dst, dst_step, image, border_value, spec.data(), buffer.data());
        break;
    }
    case 5: { // speckle marking, in place; its step is not checked, so it gets a sound one
        int32_t bytes = 0;
        if (prim_mark_speckles_buffer_size(image, prim_type_f32, 1, &bytes) != 0)
            return 0;
        std::vector<uint8_t> buffer = buffer_of(bytes);
        (void)prim_mark_speckles_f32(src.origin, src.stride * 4, image, int32_t(p0) - 8, (p1 & 3) == 3 ? 2 : 1,
                                     buffer.data(), border_value, float(p2) / 512.0f);
        break;
    }
    case 6: { // convolution
        const prim_size kernel{int32_t(p0 % max_kernel) - 1, int32_t(p1 % max_kernel) - 1};
        int32_t spec_bytes = 0, bytes = 0;
        if (prim_conv_sizes(kernel, image, prim_type_f32, prim_type_f32, 1, &spec_bytes, &bytes) != 0)
            return 0;
        std::vector<float> weights(size_t(kernel.width) * size_t(kernel.height));
        for (size_t i = 0; i < weights.size(); ++i)
            weights[i] = float(int8_t(taps[i % (max_kernel * max_kernel)])) / 64.0f;
        std::vector<uint8_t> spec = buffer_of(spec_bytes), buffer = buffer_of(bytes);
        if (prim_conv_init(weights.data(), kernel, prim_type_f32, 1, int32_t(p2 % 5) - 1, spec.data()) < 0)
            return 0;
        (void)prim_conv_f32(src.origin, src.step, dst, dst_step, image, border, (p2 & 0x80) ? nullptr : &border_value,
                            spec.data(), buffer.data());
        break;
    }
    default: { // Richardson-Lucy deconvolution, for images up to a maximum a little larger than this one
        const int32_t n = int32_t(p0 % 9) - 1;
        const prim_size most{image.width + std::max(n, 0) - 1 + (p1 & 3),
                             image.height + std::max(n, 0) - 1 + (p1 >> 6)};
        int32_t bytes = 0;
        if (prim_deconv_rl_state_size(1, n, most, &bytes) != 0)
            return 0;
        std::vector<float> psf(size_t(n) * size_t(n));
        for (size_t i = 0; i < psf.size(); ++i)
            psf[i] = float(taps[i % (max_kernel * max_kernel)]) / 255.0f;
        std::vector<uint8_t> state = buffer_of(bytes);
        if (prim_deconv_rl_init(state.data(), psf.data(), n, most, float(p2) / 1024.0f) != 0)
            return 0;
        (void)prim_deconv_rl_f32(src.origin, src.step, dst_frame.origin, dst_frame.step, image, 1 + (p2 & 3),
                                 state.data());
        break;
    }
    }
    prim_force_level(-1);
    return 0;
}
