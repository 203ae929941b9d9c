/*
 * Exercises plane_view over a caller-owned buffer: checked() and the unchecked constructor's
 * valid() must agree on which pointer, size and byte-step combinations fit. Row addressing must
 * advance by the byte step, not by the width.
 */
#include "primitives/image/prim_plane_view.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using kv::plane_view;

namespace {

TEST(PlaneView, CheckedConstructionRefusesWhatDoesNotFit)
{
    uint16_t samples[64] = {};
    struct row {
        const char* what;
        uint16_t* data;
        uint64_t w, h;
        int64_t step;
        bool ok;
    };
    // With 2 pixels of 3 uint16_t samples a packed row is 12 bytes, so a step of 10 is too short
    // and 13 splits a sample; a null pointer passes only when the image is empty.
    const row rows[] = {
        {"packed rows", samples, 2, 3, 12, true},
        {"padded rows", samples, 2, 3, 16, true},
        {"step shorter than a row", samples, 2, 3, 10, false},
        {"step not a whole sample", samples, 2, 3, 13, false},
        {"negative step", samples, 2, 3, -12, false},
        {"no pointer", nullptr, 2, 3, 12, false},
        {"empty image without pointer", nullptr, 0, 3, 0, true},
        {"row bytes overflow", samples, UINT64_MAX / 2, 1, INT64_MAX, false},
        {"height x step overflow", samples, 1, UINT64_MAX / 4, 6, false},
    };
    for (const row& r : rows) {
        const auto v = plane_view<uint16_t, 3>::checked(r.data, r.w, r.h, r.step);
        EXPECT_EQ(v.has_value(), r.ok) << r.what;
        EXPECT_EQ((plane_view<uint16_t, 3>{r.data, r.w, r.h, r.step}.valid()), r.ok) << r.what;
    }
}

TEST(PlaneView, RowsFollowTheByteStep)
{
    std::vector<float> store(5 * 4, 0.0f); // 3 pixels of 4 floats' step, 5 rows
    // A 16-byte step gives each 3-float row one float of padding, so element 2 of row y sits at
    // store[y * 4 + 2].
    const auto v = plane_view<float>::checked(store.data(), 3, 5, 16);
    ASSERT_TRUE(v);
    for (uint64_t y = 0; y < 5; ++y)
        v->row(y)[2] = float(y);
    for (uint64_t y = 0; y < 5; ++y)
        EXPECT_EQ(store[y * 4 + 2], float(y));
    const plane_view<const float> read = *v;
    EXPECT_EQ(read.row(4)[2], 4.0f);
    // Two steps of -16 bytes from row 2 land on row 0, the view's base.
    EXPECT_EQ(kv::row_of(read.row(2), -16, 2), read.data);
}

} // namespace
