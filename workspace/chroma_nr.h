#pragma once
// Colour noise reduction: the two chroma planes of the working space (A1,
// A2) are smoothed by an optional adaptive Wiener pre-pass and then by a
// bilateral filter computed on a coarse three-dimensional grid (two image
// axes and one value axis), tile by tile on all processors.
//
//   reduce_color_noise      the stage the job runner calls
//   filter_tiles_mt         one plane through the grid filter, tile by tile
//   filter_tiles_worker     one worker of that run, taking tiles from a queue
//   copy_tile_with_border   a tile with its margin, edges replicated
//   filter_tile             the grid filter of one bordered tile
//
// Every tile has its own value range, so the result depends on the tile
// plan; the plan depends only on the plane's size and the spatial step,
// never on the number of threads.
#include <cstdint>
#include <vector>

#include "workspace/float_planes.h"

struct raw_image_context;

// One tile: the core rectangle in the plane and the margin around it.
struct grid_tile_rect {
    uint64_t x = 0;
    uint64_t y = 0;
    uint64_t width = 0;
    uint64_t height = 0;
    uint64_t margin = 0;
};

// Samples stored column by column: (x, y) at index x * height + y.
struct tile_matrix {
    int32_t width = 0;
    int32_t height = 0;
    float* data = nullptr;
};

struct grid_tile_run_state;

// strength a <= 0 or not a number: 0, planes untouched. Otherwise A1 and A2
// are filtered (each pass's result exchanged into set A): 0, -1, or the
// first failing pass's status (after that pass's exchange).
int32_t reduce_color_noise(raw_image_context* context, float strength, float prepass_radius);

// The grid filter of the whole source into destination (distinct planes of
// equal size) with spatial step s and range step rho. 0, or -1 (empty plane,
// no memory, a tile too large for a grid). A worker whose thread cannot be
// started leaves its tiles to the others and the calling thread: the whole
// plane is still filtered, with the same result, and 0 is returned.
int32_t filter_tiles_mt(const float_plane* source, const float_plane* destination, float s, float rho);

// A worker of filter_tiles_mt: 0, or -1 when its buffers cannot be had.
int32_t filter_tiles_worker(grid_tile_run_state* state);

// Copies the tile with its margin into buffer (tight rows of width + 2 x
// margin samples); positions outside the plane take the nearest sample
// inside. Sets the buffer's width, height and row step. 0, or -1 when the
// buffer has no data.
int32_t copy_tile_with_border(const float_plane* source, const grid_tile_rect* tile, float_plane* buffer);

// Filters one bordered tile; output (with room for the input's samples)
// takes the input's width and height. 0, or -1 when the grid cannot be
// allocated (nothing written then).
int32_t filter_tile(const tile_matrix* input, tile_matrix* output, float s, float rho);

namespace kv::workspace {

// The tile plan of filter_tiles_mt for a w x h plane and spatial step s,
// in column order (all tiles of the first column top to bottom, then the
// next column). Empty for an empty plane.
std::vector<grid_tile_rect> plan_grid_tiles(uint64_t w, uint64_t h, float s);

// Threads for a run of `tiles` tiles when `available` may be used.
int grid_thread_count(int available, uint32_t tiles);

// The strengths the job runner derives: grid filter steps from strength a.
struct grid_steps {
    float spatial = 0.0f; // s = 3a + 11
    float range = 0.0f;   // rho = 0.0025a + 0.0005
};
grid_steps plan_grid_steps(float strength);

} // namespace kv::workspace
