#include "platform/appkit/entry_signals.h"

#include <csignal>

namespace kv::appkit {

namespace {

// Written once, before the program starts any thread; only read after.
sigset_t g_ignored_at_entry;
bool g_taken = false;

} // namespace

void take_signals_at_entry()
{
    sigemptyset(&g_ignored_at_entry);
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction now { };
        if (::sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN)
            sigaddset(&g_ignored_at_entry, sig);
    }
    g_taken = true;
    struct sigaction default_action { };
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    ::sigaction(SIGCHLD, &default_action, nullptr);
}

bool ignored_at_entry(int sig)
{
    return g_taken && sigismember(&g_ignored_at_entry, sig) == 1;
}

void give_back_signals_at_entry()
{
    struct sigaction action { };
    sigemptyset(&action.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        // What cannot be changed, and the C library's own (which refuses).
        if (sig == SIGKILL || sig == SIGSTOP)
            continue;
        action.sa_handler = ignored_at_entry(sig) ? SIG_IGN : SIG_DFL;
        ::sigaction(sig, &action, nullptr);
    }
}

} // namespace kv::appkit
