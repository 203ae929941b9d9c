#pragma once
// A private folder of one test, removed with what it holds when the test is
// done: the one place a test writes (never the build or source tree).
//
// Most tests want a folder only the user running them can enter, under
// TMPDIR. A test that gives things to the second user (nobody) wants one
// that user can reach; TMPDIR may not let them (Debian's libpam-tmpdir gives
// root /tmp/user/0, mode 0700), and opening the user's own TMPDIR to others,
// even for a while, would undo that privacy for every other test and program
// running at the time. So such a folder lies under TMPDIR only when every
// folder down to it already lets other users pass, and otherwise under the
// system's shared /tmp; either way it is the test's own (mode 0711: others
// may pass through it to what the test gives them, but not list or write
// it).
#include <string>

namespace kv::test_support {

enum class folder_reach {
    owner_only,  // mode 0700, under TMPDIR
    other_users, // mode 0711, where another user can reach it (see above)
};

class temp_folder {
public:
    // Named `prefix` and six random characters; path() is empty when the
    // folder cannot be made.
    explicit temp_folder(const std::string& prefix = "kv_test_", folder_reach reach = folder_reach::owner_only);
    ~temp_folder();
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A file named `name` in a temp_folder of its own (owner_only), both gone
// when it goes; path() is empty when the folder cannot be made.
class temp_file {
public:
    explicit temp_file(const std::string& name, const std::string& prefix = "kv_test_");
    const std::string& path() const { return path_; }

private:
    temp_folder folder_;
    std::string path_;
};

} // namespace kv::test_support
