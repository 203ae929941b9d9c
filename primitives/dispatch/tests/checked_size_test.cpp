/*
 * Table tests for the kv size arithmetic. Products, sums and round_up of byte_count saturate at
 * byte_count::saturated instead of wrapping. store writes an int32 only when the count fits.
 * round_up and align_up move values and pointers to the next multiple. Each row pairs an
 * expression with its expected result, and its name or inputs go into the failure message.
 */
#include "primitives/dispatch/checked_size.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using kv::byte_count;

constexpr uint64_t sat = byte_count::saturated;

TEST(ByteCount, SaturatesInsteadOfWrapping)
{
    struct row {
        const char* what;
        byte_count got;
        uint64_t want;
    };
    // Every expression is evaluated while the array is built, so a wrapped result shows up as a
    // wrong value tagged with the row's name.
    const row rows[] = {
        {"small product", byte_count(3) * 5 * 7, 105},
        {"product past 64 bits", byte_count(uint64_t{1} << 40) * (uint64_t{1} << 30), sat},
        {"sum past 64 bits", byte_count(sat - 2) + 5, sat},
        {"saturated plus anything", byte_count(sat) + 0, sat},
        {"round up to 32", byte_count(33).round_up(32), 64},
        {"round up exact", byte_count(64).round_up(32), 64},
        {"round up near the top saturates", byte_count(sat - 30).round_up(32), sat},
        {"round up by 1", byte_count(sat - 30).round_up(1), sat - 30},
        {"round down to 8", byte_count(15).round_down(8), 8},
    };
    for (const row& r : rows)
        EXPECT_EQ(r.got.value(), r.want) << r.what;
}

TEST(ByteCount, StoresAsInt32OrReportsTooLarge)
{
    struct row {
        uint64_t count;
        prim_status status;
        int32_t stored;
    };
    const row rows[] = {
        {0, prim_status_ok, 0},
        {0x7FFFFFFF, prim_status_ok, 0x7FFFFFFF},
        {0x80000000, prim_status_buffer_too_large, 0},
        {sat, prim_status_buffer_too_large, 0},
    };
    for (const row& r : rows) {
        // out starts at -1, so the check below also proves that store writes 0 when it reports
        // buffer_too_large rather than leaving the target alone.
        int32_t out = -1;
        EXPECT_EQ(byte_count(r.count).store(&out), r.status) << r.count;
        EXPECT_EQ(out, r.stored) << r.count;
        // fits_int32 must agree with store on every row, which makes 0x7FFFFFFF the largest count
        // accepted.
        EXPECT_EQ(byte_count(r.count).fits_int32(), r.status == prim_status_ok) << r.count;
    }
}

// Work-area layouts: values to the next multiple, pointers to the next
// aligned address (an aligned one stays).
TEST(WorkAreaLayout, RoundsValuesAndAlignsPointers)
{
    struct value_row {
        int64_t v, m, want;
    };
    for (const value_row& r : {value_row{0, 32, 0}, value_row{1, 32, 32}, value_row{32, 32, 32}, value_row{33, 8, 40},
                               value_row{7, 1, 7}, value_row{int64_t{1} << 40, 64, int64_t{1} << 40}})
        EXPECT_EQ(kv::round_up(r.v, r.m), r.want) << r.v << " to " << r.m;

    // The block is 64-byte aligned, so an offset has the same alignment as its address and want
    // can be written as an offset: offset 17 aligned to 32 lands at block + 32.
    alignas(64) unsigned char block[256];
    struct pointer_row {
        int offset;
        uintptr_t alignment;
        int want;
    };
    for (const pointer_row& r :
         {pointer_row{0, 16, 0}, pointer_row{1, 16, 16}, pointer_row{15, 16, 16}, pointer_row{16, 16, 16},
          pointer_row{17, 32, 32}, pointer_row{33, 64, 64}, pointer_row{5, 1, 5}}) {
        EXPECT_EQ(kv::align_up(block + r.offset, r.alignment), block + r.want) << r.offset << " to " << r.alignment;
        const unsigned char* c = block + r.offset;
        // The same alignment must come out when align_up is given a pointer to const.
        EXPECT_EQ(kv::align_up(c, r.alignment), block + r.want);
    }
}

} // namespace
