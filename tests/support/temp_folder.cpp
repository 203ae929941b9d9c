#include "tests/support/temp_folder.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/made_folder_removal.h"
#include "tests/support/reaper/folder_records.h"

namespace kv::test_support {

namespace {

namespace fs = std::filesystem;

// Every folder from the root down to `folder` lets other users pass.
bool others_pass_through(const fs::path& folder)
{
    std::error_code error;
    const fs::path real = fs::canonical(folder, error);
    if (error)
        return false;
    fs::path on_the_way = real.root_path();
    for (const fs::path& part : real.relative_path()) {
        on_the_way /= part;
        struct stat st { };
        if (::stat(on_the_way.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0)
            return false;
    }
    return true;
}

fs::path parent_for(folder_reach reach)
{
    std::error_code error;
    const fs::path temporary = fs::temp_directory_path(error);
    if (reach == folder_reach::owner_only || (!error && others_pass_through(temporary)))
        return error ? fs::path() : temporary;
    return "/tmp";
}

struct reaper {
    int socket = -1; // this process's end; closed on exec, kept by a fork
    pid_t pid = -1;
};

// Starts kv_temp_reaper (reaper/kv_temp_reaper.cpp) on the other end of a
// socket only this process holds. Spawned, never forked: the test process
// may have other threads. Its environment is empty (nothing preloaded into
// it); it gets no descriptor of the test's but the socket, and /dev/null
// for output, so ctest, which reads the test's output to its end, does not
// wait for it.
reaper start_reaper(std::string& why_not)
{
    int ends[2], told[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        why_not = std::string("no socket: ") + std::strerror(errno);
        return {};
    }
    if (::pipe2(told, O_CLOEXEC) != 0) {
        why_not = std::string("no pipe: ") + std::strerror(errno);
        ::close(ends[0]);
        ::close(ends[1]);
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, told[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_RDWR, 0);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    ::posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char program[] = KV_TEMP_REAPER;
    char* argv[] = {program, nullptr};
    char* envp[] = {nullptr};
    pid_t spawned = -1;
    const int error = ::posix_spawn(&spawned, program, &actions, &attributes, argv, envp);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    ::close(ends[1]);
    ::close(told[1]);
    // The spawned program tells the process id of its child, which waits,
    // and ends.
    std::string number;
    char c;
    ssize_t n = 0;
    while (error == 0 && ((n = ::read(told[0], &c, 1)) > 0 || (n < 0 && errno == EINTR)))
        if (n > 0 && c == '\n')
            break;
        else if (n > 0)
            number += c;
    ::close(told[0]);
    if (error == 0)
        while (::waitpid(spawned, nullptr, 0) < 0 && errno == EINTR) { }
    if (error != 0 || number.empty()) {
        why_not = error != 0 ? std::string(KV_TEMP_REAPER ": ") + std::strerror(error)
                             : std::string(KV_TEMP_REAPER " did not start its reaper");
        ::close(ends[0]);
        return {};
    }
    return {ends[0], static_cast<pid_t>(std::stol(number))};
}

const reaper& this_process_reaper()
{
    // Never destroyed: the folders of objects destroyed at exit are still
    // told of.
    static const reaper started = [] {
        std::string why_not;
        const reaper r = start_reaper(why_not);
        if (r.pid < 0)
            std::fprintf(stderr, "temp_folder: no reaper (%s); a test that is killed leaves its folders\n",
                         why_not.c_str());
        return r;
    }();
    return started;
}

// One record a message, so that the records of this process's threads and
// forks never mix; MSG_NOSIGNAL, so a reaper that was ended does not end the
// test with SIGPIPE.
void tell_reaper(char what, const std::string& key)
{
    const int to = this_process_reaper().socket;
    const std::string record = what + key;
    if (to < 0 || record.size() > folder_records::most)
        return;
    while (::send(to, record.data(), record.size(), MSG_NOSIGNAL) < 0 && errno == EINTR) { }
}

// Six characters of those mkdtemp uses.
std::string random_characters()
{
    static constexpr char chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device source;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof chars - 2);
    std::string out;
    for (int i = 0; i < 6; ++i)
        out += chars[pick(source)];
    return out;
}

} // namespace

temp_folder::temp_folder(const std::string& prefix, folder_reach reach)
{
    std::error_code error;
    const fs::path parent = fs::absolute(parent_for(reach), error);
    if (parent.empty() || error)
        return;
    // The reaper is told of the name before the folder is made and of the
    // folder right after, so that no moment of this process's end leaves
    // it behind.
    for (int tries = 0; tries < 100 && path_.empty(); ++tries) {
        const std::string name = (parent / (prefix + random_characters())).string();
        const std::string about = folder_records::name(name);
        tell_reaper('+', about);
        const bool made = ::mkdir(name.c_str(), 0700) == 0;
        const int why = errno;
        struct stat st { };
        if (made && ::lstat(name.c_str(), &st) != 0) {
            ::rmdir(name.c_str());
            tell_reaper('-', about);
            return;
        }
        if (made) {
            made_ = appkit::file_identity{true, st.st_dev, st.st_ino};
            key_ = folder_records::folder(st.st_dev, st.st_ino, name);
            tell_reaper('+', key_);
            path_ = name;
        }
        tell_reaper('-', about);
        if (!made && why != EEXIST)
            return;
    }
    if (reach == folder_reach::other_users && !path_.empty() && ::chmod(path_.c_str(), 0711) != 0) {
        ::rmdir(path_.c_str());
        tell_reaper('-', key_);
        path_.clear();
    }
}

temp_folder::~temp_folder()
{
    if (path_.empty())
        return;
    // What could not be removed now is left to the reaper, which tries
    // again once the process has ended.
    if (remove_made_folder(path_, made_))
        tell_reaper('-', key_);
}

pid_t temp_folder_reaper()
{
    return this_process_reaper().pid;
}

temp_file::temp_file(const std::string& name, const std::string& prefix) : folder_(prefix)
{
    if (!folder_.path().empty())
        path_ = folder_.path() + "/" + name;
}

} // namespace kv::test_support
