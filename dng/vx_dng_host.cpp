#include "dng/vx_dng_host.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/dispatch/parallel_runner.h"
#include "platform/dngsdk/dng_area_task.h"
#include "platform/dngsdk/dng_exceptions.h"
#include "platform/sysinfo/sysinfo.h"

namespace {

// One part of the task: the per-thread walk of `area` with index `index`.
struct task_part {
    uint32_t index;
    dng_rect area;
};

// Runs the parts on the runner's threads, the last one on the calling
// thread when caller_takes_last; a part whose thread cannot be started runs
// on the calling thread. Every thread is joined before the first failure is
// rethrown.
void run_parts(dng_area_task& task, const std::vector<task_part>& parts, bool caller_takes_last, const dng_point& tile,
               dng_abort_sniffer* sniffer, dng_area_task_progress* progress)
{
    const int count = static_cast<int>(parts.size());
    kv::dispatch::run_bands(count, caller_takes_last ? count - 1 : count, [&](int i) {
        task.process_on_thread(parts[i].index, parts[i].area, tile, sniffer, progress);
    });
}

} // namespace

vx_dng_host::vx_dng_host(dng_memory_allocator* allocator, dng_abort_sniffer* sniffer)
    : dng_host(allocator, sniffer), thread_count(static_cast<uint32_t>(kv::sysinfo::worker_thread_count()))
{ }

void vx_dng_host::run_area_task(dng_area_task& task, const dng_rect& area, dng_area_task_progress* progress)
{
    // Overflow errors come before anything is started.
    const uint32_t height = area.H();
    const uint32_t width = area.W();
    if (height == 0 || width == 0)
        return;

    const dng_point tile = task.find_tile_size(area);
    uint32_t threads =
        std::min(static_cast<uint32_t>(kv::sysinfo::worker_thread_count()), std::max<uint32_t>(task.max_threads(), 1));
    thread_count = threads;
    dng_memory_allocator* alloc = &allocator();
    dng_abort_sniffer* sniff = sniffer();

    auto single = [&](dng_area_task_progress* p) {
        task.start(1, area, tile, alloc, sniff);
        task.process_on_thread(0, area, tile, sniff, p);
        task.finish(1);
    };

    if (std::strncmp(task.name(), "dng_write_tiles", 15) == 0) {
        const double down = std::floor(double(height) / tile.v + 0.5);
        const double across = std::floor(double(width) / tile.h + 0.5);
        const uint32_t n = static_cast<uint32_t>(std::min<double>(threads, std::max(down, across)));
        if (n < 2) {
            single(nullptr);
            return;
        }
        std::vector<task_part> parts;
        for (uint32_t i = 0; i < n; ++i)
            parts.push_back({i, dng_rect(0, 0, tile.v, tile.h)});
        task.start(n, area, tile, alloc, sniff);
        run_parts(task, parts, false, tile, sniff, progress);
        task.finish(n);
        return;
    }

    // Strip rule: rows per thread, at least the task's minimum area and 32
    // rows, whole unit cells, and where possible a multiple of 32 pixels.
    const int64_t cell = std::max<int32_t>(task.unit_cell().v, 1);
    int64_t rows = height / threads;
    int64_t min_rows = std::max<int64_t>(task.min_task_area() / width, tile.v);
    min_rows = std::max<int64_t>(min_rows, 32);
    rows -= rows % cell;
    while (rows > min_rows && (rows * width) % 32 != 0)
        rows -= cell;
    if (rows < min_rows) {
        rows = (min_rows + cell - 1) / cell * cell;
        while (rows < height && (rows * width) % 32 != 0)
            rows += cell;
    }
    rows = std::min<int64_t>(rows, height);
    // The strip count never exceeds the thread count.
    const uint32_t strips = static_cast<uint32_t>(std::min<int64_t>(height / rows, threads));
    if (strips < 2) {
        single(progress);
        return;
    }
    std::vector<task_part> parts;
    for (uint32_t i = 0; i < strips; ++i) {
        const int64_t t = area.t + int64_t(i) * rows;
        const int64_t b = i + 1 == strips ? area.b : std::min<int64_t>(t + rows, area.b);
        if (t >= b)
            break;
        parts.push_back({i, dng_rect(int32_t(t), area.l, int32_t(b), area.r)});
    }
    task.start(strips, area, tile, alloc, sniff);
    run_parts(task, parts, parts.size() == strips, tile, sniff, progress);
    task.finish(strips);
}
