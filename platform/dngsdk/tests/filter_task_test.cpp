// A filter task over images through the host: a 3 × 3 box mean in float.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/dngsdk/dng_exceptions.h"
#include "platform/dngsdk/dng_filter_task.h"
#include "platform/dngsdk/dng_host.h"
#include "platform/dngsdk/dng_memory.h"

namespace {

// A 3 × 3 box mean: each destination pixel averages the nine source pixels around it. pad_error
// asks for that many more source rows above than src_tile_size allows, to trip the host's size
// check.
class box_task : public dng_filter_task {
public:
    box_task(const dng_image& src, dng_image& dst, int pad_error = 0)
        : dng_filter_task("box", src, dst), extra_(pad_error)
    {
        src_pixel_type_ = ttFloat;
        dst_pixel_type_ = ttFloat;
        max_tile_size_ = dng_point(16, 16);
    }
    // The destination area grown by 1 on each side, plus extra_ rows upward. A 16 × 16 tile needs
    // 18 × 18, which src_tile_size gives; with extra_ 1 it needs 19 rows.
    dng_rect src_area(const dng_rect& d) override { return dng_rect(d.t - 1 - extra_, d.l - 1, d.b + 1, d.r + 1); }
    dng_point src_tile_size(const dng_point& t) override { return dng_point(t.v + 2, t.h + 2); }
    // Reads the source at offsets ±1 from each destination pixel, so it relies on the host filling
    // src_area beyond the image with repeated edges; sums in float and divides by 9.
    void process_area(uint32_t, dng_pixel_buffer& src, dng_pixel_buffer& dst) override
    {
        for (int32_t r = dst.area.t; r < dst.area.b; ++r)
            for (int32_t c = dst.area.l; c < dst.area.r; ++c)
                for (uint32_t p = 0; p < dst.planes; ++p) {
                    float sum = 0;
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx)
                            sum += *src.const_pixel_as<float>(r + dy, c + dx, p);
                    *dst.dirty_pixel_as<float>(r, c, p) = sum / 9.0f;
                }
    }

private:
    int extra_;
};

TEST(dng_filter_task, box_mean_with_repeated_edges)
{
    const dng_rect bounds(0, 0, 37, 29);
    dng_simple_image src(bounds, 3, ttShort, dng_default_allocator());
    dng_simple_image dst(bounds, 3, ttShort, dng_default_allocator());
    // Clamps coordinates into the 37 × 29 bounds, so a read outside gives the nearest edge pixel,
    // the reference for repeated edges.
    auto at = [&](dng_simple_image& im, int r, int c, int p) {
        return im.buffer().dirty_pixel_as<uint16_t>(std::clamp(r, 0, 36), std::clamp(c, 0, 28), p);
    };
    // (r·131 + c·71 + p·1000) mod 65536 changes with row, column and plane, so a pixel taken from
    // the wrong place shows.
    for (int r = 0; r < 37; ++r)
        for (int c = 0; c < 29; ++c)
            for (int p = 0; p < 3; ++p)
                *at(src, r, c, p) = uint16_t((r * 131 + c * 71 + p * 1000) % 65536);
    dng_host host;
    box_task task(src, dst);
    host.run_area_task(task, bounds);
    for (int r = 0; r < 37; ++r)
        for (int c = 0; c < 29; ++c)
            for (int p = 0; p < 3; ++p) {
                // Rebuilds the mean as the task sees it: a ttShort value v reads as v / 65535, and
                // the float result is clamped to [0, 1] and written as round(x·65535). Nine
                // neighbours at 65535 give 1.0 and so 65535.
                float sum = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        sum += float(*at(src, r + dy, c + dx, p)) / 65535.0f;
                const uint16_t expected = uint16_t(std::clamp(double(sum / 9.0f), 0.0, 1.0) * 65535.0 + 0.5);
                ASSERT_EQ(*at(dst, r, c, p), expected) << r << "," << c << "," << p;
            }

    // extra_ 1 makes the source area one row taller than src_tile_size, so the host throws
    // dng_error_memory with this message instead of filtering.
    box_task too_big(src, dst, 1);
    try {
        host.run_area_task(too_big, bounds);
        ADD_FAILURE();
    } catch (const dng_exception& e) {
        EXPECT_EQ(e.error_code(), dng_error_memory);
        EXPECT_STREQ(e.what(), "Area exceeds tile size.");
    }
}

// Repeated edges do not depend on where an area lies: one wholly outside
// the image (above, beside, past a corner) holds the image's nearest pixels
// as one that overlaps it does. A filter task's source area can lie wholly
// outside, and which one does depends on where the tiles fall.
TEST(dng_image, repeated_edges_also_fill_areas_wholly_outside)
{
    const dng_rect bounds(0, 0, 5, 4);
    dng_simple_image image(bounds, 3, ttShort, dng_default_allocator());
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 4; ++c)
            for (int p = 0; p < 3; ++p)
                *image.buffer().dirty_pixel_as<uint16_t>(r, c, p) = uint16_t(1000 * r + 100 * c + 10 * p + 1);
    struct row {
        const char* what;
        dng_rect area;
        uint32_t first_plane, planes;
    };
    const row rows[] = {
        {"overlapping", dng_rect(-3, -2, 7, 6), 0, 3},     {"above and left", dng_rect(-9, -7, -2, -1), 0, 3},
        {"above", dng_rect(-6, 1, -2, 3), 0, 3},           {"right", dng_rect(1, 6, 4, 9), 0, 3},
        {"below and right", dng_rect(8, 7, 12, 10), 0, 3}, {"below, planes 1 and 2", dng_rect(6, -1, 9, 5), 1, 2},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Starts at −1 so any pixel get leaves unwritten fails the comparison.
        std::vector<float> got(uint64_t(r.area.H()) * r.area.W() * r.planes, -1.0f);
        dng_pixel_buffer out;
        // The buffer covers planes first_plane to first_plane + planes − 1; the last row reads
        // planes 1 and 2 only, checking the plane offset on an area outside the image.
        out.set_interleaved(r.area, r.first_plane, r.planes, ttFloat, got.data(), false);
        image.get(out, dng_image::edge_repeat);
        for (int32_t y = r.area.t; y < r.area.b; ++y)
            for (int32_t x = r.area.l; x < r.area.r; ++x)
                for (uint32_t p = r.first_plane; p < r.first_plane + r.planes; ++p) {
                    const uint16_t nearest =
                        *image.buffer().const_pixel_as<uint16_t>(std::clamp(y, 0, 4), std::clamp(x, 0, 3), p);
                    // The nearest pixel, clamped into the 5 × 4 image, read as float: v / 65535.
                    ASSERT_EQ(*out.const_pixel_as<float>(y, x, p), float(nearest / 65535.0))
                        << y << "," << x << "," << p;
                }
    }
}

} // namespace
