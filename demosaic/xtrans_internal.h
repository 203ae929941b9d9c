#pragma once
// Pieces of the X-Trans demosaic shared by its driver and tile worker, and
// reachable by the tests.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/dispatch/parallel_runner.h"

namespace kv::demosaic {

constexpr int xtrans_tile = 256;      // tile edge in mosaic pixels
constexpr int xtrans_tile_step = 240; // tiles overlap by 16
constexpr int xtrans_border = 6;      // sites this close to the edge get the border average

// Non-negative remainders for pattern phases of rows and columns that may
// lie before the anchor.
inline int mod3(int v)
{
    const int m = v % 3;
    return m < 0 ? m + 3 : m;
}
inline int mod6(int v)
{
    const int m = v % 6;
    return m < 0 ? m + 6 : m;
}

// For each position (row mod 3, column mod 3): list 0 holds eight offsets in
// work-image pixels (row step raw_width), list 1 the same in tile pixels
// (row step 256). Stored in 32 bits: two rows of a wide mosaic do not fit 16.
struct xtrans_hexagon_map {
    int32_t list[3][3][2][8];
    int8_t dy[3][3][8], dx[3][3][8]; // the same offsets as rows and columns
};

// Builds the map and the anchor (a solitary green site) from the 6 x 6
// pattern. False when the pattern cannot drive the interpolation: a value
// above 2, greens that do not repeat every 3 sites, no anchor, an unset map
// entry, or an offset that does not land on the colour it is read for.
bool xtrans_build_hexagon_map(const uint8_t* pattern, int32_t raw_width, xtrans_hexagon_map* map, uint16_t* anchor_row,
                              uint16_t* anchor_col);

struct xtrans_band_args {
    int32_t first_row = 0;
    int32_t end_row = 0;
    int32_t raw_width = 0, raw_height = 0;
    int32_t out_left = 0, out_top = 0;
    int32_t out_width = 0, out_height = 0;
    const float* cube_root_table = nullptr;
    uint16_t anchor_row = 0, anchor_col = 0;
    const uint8_t* pattern = nullptr;
    const xtrans_hexagon_map* hexagon_map = nullptr;
    const float* lab_matrix = nullptr;
    uint16_t (*work_image)[4] = nullptr;
    uint16_t* rgb = nullptr;
    int32_t status = 0;
    // Green-limit pass: walks [walk_first, walk_end) of walk_starts; the
    // last one leaves alone the columns marked in skip_cols of skip_row,
    // which the next walk (another range's first) writes.
    const int32_t* walk_starts = nullptr;
    int32_t walk_first = 0, walk_end = 0;
    int32_t skip_row = -1;
    const uint8_t* skip_cols = nullptr;
};

// The driver's shared, read-only state for one image.
struct xtrans_image {
    int32_t raw_width = 0, raw_height = 0;
    uint8_t pattern[36] = {};
    xtrans_hexagon_map hexagon_map{};
    uint16_t anchor_row = 0, anchor_col = 0;
    uint16_t (*work_image)[4] = nullptr; // prim_malloc, released by the owner
};

// Fills the work image from the mosaic: every channel of every pixel is
// written (own colour = sample, the other three 0), so no later step can
// read memory that was never set.
void xtrans_fill_work_image(const xtrans_image& img, const uint16_t* mosaic);
// The same for rows [first_row, end_row) only.
void xtrans_fill_work_rows(const xtrans_image& img, const uint16_t* mosaic, int32_t first_row, int32_t end_row);

// Sets, for every pixel within `border` of an edge, each colour channel but
// its own to the mean of that colour's samples in the 3 x 3 neighbourhood
// inside the mosaic (unsigned integer division).
void xtrans_border_interpolate(uint16_t (*work_image)[4], int32_t raw_width, int32_t raw_height, const uint8_t* pattern,
                               int32_t border = xtrans_border);
// The same for rows [first_row, end_row) only. A pixel's own colour is the
// only channel of it that the means read, and it is never written here, so
// row ranges may run in any order or at once.
void xtrans_border_interpolate_rows(uint16_t (*work_image)[4], int32_t raw_width, int32_t raw_height,
                                    const uint8_t* pattern, int32_t border, int32_t first_row, int32_t end_row);

// The green-limit pass over rows [2, raw_height - 2) on `threads` threads.
// Equal, pixel for pixel, to one serial walk of all rows: the walks are
// shared out in order and no two ranges write the same pixel.
void xtrans_green_limit_pass(const xtrans_image& img, int threads);

// Rows at which the serial green-limit walk starts each row walk.
std::vector<int32_t> xtrans_green_walk_starts(const xtrans_image& img);

// Thread bodies.
void xtrans_green_limits(xtrans_band_args* args);
void xtrans_tile_worker(xtrans_band_args* args);
void xtrans_tile_worker_alt(xtrans_band_args* args);

// What every tile of one image reads: the image, its pattern and tables, and
// the output window. Built once per worker.
struct xtrans_tile_context {
    int32_t W = 0, H = 0;
    uint8_t pattern[36] = {};
    xtrans_hexagon_map hex{};
    float lab_matrix[9] = {};
    const float* cube = nullptr;
    int32_t ar = 0, ac = 0; // anchor row and column
    const uint16_t (*work)[4] = nullptr;
    uint16_t* out = nullptr;
    int32_t out_left = 0, out_top = 0, out_width = 0, out_height = 0;
    bool alt = false; // the lightness term of the smoothness measure unscaled

    int colour(int r, int c) const { return pattern[mod6(r) * 6 + mod6(c)]; }
};

// Bytes of the scratch one tile needs; a worker allocates it once (64-byte
// aligned) and reuses it for all its tiles.
constexpr size_t xtrans_tile_buffer_bytes = 3217408;

// One direction-image pixel to the scaled CIELab of the tile algorithm,
// through the span routine the tiles run.
void xtrans_cielab(const uint16_t* pixel, int16_t* lab_out, const float* cube_root_table, const float* lab_matrix);

// 65536 entries: cbrt of i / 65535 above 0.008856, else the linear toe.
void xtrans_fill_cube_root_table(float* table);
// Entries [first, end) only.
void xtrans_fill_cube_root_entries(float* table, int32_t first, int32_t end);

// Camera matrix (by model prefix) times sRGB-to-XYZ, scaled by the white
// balance gains relative to their largest.
void xtrans_build_lab_matrix(const char* model, float wb_red, float wb_green, float wb_blue, float* lab_matrix);

// Band rows of the tile pass: n bands, band k = [starts[k], ends[k]).
struct xtrans_band_plan {
    std::vector<int32_t> first, end;
};
xtrans_band_plan xtrans_plan_bands(int32_t raw_height, int threads);

namespace testing {
// A value 0..65535 fills every byte pair of the work image right after it is
// allocated; -1 (default) leaves it as the allocator gave it. For tests.
void set_work_image_prefill(int value);
} // namespace testing

// The top-left site of one tile of the tile pass.
struct xtrans_tile_origin {
    int32_t top, left;
};
// The tiles of a band plan, band by band, each row of tiles left to right:
// exactly the tiles the band workers above run.
std::vector<xtrans_tile_origin> xtrans_plan_tiles(const xtrans_band_plan& plan, int32_t raw_width);
// Runs tiles taken from the counter until it is empty; the record gives the
// image (its band rows are not used). A tile buffer that cannot be had sets
// args->status to -1 and leaves the tiles to the other workers.
void xtrans_tile_list_worker(xtrans_band_args* args, const xtrans_tile_origin* tiles,
                             kv::dispatch::tile_counter& counter);
void xtrans_tile_list_worker_alt(xtrans_band_args* args, const xtrans_tile_origin* tiles,
                                 kv::dispatch::tile_counter& counter);

} // namespace kv::demosaic

// The tile algorithm for the tile at (top, left): interpolates it and writes its
// inner part to the output. One implementation per processor level, all
// giving the same bytes; `buffer` holds xtrans_tile_buffer_bytes.
extern "C" void xtrans_run_tile(const kv::demosaic::xtrans_tile_context* context, void* buffer, int32_t top,
                                int32_t left);
