/*
 * Tests the uniform random generators for s16 and float output. It checks the reported state size,
 * null-pointer errors, and fixed sequences for seed 0 that do not depend on how a request is split
 * across calls. It also checks equal and reversed bounds, and that a state initialised for one
 * type is refused by the other with -13 and left unchanged. Equal initialisation must give equal
 * sequences.
 */
#include "primitives/vector/prim_vec_rand.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(PrimVecRand, StateSizes)
{
    int32_t size = 0;
    EXPECT_EQ(prim_vec_rand_uniform_state_size_s16(&size), 0);
    // Both output types report the same 56-byte state.
    EXPECT_EQ(size, 56);
    size = 0;
    EXPECT_EQ(prim_vec_rand_uniform_state_size_f32(&size), 0);
    EXPECT_EQ(size, 56);
    EXPECT_EQ(prim_vec_rand_uniform_state_size_s16(nullptr), -8);
    EXPECT_EQ(prim_vec_rand_uniform_init_s16(nullptr, 0, 1, 0), -8);
    EXPECT_EQ(prim_vec_rand_uniform_init_f32(nullptr, 0, 1, 0), -8);
}

TEST(PrimVecRand, WorkedValuesAcrossCallSplits)
{
    const std::vector<int16_t> want{1, 133, 217, 413, 361, 759, 844, 242, 784};
    // Each split sums to 9; since the state carries over between calls, all three must give the
    // same nine values.
    const std::vector<std::vector<int32_t>> splits{{9}, {4, 5}, {1, 1, 7}};
    for (const auto& split : splits) {
        prim_vec_rand_state st;
        ASSERT_EQ(prim_vec_rand_uniform_init_s16(&st, 0, 1024, 0), 0);
        std::vector<int16_t> got(9);
        int32_t at = 0;
        for (int32_t n : split) {
            ASSERT_EQ(prim_vec_rand_uniform_s16(got.data() + at, n, &st), 0);
            at += n;
        }
        EXPECT_EQ(got, want);
    }
    // The first lcg values and the first v of the sequence.
    prim_vec_rand_state st;
    prim_vec_rand_uniform_init_s16(&st, 0, 1024, 0);
    int16_t one;
    // After each one-element draw the state's lcg field holds these values, and x0 + lcg, wrapped
    // to int32, gives v.
    const uint32_t lcg[3] = {2061989128u, 3720418011u, 2967153618u};
    const int32_t v[3] = {-2143376656, -1588453546, -1238212167};
    for (int i = 0; i < 3; ++i) {
        prim_vec_rand_uniform_s16(&one, 1, &st);
        EXPECT_EQ(st.lcg, lcg[i]);
        EXPECT_EQ(static_cast<int32_t>(st.x0 + st.lcg), v[i]);
    }
}

TEST(PrimVecRand, FloatWorkedValues)
{
    prim_vec_rand_state st;
    ASSERT_EQ(prim_vec_rand_uniform_init_f32(&st, 0.0f, 1.0f, 0), 0);
    float got[5];
    ASSERT_EQ(prim_vec_rand_uniform_f32(got, 5, &st), 0);
    const float want[5] = {0.0009562336f, 0.13015933f, 0.21170627f, 0.403176f, 0.35294673f};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(got[i], want[i]) << i;
}

TEST(PrimVecRand, BoundsAndErrors)
{
    prim_vec_rand_state s16, f32, copy;
    // Equal bounds leave only one possible value.
    prim_vec_rand_uniform_init_s16(&s16, 7, 7, 99);
    std::vector<int16_t> same(20);
    ASSERT_EQ(prim_vec_rand_uniform_s16(same.data(), 20, &s16), 0);
    for (int16_t x : same)
        EXPECT_EQ(x, 7);

    // The bounds work in either order: every value stays within [-100, 100].
    prim_vec_rand_uniform_init_s16(&s16, 100, -100, 5); // low above high
    std::vector<int16_t> rev(200);
    ASSERT_EQ(prim_vec_rand_uniform_s16(rev.data(), 200, &s16), 0);
    for (int16_t x : rev) {
        EXPECT_GE(x, -100);
        EXPECT_LE(x, 100);
    }

    prim_vec_rand_uniform_init_f32(&f32, -1.0f, 1.0f, 1);
    copy = f32;
    int16_t out[2] = {3, 3};
    float fout[2] = {3, 3};
    // Each generator refuses a state initialised for the other type, with -13.
    EXPECT_EQ(prim_vec_rand_uniform_s16(out, 2, &f32), -13);
    EXPECT_EQ(prim_vec_rand_uniform_f32(fout, 2, &s16), -13);
    EXPECT_EQ(prim_vec_rand_uniform_f32(nullptr, 2, &f32), -8);
    EXPECT_EQ(prim_vec_rand_uniform_f32(fout, 2, nullptr), -8);
    EXPECT_EQ(prim_vec_rand_uniform_f32(fout, 0, &f32), -6);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(fout[0], 3.0f);
    // None of the failing calls changed the float state's bytes, and the sentinel outputs kept 3.
    EXPECT_EQ(0, std::memcmp(&copy, &f32, sizeof copy));

    // Two states initialised alike give the same sequence.
    prim_vec_rand_state a, b;
    prim_vec_rand_uniform_init_f32(&a, 2.0f, 3.0f, 42);
    prim_vec_rand_uniform_init_f32(&b, 2.0f, 3.0f, 42);
    std::vector<float> xa(33), xb(33);
    prim_vec_rand_uniform_f32(xa.data(), 33, &a);
    prim_vec_rand_uniform_f32(xb.data(), 33, &b);
    EXPECT_EQ(xa, xb);
    for (float x : xa) {
        EXPECT_GE(x, 2.0f);
        EXPECT_LE(x, 3.0f);
    }
}

} // namespace
