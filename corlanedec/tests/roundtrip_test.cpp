// Streams made by the encoder decode back to the encoder's reconstruction:
// exactly the input when lossless, within NEAR when near-lossless.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "corlanedec/tests/decode_helper.h"

namespace {

using namespace corlanedec_test;
namespace enc = kv::corlane;

struct roundtrip_case {
    const char* name;
    int cfa;
    int bits;
    int width;
    int height;
    int version;
    int near_pattern; // version 0: 0 all zero, 1 cycling 0..5, 2 large values
};

// One NEAR byte per stripe per line group. Pattern 1 gives (i x 7 / 3) mod 6, that is 0, 2, 4, 1,
// 3, 5 for i = 0 .. 5. Pattern 2 cycles 255, 17, 2, and pattern 0 leaves every byte zero.
std::vector<uint8_t> near_table(const roundtrip_case& c, int stripes, int groups)
{
    std::vector<uint8_t> t(size_t(stripes) * size_t(groups), 0);
    for (size_t i = 0; i < t.size(); ++i) {
        if (c.near_pattern == 1)
            t[i] = uint8_t((i * 7 / 3) % 6);
        if (c.near_pattern == 2)
            t[i] = uint8_t(i % 3 == 0 ? 255 : (i % 3 == 1 ? 17 : 2));
    }
    return t;
}

class roundtrip : public testing::TestWithParam<roundtrip_case> { };

TEST_P(roundtrip, decodes_to_the_encoders_reconstruction)
{
    const roundtrip_case& c = GetParam();
    const auto mosaic = make_mosaic(c.width, c.height, c.bits, uint32_t(c.width * 31 + c.bits));
    enc::encode_options o;
    o.cfa_type = c.cfa;
    o.bits = c.bits;
    o.version = c.version;
    // Stripes are 768 columns, rounded up: 1560 gives 3 and 816 gives 2.
    const int stripes = (c.width + 767) / 768;
    // Version 0 needs a NEAR table of stripes x height / 6 entries; for example 1560 x 36 gives 3
    // x 6 = 18.
    if (c.version == 0)
        o.near = near_table(c, stripes, c.height / 6);
    enc::encode_result r;
    std::string error;
    ASSERT_TRUE(enc::encode_stream(mosaic.data(), c.width, c.height, o, &r, &error)) << error;
    // The synthetic mosaic must reach escape codes and statistic halvings, so those decoder paths
    // are exercised.
    EXPECT_GT(r.stats.escapes, 0u);
    EXPECT_GT(r.stats.halvings, 0u);

    const decode_outcome d = decode_stream(r.stream);
    ASSERT_EQ(d.init, CORLANEDEC_OK);
    EXPECT_EQ(d.info.width, c.width);
    EXPECT_EQ(d.info.height, c.height);
    EXPECT_EQ(d.info.bitsPerSample, c.bits);
    EXPECT_EQ(d.info.cfaType, uint32_t(c.cfa));
    ASSERT_EQ(d.decode, CORLANEDEC_OK);
    ASSERT_EQ(d.mosaic.size(), mosaic.size());
    // Index of the first sample where the decoder and the encoder's reconstruction differ, or the
    // size when none does, so a failure names one row and column.
    size_t first_difference = d.mosaic.size();
    for (size_t i = 0; i < d.mosaic.size(); ++i)
        if (d.mosaic[i] != r.reconstructed[i]) {
            first_difference = i;
            break;
        }
    EXPECT_EQ(first_difference, d.mosaic.size())
        << "row " << first_difference / c.width << " column " << first_difference % c.width;
    // Lossless streams, and version 0 with NEAR all zero, must reconstruct the input exactly.
    // Other NEAR tables must change NEAR between line groups and use fine codes.
    if (c.version == 1 || c.near_pattern == 0) {
        EXPECT_TRUE(r.reconstructed == mosaic);
    } else {
        EXPECT_GT(r.stats.near_changes, 0u);
        EXPECT_GT(r.stats.fine_codes, 0u);
    }
}

// The widest cases, 16896 columns, fill 22 stripes of 768, while 792 and 816 leave a last stripe
// of 24 and 48 columns.
INSTANTIATE_TEST_SUITE_P(
    streams, roundtrip,
    testing::Values(roundtrip_case{"xtrans12_one_stripe", enc::cfa_xtrans, 12, 768, 24, 1, 0},
                    roundtrip_case{"xtrans14_partial_last_stripe", enc::cfa_xtrans, 14, 1560, 18, 1, 0},
                    roundtrip_case{"xtrans16_three_stripes", enc::cfa_xtrans, 16, 2304, 12, 1, 0},
                    roundtrip_case{"bayer12_two_stripes", enc::cfa_bayer, 12, 1536, 12, 1, 0},
                    roundtrip_case{"bayer14_partial_last_stripe", enc::cfa_bayer, 14, 792, 30, 1, 0},
                    roundtrip_case{"bayer16_one_group", enc::cfa_bayer, 16, 768, 6, 1, 0},
                    roundtrip_case{"bayer12_widest_22_stripes", enc::cfa_bayer, 12, 16896, 6, 1, 0},
                    roundtrip_case{"xtrans14_widest_22_stripes", enc::cfa_xtrans, 14, 16896, 6, 1, 0},
                    roundtrip_case{"v0_xtrans12_near_zero", enc::cfa_xtrans, 12, 768, 12, 0, 0},
                    roundtrip_case{"v0_xtrans14_near_cycling", enc::cfa_xtrans, 14, 1560, 36, 0, 1},
                    roundtrip_case{"v0_bayer12_near_large", enc::cfa_bayer, 12, 1536, 18, 0, 2},
                    roundtrip_case{"v0_bayer16_near_cycling", enc::cfa_bayer, 16, 816, 36, 0, 1}),
    [](const testing::TestParamInfo<roundtrip_case>& info) { return std::string(info.param.name); });

} // namespace
