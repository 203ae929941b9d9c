#pragma once
// Runs outside programs for the tests (exiftool, LibRaw's tools, darktable,
// stat, getfattr, …) and gives back what they print.
#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>

namespace kv::test_support {

struct command_result {
    int status = -1; // the exit status, -1 when the command did not run or end normally
    std::string out; // standard output (add 2>&1 to the command for standard error)
};

// How long a command may run: long enough for the slowest judge (a render
// of a full image on a loaded machine); only a hang reaches it.
inline constexpr std::chrono::minutes command_limit{10};

// Runs `command` with /bin/sh. One still running at `limit` is ended, with
// every process of its own process group, and the test fails, saying what
// it printed till then; its status is then -1.
command_result run_command(const std::string& command, std::chrono::milliseconds limit = command_limit);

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
// generous wait (tests/support/waits.h).
bool signal_taken(pid_t pid, int sig);

// Waits until the file exists (one that a started program makes); the
// bound (tests/support/waits.h) only ends the wait for a program that never
// came.
bool wait_for_file(const std::string& path);

// Waits, with the same bound, until `done` answers true (what a started
// program changes).
bool wait_until(const std::function<bool()>& done);

} // namespace kv::test_support
