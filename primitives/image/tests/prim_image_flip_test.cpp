/*
 * Tests the image mirror kernels. These are column mirroring for six pixel sizes, in place and
 * copying, with an option to also reverse row order; whole-image row reversal, single-row copy and
 * row swap; and the four-channel reversed-row copy and exchange kernels. Each case builds
 * guarded_image buffers at chosen byte offsets, runs a kernel, then checks every pixel against the
 * index mapping and checks that the guard bytes around the rows are untouched. Inside
 * prim_expect_same_at_every_level the lambda returns the result bytes, so every dispatch level
 * must produce identical output.
 */
#include "primitives/image/prim_image_flip.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "primitives/dispatch/testing/prim_level_testing.h"
#include "primitives/image/tests/prim_image_test_support.h"

using prim_image_testing::guarded_image;

namespace {

using inplace_fn = void (*)(void*, int32_t, int32_t, int32_t, int32_t);
using copy_fn = void (*)(const void*, int32_t, void*, int32_t, int32_t, int32_t, int32_t);

// Pairs a pixel size in bytes with its in-place and copying column kernels, so one set of loops
// drives every size.
struct cols_form {
    int pixel;
    inplace_fn inplace;
    copy_fn copy;
};

// The c3 entries cover pixels of 3, 6 and 12 bytes alongside the 1, 2 and 4 byte forms.
const cols_form cols_forms[] = {
    {1, prim_mirror_cols_inplace_u8_kernel, prim_mirror_cols_u8_kernel},
    {2, prim_mirror_cols_inplace_16_kernel, prim_mirror_cols_16_kernel},
    {4, prim_mirror_cols_inplace_32_kernel, prim_mirror_cols_32_kernel},
    {3, prim_mirror_cols_inplace_c3_u8_kernel, prim_mirror_cols_c3_u8_kernel},
    {6, prim_mirror_cols_inplace_c3_16_kernel, prim_mirror_cols_c3_16_kernel},
    {12, prim_mirror_cols_inplace_c3_32_kernel, prim_mirror_cols_c3_32_kernel},
};

// Destination pixel (x, y) holds source pixel (W - 1 - x, y) or, with
// both, (W - 1 - x, H - 1 - y).
void expect_mirrored(const guarded_image& src, const guarded_image& dst, int P, int W, int H, bool both)
{
    // Compares P raw bytes per pixel, so channel layout does not matter. For example, with W = 5,
    // destination x = 1 must equal source column 3, and with both set, source row H - 1 - y.
    // ASSERT stops at the first mismatch.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const int sy = both ? H - 1 - y : y;
            ASSERT_EQ(std::memcmp(dst.row(y) + x * P, src.row(sy) + (W - 1 - x) * P, P), 0)
                << "pixel " << P << " at " << x << "," << y << (both ? " both" : "");
        }
    // Guards are checked once, after every pixel has matched.
    EXPECT_TRUE(dst.guards_intact());
}

// Every column kernel, in place and copying, over widths around the block
// sizes, odd and even heights and several alignments; guards intact and
// every level the same bytes.
TEST(PrimMirrorBlocks, ColumnKernelsAgainstIndexMapping)
{
    // This gives 6 forms x 8 widths x 4 heights x 4 offsets x 2 modes, 1536 cases in all.
    for (const auto& f : cols_forms)
        for (int W : {1, 2, 3, 5, 8, 17, 33, 70})
            for (int H : {1, 2, 3, 4})
                for (int offset : {0, 1, 4, 16})
                    for (int both : {0, 1}) {
                        const int P = f.pixel;
                        guarded_image src(int64_t{W} * P, H, offset);
                        // The seed mixes W, H and P so each case gets different content; the
                        // in-place image below uses the same seed, so it starts byte-identical to
                        // src and can be checked against it.
                        src.fill(uint32_t(W * 131 + H * 7 + P));
                        prim_expect_same_at_every_level([&] {
                            // Shifting the offset by 4 modulo 64 gives source and destination
                            // different alignments, e.g. 16 becomes 20 and 0 becomes 4.
                            guarded_image dst(int64_t{W} * P, H, (offset + 4) % 64);
                            f.copy(src.data(), src.step(), dst.data(), dst.step(), W, H, both);
                            expect_mirrored(src, dst, P, W, H, both != 0);
                            // The returned bytes are the copy result followed by the in-place
                            // result, so both must agree across levels.
                            std::vector<unsigned char> bytes = dst.rows_bytes();
                            {
                                // Built inside the lambda so each level starts from the unmirrored
                                // fill rather than the previous level's output.
                                guarded_image img(int64_t{W} * P, H, offset);
                                img.fill(uint32_t(W * 131 + H * 7 + P));
                                f.inplace(img.data(), img.step(), W, H, both);
                                expect_mirrored(src, img, P, W, H, both != 0);
                                const auto b = img.rows_bytes();
                                bytes.insert(bytes.end(), b.begin(), b.end());
                            }
                            return bytes;
                        });
                    }
}

// Above 1 MiB of rows with every address on 16 bytes the copies stream;
// the result is the same.
TEST(PrimMirrorBlocks, StreamingColumnCopies)
{
    for (const auto& f : cols_forms) {
        // The +3 keeps rows off a 16-byte multiple; for P = 1, W = 2051, and for P = 12, 512 / 12
        // = 42 gives W = 171, 2052 bytes.
        const int P = f.pixel, W = 512 / P * 4 + 3, H = 300;
        // The fourth argument is derived from the row's byte remainder modulo 16; the next
        // assertion checks the resulting step is a multiple of 16.
        guarded_image src(int64_t{W} * P, H, 0, 64 - (int64_t{W} * P) % 16);
        src.fill(uint32_t(P));
        ASSERT_EQ(src.step() % 16, 0);
        // Source and destination together must exceed 1 MiB for the streaming path the comment
        // above describes.
        ASSERT_GT(int64_t{H} * 2 * src.step(), 0x100000);
        for (int both : {0, 1}) {
            // Row ends on 16 bytes.
            const int64_t end_offset = (16 - (int64_t{W} * P) % 16) % 16;
            guarded_image dst(int64_t{W} * P, H, end_offset, 64 - (int64_t{W} * P) % 16);
            f.copy(src.data(), src.step(), dst.data(), dst.step(), W, H, both);
            expect_mirrored(src, dst, P, W, H, both != 0);
        }
    }
}

TEST(PrimMirrorBlocks, RowKernels)
{
    // Both even and odd heights are covered; with odd H the middle row must stay where it is.
    for (int row_bytes : {1, 15, 64, 100, 200})
        for (int H : {2, 3, 6, 7}) {
            guarded_image src(row_bytes, H, 4);
            src.fill(uint32_t(row_bytes + H));
            // Filled with the same seed as src, so src serves as the unflipped reference.
            guarded_image img(row_bytes, H, 4);
            img.fill(uint32_t(row_bytes + H));
            prim_mirror_rows_inplace_kernel(img.data(), img.step(), row_bytes, H);
            for (int y = 0; y < H; ++y)
                ASSERT_EQ(std::memcmp(img.row(y), src.row(H - 1 - y), size_t(row_bytes)), 0);
            EXPECT_TRUE(img.guards_intact());
        }
    // Lengths straddle 128 bytes, and each length runs with the stream flag off and on.
    for (int n : {1, 16, 127, 128, 129, 1000})
        for (int offset : {0, 3, 16})
            for (int stream : {0, 1}) {
                // The (offset + 5) % 64 source offset keeps source and destination misaligned
                // against each other.
                guarded_image src(n, 1, (offset + 5) % 64), dst(n, 1, offset);
                src.fill(uint32_t(n));
                prim_mirror_copy_row_kernel(src.data(), dst.data(), n, stream);
                EXPECT_EQ(dst.rows_bytes(), src.rows_bytes());
                EXPECT_TRUE(dst.guards_intact());
                guarded_image a(n, 2, offset);
                a.fill(uint32_t(n + 1));
                // A snapshot copy of both rows, taken before the swap.
                const guarded_image before = a;
                prim_mirror_swap_rows_kernel(a.row(0), a.row(1), n);
                EXPECT_EQ(std::memcmp(a.row(0), before.row(1), size_t(n)), 0);
                EXPECT_EQ(std::memcmp(a.row(1), before.row(0), size_t(n)), 0);
                EXPECT_TRUE(a.guards_intact());
            }
}

// The four-channel reversed row kernels: pixel j of the left range against
// pixel -1 - j before the right end, copied or exchanged.
TEST(PrimMirrorBlocks, FourChannelReversedRows)
{
    // The same pairing as cols_form for the 4, 8 and 16 byte four-channel kernels.
    struct c4_form {
        int pixel;
        void (*swap)(void*, void*, int32_t);
        void (*copy)(const void*, void*, int32_t, int32_t);
    };
    const c4_form forms[] = {
        {4, prim_mirror_swap_reversed_c4_u8_kernel, prim_mirror_copy_reversed_c4_u8_kernel},
        {8, prim_mirror_swap_reversed_c4_16_kernel, prim_mirror_copy_reversed_c4_16_kernel},
        {16, prim_mirror_swap_reversed_c4_32_kernel, prim_mirror_copy_reversed_c4_32_kernel},
    };
    for (const auto& f : forms)
        for (int n : {1, 2, 7, 8, 9, 33})
            for (int offset : {0, 2, 8, 16})
                for (int stream : {0, 1}) {
                    const int P = f.pixel;
                    guarded_image src(int64_t{n} * P, 1, (offset + 4) % 64);
                    src.fill(uint32_t(n * P));
                    guarded_image dst(int64_t{n} * P, 1, offset);
                    // The destination is passed as its end pointer. The kernel writes pixels
                    // backward from there, so a one-row expect_mirrored call verifies the
                    // reversal.
                    f.copy(src.data(), dst.data() + n * P, n, stream);
                    expect_mirrored(src, dst, P, n, 1, false);
                    // Exchange: two rows, the first's pixels against the
                    // second's reversed; n = 0 changes nothing.
                    guarded_image two(int64_t{n} * P, 2, offset);
                    two.fill(uint32_t(n + P));
                    const guarded_image before = two;
                    // A count of zero must leave every byte unchanged.
                    f.swap(two.row(0), two.row(1) + n * P, 0);
                    EXPECT_EQ(two.rows_bytes(), before.rows_bytes());
                    // The second pointer is one past the end of row 1, so pixel j of row 0 pairs
                    // with pixel n - 1 - j of row 1.
                    f.swap(two.row(0), two.row(1) + n * P, n);
                    for (int j = 0; j < n; ++j) {
                        EXPECT_EQ(std::memcmp(two.row(0) + j * P, before.row(1) + (n - 1 - j) * P, P), 0);
                        EXPECT_EQ(std::memcmp(two.row(1) + (n - 1 - j) * P, before.row(0) + j * P, P), 0);
                    }
                    EXPECT_TRUE(two.guards_intact());
                }
}

} // namespace
