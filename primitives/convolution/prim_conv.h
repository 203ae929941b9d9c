#pragma once
// Two-dimensional convolution with borders and Richardson-Lucy
// deconvolution of float images.
//
// Convolution runs in three phases: prim_conv_sizes gives the byte sizes of
// a convolution record and of a work buffer, the caller allocates both,
// prim_conv_init builds the convolution record from a kernel, and prim_conv_f32
// applies it any number of times. The kernel is applied as handed over,
// without flipping: tap (row j, column i) of a kw x kh kernel weights the
// source pixel i - (kw - 1) / 2 columns and j - (kh - 1) / 2 rows away from
// the output pixel. Sums are single precision in a fixed order, the same
// bits at every processor level; no routine changes the caller's
// floating-point control.
//
// The work buffer must be sized by prim_conv_sizes for the image being
// convolved: the border bands are largest for images no larger than the
// kernel, so a buffer sized for a larger image does not serve every smaller
// one.
//
// Every routine declared extern "C" here is dispatched.
#include <cstdint>

#include "primitives/dispatch/prim_status.h"
#include "primitives/dispatch/prim_types.h"

inline constexpr int32_t prim_round_flag = 0x10;

// The convolution record, at the first 64-byte boundary of the caller's
// block, 128 bytes of header followed by the kernel area (the kernel rotated
// by 180 degrees, element i holding kernel element kw * kh - 1 - i) and the
// expanded tap area (integer data: each tap in the caller's order as four
// equal floats, scaled by 2^-16 for 16-bit signed data); for double data the
// kernel as doubles, rotated alike, in place of both. prim_conv_init leaves
// the integer-tap fields alone; the integer-tap record has its own builder
// (prim_conv_itaps.h), which puts the reversed integer taps where the kernel
// area is and the pair-tap rows after them.
struct prim_conv_spec {
    int32_t kind; // 3 u8, 5 u16, 4 s16, 6 float
    int32_t kernel_width;
    int32_t kernel_height;
    int32_t divisor_kind;  // integer-tap form
    int32_t shift;         // integer-tap form
    int32_t half_step;     // integer-tap form
    float scale;           // integer-tap form
    float factor;          // integer-tap form
    int32_t int_divisor;   // integer-tap form
    double double_divisor; // integer-tap form
    int32_t negative_bias; // integer-tap form
    float float_divisor;   // integer-tap form
    int32_t round_mode;    // without prim_round_flag
    int32_t output_offset; // 0
    float sum_bias;        // 0.0
    int16_t* int_taps;     // integer-tap form
    float* kernel;         // the kernel area
    double* kernel_f64;    // 64-bit form
    int16_t* pair_taps;    // integer-tap form
    float* taps;           // the expanded tap area
    int32_t vector_path;   // integer-tap form
    int32_t channels;
};
static_assert(sizeof(prim_conv_spec) <= 128);

// Row driver of the driver's table: (source aligned with output pixel (0, 0),
// its step, destination, its step, width, height, the aligned record, the
// 64-byte aligned work area). Unchecked; the result is not examined.
using prim_conv_row_driver = int32_t (*)(const void* src, int32_t src_step, void* dst, int32_t dst_step, int32_t width,
                                         int32_t height, const prim_conv_spec* spec, uint8_t* work);

// Richardson-Lucy state header, at the start of the caller's block; the data
// areas follow it.
struct prim_deconv_rl_state {
    int32_t stride;     // floats per row of the four work images
    int32_t max_width;  // largest extended width
    int32_t max_height; // largest extended height
    int32_t kernel_size;
    int32_t kernel_width;
    int32_t kernel_height;
    int32_t anchor_x;
    int32_t anchor_y;
    float threshold;
    float* kernel;     // K, n x n
    float* kernel_t;   // its transpose
    float* observed;   // D: the observed image extended
    float* estimate;   // U
    float* blurred;    // B: blurred estimate, then the ratio
    float* correction; // C
    uint8_t* spec_fwd;
    uint8_t* spec_back;
    float* kernel_rot;   // K rotated by 180 degrees
    float* kernel_t_rot; // the transpose rotated by 180 degrees
    uint8_t* buffer;     // convolution work buffer
};
static_assert(sizeof(prim_deconv_rl_state) <= 128);

extern "C" {

// Byte sizes of a convolution record and of the work buffer for images up to dst_size (see above on
// smaller images). Data types prim_type_u8, _u16, _s16, _f32 (and _f64 with a _f64 kernel and one
// channel); kernel types prim_type_s16, _f32, _f64; 1 to 4 channels. Sizes are worked out in 64
// bits. prim_status_bad_size a side below 1; prim_status_bad_data_type type;
// prim_status_channel_error channels; prim_status_null_pointer null output;
// prim_status_buffer_too_large a size above 2^31 - 1 (buffer_size then 0).
prim_status prim_conv_sizes(prim_size kernel_size, prim_size dst_size, int32_t data_type, int32_t kernel_type,
                            int32_t channels, int32_t* spec_size, int32_t* buffer_size);

// Builds the convolution record in `spec` (at least spec_size bytes) from kw x kh float taps,
// row-major. The kernel may lie anywhere, inside the block included. Data types u8, u16, s16, f32
// (double data takes prim_conv_init_f64). prim_status_null_pointer, prim_status_bad_size,
// prim_status_bad_data_type type, prim_status_channel_error channels,
// prim_status_bad_rounding_mode rounding mode; prim_status_rounding_flag_ignored when
// prim_round_flag was given (ignored), else 0.
prim_status prim_conv_init(const float* kernel, prim_size kernel_size, int32_t data_type, int32_t channels,
                           int32_t round_mode, uint8_t* spec);

// Builds the record of a one-channel double image (`spec`, at least the spec_size
// prim_conv_sizes gives for data and kernel type prim_type_f64) from kw x kh double taps,
// row-major, rotated into kernel_f64; the float kernel and tap areas are not built. The kernel
// may lie anywhere, inside the block included. prim_status_null_pointer null pointer,
// prim_status_bad_size a side below 1, else 0.
prim_status prim_conv_init_f64(const double* kernel, prim_size kernel_size, uint8_t* spec);

// Convolves a one-channel float image with a float convolution record. Border type:
// prim_border_replicate, _mirror or _const (border_value required), optionally with the in-memory
// flags, or prim_border_in_mem_all. Checks in order: prim_status_null_pointer null pointer (and a
// null value for the constant kind); prim_status_bad_size a side below 1; prim_status_bad_step
// src_step below 1 or dst_step below 4 * width; prim_status_step_alignment a step not a multiple of
// 4; prim_status_bad_border border type; prim_status_bad_data_type a record built for double data;
// prim_status_overlap when the destination shares bytes with what the call reads (the image, with
// the rows and columns around it that in-memory borders read): output pixels are stored while
// source rows around them are still to be read.
prim_status prim_conv_f32(const float* src, int32_t src_step, float* dst, int32_t dst_step, prim_size size,
                          int32_t border_type, const float* border_value, const uint8_t* spec, uint8_t* buffer);

// The generic driver under prim_conv_f32, for any data type, channel count
// and tap form whose row driver is built: cuts the image into at most five
// rectangles, borders the edge ones in `buffer` (sized by prim_conv_sizes for
// this image) and runs the row driver on each. `spec` is the aligned record,
// `work` the row drivers' work area inside the buffer: (buffer + the band
// bytes rounded up to 32 + 32) rounded up to 64, the band bytes being the
// element size times the channels times the band area. Arguments unchecked
// (the callers check them); border_value points at one pixel value. 0, or
// prim_status_bad_data_type for a combination without a row driver, or a tap form other than 0
// (integer taps) and 1 (float taps; 1 not with double data) (nothing written then).
int32_t prim_conv_driver(const void* src, int32_t src_step, void* dst, int32_t dst_step, prim_size size,
                         prim_size kernel_size, int32_t border_type, const void* border_value,
                         const prim_conv_spec* spec, uint8_t* buffer, uint8_t* work, int32_t data_type,
                         int32_t channels, int32_t tap_form);

// Richardson-Lucy deconvolution of one-channel float images with an n x n point-spread
// function, for images whose extended size (width + n - 1, height + n - 1) is at most max_size.
// State size: prim_status_null_pointer, prim_status_bad_size (n or max_size below 1, n above a
// side of max_size), prim_status_channel_count channels other than 1 or 3,
// prim_status_buffer_too_large above 2^31 - 1 bytes.
prim_status prim_deconv_rl_state_size(int32_t channels, int32_t n, prim_size max_size, int32_t* size);
// prim_status_null_pointer, prim_status_bad_size as above, prim_status_buffer_too_large,
// prim_status_bad_arg a threshold below 0 or not a number.
prim_status prim_deconv_rl_init(uint8_t* state, const float* kernel, int32_t n, prim_size max_size, float threshold);
// prim_status_null_pointer; prim_status_bad_size a side below 1 or an extended side above the
// state's maximum; prim_status_bad_step a step below 4 * width; prim_status_step_alignment a step
// not a multiple of 4; prim_status_bad_arg iterations below 1.
prim_status prim_deconv_rl_f32(const float* src, int32_t src_step, float* dst, int32_t dst_step, prim_size size,
                               int32_t iterations, uint8_t* state);

} // extern "C"
