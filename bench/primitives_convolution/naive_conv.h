#pragma once
// The yardstick: every output float as one running sum over the kernel,
// rows then columns, the same window and tap layout as the unrolled drivers.
#include <cstdint>

void naive_conv(const float* src, int64_t src_stride, float* dst, int64_t dst_stride, int32_t channels, int32_t width,
                int32_t height, const float* taps, int32_t kw, int32_t kh);
