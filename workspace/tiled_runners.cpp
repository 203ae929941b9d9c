/*
 * Plans how a float plane is cut into overlapping tiles, fills a tile's padded input buffer, picks
 * a thread count and drives one tiled run. run_tile_plan checks the two planes, asks plan_tiles
 * for tiles sized by tile_size_estimate and records the largest padded tile size in the shared
 * state. It then starts the workers. Each worker gets its own copy of the state, pointing at the
 * shared tile counter. Each worker's status lands in its own slot, and the first non-zero status
 * is returned. copy_tile gives a tile's input either as a view of the source or as an owned,
 * edge-replicated copy held in a tile_buffer.
 */
#include "workspace/tiled_runners.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "platform/sysinfo/sysinfo.h"
#include "primitives/image/prim_image_memory.h"
#include "primitives/image/prim_image_replicate.h"
#include "workspace/tiled_frame.h"
#include "workspace/workspace_status.h"

// Frees only an owned image, since a view's pointer belongs to the source. Zeroing the plane and
// clearing owns makes a second call do nothing.
void tile_buffer::release()
{
    if (owns)
        prim_image_free(plane.data);
    plane = {};
    owns = false;
}

bool tile_buffer::allocate(int32_t width, int32_t height)
{
    // Any earlier owned image is freed first, so on failure the buffer is left empty with a null
    // data pointer and owns clear.
    release();
    int32_t step = 0;
    float* data = prim_image_alloc_f32(width, height, &step);
    if (!data)
        return false;
    plane = {data, static_cast<uint64_t>(width), static_cast<uint64_t>(height), step};
    owns = true;
    return true;
}

uint64_t tile_size_estimate(int32_t margin, uint64_t floor)
{
    // A negative margin counts as 0. For example, margin 16 gives a side of 128 and an estimate of
    // 128*128*4/1024 = 64 KiB, unless floor is larger.
    const uint64_t side = 8 * static_cast<uint64_t>(std::max(margin, 0));
    return std::max(floor, side * side * 4 / 1024);
}

std::unique_ptr<tile_rect[]> plan_tiles(const float_plane* plane, int32_t margin, uint64_t size_estimate,
                                        int32_t* count)
{
    *count = 0;
    const int64_t m = margin;
    if (!plane || plane->width == 0 || plane->height == 0 || m < 0 || m > tile_margin_limit)
        return nullptr;
    const int64_t W = static_cast<int64_t>(plane->width), H = static_cast<int64_t>(plane->height);
    if (W + 2 * m > INT32_MAX || H + 2 * m > INT32_MAX)
        return nullptr;

    // The row of a tile in bytes is held to a multiple of 64 that is not a
    // power of two, so tiles do not fall on the same cache sets row by row.
    const double kib = static_cast<double>(std::min<uint64_t>(std::max<uint64_t>(size_estimate, 16), 1ull << 40));
    // Example for 64 KiB: sqrt(64*4096) = 512, which is a power of two and drops to 448. The tile
    // side s is then 448*0.25 = 112 pixels.
    int64_t L = static_cast<int64_t>(std::sqrt(kib * 4096.0));
    L = L / 64 * 64;
    while (L > 64 && (L & (L - 1)) == 0)
        L -= 64;
    const double s = static_cast<double>(L) * 0.25;
    // Splits s by the square root of the aspect ratio, so tw:th follows W:H while tw*th stays near
    // s squared. Both are then rounded down to multiples of 16.
    const double r = std::sqrt(static_cast<double>(W) / static_cast<double>(H));
    int64_t tw = static_cast<int64_t>(s * r) / 16 * 16;
    int64_t th = static_cast<int64_t>(s / r) / 16 * 16;
    // For margin 16 this is (96 & ~15) + 16 = 112. It always leaves a core of at least 2m+65 - 2m
    // = 65 pixels unless the padded plane is smaller.
    const int64_t smallest = ((2 * m + 64) & ~int64_t{15}) + 16;
    // The cap at the padded plane size gives a plane smaller than one tile a single tile on that
    // axis.
    tw = std::min(std::max(tw, smallest), W + 2 * m);
    th = std::min(std::max(th, smallest), H + 2 * m);
    // Avoid a last column or row of tiles much narrower than the others.
    const int64_t q = tw / 4;
    while ((W + 2 * m) % tw < q && tw > smallest && (W + 2 * m) % tw > 0)
        tw -= 16;
    while ((H + 2 * m) % th < q && th > smallest && (H + 2 * m) % th > 0)
        th -= 16;

    const int64_t cw = tw - 2 * m, ch = th - 2 * m;
    if (cw < 1 || ch < 1)
        return nullptr;
    // A rounded-up count. For example, W 1000 with core 400 gives 3 tiles, and the last core is
    // cut to 1000 - 800 = 200 at the width step below.
    const int64_t nx = (W + cw - 1) / cw, ny = (H + ch - 1) / ch;
    if (nx * ny > INT32_MAX)
        return nullptr;
    // nothrow new turns an allocation failure into a null result instead of an exception.
    std::unique_ptr<tile_rect[]> tiles(new (std::nothrow) tile_rect[static_cast<size_t>(nx * ny)]);
    if (!tiles)
        return nullptr;
    int32_t k = 0;
    for (int64_t j = 0; j < ny; ++j)
        for (int64_t i = 0; i < nx; ++i) {
            // Tiles are stored row by row, so tile (i, j) sits at index j*nx + i.
            tile_rect& t = tiles[static_cast<size_t>(k++)];
            t.x = static_cast<int32_t>(i * cw);
            t.y = static_cast<int32_t>(j * ch);
            t.width = static_cast<int32_t>(std::min(cw, W - i * cw));
            t.height = static_cast<int32_t>(std::min(ch, H - j * ch));
            t.margin = margin;
        }
    *count = k;
    return tiles;
}

void copy_tile(const float_plane* source, const tile_rect* tile, tile_buffer* buffer)
{
    const int64_t m = tile->margin, x = tile->x, y = tile->y;
    const int64_t W = static_cast<int64_t>(source->width), H = static_cast<int64_t>(source->height);
    const int32_t tw = static_cast<int32_t>(tile->width + 2 * m), th = static_cast<int32_t>(tile->height + 2 * m);
    // The whole padded window lies inside the plane, so a view with the source's row step serves
    // and nothing is copied.
    if (x >= m && y >= m && x + tile->width + m <= W && y + tile->height + m <= H) {
        // Inside the plane: filter straight from the source.
        buffer->release();
        buffer->plane = {source->row(static_cast<uint64_t>(y - m)) + (x - m), static_cast<uint64_t>(tw),
                         static_cast<uint64_t>(th), source->step};
        return;
    }
    // An owned buffer of exactly the padded size is reused; otherwise a new one is allocated.
    if (!(buffer->owns && buffer->plane.width == static_cast<uint64_t>(tw) &&
          buffer->plane.height == static_cast<uint64_t>(th)) &&
        !buffer->allocate(tw, th))
        return; // data stays null
    // The window origin may be negative here, on the plane's left or top edge.
    kv::copy_replicated_window(*source, x - m, y - m, buffer->plane);
}

int32_t tiled_thread_count(int32_t available, int32_t count)
{
    // With no more tiles than threads, the loop below does not run, giving one thread per tile. A
    // count of 0 still gives 1.
    int32_t t = std::max(1, std::min(available, count));
    // Example: 8 available and 20 tiles gives 8, then 7, then 6 (quotients 2, 2, 3), and stops at
    // 5 (20/5 = 4).
    while (t < count && count / t < 4 && t > 1)
        --t;
    return t;
}

int run_tile_plan(tile_run_state& state, int32_t margin, uint64_t floor, int (*worker)(tile_run_state*))
{
    const float_plane* src = state.source;
    const float_plane* dst = state.destination;
    // Missing, shared or differently sized planes are all reported as workspace_status_memory.
    if (!src || !dst || !src->data || !dst->data || src->data == dst->data || src->width != dst->width ||
        src->height != dst->height)
        return workspace_status_memory;
    int32_t count = 0;
    std::unique_ptr<tile_rect[]> tiles = plan_tiles(src, margin, tile_size_estimate(margin, floor), &count);
    if (!tiles)
        return workspace_status_memory;
    const int32_t threads = tiled_thread_count(kv::sysinfo::worker_thread_count(), count);
    state.tiles = tiles.get();
    state.tile_count = count;
    state.max_tile_width = state.max_tile_height = 0;
    // The largest padded width and height over all tiles of the run.
    for (int32_t i = 0; i < state.tile_count; ++i) {
        state.max_tile_width = std::max(state.max_tile_width, state.tiles[i].width + 2 * margin);
        state.max_tile_height = std::max(state.max_tile_height, state.tiles[i].height + 2 * margin);
    }
    std::vector<int> statuses;
    try {
        // One status slot per thread, sized before dispatch; the vector has at least one entry, so
        // back() below is valid.
        statuses.assign(static_cast<size_t>(threads), 0);
        kv::dispatch::run_tile_workers(threads, state.tile_count, [&](int w, kv::dispatch::tile_counter& next) {
            // A private copy, so setting next_tile does not touch the shared state. All copies
            // share the tiles and the counter.
            tile_run_state mine = state;
            mine.next_tile = &next;
            statuses[static_cast<size_t>(w)] = worker(&mine);
        });
    } catch (const std::bad_alloc&) {
        return workspace_status_memory;
    }
    // The calling thread's status first, then the threads' in start order.
    if (statuses.back() != 0)
        return statuses.back();
    for (int s : statuses)
        if (s != 0)
            return s;
    return workspace_status_ok;
}

// Four margins per filter reach: the next multiple of 4 above v.
int32_t margin_above(int64_t v)
{
    // Example: v 5 gives 8, and v 8 gives 12. The cap at tile_margin_limit + 1 is a margin that
    // plan_tiles rejects, so the run ends with workspace_status_memory.
    return static_cast<int32_t>(std::min<int64_t>(4 * (v / 4) + 4, tile_margin_limit + 1));
}
