#include <algorithm>
#include <atomic>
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
// The in-place passes' pieces: blocks of block_rows rows, strips of about
// strip_columns columns (at least 2 * block_rows + 4, so that the triangles
// of one block, which reach block_rows columns to either side of a seam,
// keep apart).
constexpr int64_t block_rows = 64;
constexpr int64_t strip_columns = 256;

// Passes 2 and 3 rewrite greens in place, row after row: a site reads the
// new greens of its diagonal neighbours in the row above and the old ones in
// the row below, so every row depends on all rows above it. Rows are not
// split among threads (a band would start from its upper neighbour's old
// greens, and the picture would depend on the thread count); the work is
// cut so that the result is that of a single pass down the whole area.
//
// The area is cut into blocks of rows and strips of columns. In a block,
// each strip's piece is a trapezoid that narrows by one column per row on
// every side that has a neighbouring strip, so it needs from the others
// only the row above the block; the triangle between two strips widens by
// one column per row and takes its upper rows from the trapezoids beside it
// and from its own earlier rows. The pieces are numbered block by block,
// trapezoids before triangles, and every piece depends only on pieces with
// lower numbers: workers take them in that order and wait for what a piece
// depends on, so a slow worker holds up only its neighbours.
class in_place_plan {
public:
    in_place_plan(const bayer_band_params& area, int64_t strips)
        : area_(area), c0_(area.inner_left + 2), c1_(static_cast<int64_t>(area.inner_end_col) - 2),
          r0_(area.inner_top + 2), r1_(static_cast<int64_t>(area.inner_top) + area.inner_height - 2), strips_(strips),
          per_block_(2 * strips - 1), blocks_((r1_ - r0_ + block_rows - 1) / block_rows),
          done_(static_cast<size_t>(blocks_ * per_block_))
    { }

    int64_t pieces() const { return blocks_ * per_block_; }

    void run(int64_t piece, pass_fn fn)
    {
        const int64_t k = piece / per_block_, n = piece % per_block_;
        const int64_t top = r0_ + k * block_rows, rows = std::min(block_rows, r1_ - top);
        if (n < strips_) {
            const int64_t j = n;
            if (k > 0) {
                wait(k - 1, j);
                if (j > 0)
                    wait(k - 1, strips_ + j - 1);
                if (j + 1 < strips_)
                    wait(k - 1, strips_ + j);
            }
            for (int64_t i = 0; i < rows; ++i)
                row_span(fn, top + i, edge(j) + (j > 0 ? i : 0), edge(j + 1) - (j + 1 < strips_ ? i : 0));
        } else {
            const int64_t j = n - strips_;
            wait(k, j);
            wait(k, j + 1);
            for (int64_t i = 1; i < rows; ++i)
                row_span(fn, top + i, edge(j + 1) - i, edge(j + 1) + i);
        }
        std::atomic<int>& flag = done_[static_cast<size_t>(piece)];
        flag.store(1, std::memory_order_release);
        flag.notify_all();
    }

private:
    int64_t edge(int64_t j) const { return c0_ + (c1_ - c0_) * j / strips_; }
    void wait(int64_t k, int64_t n)
    {
        std::atomic<int>& flag = done_[static_cast<size_t>(k * per_block_ + n)];
        while (flag.load(std::memory_order_acquire) == 0)
            flag.wait(0, std::memory_order_acquire);
    }
    void row_span(pass_fn fn, int64_t r, int64_t from, int64_t to) const
    {
        bayer_band_params b = area_;
        b.first_row = static_cast<int32_t>(r);
        b.end_row = static_cast<int32_t>(r + 1);
        b.first_col = static_cast<int32_t>(from);
        b.end_col = static_cast<int32_t>(to);
        fn(&b);
    }

    const bayer_band_params& area_;
    const int64_t c0_, c1_, r0_, r1_, strips_, per_block_, blocks_;
    std::vector<std::atomic<int>> done_;
};

// False when memory for the plan runs out.
bool run_in_place(const bayer_band_params& area, pass_fn fn, int thread_count)
{
    const int64_t columns = static_cast<int64_t>(area.inner_end_col) - area.inner_left - 4;
    const int64_t strips = std::max<int64_t>(columns / strip_columns, 1);
    if (thread_count <= 1 || strips == 1 || area.inner_height <= 4) {
        bayer_band_params whole = area;
        fn(&whole);
        return true;
    }
    try {
        in_place_plan plan(area, strips);
        const int workers = static_cast<int>(std::min<int64_t>(thread_count, plan.pieces()));
        kv::dispatch::run_tile_workers(workers, plan.pieces(), [&](int, kv::dispatch::tile_counter& pieces) {
            for (int64_t i = pieces.next(); i >= 0; i = pieces.next())
                plan.run(i, fn);
        });
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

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
    // Every site of a non-empty inner area can be filled: the passes read
    // at most two sites around it, and those that lack neighbours in the
    // area take the border zone's plain estimates.
    if (inner_end_col - inner_left < 1 || inner_end - inner_top < 1)
        return status_too_small;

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
    tmpl.first_row = tmpl.inner_top;
    tmpl.end_row = static_cast<int32_t>(inner_end);

    // Passes 1, 4, 5 and 6 read only the mosaic and what earlier passes
    // wrote, so their rows may run in any order: strips of rows taken from
    // one shared counter keep every thread busy until the pass ends, where a
    // band held up by a slow thread would keep all the others waiting.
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

    for (int p = 0; p < 6; ++p) {
        if (p != 1 && p != 2)
            run_strips(passes[p]);
        else if (!run_in_place(tmpl, passes[p], thread_count))
            return status_memory;
    }

    // The rest of the caller's rectangle (margins raised to 2, or a
    // rectangle reaching past the mosaic) takes the nearest inner pixel.
    const size_t row_samples = static_cast<size_t>(out_w) * 3;
    auto out_row = [&](int64_t r) { return rgb + static_cast<size_t>(r - top) * row_samples; };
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
