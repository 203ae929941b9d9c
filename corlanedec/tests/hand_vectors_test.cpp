// Vectors worked out by hand from the format, for what LibRaw cannot judge:
// the near-lossless (version 0) form and heights below 24 rows.
#include <gtest/gtest.h>

#include <string>

#include "corlanedec/tests/decode_helper.h"

namespace {

using namespace corlanedec_test;
namespace enc = kv::corlane;

enc::encode_result encode_or_fail(const std::vector<uint16_t>& mosaic, int width, int height,
                                  const enc::encode_options& o)
{
    enc::encode_result r;
    std::string error;
    EXPECT_TRUE(enc::encode_stream(mosaic.data(), width, height, o, &r, &error)) << error;
    return r;
}

std::vector<uint8_t> bytes_at(const std::vector<uint8_t>& s, size_t at, size_t n)
{
    return std::vector<uint8_t>(s.begin() + long(at), s.begin() + long(at + n));
}

// Bayer, 12 bits, 768 x 6, version 0 with NEAR 2 for the one line group.
// The first line group sees only zero neighbours, so every code is in the
// fine mode (m = 0, context 82, RANGE0 4096, initial A 64, N 1):
//   red 2 at 0 (row 0, column 0) = 100: k 6, MErrval 200 -> 0001 001000
//   green 2 at 0 (row 0, column 1) = 4095: k 7 (A 164, N 2); P 0 and
//     Errval -1 give R = -1, which wraps to 4095: MErrval 1 -> 1 0000001
//   red 2 at 2 (row 0, column 2) = 0: k 6 (A 165, N 3): MErrval 0 -> 1 000000
// Bits 0001001000 10000001 1000000 make the bytes 0x12 0x20 0x60.
TEST(hand_vectors, near_lossless_first_codes_and_wrap)
{
    std::vector<uint16_t> mosaic(768 * 6, 0);
    mosaic[0] = 100;
    mosaic[1] = 4095;
    enc::encode_options o;
    o.cfa_type = enc::cfa_bayer;
    o.bits = 12;
    o.version = 0;
    o.near = {2};
    const auto r = encode_or_fail(mosaic, 768, 6, o);
    const std::vector<uint8_t> head = {0x49, 0x53, 0x00, 0x00, 0x0c, 0x00, 0x06, 0x03,
                                       0x00, 0x03, 0x00, 0x03, 0x00, 0x01, 0x00, 0x01};
    EXPECT_EQ(bytes_at(r.stream, 0, 16), head);
    // Quantisation table: one byte for the line group, filler to 16.
    const size_t quant_at = enc::header_bytes + enc::size_table_bytes(1);
    EXPECT_EQ(r.stream[quant_at], 2);
    ASSERT_EQ(r.stripe_offsets[0], quant_at + 16);
    EXPECT_EQ(bytes_at(r.stream, r.stripe_offsets[0], 2), (std::vector<uint8_t>{0x12, 0x20}));
    EXPECT_EQ(r.stream[r.stripe_offsets[0] + 2] & 0xfe, 0x60);

    const decode_outcome d = decode_stream(r.stream);
    ASSERT_EQ(d.decode, CORLANEDEC_OK);
    EXPECT_EQ(d.mosaic[0], 100);
    EXPECT_EQ(d.mosaic[1], 4095);
    EXPECT_EQ(d.mosaic[2], 0);
    EXPECT_EQ(d.mosaic, r.reconstructed);
    for (size_t i = 0; i < mosaic.size(); ++i)
        EXPECT_LE(std::abs(int(d.mosaic[i]) - int(mosaic[i])), 2) << i;
}

// X-Trans, 12 bits, 768 x 6 (one line group), all zero. Red 2 reads
// nothing at even positions; green 2 even codes use context 0 and odd
// codes context 41, each starting at A 64, N 1, and every MErrval is 0:
//   e 0: green k 6 "1000000"; e 2: k 5 "100000"; e 4: k 5 "100000";
//   e 6: k 4 "10000"; e 8: green k 4 "10000", then red 2 odd 1 (context
//   41) k 6 "1000000" and green 2 odd 1 k 5 "100000".
// 1000000 100000 100000 10000 10000 1000000 100000 -> 0x81 0x04 0x10 0x84 0x08 0x2.
TEST(hand_vectors, one_line_group_of_zeros)
{
    const std::vector<uint16_t> mosaic(768 * 6, 0);
    enc::encode_options o;
    o.cfa_type = enc::cfa_xtrans;
    o.bits = 12;
    const auto r = encode_or_fail(mosaic, 768, 6, o);
    EXPECT_EQ(bytes_at(r.stream, r.stripe_offsets[0], 5), (std::vector<uint8_t>{0x81, 0x04, 0x10, 0x84, 0x08}));
    EXPECT_EQ(r.stream[r.stripe_offsets[0] + 5] & 0xe0, 0x20);
    const decode_outcome d = decode_stream(r.stream);
    ASSERT_EQ(d.decode, CORLANEDEC_OK);
    EXPECT_EQ(d.mosaic, mosaic);
}

// Heights LibRaw refuses: 6, 12 and 18 rows, both layouts, several stripes.
TEST(hand_vectors, small_heights_round_trip)
{
    for (int cfa : {enc::cfa_xtrans, enc::cfa_bayer})
        for (int height : {6, 12, 18}) {
            const auto mosaic = make_mosaic(1560, height, 14, uint32_t(height + cfa));
            enc::encode_options o;
            o.cfa_type = cfa;
            const auto r = encode_or_fail(mosaic, 1560, height, o);
            const decode_outcome d = decode_stream(r.stream);
            ASSERT_EQ(d.decode, CORLANEDEC_OK) << cfa << " " << height;
            EXPECT_EQ(d.mosaic, mosaic) << cfa << " " << height;
        }
}

// A quantisation byte equal to the current NEAR keeps the statistics; a
// different one resets contexts 0 .. 81 only. Changing NEAR back and forth
// over many line groups must still decode to the encoder's reconstruction.
TEST(hand_vectors, near_changes_every_line_group)
{
    const auto mosaic = make_mosaic(768, 60, 12, 21, 300);
    enc::encode_options o;
    o.cfa_type = enc::cfa_xtrans;
    o.bits = 12;
    o.version = 0;
    o.near = {0, 0, 1, 1, 4, 0, 255, 3, 3, 2};
    const auto r = encode_or_fail(mosaic, 768, 60, o);
    EXPECT_EQ(r.stats.near_changes, 6u);
    const decode_outcome d = decode_stream(r.stream);
    ASSERT_EQ(d.decode, CORLANEDEC_OK);
    EXPECT_EQ(d.mosaic, r.reconstructed);
    for (int g = 0; g < 10; ++g)
        for (size_t i = size_t(g) * 6 * 768; i < size_t(g + 1) * 6 * 768; ++i)
            ASSERT_LE(std::abs(int(d.mosaic[i]) - int(mosaic[i])), o.near[size_t(g)]) << i;
}

} // namespace
