#pragma once
// SIGINT, SIGTERM and SIGHUP for both front ends: they are blocked in every
// thread (block_stop_signals, on the main thread before any other thread
// starts) and taken by one listening thread, which hands them to the main
// thread through its queue. What the main thread is told is how insistent
// the user is: a first Ctrl-C is 1, a second one or SIGTERM or SIGHUP (the
// terminal went away) is 2. A third signal of any kind ends the process at
// once, after removing the temporary files of the saves still running, so
// nothing half-written stays behind. A stop signal the program was started
// with ignored (SIGHUP under nohup) stays ignored: it is neither blocked nor
// heard (platform/appkit/entry_signals.h).
#include <atomic>
#include <functional>
#include <thread>

#include "platform/dispatch/dispatch.h"

namespace kv::app {

void block_stop_signals();

// A descriptor that becomes readable when a stop signal (blocked as above)
// is pending, read as signalfd_siginfo records; -1 when none could be made.
// For a main loop that must hear stop signals with no listening thread (the
// process could not start one).
int open_stop_signal_fd();

// The stop signals heard above given their default action and let through:
// for a main loop that could not hear them at all. Those that came ignored
// stay ignored.
void default_stop_signals();

// SIGPIPE and SIGXFSZ ignored, for both programs: a reader that went away
// (`kelvane x.RAF | head -1`) or a file-size limit (`ulimit -f`) makes the
// write that meets it fail with its reason (EPIPE, EFBIG) instead of ending
// the process: a save then fails like any other and removes its temporary
// file, and the batch goes on. Programs started later get the
// dispositions this program came with (platform/appkit/process_start.h).
void ignore_write_failure_signals();

class stop_signal_listener {
public:
    // `on_signal(level)` runs on the main thread; `hard_exit_status` is the
    // process's status after the third signal. Throws std::system_error when
    // the listening thread cannot start (the process is out of threads).
    stop_signal_listener(dispatch::main_queue& main, std::function<void(int level)> on_signal, int hard_exit_status);
    ~stop_signal_listener();
    stop_signal_listener(const stop_signal_listener&) = delete;
    stop_signal_listener& operator=(const stop_signal_listener&) = delete;

private:
    void listen();

    dispatch::main_queue& main_;
    std::function<void(int)> on_signal_;
    int hard_exit_status_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

} // namespace kv::app
