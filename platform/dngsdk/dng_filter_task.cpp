/*
 * Runs a filter as an area task. start gives each thread one source buffer and one destination
 * buffer, sized for the largest source tile and the destination tile. process then, for each tile,
 * reads the tile's source area into the calling thread's source buffer, repeating edge pixels, and
 * lets process_area fill the destination buffer. It then writes that buffer into the destination
 * image. start must run before process, because process indexes the buffers by thread.
 */
#include "platform/dngsdk/dng_filter_task.h"

#include "platform/dngsdk/dng_exceptions.h"
#include "platform/dngsdk/dng_memory.h"

dng_filter_task::dng_filter_task(const char* name, const dng_image& src, dng_image& dst)
    : dng_area_task(name), src_image_(src), dst_image_(dst), src_pixel_type_(src.pixel_type()),
      dst_pixel_type_(dst.pixel_type()), src_planes_(src.planes()), dst_planes_(dst.planes())
{ }

dng_filter_task::~dng_filter_task() = default;

void dng_filter_task::start(uint32_t thread_count, const dng_rect&, const dng_point& tile_size,
                            dng_memory_allocator* allocator, dng_abort_sniffer*)
{
    // With no allocator given, the default allocator is used.
    dng_memory_allocator& memory = allocator ? *allocator : dng_default_allocator();
    src_tile_ = src_tile_size(tile_size);
    // Both sizes use padded rows, the same layout set_interleaved lays out below with padded set,
    // so each buffer holds exactly one tile.
    const uint64_t src_bytes = dng_pixel_buffer::buffer_size(src_pixel_type_, src_tile_, src_planes_, true);
    const uint64_t dst_bytes = dng_pixel_buffer::buffer_size(dst_pixel_type_, tile_size, dst_planes_, true);
    // Buffers from an earlier start are dropped before new ones are made, so each thread index has
    // exactly one pair.
    src_buffers_.clear();
    dst_buffers_.clear();
    for (uint32_t i = 0; i < thread_count; ++i) {
        src_buffers_.push_back(memory.allocate(src_bytes));
        dst_buffers_.push_back(memory.allocate(dst_bytes));
    }
}

void dng_filter_task::process(uint32_t thread_index, const dng_rect& tile, dng_abort_sniffer*)
{
    const dng_rect s_area = src_area(tile);
    // src_tile_ came from src_tile_size on a tile at the origin. A src_area that grows some tiles
    // more than that one would overflow the buffer, so it is refused here.
    if (s_area.H() > uint32_t(src_tile_.v) || s_area.W() > uint32_t(src_tile_.h))
        dng_throw(dng_error_memory, "Area exceeds tile size.");
    if (thread_index >= src_buffers_.size())
        dng_throw_program_error("Filter task thread without a buffer");
    dng_pixel_buffer src;
    src.set_interleaved(s_area, 0, src_planes_, src_pixel_type_, src_buffers_[thread_index]->buffer(), true);
    // Source pixels outside the source image take the value of its nearest edge pixel.
    src_image_.get(src, dng_image::edge_repeat);
    dng_pixel_buffer dst;
    dst.set_interleaved(tile, 0, dst_planes_, dst_pixel_type_, dst_buffers_[thread_index]->buffer(), true);
    process_area(thread_index, src, dst);
    dst_image_.put(dst);
}
