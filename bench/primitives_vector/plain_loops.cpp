/*
 * Plain scalar loops that each turn n inputs into n outputs, one element at a time, with no
 * threads or dispatch levels. The vector benchmark registers each one as the plain_ counterpart of
 * a primitive and checks that primitive's checksum against these loops' output.
 */
#include "plain_loops.h"

#include <cmath>

void plain_u16_to_f32(const uint16_t* src, float* dst, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        dst[i] = static_cast<float>(src[i]);
}

void plain_f32_to_u16(const float* src, uint16_t* dst, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        const float x = src[i];
        // Clamps to 0..65535, then rounds by adding 0.5 and truncating: 1.4 gives 1, 1.5 gives 2,
        // and 70000 gives 65535.
        dst[i] = x <= 0.0f ? 0 : (x >= 65535.0f ? 65535 : static_cast<uint16_t>(x + 0.5f));
    }
}

void plain_pow(const float* src, float* dst, size_t n, float exponent)
{
    for (size_t i = 0; i < n; ++i)
        dst[i] = std::pow(src[i], exponent);
}

void plain_copy(const float* src, float* dst, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        dst[i] = src[i];
}

void plain_set(float value, float* dst, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        dst[i] = value;
}

void plain_scale(const float* src, float factor, float* dst, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        dst[i] = src[i] * factor;
}

void plain_sqrt(const float* src, float* dst, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        dst[i] = std::sqrt(src[i]);
}
