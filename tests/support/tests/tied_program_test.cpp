// A program a test starts gets what it is given, and a start that fails
// says why. That it ends with the test is seen where it matters, with a
// window test's X server, manager and window (app/desktop/tests).
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/support/temp_folder.h"
#include "tests/support/tied_program.h"
#include "tests/support/waits.h"

namespace {

using kv::test_support::start_tied;
using kv::test_support::tied_start;

// A start with `change` made to the start of a program that would run.
tied_start changed(void (*change)(tied_start&))
{
    tied_start start;
    start.argv = {"/bin/sh", "-c", ":"};
    change(start);
    return start;
}

TEST(TiedProgram, AStartThatFailsSaysWhy)
{
    const kv::test_support::temp_folder own("kv_tied_");
    ASSERT_FALSE(own.path().empty());
    static std::string none;
    none = own.path() + "/none";
    struct row {
        const char* what;
        tied_start start;
        int error;
    };
    const row rows[] = {
        {"no such program", changed([](tied_start& s) { s.argv = {none}; }), ENOENT},
        {"no such folder", changed([](tied_start& s) { s.folder = none; }), ENOENT},
        {"a descriptor this process does not have", changed([](tied_start& s) {
             s.descriptors = {{5, 999}};
         }),
         EBADF},
        {"nothing to run", changed([](tied_start& s) { s.argv.clear(); }), EINVAL},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        errno = 0;
        EXPECT_EQ(start_tied(r.start), -1);
        EXPECT_EQ(errno, r.error) << std::strerror(errno);
    }
    // The kernel ends a program when the thread that started it ends: only
    // the main thread, which lasts as long as the process, starts one.
    std::thread([] {
        errno = 0;
        EXPECT_EQ(start_tied(changed([](tied_start&) {})), -1);
        EXPECT_EQ(errno, EPERM);
    }).join();
}

std::string read_to_end(int fd)
{
    std::string out;
    kv::test_support::read_to_end(fd, &out, "the program");
    ::close(fd);
    return out;
}

// The signals this process ignores, as /proc shows them.
unsigned long long ignored_signals()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigIgn:", 0) == 0)
            return std::stoull(line.substr(7), nullptr, 16);
    return 0;
}

// Its descriptors (a number it is given being this process's number for
// another it is given), its environment, its folder, and its signals as
// asked: SIGINT, ignored here, given its default action; SIGQUIT, ignored
// here too, left so.
TEST(TiedProgram, TheProgramGetsWhatItIsGiven)
{
    const kv::test_support::temp_folder own("kv_tied_");
    ASSERT_FALSE(own.path().empty());
    int out[2], other[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(other, O_CLOEXEC), 0);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction was_int = {}, was_quit = {};
    ::sigaction(SIGINT, &ignore, &was_int);
    ::sigaction(SIGQUIT, &ignore, &was_quit);
    // What the program comes with ignored: what this process ignores (the
    // tests may have come with more), but SIGINT.
    const unsigned long long ignored_here = ignored_signals();
    const std::string script = "pwd; echo \"$KV_TIED\"; while read -r k v; do [ \"$k\" = SigIgn: ] && echo \"$v\"; "
                               "done < /proc/self/status; echo not-shown >&2; echo other > /proc/self/fd/" +
                               std::to_string(out[1]);
    tied_start start;
    start.argv = {"/bin/sh", "-c", script};
    start.environment = std::vector<std::string>{"KV_TIED=given"};
    start.descriptors = {{out[1], other[1]}, {STDOUT_FILENO, out[1]}, {STDERR_FILENO, kv::test_support::to_null}};
    start.folder = own.path();
    start.default_signals = {SIGINT};
    const pid_t pid = start_tied(start);
    ::sigaction(SIGINT, &was_int, nullptr);
    ::sigaction(SIGQUIT, &was_quit, nullptr);
    ::close(out[1]);
    ::close(other[1]);
    ASSERT_GT(pid, 0) << std::strerror(errno);
    int status = 0;
    ASSERT_TRUE(kv::test_support::wait_for_end(pid, &status, "the child process"));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(ignored_here & (1ull << (SIGQUIT - 1)), 0u);
    char ignored[17];
    std::snprintf(ignored, sizeof ignored, "%016llx", ignored_here & ~(1ull << (SIGINT - 1)));
    EXPECT_EQ(read_to_end(out[0]), std::filesystem::canonical(own.path()).string() + "\ngiven\n" + ignored + "\n");
    EXPECT_EQ(read_to_end(other[0]), "other\n");
}

// What happens to a stopped program (started by a test process that
// ignores SIGHUP, as under nohup) once the group of that test process loses
// its last parent outside it in the session: 'h' when it was hung up
// (ended by SIGHUP), 's' when it is still stopped; another letter when the
// setup failed. All of it in a session of its own.
char stopped_program_after_orphaning(bool own_group)
{
    int told[2];
    if (::pipe2(told, O_CLOEXEC) != 0)
        return 'p';
    const pid_t leader = ::fork();
    if (leader == 0) {
        int go[2];
        if (::setsid() < 0 || ::pipe2(go, O_CLOEXEC) != 0)
            ::_exit(1);
        const pid_t link = ::fork();
        if (link == 0) {
            // The run's group, whose only link to the session is this process.
            int ready[2];
            if (::setpgid(0, 0) != 0 || ::pipe2(ready, O_CLOEXEC) != 0)
                ::_exit(1);
            if (::fork() == 0) {
                ::signal(SIGHUP, SIG_IGN);
                tied_start start;
                start.argv = {"/bin/sleep", "1000"};
                start.default_signals = {SIGHUP};
                start.own_group = own_group;
                const pid_t program = start_tied(start);
                int status = 0;
                char answer = 'x';
                if (program > 0 && ::kill(program, SIGSTOP) == 0 && ::waitpid(program, &status, WUNTRACED) == program &&
                    WIFSTOPPED(status) && ::write(ready[1], "r", 1) == 1 && ::read(go[0], &answer, 1) == 1) {
                    // The kernel has done what it does by now: a program it
                    // went on with is no longer stopped.
                    answer = kv::test_support::process_state(program) == "stopped" ? 's' : 'h';
                    if (answer == 'h' && (!kv::test_support::wait_for_end(program, &status, "the program") ||
                                          !WIFSIGNALED(status) || WTERMSIG(status) != SIGHUP))
                        answer = 'e';
                }
                if (program > 0 && (answer == 's' || answer == 'x'))
                    ::kill(program, SIGKILL); // not waited for yet
                ::_exit(::write(told[1], &answer, 1) == 1 ? 0 : 1);
            }
            char r = 0;
            ::_exit(::read(ready[0], &r, 1) == 1 ? 0 : 1); // the link ends
        }
        int status = 0;
        const bool ended = link > 0 && ::waitpid(link, &status, 0) == link;
        ::_exit(ended && ::write(go[1], "g", 1) == 1 ? 0 : 1);
    }
    ::close(told[1]);
    std::string answer;
    kv::test_support::read_to_end(told[0], &answer, "the test process that stopped its program");
    ::close(told[0]);
    int status = 0;
    kv::test_support::wait_for_end(leader, &status, "the session's leader");
    return answer.size() == 1 ? answer[0] : 'n';
}

// A program the test stops, in a group of its own, stays stopped when the
// test's group is orphaned; in the test's group, the kernel hangs it up
// (SIGHUP, then SIGCONT), which would end a window program stopped by a
// window test.
TEST(TiedProgram, AStoppedProgramInAGroupOfItsOwnIsNotHungUpWithTheTestsGroup)
{
    EXPECT_EQ(stopped_program_after_orphaning(false), 'h');
    EXPECT_EQ(stopped_program_after_orphaning(true), 's');
}

} // namespace
