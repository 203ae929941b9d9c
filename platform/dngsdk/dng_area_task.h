#pragma once
// The area-task protocol: work over a rectangle cut into tiles. A host
// (dng_host::run_area_task) calls start() once, then process_on_thread()
// for each thread index, possibly at the same time on several threads, then
// finish() once. process_on_thread() walks its area in tiles, sniffs for
// cancellation before each, and calls process() per tile. Tasks keep
// per-thread state by index.
#include <cstdint>
#include <string>

#include "platform/dngsdk/dng_types.h"

class dng_abort_sniffer;
class dng_memory_allocator;

// Progress reports of an area task; optional everywhere.
class dng_area_task_progress {
public:
    virtual ~dng_area_task_progress() = default;
    virtual void finish_task_part(uint32_t thread_index, const dng_rect& tile) = 0;
};

class dng_area_task {
public:
    explicit dng_area_task(const char* name = "unnamed dng_area_task");
    virtual ~dng_area_task() = default;

    virtual uint32_t max_threads() const { return max_threads_; }
    virtual uint32_t min_task_area() const { return min_task_area_; }
    virtual dng_point unit_cell() const { return unit_cell_; }
    virtual dng_point max_tile_size() const { return max_tile_size_; }
    // Repeating tiles of the source and destination images; empty when the
    // task has none. Tiles are aligned to the first non-empty one.
    virtual dng_rect repeating_tile1() const { return dng_rect(); }
    virtual dng_rect repeating_tile2() const { return dng_rect(); }
    virtual dng_rect repeating_tile3() const { return dng_rect(); }

    virtual void start(uint32_t thread_count, const dng_rect& area, const dng_point& tile_size,
                       dng_memory_allocator* allocator, dng_abort_sniffer* sniffer);
    virtual void process(uint32_t thread_index, const dng_rect& tile, dng_abort_sniffer* sniffer) = 0;
    virtual void finish(uint32_t thread_count);

    // Walks area in tiles of tile_size (aligned to the area's top-left),
    // sniffing before each tile.
    virtual void process_on_thread(uint32_t thread_index, const dng_rect& area, const dng_point& tile_size,
                                   dng_abort_sniffer* sniffer, dng_area_task_progress* progress);

    // The tile size for area: at most max_tile_size, at least the unit cell,
    // the area cut into tiles of near-equal size, rows and columns multiples
    // of the unit cell.
    dng_point find_tile_size(const dng_rect& area) const;

    // The task's name; "" when it has none.
    const char* name() const { return name_.c_str(); }

    // Runs the task over area on the calling thread: start(1), the
    // per-thread walk for index 0, finish(1).
    static void perform(dng_area_task& task, const dng_rect& area, dng_memory_allocator* allocator,
                        dng_abort_sniffer* sniffer, dng_area_task_progress* progress);

protected:
    uint32_t max_threads_ = 0x7FFFFFFF;
    uint32_t min_task_area_ = 256 * 256;
    dng_point unit_cell_{1, 1};
    dng_point max_tile_size_{256, 256};

private:
    std::string name_;
};
