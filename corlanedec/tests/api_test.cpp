// The exported interface: arguments, lifecycle, progress, and the shape of
// the shared library itself.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "corlanedec/tests/decode_helper.h"
#include "tests/support/command.h"

namespace {

using namespace corlanedec_test;
namespace enc = kv::corlane;

// Encodes a generated mosaic with the given colour-filter type and depth. A failed encode is
// recorded as a test failure with the encoder's message, and the result is still returned.
enc::encode_result encode(int width, int height, int cfa = enc::cfa_xtrans, int bits = 14, uint32_t seed = 1)
{
    const auto mosaic = make_mosaic(width, height, bits, seed);
    enc::encode_options o;
    o.cfa_type = cfa;
    o.bits = bits;
    enc::encode_result r;
    std::string error;
    EXPECT_TRUE(enc::encode_stream(mosaic.data(), width, height, o, &r, &error)) << error;
    return r;
}

// The file the running test loaded the library from.
std::string library_path()
{
    // dladdr on an exported function names the shared object it was resolved from; the result is
    // empty when the lookup fails.
    Dl_info where{};
    if (dladdr(reinterpret_cast<void*>(&CorlaneGetVersion), &where) == 0 || where.dli_fname == nullptr)
        return {};
    return where.dli_fname;
}

std::string command_output(const std::string& command)
{
    return kv::test_support::command_output(command);
}

TEST(library, exports_exactly_the_four_functions_and_needs_only_libc)
{
    const std::string lib = library_path();
    ASSERT_NE(lib.find("libcorlanedec.so"), std::string::npos) << lib;
    std::set<std::string> exported;
    // Each line of the nm output ends in the symbol kind letter, a space and the name, so the kind
    // sits just before the last space.
    const std::string symbols = command_output("nm -D --defined-only '" + lib + "' 2>/dev/null");
    size_t pos = 0;
    while (pos < symbols.size()) {
        const size_t end = symbols.find('\n', pos);
        const std::string line = symbols.substr(pos, end - pos);
        pos = end == std::string::npos ? symbols.size() : end + 1;
        const size_t space = line.rfind(' ');
        if (space == std::string::npos || line.size() < 2)
            continue;
        const char kind = line[space - 1];
        std::string name = line.substr(space + 1);
        // Drops any version suffix after '@' so that only the bare name is compared.
        name = name.substr(0, name.find('@'));
        // Text, data, BSS, weak and read-only symbols all count as exported.
        if (kind == 'T' || kind == 'D' || kind == 'B' || kind == 'W' || kind == 'R')
            exported.insert(name);
    }
    EXPECT_EQ(exported,
              (std::set<std::string>{"CorlaneDecInit", "CorlaneDecode", "CorlaneDecFinish", "CorlaneGetVersion"}));
    const std::string dynamic = command_output("readelf -d '" + lib + "' 2>/dev/null");
    EXPECT_NE(dynamic.find("(SONAME)             Library soname: [libcorlanedec.so.1]"), std::string::npos);
    size_t needed = 0;
    // Counts every (NEEDED) entry. Sanitizer runtimes add their own, so the count and libc are
    // checked only without address or thread sanitizer.
    for (size_t at = dynamic.find("(NEEDED)"); at != std::string::npos; at = dynamic.find("(NEEDED)", at + 1))
        ++needed;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_EQ(needed, 1u);
    EXPECT_NE(dynamic.find("[libc.so.6]"), std::string::npos);
#endif
    EXPECT_EQ(CorlaneGetVersion(), 17031001);
}

TEST(arguments, work_size_null_pointers_and_alignment)
{
    const auto r = encode(768, 6);
    std::vector<uint16_t> out(768 * 6);
    struct arg_case {
        const char* name;
        void (*change)(CorlaneDecParam&);
        int init;
        int decode;
    };
    // Each case changes one argument of a valid setup and gives the expected Init and Decode
    // results; one byte below CORLANEDEC_WORK_SIZE fails, while exactly that size works.
    const arg_case cases[] = {
        {"work 552959", [](CorlaneDecParam& p) { p.workSize = CORLANEDEC_WORK_SIZE - 1; }, -1, -1},
        {"work 552960", [](CorlaneDecParam&) {}, 0, 0},
        {"null work", [](CorlaneDecParam& p) { p.workMemory = nullptr; }, -1, -1},
        {"null data", [](CorlaneDecParam& p) { p.data = nullptr; }, -1, -1},
        {"unaligned work", [](CorlaneDecParam& p) { p.workMemory = static_cast<uint8_t*>(p.workMemory) + 1; }, -1, -1},
    };
    for (const arg_case& c : cases) {
        // Eight spare bytes let the unaligned case shift the pointer by one and still have
        // CORLANEDEC_WORK_SIZE bytes behind it.
        work_memory work(CORLANEDEC_WORK_SIZE + 8);
        CorlaneDecParam p = make_param(work, r.stream);
        p.workSize = CORLANEDEC_WORK_SIZE;
        c.change(p);
        CorlaneDecInfo info{};
        EXPECT_EQ(CorlaneDecInit(&info, &p), c.init) << c.name;
        // Output is set only after Init, so Decode is checked even in cases where Init failed.
        p.output = out.data();
        EXPECT_EQ(CorlaneDecode(&p), c.decode) << c.name;
    }
    work_memory work;
    CorlaneDecParam p = make_param(work, r.stream);
    CorlaneDecInfo info{};
    // Null info or a null param makes Init return -1, and after a valid Init a Decode with no
    // output buffer still fails.
    EXPECT_EQ(CorlaneDecInit(nullptr, &p), -1);
    EXPECT_EQ(CorlaneDecInit(&info, nullptr), -1);
    ASSERT_EQ(CorlaneDecInit(&info, &p), 0);
    EXPECT_EQ(CorlaneDecode(&p), -1) << "null output";
    EXPECT_EQ(CorlaneDecode(nullptr), -1);
    EXPECT_EQ(CorlaneDecFinish(nullptr), -1);
}

TEST(lifecycle, rejected_stream_leaves_info_and_a_later_decode_fails)
{
    auto r = encode(768, 6);
    // Overwrites the first two header bytes so that the header check fails.
    r.stream[0] = 0x53;
    r.stream[1] = 0x49;
    work_memory work;
    CorlaneDecParam p = make_param(work, r.stream);
    CorlaneDecInfo info{};
    // Filling info with a marker pattern shows that a rejected Init writes none of it.
    std::memset(&info, 0x5a, sizeof info);
    const CorlaneDecInfo before = info;
    EXPECT_EQ(CorlaneDecInit(&info, &p), CORLANEDEC_STREAM_ERROR);
    EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
    std::vector<uint16_t> out(768 * 6, 7);
    p.output = out.data();
    // Nothing was set up, so nothing was decoded: an error, never success.
    EXPECT_EQ(CorlaneDecode(&p), CORLANEDEC_STREAM_ERROR);
    // The output keeps its fill value of 7 everywhere.
    EXPECT_EQ(out, std::vector<uint16_t>(768 * 6, 7));
}

TEST(lifecycle, decode_after_finish_or_twice_fails)
{
    const auto r = encode(768, 12);
    work_memory work;
    CorlaneDecParam p = make_param(work, r.stream);
    CorlaneDecInfo info{};
    ASSERT_EQ(CorlaneDecInit(&info, &p), 0);
    std::vector<uint16_t> out(768 * 12);
    p.output = out.data();
    EXPECT_EQ(CorlaneDecode(&p), 0);
    EXPECT_EQ(CorlaneDecode(&p), CORLANEDEC_STREAM_ERROR) << "the data reader is not rewound";
    EXPECT_EQ(CorlaneDecFinish(&p), 0);
    EXPECT_EQ(CorlaneDecode(&p), CORLANEDEC_STREAM_ERROR) << "after finish";
    // A fresh initialisation decodes again.
    ASSERT_EQ(CorlaneDecInit(&info, &p), 0);
    EXPECT_EQ(CorlaneDecode(&p), 0);
}

TEST(lifecycle, finish_zeroes_exactly_the_work_size)
{
    const auto r = encode(768, 6);
    // The 64 spare bytes, filled with 0xa5, show that Finish clears exactly workSize bytes (here
    // CORLANEDEC_WORK_SIZE + 8) and nothing past them; Finish runs without any Init.
    work_memory work(CORLANEDEC_WORK_SIZE + 64);
    auto* bytes = static_cast<uint8_t*>(work.data());
    std::memset(bytes, 0xa5, CORLANEDEC_WORK_SIZE + 64);
    CorlaneDecParam p = make_param(work, r.stream);
    p.workSize = CORLANEDEC_WORK_SIZE + 8;
    EXPECT_EQ(CorlaneDecFinish(&p), 0);
    for (size_t i = 0; i < CORLANEDEC_WORK_SIZE + 8; ++i)
        ASSERT_EQ(bytes[i], 0) << i;
    for (size_t i = CORLANEDEC_WORK_SIZE + 8; i < CORLANEDEC_WORK_SIZE + 64; ++i)
        ASSERT_EQ(bytes[i], 0xa5) << i;
}

TEST(lifecycle, stripe_length_mismatch_fails_and_latches)
{
    auto r = encode(1560, 6);
    r.stream[19] = uint8_t(r.stream[19] + 16); // stripe 0 entry, low byte
    work_memory work;
    CorlaneDecParam p = make_param(work, r.stream);
    CorlaneDecInfo info{};
    // Init still accepts the stream; the mismatch is found only while decoding.
    ASSERT_EQ(CorlaneDecInit(&info, &p), 0);
    std::vector<uint16_t> out(1560 * 6);
    p.output = out.data();
    EXPECT_EQ(CorlaneDecode(&p), CORLANEDEC_STREAM_ERROR);
    // The failure latches, so a repeated Decode fails again.
    EXPECT_EQ(CorlaneDecode(&p), CORLANEDEC_STREAM_ERROR);
}

struct progress_log {
    std::vector<std::pair<int, int>> calls;
    int stop_at = 0;
};

int record_progress(void* user, uint8_t done, uint8_t count)
{
    auto* log = static_cast<progress_log*>(user);
    log->calls.emplace_back(done, count);
    // A nonzero return asks the decoder to stop. A stop_at of 0 never matches, since done values
    // start at 1.
    return done == log->stop_at ? 1 : 0;
}

TEST(progress, called_after_every_stripe_and_aborts)
{
    const int width = 2304, height = 12;
    const auto r = encode(width, height, enc::cfa_bayer, 12);
    struct progress_case {
        int stop_at;
        int result;
        int calls;
        int columns_written;
    };
    // Width 2304 gives three stripes of 768 columns. With no abort, all three are decoded with
    // three calls; stopping at the last still writes every column but reports CORLANEDEC_ABORTED;
    // stopping after the first leaves columns 768 onwards untouched.
    for (const progress_case c : {progress_case{0, 0, 3, width}, progress_case{3, CORLANEDEC_ABORTED, 3, width},
                                  progress_case{1, CORLANEDEC_ABORTED, 1, 768}}) {
        // Reference decode without a progress callback.
        const decode_outcome full = decode_stream(r.stream);
        work_memory work;
        CorlaneDecParam p = make_param(work, r.stream);
        progress_log log;
        log.stop_at = c.stop_at;
        p.progress = record_progress;
        p.userData = &log;
        CorlaneDecInfo info{};
        ASSERT_EQ(CorlaneDecInit(&info, &p), 0);
        // 0xDEAD marks samples the decoder never wrote.
        std::vector<uint16_t> out(size_t(width) * height, 0xDEAD);
        p.output = out.data();
        EXPECT_EQ(CorlaneDecode(&p), c.result) << "stop at " << c.stop_at;
        ASSERT_EQ(int(log.calls.size()), c.calls);
        for (int i = 0; i < c.calls; ++i)
            EXPECT_EQ(log.calls[size_t(i)], std::make_pair(i + 1, 3));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const size_t i = size_t(y) * width + x;
                // In every row, columns of finished stripes match the reference and the rest keep
                // the marker.
                ASSERT_EQ(out[i], x < c.columns_written ? full.mosaic[i] : 0xDEAD) << y << "," << x;
            }
    }
}

TEST(stream, filler_values_and_trailing_bytes_do_not_matter)
{
    const auto mosaic = make_mosaic(1560, 12, 16, 9);
    enc::encode_options o;
    o.bits = 16;
    // Filler bytes set to 0xff and 77 bytes after the stream must not change the decoded mosaic.
    o.filler = 0xff;
    o.trailing_bytes = 77;
    enc::encode_result r;
    std::string error;
    ASSERT_TRUE(enc::encode_stream(mosaic.data(), 1560, 12, o, &r, &error)) << error;
    const decode_outcome d = decode_stream(r.stream);
    ASSERT_EQ(d.decode, 0);
    // The decode equals the source mosaic exactly.
    EXPECT_EQ(d.mosaic, mosaic);
}

TEST(concurrency, separate_work_memories_decode_at_once)
{
    const auto a = encode(1560, 18, enc::cfa_xtrans, 14, 3);
    const auto b = encode(1536, 24, enc::cfa_bayer, 16, 4);
    decode_outcome da, db;
    // Two different streams, an X-Trans and a Bayer one with different sizes and depths, are
    // decoded on two threads at once.
    std::thread ta([&] { da = decode_stream(a.stream); });
    std::thread tb([&] { db = decode_stream(b.stream); });
    ta.join();
    tb.join();
    // Each result is compared with the encoder's own reconstruction, which the decoder must
    // reproduce.
    EXPECT_EQ(da.mosaic, a.reconstructed);
    EXPECT_EQ(db.mosaic, b.reconstructed);
}

} // namespace
