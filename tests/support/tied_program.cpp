#include "tests/support/tied_program.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/waits.h"

extern char** environ;

namespace kv::test_support {

namespace {

std::vector<char*> pointers_to(std::vector<std::string>& entries)
{
    std::vector<char*> out;
    for (std::string& e : entries)
        out.push_back(e.data());
    out.push_back(nullptr);
    return out;
}

// In the child, before exec: tells the parent why the program did not
// start. Only what is safe after a fork in a process with other threads.
[[noreturn]] void give_up(int report)
{
    const int error = errno;
    (void)!::write(report, &error, sizeof error);
    ::_exit(127);
}

void default_action(int sig)
{
    struct sigaction action { };
    action.sa_handler = SIG_DFL;
    ::sigaction(sig, &action, nullptr);
}

} // namespace

pid_t start_tied(const tied_start& start)
{
    if (::gettid() != ::getpid()) {
        errno = EPERM;
        return -1;
    }
    if (start.argv.empty()) {
        errno = EINVAL;
        return -1;
    }
    // All the child needs is made before the fork: after it, the child may
    // take no lock another thread held (no memory is taken there).
    std::vector<std::string> args = start.argv;
    const std::vector<char*> argv = pointers_to(args);
    std::vector<std::string> entries = start.environment.value_or(std::vector<std::string>{});
    const std::vector<char*> env = pointers_to(entries);
    char* const* const envp = start.environment ? env.data() : environ;
    // The descriptors the program gets are first copied above every number
    // it is given, so that none is replaced before it is copied.
    int above = 3;
    for (const auto& [to, from] : start.descriptors)
        above = std::max(above, to + 1);
    std::vector<int> copied(start.descriptors.size(), -1);

    const bool keeps = std::any_of(start.descriptors.begin(), start.descriptors.end(),
                                   [](const auto& d) { return d.second == to_kept_file; });
    const int kept = keeps ? open_kept_file(start.argv[0]) : -1;
    if (keeps && kept < 0)
        return -1;

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        if (kept >= 0)
            ::close(kept);
        return -1;
    }
    const pid_t parent = ::getpid();
    // No handler of this process runs in the child before exec.
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::prctl(PR_SET_PDEATHSIG, start.end_signal) != 0)
            give_up(report[1]);
        // The parent ended before the request was made: the signal will
        // not come, and no one waits for the program.
        if (::getppid() != parent)
            ::_exit(127);
        const int out = ::fcntl(report[1], F_DUPFD_CLOEXEC, above);
        if (out < 0)
            give_up(report[1]);
        for (size_t i = 0; i < start.descriptors.size(); ++i) {
            const int from = start.descriptors[i].second;
            const int opened = from == to_null        ? ::open("/dev/null", O_RDWR | O_CLOEXEC)
                               : from == to_kept_file ? kept
                                                      : from;
            if (opened < 0 || (copied[i] = ::fcntl(opened, F_DUPFD_CLOEXEC, above)) < 0)
                give_up(out);
        }
        // A copy to another number is left open across exec.
        for (size_t i = 0; i < start.descriptors.size(); ++i)
            if (::dup2(copied[i], start.descriptors[i].first) < 0)
                give_up(out);
        // Handlers of this process's own would run in the child until exec.
        for (int sig = 1; sig < NSIG; ++sig) {
            struct sigaction action;
            if (::sigaction(sig, nullptr, &action) == 0 && action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN)
                default_action(sig);
        }
        for (int sig : start.default_signals)
            default_action(sig);
        if (!start.folder.empty() && ::chdir(start.folder.c_str()) != 0)
            give_up(out);
        if (start.own_group && ::setpgid(0, 0) != 0)
            give_up(out);
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
        ::execve(argv[0], argv.data(), envp);
        give_up(out);
    }
    const int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::close(report[1]);
    if (kept >= 0) {
        if (pid > 0)
            note_kept_file(kept, pid);
        ::close(kept);
    }
    if (pid < 0) {
        ::close(report[0]);
        errno = fork_error;
        return -1;
    }
    // Nothing comes once the program runs: the report closes on exec.
    int error = 0;
    ssize_t n;
    while ((n = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) { }
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof error)) {
        ::waitpid(pid, nullptr, 0);
        errno = error;
        return -1;
    }
    return pid;
}

} // namespace kv::test_support
