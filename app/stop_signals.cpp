#include "app/stop_signals.h"

#include <algorithm>
#include <csignal>
#include <mutex>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "dng/write_dng.h"
#include "platform/appkit/entry_signals.h"

namespace kv::app {

namespace {

// The stop signals this program heeds: those it was not started with
// ignored. One that came ignored stays so (under nohup, SIGHUP): neither
// blocked nor waited for, the kernel drops it.
sigset_t stop_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        if (!appkit::ignored_at_entry(sig))
            sigaddset(&set, sig);
    return set;
}

// SIGUSR2 only wakes the listener when it is to end.
sigset_t listened_signals()
{
    sigset_t set = stop_signals();
    sigaddset(&set, SIGUSR2);
    return set;
}

// What a third signal removes besides the saves' files, and its lock.
std::mutex g_hard_stop_mutex;
std::function<void()> g_hard_stop_removal;

} // namespace

void remove_at_hard_stop(std::function<void()> remove)
{
    std::lock_guard lock(g_hard_stop_mutex);
    g_hard_stop_removal = std::move(remove);
}

void block_stop_signals()
{
    sigset_t set = listened_signals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void default_stop_signals()
{
    sigset_t set = stop_signals();
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        if (sigismember(&set, sig) == 1)
            std::signal(sig, SIG_DFL);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

int stop_insistence::heard(int sig)
{
    if (++count_ >= 3) {
        // The user insists: nothing half-written may stay behind.
        remove_unfinished_dng_outputs();
        // Held until the end: what the removal uses cannot go meanwhile.
        std::lock_guard lock(g_hard_stop_mutex);
        if (g_hard_stop_removal)
            g_hard_stop_removal();
        ::_exit(hard_exit_status_);
    }
    // SIGTERM and SIGHUP stop like a second Ctrl-C.
    return sig == SIGINT ? count_ : 2;
}

stop_signal_fd::stop_signal_fd(int hard_exit_status) : insistence_(hard_exit_status)
{
    sigset_t set = stop_signals();
    fd_.reset(::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
}

int stop_signal_fd::take()
{
    int level = 0;
    signalfd_siginfo info;
    while (::read(fd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        level = std::max(level, insistence_.heard(static_cast<int>(info.ssi_signo)));
    return level;
}

void ignore_write_failure_signals()
{
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

stop_signal_listener::stop_signal_listener(dispatch::main_queue& main, std::function<void(int)> on_signal,
                                           int hard_exit_status)
    : main_(main), on_signal_(std::move(on_signal)), insistence_(hard_exit_status)
{
    thread_ = std::thread([this] { listen(); });
}

stop_signal_listener::~stop_signal_listener()
{
    done_ = true;
    ::pthread_kill(thread_.native_handle(), SIGUSR2);
    thread_.join();
}

void stop_signal_listener::listen()
{
    sigset_t set = listened_signals();
    for (;;) {
        int sig = 0;
        if (::sigwait(&set, &sig) != 0)
            continue;
        if (done_)
            return;
        if (sig == SIGUSR2)
            continue;
        const int level = insistence_.heard(sig);
        main_.post([this, level] { on_signal_(level); });
    }
}

} // namespace kv::app
