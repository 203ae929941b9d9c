#include "workspace/nr_space.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>
#include <vector>

#include "platform/dispatch/parallel_runner.h"
#include "platform/sysinfo/sysinfo.h"
#include "primitives/dispatch/prim_memory.h"
#include "primitives/dispatch/prim_types.h"
#include "primitives/filters/prim_filter_box.h"
#include "primitives/filters/prim_filter_median.h"
#include "primitives/filters/prim_filter_speckle.h"
#include "primitives/image/prim_image_arith.h"
#include "primitives/image/prim_image_gamma.h"
#include "primitives/image/prim_image_pointwise.h"
#include "primitives/image/prim_image_stats.h"
#include "primitives/image/prim_plane_view.h"
#include "primitives/vector/prim_vec_arith.h"
#include "primitives/vector/prim_vec_stats.h"
#include "raw/raw_image_context.h"
#include "workspace/float_planes.h"
#include "workspace/workspace_status.h"

namespace {

// The rows of every band but the last (which takes the rest, up to twice
// as many). The pre-filter treats a band as an image of its own (its edges
// replicated, its box means summed from its first row), so the bands are
// cut by this fixed height rather than by the thread count: the result is
// the same on any machine. Small bands keep the threads evenly loaded.
constexpr uint64_t nr_band_rows = 128;

// Speckle pre-filter settings: the mask is the root of R + G + B capped at
// this level, so only pixels standing out from a darker surrounding count.
constexpr float speckle_mask_cap = 0.25f;
constexpr int32_t speckle_max_pixels = 7;
constexpr float speckle_marker = 2.0f;
constexpr float speckle_tolerance = 0.015f;

float valid_multiplier(float wb)
{
    return std::isfinite(wb) && wb > 0.0f ? wb : 1.0f;
}

// Keeps the first failure of a row of primitive calls; warnings pass.
struct first_failure {
    prim_status status = 0;
    void operator()(prim_status s)
    {
        if (status == 0 && s < 0)
            status = s;
    }
};

// Replaces bright isolated speckles of the band's three RGB planes (A0, A1,
// A2) by the box mean of their median neighbourhood. B0 to B2 are scratch.
// A band whose work buffer cannot be had, or whose filters fail, is left as
// it is.
void prefilter_band(const nr_band_args& a)
{
    const prim_size size{a.width, a.rows};
    const prim_size mask{3, 3};
    const int32_t step = a.plane_step;
    float* A[3] = {a.rows_of[0], a.rows_of[1], a.rows_of[2]};
    float* B[3] = {a.rows_of[3], a.rows_of[4], a.rows_of[5]};

    int32_t speckle_bytes = 0, median_bytes = 0, box_bytes = 0;
    if (prim_mark_speckles_buffer_size(size, prim_type_f32, 1, &speckle_bytes) != 0 ||
        prim_filter_median_buffer_size(size, mask, prim_type_f32, 1, &median_bytes) != 0 ||
        prim_filter_box_buffer_size(size, mask, prim_type_f32, 1, &box_bytes) != 0)
        return;
    const int32_t bytes = std::max({speckle_bytes, median_bytes, box_bytes});
    if (bytes <= 0)
        return;
    uint8_t* buffer = prim_vec_malloc_u8(bytes);
    if (!buffer)
        return;
    kv::workspace::prefer_large_pages(buffer, static_cast<uint64_t>(bytes));

    // The speckle mask in B1.
    first_failure fail;
    fail(prim_add_f32(A[0], step, A[1], step, B[1], step, size));
    fail(prim_add_inplace_f32(A[2], step, B[1], step, size));
    fail(prim_sqrt_inplace_f32(B[1], step, size));
    fail(prim_threshold_gt_val_inplace_f32(B[1], step, size, speckle_mask_cap, speckle_mask_cap));
    fail(prim_mark_speckles_f32(B[1], step, size, speckle_max_pixels, prim_norm_abs, buffer, speckle_marker,
                                speckle_tolerance));
    const float border = 0.0f;
    for (int c : {1, 0, 2}) {
        if (fail.status != 0)
            break;
        fail(prim_filter_median_f32(A[c], step, B[2], step, size, mask, prim_border_replicate, border, buffer));
        fail(prim_filter_box_f32(B[2], step, B[0], step, size, mask, prim_border_replicate, &border, buffer));
        if (fail.status != 0)
            break;
        for (int32_t y = 0; y < a.rows; ++y) {
            float* ch = kv::row_of(A[c], step, y);
            const float* marks = kv::row_of(B[1], step, y);
            const float* smooth = kv::row_of(B[0], step, y);
            for (int32_t x = 0; x < a.width; ++x)
                if (marks[x] == speckle_marker && ch[x] > 2.0f * smooth[x])
                    ch[x] = smooth[x];
        }
    }
    prim_vec_free(buffer);
}

// Runs the worker over the planes of the context in the bands of the plan,
// then exchanges sets A and B. With sources_first the worker reads set A
// and writes set B (its record lists A first), otherwise the reverse. The
// plan depends on the height alone and every band is converted the same way
// whichever thread takes it, so the thread count never changes a sample.
template <typename Worker>
int convert_in_bands(raw_image_context* ctx, const nr_band_args& common, bool sources_first, Worker worker)
{
    for (int i = 0; i < 3; ++i)
        if (!ctx->planes[i] || !ctx->scratch_planes[i])
            return workspace_status_memory;
    const uint64_t height = ctx->height;
    if (height == 0 || ctx->width == 0)
        return workspace_status_memory;
    const nr_band_plan plan = plan_nr_bands(height);
    // Band i of the plan, converted; its status.
    auto convert_band = [&](uint64_t i) {
        const uint64_t first = i * plan.rows_per_band;
        nr_band_args b = common;
        b.rows = static_cast<int32_t>(i + 1 < plan.count ? plan.rows_per_band : height - first);
        for (int p = 0; p < 3; ++p) {
            float* a = kv::row_of(ctx->planes[p].get(), ctx->plane_step, static_cast<int64_t>(first));
            float* s = kv::row_of(ctx->scratch_planes[p].get(), ctx->plane_step, static_cast<int64_t>(first));
            b.rows_of[p] = sources_first ? a : s;
            b.rows_of[p + 3] = sources_first ? s : a;
        }
        worker(&b);
        return b.status;
    };
    int32_t status = workspace_status_ok;
    try {
        std::vector<int32_t> band_status(plan.count, workspace_status_ok);
        const int threads =
            static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(kv::sysinfo::worker_thread_count()), plan.count));
        kv::dispatch::run_tile_workers(
            threads, static_cast<int64_t>(plan.count), [&](int, kv::dispatch::tile_counter& bands) {
                for (int64_t i = bands.next(); i >= 0; i = bands.next())
                    band_status[static_cast<size_t>(i)] = convert_band(static_cast<uint64_t>(i));
            });
        for (int32_t s : band_status)
            if (status == workspace_status_ok)
                status = s;
    } catch (const std::bad_alloc&) {
        // No status records or thread records (nothing ran): the same bands
        // one after the other here.
        status = workspace_status_ok;
        for (uint64_t i = 0; i < plan.count; ++i) {
            const int32_t s = convert_band(i);
            if (status == workspace_status_ok)
                status = s;
        }
    }
    for (int p = 0; p < 3; ++p)
        std::swap(ctx->planes[p], ctx->scratch_planes[p]);
    return status;
}

} // namespace

nr_band_plan plan_nr_bands(uint64_t height)
{
    if (height == 0)
        return {0, 0};
    const uint64_t k = height / nr_band_rows;
    if (k < 2)
        return {height, 1};
    return {nr_band_rows, k};
}

void working_space_gains(float wb_r, float wb_g, float wb_b, float gains[3])
{
    const float r = valid_multiplier(wb_r), g = valid_multiplier(wb_g), b = valid_multiplier(wb_b);
    const float inv = 1.0f / std::max(std::max(g, r), b);
    gains[0] = r * inv;
    gains[1] = g * inv;
    gains[2] = b * inv;
}

// Row y of the band's first three planes and of its second three.
static void band_row(const nr_band_args& a, int32_t y, float* first[3], float* second[3])
{
    for (int p = 0; p < 3; ++p) {
        first[p] = kv::row_of(a.rows_of[p], a.plane_step, y);
        second[p] = kv::row_of(a.rows_of[p + 3], a.plane_step, y);
    }
}

void to_nr_space_worker(nr_band_args* a)
{
    a->status = 0;
    if (a->prefilter)
        prefilter_band(*a);
    float gains[3];
    working_space_gains(a->wb_r, a->wb_g, a->wb_b, gains);
    const int32_t w = a->width;
    first_failure fail;
    for (int32_t y = 0; y < a->rows && fail.status == 0; ++y) {
        float* A[3];
        float* B[3];
        band_row(*a, y, A, B);
        for (int p = 0; p < 3; ++p) {
            if (gains[p] != 1.0f)
                fail(prim_vec_mul_const_inplace_f32(gains[p], A[p], w));
            fail(prim_vec_threshold_lt_gt_val_inplace_f32(A[p], w, 0.0f, 0.0f, 1.0f, 1.0f));
        }
        // Encoded red into B1, green into B0, blue into B2.
        const float* src[3] = {A[0], A[1], A[2]};
        float* const dst[3] = {B[1], B[0], B[2]};
        fail(prim_gamma_fwd_p3_f32(src, a->plane_step, dst, a->plane_step, {w, 1}, 0.0f, 1.0f));
        fail(prim_vec_sub_f32(B[0], B[1], A[0], w)); // R' - G'
        fail(prim_vec_sub_f32(B[0], B[2], A[2], w)); // B' - G'
        fail(prim_vec_mul_const_f32(A[0], 0.5f, B[1], w));
        fail(prim_vec_mul_const_f32(A[2], 0.5f, B[2], w));
        fail(prim_vec_add_const_inplace_f32(0.5f, B[1], w));
        fail(prim_vec_add_const_inplace_f32(0.5f, B[2], w));
    }
    a->status = fail.status;
}

void from_nr_space_worker(nr_band_args* a)
{
    a->status = 0;
    // m / wb_c, with the same multipliers the gains were made from.
    const float r = valid_multiplier(a->wb_r), g = valid_multiplier(a->wb_g), b = valid_multiplier(a->wb_b);
    const float m = std::max(std::max(g, r), b);
    const float inverse[3] = {m / r, m / g, m / b};
    const int32_t w = a->width;
    first_failure fail;
    for (int32_t y = 0; y < a->rows && fail.status == 0; ++y) {
        float* B[3];
        float* A[3];
        band_row(*a, y, B, A);
        for (int p = 1; p < 3; ++p) {
            fail(prim_vec_sub_const_inplace_f32(0.5f, A[p], w));
            fail(prim_vec_mul_const_inplace_f32(2.0f, A[p], w));
        }
        fail(prim_vec_threshold_lt_gt_val_inplace_f32(A[0], w, 0.0f, 0.0f, 1.0f, 1.0f));
        fail(prim_vec_threshold_lt_gt_val_inplace_f32(A[1], w, -1.0f, -1.0f, 1.0f, 1.0f));
        fail(prim_vec_threshold_lt_gt_val_inplace_f32(A[2], w, -1.0f, -1.0f, 1.0f, 1.0f));
        fail(prim_vec_add_inplace_f32(A[0], A[1], w));
        fail(prim_vec_add_inplace_f32(A[0], A[2], w));
        // A0, A1, A2 hold G', R', B': linear red into B0, green into B1.
        const float* src[3] = {A[0], A[1], A[2]};
        float* const dst[3] = {B[1], B[0], B[2]};
        fail(prim_gamma_inv_p3_f32(src, a->plane_step, dst, a->plane_step, {w, 1}, 0.0f, 1.0f));
        for (int p = 0; p < 3; ++p)
            if (inverse[p] != 1.0f)
                fail(prim_vec_mul_const_inplace_f32(inverse[p], B[p], w));
    }
    a->status = fail.status;
}

namespace {
// Both directions: the checks, the band arguments and the band run.
template <typename Worker>
int convert_planes(raw_image_context* ctx, float exponent, float wb_r, float wb_g, float wb_b, bool prefilter,
                   bool sources_first, Worker worker)
{
    if (!ctx)
        return workspace_status_memory;
    if (!(exponent <= 0.0f))
        return workspace_status_bad_exponent;
    nr_band_args common;
    common.width = static_cast<int32_t>(ctx->width);
    common.plane_step = ctx->plane_step;
    common.exponent = exponent;
    common.wb_r = wb_r, common.wb_g = wb_g, common.wb_b = wb_b;
    common.prefilter = prefilter;
    return convert_in_bands(ctx, common, sources_first, worker);
}
} // namespace

int to_nr_space(raw_image_context* ctx, bool prefilter, float exponent, float wb_r, float wb_g, float wb_b)
{
    return convert_planes(ctx, exponent, wb_r, wb_g, wb_b, prefilter, true, to_nr_space_worker);
}

int from_nr_space(raw_image_context* ctx, float exponent, float wb_r, float wb_g, float wb_b)
{
    return convert_planes(ctx, exponent, wb_r, wb_g, wb_b, false, false, from_nr_space_worker);
}
