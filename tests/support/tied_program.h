#pragma once
// Programs a test starts (an X server, a window manager, a compositor, the
// program under test) that end with the test process however it ends: a
// crash, SIGKILL, an abort or a normal end that stops none of them. Left
// running they would keep their display taken for the next run, or for the
// developer's own session.
//
// Each asks the kernel, between fork and exec, for `end_signal` once the
// process that started it ends, then checks that this process has not
// already ended meanwhile. The kernel sends it when the *thread* that
// forked ends, so programs are started only from the main thread, which
// lives as long as the process (the tests run on it).
#include <csignal>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace kv::test_support {

// In `tied_start::descriptors`: the program's descriptor opened on /dev/null.
inline constexpr int to_null = -1;
// In `tied_start::descriptors`: the program's descriptor opened on a file of
// its own that the test process keeps (one for every descriptor so given),
// which each failed wait shows (tests/support/waits.h): what an X server, a
// window manager or a compositor says is not thrown away.
inline constexpr int to_kept_file = -2;

struct tied_start {
    // argv[0] is the program's path.
    std::vector<std::string> argv;
    // "NAME=value" entries; this process's environment when not given.
    std::optional<std::vector<std::string>> environment;
    // {the program's descriptor, this process's descriptor or to_null}; the
    // program gets no other descriptor of this process than those not
    // closed on exec (standard input, output and error among them).
    std::vector<std::pair<int, int>> descriptors;
    // Its working folder; this process's when empty.
    std::string folder;
    // Given their default action in the program (an ignored signal stays
    // ignored across exec otherwise).
    std::vector<int> default_signals;
    // What the program gets when this process ends.
    int end_signal = SIGKILL;
    // In a process group of its own rather than this process's. A test that
    // stops a program (SIGSTOP) starts it so: a stopped process in the group
    // that the whole run shares has the kernel hang up that group (SIGHUP,
    // then SIGCONT, to every process in it) once the group loses its last
    // parent outside it in the session (it is orphaned: the shell that
    // started the run ends, say), which would go on with the stopped program
    // and stop it for good, and end the other tests. Its own group is never
    // orphaned while this process, its parent, lives.
    bool own_group = false;
};

// The program's process, or -1 with errno set: why it could not start (the
// program's own exec's reason too), EPERM when asked from a thread other
// than the main thread.
pid_t start_tied(const tied_start& start);

} // namespace kv::test_support
