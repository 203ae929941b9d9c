/*
 * Defines the float image allocator, its release and the checked copies, all resting on one 2-D
 * copy engine. The allocator, the release and prim_copy_f32 sit between the level markers and get
 * entry points from PRIM_DISPATCHED. Everything under PRIM_LEVEL_ONCE is compiled once: the cache
 * descriptor table, the cache probe, the 2-D engine, the row copy and the three directly called
 * copies. A checked copy tests its pointers and sides, then hands the row bytes to the engine. The
 * engine merges contiguous rows, weighs the copy size against half the probed cache, and copies
 * row by row with memcpy or streaming stores, fencing once at the end.
 */
#include "primitives/image/prim_image_memory.h"

#include "primitives/dispatch/checked_size.h"
#include "primitives/dispatch/prim_cpu.h"
#include "primitives/dispatch/prim_levels.h"
#include "primitives/image/prim_image_moves.h"

using namespace prim_image_detail;

namespace {

// The checked copies: the engine itself is compiled once (it hands the rows
// to the C library or to streaming stores).
template <int pixel_bytes>
prim_status copy_checked(const void* src, int32_t src_step, void* dst, int32_t dst_step, prim_size size)
{
    // The null test comes first, so a null pointer with a bad size reports
    // prim_status_null_pointer.
    if (!src || !dst)
        return prim_status_null_pointer;
    if (size.width < 1 || size.height < 1)
        return prim_status_bad_size;
    // Row bytes are formed in 64 bits, so the largest width times 12 bytes cannot overflow.
    prim_copy_2d_cache_aware(src, src_step, dst, dst_step, int64_t{size.width} * pixel_bytes, size.height);
    return prim_status_ok;
}

} // namespace

PRIM_LEVEL_BEGIN

float* prim_image_alloc_f32(int32_t width, int32_t height, int32_t* step)
{
    if (!step)
        return nullptr;
    // Only the side test clears *step here; a null step returns before anything is written.
    if (width < 1 || height < 1) {
        *step = 0;
        return nullptr;
    }
    // Width 100 gives 400 bytes, which become a step of 448.
    const int64_t row = kv::round_up(int64_t{width} * 4, 64);
    if (row > 0x7FFFFFFF) {
        // Widths from 2^29 - 15 up: the step itself does not fit.
        *step = 0;
        return nullptr;
    }
    *step = static_cast<int32_t>(row);
    const int64_t total = row * height;
    // Width 1024 gives a step of 4096; with height 524288 the total is 2^31, which is too big, so
    // the result is null with the step kept.
    if (total > 0x7FFFFFFF)
        return nullptr;
    return static_cast<float*>(::prim_malloc(static_cast<int32_t>(total)));
}

void prim_image_free(void* ptr)
{
    ::prim_free(ptr);
}

prim_status prim_copy_f32(const float* src, int32_t src_step, float* dst, int32_t dst_step, prim_size size)
{
    return copy_checked<4>(src, src_step, dst, dst_step, size);
}

PRIM_LEVEL_END

PRIM_DISPATCHED(float*, prim_image_alloc_f32, (int32_t width, int32_t height, int32_t* step), (width, height, step))
PRIM_DISPATCHED(void, prim_image_free, (void* ptr), (ptr))
PRIM_DISPATCHED(prim_status, prim_copy_f32,
                (const float* src, int32_t src_step, float* dst, int32_t dst_step, prim_size size),
                (src, src_step, dst, dst_step, size))

#if PRIM_LEVEL_ONCE

namespace {

constexpr uint32_t kib = 1024, mib = 1024 * 1024;

// Copies larger than this are considered for streaming at all.
constexpr int64_t streaming_floor = 0x20000;

} // namespace

// Entries run from the largest cache size down and end with the {0, 0} sentinel; the whole array
// goes to prim_cache_from_descriptors.
const prim_cache_descriptor prim_cache_descriptor_codes[44] = {
    {0xEC, 24 * mib},  {0xEB, 18 * mib},  {0x4D, 16 * mib},  {0xEA, 12 * mib},
    {0x4C, 12 * mib},  {0xE4, 8 * mib},   {0xDE, 8 * mib},   {0x4B, 8 * mib},
    {0x47, 8 * mib},   {0x4E, 6 * mib},   {0x4A, 6 * mib},   {0xE3, 4 * mib},
    {0xDD, 4 * mib},   {0xD8, 4 * mib},   {0x49, 4 * mib},   {0x29, 4 * mib},
    {0x46, 4 * mib},   {0x48, 3 * mib},   {0xE2, 2 * mib},   {0xDC, 2 * mib},
    {0xD7, 2 * mib},   {0xD2, 2 * mib},   {0x25, 2 * mib},   {0x7D, 2 * mib},
    {0x85, 2 * mib},   {0x45, 2 * mib},   {0xD6, 1 * mib},   {0xD1, 1 * mib},
    {0x23, 1 * mib},   {0x87, 1 * mib},   {0x7C, 1 * mib},   {0x78, 1 * mib},
    {0x84, 1 * mib},   {0x44, 1 * mib},   {0xD0, 512 * kib}, {0x22, 512 * kib},
    {0x7B, 512 * kib}, {0x80, 512 * kib}, {0x86, 512 * kib}, {0x3E, 512 * kib},
    {0x7F, 512 * kib}, {0x83, 512 * kib}, {0x43, 512 * kib}, {0, 0}};

int64_t prim_copy_cache_probe()
{
    // On other vendors the probe returns 0, so the 2-D engine never streams there.
    if (!prim_is_genuine_intel())
        return 0;
    const int32_t size = prim_cache_from_descriptors(prim_cache_descriptor_codes);
    // A negative answer counts as no cache named.
    return size > 0 ? size : 0;
}

extern "C" {

void prim_copy_2d_cache_aware(const void* src, int64_t src_step, void* dst, int64_t dst_step, int64_t row_bytes,
                              int64_t rows)
{
    // The total is taken before the merge and is not changed by it.
    const int64_t total = row_bytes * rows;
    // When both steps equal the row bytes the rows touch, so they become one row; 480 rows of 640
    // bytes with steps of 640 become one 307200-byte row.
    if (row_bytes == src_step && row_bytes == dst_step) {
        row_bytes = total;
        rows = 1;
    }
    bool streaming = false;
    // The probe runs only for copies over 0x20000 bytes whose row, after the merge, is at least 64
    // bytes. With an 8 MiB cache, streaming starts above 4 MiB.
    if (row_bytes >= 64 && total > streaming_floor) {
        const int64_t cache = prim_copy_cache_probe();
        streaming = cache > 0 && total > cache / 2;
    }
    for (int64_t y = 0; y < rows; ++y) {
        // Offsets are 64-bit products, so negative steps walk the rows backward.
        const unsigned char* s = at(src, y * src_step);
        unsigned char* d = at(dst, y * dst_step);
        // A lead of 64 brings each destination row to a 64-byte boundary with ordinary stores
        // before the streaming stores start.
        if (streaming)
            stream_bytes(s, d, static_cast<uint64_t>(row_bytes), 64);
        else
            std::memcpy(d, s, static_cast<size_t>(row_bytes));
    }
    // One fence after all rows orders every non-temporal store before the caller's later stores.
    if (streaming)
        prim_store_fence();
}

void prim_copy_row_streaming(const void* src, void* dst, uint32_t n, int32_t streaming)
{
    // Rows under 64 bytes, or calls with streaming clear, take memcpy. A streamed row uses a
    // 16-byte lead and fences itself.
    if (streaming && n >= 64) {
        stream_bytes(static_cast<const unsigned char*>(src), static_cast<unsigned char*>(dst), n, 16);
        prim_store_fence();
        return;
    }
    std::memcpy(dst, src, n);
}

// Three floats make 12 bytes per pixel.
prim_status prim_copy_c3_f32(const float* src, int32_t src_step, float* dst, int32_t dst_step, prim_size size)
{
    return copy_checked<12>(src, src_step, dst, dst_step, size);
}

prim_status prim_copy_u8(const uint8_t* src, int32_t src_step, uint8_t* dst, int32_t dst_step, prim_size size)
{
    // One byte per pixel; prim_copy_c3_u8 below uses three.
    return copy_checked<1>(src, src_step, dst, dst_step, size);
}

prim_status prim_copy_c3_u8(const uint8_t* src, int32_t src_step, uint8_t* dst, int32_t dst_step, prim_size size)
{
    return copy_checked<3>(src, src_step, dst, dst_step, size);
}

} // extern "C"

#endif // PRIM_LEVEL_ONCE
