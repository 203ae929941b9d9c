#pragma once
// The waits of the tests on what they started: a program's end, what it
// writes to a pipe. Each has a deadline that only a hang reaches, and ends
// in a failure that says what the test waited for, what it saw, and what
// the programs it started said on standard error. That is kept in files
// (never thrown away), so a failure shows why an X server, a window manager
// or a compositor went or hung (tests/support/tied_program.h: to_kept_file).
#include <chrono>
#include <string>
#include <sys/types.h>

namespace kv::test_support {

// How long a test waits for what it started before it fails: generous, so
// that a loaded machine (twice as many busy processes as processors) never
// reaches it and only a hang does.
inline constexpr std::chrono::seconds wait_limit{120};

// A new file for what the program `name` says, in a folder of this test
// process's own that lasts as long as the process: a descriptor open for
// writing (close-on-exec), or -1. Once `note_kept_file` has named its
// process, what_programs_said() shows it.
int open_kept_file(const std::string& name);
void note_kept_file(int fd, pid_t pid);

// What the programs given a kept file said so far: for each its name, its
// process and whether it still runs, and the end of what it wrote. "" when
// there is none.
std::string what_programs_said();

// How the process `pid` is now, as /proc tells it (running, sleeping,
// stopped, ended and not yet waited for, gone), for a failure's message.
std::string process_state(pid_t pid);

// Waits until `pid`, a child of this process, ends: true with its wait
// status in `*status`. One still there at `limit` is killed (SIGKILL) and
// waited for (`*status` says so); the test then fails, saying that `what`
// did not end, how it was and what the programs said, and false comes
// back. Where `output` is given, what the program writes there is added to
// `*said` meanwhile (so that it never waits on a full pipe), and shown in
// the failure.
bool wait_for_end(pid_t pid, int* status, const std::string& what, std::chrono::milliseconds limit = wait_limit,
                  int output = -1, std::string* said = nullptr);

// Ends `pid`, a child of this process that the test is done with: sends
// `sig`, then waits until it ends, killing it (SIGKILL) should it still be
// there at `limit`. Its wait status; no failure.
int end_program(pid_t pid, int sig, std::chrono::milliseconds limit = wait_limit);

// Reads `fd` until every writer has closed it, adding what came to `out`.
// False at `limit`: the test then fails, saying that `what` did not close
// it, what it wrote till then and what the programs said.
bool read_to_end(int fd, std::string* out, const std::string& what, std::chrono::milliseconds limit = wait_limit);

// Reads `fd` as above until `text` is in `out`: true then. False when every
// writer closed it first, and at `limit`, where the test fails, saying that
// `what` did not write it, what it wrote and what the programs said.
bool read_until(int fd, std::string* out, const std::string& text, const std::string& what,
                std::chrono::milliseconds limit = wait_limit);

// As read_until, but reaching `limit` fails no test: false then, with
// `*lapse` saying what read_until's failure would have said (empty
// otherwise), for a caller that skips the test with it.
bool read_until_or_lapse(int fd, std::string* out, const std::string& text, const std::string& what, std::string* lapse,
                         std::chrono::milliseconds limit = wait_limit);

} // namespace kv::test_support
