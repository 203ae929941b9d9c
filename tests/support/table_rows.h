#pragma once
// The rows of a table that ran and those left out for want of something
// the run lacks (root, to act as a second user; room; access lists where
// the tests make their files), so that a test never passes over a row
// without a word, nor reports Skipped when a row ran:
//
//     kv::test_support::table_rows tally("needs root, to act as another user");
//     for (const row& r : rows) {
//         if (!tally.runs(!r.other_user || root))
//             continue;
//         ...
//     }
//
// When the tally ends (with the test's body) and a row was left out, it
// prints "N of M rows skipped: <reason>" (each reason with its count when
// there are several) and records the counts as the test's properties; when
// no row ran, it skips the test with that line.
#include <map>
#include <string>

namespace kv::test_support {

class table_rows {
public:
    // `reason` is what a row left out by runs(false) lacks.
    explicit table_rows(std::string reason);
    ~table_rows();
    table_rows(const table_rows&) = delete;
    table_rows& operator=(const table_rows&) = delete;

    // Counts one row; true when it runs (`can_run`), false when it is left
    // out, for `reason` when one is given, else for the table's.
    bool runs(bool can_run, const std::string& reason = "");

    // "N of M rows skipped: <reason>", or "" when every row ran.
    std::string summary() const;

private:
    std::string reason_;
    int ran_ = 0;
    std::map<std::string, int> skipped_; // by reason
};

} // namespace kv::test_support
