/*
 * Provides the single-thread half of the area-task protocol: walking an area in tiles, and
 * choosing the tile size. process_on_thread steps from the area's top-left by the tile size and
 * clips the last row and column of tiles to the area. It sniffs for cancellation before each tile
 * and reports each finished tile when given a progress object. perform chains start, that walk for
 * index 0, and finish.
 */
#include "platform/dngsdk/dng_area_task.h"

#include <algorithm>

#include "platform/dngsdk/dng_abort_sniffer.h"
#include "platform/dngsdk/dng_safe_arithmetic.h"

dng_area_task::dng_area_task(const char* name) : name_(name ? name : "") { }

void dng_area_task::start(uint32_t, const dng_rect&, const dng_point&, dng_memory_allocator*, dng_abort_sniffer*) { }

void dng_area_task::finish(uint32_t) { }

void dng_area_task::process_on_thread(uint32_t thread_index, const dng_rect& area, const dng_point& tile_size,
                                      dng_abort_sniffer* sniffer, dng_area_task_progress* progress)
{
    if (area.is_empty())
        return;
    // Sides below 1 count as 1 so the loops always advance; 64-bit counters keep t + rows from
    // overflowing near the int32 limit.
    const int64_t rows = std::max<int32_t>(tile_size.v, 1);
    const int64_t cols = std::max<int32_t>(tile_size.h, 1);
    for (int64_t t = area.t; t < area.b; t += rows) {
        for (int64_t l = area.l; l < area.r; l += cols) {
            dng_abort_sniffer::sniff_for_abort(sniffer);
            dng_rect tile(static_cast<int32_t>(t), static_cast<int32_t>(l),
                          static_cast<int32_t>(std::min<int64_t>(t + rows, area.b)),
                          static_cast<int32_t>(std::min<int64_t>(l + cols, area.r)));
            process(thread_index, tile, sniffer);
            if (progress)
                progress->finish_task_part(thread_index, tile);
        }
    }
}

namespace {

// Side length for `extent` cut into near-equal tiles of at most `limit`,
// a multiple of `cell`.
int32_t even_side(uint32_t extent, int32_t limit, int32_t cell)
{
    cell = std::max(cell, 1);
    limit = std::max(limit, cell);
    if (extent == 0)
        return cell;
    // Finds the fewest pieces that fit the limit, then an even share rounded up to the cell:
    // extent 600, limit 256 and cell 16 give 3 pieces and side 208.
    uint64_t pieces = dng_ceil_div(extent, uint64_t(limit));
    uint64_t side = dng_round_up(dng_ceil_div(extent, pieces), uint64_t(cell));
    // Rounding up can pass the limit (extent 500, limit 250, cell 16 gives 256), so the side is
    // capped at the limit.
    return static_cast<int32_t>(std::min<uint64_t>(side, uint64_t(std::max<int32_t>(limit, cell))));
}

} // namespace

dng_point dng_area_task::find_tile_size(const dng_rect& area) const
{
    dng_point cell = unit_cell();
    dng_point limit = max_tile_size();
    return dng_point(even_side(area.H(), limit.v, cell.v), even_side(area.W(), limit.h, cell.h));
}

void dng_area_task::perform(dng_area_task& task, const dng_rect& area, dng_memory_allocator* allocator,
                            dng_abort_sniffer* sniffer, dng_area_task_progress* progress)
{
    dng_point tile = task.find_tile_size(area);
    task.start(1, area, tile, allocator, sniffer);
    task.process_on_thread(0, area, tile, sniffer, progress);
    task.finish(1);
}
