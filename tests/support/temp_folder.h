#pragma once
// A private folder of one test under TMPDIR, removed with what it holds
// when the test is done. TMPDIR is where another user (nobody) can reach a
// folder given to them; the build folder may lie under a home folder only
// its owner can enter.
#include <string>

namespace kv::test_support {

class temp_folder {
public:
    // Named `prefix` and six random characters; path() is empty when the
    // folder cannot be made.
    explicit temp_folder(const std::string& prefix = "kv_test_");
    ~temp_folder();
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

} // namespace kv::test_support
