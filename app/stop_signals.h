#pragma once
// SIGINT, SIGTERM and SIGHUP for both front ends: they are blocked in every
// thread (block_stop_signals, on the main thread before any other thread
// starts) and taken by one listening thread, which hands them to the main
// thread through its queue. What the main thread is told is how insistent
// the user is: a first Ctrl-C is 1, a second one or SIGTERM or SIGHUP (the
// terminal went away) is 2. A third signal of any kind ends the process at
// once, after removing the temporary files of the saves still running, so
// nothing half-written stays behind, and what the program named to go with
// them (remove_at_hard_stop). A stop signal the program was started
// with ignored (SIGHUP under nohup) stays ignored: it is neither blocked nor
// heard (platform/appkit/entry_signals.h).
#include <atomic>
#include <functional>
#include <thread>

#include "platform/appkit/unique_fd.h"
#include "platform/dispatch/dispatch.h"

namespace kv::app {

void block_stop_signals();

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

// What a third stop signal removes besides the temporary files of the
// saves still running, before it ends the process (the window's socket and
// its lock file): `remove` runs on the thread that heard the signal (the
// listening thread, or the main loop when none could start). Set it to
// empty before what it removes goes; that waits for a removal under way.
void remove_at_hard_stop(std::function<void()> remove);

// How insistent the user is, from the stop signals heard so far: `heard`
// gives the level the main thread is told of, or ends the process with
// `hard_exit_status` on the third signal (after removing the temporary
// files of the saves still running and what remove_at_hard_stop names).
class stop_insistence {
public:
    explicit stop_insistence(int hard_exit_status) : hard_exit_status_(hard_exit_status) { }
    int heard(int sig);

private:
    int count_ = 0;
    int hard_exit_status_;
};

// The stop signals (blocked as above) on a descriptor, for a main loop that
// must hear them with no listening thread (the process could not start
// one): readable while one is pending.
class stop_signal_fd {
public:
    explicit stop_signal_fd(int hard_exit_status);
    // -1 when none could be made.
    int fd() const { return fd_.get(); }
    // The level of the stop signals pending now, taken from the descriptor
    // and counted as the listener counts them; 0 when none is.
    int take();

private:
    appkit::unique_fd fd_;
    stop_insistence insistence_;
};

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
    stop_insistence insistence_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

} // namespace kv::app
