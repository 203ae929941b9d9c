// The tests' waits end at their deadline in a failure that says what was
// waited for, how the program was and what the programs started said; a
// command that hangs is ended with what it started.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/command.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tied_program.h"
#include "tests/support/waits.h"

namespace {

using namespace std::chrono_literals;
using kv::test_support::start_tied;
using kv::test_support::tied_start;

// A shell that says `words` on standard error, kept, then waits to be ended.
pid_t saying_then_waiting(const std::string& words)
{
    tied_start start;
    start.argv = {"/bin/sh", "-c", "echo '" + words + "' >&2; echo ready; exec sleep 1000"};
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return -1;
    start.descriptors = {{STDOUT_FILENO, ready[1]}, {STDERR_FILENO, kv::test_support::to_kept_file}};
    start.own_group = true;
    const pid_t pid = start_tied(start);
    ::close(ready[1]);
    std::string said;
    kv::test_support::read_until(ready[0], &said, "ready\n", "the shell");
    ::close(ready[0]);
    return pid;
}

// A program that does not end: at the deadline it is killed and waited
// for, and the failure names what was waited for, says the program was
// stopped and shows what it said, kept in its file; its group is its own.
TEST(Waits, AProgramThatDoesNotEndFailsTheWaitSayingWhatWasSeen)
{
    const pid_t pid = saying_then_waiting("words of the stopped program");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(::getpgid(pid), pid);
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    ASSERT_TRUE(kv::test_support::wait_until([&] { return kv::test_support::process_state(pid) == "stopped"; }));
    int status = 0;
    EXPECT_NONFATAL_FAILURE(kv::test_support::wait_for_end(pid, &status, "the stopped program", 200ms),
                            "the stopped program (process " + std::to_string(pid) +
                                ", stopped) did not end within 0.2 s; it was killed.");
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_EQ(kv::test_support::process_state(pid), "gone");
    EXPECT_NE(kv::test_support::what_programs_said().find("sh (process " + std::to_string(pid) +
                                                          ", gone) said:\nwords of the stopped program\n"),
              std::string::npos)
        << kv::test_support::what_programs_said();

    // One that ends is waited for, with no failure.
    tied_start quick;
    quick.argv = {"/bin/sh", "-c", "exit 3"};
    const pid_t ends = start_tied(quick);
    ASSERT_GT(ends, 0);
    ASSERT_TRUE(kv::test_support::wait_for_end(ends, &status, "the quick program"));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
}

// What a program writes is read while it is waited for, and shown when it
// does not end.
TEST(Waits, WhatTheProgramWritesIsReadWhileItIsWaitedFor)
{
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    tied_start start;
    // More than a pipe holds: a wait that did not read would never end.
    start.argv = {"/bin/sh", "-c", "head -c 200000 /dev/zero | tr '\\0' x; echo; echo last; exec sleep 1000"};
    start.descriptors = {{STDOUT_FILENO, out[1]}};
    const pid_t pid = start_tied(start);
    ::close(out[1]);
    ASSERT_GT(pid, 0);
    std::string said;
    int status = 0;
    EXPECT_NONFATAL_FAILURE(
        {
            EXPECT_TRUE(kv::test_support::read_until(out[0], &said, "last\n", "the writer"));
            kv::test_support::wait_for_end(pid, &status, "the writer", 300ms, out[0], &said);
        },
        "It wrote:\n" + std::string(200000, 'x') + "\nlast\n");
    ::close(out[0]);
}

// A command that hangs ends at its limit with every process it started, and
// the test fails saying what it printed; one that ends gives its status.
TEST(Waits, ACommandThatHangsEndsAtItsLimitWithWhatItStarted)
{
    const kv::test_support::temp_folder own("kv_waits_");
    ASSERT_FALSE(own.path().empty());
    const std::string pid_file = own.path() + "/started";
    kv::test_support::command_result r;
    EXPECT_NONFATAL_FAILURE(
        r = kv::test_support::run_command("sleep 1000 & echo $! > '" + pid_file + "'; echo printed; wait", 500ms),
        "did not close its output within 0.5 s; it wrote:\nprinted\n");
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.out, "printed\n");
    const std::string started = kv::test_support::command_output("cat '" + pid_file + "'");
    ASSERT_FALSE(started.empty());
    const pid_t sleeper = std::stoi(started);
    // Killed with the shell; reaped by whoever took it in.
    EXPECT_TRUE(kv::test_support::wait_until([&] {
        const std::string state = kv::test_support::process_state(sleeper);
        return state == "gone" || state == "ended, not yet waited for";
    })) << kv::test_support::process_state(sleeper);

    const kv::test_support::command_result quick = kv::test_support::run_command("echo done; exit 4");
    EXPECT_EQ(quick.status, 4);
    EXPECT_EQ(quick.out, "done\n");
}

} // namespace
