#pragma once
// Raw processing: crops the mosaic of a raw_image_context for its camera
// model and demosaics it into the interleaved 16-bit RGB image (X-Trans or
// Bayer, a default and an alternative routine for each family).
//
//   process_raw_image      the pipeline step the job runner calls
//   xtrans_demosaic(_alt)  6 x 6 X-Trans mosaics, byte-identical output for
//                          every thread count
//   demosaic_bayer_mt(_alt) 2 x 2 Bayer mosaics, six passes: the two that
//                          rewrite greens in place row after row over strips
//                          of columns, the others over row strips taken by
//                          any thread; byte-identical output for every
//                          thread count
#include <cstdint>

struct raw_image_context;

namespace kv::demosaic {

// Stage results.
constexpr int status_ok = 0;
constexpr int status_memory = -1;        // no mosaic or no memory
constexpr int status_cfa_layout = -9902; // colour-filter layout not supported or not valid
constexpr int status_too_small = -9903;  // the crop leaves no picture, or no site the demosaic can fill

// Raw process type that selects the alternative demosaic of either family.
constexpr int raw_process_alternative = 1;

// Value of raw_image_context::filters for X-Trans mosaics.
constexpr uint32_t filters_xtrans_pattern = 9;

} // namespace kv::demosaic

// Crops, allocates rgb (rgb_step, width, height), demosaics, rewrites the
// crop rectangle into image coordinates and releases the mosaic on every
// path. Thread count: kv::sysinfo::worker_thread_count, read when the stage
// starts.
int process_raw_image(raw_image_context& ctx, int raw_process_type);

// The stage's options as the job runner fills them once per job.
struct raw_processing_options {
    int raw_process_type = 0; // 1: the alternative demosaics
};
int process_raw_image(raw_image_context& ctx, const raw_processing_options& options);

// The output window of process_raw_image: mosaic rows [first_row, end_row)
// and columns [first_col, end_col) become the image. Planning rewrites the
// context's crop rectangle into image coordinates (clamped to the image).
struct raw_output_window {
    int64_t first_row = 0, first_col = 0, end_row = 0, end_col = 0;
};
// status_ok, or status_too_small when the window or the crop is empty.
int plan_raw_output_window(raw_image_context& ctx, raw_output_window* window);

// X-Trans demosaic of mosaic rows [top, bottom) and columns [left, right)
// into rgb ((right - left) x (bottom - top) pixels, step (right - left) * 6
// bytes). Every output pixel is written; those the interpolation cannot reach
// (within 6 samples of the mosaic edge, or outside the mosaic) take the
// border average of the nearest mosaic site. 0, -1 (memory or bad size) or
// -9902 (pattern not a usable X-Trans layout).
int xtrans_demosaic(const char* model, int32_t raw_width, int32_t raw_height, int32_t top, int32_t left, int32_t bottom,
                    int32_t right, float wb_red, float wb_green, float wb_blue, const uint8_t* pattern,
                    const uint16_t* mosaic, uint16_t* rgb);
int xtrans_demosaic_alt(const char* model, int32_t raw_width, int32_t raw_height, int32_t top, int32_t left,
                        int32_t bottom, int32_t right, float wb_red, float wb_green, float wb_blue,
                        const uint8_t* pattern, const uint16_t* mosaic, uint16_t* rgb);

// out = b x a for 3 x 3 float matrices stored row by row; out may alias a or b.
void multiply_color_matrix3x3(const float* a, const float* b, float* out);

// Bayer demosaic. The rectangle [top, bottom) x [left, right) is the output
// ((right - left) x (bottom - top) pixels, step (right - left) * 6 bytes);
// the passes fill the inner area whose margins are raised to at least 2, and
// the rest of the rectangle takes the nearest inner pixel. 0, -1 when the
// arguments are unusable or memory runs out, or status_too_small when the
// inner area is empty (a mosaic of 4 samples or fewer across, or a rectangle
// that holds no inner site).
int demosaic_bayer_mt(int32_t raw_width, int32_t raw_height, int32_t top, int32_t left, int32_t bottom, int32_t right,
                      uint32_t filters, uint16_t white, const uint16_t* mosaic, uint16_t* rgb, int thread_count);
int demosaic_bayer_mt_alt(int32_t raw_width, int32_t raw_height, int32_t top, int32_t left, int32_t bottom,
                          int32_t right, uint32_t filters, uint16_t white, const uint16_t* mosaic, uint16_t* rgb,
                          int thread_count);
