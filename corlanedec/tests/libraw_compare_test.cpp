// LibRaw, through its public API only, judges the lossless streams: inside a
// minimal RAF its unpacked mosaic must equal ours and the encoder's input,
// bit for bit.
#include <gtest/gtest.h>
#include <libraw/libraw.h>

#include <memory>
#include <string>

#include "corlanedec/tests/decode_helper.h"
#include "tools/corlane_encoder/minimal_raf.h"

namespace {

using namespace corlanedec_test;
namespace enc = kv::corlane;

// One LibRaw comparison; model is passed to wrap_in_minimal_raf.
struct libraw_case {
    const char* name;
    int cfa;
    int bits;
    int width;
    int height;
    const char* model;
};

// Deleter so libraw_close runs on every return, including failed ASSERTs.
struct libraw_closer {
    void operator()(libraw_data_t* lr) const { libraw_close(lr); }
};

class libraw_judge : public testing::TestWithParam<libraw_case> { };

TEST_P(libraw_judge, unpacks_the_same_mosaic)
{
    const libraw_case& c = GetParam();
    const auto mosaic = make_mosaic(c.width, c.height, c.bits, uint32_t(c.bits * 7 + c.cfa));
    enc::encode_options o;
    o.cfa_type = c.cfa;
    o.bits = c.bits;
    enc::encode_result r;
    std::string error;
    ASSERT_TRUE(enc::encode_stream(mosaic.data(), c.width, c.height, o, &r, &error)) << error;
    // Our decoder runs first, and its mosaic is compared with LibRaw's below.
    const decode_outcome ours = decode_stream(r.stream);
    ASSERT_EQ(ours.init, CORLANEDEC_OK);
    ASSERT_EQ(ours.decode, CORLANEDEC_OK);

    const std::vector<uint8_t> raf = enc::wrap_in_minimal_raf(r.stream, c.model);
    // lr is declared after raf, so it is destroyed first and the buffer LibRaw was opened on
    // outlives the handle.
    std::unique_ptr<libraw_data_t, libraw_closer> lr(libraw_init(0));
    ASSERT_TRUE(lr);
    // libraw_open_buffer takes a non-const pointer, hence the const_cast.
    ASSERT_EQ(libraw_open_buffer(lr.get(), const_cast<uint8_t*>(raf.data()), raf.size()), LIBRAW_SUCCESS);
    ASSERT_EQ(libraw_unpack(lr.get()), LIBRAW_SUCCESS);
    const auto& sizes = lr->sizes;
    // Widths such as 1560 end in a 24-column last stripe (1560 = 2 x 768 + 24), and LibRaw must
    // still report the full width and height.
    ASSERT_EQ(sizes.raw_width, c.width);
    ASSERT_EQ(sizes.raw_height, c.height);
    ASSERT_NE(lr->rawdata.raw_image, nullptr);

    size_t differences = 0;
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            // raw_pitch is in bytes, so halving it gives the row stride in 16-bit samples.
            const uint16_t theirs = lr->rawdata.raw_image[size_t(y) * (sizes.raw_pitch / 2) + size_t(x)];
            const uint16_t mine = ours.mosaic[size_t(y) * size_t(c.width) + size_t(x)];
            // A sample counts as a difference when LibRaw differs from ours or ours differs from
            // the input. Only the first difference is located in a message.
            if (theirs != mine || mine != mosaic[size_t(y) * size_t(c.width) + size_t(x)]) {
                if (differences == 0)
                    ADD_FAILURE() << "first difference at row " << y << " column " << x;
                ++differences;
            }
        }
    EXPECT_EQ(differences, 0u);
}

// LibRaw needs at least 24 rows of a compressed strip.
INSTANTIATE_TEST_SUITE_P(
    lossless, libraw_judge,
    testing::Values(libraw_case{"xtrans12_partial_last_stripe", enc::cfa_xtrans, 12, 1560, 30, "X-T3"},
                    libraw_case{"xtrans14_one_stripe", enc::cfa_xtrans, 14, 768, 24, "X-T3"},
                    libraw_case{"xtrans16_three_stripes", enc::cfa_xtrans, 16, 2304, 24, "X-T3"},
                    libraw_case{"bayer12_two_stripes", enc::cfa_bayer, 12, 1536, 24, "GFX 50S"},
                    libraw_case{"bayer14_partial_last_stripe", enc::cfa_bayer, 14, 792, 30, "GFX 50S"},
                    libraw_case{"bayer16_partial_last_stripe", enc::cfa_bayer, 16, 2328, 36, "GFX 50S"}),
    [](const testing::TestParamInfo<libraw_case>& info) { return std::string(info.param.name); });

} // namespace
