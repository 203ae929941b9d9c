/*
 * Runs the radial vignetting gain over a 16-bit, three-plane image in place. correct_vignette
 * checks the coefficients and builds the opcode from k[0..4] with its center at (k[6], k[5]). It
 * copies src into dst, wraps dst as an image and has the host run vx_lcp_inplace_vignette over it.
 * The task's start gives each thread one tile buffer and prepares the opcode; process then reads a
 * tile into that buffer, applies the opcode and writes it back, so start must come first.
 */
#include "lens/vx_lcp_inplace_vignette.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "dng/vx_dng_abort_sniffer.h"
#include "dng/vx_dng_buffer_image.h"
#include "dng/vx_dng_host.h"
#include "lens/lens.h"
#include "platform/dngsdk/dng_exceptions.h"
#include "platform/dngsdk/dng_negative.h"
#include "platform/dngsdk/dng_safe_arithmetic.h"
#include "platform/sysinfo/sysinfo.h"
#include "raw/lens_model_check.h"

vx_lcp_inplace_vignette::vx_lcp_inplace_vignette(dng_inplace_opcode& opcode, dng_negative& negative, dng_image& image)
    : dng_area_task("vx_lcp_inplace_vignette"), opcode_(opcode), negative_(negative), image_(image),
      buffer_pixel_type_(opcode.buffer_pixel_type(image.pixel_type()))
{
    // buffers_ is a fixed array of max_thread_slots entries, so the thread count is capped at its
    // size.
    max_threads_ = std::min<uint32_t>(kv::sysinfo::worker_thread_count(), max_thread_slots);
    min_task_area_ = 4096;
    unit_cell_ = dng_point(1, 1);
    max_tile_size_ = dng_point(128, 128);
}

void vx_lcp_inplace_vignette::start(uint32_t thread_count, const dng_rect&, const dng_point& tile_size,
                                    dng_memory_allocator* allocator, dng_abort_sniffer*)
{
    // thread_index indexes buffers_ in process, so a count above the array's size is refused
    // before any buffer is made.
    if (thread_count > max_thread_slots)
        dng_throw_program_error("Too many threads for the vignetting task");
    dng_memory_allocator& alloc = allocator ? *allocator : dng_default_allocator();
    // One buffer per thread holds a whole tile of every plane, so concurrent tiles never share
    // memory.
    const uint64_t size = dng_pixel_buffer::buffer_size(buffer_pixel_type_, tile_size, image_.planes(), true);
    for (uint32_t i = 0; i < thread_count; ++i)
        buffers_[i] = alloc.allocate(size);
    opcode_.prepare(negative_, thread_count, tile_size, image_.bounds(), image_.planes(), buffer_pixel_type_, alloc);
}

void vx_lcp_inplace_vignette::process(uint32_t thread_index, const dng_rect& tile, dng_abort_sniffer*)
{
    dng_pixel_buffer buffer;
    buffer.set_interleaved(tile, 0, image_.planes(), buffer_pixel_type_, buffers_[thread_index]->buffer(), true);
    // The opcode works only on the buffered copy; put is what writes the result back into
    // dst.data.
    image_.get(buffer);
    opcode_.process_area(negative_, thread_index, buffer, tile, image_.bounds());
    image_.put(buffer);
}

namespace {

// The negative the opcode runs against: it holds no image, so one serves
// every job. Its host lives as long as it does.
dng_negative& shared_vignette_negative()
{
    static dng_host negative_host;
    static std::unique_ptr<dng_negative> negative;
    static std::once_flag once;
    std::call_once(once, [] { negative = std::make_unique<dng_negative>(negative_host); });
    return *negative;
}

} // namespace

int correct_vignette(const rgb16_view& src, const rgb16_view& dst, const double* k, uint16_t black_offset,
                     const int* cancel)
{
    using namespace kv::lens;
    if (!k)
        return status_lens_params;
    // Terms no lens has, or a gain that darkens part of the image or
    // brightens it beyond any table's asking, come from a damaged table (or
    // one fitted for another frame): refused by the one check of the lens
    // models, with the code the log names as such.
    if (!kv::lens_check::vignette_fits_image(k, kv::lens_check::max_vignette_gain))
        return status_lens_range;
    // k[5] and k[6] become the center (v, h) below, so a non-finite value is refused with the
    // parameter code.
    for (int i = 5; i < 7; ++i)
        if (!std::isfinite(k[i]))
            return status_lens_params;

    auto sniffer = std::make_unique<vx_dng_abort_sniffer>(cancel);
    vx_dng_host host(nullptr, sniffer.get());
    dng_negative& negative = shared_vignette_negative();
    try {
        const std::vector<double> coefficients(k, k + 5);
        dng_opcode_FixVignetteRadial opcode(dng_vignette_radial_params(coefficients, dng_point_real64(k[6], k[5])), 0);
        if (opcode.is_noop())
            return status_lens_nothing;
        if (!src.data || !dst.data)
            return status_lens_params;

        // Sizes: the images' rectangles check the 32-bit limits; the byte
        // counts are checked here before anything is copied.
        const dng_rect bounds(static_cast<uint32_t>(std::min<uint64_t>(dst.height, UINT32_MAX)),
                              static_cast<uint32_t>(std::min<uint64_t>(dst.width, UINT32_MAX)));
        // The step must be non-negative and even, so it counts whole uint16 samples. Half of it
        // must fit the int32 row step. A row must also hold width × 6 bytes: width 100 needs a
        // step of at least 600.
        if (dst.step < 0 || dst.step % 2 != 0 || dst.step / 2 > INT32_MAX || uint64_t(dst.step) / 6 < dst.width)
            dng_throw_program_error("Bad row step");
        const uint64_t bytes = dng_safe_mul_u64(dst.height, uint64_t(dst.step));
        if (black_offset == 0) {
            // memmove tolerates src and dst overlapping.
            std::memmove(dst.data, src.data, bytes);
        } else {
            const uint64_t samples = dng_safe_mul_u64(dng_safe_mul_u64(dst.width, dst.height), 3);
            for (uint64_t i = 0; i < samples; ++i) {
                const uint16_t s = src.data[i];
                // Samples below the offset clamp to 0: with offset 64, 50 gives 0 and 1000 gives
                // 936.
                dst.data[i] = s < black_offset ? 0 : static_cast<uint16_t>(s - black_offset);
            }
        }
        // The row step is passed in samples, so the byte step is halved.
        vx_dng_buffer_image image(bounds, 3, ttShort, dst.data, static_cast<int32_t>(dst.step / 2), false);
        vx_lcp_inplace_vignette task(opcode, negative, image);
        host.run_area_task(task, image.bounds());
    } catch (const dng_exception&) {
        return status_lens_params;
    } catch (const std::bad_alloc&) {
        return status_lens_params;
    }
    return status_ok;
}
