#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "demosaic/bayer_internal.h"
#include "demosaic/demosaic.h"
#include "demosaic/image_size.h"
#include "platform/dispatch/parallel_runner.h"

namespace kv::demosaic {
namespace {

using pass_fn = void (*)(bayer_band_params*);

constexpr int64_t strip_rows = 16;

int bayer_run(int32_t W, int32_t H, int32_t top, int32_t left, int32_t bottom, int32_t right, uint32_t filters,
              uint16_t white, const uint16_t* mosaic, uint16_t* rgb, int thread_count, const pass_fn (&passes)[6])
{
    if (!mosaic || !rgb || W < 1 || H < 1 || right <= left || bottom <= top || white == 0)
        return status_memory;
    const int64_t out_w = static_cast<int64_t>(right) - left, out_h = static_cast<int64_t>(bottom) - top;
    if (!checked_alloc_bytes(out_w, out_h, 6))
        return status_memory;

    // Margins of at least 2 keep every read of the passes inside the mosaic.
    const int64_t inner_top = std::max<int64_t>(top, 2);
    const int64_t inner_left = std::max<int64_t>(left, 2);
    const int64_t inner_end = H - std::max<int64_t>(static_cast<int64_t>(H) - bottom, 2);
    const int64_t inner_end_col = W - std::max<int64_t>(static_cast<int64_t>(W) - right, 2);
    if (inner_end_col - inner_left < 1 || inner_end - inner_top < 32)
        return status_memory;

    bayer_band_plan plan;
    std::vector<bayer_band_params> bands;
    std::vector<uint16_t> edges; // per band: the row above, the row below
    try {
        if (!bayer_plan_bands(static_cast<int32_t>(inner_top), static_cast<int32_t>(inner_end), thread_count, &plan))
            return status_memory;
        bands.resize(plan.first.size());
        if (bands.size() > 1)
            edges.resize(bands.size() * 2 * static_cast<size_t>(out_w) * 3);
    } catch (const std::bad_alloc&) {
        return status_memory;
    }
    const int n = static_cast<int>(bands.size());

    bayer_band_params tmpl;
    tmpl.raw_width = W;
    tmpl.inner_width = static_cast<int32_t>(inner_end_col - inner_left);
    tmpl.inner_height = static_cast<int32_t>(inner_end - inner_top);
    tmpl.inner_left = static_cast<int32_t>(inner_left);
    tmpl.inner_top = static_cast<int32_t>(inner_top);
    tmpl.inner_end_col = static_cast<int32_t>(inner_end_col);
    tmpl.filters = filters;
    tmpl.mosaic = mosaic;
    tmpl.rgb = rgb;
    tmpl.white = white;
    tmpl.out_top = top;
    tmpl.out_left = left;
    tmpl.out_step = static_cast<int32_t>(out_w);
    for (int k = 0; k < n; ++k) {
        bands[k] = tmpl;
        bands[k].first_row = plan.first[k];
        bands[k].end_row = plan.end[k];
    }

    // Passes 1, 4, 5 and 6 read only the mosaic and what earlier passes
    // wrote, so their rows may run in any order: strips of rows taken from
    // one shared counter keep every thread busy until the pass ends, where a
    // band held up by a slow thread would keep all the others waiting.
    // Passes 2 and 3 rewrite greens in place and keep the band plan, whose
    // seams decide what their edge rows see.
    const int64_t strip_count = (inner_end - inner_top + strip_rows - 1) / strip_rows;
    const int strip_workers = static_cast<int>(std::min<int64_t>(std::max(thread_count, 1), strip_count));
    auto run_strips = [&](pass_fn fn) {
        kv::dispatch::run_tile_workers(strip_workers, strip_count, [&](int, kv::dispatch::tile_counter& strips) {
            bayer_band_params strip = tmpl;
            for (int64_t i = strips.next(); i >= 0; i = strips.next()) {
                strip.first_row = static_cast<int32_t>(inner_top + i * strip_rows);
                strip.end_row = static_cast<int32_t>(std::min<int64_t>(inner_top + (i + 1) * strip_rows, inner_end));
                fn(&strip);
            }
        });
    };

    const size_t row_samples = static_cast<size_t>(out_w) * 3;
    auto out_row = [&](int64_t r) { return rgb + static_cast<size_t>(r - top) * row_samples; };
    for (int p = 0; p < 6; ++p) {
        const bool in_place = p == 1 || p == 2;
        if (!in_place) {
            run_strips(passes[p]);
            continue;
        }
        if (n > 1)
            for (int k = 0; k < n; ++k) {
                bayer_band_params& b = bands[k];
                uint16_t* above = edges.data() + static_cast<size_t>(k) * 2 * row_samples;
                uint16_t* below = above + row_samples;
                b.row_above = b.row_below = nullptr;
                if (b.end_row <= b.first_row)
                    continue;
                if (b.first_row - 1 >= inner_top) {
                    std::memcpy(above, out_row(b.first_row - 1), row_samples * 2);
                    b.row_above = above;
                }
                if (b.end_row < inner_end) {
                    std::memcpy(below, out_row(b.end_row), row_samples * 2);
                    b.row_below = below;
                }
            }
        const pass_fn fn = passes[p];
        kv::dispatch::run_bands(n, n - 1, [&](int k) { fn(&bands[k]); });
    }

    // The rest of the caller's rectangle (margins raised to 2, or a
    // rectangle reaching past the mosaic) takes the nearest inner pixel.
    for (int64_t r = inner_top; r < inner_end; ++r) {
        uint16_t* row = out_row(r);
        const uint16_t* first = row + (inner_left - left) * 3;
        const uint16_t* last = row + (inner_end_col - 1 - left) * 3;
        for (int64_t c = left; c < inner_left; ++c)
            std::memcpy(row + (c - left) * 3, first, 6);
        for (int64_t c = inner_end_col; c < right; ++c)
            std::memcpy(row + (c - left) * 3, last, 6);
    }
    for (int64_t r = top; r < bottom; ++r) {
        const int64_t src = std::clamp<int64_t>(r, inner_top, inner_end - 1);
        if (src != r)
            std::memcpy(out_row(r), out_row(src), row_samples * 2);
    }
    return status_ok;
}

constexpr pass_fn default_passes[6] = {demosaic_bayer_pass1, demosaic_bayer_pass2, demosaic_bayer_pass3,
                                       demosaic_bayer_pass4, demosaic_bayer_pass5, demosaic_bayer_pass6};
constexpr pass_fn alternative_passes[6] = {demosaic_bayer_alt_pass1, demosaic_bayer_pass2, demosaic_bayer_alt_pass3,
                                           demosaic_bayer_pass4,     demosaic_bayer_pass5, demosaic_bayer_pass6};

} // namespace
} // namespace kv::demosaic

int demosaic_bayer_mt(int32_t raw_width, int32_t raw_height, int32_t top, int32_t left, int32_t bottom, int32_t right,
                      uint32_t filters, uint16_t white, const uint16_t* mosaic, uint16_t* rgb, int thread_count)
{
    return kv::demosaic::bayer_run(raw_width, raw_height, top, left, bottom, right, filters, white, mosaic, rgb,
                                   thread_count, kv::demosaic::default_passes);
}

int demosaic_bayer_mt_alt(int32_t raw_width, int32_t raw_height, int32_t top, int32_t left, int32_t bottom,
                          int32_t right, uint32_t filters, uint16_t white, const uint16_t* mosaic, uint16_t* rgb,
                          int thread_count)
{
    return kv::demosaic::bayer_run(raw_width, raw_height, top, left, bottom, right, filters, white, mosaic, rgb,
                                   thread_count, kv::demosaic::alternative_passes);
}
