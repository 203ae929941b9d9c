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
//
// A test process that ends without removing its folders (killed, crashed)
// leaves them to its reaper (kv_temp_reaper, tests/support/reaper): a small
// program started with the process's first folder, which removes every
// folder of the process still there once the process, and each process
// forked from it, has ended.
//
// Both remove the same way (made_folder_removal.h): only the folder made and
// what it holds, never through a link and never inside another mount; a
// folder holding a mount point stays, with the folders above it. Beneath a
// folder another user owns or may write, only what a user other than the
// test's could do there is done: a folder of the test's that no other user
// may write stays there with what it holds, so a test that makes such
// folders beneath a folder it gave away or opened takes that folder back
// (without following a link) before this one goes.
#include <string>
#include <sys/types.h>

#include "platform/appkit/file_attributes.h"

namespace kv::test_support {

enum class folder_reach {
    owner_only,  // mode 0700, under TMPDIR
    other_users, // mode 0711, where another user can reach it (see above)
};

class temp_folder {
public:
    // Named `prefix` and six random characters, an absolute path; path() is
    // empty when the folder cannot be made.
    explicit temp_folder(const std::string& prefix = "kv_test_", folder_reach reach = folder_reach::owner_only);
    ~temp_folder();
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
    appkit::file_identity made_; // the folder made at path_
    std::string key_;            // what the reaper knows it by
};

// The process id of the reaper of this process's folders (started with the
// first folder, or here), which also serves the processes forked from this
// one afterwards; -1 when it could not start (standard error is told once).
pid_t temp_folder_reaper();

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
