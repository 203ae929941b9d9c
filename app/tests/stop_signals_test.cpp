// How insistent the user is, as both front ends hear it, by the listening
// thread or on a main loop with no thread for it: a first Ctrl-C is 1, a
// second or SIGTERM or SIGHUP 2, and a third signal ends the process.
#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/console_front_end.h"
#include "app/stop_signals.h"

namespace {

using kv::app::exit_interrupted;
using kv::app::stop_insistence;
using kv::app::stop_signal_fd;

TEST(StopSignals, EachSignalTellsHowInsistentTheUserIs)
{
    struct row {
        std::vector<int> signals;
        std::vector<int> levels;
    };
    const row rows[] = {
        {{SIGINT}, {1}}, {{SIGINT, SIGINT}, {1, 2}},  {{SIGTERM}, {2}},
        {{SIGHUP}, {2}}, {{SIGINT, SIGTERM}, {1, 2}}, {{SIGHUP, SIGINT}, {2, 2}},
    };
    for (const row& r : rows) {
        stop_insistence insistence(exit_interrupted);
        std::vector<int> levels;
        for (int sig : r.signals)
            levels.push_back(insistence.heard(sig));
        EXPECT_EQ(levels, r.levels) << testing::PrintToString(r.signals);
    }
}

TEST(StopSignals, TheThirdEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const int third : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(third));
        EXPECT_EXIT(
            {
                stop_insistence insistence(exit_interrupted);
                insistence.heard(SIGINT);
                insistence.heard(SIGTERM);
                insistence.heard(third);
                ::_exit(0);
            },
            testing::ExitedWithCode(exit_interrupted), "");
    }
}

// On a main loop: the descriptor is readable while a stop signal, blocked,
// is pending, and taking it gives its level; nothing pending gives 0.
TEST(StopSignals, AMainLoopHearsThemOnADescriptor)
{
    sigset_t stops, before;
    sigemptyset(&stops);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stops, sig);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &stops, &before), 0);
    {
        stop_signal_fd signals(exit_interrupted);
        ASSERT_GE(signals.fd(), 0);
        EXPECT_EQ(signals.take(), 0);
        struct step {
            int sig;
            int level;
        };
        for (const step s : {step{SIGINT, 1}, step{SIGHUP, 2}}) {
            SCOPED_TRACE(strsignal(s.sig));
            // To this thread, which blocks it, whatever the others do.
            ASSERT_EQ(::pthread_kill(::pthread_self(), s.sig), 0);
            pollfd p{signals.fd(), POLLIN, 0};
            ASSERT_EQ(::poll(&p, 1, 0), 1);
            EXPECT_EQ(signals.take(), s.level);
            EXPECT_EQ(::poll(&p, 1, 0), 0);
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

} // namespace
