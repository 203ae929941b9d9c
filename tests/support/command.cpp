/*
 * Runs shell commands for the tests and waits on what started programs do. run_command spawns
 * /bin/sh with standard output on a pipe, reads until the pipe closes or the limit passes, then
 * waits for the exit status with whatever time is left. A command still running is killed along
 * with its whole process group. signal_taken and wait_until poll every few milliseconds until
 * their condition holds or wait_limit runs out.
 */
#include "tests/support/command.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/support/test_home.h"
#include "tests/support/waits.h"

extern char** environ;

namespace kv::test_support {

command_result run_command(const std::string& command, std::chrono::milliseconds limit)
{
    command_result r;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int out[2];
    // O_CLOEXEC keeps the read end out of the child; the dup2 copy on standard output does not
    // carry the flag. When the pipe cannot be made, the result stays at status -1 with empty
    // output.
    if (::pipe2(out, O_CLOEXEC) != 0)
        return r;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    ::posix_spawnattr_init(&attributes);
    // A process group of its own: at the deadline, what the command
    // started ends with it.
    ::posix_spawnattr_setpgroup(&attributes, 0);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, "/bin/sh", &actions, &attributes, const_cast<char* const*>(argv), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    ::close(out[1]);
    const std::string what = "the command `" + command + "`";
    const bool closed = error == 0 && read_to_end(out[0], &r.out, what, limit);
    ::close(out[0]);
    if (error != 0)
        return r;
    // The negative pid signals the whole group that setpgroup made, so processes the shell started
    // die too.
    if (!closed) {
        ::kill(-pid, SIGKILL);
        end_program(pid, SIGKILL);
        return r;
    }
    // The wait gets the rest of the same deadline, at least 1 ms: with a 10 minute limit and a
    // read that took 9 min 59.5 s, 500 ms are left.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    int status = 0;
    // A command ended by a signal fails WIFEXITED and keeps status -1.
    if (wait_for_end(pid, &status, what, std::max(left, std::chrono::milliseconds(1))) && WIFEXITED(status))
        r.status = WEXITSTATUS(status);
    return r;
}

std::string command_output(const std::string& command)
{
    return run_command(command).out;
}

bool have_program(const std::string& name)
{
    return run_command("command -v '" + name + "' >/dev/null 2>&1").status == 0;
}

std::string darktable_render_command(const std::string& dng, const std::string& tif, const std::string& work)
{
    return home_inside_command(work) + "darktable-cli '" + dng + "' '" + tif + "' --core --configdir '" + work +
           "/darktable' --library :memory:";
}

bool signal_taken(pid_t pid, int sig)
{
    const auto give_up = std::chrono::steady_clock::now() + wait_limit;
    for (;;) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        unsigned long long pending = 0;
        while (std::getline(status, line))
            if (line.rfind("ShdPnd:", 0) == 0)
                pending = std::stoull(line.substr(7), nullptr, 16);
        // ShdPnd is a hex mask with bit sig-1 set while the signal is pending; SIGTERM (15) is bit
        // 14, 0x4000. A status file that cannot be read leaves pending at 0, which counts as
        // taken.
        if ((pending & (1ull << (sig - 1))) == 0)
            return true;
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        ::usleep(500);
    }
}

bool wait_for_file(const std::string& path)
{
    return wait_until([&] { return std::filesystem::exists(path); });
}

bool wait_until(const std::function<bool()>& done)
{
    const auto give_up = std::chrono::steady_clock::now() + wait_limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace kv::test_support
