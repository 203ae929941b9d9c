/*
 * Smooths a plane band by band with nr_smooth_directional_row, each output row built from the
 * source rows above, at and below it, and derives the stage-1 plan (smoothing factor and bilateral
 * window) from strength b. smooth_directional gives each reported worker thread one band of rows
 * and passes each band's arguments to smooth_directional_worker.
 */
#include "workspace/luma_nr_stage1.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/dispatch/parallel_runner.h"
#include "platform/sysinfo/sysinfo.h"
#include "raw/raw_image_context.h"
#include "workspace/nr_kernels.h"
#include "workspace/plane_rows.h"
#include "workspace/workspace_status.h"

void smooth_directional_worker(directional_band_args* args)
{
    const float_plane& src = *args->source;
    const float_plane& dst = *args->destination;
    const uint64_t h = src.height;
    const int64_t w = static_cast<int64_t>(src.width);
    const uint64_t first = args->band_index * args->rows_per_band;
    // The last band also takes the rows left over by the integer division, so the bands together
    // reach row h - 1.
    const uint64_t end = args->band_index + 1 >= args->band_count ? h : first + args->rows_per_band;
    const float st = std::min(args->strength, 1.0f);
    for (uint64_t y = first; y < end; ++y) {
        // Neighbour rows are clamped at the plane edges: row 0 serves as its own row above, the
        // last row as its own row below.
        const float* up = src.row(y > 0 ? y - 1 : 0);
        const float* mid = src.row(y);
        const float* down = src.row(y + 1 < h ? y + 1 : h - 1);
        nr_smooth_directional_row(up, mid, down, dst.row(y), w, st);
    }
}

int32_t smooth_directional(const float_plane* source, const float_plane* destination, float strength)
{
    if (!source || !destination || !source->data || !destination->data)
        return workspace_status_memory;
    if (source->width == 0 || source->height == 0)
        return 0;
    const int n = kv::sysinfo::worker_thread_count();
    // Height 10 on 4 threads gives rows = 2: bands 0 to 2 cover rows 0 to 5 and the last covers 6
    // to 9; a plane lower than n leaves every band but the last empty.
    const uint64_t rows = source->height / static_cast<uint64_t>(n);
    std::vector<directional_band_args> bands(n);
    for (int i = 0; i < n; ++i)
        bands[i] = {source, destination, strength, static_cast<uint64_t>(i), static_cast<uint64_t>(n), rows};
    // Bands 0 .. n - 2 on threads, the last on the calling thread; a band
    // whose thread cannot start runs on the calling thread, so every row is
    // filtered.
    kv::dispatch::run_bands(n, n - 1, [&](int i) { smooth_directional_worker(&bands[i]); });
    return 0;
}

namespace kv::workspace {

stage1_plan plan_stage1(float b)
{
    stage1_plan p;
    p.smoothing = 0.14545456f * b + 0.15f;
    // The truncation is compared unsigned, so a value past the integer range
    // gives the widest window.
    const float twice = 2.0f * b;
    uint32_t t = twice >= 4294967295.0f || !(twice >= 0.0f) ? UINT32_MAX : static_cast<uint32_t>(twice);
    // The window is trunc(2b) + 1, at least 3, made odd and capped at 7: b = 1.6 gives 3 + 1 = 4,
    // then 5. The increment is skipped at UINT32_MAX so it cannot wrap, and negative or NaN b take
    // that value too, ending at 7.
    t = t == UINT32_MAX ? t : t + 1;
    uint32_t k = t > 3 ? t : 3;
    if (k % 2 == 0)
        k += 1;
    p.bilateral_window = static_cast<float>(std::min<uint32_t>(k, 7));
    return p;
}

} // namespace kv::workspace
