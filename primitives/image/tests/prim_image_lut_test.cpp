/*
 * Tests the two-phase lookup-table spec. prim_lut_spec_size reports the block size, the caller
 * allocates it with prim_malloc, prim_lut_init fills it from per-channel levels and values, and
 * prim_lut_apply_inplace_u16 maps a one-channel 16-bit image through it. build runs both phases
 * for a one-channel u16 spec, and table_of reads all 65536 entries back by applying the spec to an
 * image that holds every value once. The tests cover sizes, status precedence with untouched
 * outputs, nearest, linear and cubic tables on worked numbers and a double Lagrange reference,
 * apply across widths and alignments with guards, and byte-identical specs at every level.
 */
#include "primitives/image/prim_image_lut.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "primitives/dispatch/prim_memory.h"
#include "primitives/dispatch/testing/prim_level_testing.h"
#include "primitives/image/tests/prim_image_test_support.h"

using prim_image_testing::guarded_image;
using prim_image_testing::load;
using prim_image_testing::store;

namespace {

// Releases blocks with prim_free to match the prim_malloc allocation.
struct block_deleter {
    void operator()(void* p) const { prim_free(p); }
};
using spec_block = std::unique_ptr<unsigned char, block_deleter>;

// A one-channel 16-bit spec built through the two phases.
spec_block build(int32_t interp, std::vector<int32_t> levels, std::vector<int32_t> values,
                 prim_status* status = nullptr)
{
    const int32_t n = static_cast<int32_t>(levels.size());
    int32_t bytes = 0;
    // The size is queried for a u16 type, but prim_lut_init below takes no type argument.
    EXPECT_EQ(prim_lut_spec_size(interp, prim_type_u16, prim_channels_c1, {1, 1}, &n, &bytes), prim_status_ok);
    spec_block spec(static_cast<unsigned char*>(prim_malloc(bytes)));
    const int32_t* v[1] = {values.data()};
    const int32_t* l[1] = {levels.data()};
    const prim_status st = prim_lut_init(interp, prim_channels_c1, {1, 1}, v, l, &n, spec.get());
    // Callers testing failures receive the init status; otherwise init is expected to succeed.
    if (status)
        *status = st;
    else
        EXPECT_EQ(st, prim_status_ok);
    return spec;
}

// Every entry of a spec, read through the apply on a 256 x 256 image.
std::vector<uint16_t> table_of(const void* spec)
{
    // 65536 u16 entries form 256 rows of 512 bytes, and pixel i starts as i, so afterwards img[i]
    // is table entry i.
    std::vector<uint16_t> img(65536);
    for (int i = 0; i < 65536; ++i)
        img[i] = static_cast<uint16_t>(i);
    EXPECT_EQ(prim_lut_apply_inplace_u16(img.data(), 512, {256, 256}, spec), prim_status_ok);
    return img;
}

TEST(PrimLut, SpecSizes)
{
    struct size_case {
        int32_t interp, type, layout;
        std::vector<int32_t> n;
        int32_t want;
    };
    // Expected sizes are compared exactly, so any change to the block layout must update these
    // sums.
    const size_case cases[] = {
        {1, 5, 1, {5}, 8 * 5 + 131072 + 288},
        {1, 7, 3, {2, 3, 4}, 128 + 393216 + 288},
        {1, 5, 9, {2, 2, 2}, 393216 + 288},
        {1, 5, 4, {2, 2, 2, 2}, 524288 + 288},
        {2, 5, 1, {9}, 131072 + 288},
        {6, 5, 3, {9, 9, 9}, 393216 + 288},
        {2, 1, 4, {2, 2, 2, 2}, 1024 + 288},
        {1, 13, 1, {5}, 40 + 288},
        {2, 13, 1, {5}, 64 + 40 - 8 + 288},
        {6, 13, 1, {3}, 64 + 24 - 8 + 288},
        {6, 13, 1, {5}, 64 + 120 - 24 + 288},
        {6, 13, 3, {4, 4, 3}, 128 + 88 - 24 + 288},
        {6, 13, 4, {4, 4, 4, 4}, 128 + 384 - 96 + 288},
    };
    for (const auto& c : cases) {
        int32_t got = -1;
        EXPECT_EQ(prim_lut_spec_size(c.interp, c.type, c.layout, {1, 1}, c.n.data(), &got), prim_status_ok);
        EXPECT_EQ(got, c.want) << c.interp << " " << c.type << " " << c.layout;
    }
}

TEST(PrimLut, StatusOrder)
{
    int32_t n2[4] = {2, 2, 2, 2}, n1[4] = {2, 1, 2, 2}, out = 7;
    // Interpolation 3 fails before any pointer is examined.
    EXPECT_EQ(prim_lut_spec_size(3, 5, 1, {0, 0}, nullptr, nullptr), prim_status_bad_interpolation);
    EXPECT_EQ(prim_lut_spec_size(2, 5, 1, {0, 0}, nullptr, &out), prim_status_null_pointer);
    EXPECT_EQ(prim_lut_spec_size(2, 5, 1, {0, 0}, n2, &out), prim_status_bad_size);
    // The second level count is 1 with three channels, so lut_levels is reported before the bad
    // type 99 is seen.
    EXPECT_EQ(prim_lut_spec_size(2, 99, 3, {1, 1}, n1, &out), prim_status_lut_levels);
    // Layout 2 gives channel_error before the type is checked; type 99 alone comes last, as
    // bad_data_type.
    EXPECT_EQ(prim_lut_spec_size(2, 99, 2, {1, 1}, n2, &out), prim_status_channel_error);
    EXPECT_EQ(prim_lut_spec_size(2, 99, 1, {1, 1}, n2, &out), prim_status_bad_data_type);
    // out keeps its 7 through every failure.
    EXPECT_EQ(out, 7);
    int32_t huge = 0x10000000;
    EXPECT_EQ(prim_lut_spec_size(1, 5, 1, {1, 1}, &huge, &out), prim_status_lut_levels);

    spec_block block(static_cast<unsigned char*>(prim_malloc(393216 + 288)));
    unsigned char* spec = block.get();
    const int32_t lv[2] = {0, 100}, vv[2] = {5, 6}, bad_lv[2] = {0, 70000}, neg_lv[2] = {-1, 10};
    const int32_t* v[4] = {vv, vv, vv, vv};
    const int32_t* l[4] = {lv, lv, lv, lv};
    const int32_t* l_null[4] = {lv, nullptr, lv, lv};
    const int32_t* l_bad[1] = {bad_lv};
    const int32_t* l_neg[1] = {neg_lv};
    // A sentinel byte; after all the failing init calls it must still read 0x77.
    spec[0] = 0x77;
    EXPECT_EQ(prim_lut_init(7, 1, {0, 0}, nullptr, nullptr, nullptr, nullptr), prim_status_bad_interpolation);
    EXPECT_EQ(prim_lut_init(2, 1, {0, 1}, nullptr, nullptr, nullptr, nullptr), prim_status_bad_size);
    EXPECT_EQ(prim_lut_init(2, 1, {1, 1}, v, l, n2, nullptr), prim_status_null_pointer);
    EXPECT_EQ(prim_lut_init(2, 3, {1, 1}, v, l_null, n2, spec), prim_status_null_pointer);
    // n1 + 1 starts with a count of 1, which is rejected as lut_levels.
    EXPECT_EQ(prim_lut_init(2, 1, {1, 1}, v, l, n1 + 1, spec), prim_status_lut_levels);
    EXPECT_EQ(prim_lut_init(2, 5, {1, 1}, v, l, n2, spec), prim_status_channel_error);
    // Levels outside the table and a misaligned block would write past it.
    EXPECT_EQ(prim_lut_init(2, 1, {1, 1}, v, l_bad, n2, spec), prim_status_lut_levels);
    EXPECT_EQ(prim_lut_init(2, 1, {1, 1}, v, l_neg, n2, spec), prim_status_lut_levels);
    // Shifting the block by 8 bytes makes it misaligned, which is reported as bad_arg.
    EXPECT_EQ(prim_lut_init(2, 1, {1, 1}, v, l, n2, spec + 8), prim_status_bad_arg);
    EXPECT_EQ(spec[0], 0x77);

    uint16_t img[4] = {1, 2, 3, 4};
    EXPECT_EQ(prim_lut_apply_inplace_u16(nullptr, 0, {0, 0}, spec), prim_status_null_pointer);
    EXPECT_EQ(prim_lut_apply_inplace_u16(img, 0, {0, 5}, spec), prim_status_bad_step);
    EXPECT_EQ(prim_lut_apply_inplace_u16(img, 8, {0, 5}, spec), prim_status_bad_size);
    // The block holds no successfully built spec at this point, and apply reports bad_arg.
    EXPECT_EQ(prim_lut_apply_inplace_u16(img, 8, {4, 1}, spec), prim_status_bad_arg);
    // A three-channel spec is refused by the one-channel apply.
    ASSERT_EQ(prim_lut_init(2, 3, {1, 1}, v, l, n2, spec), prim_status_ok);
    EXPECT_EQ(prim_lut_apply_inplace_u16(img, 8, {4, 1}, spec), prim_status_bad_arg);
    // No failing apply changed the image.
    EXPECT_EQ(img[0], 1);
}

TEST(PrimLut, LinearTables)
{
    {
        auto spec = build(2, {0, 65535}, {0, 32767});
        const auto t = table_of(spec.get());
        // The last level is exclusive: 65534 gets the end value 32767, while 65535 itself is left
        // as it was.
        EXPECT_EQ(t[65534], 32767);
        EXPECT_EQ(t[65535], 65535);
        EXPECT_EQ(t[0], 0);
    }
    {
        auto spec = build(2, {1000, 2000}, {0, 1000});
        const auto t = table_of(spec.get());
        // Entries below the first level and at or above the last are the identity; 1500 is
        // halfway, giving 500.
        EXPECT_EQ(t[999], 999);
        EXPECT_EQ(t[1000], 0);
        EXPECT_EQ(t[1500], 500);
        EXPECT_EQ(t[1999], 999);
        EXPECT_EQ(t[2000], 2000);
        EXPECT_EQ(t[65535], 65535);
    }
    {
        // Values outside 0..65535 are clamped.
        auto spec = build(2, {0, 10, 20}, {-500, 70000, 5});
        const auto t = table_of(spec.get());
        EXPECT_EQ(t[0], 0);
        EXPECT_EQ(t[10], 65535);
        // The slope from 70000 to 5 over 10 steps is -6999.5, so t[19] = 70000 - 62995.5 + 0.5 =
        // 7005.
        EXPECT_EQ(t[19], 7005); // 70000 - 9 * 6999.5 + 0.5
    }
    {
        // The empty interval [10, 10) is skipped.
        auto spec = build(2, {10, 10, 20}, {5, 6, 7});
        const auto t = table_of(spec.get());
        EXPECT_EQ(t[9], 9);
        EXPECT_EQ(t[10], 6);
        EXPECT_EQ(t[14], 6); // trunc(6 + 0.4 + 0.5)
        EXPECT_EQ(t[19], 7); // trunc(6 + 0.9 + 0.5)
        EXPECT_EQ(t[20], 20);
    }
}

TEST(PrimLut, NearestSearchAndTableAgree)
{
    // [100, 200) maps to 7 and [200, 300) to 8; 300 and above, and below 100, are unchanged, so
    // the value 9 never appears.
    auto spec = build(1, {100, 200, 300}, {7, 8, 9});
    struct probe {
        uint16_t in, out;
    };
    const probe probes[] = {{150, 7}, {250, 8}, {300, 300}, {99, 99}, {100, 7}, {200, 8}};
    // Two image sizes, each of which must give the same mapping.
    for (int side : {10, 100}) {
        std::vector<uint16_t> img(static_cast<size_t>(side) * side);
        for (size_t i = 0; i < img.size(); ++i)
            img[i] = probes[i % 6].in;
        ASSERT_EQ(prim_lut_apply_inplace_u16(img.data(), side * 2, {side, side}, spec.get()), prim_status_ok);
        for (size_t i = 0; i < img.size(); ++i)
            ASSERT_EQ(img[i], probes[i % 6].out) << side << " " << i;
    }
}

// Lagrange through the four points, evaluated in double.
double lagrange(const double* x, const double* y, double t)
{
    // Sums each y[i] times the product of (t - x[j]) / (x[i] - x[j]) over the other three points.
    double s = 0;
    for (int i = 0; i < 4; ++i) {
        double w = y[i];
        for (int j = 0; j < 4; ++j)
            if (j != i)
                w *= (t - x[j]) / (x[i] - x[j]);
        s += w;
    }
    return s;
}

// The cubic table against a double reference: each entry is the reference
// + 0.5 truncated and clamped, except that an entry may differ by one where
// the reference lies within 1e-6 of an integer (the two evaluations round
// differently there).
TEST(PrimLut, CubicAgainstDoubleReference)
{
    const std::vector<int32_t> L = {0, 5000, 12000, 30000, 41000, 65000};
    const std::vector<int32_t> V = {0, 9000, 15000, 47000, 40000, 65535};
    auto spec = build(6, L, V);
    const auto t = table_of(spec.get());
    const int64_t n = static_cast<int64_t>(L.size());
    int near_boundary = 0;
    for (int64_t i = 0; i + 1 < n; ++i) {
        // Picks four consecutive levels starting one before interval i, clamped to [0, n - 4].
        // With n = 6: i = 0 gives 0, i = 2 gives 1, i = 4 gives min(3, 2) = 2.
        const int64_t m = std::min(std::max<int64_t>(i - 1, 0), n - 4);
        double xs[4], ys[4];
        for (int k = 0; k < 4; ++k) {
            xs[k] = L[m + k];
            ys[k] = V[m + k];
        }
        for (int64_t x = L[i]; x < L[i + 1]; ++x) {
            // Adding 0.5 and truncating after clamping rounds halves up for the non-negative
            // clamped value.
            const double r = lagrange(xs, ys, double(x)) + 0.5;
            const double c = std::min(std::max(r, 0.0), 65535.0);
            const int want = static_cast<int>(c);
            if (std::fabs(c - std::round(c)) < 1e-6 && t[x] != want) {
                EXPECT_LE(std::abs(int(t[x]) - want), 1);
                ++near_boundary;
                continue;
            }
            ASSERT_EQ(t[x], want) << "entry " << x;
        }
    }
    // Off-by-one entries must stay rare.
    EXPECT_LT(near_boundary, 20);
    // The last level maps to itself, as in the linear tables.
    EXPECT_EQ(t[65000], 65000);
    // Fewer than four levels: the linear rule.
    auto cubic3 = build(6, {1000, 2000, 3000}, {0, 1000, 3000});
    auto linear3 = build(2, {1000, 2000, 3000}, {0, 1000, 3000});
    EXPECT_EQ(table_of(cubic3.get()), table_of(linear3.get()));
    // A repeated level among the four points falls back to the linear rule.
    auto repeated = build(6, {10, 10, 20, 30}, {0, 100, 200, 300});
    const auto tr = table_of(repeated.get());
    // The interval [10, 20) runs from 100 to 200, so 15 gives 150.
    EXPECT_EQ(tr[15], 150);
}

TEST(PrimLut, ApplyRowsWithGuardsAtEveryLevel)
{
    // An inverting table, where v maps to 65535 - v; 65535 is the last level and stays 65535.
    auto spec = build(2, {0, 65535}, {65535, 0});
    for (int width : {1, 7, 8, 9, 33})
        for (int offset = 0; offset < 64; offset += 2) {
            guarded_image src(width * 2, 3, offset);
            src.fill(static_cast<uint32_t>(width + offset));
            prim_expect_same_at_every_level([&] {
                guarded_image img = src;
                EXPECT_EQ(prim_lut_apply_inplace_u16(img.as<uint16_t>(), img.step(), {width, 3}, spec.get()),
                          prim_status_ok);
                for (int y = 0; y < 3; ++y)
                    for (int x = 0; x < width; ++x) {
                        const int v = load<uint16_t>(src.row(y) + 2 * x);
                        const int want = v == 65535 ? 65535 : 65535 - v;
                        EXPECT_NEAR(load<uint16_t>(img.row(y) + 2 * x), want, 1);
                    }
                EXPECT_TRUE(img.guards_intact());
                return img.rows_bytes();
            });
        }
}

// The spec size and the built spec (its table included) are the same bytes
// at every level, for each interpolation; the spec is built in one block, so
// even the pointers it holds into itself agree.
TEST(PrimLut, SpecSameAtEveryLevel)
{
    const std::vector<int32_t> levels = {0, 1000, 20000, 40000, 65535};
    const std::vector<int32_t> values = {0, 3000, 18000, 61000, 65535};
    const int32_t n = static_cast<int32_t>(levels.size());
    for (int32_t interp : {prim_interp_nearest, prim_interp_linear, prim_interp_cubic}) {
        int32_t bytes = 0;
        ASSERT_EQ(prim_lut_spec_size(interp, prim_type_u16, prim_channels_c1, {1, 1}, &n, &bytes), prim_status_ok);
        spec_block spec(static_cast<unsigned char*>(prim_malloc(bytes)));
        prim_expect_same_at_every_level([&] {
            int32_t size = 0;
            const prim_status sst = prim_lut_spec_size(interp, prim_type_u16, prim_channels_c1, {1, 1}, &n, &size);
            // Zeroing first makes any bytes init leaves alone identical across levels.
            std::memset(spec.get(), 0, static_cast<size_t>(bytes));
            const int32_t* v[1] = {values.data()};
            const int32_t* l[1] = {levels.data()};
            const prim_status ist = prim_lut_init(interp, prim_channels_c1, {1, 1}, v, l, &n, spec.get());
            // The returned value covers both statuses, the reported size and the whole block.
            return prim_bytes(sst, size, ist, std::vector<unsigned char>(spec.get(), spec.get() + bytes));
        });
    }
}

} // namespace
