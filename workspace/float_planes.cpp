/*
 * Converts between the context's interleaved 16-bit RGB image and three float planes.
 * split_rgb16_to_planes allocates the current and scratch planes and turns each row into
 * black-subtracted, white-normalised floats; join_planes_to_rgb16 clamps the planes to [0, 1],
 * scales them to the output bit depth, optionally through companding tables kept in the context,
 * and rescales the context's levels to match. Both divide the height with plan_plane_bands and run
 * the bands through run_in_plane_bands, each band's worker getting views that start at its first
 * row and leaving a status of its own. prefer_large_pages advises the kernel about large plane
 * blocks on Linux.
 */
#include "workspace/float_planes.h"

#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "platform/dispatch/parallel_runner.h"
#include "platform/sysinfo/sysinfo.h"
#include "primitives/dispatch/checked_size.h"
#include "primitives/dispatch/owned_buffer.h"
#include "primitives/dispatch/prim_memory.h"
#include "primitives/dispatch/prim_types.h"
#include "primitives/image/prim_image_lut.h"
#include "primitives/image/prim_image_memory.h"
#include "primitives/image/prim_image_planes.h"
#include "primitives/vector/prim_vec_arith.h"
#include "primitives/vector/prim_vec_convert.h"
#include "primitives/vector/prim_vec_stats.h"
#include "raw/raw_image_context.h"
#include "workspace/workspace_status.h"

namespace {

// Every band but the last is a whole number of these rows high.
constexpr uint64_t band_row_unit = 192;

bool fits_int32(uint64_t v)
{
    return v <= static_cast<uint64_t>(INT32_MAX);
}

// The normalising factor of one colour: 1 / (white - black), or 1 for a
// white level of 0 (such samples stay unscaled).
float split_factor(uint16_t black, uint16_t white)
{
    if (white == 0)
        return 1.0f;
    // The caller rejects white <= black for a non-zero white, so the difference is positive: black
    // 64 and white 1023 give 1 / 959.
    return 1.0f / static_cast<float>(static_cast<int32_t>(white) - static_cast<int32_t>(black));
}

// NaN would otherwise pass the clamp untouched; it becomes black.
void zero_nans(float* v, int32_t n)
{
    // v != v holds only for NaN.
    for (int32_t i = 0; i < n; ++i)
        if (v[i] != v[i])
            v[i] = 0.0f;
}

// Converts the image band by band: fill(args, first row, rows) describes a
// band, worker(&args) converts it and leaves its status in args.status.
// Returns the first non-zero band status in band order.
template <typename Args, typename Fill, typename Worker>
int run_in_plane_bands(uint64_t height, Fill fill, Worker worker)
{
    const plane_band_plan plan = plan_plane_bands(height, kv::sysinfo::worker_thread_count());
    // Every band but the last on a thread of its own, the last here.
    const int count = static_cast<int>(plan.count);
    std::vector<Args> bands;
    try {
        bands.resize(plan.count);
        for (uint64_t i = 0; i < plan.count; ++i) {
            const uint64_t first = i * plan.rows_per_band;
            // The last band takes every row the plan leaves over: 4000 rows in bands of 384 give
            // nine bands of 384 and a last one of 544.
            fill(bands[i], first, i + 1 < plan.count ? plan.rows_per_band : height - first);
        }
        kv::dispatch::run_bands(count, count - 1, [&](int i) { worker(&bands[static_cast<size_t>(i)]); });
    } catch (const std::bad_alloc&) {
        return workspace_status_memory;
    }
    // Statuses are read after run_bands returns, so the first failing band in row order decides
    // the result, not the first to fail in time.
    for (const Args& b : bands)
        if (b.status != 0)
            return b.status;
    return workspace_status_ok;
}

} // namespace

plane_band_plan plan_plane_bands(uint64_t height, int threads)
{
    plane_band_plan plan;
    if (height == 0)
        return plan;
    if (threads < 1)
        threads = 1;
    // Rows per band are height / threads rounded down to a multiple of 192, and below 192 one band
    // covers the whole height. Height 4000 on 8 threads: 500 becomes 384 and count is 4000 / 384 =
    // 10. Height 1000 on 8 threads: 125 becomes 0, so there is one band of 1000 rows.
    const double r0 = std::floor(static_cast<double>(height) / static_cast<double>(threads));
    uint64_t r = static_cast<uint64_t>(r0) / band_row_unit * band_row_unit;
    if (r < band_row_unit)
        r = height;
    plan.rows_per_band = r;
    plan.count = height / r;
    return plan;
}

void split_rgb16_worker(split_band_args* a)
{
    const uint64_t w64 = a->source.width;
    const int32_t w = static_cast<int32_t>(w64);
    const uint16_t black[3] = {a->black_r, a->black_g, a->black_b};
    const float factor[3] = {split_factor(a->black_r, a->white_r), split_factor(a->black_g, a->white_g),
                             split_factor(a->black_b, a->white_b)};
    const float_plane* planes[3] = {&a->red, &a->green, &a->blue};
    a->status = 0;
    // A failing primitive stops the band with its status, leaving the later rows of the band
    // unconverted.
    for (uint64_t y = 0; y < a->source.height; ++y) {
        uint16_t* src = a->source.row(y);
        float* out[3] = {planes[0]->row(y), planes[1]->row(y), planes[2]->row(y)};
        // The channel rows go into the first half of each float row; the
        // interleaved row just consumed is the scratch for the subtraction.
        uint16_t* channel[3] = {reinterpret_cast<uint16_t*>(out[0]), reinterpret_cast<uint16_t*>(out[1]),
                                reinterpret_cast<uint16_t*>(out[2])};
        // A channel row of w 16-bit samples takes 2w bytes, half of a float row, hence the channel
        // step w * 2; the source row holds three 16-bit samples per pixel, hence w * 6.
        prim_status st = prim_copy_c3_to_p3_u16(src, static_cast<int32_t>(w64 * 6), channel, w * 2, {w, 1});
        uint16_t* scratch = src;
        for (int c = 0; c < 3 && st == 0; ++c) {
            // Channel c is read from the first half of out[c] before the conversion overwrites
            // out[c], so the order subtract, convert, scale must hold. Because the scratch is the
            // source row, the rgb image no longer holds its input after the split.
            st = prim_vec_sub_const_scaled_u16(channel[c], black[c], scratch, w, 0);
            if (st == 0)
                st = prim_vec_convert_u16_f32(scratch, out[c], w);
            // A factor of exactly 1, which comes from a white level of 0, skips the multiply.
            if (st == 0 && factor[c] != 1.0f)
                st = prim_vec_mul_const_inplace_f32(factor[c], out[c], w);
        }
        if (st != 0) {
            a->status = st;
            return;
        }
    }
}

int split_rgb16_threads(const rgb16_plane* source, const float_plane* red, const float_plane* green,
                        const float_plane* blue, uint16_t black_r, uint16_t black_g, uint16_t black_b, uint16_t white_r,
                        uint16_t white_g, uint16_t white_b, float exponent)
{
    auto band = [&](split_band_args& b, uint64_t first, uint64_t rows) {
        b.source = {source->row(first), source->width, rows, source->step};
        b.red = {red->row(first), red->width, rows, red->step};
        b.green = {green->row(first), green->width, rows, green->step};
        b.blue = {blue->row(first), blue->width, rows, blue->step};
        b.black_r = black_r, b.black_g = black_g, b.black_b = black_b;
        b.white_r = white_r, b.white_g = white_g, b.white_b = white_b;
        b.exponent = exponent;
    };
    return run_in_plane_bands<split_band_args>(source->height, band, split_rgb16_worker);
}

int split_rgb16_to_planes(raw_image_context* ctx, bool subtract_black, float exponent)
{
    if (!ctx || !ctx->rgb)
        return workspace_status_memory;
    // Only an exponent of exactly 1 is accepted, and any other value returns before anything is
    // allocated.
    if (exponent != 1.0f)
        return workspace_status_bad_exponent;
    const uint16_t* bl = ctx->black_level;
    const uint16_t* wl = ctx->white_level;
    uint16_t black[3] = {0, 0, 0};
    if (subtract_black) {
        black[0] = bl[0];
        // Green uses the mean of the two green levels, summed in 32 bits so the sum cannot wrap:
        // 4095 and 4096 give 4095. White is averaged the same way.
        black[1] = static_cast<uint16_t>((uint32_t(bl[1]) + bl[2]) / 2);
        black[2] = bl[3];
    }
    const uint16_t white[3] = {wl[0], static_cast<uint16_t>((uint32_t(wl[1]) + wl[2]) / 2), wl[3]};
    // A white level of 0 is exempt here because split_factor leaves that colour unscaled.
    for (int c = 0; c < 3; ++c)
        if (white[c] != 0 && white[c] <= black[c])
            return workspace_status_bad_levels;

    const uint64_t width = ctx->width, height = ctx->height;
    uint64_t row_bytes = 0;
    // The primitives take int32 sizes, and each rgb row must hold width * 6 bytes, so a width of
    // 6000 needs a step of at least 36000.
    if (width == 0 || height == 0 || !fits_int32(width) || !fits_int32(height) ||
        !kv::checked_mul(width, 6, &row_bytes) || ctx->rgb_step < row_bytes)
        return workspace_status_memory;

    kv::owned_buffer<float, kv::release_with_prim_image_free>* fields[6] = {
        &ctx->planes[0],         &ctx->planes[1],         &ctx->planes[2],
        &ctx->scratch_planes[0], &ctx->scratch_planes[1], &ctx->scratch_planes[2]};
    for (auto* field : fields) {
        // Each reset releases the plane held before. Every allocation writes ctx->plane_step, and
        // the value it is left with is the one used for all three current planes below.
        field->reset(prim_image_alloc_f32(static_cast<int32_t>(width), static_cast<int32_t>(height), &ctx->plane_step));
        if (field->get())
            kv::workspace::prefer_large_pages(field->get(), static_cast<uint64_t>(ctx->plane_step) * height);
    }
    // Only the three current planes must exist here; a scratch plane that failed stays empty, and
    // reduce_color_noise checks the scratch planes it uses.
    if (!ctx->planes[0] || !ctx->planes[1] || !ctx->planes[2])
        return workspace_status_memory;

    const rgb16_plane source{ctx->rgb.get(), width, height, ctx->rgb_step};
    const float_plane r{ctx->planes[0].get(), width, height, ctx->plane_step};
    const float_plane g{ctx->planes[1].get(), width, height, ctx->plane_step};
    const float_plane b{ctx->planes[2].get(), width, height, ctx->plane_step};
    const int status =
        split_rgb16_threads(&source, &r, &g, &b, black[0], black[1], black[2], white[0], white[1], white[2], exponent);
    // The planes no longer carry the black offset, so the levels become 0 whatever status the
    // split returned.
    if (subtract_black)
        for (uint16_t& v : ctx->black_level)
            v = 0;
    return status;
}

namespace kv::workspace {

void prefer_large_pages(void* block, uint64_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const long page_size = sysconf(_SC_PAGESIZE);
    // Blocks under 8 MiB are left alone.
    if (!block || page_size <= 0 || bytes < (uint64_t{8} << 20))
        return;
    const uintptr_t page = static_cast<uintptr_t>(page_size);
    // madvise needs page-aligned bounds, so start is rounded up and end down, and only whole pages
    // inside the block are advised: with 4096-byte pages, a block at 4112 of 9437184 bytes gives
    // 8192 to 9441280. The call's result is ignored.
    const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(page - 1);
    if (end > start)
        madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
    (void)block;
    (void)bytes;
#endif
}

} // namespace kv::workspace

void build_companding_tables(int32_t bits, int32_t* linear, int32_t* coded)
{
    // top is the largest code of the output depth, 255 for 8 bits. The first and last entries pin
    // 0 to 0 and 65535 to top.
    const float top = static_cast<float>(static_cast<int32_t>(std::exp2(static_cast<double>(bits))) - 1);
    const float k = top * 0.0019880717f;
    linear[0] = 0;
    coded[0] = 0;
    for (int32_t i = 1; i < companding_table_size - 1; ++i) {
        const float x = static_cast<float>(i);
        // linear[i] is i times a fixed step, rounded. coded[i] follows a straight segment for
        // small i and a log10 curve above it, then is offset by 95, scaled by k and rounded half
        // up: for 8 bits, i = 1 gives linear 16 and coded floor(1.4888 * 0.5070 + 0.5) = 1.
        linear[i] = static_cast<int32_t>(std::floor(x * 16.003664f + 0.5f));
        float v;
        if (x * 0.00021978022f < 0.01125f)
            v = x * 1.4888458f + 95.0f;
        else
            v = 261.5f * std::log10(x * 0.001156738f + 0.052631576f) + 420.0f;
        coded[i] = static_cast<int32_t>(std::floor((v - 95.0f) * k + 0.5f));
    }
    linear[companding_table_size - 1] = 65535;
    coded[companding_table_size - 1] = static_cast<int32_t>(top);
}

void join_planes_worker(join_band_args* a)
{
    a->status = 0;
    const int32_t w = a->width;
    const int32_t n = w * 3; // checked by the caller to fit
    // One interleaved row of 3w floats per worker, released when the worker returns.
    const kv::owned_buffer<float, kv::release_with_prim_free> buffer(static_cast<float*>(prim_malloc(n * 4)));
    if (!buffer) {
        a->status = workspace_status_memory;
        return;
    }
    const bool companded = a->table_count > 0;
    // With tables, samples are spread over the full 16-bit range for the table's input. Without
    // them they go straight to the output range, for example 4095 for 12 bits.
    const float scale = companded ? 65535.0f : (a->largest_code > 0.0f ? a->largest_code : 1.0f);
    kv::owned_buffer<uint8_t, kv::release_with_prim_free> spec; // the table's state, opaque
    if (companded) {
        int32_t spec_size = 0;
        const int32_t levels = a->table_count;
        const prim_size line{n, 1};
        // The table state is sized for a single line of n samples. A failed query, a size of 0, a
        // failed allocation or a failed init returns the memory status.
        if (prim_lut_spec_size(prim_interp_linear, prim_type_u16, prim_channels_c1, line, &levels, &spec_size) == 0 &&
            spec_size > 0)
            spec.reset(static_cast<uint8_t*>(prim_malloc(spec_size)));
        const int32_t* values[1] = {a->coded};
        const int32_t* inputs[1] = {a->linear};
        if (!spec ||
            prim_lut_init(prim_interp_linear, prim_channels_c1, line, values, inputs, &levels, spec.get()) != 0) {
            a->status = workspace_status_memory;
            return;
        }
    }
    const uint16_t last_code = static_cast<uint16_t>(a->largest_code);
    prim_status st = 0;
    // The loop stops at the first failing primitive, whose status becomes the band's, and later
    // rows stay unwritten.
    for (int32_t y = 0; y < a->rows && st == 0; ++y) {
        const float* planes[3] = {kv::row_of(a->red, a->plane_step, y), kv::row_of(a->green, a->plane_step, y),
                                  kv::row_of(a->blue, a->plane_step, y)};
        uint16_t* out = kv::row_of(a->rgb, a->rgb_step, y);
        // The three plane rows are interleaved into the float row, NaNs become 0, and values are
        // clamped to [0, 1] before scaling, so the scaled values lie between 0 and scale.
        st = prim_copy_p3_to_c3_f32(planes, a->plane_step, buffer.get(), n * 4, {w, 1});
        if (st == 0) {
            zero_nans(buffer.get(), n);
            st = prim_vec_threshold_lt_gt_val_inplace_f32(buffer.get(), n, 0.0f, 0.0f, 1.0f, 1.0f);
        }
        if (st == 0)
            st = prim_vec_mul_const_inplace_f32(scale, buffer.get(), n);
        if (st == 0)
            st = prim_vec_convert_f32_u16(buffer.get(), out, n, prim_round_half_away, 0);
        if (st == 0 && companded) {
            // For 8 bits, a sample of 1.0 becomes 65535, passes the table unchanged and is then
            // set to 255.
            st = prim_lut_apply_inplace_u16(out, n * 2, {n, 1}, spec.get());
            // The table leaves its last level (65535) as it is.
            for (int32_t i = 0; i < n; ++i)
                if (out[i] == 65535)
                    out[i] = last_code;
        }
    }
    a->status = st;
}

int join_planes_threads(const float_plane* red, const float_plane* green, const float_plane* blue,
                        const rgb16_plane* destination, uint16_t largest_code, int32_t table_count,
                        const int32_t* linear, const int32_t* coded)
{
    uint64_t samples = 0;
    // The interleaved float row of width * 3 samples at 4 bytes takes width * 12 bytes. That size
    // and both steps must fit int32 for the primitives, and all three planes are read with red's
    // step.
    if (!kv::checked_mul(destination->width, 12, &samples) || !fits_int32(samples + 72) ||
        !fits_int32(static_cast<uint64_t>(red->step)) || !fits_int32(static_cast<uint64_t>(destination->step)))
        return workspace_status_memory;
    auto band = [&](join_band_args& b, uint64_t first, uint64_t rows) {
        b.width = static_cast<int32_t>(destination->width);
        b.rows = static_cast<int32_t>(rows);
        b.plane_step = static_cast<int32_t>(red->step);
        b.rgb_step = static_cast<int32_t>(destination->step);
        b.red = red->row(first);
        b.green = green->row(first);
        b.blue = blue->row(first);
        b.rgb = destination->row(first);
        b.largest_code = static_cast<float>(largest_code);
        b.table_count = table_count;
        b.linear = table_count > 0 ? linear : nullptr;
        b.coded = table_count > 0 ? coded : nullptr;
    };
    return run_in_plane_bands<join_band_args>(destination->height, band, join_planes_worker);
}

int join_planes_to_rgb16(raw_image_context* ctx, int32_t bits)
{
    if (!ctx || !ctx->rgb || !ctx->planes[0] || !ctx->planes[1] || !ctx->planes[2])
        return workspace_status_memory;
    if (bits < 1 || bits > 16)
        return workspace_status_bad_bits;
    const uint64_t width = ctx->width, height = ctx->height;
    if (width == 0 || height == 0 || !fits_int32(width) || !fits_int32(height))
        return workspace_status_memory;
    // 2^bits - 1: 255 for 8 bits, 65535 for 16.
    const uint16_t largest_code = static_cast<uint16_t>(static_cast<int32_t>(std::exp2(static_cast<double>(bits))) - 1);

    int32_t table_count = 0;
    if (bits <= companding_max_bits) {
        constexpr int32_t bytes = companding_table_size * static_cast<int32_t>(sizeof(int32_t));
        kv::owned_buffer<int32_t, kv::release_with_prim_free> linear(static_cast<int32_t*>(prim_malloc(bytes)));
        kv::owned_buffer<int32_t, kv::release_with_prim_free> coded(static_cast<int32_t*>(prim_malloc(bytes)));
        if (!linear || !coded)
            return workspace_status_memory;
        build_companding_tables(bits, linear.get(), coded.get());
        // The new tables replace older ones in the context before the join, the workers read them
        // from there, and they stay even if the join fails.
        ctx->companding_linear = std::move(linear);
        ctx->companding_coded = std::move(coded);
        ctx->companding_size = companding_table_size;
        table_count = companding_table_size;
    } else {
        // A linear output: tables of an earlier join no longer describe it.
        ctx->companding_linear.reset();
        ctx->companding_coded.reset();
        ctx->companding_size = 0;
    }

    const float_plane r{ctx->planes[0].get(), width, height, ctx->plane_step};
    const float_plane g{ctx->planes[1].get(), width, height, ctx->plane_step};
    const float_plane b{ctx->planes[2].get(), width, height, ctx->plane_step};
    const rgb16_plane destination{ctx->rgb.get(), width, height, ctx->rgb_step};
    const int status = join_planes_threads(&r, &g, &b, &destination, largest_code, table_count,
                                           ctx->companding_linear.get(), ctx->companding_coded.get());
    // On failure the levels are left as they were.
    if (status != 0)
        return status;

    for (int i = 0; i < 4; ++i) {
        const uint16_t white = ctx->white_level[i];
        // A white level of 0 (never left by the reader) keeps black at 0
        // instead of dividing by it.
        const double black =
            white == 0 ? 0.0 : std::floor(static_cast<double>(ctx->black_level[i]) * largest_code / white);
        ctx->black_level[i] = static_cast<uint16_t>(black < largest_code ? black : largest_code);
        ctx->white_level[i] = largest_code;
    }
    return workspace_status_ok;
}
