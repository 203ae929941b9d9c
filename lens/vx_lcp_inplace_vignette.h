#pragma once
// The area task that runs an in-place opcode (the radial vignetting gain)
// over an image, tile by tile: each thread reads a tile into its own float
// buffer, the opcode works on it, the tile is written back.
#include <cstdint>
#include <memory>

#include "platform/dngsdk/dng_area_task.h"
#include "platform/dngsdk/dng_memory.h"
#include "platform/dngsdk/dng_opcode_vignette.h"

class dng_negative;

class vx_lcp_inplace_vignette : public dng_area_task {
public:
    static constexpr uint32_t max_thread_slots = 128;

    vx_lcp_inplace_vignette(dng_inplace_opcode& opcode, dng_negative& negative, dng_image& image);

    void start(uint32_t thread_count, const dng_rect& area, const dng_point& tile_size, dng_memory_allocator* allocator,
               dng_abort_sniffer* sniffer) override;
    void process(uint32_t thread_index, const dng_rect& tile, dng_abort_sniffer* sniffer) override;

private:
    dng_inplace_opcode& opcode_;
    dng_negative& negative_;
    dng_image& image_;
    uint32_t buffer_pixel_type_;
    std::unique_ptr<dng_memory_block> buffers_[max_thread_slots];
};
