/*
 * Reference convolution: each output float is one sum over the kw x kh window starting at its own
 * position in src, with the taps applied back to front.
 */
#include "bench/primitives_convolution/naive_conv.h"

void naive_conv(const float* src, int64_t src_stride, float* dst, int64_t dst_stride, int32_t channels, int32_t width,
                int32_t height, const float* taps, int32_t kw, int32_t kh)
{
    const int64_t n = int64_t{kw} * kh;
    for (int64_t y = 0; y < height; ++y)
        for (int64_t f = 0; f < int64_t{channels} * width; ++f) {
            float s = 0.0f;
            // Reversed taps flip the kernel: for 3 x 3, n = 9, so m = 0, t = 0 uses taps[8].
            // Strides count floats.
            for (int64_t m = 0; m < kh; ++m)
                for (int64_t t = 0; t < kw; ++t)
                    s += taps[n - 1 - (m * kw + t)] * src[(y + m) * src_stride + f + channels * t];
            dst[y * dst_stride + f] = s;
        }
}
