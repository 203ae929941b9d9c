#pragma once
// A DNG image over a buffer the caller owns (never copied, never freed):
// tile buffers are windows into it, so every pixel the layer reads or writes
// through the image is the caller's. Steps are in samples.
#include <cstdint>

#include "platform/dngsdk/dng_image.h"

class vx_dng_buffer_image : public dng_image {
public:
    // row_step 0 takes the packed step (width × planes interleaved, width
    // planar). Rectangle overflows throw dng_error_unknown.
    vx_dng_buffer_image(const dng_rect& bounds, uint32_t planes, uint32_t pixel_type, void* buffer, int32_t row_step,
                        bool planar);

    std::unique_ptr<dng_image> clone(dng_memory_allocator& allocator) const override;
    void set_pixel_type(uint32_t type) override;
    void acquire_tile_buffer(dng_tile_buffer& buffer, const dng_rect& area, bool dirty) const override;

    const dng_pixel_buffer& buffer() const { return buffer_; }

private:
    dng_pixel_buffer buffer_;
};
