/*
 * Splits interleaved 16-bit three-channel rows into three planes, and merges three float planes
 * into interleaved rows. Each call uses worth_streaming to choose between plain stores and
 * non-temporal stores. The split entry runs one single-channel kernel per row and channel,
 * starting the source at that channel so the kernel only picks every third sample. The merge entry
 * hands the whole image to one kernel, after folding tightly packed images into one long row.
 */
#include "primitives/image/prim_image_planes.h"

#include "primitives/dispatch/prim_levels.h"
#include "primitives/dispatch/prim_memory.h"
#include "primitives/image/prim_image_kernels.h"
#include "primitives/image/prim_image_moves.h"

using namespace prim_image_detail;

PRIM_LEVEL_BEGIN

namespace {

constexpr int64_t split_streaming_floor = 0x800000;
constexpr int64_t merge_streaming_floor = 0x80000;

// Streams when the move exceeds floor and is at least the largest cache.
bool worth_streaming(int64_t bytes, int64_t floor)
{
    // Above the floor, a failed cache query also means no streaming, and a move smaller than the
    // largest cache keeps ordinary stores.
    if (bytes <= floor)
        return false;
    int32_t cache = 0;
    return prim_get_max_cache_size(&cache) == prim_status_ok && bytes >= cache;
}

} // namespace

void prim_copy_c3_to_plane_16_kernel(const uint16_t* src, uint16_t* dst, int32_t n)
{
    // k is widened before the multiply so 3 * k cannot overflow 32 bits for counts near the int32
    // limit.
    for (int32_t k = 0; k < n; ++k)
        dst[k] = src[3 * int64_t{k}];
}

void prim_copy_c3_to_plane_16_stream_kernel(const uint16_t* src, uint16_t* dst, int32_t n)
{
    int64_t k = 0;
    // Scalar stores run until dst + k sits on an 8-byte boundary, so each 64-bit non-temporal
    // store below is aligned; a dst two bytes past such a boundary takes three samples here.
    for (; k < n && !aligned_to(dst + k, 8); ++k)
        dst[k] = src[3 * k];
    for (; k + 4 <= n; k += 4) {
        uint64_t word = 0;
        for (int j = 0; j < 4; ++j)
            word |= uint64_t{src[3 * (k + j)]} << (16 * j);
        _mm_stream_si64(reinterpret_cast<long long*>(dst + k), static_cast<long long>(word));
    }
    for (; k < n; ++k)
        dst[k] = src[3 * k];
    prim_store_fence();
}

void prim_copy_p3_to_c3_32_kernel(const float* const src[3], int64_t src_step, float* dst, int64_t dst_step,
                                  uint32_t width, uint32_t height, int32_t streaming)
{
    for (int64_t y = 0; y < height; ++y) {
        const float* p0 = reinterpret_cast<const float*>(at(src[0], y * src_step));
        const float* p1 = reinterpret_cast<const float*>(at(src[1], y * src_step));
        const float* p2 = reinterpret_cast<const float*>(at(src[2], y * src_step));
        float* d = reinterpret_cast<float*>(at(dst, y * dst_step));
        int64_t x = 0;
        // Pixels are 12 bytes, so a 4-byte-aligned row reaches a 16-byte boundary after at most
        // three pixels, and each 48-byte group keeps it there; a row not on a 4-byte boundary
        // never gets there and is copied entirely by this loop.
        for (; x < width && !aligned_to(d + 3 * x, 16); ++x) {
            d[3 * x] = p0[x];
            d[3 * x + 1] = p1[x];
            d[3 * x + 2] = p2[x];
        }
        for (; x + 4 <= width; x += 4) {
            // Four pixels are interleaved on the stack first, so the destination gets three whole
            // 16-byte vectors; _mm_loadu_ps is used because the stack array has only float
            // alignment.
            float group[12];
            for (int j = 0; j < 4; ++j) {
                group[3 * j] = p0[x + j];
                group[3 * j + 1] = p1[x + j];
                group[3 * j + 2] = p2[x + j];
            }
            if (streaming) {
                for (int j = 0; j < 3; ++j)
                    _mm_stream_ps(d + 3 * x + 4 * j, _mm_loadu_ps(group + 4 * j));
            } else {
                std::memcpy(d + 3 * x, group, sizeof group);
            }
        }
        for (; x < width; ++x) {
            d[3 * x] = p0[x];
            d[3 * x + 1] = p1[x];
            d[3 * x + 2] = p2[x];
        }
    }
    if (streaming)
        prim_store_fence();
}

prim_status prim_copy_c3_to_p3_u16(const uint16_t* src, int32_t src_step, uint16_t* const dst[3], int32_t dst_step,
                                   prim_size size)
{
    if (!src || !dst || !dst[0] || !dst[1] || !dst[2])
        return prim_status_null_pointer;
    if (size.width < 1 || size.height < 1)
        return prim_status_bad_size;
    // Twelve bytes per pixel count three samples read and three written: 1920 x 1080 moves
    // 24,883,200 bytes, above the floor, so it streams unless the largest cache is larger.
    const int64_t bytes = int64_t{size.width} * 12 * size.height;
    const bool streaming = worth_streaming(bytes, split_streaming_floor);
    for (int64_t y = 0; y < size.height; ++y) {
        const uint16_t* s = reinterpret_cast<const uint16_t*>(at(src, y * src_step));
        // Each source row is read three times, once per channel, and with streaming each call ends
        // in its own fence.
        for (int c = 0; c < 3; ++c) {
            uint16_t* d = reinterpret_cast<uint16_t*>(at(dst[c], y * dst_step));
            if (streaming)
                PRIM_LEVEL_NS::prim_copy_c3_to_plane_16_stream_kernel(s + c, d, size.width);
            else
                PRIM_LEVEL_NS::prim_copy_c3_to_plane_16_kernel(s + c, d, size.width);
        }
    }
    return prim_status_ok;
}

prim_status prim_copy_p3_to_c3_f32(const float* const src[3], int32_t src_step, float* dst, int32_t dst_step,
                                   prim_size size)
{
    if (!src || !dst || !src[0] || !src[1] || !src[2])
        return prim_status_null_pointer;
    if (size.width < 1 || size.height < 1)
        return prim_status_bad_size;
    int64_t width = size.width, height = size.height;
    // Tight rows on both sides: one long row. The merged width must still
    // fit the kernel's 32-bit count.
    if (int64_t{dst_step} == 3 * int64_t{src_step} && int64_t{src_step} == width * 4 && width * height <= 0xFFFFFFFF) {
        // With width 100, src_step 400, dst_step 1200 and height 50, this becomes one row of 5000
        // pixels.
        width *= height;
        height = 1;
    }
    // Twenty-four bytes per pixel count three floats read and three written; merging leaves the
    // product unchanged, so the choice matches the unmerged image.
    const bool streaming = worth_streaming(height * 24 * width, merge_streaming_floor);
    PRIM_LEVEL_NS::prim_copy_p3_to_c3_32_kernel(src, src_step, dst, dst_step, static_cast<uint32_t>(width),
                                                static_cast<uint32_t>(height), streaming ? 1 : 0);
    return prim_status_ok;
}

PRIM_LEVEL_END

PRIM_DISPATCHED(prim_status, prim_copy_c3_to_p3_u16,
                (const uint16_t* src, int32_t src_step, uint16_t* const dst[3], int32_t dst_step, prim_size size),
                (src, src_step, dst, dst_step, size))
PRIM_DISPATCHED(prim_status, prim_copy_p3_to_c3_f32,
                (const float* const src[3], int32_t src_step, float* dst, int32_t dst_step, prim_size size),
                (src, src_step, dst, dst_step, size))
