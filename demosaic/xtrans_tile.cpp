// The X-Trans tile workers: each owns one tile buffer and runs tiles of its
// band, or tiles taken from a shared counter, through the tile algorithm
// (xtrans_tile.levels.cpp).
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "demosaic/xtrans_internal.h"
#include "platform/dispatch/parallel_runner.h"
#include "primitives/dispatch/owned_buffer.h"

namespace kv::demosaic {
namespace {

using tile_context = xtrans_tile_context;

tile_context make_context(const xtrans_band_args* a, bool alt)
{
    tile_context t;
    t.W = a->raw_width;
    t.H = a->raw_height;
    std::memcpy(t.pattern, a->pattern, 36);
    t.hex = *a->hexagon_map;
    std::memcpy(t.lab_matrix, a->lab_matrix, sizeof t.lab_matrix);
    t.cube = a->cube_root_table;
    t.ar = a->anchor_row;
    t.ac = a->anchor_col;
    t.work = a->work_image;
    t.out = a->rgb;
    t.out_left = a->out_left;
    t.out_top = a->out_top;
    t.out_width = a->out_width;
    t.out_height = a->out_height;
    t.alt = alt;
    return t;
}

using tile_buffer_ptr = kv::owned_buffer<uint8_t, kv::release_with_free>;

tile_buffer_ptr new_tile_buffer()
{
    tile_buffer_ptr p(static_cast<uint8_t*>(std::aligned_alloc(64, xtrans_tile_buffer_bytes)));
    if (p)
        std::memset(p.get(), 0, xtrans_tile_buffer_bytes);
    return p;
}

void tile_worker(xtrans_band_args* a, bool alt)
{
    tile_buffer_ptr buf = new_tile_buffer();
    if (!buf) {
        a->status = -1;
        return;
    }
    const tile_context t = make_context(a, alt);
    if (t.W <= 22)
        return;
    for (int top = a->first_row; top < a->end_row; top += xtrans_tile_step)
        for (int left = 3; left < t.W - 19; left += xtrans_tile_step)
            xtrans_run_tile(&t, buf.get(), top, left);
}

// Tiles from one shared counter: a tile reads only the work image, which no
// tile writes, and writes only its own output area, so which worker runs it
// and in what order cannot change a byte.
void tile_list_worker(xtrans_band_args* a, const xtrans_tile_origin* tiles, kv::dispatch::tile_counter& counter,
                      bool alt)
{
    tile_buffer_ptr buf = new_tile_buffer();
    if (!buf) {
        a->status = -1;
        return; // the other workers take the tiles this one leaves
    }
    const tile_context t = make_context(a, alt);
    for (int64_t i = counter.next(); i >= 0; i = counter.next())
        xtrans_run_tile(&t, buf.get(), tiles[i].top, tiles[i].left);
}

} // namespace

void xtrans_tile_worker(xtrans_band_args* args)
{
    tile_worker(args, false);
}

void xtrans_tile_worker_alt(xtrans_band_args* args)
{
    tile_worker(args, true);
}

void xtrans_tile_list_worker(xtrans_band_args* args, const xtrans_tile_origin* tiles,
                             kv::dispatch::tile_counter& counter)
{
    tile_list_worker(args, tiles, counter, false);
}

void xtrans_tile_list_worker_alt(xtrans_band_args* args, const xtrans_tile_origin* tiles,
                                 kv::dispatch::tile_counter& counter)
{
    tile_list_worker(args, tiles, counter, true);
}

} // namespace kv::demosaic
