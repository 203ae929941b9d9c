#pragma once
// Runs outside programs for the tests (exiftool, LibRaw's tools, darktable,
// stat, getfattr, …) and gives back what they print.
#include <functional>
#include <string>
#include <sys/types.h>

namespace kv::test_support {

struct command_result {
    int status = -1; // the exit status, -1 when the command did not run or end normally
    std::string out; // standard output (add 2>&1 to the command for standard error)
};

command_result run_command(const std::string& command);

// Standard output only, empty when the command could not run.
std::string command_output(const std::string& command);

// The program is on PATH.
bool have_program(const std::string& name);

// The command that has darktable render `dng` into `tif`, keeping its
// settings, library and caches in `work` (a folder of the test's own, its
// home there too: tests/support/test_home.h).
std::string darktable_render_command(const std::string& dng, const std::string& tif, const std::string& work);

// True once the process has taken the signal out of its pending set (a
// program that blocks it and waits for it with sigwait); false after a
// generous wait.
bool signal_taken(pid_t pid, int sig);

// Waits until the file exists (one that a started program makes); the
// bound of two minutes only ends the wait for a program that never came.
bool wait_for_file(const std::string& path);

// Waits, with the same bound, until `done` answers true (what a started
// program changes).
bool wait_until(const std::function<bool()>& done);

} // namespace kv::test_support
