/*
 * Tests speckle marking on float images against a breadth-first reference. Pixels join when they
 * are 4-connected, neither is the marker, and their values differ by at most the tolerance; every
 * component of at most `max_size` pixels is overwritten with the marker. `mark` is the shared
 * path: it asks for the buffer size, passes an unaligned buffer, and then checks that the guard
 * bytes and the plane's margin are unchanged. Further tests cover hand-drawn pictures, argument
 * checks, buffer-size overflow, and identical bytes at every dispatch level.
 */
#include "primitives/filters/prim_filter_speckle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <vector>

#include "primitives/dispatch/testing/prim_level_testing.h"
#include "primitives/filters/tests/prim_filter_test_support.h"

using namespace prim_filter_testing;

namespace {

// Components by breadth-first search over the values before marking.
std::vector<float> reference(const std::vector<float>& v, int32_t w, int32_t h, int32_t max_size, float marker,
                             float max_diff)
{
    // `comp` holds each pixel's component id, or -1 while unvisited. Marker pixels keep -1 for
    // good. `sizes[id]` is the pixel count of component `id`.
    std::vector<int32_t> comp(v.size(), -1);
    std::vector<int64_t> sizes;
    for (int32_t start = 0; start < w * h; ++start) {
        // A marker pixel never starts or joins a component, so it passes through unchanged. A NaN
        // is not equal to the marker, so it does start one.
        if (comp[size_t(start)] >= 0 || v[size_t(start)] == marker)
            continue;
        const int32_t id = int32_t(sizes.size());
        std::deque<int32_t> todo{start};
        comp[size_t(start)] = id;
        int64_t count = 0;
        while (!todo.empty()) {
            const int32_t p = todo.front();
            todo.pop_front();
            ++count;
            const int32_t x = p % w, y = p / w;
            // Only the four edge neighbours are tried, so two pixels touching at a corner never
            // join.
            const int32_t nb[4][2] = {{x + 1, y}, {x - 1, y}, {x, y - 1}, {x, y + 1}};
            for (const auto& n : nb) {
                if (n[0] < 0 || n[0] >= w || n[1] < 0 || n[1] >= h)
                    continue;
                const int32_t q = n[1] * w + n[0];
                if (comp[size_t(q)] >= 0 || v[size_t(q)] == marker)
                    continue;
                // The test is written as a negated `<=` so that any NaN difference fails it. A NaN
                // pixel therefore forms a component of size 1. Joining is judged pair by pair, so
                // the chain 0.50, 0.51, 0.52, 0.53 becomes one component even though its ends
                // differ by 0.03.
                if (!(std::fabs(v[size_t(p)] - v[size_t(q)]) <= max_diff))
                    continue;
                comp[size_t(q)] = id;
                todo.push_back(q);
            }
        }
        sizes.push_back(count);
    }
    std::vector<float> out = v;
    for (size_t i = 0; i < v.size(); ++i)
        if (comp[i] >= 0 && sizes[size_t(comp[i])] <= max_size)
            out[i] = marker;
    return out;
}

std::vector<float> mark(plane& p, int32_t max_size, float marker, float max_diff)
{
    int32_t n = 0;
    // The buffer size is queried for this plane's size as one f32 channel.
    EXPECT_EQ(prim_mark_speckles_buffer_size({p.width(), p.height()}, prim_type_f32, 1, &n), prim_status_ok);
    // An unaligned buffer start: the marking aligns it itself.
    guarded_buffer buf(n + 3);
    // This copy is kept so the margin can be compared bit for bit after the call.
    const plane before = p;
    EXPECT_EQ(prim_mark_speckles_f32(p.image(), p.step(), {p.width(), p.height()}, max_size, 1, buf.data() + 3, marker,
                                     max_diff),
              prim_status_ok);
    EXPECT_TRUE(buf.guards_intact());
    expect_outside_unchanged(p, before);
    return p.image_values();
}

// The comparison is by bit pattern, so a NaN matches a NaN with the same bits and -0 does not
// match +0. Only the first mismatch is reported.
void expect_same_bits(const std::vector<float>& got, const std::vector<float>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
        if (bits(got[i]) != bits(want[i])) {
            ADD_FAILURE() << "pixel " << i << " " << got[i] << " want " << want[i];
            return;
        }
}

TEST(PrimMarkSpeckles, MatchesConnectedComponents)
{
    const prim_size sizes[] = {{1, 1}, {1, 9}, {9, 1}, {6, 5}, {31, 17}, {64, 40}};
    uint32_t seed = 7;
    for (prim_size s : sizes)
        for (int32_t max_size : {0, 1, 3, 7, 1000})
            for (int32_t levels : {3, 6, 40}) {
                SCOPED_TRACE(testing::Message()
                             << s.width << "x" << s.height << " max " << max_size << " levels " << levels);
                plane p(s.width, s.height, 1);
                // `++seed` gives every size, `max_size` and level combination its own values.
                lcg g(++seed);
                for (int32_t y = 0; y < s.height; ++y)
                    for (int32_t x = 0; x < s.width; ++x) {
                        // Steps of 0.01 against a tolerance of 0.015: neighbours
                        // one level apart join; some markers and NaNs besides.
                        const uint32_t r = g.next();
                        float v = float(r % uint32_t(levels)) * 0.01f;
                        // The NaN test runs second, so a value that is a multiple of both 97 and
                        // 89 ends up NaN.
                        if (r % 97 == 0)
                            v = 2.0f;
                        if (r % 89 == 0)
                            v = std::numeric_limits<float>::quiet_NaN();
                        p.at(y, x) = v;
                    }
                // The reference reads the values before marking, because `mark` rewrites `p` in
                // place.
                const std::vector<float> want = reference(p.image_values(), s.width, s.height, max_size, 2.0f, 0.015f);
                expect_same_bits(mark(p, max_size, 2.0f, 0.015f), want);
            }
}

// Small pictures: '.' 0, 'a' 0.5, 'b' 0.51, 'c' 0.52, 'd' 0.53 (each within
// the tolerance of the next),
// 'M' the marker, 'N' NaN.
struct picture_case {
    const char* what;
    int32_t w;
    // The picture is read row by row, `w` pixels to a row; the height is its length divided by
    // `w`.
    const char* in;
    int32_t max_size;
    const char* want; // 'M' where the result is the marker, else as in
};

TEST(PrimMarkSpeckles, WorkedCases)
{
    // Worked example, "marker splits a region", width 5: the row "aaMaa" gives two separate 'a'
    // pairs of size 2, and both are marked since 2 <= 2. The row of '.' below has 5 pixels, which
    // is more than 2, so it stays.
    const picture_case cases[] = {
        {"all markers", 3, "MMMMMM", 7, "MMMMMM"},
        {"lone pixel", 3, "....a....", 1, "....M...."},
        {"lone pixel, size 0", 3, "....a....", 0, "....a...."},
        {"region of exactly max", 4, "aaa.a...........", 4, "MMM.M..........."},
        {"one more than max", 4, "aaa.aa..........", 4, "aaa.aa.........."},
        {"diagonal pixels apart", 3, "a...a....", 1, "M...M...."},
        {"chain of small steps", 5, "abcd......", 4, "MMMM......"},
        {"NaN alone", 3, "...N.....", 1, "...M....."},
        {"marker splits a region", 5, "aaMaa.....", 2, "MMMMM....."},
    };
    for (const picture_case& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t n = int32_t(std::strlen(c.in)), h = n / c.w;
        plane p(c.w, h, 1);
        // The picture then overwrites the image, so only the one-pixel margin keeps these values
        // in [5, 6). `expect_outside_unchanged` checks them.
        p.fill(1, 5.0f, 1.0f); // margin values far from the picture
        auto value = [](char ch) {
            switch (ch) {
            case 'a':
                return 0.5f;
            case 'b':
                return 0.51f;
            case 'c':
                return 0.52f;
            case 'd':
                return 0.53f;
            case 'M':
                return 2.0f;
            case 'N':
                return std::numeric_limits<float>::quiet_NaN();
            default:
                return 0.0f;
            }
        };
        for (int32_t i = 0; i < n; ++i)
            p.at(i / c.w, i % c.w) = value(c.in[i]);
        const std::vector<float> got = mark(p, c.max_size, 2.0f, 0.015f);
        for (int32_t i = 0; i < n; ++i) {
            const float want = value(c.want[i]);
            EXPECT_EQ(bits(got[size_t(i)]), bits(want)) << "pixel " << i;
        }
    }
}

TEST(PrimMarkSpeckles, ChecksAndSizes)
{
    float img[4] = {1, 2, 3, 4};
    uint8_t buf[256];
    EXPECT_EQ(prim_mark_speckles_f32(nullptr, 8, {2, 2}, 7, 1, buf, 2, 0.1f), prim_status_null_pointer);
    EXPECT_EQ(prim_mark_speckles_f32(img, 8, {2, 2}, 7, 1, nullptr, 2, 0.1f), prim_status_null_pointer);
    EXPECT_EQ(prim_mark_speckles_f32(img, 8, {2, 0}, 7, 1, buf, 2, 0.1f), prim_status_bad_size);
    EXPECT_EQ(prim_mark_speckles_f32(img, 8, {2, 2}, 7, 2, buf, 2, 0.1f), prim_status_bad_norm);
    // None of the rejected calls above writes the image.
    EXPECT_EQ(img[0], 1.0f);

    int32_t n = 5;
    EXPECT_EQ(prim_mark_speckles_buffer_size({2, 2}, 13, 1, nullptr), prim_status_null_pointer);
    EXPECT_EQ(prim_mark_speckles_buffer_size({0, 2}, 13, 1, &n), prim_status_bad_size);
    EXPECT_EQ(prim_mark_speckles_buffer_size({2, 2}, 2, 1, &n), prim_status_bad_data_type);
    EXPECT_EQ(prim_mark_speckles_buffer_size({2, 2}, 13, 3, &n), prim_status_channel_count);
    // Every accepted type code gives the same size: 13 bytes a pixel plus 64. For 100 x 30 that is
    // 39064.
    for (int32_t type : {1, 5, 7, 13}) {
        EXPECT_EQ(prim_mark_speckles_buffer_size({100, 30}, type, 1, &n), prim_status_ok);
        EXPECT_EQ(n, 100 * 30 * 13 + 64);
    }
    // 13 bytes a pixel past 2^31 - 1: refused instead of wrapped.
    EXPECT_EQ(prim_mark_speckles_buffer_size({16384, 10082}, 13, 1, &n), prim_status_ok);
    EXPECT_EQ(n, 16384 * 10082 * 13 + 64);
    EXPECT_EQ(prim_mark_speckles_buffer_size({16384, 10083}, 13, 1, &n), prim_status_buffer_too_large);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(prim_mark_speckles_buffer_size({65536, 65536}, 13, 1, &n), prim_status_buffer_too_large);
    EXPECT_EQ(prim_mark_speckles_buffer_size({INT32_MAX, INT32_MAX}, 13, 1, &n), prim_status_buffer_too_large);
}

TEST(PrimMarkSpeckles, EveryLevelGivesTheSameBytes)
{
    prim_expect_same_at_every_level([&] {
        // Each call builds a fresh plane, so every run starts from the same input. Six levels in
        // steps of 0.01 let many neighbours join under the 0.015 tolerance.
        plane p(97, 41, 1);
        p.fill(3, 0.0f, 0.06f, 6);
        return prim_bytes(mark(p, 7, 2.0f, 0.015f));
    });
}

} // namespace
