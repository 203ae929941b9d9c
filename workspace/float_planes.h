#pragma once
// The float working planes of a conversion job and the two conversions at
// the ends of the float pipeline.
//
// split_rgb16_to_planes: allocates the six planes of the context (set A =
//   planes, set B = scratch_planes, one row step plane_step) and fills set A
//   with red, green and blue of the interleaved 16-bit image, black-subtracted
//   and normalised so that white is 1.0 (values above white stay above 1).
// join_planes_to_rgb16: writes set A back into the interleaved image at the
//   output depth: linear to 2^bits - 1 from 12 bits up, through the 4096-entry
//   companding curve at 11 bits and below; then rescales the context's levels.
//
// Stages that follow the split keep the current image in set A and use set B
// as scratch, exchanging the plane pointers of the context after writing B.
// Results: 0, workspace_status_* (workspace_status.h) or the first failing
// primitive status.
#include <cstdint>

#include "primitives/image/prim_plane_view.h"

struct raw_image_context;

// float_plane: a working plane; rgb16_plane: the interleaved 16-bit RGB
// image (three samples a pixel). Views; they own nothing.
using float_plane = kv::plane_view<float>;
using rgb16_plane = kv::plane_view<uint16_t, 3>;

// One band of the split.
struct split_band_args {
    rgb16_plane source;
    float_plane red, green, blue;
    uint16_t black_r = 0, black_g = 0, black_b = 0;
    uint16_t white_r = 0, white_g = 0, white_b = 0;
    float normalised_white = 1.0f;
    float exponent = 1.0f;
    int32_t status = 0;
};

// One band of the join.
struct join_band_args {
    int32_t width = 0;
    int32_t rows = 0;
    int32_t plane_step = 0; // bytes
    int32_t rgb_step = 0;   // bytes
    const float* red = nullptr;
    const float* green = nullptr;
    const float* blue = nullptr;
    uint16_t* rgb = nullptr;
    float largest_code = 0.0f;
    int32_t table_count = 0; // 0 or companding_table_size
    const int32_t* linear = nullptr;
    const int32_t* coded = nullptr;
    int32_t status = 0;
};

inline constexpr int32_t companding_table_size = 4096;
// Outputs of this many bits or fewer are companded; deeper ones are linear.
inline constexpr int32_t companding_max_bits = 11;

// The job runner passes (context, true, 1.0). An exponent other than 1.0 is
// refused with workspace_status_bad_exponent. A white level of 0 leaves that
// colour unscaled; a white level above 0 at or below its black level is
// refused with workspace_status_bad_levels before anything is allocated.
int split_rgb16_to_planes(raw_image_context* context, bool subtract_black, float exponent);
int split_rgb16_threads(const rgb16_plane* source, const float_plane* red, const float_plane* green,
                        const float_plane* blue, uint16_t black_r, uint16_t black_g, uint16_t black_b, uint16_t white_r,
                        uint16_t white_g, uint16_t white_b, float exponent);
void split_rgb16_worker(split_band_args* args);

// bits: 1 to 16, else workspace_status_bad_bits with nothing changed.
int join_planes_to_rgb16(raw_image_context* context, int32_t bits);
int join_planes_threads(const float_plane* red, const float_plane* green, const float_plane* blue,
                        const rgb16_plane* destination, uint16_t largest_code, int32_t table_count,
                        const int32_t* linear, const int32_t* coded);
void join_planes_worker(join_band_args* args);

// The companding curve for an output of `bits` (1 to companding_max_bits):
// 4096 input levels on the 16-bit scale (0 ... 65535) and their codes
// (0 ... 2^bits - 1), both non-decreasing.
void build_companding_tables(int32_t bits, int32_t* linear, int32_t* coded);

namespace kv::workspace {
// Asks the system to back a large, not yet touched block with 2 MB pages
// where it offers them on request: the first touch of a plane then costs a
// few hundred page faults instead of tens of thousands. Only a hint; the
// contents and the results never depend on it.
void prefer_large_pages(void* block, uint64_t bytes);
} // namespace kv::workspace

// The row bands of the split and the join: every band but the last holds
// rows_per_band rows (a multiple of 192), the last takes the rest. One band
// when the image is shorter than 192 rows per thread.
struct plane_band_plan {
    uint64_t rows_per_band = 0;
    uint64_t count = 0;
};
plane_band_plan plan_plane_bands(uint64_t height, int threads);
