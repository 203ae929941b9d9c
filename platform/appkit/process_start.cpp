#include "platform/appkit/process_start.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/appkit/elf_loader.h"
#include "platform/appkit/entry_descriptors.h"
#include "platform/appkit/entry_signals.h"
#include "platform/appkit/file_names.h"

extern char** environ;

namespace kv::appkit {

namespace {

// What the kernel reads of a file's head to find its "#!" line, and how
// many scripts it lets one start go through (each naming the next as its
// interpreter; the last names a binary).
constexpr size_t interpreter_line_size = 256;
constexpr size_t most_scripts = 5;

// The path that names the file open as `fd` itself, whatever its name
// leads to now.
std::string descriptor_path(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

enum class file_head { binary, script, unreadable, bad_interpreter_line };

// The interpreter a file's "#!" line names and its one argument, read over
// the same bytes and in the same steps as the kernel: the line ends at its
// line break within the head's 256 bytes (looked for up to the first NUL),
// else at the head's last byte, and then the interpreter's name must be
// followed within the head (that byte included) by a blank (space, tab) or
// NUL, else it may be cut off; blanks before the end are dropped, the name
// is the first word and what follows it is one argument. `from` and `to`
// bound a search with `to` included, as the kernel's do.
file_head read_interpreter_line(int fd, trusted_program::interpreter* line)
{
    char buf[interpreter_line_size] = {};
    ssize_t n = 0;
    while ((n = ::pread(fd, buf, sizeof buf, 0)) < 0 && errno == EINTR) { }
    if (n < 0)
        return file_head::unreadable; // open only to start it
    if (n < 2 || buf[0] != '#' || buf[1] != '!')
        return file_head::binary;
    char* const buf_end = buf + sizeof buf - 1;
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    const auto next_non_blank = [&](char* from, char* to) -> char* {
        for (; from <= to; ++from)
            if (!blank(*from))
                return from;
        return nullptr;
    };
    const auto next_terminator = [&](char* from, char* to) -> char* {
        for (; from <= to; ++from)
            if (blank(*from) || *from == '\0')
                return from;
        return nullptr;
    };
    char* end = static_cast<char*>(std::memchr(buf, '\n', ::strnlen(buf, sizeof buf)));
    if (!end) {
        end = next_non_blank(buf + 2, buf_end);
        if (!end || !next_terminator(end, buf_end))
            return file_head::bad_interpreter_line; // no name, or one cut off
        end = buf_end;
    }
    while (blank(end[-1]))
        --end;
    *end = '\0';
    char* name = next_non_blank(buf + 2, end);
    if (!name || name == end)
        return file_head::bad_interpreter_line;
    char* separator = next_terminator(name, end);
    char* argument = separator && *separator != '\0' ? next_non_blank(separator, end) : nullptr;
    if (separator)
        *separator = '\0';
    line->path = name;
    if (argument)
        line->argument = std::string(argument);
    return file_head::script;
}

// A file opened to be executed under the trust rule, or why not.
struct runnable {
    unique_fd fd;
    int error = 0;
    trust_refusal refusal;
};

runnable open_runnable(const std::string& path)
{
    runnable opened;
    // Every folder on the way, not only the one that holds it: what it is
    // named by must lead to the same file for everyone but the user.
    const trusted_location at = locate_unswappable(path);
    trusted_file file;
    if (at.usable()) {
        file = open_trusted_file(at, O_RDONLY);
        // A program the user may run but not read: opened to start it
        // alone, which the checks and the start need no more than.
        if (file.error == EACCES)
            file = open_trusted_file(at, O_PATH);
    }
    if (at.refusal || file.refusal.problem == trust_problem::not_regular_file) {
        opened.refusal = at.refusal;
        opened.error = at.refusal ? 0 : EACCES;
    } else if (at.error != 0 || file.refusal || file.error != 0) {
        opened.refusal = file.refusal;
        opened.error = at.error != 0 ? at.error : file.error;
    } else if (::access(descriptor_path(file.fd.get()).c_str(), X_OK) != 0) {
        opened.error = errno;
    } else {
        opened.fd = std::move(file.fd);
    }
    return opened;
}

// What holds the binary open as `fd` back from being started: the kernel
// opens the loaders it names by their paths, so each is held to the rule
// the binary is; a loader path relative to the working folder, which no
// walk holds, is refused. A loader that is missing or not executable, or a
// head that does not hold, is an error: the kernel would not start it.
// A binary the user may run but not read (open only to be run) names
// loaders no one but its owner, the user or root, chose; they cannot be
// read here, and it starts as the user could start it by hand.
// `failed_loader` is set to the loader a refusal or an error is about.
runnable loader_problem(int fd, std::string* failed_loader)
{
    runnable problem;
    const elf_loaders named = read_elf_loaders(fd);
    if (named.state == elf_loaders::head::unreadable)
        return problem;
    if (named.state == elf_loaders::head::malformed) {
        problem.error = ENOEXEC;
        return problem;
    }
    for (const std::string& loader : named.paths) {
        if (loader[0] != '/') {
            problem.refusal.problem = trust_problem::relative_path;
        } else {
            const runnable opened = open_runnable(loader);
            problem.refusal = opened.refusal;
            problem.error = opened.error;
        }
        if (problem.refusal || problem.error != 0) {
            *failed_loader = loader;
            break;
        }
    }
    return problem;
}

// In the child, between fork and exec: only calls safe there. Every
// descriptor but those this process came with and the `kept` ones is
// closed, and every disposition is given back as this process came to it
// before any signal is let through, so no handler of ours runs in the
// child.
void prepare_child(const int* kept, std::size_t kept_count, long open_max)
{
    close_descriptors_not_at_entry(kept, kept_count, open_max);
    give_back_signals_at_entry();
    ::setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
}

// Answers that a program was not started, and why where `error` asks.
bool not_started(int* error, int why)
{
    if (error)
        *error = why;
    return false;
}

// Starts a program detached from our terminal's process group and with
// the signal dispositions and the descriptors this process came with, and
// reaps it when it ends; then `ended` runs (on the reaping thread) with
// whether it exited with status 0. When it cannot be started, `*error`
// (where given) says why: the errno of the pipe, the fork or the exec.
//
// With `executable` -1, the file executed is argv[0], an absolute path.
// Otherwise it is the file open as `executable` (argv[0] only names it),
// executed through its descriptor, which is close-on-exec and so closed to
// the program: the kernel then refuses to start it as a script, since no
// interpreter could read it, so no interpreter unchecked here ever starts.
bool spawn_detached(const std::vector<std::string>& args, int executable, std::function<void(bool)> ended = {},
                    int* error = nullptr)
{
    if (args.empty() || args[0].empty() || (executable < 0 && args[0][0] != '/'))
        return not_started(error, EINVAL);
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // The child tells why its exec failed through this pipe; a pipe closed
    // without a word (its end close-on-exec) means the program runs.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return not_started(error, errno);
    // What the child keeps open until its exec, beside what this process
    // came with, and where it stops closing one by one: known before the
    // fork, so the child allocates nothing.
    const int kept[] = {report[1], executable};
    const long open_max = ::sysconf(_SC_OPEN_MAX);
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        prepare_child(kept, std::size(kept), open_max);
        if (executable >= 0)
            ::syscall(SYS_execveat, executable, "", argv.data(), environ, AT_EMPTY_PATH);
        else
            ::execve(argv[0], argv.data(), environ);
        const int why = errno;
        [[maybe_unused]] const ssize_t told = ::write(report[1], &why, sizeof why);
        ::_exit(127);
    }
    const int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        return not_started(error, fork_error);
    }
    int why = 0;
    ssize_t told = 0;
    while ((told = ::read(report[0], &why, sizeof why)) < 0 && errno == EINTR) { }
    ::close(report[0]);
    const auto reap = [pid] {
        int status = 0;
        pid_t got = 0;
        while ((got = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) { }
        return got == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    if (told > 0) {
        reap();
        return not_started(error, told == sizeof why && why != 0 ? why : EIO);
    }
    try {
        std::thread([reap, ended = std::move(ended)] {
            const bool ok = reap();
            if (ended)
                ended(ok);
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

std::string executable_file_problem(const std::string& path)
{
    if (is_executable_file(path))
        return {};
    const std::string named = printable_file_name(path);
    if (path.empty() || path[0] != '/')
        return "\"" + named + "\" is not a full path";
    struct stat st { };
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? "there is no " + named
                                                   : named + " cannot be reached (" + std::strerror(errno) + ")";
    if (S_ISDIR(st.st_mode))
        return named + " is a folder";
    if (!S_ISREG(st.st_mode))
        return named + " is not a regular file";
    return named + " is not executable for you";
}

namespace {

// Why a program cannot be started, from an errno alone.
std::string cannot_start(int error)
{
    return "it cannot be started (" + std::string(std::strerror(error)) + ")";
}

// The file a refusal or an error of `program` is about, in words.
std::string named_at_fault(const trusted_program& program)
{
    return !program.failed_loader.empty()        ? "the loader " + program.failed_loader
           : !program.failed_interpreter.empty() ? "the interpreter " + program.failed_interpreter
                                                 : "the program " + program.path;
}

} // namespace

std::string trusted_program::refusal_text() const
{
    if (!refusal)
        return {};
    const bool program = failed_loader.empty() && failed_interpreter.empty();
    const std::string named = named_at_fault(*this);
    if (refusal.what != trust_refusal::object::file)
        return program ? refusal.describe() : refusal.describe() + " (on the way to " + named + ")";
    trust_refusal problem = refusal;
    problem.path.clear(); // the problem alone
    return refusal.path.empty() ? named + " is " + problem.describe()
                                : named + " leads to " + refusal.path + ", which is " + problem.describe();
}

std::string trusted_program::problem_text() const
{
    if (is_open())
        return {};
    if (refusal)
        return refusal_text();
    if (too_many_scripts)
        return named_at_fault(*this) + " is a sixth script in a row";
    if (!failed_loader.empty() || !failed_interpreter.empty())
        return error == ENOENT || error == ENOTDIR ? named_at_fault(*this) + " is missing" : cannot_start(error);
    const std::string own = executable_file_problem(path);
    return !own.empty() ? own : cannot_start(error);
}

std::string start_error_text(int error)
{
    // The program is open and started from its descriptor, so a missing
    // file is not the program but one it needs, which was not read here.
    if (error == ENOENT)
        return "the loader it names is missing, or it is a script you may not read";
    return cannot_start(error);
}

trusted_program open_trusted_program(const std::string& path)
{
    trusted_program program;
    program.path = path;
    runnable opened = open_runnable(path);
    // A script is run by the interpreter its first line names, and that one
    // by its own where it is a script too: each is held to the same rule.
    unique_fd* kept = &program.fd; // where the file opened last is kept
    while (opened.fd.get() >= 0) {
        *kept = std::move(opened.fd);
        trusted_program::interpreter line;
        const file_head kind = read_interpreter_line(kept->get(), &line);
        if (kind == file_head::binary || kind == file_head::unreadable) {
            // The binary that runs.
            opened = loader_problem(kept->get(), &program.failed_loader);
            if (!opened.refusal && opened.error == 0)
                return program;
            break;
        }
        if (kind == file_head::bad_interpreter_line) {
            opened.error = ENOEXEC;
            break;
        }
        if (program.interpreters.size() == most_scripts) {
            // The kernel starts no sixth script in a row.
            opened.error = ELOOP;
            program.too_many_scripts = true;
            program.failed_interpreter = program.interpreters.back().path;
            break;
        }
        opened = open_runnable(line.path);
        if (opened.refusal || opened.error != 0)
            program.failed_interpreter = line.path;
        program.interpreters.push_back(std::move(line));
        kept = &program.interpreters.back().fd;
    }
    // Nothing starts: neither the program nor any interpreter is kept.
    program.fd.reset();
    program.interpreters.clear();
    program.error = opened.error;
    program.refusal = opened.refusal;
    return program;
}

bool open_with_application(const trusted_program& application, const std::string& file, int* error)
{
    if (!application.is_open())
        return not_started(error, application.error != 0 ? application.error : EBADF);
    if (file.empty())
        return not_started(error, EINVAL);
    // An absolute file name, so the application can never take it for an option.
    std::string arg = file;
    if (arg[0] != '/') {
        char cwd[4096];
        if (!::getcwd(cwd, sizeof cwd))
            return not_started(error, errno);
        arg = std::string(cwd) + "/" + arg;
    }
    // As the kernel starts a script: its interpreter gets the line's
    // argument and the script's path ahead of the script's own arguments,
    // and so on down to the binary, which alone is executed, from the
    // descriptor opened and checked. A script is handed by its path, so it
    // knows its own name (a launcher finds what lies beside it): the walk
    // made sure that only the user or root can change what that path and
    // the interpreters' paths lead to.
    std::vector<std::string> args{application.path, arg};
    int executed = application.fd.get();
    for (const trusted_program::interpreter& i : application.interpreters) {
        std::vector<std::string> run{i.path};
        if (i.argument)
            run.push_back(*i.argument);
        run.insert(run.end(), args.begin(), args.end());
        args = std::move(run);
        executed = i.fd.get();
    }
    if (error)
        *error = 0;
    return spawn_detached(args, executed, {}, error);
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
