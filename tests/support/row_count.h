#pragma once
// The rows of a test's table that cannot run here (those that need root,
// when an ordinary user runs the tests), counted and named in the test's
// output when it ends, never dropped without a word:
//   [ ROWS     ] open-with places: 6 of 11 rows ran; 5 not run: need root
// The count is also recorded as the test's property "rows_not_run". A test
// of which some row ran is not reported as skipped; one of which none ran
// says so itself (`ran() == 0`).
#include <map>
#include <string>

namespace kv::test_support {

class row_count {
public:
    explicit row_count(std::string table);
    ~row_count();
    row_count(const row_count&) = delete;
    row_count& operator=(const row_count&) = delete;

    // Whether the next row runs: when `can` is false it is counted as not
    // run, for the reason `why_not`.
    bool runs(bool can, const std::string& why_not);
    int ran() const { return ran_; }
    int not_run() const;

private:
    std::string table_;
    int ran_ = 0;
    std::map<std::string, int> not_run_; // by reason
};

} // namespace kv::test_support
