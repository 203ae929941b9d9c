#pragma once
// Straightforward scalar loops, compiled at -O3, that the primitives are
// measured against.
#include <cstddef>
#include <cstdint>

void plain_u16_to_f32(const uint16_t* src, float* dst, size_t n);
void plain_f32_to_u16(const float* src, uint16_t* dst, size_t n);
void plain_pow(const float* src, float* dst, size_t n, float exponent);
void plain_copy(const float* src, float* dst, size_t n);
void plain_set(float value, float* dst, size_t n);
void plain_scale(const float* src, float factor, float* dst, size_t n);
void plain_sqrt(const float* src, float* dst, size_t n);
