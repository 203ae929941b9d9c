#include <algorithm>
#include <cstdint>

#include "demosaic/demosaic.h"
#include "demosaic/image_size.h"
#include "demosaic/xtrans_internal.h"
#include "platform/dispatch/parallel_runner.h"
#include "platform/sysinfo/sysinfo.h"
#include "primitives/dispatch/prim_memory.h"
#include "raw/camera_table.h"
#include "raw/raw_image_context.h"

using namespace kv::demosaic;

namespace {

bool is_bayer(uint32_t filters)
{
    return filters == 0x94949494u || filters == 0x16161616u || filters == 0x61616161u || filters == 0x49494949u;
}

bool layout_supported(const raw_image_context& ctx)
{
    if (ctx.filters == filters_xtrans_pattern) {
        xtrans_hexagon_map map;
        uint16_t ar, ac;
        return xtrans_build_hexagon_map(ctx.xtrans_pattern, static_cast<int32_t>(ctx.raw_width), &map, &ar, &ac);
    }
    return is_bayer(ctx.filters);
}

// Releases the mosaic on the way out of every path after the first check.
struct mosaic_release {
    raw_image_context& ctx;
    ~mosaic_release() { ctx.mosaic.reset(); }
};

} // namespace

int plan_raw_output_window(raw_image_context& ctx, raw_output_window* window)
{
    using kv::cameras::window_group;
    const window_group group = kv::cameras::camera_for(ctx.model).window;
    const int64_t W = ctx.raw_width, H = ctx.raw_height;
    int64_t ct = ctx.crop_top, cl = ctx.crop_left, cb = ctx.crop_bottom, cr = ctx.crop_right;
    int64_t row_margin, col_margin;
    if (group == window_group::columns_4) {
        cl -= 4;
        cr -= 4;
        row_margin = 0;
        col_margin = 4;
    } else if (group == window_group::finepix) {
        ct -= 2;
        cl -= 68;
        cb -= 2;
        cr -= 70;
        row_margin = 2;
        col_margin = 68;
    } else if (ctx.filters == filters_xtrans_pattern) {
        row_margin = col_margin = 0;
    } else {
        ct -= 2;
        cl -= 2;
        cb -= 2;
        cr -= 2;
        row_margin = col_margin = 2;
    }
    // The window holds as much below and right of the crop as above and left.
    int64_t first_row = row_margin, first_col = col_margin;
    int64_t end_row = std::min(row_margin + ct + cb, H);
    int64_t end_col = std::min(col_margin + cl + cr, W);

    if (group == window_group::fixed) {
        // Fixed windows. The rows keep the crop's mosaic values, also when
        // they start at 50.
        if (H == 4132) {
            first_row = 50;
            end_row = 4082;
        } else {
            first_row = 0;
            end_row = H;
        }
        if (H > 0 && static_cast<double>(W) / static_cast<double>(H) > 1.66) {
            // 3:2 window, 1.5 x the height wide (at least the frame), centred
            // on the frame that starts at crop_left; cut to the mosaic, and
            // the crop moved by wherever the window really starts.
            const uint32_t frame = ctx.frame_width;
            const uint32_t w = std::max(static_cast<uint32_t>(static_cast<double>(H) * 1.5), frame);
            const int64_t half = (w - frame) / 2;
            first_col = std::max<int64_t>(cl - half, 0);
            end_col = std::min<int64_t>(cl - half + w, W);
            cl -= first_col;
            cr -= first_col;
        } else {
            first_col = 0;
            end_col = W == 6160 ? 6032 : W;
        }
    }

    first_row = std::max<int64_t>(first_row, 0);
    first_col = std::max<int64_t>(first_col, 0);
    end_row = std::min(end_row, H);
    end_col = std::min(end_col, W);
    const int64_t width = end_col - first_col, height = end_row - first_row;
    // The crop is the DNG default crop: it must lie inside the image.
    ct = std::clamp<int64_t>(ct, 0, std::max<int64_t>(height, 0));
    cb = std::clamp<int64_t>(cb, 0, std::max<int64_t>(height, 0));
    cl = std::clamp<int64_t>(cl, 0, std::max<int64_t>(width, 0));
    cr = std::clamp<int64_t>(cr, 0, std::max<int64_t>(width, 0));
    ctx.crop_top = static_cast<int32_t>(ct);
    ctx.crop_left = static_cast<int32_t>(cl);
    ctx.crop_bottom = static_cast<int32_t>(cb);
    ctx.crop_right = static_cast<int32_t>(cr);
    window->first_row = first_row;
    window->first_col = first_col;
    window->end_row = end_row;
    window->end_col = end_col;
    if (width < 1 || height < 1 || cb - ct < 1 || cr - cl < 1)
        return status_too_small;
    return status_ok;
}

int process_raw_image(raw_image_context& ctx, int raw_process_type)
{
    if (!ctx.mosaic)
        return status_memory;
    mosaic_release release{ctx};

    raw_output_window win;
    if (const int planned = plan_raw_output_window(ctx, &win); planned != status_ok) {
        ctx.rgb.reset();
        ctx.rgb_step = 0;
        ctx.width = ctx.height = 0;
        return planned;
    }
    const int64_t width = win.end_col - win.first_col, height = win.end_row - win.first_row;

    // The layout (and an X-Trans pattern from the file) is checked before
    // any memory is taken for it.
    if (!layout_supported(ctx)) {
        ctx.rgb.reset();
        ctx.rgb_step = 0;
        ctx.width = ctx.height = 0;
        return status_cfa_layout;
    }

    ctx.rgb.reset();
    ctx.rgb_step = 0;
    ctx.width = ctx.height = 0;
    const int32_t bytes = checked_alloc_bytes(width, height, 6);
    if (!bytes)
        return status_memory;
    ctx.rgb.reset(static_cast<uint16_t*>(prim_malloc(bytes)));
    if (!ctx.rgb)
        return status_memory;
    ctx.rgb_step = static_cast<uint32_t>(width * 6);
    ctx.width = static_cast<uint32_t>(width);
    ctx.height = static_cast<uint32_t>(height);
    const int threads = kv::sysinfo::worker_thread_count();
    // Demosaic bands that reach fresh pages would wait for the kernel to
    // clear them, and a slow band holds up its whole pass.
    kv::dispatch::touch_pages(ctx.rgb.get(), static_cast<size_t>(bytes), threads);

    const bool alt = raw_process_type == raw_process_alternative;
    const int32_t W = static_cast<int32_t>(ctx.raw_width), H = static_cast<int32_t>(ctx.raw_height);
    const int32_t top = static_cast<int32_t>(win.first_row), left = static_cast<int32_t>(win.first_col);
    const int32_t bottom = static_cast<int32_t>(win.end_row), right = static_cast<int32_t>(win.end_col);
    if (ctx.filters == filters_xtrans_pattern) {
        auto* fn = alt ? xtrans_demosaic_alt : xtrans_demosaic;
        return fn(ctx.model, W, H, top, left, bottom, right, ctx.wb_as_shot[0], ctx.wb_as_shot[1], ctx.wb_as_shot[2],
                  ctx.xtrans_pattern, ctx.mosaic.get(), ctx.rgb.get());
    }
    auto* fn = alt ? demosaic_bayer_mt_alt : demosaic_bayer_mt;
    return fn(W, H, top, left, bottom, right, ctx.filters, 65535, ctx.mosaic.get(), ctx.rgb.get(), threads);
}

int process_raw_image(raw_image_context& ctx, const raw_processing_options& options)
{
    return process_raw_image(ctx, options.raw_process_type);
}
