#pragma once
// Tiled filter runners: a neighbourhood filter applied to a whole float plane
// tile by tile on several threads.
//
// A tile is a core rectangle plus a margin on every side at least as wide as
// the filter's reach; a worker filters the tile with its margin in private
// buffers (a view of the source where the margin lies inside the plane, an
// edge-replicated copy elsewhere) and copies only the core into the
// destination, so the tiles fit together without seams. Tiles are handed
// out one by one from a counter shared by the run's workers.
//
// Source and destination must be distinct planes of the same size; the
// source must not change during the run. Results: 0, workspace_status_memory
// (an empty plane, no tiles, no memory), or the first non-zero status of a
// worker (the calling thread's first, then the threads' in start order).
//
// The Gaussian and bilateral runs give the same result for any thread count:
// the tile plan does not depend on it.
#include <cstdint>
#include <memory>

#include "platform/dispatch/parallel_runner.h"
#include "workspace/float_planes.h"

// One tile: the core's top-left pixel and size in the image, and the margin
// added on each side (the same for every tile of a run).
struct tile_rect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t margin = 0;
};

// The shared record of one run. Fields a runner does not use stay unset.
struct tile_run_state {
    const float_plane* source = nullptr;
    float_plane* destination = nullptr;
    const float* kernel = nullptr; // taps row by row (deconvolution PSF, convolution kernel)
    float sigma = 0.0f;            // Gaussian
    int32_t kernel_height = 0;     // deconvolution, convolution; Gaussian: kernel size
    int32_t kernel_width = 0;      // deconvolution, convolution; Gaussian: kernel size; bilateral: window r
    int32_t iterations = 0;        // deconvolution
    float amount = 0.0f;           // convolution: high-pass amount
    float spatial_variance = 0.0f; // bilateral
    float value_variance = 0.0f;   // bilateral
    const tile_rect* tiles = nullptr;
    int32_t max_tile_width = 0;  // largest width + 2 margins
    int32_t max_tile_height = 0; // largest height + 2 margins
    int32_t tile_count = 0;
    kv::dispatch::tile_counter* next_tile = nullptr; // hands each tile to one worker
};

// A worker's image buffer: its own float image (owns set, from
// prim_image_alloc_f32) or a view into the source (owns clear).
struct tile_buffer {
    float_plane plane;
    bool owns = false;

    tile_buffer() = default;
    tile_buffer(const tile_buffer&) = delete;
    tile_buffer& operator=(const tile_buffer&) = delete;
    ~tile_buffer() { release(); }
    void release();
    // Makes it an owned width x height image; false (data null) when memory runs out.
    bool allocate(int32_t width, int32_t height);
};

// The tiles of a plane for a margin and a size estimate in KiB, row by row,
// left to right. Null with count 0 for an empty plane, no tile or no memory.
std::unique_ptr<tile_rect[]> plan_tiles(const float_plane* plane, int32_t margin, uint64_t size_estimate,
                                        int32_t* count);

// Makes the buffer hold the tile with its margins, replicating the plane's
// edge pixels outside it. A buffer that needed memory and got none is left
// with a null data pointer.
void copy_tile(const float_plane* source, const tile_rect* tile, tile_buffer* buffer);

// The threads of a run of `count` tiles with `available` threads: at most
// one a tile, and at least four tiles each when there are more tiles than
// threads.
int32_t tiled_thread_count(int32_t available, int32_t count);

// The size estimate (KiB) of a run: a square tile eight margins wide, at
// least `floor` KiB.
uint64_t tile_size_estimate(int32_t margin, uint64_t floor);

// Gaussian filter with an odd kernel size of at least 3 and sigma above 0.
// A worker whose thread cannot be started leaves its tiles to the others and
// the calling thread: every tile is still filtered and that alone returns 0.
int run_tiled_gaussian(const float_plane* source, float_plane* destination, uint32_t kernel_size, float sigma);
int tiled_gaussian_worker(tile_run_state* state);

// Bilateral filter: the window r = max(trunc(window), 3) gives the radius
// r / 2 + 1; window itself is the spatial variance.
int run_tiled_bilateral(const float_plane* source, float_plane* destination, float window, float value_variance);
int tiled_bilateral_worker(tile_run_state* state);

// Convolution with the kernel (taps row by row), then the high-pass blend:
// the residue scaled by amount, centred on 0.5, clamped to [0, 1] and
// hard-light blended onto the source.
int run_tiled_convolution(const float_plane* source, float_plane* destination, const float* kernel,
                          uint32_t kernel_height, uint32_t kernel_width, float amount);
int tiled_convolution_worker(tile_run_state* state);

// Richardson-Lucy deconvolution with the square PSF (kernel_height =
// kernel_width = n). One thread filters the same tiles as many, so the
// result does not depend on the thread count.
int run_tiled_deconvolution(const float_plane* source, float_plane* destination, const float* kernel,
                            int32_t kernel_height, int32_t kernel_width, int32_t iterations);
int tiled_deconvolution_worker(tile_run_state* state);
