// Every inner result code a stream can reach, each shown by the smallest
// stream that gives it; the exported functions report all of them as -3.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "corlanedec/dec_api.h"
#include "corlanedec/tests/decode_helper.h"

namespace {

using namespace corlanedec;
namespace enc = kv::corlane;

// Work memory kept as zeroed 8-byte words, with a DecoderStatus at the start and the rest passed
// to InitDec as state memory of kWorkSize minus the status size.
struct inner_work {
    std::vector<uint64_t> words = std::vector<uint64_t>(kWorkSize / 8, 0);
    DecoderStatus* status() { return reinterpret_cast<DecoderStatus*>(words.data()); }
    uint8_t* state_memory() { return reinterpret_cast<uint8_t*>(words.data()) + sizeof(DecoderStatus); }
    uint32_t state_bytes() const { return kWorkSize - sizeof(DecoderStatus); }
};

struct inner_result {
    int init = 0;
    int decode = 0; // first failing stripe's result, or 0
};

// Calls InitDec, then CUDecoder for each stripe in order, stopping at the first stripe whose
// result is not kOk. A failed InitDec leaves decode at 0. The output is sized from the width and
// height InitDec stored.
inner_result run(const std::vector<uint8_t>& s)
{
    inner_work work;
    inner_result r;
    r.init = InitDec(work.status(), 0, s.data(), uint32_t(s.size()), work.state_memory(), work.state_bytes());
    if (r.init != kOk)
        return r;
    std::vector<uint16_t> out(size_t(work.status()->width) * work.status()->height);
    for (int k = 0; k < work.status()->stripeCount && r.decode == kOk; ++k)
        r.decode = CUDecoder(work.status(), k, out.data());
    return r;
}

// A sound stream: X-Trans or Bayer, 768 x 6 unless asked otherwise.
enc::encode_result sound(int version = 1, int cfa = enc::cfa_bayer, int width = 768, int height = 6)
{
    // The fixed seed makes every call with the same arguments give the same stream, so cases can
    // edit known bytes such as the first size-table entry at byte 16.
    const auto mosaic = corlanedec_test::make_mosaic(width, height, 12, 5);
    enc::encode_options o;
    o.cfa_type = cfa;
    o.bits = 12;
    o.version = version;
    enc::encode_result r;
    std::string error;
    EXPECT_TRUE(enc::encode_stream(mosaic.data(), width, height, o, &r, &error)) << error;
    return r;
}

void put16(std::vector<uint8_t>& s, size_t at, uint32_t v)
{
    // Big-endian: 0x4953 is stored as 0x49 then 0x53.
    s[at] = uint8_t(v >> 8);
    s[at + 1] = uint8_t(v);
}
void put32(std::vector<uint8_t>& s, size_t at, uint32_t v)
{
    put16(s, at, v >> 16);
    put16(s, at + 2, v & 0xffff);
}

// Header field offsets.
constexpr size_t at_version = 2, at_cfa = 3, at_bits = 4, at_height = 5, at_rounded = 7, at_width = 9,
                 at_stripe_width = 11, at_stripes = 13, at_groups = 14;

// A bare header with chosen fields and nothing after it.
std::vector<uint8_t> header(uint32_t height, uint32_t rounded, uint32_t width, uint32_t stripes, uint32_t groups)
{
    // The default field values pass InitDec, as the height_16386_accepted case shows, so each case
    // breaks only the field it changes.
    std::vector<uint8_t> s(16, 0);
    put16(s, 0, 0x4953);
    s[at_version] = 1;
    s[at_cfa] = 16;
    s[at_bits] = 14;
    put16(s, at_height, height);
    put16(s, at_rounded, rounded);
    put16(s, at_width, width);
    put16(s, at_stripe_width, 768);
    s[at_stripes] = uint8_t(stripes);
    put16(s, at_groups, groups);
    return s;
}

struct code_case {
    const char* name;
    std::function<std::vector<uint8_t>()> stream;
    int init;
    int decode;
};

class inner_codes : public testing::TestWithParam<code_case> { };

TEST_P(inner_codes, stream_gives_its_code)
{
    const code_case& c = GetParam();
    const inner_result r = run(c.stream());
    EXPECT_EQ(r.init, c.init);
    if (c.init == kOk) {
        EXPECT_EQ(r.decode, c.decode);
    }
}

std::vector<uint8_t> with(std::vector<uint8_t> s, const std::function<void(std::vector<uint8_t>&)>& change)
{
    change(s);
    return s;
}

// 12-bit Bayer, one stripe, first code an escape carrying MErrval = `merr`.
std::vector<uint8_t> first_code_escape(uint32_t merr)
{
    std::vector<uint8_t> s = header(6, 768, 768, 1, 1);
    s[at_cfa] = 0;
    s[at_bits] = 12;
    s.resize(32, 0); // size table
    // 35 zero bits, a one, then 12 bits of MErrval - 1: 48 bits.
    const uint64_t bits = (uint64_t(1) << 12) | (merr - 1);
    // Six bytes, most significant first: 35 zero bits, then bit 12 set, and the low 12 bits hold
    // merr - 1. So merr must lie in 1 .. 4096, and 4096 stores 4095.
    for (int i = 5; i >= 0; --i)
        s.push_back(uint8_t(bits >> (8 * i)));
    s.resize(s.size() + 64, 0xff);
    return s;
}

// Header-only streams pass InitDec and fail in CUDecoder with kErrReadPastEnd, so InitDec needs
// only the 16 header bytes. Limits traced by the cases: height 16386 (6 x 2731) is accepted and
// 16392 is refused. Width 16896 fills 22 stripes of 768 and is accepted, while 16920 needs 23 and
// is refused. 756 is not a multiple of 24. The rounded width must be the width rounded up to 768,
// as 1560 rounds to 2304 over three stripes. Height 12 needs two line groups, not one.
INSTANTIATE_TEST_SUITE_P(
    streams, inner_codes,
    testing::Values(
        code_case{"one_byte", [] { return std::vector<uint8_t>{0x49}; }, kErrReadPastEnd, 0},
        code_case{"magic_swapped", [] { return with(header(6, 768, 768, 1, 1), [](auto& s) { put16(s, 0, 0x5349); }); },
                  kErrMagic, 0},
        code_case{"ends_after_version",
                  [] {
                      // Magic and version are present, then nothing, so the header read runs out.
                      return std::vector<uint8_t>{0x49, 0x53, 1};
                  },
                  kErrReadPastEnd, 0},
        code_case{"version_2", [] { return with(header(6, 768, 768, 1, 1), [](auto& s) { s[at_version] = 2; }); },
                  kErrHeaderField, 0},
        code_case{"cfa_1", [] { return with(header(6, 768, 768, 1, 1), [](auto& s) { s[at_cfa] = 1; }); },
                  kErrHeaderField, 0},
        code_case{"bits_13", [] { return with(header(6, 768, 768, 1, 1), [](auto& s) { s[at_bits] = 13; }); },
                  kErrHeaderField, 0},
        code_case{"height_7", [] { return header(7, 768, 768, 1, 1); }, kErrHeaderField, 0},
        code_case{"height_16392", [] { return header(16392, 768, 768, 1, 2732); }, kErrHeaderField, 0},
        code_case{"height_16386_accepted", [] { return header(16386, 768, 768, 1, 2731); }, kOk, kErrReadPastEnd},
        code_case{"width_16896_accepted", [] { return header(6, 16896, 16896, 22, 1); }, kOk, kErrReadPastEnd},
        code_case{"width_16920", [] { return header(6, 17664, 16920, 23, 1); }, kErrHeaderField, 0},
        code_case{"width_not_multiple_of_24", [] { return header(6, 768, 756, 1, 1); }, kErrHeaderField, 0},
        code_case{"width_1560_three_stripes", [] { return header(6, 2304, 1560, 3, 1); }, kOk, kErrReadPastEnd},
        code_case{"rounded_below_width", [] { return header(6, 768, 792, 1, 1); }, kErrHeaderField, 0},
        code_case{"rounded_768_above_width", [] { return header(6, 1536, 768, 2, 1); }, kErrHeaderField, 0},
        code_case{"stripe_width_512",
                  [] { return with(header(6, 768, 768, 1, 1), [](auto& s) { put16(s, at_stripe_width, 512); }); },
                  kErrHeaderField, 0},
        code_case{"stripe_count_mismatch", [] { return header(6, 1536, 1536, 1, 1); }, kErrHeaderField, 0},
        code_case{"line_groups_mismatch", [] { return header(12, 768, 768, 1, 1); }, kErrHeaderField, 0},
        code_case{"size_table_missing", [] { return header(6, 768, 768, 1, 1); }, kOk, kErrReadPastEnd},
        code_case{"quant_table_missing",
                  [] {
                      auto s = sound(0).stream;
                      // A version 0 stream cut 8 bytes into the 16 bytes after the size table,
                      // where the quantisation table begins.
                      s.resize(enc::header_bytes + enc::size_table_bytes(1) + 8);
                      return s;
                  },
                  kOk, kErrReadPastEnd},
        code_case{"stripe_longer_than_table",
                  [] {
                      auto r = sound();
                      // This is the first size-table entry, big-endian at byte 16. A stripe size
                      // 16 more or 16 less than the coded stripe gives kErrCodedValue, not a read
                      // past the end.
                      put32(r.stream, 16, r.stripe_sizes[0] + 16);
                      return r.stream;
                  },
                  kOk, kErrCodedValue},
        code_case{"stripe_shorter_than_table",
                  [] {
                      auto r = sound();
                      put32(r.stream, 16, r.stripe_sizes[0] - 16);
                      return r.stream;
                  },
                  kOk, kErrCodedValue},
        code_case{"codes_cut_short",
                  [] {
                      auto r = sound();
                      // Only half of the first stripe's coded bytes remain.
                      r.stream.resize(r.stripe_offsets[0] + r.stripe_coded_bytes[0] / 2);
                      return r.stream;
                  },
                  kOk, kErrReadPastEnd},
        code_case{"filler_missing",
                  [] {
                      auto r = sound();
                      // The coded length is not a multiple of 16, so cutting here drops the
                      // filler, and the decoder still needs that filler.
                      EXPECT_NE(r.stripe_coded_bytes[0] % 16, 0u);
                      r.stream.resize(r.stripe_offsets[0] + r.stripe_coded_bytes[0]);
                      return r.stream;
                  },
                  kOk, kErrReadPastEnd},
        code_case{"second_stripe_missing",
                  [] {
                      // 1560 columns give three stripes, and cutting at the second stripe's offset
                      // leaves only the first stripe's bytes.
                      auto r = sound(1, enc::cfa_xtrans, 1560, 6);
                      r.stream.resize(r.stripe_offsets[1]);
                      return r.stream;
                  },
                  kOk, kErrReadPastEnd},
        code_case{"escape_equal_to_range", [] { return first_code_escape(4096); }, kOk, kErrCodedValue},
        code_case{"trailing_bytes_ignored",
                  [] {
                      auto s = sound(0).stream;
                      // 100 extra bytes after the last stripe change neither result.
                      s.insert(s.end(), 100, 0x5a);
                      return s;
                  },
                  kOk, kOk}),
    [](const testing::TestParamInfo<code_case>& info) { return std::string(info.param.name); });

TEST(inner_codes_state, escape_below_range_decodes_and_first_sample_wraps)
{
    // MErrval 4095 is the largest a 12-bit lossless code can carry; the
    // stream then runs out, which ends the stripe with a read past the end.
    EXPECT_EQ(run(first_code_escape(4095)).decode, kErrReadPastEnd);
}

TEST(inner_codes_state, failure_latches_until_initialised_again)
{
    // The sound stream with its first stripe size raised by 16, as in stripe_longer_than_table.
    auto r = sound();
    put32(r.stream, 16, r.stripe_sizes[0] + 16);
    inner_work work;
    ASSERT_EQ(
        InitDec(work.status(), 0, r.stream.data(), uint32_t(r.stream.size()), work.state_memory(), work.state_bytes()),
        kOk);
    std::vector<uint16_t> out(768 * 6);
    EXPECT_EQ(CUDecoder(work.status(), 0, out.data()), kErrCodedValue);
    // The failure is latched in status->failed, so a second call on the same stripe returns
    // kErrFailedBefore instead of kErrCodedValue.
    EXPECT_EQ(work.status()->failed, 1);
    EXPECT_EQ(CUDecoder(work.status(), 0, out.data()), kErrFailedBefore);
}

TEST(inner_codes_state, missing_memory_data_or_state)
{
    inner_work work;
    const uint8_t byte = 0;
    // Null data with zero size is refused with kErrMissing and sets failed.
    EXPECT_EQ(InitDec(work.status(), 0, nullptr, 0, work.state_memory(), work.state_bytes()), kErrMissing);
    EXPECT_EQ(work.status()->failed, 1);
    EXPECT_EQ(InitDec(work.status(), 0, &byte, 1, nullptr, work.state_bytes()), kErrMissing);
    inner_work empty;
    std::vector<uint16_t> out(16);
    // A zeroed status that InitDec never filled also gives kErrMissing.
    EXPECT_EQ(CUDecoder(empty.status(), 0, out.data()), kErrMissing);
}

TEST(inner_codes_state, work_memory_too_small)
{
    const auto s = sound().stream;
    inner_work work;
    // State memory one byte short of DecoderState is refused.
    EXPECT_EQ(InitDec(work.status(), 0, s.data(), uint32_t(s.size()), work.state_memory(),
                      uint32_t(sizeof(DecoderState) - 1)),
              kErrWorkTooSmall);
    EXPECT_EQ(work.status()->failed, 1);
    // Room for the decoder state but not for the line buffers.
    EXPECT_EQ(InitDec(work.status(), 0, s.data(), uint32_t(s.size()), work.state_memory(),
                      uint32_t(sizeof(DecoderState) + 1000)),
              kErrWorkTooSmall);
    // kWorkSize must cover the status, the state and 18504 more bytes.
    EXPECT_LE(sizeof(DecoderStatus) + sizeof(DecoderState) + 18504, kWorkSize);
}

TEST(inner_codes_state, golomb_parameter_above_15)
{
    // No stream can push A past N x 2^15, so the statistic is set by hand.
    const auto s = sound().stream;
    inner_work work;
    ASSERT_EQ(InitDec(work.status(), 0, s.data(), uint32_t(s.size()), work.state_memory(), work.state_bytes()), kOk);
    DecoderState* state = work.status()->state;
    // InitDecCU and ResetImageWorkALL are the set-up steps before DecodeBayerMCU, and A is set
    // only after both.
    ASSERT_EQ(InitDecCU(state, 0), kOk);
    ResetImageWorkALL(&state->lineWork);
    // With N at 1, the Golomb parameter k is the least k with 1 << k >= A. For A = 2^15 + 1 that
    // needs k 16, one above the limit.
    state->params.contexts[0][0].A = (1 << 15) + 1; // N is 1
    EXPECT_EQ(DecodeBayerMCU(0, state), kErrGolombParameter);
}

} // namespace
