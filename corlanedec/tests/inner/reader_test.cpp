// The byte and bit reader: bounds, alignment, and the capped zero-run count.
#include <gtest/gtest.h>

#include <vector>

#include "corlanedec/ls_io.h"

namespace {

using namespace corlanedec;

StreamParam over(const std::vector<uint8_t>& bytes)
{
    StreamParam r;
    InitStreamParam(&r, bytes.data(), uint32_t(bytes.size()));
    return r;
}

TEST(reader, bits_and_codes_stop_at_the_end)
{
    const std::vector<uint8_t> bytes = {0xa5, 0x0f};
    StreamParam r = over(bytes);
    uint32_t v = 0;
    // Bits come most significant first: 0xa5 is 1010 0101, so the first bit is 1 and the next
    // seven, 010 0101, give 0x25.
    ASSERT_EQ(bitin(&r, &v), kOk);
    EXPECT_EQ(v, 1u);
    ASSERT_EQ(codein(&r, 7, &v), kOk);
    EXPECT_EQ(v, 0x25u);
    EXPECT_EQ(getsize(&r), 1u) << "a read ending on a byte boundary does not touch the next byte";
    ASSERT_EQ(codein(&r, 0, &v), kOk);
    EXPECT_EQ(v, 0u);
    // Four bits into the second byte, getsize already counts that byte as used.
    ASSERT_EQ(codein(&r, 4, &v), kOk);
    EXPECT_EQ(getsize(&r), 2u);
    // Only four bits remain. The refused five-bit read moves nothing, because the next four-bit
    // read still returns 1111.
    EXPECT_EQ(codein(&r, 5, &v), kErrReadPastEnd);
    ASSERT_EQ(codein(&r, 4, &v), kOk);
    EXPECT_EQ(v, 0xfu);
    EXPECT_EQ(bitin(&r, &v), kErrReadPastEnd);
    EXPECT_EQ(getlimitsize(&r), 0u);
}

TEST(reader, byte_reads_need_alignment_and_room)
{
    const std::vector<uint8_t> bytes = {0x12, 0x34, 0x56, 0x78, 0x9a};
    StreamParam r = over(bytes);
    uint32_t v = 0;
    // Four bytes come back big-endian, which leaves one byte, too few for byte2in.
    ASSERT_EQ(byte4in(&r, &v), kOk);
    EXPECT_EQ(v, 0x12345678u);
    EXPECT_EQ(byte2in(&r, &v), kErrReadPastEnd);
    ASSERT_EQ(bitin(&r, &v), kOk);
    // Once one bit is read, byte reads and even a zero-byte move are refused until bitstuffing
    // skips to the byte boundary.
    EXPECT_EQ(byte1in(&r, &v), kErrAlignedRead);
    EXPECT_EQ(bytemove(&r, 0), kErrAlignedRead);
    bitstuffing(&r);
    EXPECT_EQ(getsize(&r), 5u);
    r = over(bytes);
    EXPECT_EQ(bytemove(&r, 6), kErrReadPastEnd);
    EXPECT_EQ(bytemove(&r, 5), kOk) << "reaching the end exactly is allowed";
    EXPECT_EQ(getlimitsize(&r), 0u);
}

// One zero-run case: zero_bytes zero bytes followed by last, with the expected result, capped
// count and bits consumed.
struct zero_run_case {
    size_t zero_bytes;
    uint8_t last;
    uint32_t cap;
    int result;
    uint32_t zeros;
    uint32_t bits_read;
};

TEST(reader, zero_run_count_saturates_at_the_cap)
{
    // Four zero bytes and 0x20 (0010 0000) hold 34 zeros, and the ending one bit is consumed too,
    // so 35 bits are read. With 0x08 there are 36 zeros, counted as 35, but all 37 bits are read.
    const zero_run_case cases[] = {
        {0, 0x80, 35, kOk, 0, 1},
        {4, 0x20, 35, kOk, 34, 35},          // 34 zeros: below the escape threshold
        {4, 0x10, 35, kOk, 35, 36},          // 35 zeros: the escape threshold
        {4, 0x08, 35, kOk, 35, 37},          // longer prefixes count as the threshold
        {100000, 0x01, 35, kOk, 35, 800008}, // a long run neither overflows nor stops early
        {16, 0x00, 35, kErrReadPastEnd, 0, 0},
    };
    for (const zero_run_case& c : cases) {
        std::vector<uint8_t> bytes(c.zero_bytes, 0);
        bytes.push_back(c.last);
        StreamParam r = over(bytes);
        uint32_t zeros = 0;
        ASSERT_EQ(unrayin(&r, c.cap, &zeros), c.result) << c.zero_bytes;
        if (c.result != kOk)
            continue;
        EXPECT_EQ(zeros, c.zeros) << c.zero_bytes;
        EXPECT_EQ(uint64_t(r.bytePos) * 8 + r.bitPos, c.bits_read) << c.zero_bytes;
    }
}

} // namespace
