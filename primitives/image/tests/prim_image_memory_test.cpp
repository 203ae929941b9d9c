/*
 * Tests the image allocator and the 2-D copy routines. It covers allocation steps and refusals,
 * the status each copy form returns for bad arguments, and byte-exact copies at many alignments
 * inside guarded buffers. It also covers upward copies with negative steps, cache-size probing
 * through a fake processor, and the row-streaming helper. Most checks run inside
 * prim_expect_same_at_every_level, and each lambda returns what it produced as prim_bytes.
 * rows_bytes holds only the row contents of a guarded_image, and guards_intact reports whether
 * anything outside the rows changed.
 */
#include "primitives/image/prim_image_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "primitives/dispatch/testing/prim_fake_cpu.h"
#include "primitives/dispatch/testing/prim_level_testing.h"
#include "primitives/image/tests/prim_image_test_support.h"

using prim_image_testing::guarded_image;

namespace {

// One allocation request with its expected outcome: whether a pointer comes back, and the step in
// bytes written through the out parameter.
struct alloc_case {
    int32_t width, height;
    bool pointer;
    int32_t step;
};

TEST(PrimImageAlloc, StepsAndRefusals)
{
    // Steps are the row's bytes rounded up to 64: 17 floats are 68 bytes and give 128, and 100
    // floats are 400 bytes and give 448. Zero, negative or overflowing widths give no pointer and
    // a step of 0. For example, 0x20000000 floats would need 0x80000000 bytes, one past the int32
    // range.
    const alloc_case cases[] = {
        {1, 1, true, 64},
        {16, 3, true, 64},
        {17, 3, true, 128},
        {100, 7, true, 448},
        {0, 5, false, 0},
        {5, 0, false, 0},
        {-1, 5, false, 0},
        {0x20000000, 1, false, 0},
        // The step fits but step + the allocator's overhead does not.
        {0x1FFFFFF0, 1, false, 0x7FFFFFC0},
        // The step does not fit an int32: refused like a bad size.
        {0x1FFFFFF8, 1, false, 0},
        // Step times height beyond the int32 range: refused, step kept.
        {1024, 0x200000, false, 4096},
        {0x7FFFFFFF, 0x7FFFFFFF, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        prim_expect_same_at_every_level([&] {
            // -7 is never an expected step, so every case proves the allocator writes the step,
            // including the 0 written on refusal.
            int32_t step = -7;
            float* p = prim_image_alloc_f32(c.width, c.height, &step);
            const bool got = p != nullptr;
            if (p) {
                // Blocks start on a 64-byte boundary.
                EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
                // Every byte of the block is usable.
                std::memset(p, 0x5A, static_cast<size_t>(step) * c.height);
            }
            // Freed before the checks; refused cases pass their null pointer here too.
            prim_image_free(p);
            EXPECT_EQ(got, c.pointer);
            EXPECT_EQ(step, c.step);
            // Pointer-or-not plus the step is the outcome every level must reproduce.
            return prim_bytes(got, step);
        });
    }
}

TEST(PrimImageAlloc, NullStepPointerWritesNothing)
{
    // A null step pointer yields no block, even for a valid 10 x 10 size.
    EXPECT_EQ(prim_image_alloc_f32(10, 10, nullptr), nullptr);
    prim_image_free(nullptr);
}

// Status order of the four copy forms.
TEST(PrimImageCopy, StatusOrder)
{
    unsigned char a[64] = {}, b[64] = {};
    using fn = prim_status (*)(const void*, int32_t, void*, int32_t, prim_size);
    // Wrappers that give the four copies one void-pointer signature, so every status case runs
    // against every form.
    const fn forms[] = {
        [](const void* s, int32_t ss, void* d, int32_t ds, prim_size z) {
            return prim_copy_f32(static_cast<const float*>(s), ss, static_cast<float*>(d), ds, z);
        },
        [](const void* s, int32_t ss, void* d, int32_t ds, prim_size z) {
            return prim_copy_c3_f32(static_cast<const float*>(s), ss, static_cast<float*>(d), ds, z);
        },
        [](const void* s, int32_t ss, void* d, int32_t ds, prim_size z) {
            return prim_copy_u8(static_cast<const uint8_t*>(s), ss, static_cast<uint8_t*>(d), ds, z);
        },
        [](const void* s, int32_t ss, void* d, int32_t ds, prim_size z) {
            return prim_copy_c3_u8(static_cast<const uint8_t*>(s), ss, static_cast<uint8_t*>(d), ds, z);
        },
    };
    struct status_case {
        bool src, dst;
        prim_size size;
        prim_status want;
    };
    // Null pointers are reported before the size: {0, 0} is also a bad size, yet the status is
    // null_pointer. A zero width or a negative height is bad_size, and a single pixel with steps
    // of 0 succeeds.
    const status_case cases[] = {
        {false, true, {0, 0}, prim_status_null_pointer},
        {true, false, {0, 0}, prim_status_null_pointer},
        {true, true, {0, 1}, prim_status_bad_size},
        {true, true, {1, -3}, prim_status_bad_size},
        {true, true, {1, 1}, prim_status_ok},
    };
    for (fn f : forms) {
        for (const auto& c : cases) {
            // Refilled for each case so that a refused call can be shown to have left the
            // destination untouched.
            std::memset(b, 0x11, sizeof b);
            EXPECT_EQ(f(c.src ? a : nullptr, 0, c.dst ? b : nullptr, 0, c.size), c.want);
            if (c.want != prim_status_ok) {
                EXPECT_EQ(b[0], 0x11);
            }
        }
    }
}

// Every pixel size at every source and destination alignment, with steps
// both tight and padded: the rows hold the source bytes, nothing else moves.
TEST(PrimImageCopy, AlignmentSweepWithGuards)
{
    struct form {
        int pixel;
        prim_status (*run)(const unsigned char*, int32_t, unsigned char*, int32_t, prim_size);
    };
    // pixel is the bytes per pixel of each form: one float, three floats, one byte, three bytes.
    const form forms[] = {
        {4,
         [](const unsigned char* s, int32_t ss, unsigned char* d, int32_t ds, prim_size z) {
             return prim_copy_f32(reinterpret_cast<const float*>(s), ss, reinterpret_cast<float*>(d), ds, z);
         }},
        {12,
         [](const unsigned char* s, int32_t ss, unsigned char* d, int32_t ds, prim_size z) {
             return prim_copy_c3_f32(reinterpret_cast<const float*>(s), ss, reinterpret_cast<float*>(d), ds, z);
         }},
        {1, [](const unsigned char* s, int32_t ss, unsigned char* d, int32_t ds,
               prim_size z) { return prim_copy_u8(s, ss, d, ds, z); }},
        {3, [](const unsigned char* s, int32_t ss, unsigned char* d, int32_t ds,
               prim_size z) { return prim_copy_c3_u8(s, ss, d, ds, z); }},
    };
    for (const form& f : forms)
        for (int width : {1, 5, 21, 70})
            for (int offset = 0; offset < 64; offset += 3) {
                // Row length in bytes; width 21 with 12-byte pixels is 252 bytes.
                const int64_t row = int64_t{width} * f.pixel;
                // The source starts at (offset * 7) % 64, a different alignment from the
                // destination's offset. It is filled once, outside the per-level lambda, and only
                // read.
                guarded_image src(row, 4, (offset * 7) % 64);
                src.fill(static_cast<uint32_t>(width + offset));
                prim_expect_same_at_every_level([&] {
                    guarded_image dst(row, 4, offset);
                    EXPECT_EQ(f.run(src.data(), src.step(), dst.data(), dst.step(), {width, 4}), prim_status_ok);
                    // rows_bytes compares only the pixel rows; padding and guards are checked on
                    // the next line.
                    EXPECT_EQ(dst.rows_bytes(), src.rows_bytes());
                    EXPECT_TRUE(dst.guards_intact());
                    return dst.rows_bytes();
                });
            }
}

TEST(PrimImageCopy, NegativeStepsWalkUpward)
{
    std::vector<float> src(12), dst(12, -1.0f);
    for (int i = 0; i < 12; ++i)
        src[i] = static_cast<float>(i);
    // Rows of 4 floats, read bottom-up from the last row.
    ASSERT_EQ(prim_copy_f32(src.data() + 8, -16, dst.data(), 16, {4, 3}), prim_status_ok);
    const std::vector<float> want = {8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3};
    EXPECT_EQ(dst, want);
}

// Streamed and cached copies give the same bytes; the fake processors steer
// the decision both ways.
TEST(PrimImageCopy, StreamingAndPlainCopiesAgree)
{
    const int64_t rows = 300, row = 1000; // 300000 bytes: above the floor
    guarded_image src(row, rows, 8);
    src.fill(99);
    std::vector<std::vector<unsigned char>> results;
    // Each descriptor sits in the second byte of the first register, with a low byte of 1 as in
    // the CacheProbe cases. There, 0x004D4301 gives 16 MiB and 0x00004301 gives 512 KiB, while
    // 0x00 lists nothing.
    for (uint32_t descriptor : {0x4Du, 0x43u, 0x00u}) {
        prim_fake_cpu cpu;
        cpu.set(2, 0, {0x00000001u | (descriptor << 8), 0, 0, 0});
        guarded_image dst(row, rows, 40);
        prim_copy_2d_cache_aware(src.data(), src.step(), dst.data(), dst.step(), row, rows);
        EXPECT_TRUE(dst.guards_intact());
        results.push_back(dst.rows_bytes());
    }
    // All three passes must equal the source rows exactly, whichever copy path their cache size
    // chose.
    EXPECT_EQ(results[0], src.rows_bytes());
    EXPECT_EQ(results[1], src.rows_bytes());
    EXPECT_EQ(results[2], src.rows_bytes());
}

struct probe_case {
    const char* vendor;
    prim_fake_cpu::regs leaf2;
    int64_t size;
};

TEST(PrimImageCopy, CacheProbe)
{
    // A low byte of 1 means one call. 0x004D4301 lists two descriptors, and the result is the
    // larger, 16 MiB. A descriptor in the third register is read too, giving 24 MiB. AuthenticAMD
    // gives 0 even with the same descriptors, and 0 is the answer whenever the size cannot be
    // known.
    const probe_case cases[] = {
        {"GenuineIntel", {0x004D4301, 0, 0, 0}, 16 << 20},
        {"GenuineIntel", {0x00004301, 0, 0, 0}, 512 << 10},
        // Bit 31 set: the register carries no descriptors.
        {"GenuineIntel", {0x00000001, 0x8000004D, 0, 0}, 0},
        {"GenuineIntel", {0x00000001, 0, 0x00EC0000, 0}, 24 << 20},
        // Only the leaf-4 pointer: unknown.
        {"GenuineIntel", {0x0000FF01, 0, 0, 0}, 0},
        // Two calls needed: unknown.
        {"GenuineIntel", {0x004D4302, 0, 0, 0}, 0},
        {"AuthenticAMD", {0x004D4301, 0, 0, 0}, 0},
        // Caches under 512 KiB are not listed.
        {"GenuineIntel", {0x00000001, 0x0000003D, 0, 0}, 0},
    };
    for (const auto& c : cases) {
        prim_fake_cpu cpu(c.vendor);
        cpu.set(2, 0, c.leaf2);
        EXPECT_EQ(prim_copy_cache_probe(), c.size) << c.vendor << " " << std::hex << c.leaf2[0];
    }
}

TEST(PrimImageCopy, RowStreamingAtEveryLengthAndAlignment)
{
    std::vector<unsigned char> src(400);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<unsigned char>(i * 7 + 3);
    // Lengths straddle multiples of 64 bytes. The source is shifted by offset % 5 bytes, so source
    // and destination alignments differ.
    for (uint32_t n : {1u, 15u, 63u, 64u, 65u, 127u, 200u, 333u})
        for (int offset = 0; offset < 32; ++offset)
            for (int32_t flag : {0, 1}) {
                guarded_image dst(n, 1, offset);
                prim_copy_row_streaming(src.data() + offset % 5, dst.data(), n, flag);
                EXPECT_TRUE(std::equal(dst.data(), dst.data() + n, src.data() + offset % 5));
                EXPECT_TRUE(dst.guards_intact()) << n << " " << offset;
            }
}

} // namespace
