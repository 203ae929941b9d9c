/*
 * Tallies rows through runs(), filing each skipped row under its given reason or else the table's
 * own. The destructor prints and records summary()'s line, and skips the test when no row ran.
 */
#include "tests/support/table_rows.h"

#include <gtest/gtest.h>

#include <iostream>
#include <utility>

namespace kv::test_support {

table_rows::table_rows(std::string reason) : reason_(std::move(reason)) { }

bool table_rows::runs(bool can_run, const std::string& reason)
{
    if (can_run)
        ++ran_;
    else
        ++skipped_[reason.empty() ? reason_ : reason];
    return can_run;
}

std::string table_rows::summary() const
{
    int skipped = 0;
    for (const auto& [reason, count] : skipped_)
        skipped += count;
    if (skipped == 0)
        return "";
    std::string line = std::to_string(skipped) + " of " + std::to_string(ran_ + skipped) + " rows skipped: ";
    bool first = true;
    for (const auto& [reason, count] : skipped_) {
        line += (first ? "" : "; ") + reason;
        // A count per reason appears only when there are several reasons: 2 of 5 left out for one
        // reason give "2 of 5 rows skipped: needs root".
        if (skipped_.size() > 1)
            line += " (" + std::to_string(count) + ")";
        first = false;
    }
    return line;
}

table_rows::~table_rows()
{
    const std::string line = summary();
    // When every row ran, nothing is printed or recorded.
    if (line.empty())
        return;
    std::cout << "[ ROWS     ] " << line << std::endl;
    ::testing::Test::RecordProperty("rows_run", ran_);
    ::testing::Test::RecordProperty("rows_skipped", line);
    if (ran_ == 0)
        [&] { GTEST_SKIP() << line; }();
}

} // namespace kv::test_support
