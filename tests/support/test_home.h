#pragma once
// A home of the test's own for the programs a test starts or the toolkit it
// runs (the window and its toolkit, a window manager, an outside judge that
// keeps its settings and caches in the user's folders): HOME and the XDG
// folders of the user's own files, all inside a folder of the test's, so
// that a run leaves nothing in the home of the user who runs the tests (a
// desktop's list of recent files, a judge's configuration) and reads
// nothing of theirs.
//
// The folders are made mode 0700: the window takes its toolkit's folders
// only when they belong to the user and no other user can write them.
#include <map>
#include <string>

namespace kv::test_support {

// HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and XDG_STATE_HOME
// naming folders under `folder`/home, made when missing: the variables and
// their values, empty when the folders cannot be made.
std::map<std::string, std::string> home_inside(const std::string& folder);

// The same as the start of a shell command (`HOME='…' XDG_CONFIG_HOME='…'
// … `), for run_command; "false && " when the folders cannot be made, so
// the command fails without running.
std::string home_inside_command(const std::string& folder);

// Sets them in this process's environment, for a toolkit that runs in it
// and everything it starts; false when the folders cannot be made.
bool use_home_inside(const std::string& folder);

} // namespace kv::test_support
