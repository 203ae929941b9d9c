/*
 * Counts each row as run or not run, keeping the not-run ones by reason; when destroyed, it prints
 * one tally line and records the not-run total as a test property.
 */
#include "tests/support/row_count.h"

#include <gtest/gtest.h>

#include <iostream>

namespace kv::test_support {

row_count::row_count(std::string table) : table_(std::move(table)) { }

row_count::~row_count()
{
    const int left_out = not_run();
    std::string line =
        "[ ROWS     ] " + table_ + ": " + std::to_string(ran_) + " of " + std::to_string(ran_ + left_out) + " rows ran";
    // Reasons come in the map's sorted order: 6 ran and 5 "need root" print "6 of 11 rows ran; 5
    // not run: need root".
    for (const auto& [why, n] : not_run_)
        line += "; " + std::to_string(n) + " not run: " + why;
    std::cout << line << std::endl;
    ::testing::Test::RecordProperty("rows_not_run", left_out);
}

bool row_count::runs(bool can, const std::string& why_not)
{
    if (can)
        ++ran_;
    else
        ++not_run_[why_not];
    return can;
}

int row_count::not_run() const
{
    int n = 0;
    for (const auto& entry : not_run_)
        n += entry.second;
    return n;
}

} // namespace kv::test_support
