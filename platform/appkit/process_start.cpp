#include "platform/appkit/process_start.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace kv::appkit {

namespace {

// The path that executes the file open as `fd` itself, whatever its name
// leads to now.
std::string descriptor_path(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

// A script (a "#!" line first) is run by its interpreter, which the kernel
// hands the script as the descriptor's path: the descriptor must stay open
// across the exec for it to read the script. A binary needs nothing open.
bool starts_with_interpreter_line(int fd)
{
    char head[2] = {};
    return ::pread(fd, head, sizeof head, 0) == 2 && head[0] == '#' && head[1] == '!';
}

// Starts a program detached from our terminal's process group and with
// default signal handling, and reaps it when it ends; then `ended` runs (on
// the reaping thread) with whether it exited with status 0. argv[0] is an
// absolute path; the file executed is argv[0], or the file open as
// `executable` when that is not -1 (argv[0] then only names it).
bool spawn_detached(const std::vector<std::string>& args, int executable, std::function<void(bool)> ended = {})
{
    if (args.empty() || args[0].empty() || args[0][0] != '/')
        return false;
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string path = executable >= 0 ? descriptor_path(executable) : args[0];

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return false;
    // Duplicating a descriptor onto itself clears its close-on-exec flag in
    // the child alone, so no other program started meanwhile inherits it.
    if (executable >= 0 && starts_with_interpreter_line(executable) &&
        posix_spawn_file_actions_adddup2(&actions, executable, executable) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGHUP);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    try {
        std::thread([pid, ended = std::move(ended)] {
            int status = 0;
            pid_t got = 0;
            while ((got = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) { }
            if (ended)
                ended(got == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }).detach();
    } catch (...) {
        // The child runs on; it is reaped when this process ends, and its
        // end is not reported.
    }
    return true;
}

} // namespace

bool is_executable_file(const std::string& path)
{
    if (path.empty() || path[0] != '/')
        return false;
    struct stat st { };
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    return ::access(path.c_str(), X_OK) == 0;
}

std::string trusted_program::refusal_text() const
{
    if (!refusal)
        return {};
    // The program itself, named as it was: the reason follows its name.
    if (refusal.what == trust_refusal::object::file && refusal.path.empty())
        return "the program " + path + " is " + refusal.describe();
    return refusal.describe();
}

trusted_program open_trusted_program(const std::string& path)
{
    trusted_program program;
    program.path = path;
    // Every folder on the way, not only the one that holds it: what it is
    // named by must lead to the same file for everyone but the user.
    const trusted_location at = locate_unswappable(path);
    if (at.refusal) {
        program.refusal = at.refusal;
        return program;
    }
    if (at.error != 0) {
        program.error = at.error;
        return program;
    }
    trusted_file file = open_trusted_file(at, O_RDONLY);
    if (file.refusal.problem == trust_problem::not_regular_file) {
        program.error = EACCES;
        return program;
    }
    if (file.refusal) {
        program.refusal = file.refusal;
        return program;
    }
    if (file.error != 0) {
        program.error = file.error;
        return program;
    }
    if (::access(descriptor_path(file.fd.get()).c_str(), X_OK) != 0) {
        program.error = errno;
        return program;
    }
    program.fd = std::move(file.fd);
    return program;
}

bool open_with_application(const trusted_program& application, const std::string& file)
{
    if (!application.is_open() || file.empty())
        return false;
    // An absolute file name, so the application can never take it for an option.
    std::string arg = file;
    if (arg[0] != '/') {
        char cwd[4096];
        if (!::getcwd(cwd, sizeof cwd))
            return false;
        arg = std::string(cwd) + "/" + arg;
    }
    return spawn_detached({application.path, arg}, application.fd.get());
}

bool start_program(const std::vector<std::string>& args, std::function<void(bool)> ended)
{
    return spawn_detached(args, -1, std::move(ended));
}

bool open_url(const std::string& url, std::function<void(bool)> ended)
{
    if (url.empty() || url[0] == '-')
        return false;
    for (const char* opener : {"/usr/bin/xdg-open", "/usr/local/bin/xdg-open", "/bin/xdg-open"})
        if (is_executable_file(opener))
            return spawn_detached({opener, url}, -1, std::move(ended));
    return false;
}

} // namespace kv::appkit
