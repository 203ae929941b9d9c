#include "workspace/chroma_nr.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/dispatch/parallel_runner.h"
#include "platform/sysinfo/sysinfo.h"
#include "primitives/dispatch/checked_size.h"
#include "primitives/dispatch/owned_buffer.h"
#include "primitives/image/prim_image_replicate.h"
#include "workspace/nr_kernels.h"
#include "workspace/workspace_status.h"

struct grid_tile_run_state {
    const float_plane* source = nullptr;
    const float_plane* destination = nullptr;
    float s = 0.0f;
    float rho = 0.0f;
    kv::dispatch::tile_counter* next = nullptr; // hands out every tile once
    const grid_tile_rect* tiles = nullptr;
    uint64_t max_width = 0;
    uint64_t max_height = 0;
    uint32_t tile_count = 0;
};

namespace {

// Grids larger than this many cells are refused as a memory failure: a
// tile's value range would have to span tens of thousands of range steps.
constexpr uint64_t max_grid_cells = uint64_t{1} << 28;

// A float block that grows on demand; its contents are not kept when it grows.
class float_block {
public:
    bool reserve(uint64_t count)
    {
        if (count <= size_)
            return true;
        uint64_t bytes = 0;
        if (!kv::checked_mul(count, sizeof(float), &bytes))
            return false;
        data_.reset(); // the old block goes before the new one is taken
        data_.reset(static_cast<float*>(std::malloc(bytes)));
        size_ = data_ ? count : 0;
        return static_cast<bool>(data_);
    }
    float* get() const { return data_.get(); }

private:
    kv::owned_buffer<float, kv::release_with_free> data_;
    uint64_t size_ = 0;
};

// The two grids of a filter_tile call, kept by a worker from tile to tile.
struct grid_scratch {
    float_block grids[2];
};

inline int64_t nearest_index(float scaled)
{
    return static_cast<int64_t>(static_cast<double>(scaled) + 0.5) + 2;
}

int32_t filter_tile_with(const tile_matrix* input, tile_matrix* output, float s, float rho, grid_scratch& scratch)
{
    const int64_t W = input->width;
    const int64_t H = input->height;
    output->width = input->width;
    output->height = input->height;
    if (W <= 0 || H <= 0)
        return 0;
    const float* in = input->data;
    float* out = output->data;
    const int64_t count = W * H;

    // Not-a-number samples take no part in the range or the grid and are
    // passed through.
    float lo = INFINITY, hi = -INFINITY;
    for (int64_t i = 0; i < count; ++i) {
        const float v = in[i];
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
    }
    if (!(lo <= hi)) {
        std::memcpy(out, in, static_cast<size_t>(count) * sizeof(float));
        return 0;
    }

    const float inv_s = 1.0f / s;
    const float inv_rho = 1.0f / rho;
    const float zspan = (hi - lo) / rho;
    if (!(zspan < static_cast<float>(max_grid_cells)))
        return workspace_status_memory;
    const int64_t nx = static_cast<int64_t>(static_cast<float>(W - 1) * inv_s) + 5;
    const int64_t ny = static_cast<int64_t>(static_cast<float>(H - 1) * inv_s) + 5;
    const int64_t nz = static_cast<int64_t>(zspan) + 5;
    uint64_t cells = 0, floats = 0;
    if (!kv::checked_mul(static_cast<uint64_t>(nx), static_cast<uint64_t>(ny), &cells) ||
        !kv::checked_mul(cells, static_cast<uint64_t>(nz), &cells) || cells > max_grid_cells ||
        !kv::checked_mul(cells, 2, &floats))
        return workspace_status_memory;
    if (!scratch.grids[0].reserve(floats) || !scratch.grids[1].reserve(floats))
        return workspace_status_memory;
    float* g0 = scratch.grids[0].get();
    float* g1 = scratch.grids[1].get();
    std::memset(g0, 0, floats * sizeof(float));
    std::memset(g1, 0, floats * sizeof(float));

    const int64_t sx = ny * nz * 2, sy = nz * 2;

    // Splat, columns outer and rows inner.
    for (int64_t x = 0; x < W; ++x) {
        const int64_t X = nearest_index(static_cast<float>(x) * inv_s);
        const float* col = in + x * H;
        for (int64_t y = 0; y < H; ++y) {
            const float v = col[y];
            if (v != v)
                continue;
            const int64_t Y = nearest_index(static_cast<float>(y) * inv_s);
            const int64_t Z = nearest_index((v - lo) * inv_rho);
            float* cell = g0 + X * sx + Y * sy + Z * 2;
            cell[0] += v;
            cell[1] += 1.0f;
        }
    }

    // Blur: x, x, y, y, value, value; each pass writes the other grid.
    nr_grid_blur_pass(g0, g1, nx, ny, nz, sx);
    nr_grid_blur_pass(g1, g0, nx, ny, nz, sx);
    nr_grid_blur_pass(g0, g1, nx, ny, nz, sy);
    nr_grid_blur_pass(g1, g0, nx, ny, nz, sy);
    nr_grid_blur_pass(g0, g1, nx, ny, nz, 2);
    nr_grid_blur_pass(g1, g0, nx, ny, nz, 2);

    // Slice: trilinear interpolation of value sum and weight at every sample.
    for (int64_t x = 0; x < W; ++x) {
        const float fx = static_cast<float>(x) * inv_s + 2.0f;
        const int64_t x0 = std::min(static_cast<int64_t>(fx), nx - 1);
        const int64_t x1 = std::min(x0 + 1, nx - 1);
        const float tx = fx - static_cast<float>(x0);
        nr_grid_slice_column(g0 + x0 * sx, g0 + x1 * sx, tx, ny, nz, in + x * H, out + x * H, H, lo, inv_s, inv_rho);
    }
    return 0;
}

// The calling worker's share of a run: tiles from the queue until none is
// left or a failure ends it.
int32_t run_tiles(grid_tile_run_state* st)
{
    const uint64_t cap = st->max_width * st->max_height;
    float_block bordered, in_m, out_m;
    if (!bordered.reserve(cap) || !in_m.reserve(cap) || !out_m.reserve(cap))
        return workspace_status_memory;
    grid_scratch scratch;
    for (;;) {
        const int64_t index = st->next->next();
        if (index < 0)
            return 0;
        const grid_tile_rect& tile = st->tiles[index];
        float_plane buffer;
        buffer.data = bordered.get();
        copy_tile_with_border(st->source, &tile, &buffer);
        const int64_t W = static_cast<int64_t>(buffer.width);
        const int64_t H = static_cast<int64_t>(buffer.height);
        float* m = in_m.get();
        for (int64_t y = 0; y < H; ++y) {
            const float* row = buffer.row(static_cast<uint64_t>(y));
            for (int64_t x = 0; x < W; ++x)
                m[x * H + y] = row[x];
        }
        tile_matrix input{static_cast<int32_t>(W), static_cast<int32_t>(H), m};
        tile_matrix output{0, 0, out_m.get()};
        if (filter_tile_with(&input, &output, st->s, st->rho, scratch) != 0)
            return workspace_status_memory;
        const uint64_t M = tile.margin;
        for (uint64_t r = 0; r < tile.height; ++r) {
            float* dst = st->destination->row(tile.y + r) + tile.x;
            const float* o = output.data + static_cast<int64_t>(M) * H + static_cast<int64_t>(M + r);
            for (uint64_t c = 0; c < tile.width; ++c)
                dst[c] = o[static_cast<int64_t>(c) * H];
        }
    }
}

} // namespace

int32_t copy_tile_with_border(const float_plane* source, const grid_tile_rect* tile, float_plane* buffer)
{
    if (!buffer || !buffer->data)
        return workspace_status_memory;
    const int64_t M = static_cast<int64_t>(tile->margin);
    const int64_t W = static_cast<int64_t>(tile->width) + 2 * M;
    buffer->width = static_cast<uint64_t>(W);
    buffer->height = tile->height + 2 * tile->margin;
    buffer->step = W * static_cast<int64_t>(sizeof(float));
    kv::copy_replicated_window(*source, static_cast<int64_t>(tile->x) - M, static_cast<int64_t>(tile->y) - M, *buffer);
    return 0;
}

int32_t filter_tile(const tile_matrix* input, tile_matrix* output, float s, float rho)
{
    grid_scratch scratch;
    return filter_tile_with(input, output, s, rho, scratch);
}

int32_t filter_tiles_worker(grid_tile_run_state* state)
{
    return run_tiles(state);
}

namespace kv::workspace {

std::vector<grid_tile_rect> plan_grid_tiles(uint64_t w, uint64_t h, float s)
{
    std::vector<grid_tile_rect> tiles;
    if (w == 0 || h == 0 || !(s > 0.0f) || s > 65536.0f)
        return tiles;
    const int64_t R = static_cast<int64_t>(s + 0.5f);
    int64_t O = 3 * R + 1;
    if (O % 2)
        O += 1;
    const int64_t M = std::max<int64_t>(4, O);
    const uint64_t T0 = static_cast<uint64_t>(std::sqrt(4096.0 * static_cast<double>(std::max<int64_t>(256, 16 * M))));
    uint64_t T = T0 / 16 * 16;
    while (T > 16 && (T & (T - 1)) == 0)
        T -= 16;
    const double p = std::sqrt(static_cast<double>(w) / static_cast<double>(h));
    const double quarter = static_cast<double>(T / 4);
    const int64_t sw = static_cast<int64_t>(w) + 2 * M;
    const int64_t sh = static_cast<int64_t>(h) + 2 * M;
    int64_t TW = static_cast<int64_t>(quarter * p) / 2 * 2;
    int64_t TH = static_cast<int64_t>(quarter / p) / 2 * 2;
    TW = std::min(std::max(TW, 10 * M), sw);
    TH = std::min(std::max(TH, 10 * M), sh);
    // Avoid a last tile narrower than a quarter tile (of the tile's width,
    // for both sides). A core keeps at least twice the margin: when no size
    // down to that floor gives a better last tile (a wide, short plane, whose
    // quarter tile width is more than its tile height), the planned size
    // stays rather than shrinking the cores to a few rows and multiplying the
    // tiles.
    const int64_t Q = TW / 4;
    auto adjust = [&](int64_t span, int64_t size, int64_t step) {
        const int64_t least = 4 * M;
        int64_t t = size;
        while (span % t != 0 && span % t < Q && t - step >= least)
            t -= step;
        return span % t != 0 && span % t < Q ? size : t;
    };
    TW = adjust(sw, TW, 4);
    TH = adjust(sh, TH, 2);
    const uint64_t CW = static_cast<uint64_t>(TW - 2 * M);
    const uint64_t CH = static_cast<uint64_t>(TH - 2 * M);
    const uint64_t NX = (w + CW - 1) / CW;
    const uint64_t NY = (h + CH - 1) / CH;
    uint64_t count = 0;
    if (!kv::checked_mul(NX, NY, &count) || count > INT32_MAX)
        return tiles;
    tiles.resize(count);
    for (uint64_t i = 0; i < NX; ++i) {
        for (uint64_t j = 0; j < NY; ++j) {
            grid_tile_rect& t = tiles[i * NY + j];
            t.x = i * CW;
            t.y = j * CH;
            t.width = std::min(CW, w - t.x);
            t.height = std::min(CH, h - t.y);
            t.margin = static_cast<uint64_t>(M);
        }
    }
    return tiles;
}

int grid_thread_count(int available, uint32_t tiles)
{
    if (tiles == 0)
        return 1;
    int64_t t = std::min<int64_t>(std::max(available, 1), tiles);
    while (t < tiles && t > 1 && tiles / t < 4)
        --t;
    t = std::min<int64_t>(t, tiles / (tiles / t));
    return static_cast<int>(std::max<int64_t>(t, 1));
}

grid_steps plan_grid_steps(float a)
{
    grid_steps g;
    g.spatial = 3.0f * a + 11.0f;
    g.range = a * 0.0025f + 0.0005f;
    return g;
}

} // namespace kv::workspace

int32_t filter_tiles_mt(const float_plane* source, const float_plane* destination, float s, float rho)
{
    if (!source || !destination || !source->data || !destination->data || source->width == 0 || source->height == 0 ||
        !(rho > 0.0f))
        return workspace_status_memory;
    const std::vector<grid_tile_rect> tiles = kv::workspace::plan_grid_tiles(source->width, source->height, s);
    if (tiles.empty())
        return workspace_status_memory;
    kv::dispatch::tile_counter counter(static_cast<int64_t>(tiles.size()));
    grid_tile_run_state state;
    state.source = source;
    state.destination = destination;
    state.s = s;
    state.rho = rho;
    state.next = &counter;
    state.tiles = tiles.data();
    state.tile_count = static_cast<uint32_t>(tiles.size());
    for (const grid_tile_rect& t : tiles) {
        state.max_width = std::max(state.max_width, t.width + 2 * t.margin);
        state.max_height = std::max(state.max_height, t.height + 2 * t.margin);
    }
    uint64_t cap = 0;
    if (!kv::checked_mul(state.max_width, state.max_height, &cap) || state.max_width > INT32_MAX ||
        state.max_height > INT32_MAX)
        return workspace_status_memory;
    // One thread works through the same tiles as many would: the tile plan
    // alone decides the result. A worker whose thread cannot start leaves its
    // tiles to the others.
    const int threads = kv::workspace::grid_thread_count(kv::sysinfo::worker_thread_count(), state.tile_count);
    std::vector<int32_t> status(threads, 0);
    kv::dispatch::run_tile_workers(threads, state.tile_count, [&](int worker, kv::dispatch::tile_counter&) {
        status[worker] = filter_tiles_worker(&state);
    });
    // The calling thread's worker first, then the others in start order.
    if (status[threads - 1] != 0)
        return status[threads - 1];
    for (int32_t s : status)
        if (s != 0)
            return s;
    return 0;
}
