#pragma once
// Filter tasks: an area task that reads a source image around each
// destination tile (src_area), with the source's edge pixels repeated
// outside its bounds, into a per-thread buffer, lets process_area compute
// the destination tile, and writes it into the destination image. Samples
// are converted to the task's buffer types on the way in and out (float
// buffers hold 0…1).
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/dngsdk/dng_area_task.h"
#include "platform/dngsdk/dng_image.h"

class dng_memory_block;

class dng_filter_task : public dng_area_task {
public:
    dng_filter_task(const char* name, const dng_image& src, dng_image& dst);
    ~dng_filter_task() override;

    // The source rectangle a destination rectangle needs.
    virtual dng_rect src_area(const dng_rect& dst_area) { return dst_area; }
    // The largest source tile for destination tiles of the given size.
    virtual dng_point src_tile_size(const dng_point& dst_tile_size)
    {
        return src_area(dng_rect(0, 0, dst_tile_size.v, dst_tile_size.h)).size();
    }
    // Computes dst (its area is the tile) from src (its area is src_area of
    // the tile).
    virtual void process_area(uint32_t thread_index, dng_pixel_buffer& src, dng_pixel_buffer& dst) = 0;

    void start(uint32_t thread_count, const dng_rect& area, const dng_point& tile_size, dng_memory_allocator* allocator,
               dng_abort_sniffer* sniffer) override;
    void process(uint32_t thread_index, const dng_rect& tile, dng_abort_sniffer* sniffer) override;

protected:
    const dng_image& src_image_;
    dng_image& dst_image_;
    uint32_t src_pixel_type_;
    uint32_t dst_pixel_type_;
    uint32_t src_planes_;
    uint32_t dst_planes_;

private:
    dng_point src_tile_;
    std::vector<std::unique_ptr<dng_memory_block>> src_buffers_;
    std::vector<std::unique_ptr<dng_memory_block>> dst_buffers_;
};
