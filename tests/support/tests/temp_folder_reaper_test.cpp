// A test process that is killed, crashes, aborts or ends leaves none of its
// temporary folders behind: its reaper removes what it did not, and leaves
// alone what it was not given (another folder or a link put in a folder's
// place, a folder made otherwise, what links in a folder lead to). Both
// remove only what the test made: nothing through a folder swapped for a
// link or another folder between the look at it and the next step, nothing
// through a folder moved out of the made folder while they walk below it,
// and nothing inside a mount in a made folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/appkit/unique_fd.h"
#include "tests/support/made_folder_removal.h"
#include "tests/support/reaper/folder_records.h"
#include "tests/support/table_rows.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tied_program.h"
#include "tests/support/waits.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using kv::appkit::unique_fd;
using kv::test_support::folder_reach;
using kv::test_support::temp_folder;

// Set in the test program run again by the tests below, to the part it
// plays: "test" in the test that is ended, "started" in a program that test
// starts, "swap" and "mounts" in the tests whose folders are removed under a
// swap or around mounts, "chain" in the one whose folder holds a chain of
// folders another user made, "moved_out" in the one that removes a folder
// while a folder in it is moved out.
constexpr const char* role_variable = "KV_TEST_REAPER_ROLE";
// A folder of the test's own that links in the folders lead to.
constexpr const char* outside_variable = "KV_TEST_REAPER_OUTSIDE";
// The made folder the "moved_out" test removes.
constexpr const char* made_variable = "KV_TEST_REAPER_MADE";
// The folder outside that the "mounts" test binds into its folders.
constexpr const char* source_variable = "KV_TEST_REAPER_SOURCE";
// Where the test run again tells what it made: one "<what> <path or id>"
// a line, then "ready".
constexpr int report_fd = 3;
// The other user, under root.
constexpr uid_t nobody = 65534;

void write_all(int fd, const std::string& text)
{
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

// What is read from `fd` up to `end`, which is left out; empty when it
// ends before (the bound only ends a run that is broken).
std::string read_until(int fd, const std::string& end)
{
    std::string text;
    while (text.find(end) == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        char buf[512];
        const int ready = ::poll(&p, 1, 120000);
        if (ready < 0 && errno == EINTR)
            continue;
        const ssize_t n = ready == 1 ? ::read(fd, buf, sizeof buf) : 0;
        if (n <= 0)
            return "";
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text.substr(0, text.find(end));
}

// The lines of a report, before "ready".
std::string read_report(int fd)
{
    return read_until(fd, "ready\n");
}

// Each line of a report split at its first space: what, and its value.
std::vector<std::pair<std::string, std::string>> lines_of(const std::string& report)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (std::size_t at = 0, end; at < report.size(); at = end + 1) {
        end = std::min(report.find('\n', at), report.size());
        const std::string line = report.substr(at, end - at);
        const std::size_t space = std::min(line.find(' '), line.size());
        out.emplace_back(line.substr(0, space), line.substr(std::min(space + 1, line.size())));
    }
    return out;
}

void write_file(const fs::path& path, const std::string& content = "x")
{
    std::ofstream(path) << content;
}

// What the file holds; empty when it cannot be read.
std::string read_file(const fs::path& path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The permission bits of what the path names (not through a link).
mode_t mode_of(const std::string& path)
{
    struct stat st { };
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool gone(const std::string& path)
{
    struct stat st { };
    return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// Removes, as the test's user, a folder of the test's that the removal
// rightly left (a folder its owner may not list among what it holds).
void take_back(const std::string& path)
{
    ::chmod(path.c_str(), 0700);
    for (const auto& e : fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied))
        if (e.is_directory() && !e.is_symlink())
            ::chmod(e.path().c_str(), 0700);
    std::error_code error;
    fs::remove_all(path, error);
    EXPECT_TRUE(gone(path)) << path << ": " << error.message();
}

void wait_for_end_of_input()
{
    for (char c; ::read(STDIN_FILENO, &c, 1) > 0;) { }
}

unique_fd pidfd_of(pid_t pid)
{
    return unique_fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

// Whether the process the pidfd refers to ends (the bound only ends a run
// that is broken).
bool ends_in_time(const unique_fd& process)
{
    pollfd p{process.get(), POLLIN, 0};
    int ready;
    while ((ready = ::poll(&p, 1, 120000)) < 0 && errno == EINTR) { }
    return process.get() >= 0 && ready == 1;
}

// The status of the child `pid` once it has ended; -1 when it has not in
// time, and it is then killed.
int end_status(pid_t pid)
{
    int status = 0;
    return kv::test_support::wait_for_end(pid, &status, "the test run again") ? status : -1;
}

// This process's environment with `role` and the "NAME=value" entries of
// `more` in place of its own, without GoogleTest's variables (the program
// runs this test alone, whatever this run was told to do).
std::vector<std::string> environment_for(const std::string& role, std::vector<std::string> more)
{
    more.push_back(std::string(role_variable) + "=" + role);
    const auto replaced = [&more](const std::string& entry) {
        for (const std::string& m : more)
            if (entry.compare(0, m.find('=') + 1, m, 0, m.find('=') + 1) == 0)
                return true;
        return false;
    };
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e)
        if (std::string entry = *e; entry.rfind("GTEST_", 0) != 0 && !replaced(entry))
            out.push_back(entry);
    out.insert(out.end(), more.begin(), more.end());
    return out;
}

std::string this_test_filter()
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
}

std::string reaper_line()
{
    return "reaper " + std::to_string(kv::test_support::temp_folder_reaper()) + "\n";
}

// This test run again, playing a part: it tells on `report`, writes its
// output to `log`, and may end once its standard input, held here, ends.
struct role_run {
    pid_t pid = -1;
    unique_fd report;
    unique_fd hold;
    fs::path log;
    bool ended = false;

    std::string output() const { return read_file(log); }
    // Lets it end (or, killed, collects it): its status; -1 when it did not
    // end in time.
    int end()
    {
        hold.reset();
        ended = true;
        return end_status(pid);
    }
    ~role_run()
    {
        if (pid > 0 && !ended) {
            ::kill(pid, SIGKILL);
            end();
        }
    }
};

// Starts this test again as `role`, working in `folder` (its output in the
// file "output" there), with the "NAME=value" entries of `more` in its
// environment; answers why it could not start, or "".
std::string start_role(role_run& run, const std::string& role, const fs::path& folder,
                       const std::vector<std::string>& more)
{
    run.log = folder / "output";
    const unique_fd output(::open(run.log.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    int report[2], hold[2];
    if (output.get() < 0 || ::pipe2(report, O_CLOEXEC) != 0)
        return run.log.string() + ": " + std::strerror(errno);
    const unique_fd told(report[1]);
    run.report.reset(report[0]);
    if (::pipe2(hold, O_CLOEXEC) != 0)
        return std::string("pipe: ") + std::strerror(errno);
    const unique_fd held(hold[0]);
    run.hold.reset(hold[1]);
    kv::test_support::tied_start start;
    start.argv = {fs::read_symlink("/proc/self/exe").string(), this_test_filter()};
    start.environment = environment_for(role, more);
    start.descriptors = {{STDIN_FILENO, held.get()},
                         {STDOUT_FILENO, output.get()},
                         {STDERR_FILENO, output.get()},
                         {report_fd, told.get()}};
    start.folder = folder.string();
    start.default_signals = {SIGSEGV, SIGABRT};
    run.pid = kv::test_support::start_tied(start);
    return run.pid > 0 ? "" : std::string("not started: ") + std::strerror(errno);
}

// Runs the reaper with `environment`, tells it of the folders `made` (as
// temp_folder tells of them, folder_records.h) and lets it go at once;
// answers once it has ended: what went wrong, or "".
std::string run_reaper(const std::vector<std::string>& made, const std::vector<std::string>& environment)
{
    int ends[2], told[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return std::string("socket: ") + std::strerror(errno);
    unique_fd ours(ends[0]), theirs(ends[1]);
    if (::pipe2(told, O_CLOEXEC) != 0)
        return std::string("pipe: ") + std::strerror(errno);
    const unique_fd said(told[0]);
    unique_fd says(told[1]);
    kv::test_support::tied_start start;
    start.argv = {KV_TEMP_REAPER};
    start.environment = environment;
    start.descriptors = {
        {STDIN_FILENO, theirs.get()}, {STDOUT_FILENO, says.get()}, {STDERR_FILENO, kv::test_support::to_null}};
    const pid_t first = kv::test_support::start_tied(start);
    if (first < 0)
        return std::string(KV_TEMP_REAPER ": ") + std::strerror(errno);
    theirs.reset();
    says.reset();
    // It tells the process id of the one that waits, and ends.
    const std::string waiting = read_until(said.get(), "\n");
    if (end_status(first) != 0 || waiting.empty())
        return "the reaper told no process that waits";
    const unique_fd reaper = pidfd_of(std::stoi(waiting));
    if (reaper.get() < 0)
        return std::string("pidfd_open: ") + std::strerror(errno);
    for (const std::string& folder : made) {
        const std::string record = "+" + folder;
        if (::send(ours.get(), record.data(), record.size(), MSG_NOSIGNAL) < 0)
            return std::string("send: ") + std::strerror(errno);
    }
    ours.reset();
    return ends_in_time(reaper) ? "" : "the reaper did not end";
}

// The "NAME=value" entries of `more`, which preload a shim into this test
// run again, and the sanitizer's options that let it come before the
// sanitizer's runtime.
std::vector<std::string> preloading(std::vector<std::string> more)
{
    const char* asan = std::getenv("ASAN_OPTIONS");
    more.push_back(std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") +
                   "verify_asan_link_order=0");
    return more;
}

// This process's soft limit of open descriptors lowered to `most` while it
// lives (0: left as it is), so that a program started meanwhile keeps that
// limit.
class descriptor_limit {
public:
    explicit descriptor_limit(rlim_t most)
    {
        if (most == 0 || ::getrlimit(RLIMIT_NOFILE, &usual_) != 0)
            return;
        rlimit low = usual_;
        low.rlim_cur = std::min(most, usual_.rlim_cur);
        lowered_ = ::setrlimit(RLIMIT_NOFILE, &low) == 0;
        EXPECT_TRUE(lowered_) << std::strerror(errno);
    }
    ~descriptor_limit()
    {
        if (lowered_)
            ::setrlimit(RLIMIT_NOFILE, &usual_);
    }
    descriptor_limit(const descriptor_limit&) = delete;
    descriptor_limit& operator=(const descriptor_limit&) = delete;

private:
    rlimit usual_{};
    bool lowered_ = false;
};

// Runs `act` in a child process as nobody, with no group of root's; answers
// whether it became nobody and `act` answered true.
bool as_nobody(const std::function<bool()>& act)
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(::setgroups(0, nullptr) == 0 && ::setgid(nobody) == 0 && ::setuid(nobody) == 0 && act() ? 0 : 1);
    const int status = child > 0 ? end_status(child) : -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// How deep the chain of folders is that another user makes in the tests
// below: past where the removal overflowed its stack when it went down a
// folder with a call, and past the usual soft limits of descriptors.
constexpr int chain_depth = 20000;

// In the made folder `made`, a folder given to nobody ("theirs"), in which
// they make a chain of chain_depth folders, one in the other, each from the
// descriptor of the one before (a path that long could not be named).
// Answers why it could not be made, or "".
std::string give_chain(const std::string& made)
{
    const std::string theirs = made + "/theirs";
    if (::mkdir(theirs.c_str(), 0755) != 0 || ::chown(theirs.c_str(), nobody, nobody) != 0)
        return theirs + ": " + std::strerror(errno);
    const bool made_by_nobody = as_nobody([&theirs] {
        unique_fd at(::open(theirs.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        for (int level = 0; level < chain_depth && at.get() >= 0; ++level) {
            if (::mkdirat(at.get(), "d", 0755) != 0)
                return false;
            at.reset(::openat(at.get(), "d", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }
        return at.get() >= 0;
    });
    return made_by_nobody ? "" : "nobody did not make the chain in " + theirs;
}

// The program the ended test starts: a folder of its own, kept until it is
// ended with that test, or until its input ends.
void play_started()
{
    ::fcntl(report_fd, F_SETFD, FD_CLOEXEC);
    const temp_folder own("kv_reaped_started_");
    ASSERT_FALSE(own.path().empty());
    write_file(own.path() + "/file");
    write_all(report_fd, reaper_line() + "gone " + own.path() + "\nready\n");
    wait_for_end_of_input();
}

// The test that is ended: its folders as tests make them, said on the
// report, then it waits to be ended, or for its input to end.
void play_ended()
{
    // Its report is not handed on to what it starts.
    ::fcntl(report_fd, F_SETFD, FD_CLOEXEC);
    // Its crash leaves no core behind.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    const std::string outside = std::getenv(outside_variable);
    std::string said;

    // A folder with what a test leaves in one, links out of it among them.
    const temp_folder holding("kv_reaped_");
    ASSERT_FALSE(holding.path().empty());
    said += reaper_line() + "gone " + holding.path() + "\n";
    fs::create_directories(holding.path() + "/sub/sub");
    write_file(holding.path() + "/sub/sub/file");
    fs::create_directory_symlink(outside, holding.path() + "/to_outside");
    fs::create_symlink(outside + "/kept", holding.path() + "/to_kept");
    // A folder for another user, in /tmp when TMPDIR is private.
    const temp_folder shared("kv_reaped_", folder_reach::other_users);
    ASSERT_FALSE(shared.path().empty());
    write_file(shared.path() + "/file");
    said += "gone " + shared.path() + "\n";
    // A folder made while TMPDIR is a relative path, then the process works
    // from another folder.
    ::setenv("TMPDIR", "relative", 1);
    const temp_folder relative("kv_reaped_");
    ::setenv("TMPDIR", (fs::current_path() / "tmp").c_str(), 1);
    ASSERT_EQ(relative.path().rfind(fs::current_path().string() + "/relative/", 0), 0u) << relative.path();
    write_file(relative.path() + "/file");
    said += "gone " + relative.path() + "\n";
    ASSERT_EQ(::chdir("/"), 0);

    // Another folder put in a folder's place, and a link: not the folders
    // made, left alone however this test ends.
    const temp_folder replaced("kv_reaped_");
    const temp_folder linked("kv_reaped_");
    ASSERT_FALSE(replaced.path().empty() || linked.path().empty());
    // The other folder is made while the first is there: one made after
    // the first is gone may be given its inode, and be taken for it.
    const std::string other = replaced.path() + "_other";
    ASSERT_TRUE(fs::create_directory(other));
    write_file(other + "/other");
    fs::rename(other, replaced.path());
    fs::remove(linked.path());
    fs::create_directory_symlink(outside, linked.path());
    said += "replaced " + replaced.path() + "\nreplaced " + linked.path() + "\n";
    // A folder made otherwise.
    const std::string plain = fs::temp_directory_path() / "kv_reaped_plain";
    ASSERT_TRUE(fs::create_directory(plain));
    write_file(plain + "/file");
    said += "kept " + plain + "\n";

    // A folder made in a fork of this process, which ends without removing
    // it.
    int forked_said[2];
    ASSERT_EQ(::pipe2(forked_said, O_CLOEXEC), 0);
    const pid_t parent = ::getpid();
    const pid_t forked = ::fork();
    ASSERT_GE(forked, 0);
    if (forked == 0) {
        ::close(report_fd);
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
            ::_exit(1);
        const temp_folder own("kv_reaped_forked_");
        if (own.path().empty())
            ::_exit(1);
        write_file(own.path() + "/file");
        write_all(forked_said[1], "gone " + own.path() + "\n");
        ::close(forked_said[1]);
        wait_for_end_of_input();
        ::_exit(0);
    }
    ::close(forked_said[1]);
    for (char c; ::read(forked_said[0], &c, 1) > 0;)
        said += c;
    ::close(forked_said[0]);

    // A folder made by a program this test started, which ends with it.
    int started_said[2];
    ASSERT_EQ(::pipe2(started_said, O_CLOEXEC), 0);
    kv::test_support::tied_start start;
    start.argv = {fs::read_symlink("/proc/self/exe").string(), this_test_filter()};
    start.environment = environment_for("started", {});
    start.descriptors = {{report_fd, started_said[1]}};
    const pid_t started = kv::test_support::start_tied(start);
    ::close(started_said[1]);
    ASSERT_GT(started, 0) << std::strerror(errno);
    const std::string started_report = read_report(started_said[0]);
    ::close(started_said[0]);
    ASSERT_NE(started_report, "");
    said += started_report;

    write_all(report_fd, said + "ready\n");
    wait_for_end_of_input();
}

// The tree a swap is tried on, in a made folder: a folder any user may write
// ("open"), holding a folder of this user's that its owner may not write
// ("victim", mode 0577, holding a file). The removal gives the victim its
// owner's bits back before it empties it: the step a swap of it, by
// another user who may write in "open", is aimed at.
void make_swap_tree(const std::string& made)
{
    const std::string open = made + "/open", victim = open + "/victim";
    ASSERT_EQ(::mkdir(open.c_str(), 0700), 0) << std::strerror(errno);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0) << std::strerror(errno);
    ASSERT_EQ(::mkdir(victim.c_str(), 0700), 0) << std::strerror(errno);
    write_file(victim + "/file");
    ASSERT_EQ(::chmod(victim.c_str(), 0577), 0) << std::strerror(errno);
}

// The test whose folder is removed under the swap (swap_after_look is
// preloaded): the folder holds the tree and goes at the end of a scope.
void play_swap()
{
    ::fcntl(report_fd, F_SETFD, FD_CLOEXEC);
    std::string made;
    {
        const temp_folder folder("kv_swapped_");
        ASSERT_FALSE(folder.path().empty());
        made = folder.path();
        make_swap_tree(made);
    }
    write_all(report_fd, reaper_line() + "made " + made + "\nready\n");
    wait_for_end_of_input();
}

// The test that removes the made folder it is told of while swap_after_look
// (preloaded) moves a folder out of it: it tells what the removal answered.
void play_moved_out()
{
    ::fcntl(report_fd, F_SETFD, FD_CLOEXEC);
    const std::string made = std::getenv(made_variable);
    struct stat st { };
    const bool removed =
        ::lstat(made.c_str(), &st) == 0 && kv::test_support::remove_made_folder(made, {true, st.st_dev, st.st_ino});
    write_all(report_fd, std::string("removed ") + (removed ? "all" : "not all") + "\nready\n");
}

// The test whose folder for another user, holding a chain of folders that
// user made, goes at the end of a scope (with the limit of descriptors it
// was started with).
void play_chain()
{
    ::fcntl(report_fd, F_SETFD, FD_CLOEXEC);
    std::string made, failed;
    {
        const temp_folder folder("kv_chain_", folder_reach::other_users);
        made = folder.path();
        failed = made.empty() ? "no folder" : give_chain(made);
    }
    write_all(report_fd, "made " + made + "\nfailed " + failed + "\nready\n");
    wait_for_end_of_input();
}

// In a made folder: a file and a folder that the removal takes, and a tmpfs
// and a bind mount of `source` (a folder outside, of the same file system)
// that it must leave. Answers why it could not mount, or "".
std::string make_mounted_tree(const std::string& made, const std::string& source)
{
    write_file(made + "/file");
    fs::create_directories(made + "/sub/plain");
    write_file(made + "/sub/plain/file");
    const std::string tmpfs = made + "/sub/tmpfs", bind = made + "/sub/bind";
    fs::create_directory(tmpfs);
    fs::create_directory(bind);
    if (::mount("kv_test", tmpfs.c_str(), "tmpfs", 0, "size=64k") != 0)
        return std::string("mounting a tmpfs: ") + std::strerror(errno);
    write_file(tmpfs + "/kept", "on the tmpfs");
    if (::mount(source.c_str(), bind.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return std::string("a bind mount: ") + std::strerror(errno);
    return "";
}

// How `made` differs from what a removal that enters no mount leaves of it:
// what it may take is gone, the mounts hold what they held. Empty when it
// does not.
std::string left_wrongly(const std::string& made)
{
    std::string out;
    for (const char* taken : {"/file", "/sub/plain"})
        if (!gone(made + taken))
            out += made + taken + " stayed; ";
    if (read_file(made + "/sub/tmpfs/kept") != "on the tmpfs")
        out += "the tmpfs in " + made + " lost its file; ";
    if (read_file(made + "/sub/bind/one") != "bound")
        out += "the bind mount in " + made + " lost its source's file; ";
    return out;
}

// The test whose folders hold mounts, in a mount namespace of its own made
// before its first folder, so that its reaper works there too; one folder
// is removed in this process, the other left to the reaper.
void play_mounts()
{
    ::fcntl(report_fd, F_SETFD, FD_CLOEXEC);
    const auto skip = [](const std::string& why) {
        write_all(report_fd, "skip " + why + "\nready\n");
        wait_for_end_of_input();
    };
    // Its mounts are seen by no other process (none propagates to the
    // system's), and go with the namespace however it ends.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return skip(std::string("a mount namespace of its own: ") + std::strerror(errno));
    const std::string source = std::getenv(source_variable);
    std::optional<temp_folder> removed_here;
    removed_here.emplace("kv_mounts_");
    const temp_folder left("kv_mounts_");
    const std::string removed = removed_here->path();
    ASSERT_FALSE(removed.empty() || left.path().empty());
    for (const std::string& made : {removed, left.path()})
        if (const std::string why = make_mounted_tree(made, source); !why.empty())
            return skip(why);
    removed_here.reset();
    write_all(report_fd, reaper_line() + "removed " + removed + "\nleft " + left.path() + "\nin_process " +
                             left_wrongly(removed) + "\nready\n");
    wait_for_end_of_input();
}

// How the folders differ from what they should be, seen in the mount
// namespace `mounts` (left_wrongly); their mounts are then undone. Looked
// at by a child of this process, which enters the namespace.
std::string left_wrongly_in(const unique_fd& mounts, const std::vector<std::string>& folders)
{
    int said[2];
    if (::pipe2(said, O_CLOEXEC) != 0)
        return std::string("pipe: ") + std::strerror(errno);
    const unique_fd heard(said[0]);
    unique_fd says(said[1]);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0)
        return std::string("fork: ") + std::strerror(errno);
    if (child == 0) {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
            ::_exit(1);
        // A thread that shares its file system attributes with another
        // (a sanitizer's runtime starts one in a forked child too) cannot
        // enter a mount namespace: this one takes its own first. Outside
        // the namespace the folders would be looked at in the wrong place.
        if (::unshare(CLONE_FS) != 0 || ::setns(mounts.get(), CLONE_NEWNS) != 0) {
            write_all(says.get(), std::string("entering the namespace: ") + std::strerror(errno) + "; ready\n");
            ::_exit(0);
        }
        std::string out;
        for (const std::string& folder : folders) {
            out += left_wrongly(folder);
            for (const char* mount : {"/sub/tmpfs", "/sub/bind"})
                if (::umount2((folder + mount).c_str(), MNT_DETACH) != 0)
                    out += "umount " + folder + mount + ": " + std::strerror(errno) + "; ";
        }
        write_all(says.get(), out + "ready\n");
        ::_exit(0);
    }
    says.reset();
    const std::string out = read_report(heard.get());
    const int status = end_status(child);
    return status == 0 ? out : "the look in the namespace ended with status " + std::to_string(status);
}

TEST(TempFolderReaper, AnEndedTestsFoldersGoHoweverItEnded)
{
    if (const char* role = std::getenv(role_variable)) {
        if (std::string(role) == "started")
            play_started();
        else
            play_ended();
        return;
    }
    const temp_folder own("kv_reaper_");
    ASSERT_FALSE(own.path().empty());
    const std::string outside = own.path() + "/outside";
    fs::create_directories(outside + "/inner");
    write_file(outside + "/kept");
    write_file(outside + "/inner/file");
    struct row {
        int sig; // 0: the test ends by itself
        const char* how;
    };
    const row rows[] = {{SIGKILL, "killed"}, {SIGSEGV, "crashed"}, {SIGABRT, "aborted"}, {0, "ended"}};
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.how);
        // Its TMPDIR, and its working folder (where a relative TMPDIR leads).
        const fs::path folder = fs::path(own.path()) / ("ended_" + std::to_string(++n));
        fs::create_directories(folder / "tmp");
        fs::create_directories(folder / "relative");
        role_run test;
        ASSERT_EQ(start_role(test, "test", folder,
                             {"TMPDIR=" + (folder / "tmp").string(), std::string(outside_variable) + "=" + outside}),
                  "");
        const std::string said = read_report(test.report.get());
        // The reapers are watched from while they wait.
        std::vector<std::string> gone_paths, replaced, kept;
        std::vector<unique_fd> reapers;
        for (const auto& [what, value] : lines_of(said)) {
            if (what == "reaper")
                reapers.push_back(pidfd_of(std::stoi(value)));
            else
                (what == "gone" ? gone_paths : what == "replaced" ? replaced : kept).push_back(value);
        }
        if (r.sig && !said.empty())
            ::kill(test.pid, r.sig);
        const int status = test.end();
        ASSERT_NE(said, "") << test.output();
        if (!r.sig) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << test.output();
        }
        ASSERT_EQ(reapers.size(), 2u) << said;
        ASSERT_EQ(gone_paths.size(), 5u) << said;
        // Each reaper ends once its folders are removed.
        for (const unique_fd& reaper : reapers) {
            ASSERT_GE(reaper.get(), 0) << std::strerror(errno);
            EXPECT_TRUE(ends_in_time(reaper)) << "a reaper did not end";
        }
        for (const std::string& path : gone_paths)
            EXPECT_TRUE(gone(path)) << path << " stayed";
        for (const std::string& path : kept)
            EXPECT_TRUE(fs::exists(path + "/file")) << path;
        ASSERT_EQ(replaced.size(), 2u) << said;
        EXPECT_TRUE(fs::exists(replaced[0] + "/other"));
        EXPECT_TRUE(fs::is_symlink(replaced[1]));
        for (const char* file : {"/kept", "/inner/file"})
            EXPECT_TRUE(fs::exists(outside + file)) << file;
    }
}

// A folder in a made folder is swapped, right after the removal looked at it,
// for a link to a file or a folder outside, or for another folder (the race
// another user who may write where it lies could win; swap_after_look makes
// it certain), by the reaper and by temp_folder itself: nothing outside is
// changed or emptied, and the folder put in the place is left as it was.
// The folder moved in stays so when the removal comes again: a folder of
// the test's that no other user may write, in one that others may write,
// is left with what it holds (no other user could empty it).
TEST(TempFolderReaper, NothingIsChangedThroughAFolderSwappedAfterItsLook)
{
    if (std::getenv(role_variable)) {
        play_swap();
        return;
    }
    const temp_folder own("kv_reaper_");
    ASSERT_FALSE(own.path().empty());
    struct row {
        const char* what;
        const char* swap; // the shim's variable: what is put in the folder's place
        bool to_folder;   // the folder outside, else the file
    } const rows[] = {
        {"a link to a file", "KV_SWAP_LINK_TO", false},
        {"a link to a folder", "KV_SWAP_LINK_TO", true},
        {"another folder, moved in", "KV_SWAP_MOVE_IN", true},
    };
    int n = 0;
    for (const bool by_reaper : {true, false})
        for (const row& r : rows) {
            SCOPED_TRACE(std::string(by_reaper ? "the reaper, " : "temp_folder, ") + r.what);
            const fs::path run = fs::path(own.path()) / ("swap_" + std::to_string(++n));
            const std::string outside_file = run / "outside_file", outside_folder = run / "outside_folder";
            fs::create_directories(run / "tmp");
            fs::create_directories(outside_folder);
            write_file(outside_file, "outside");
            ASSERT_EQ(::chmod(outside_file.c_str(), 0600), 0);
            // A folder its owner may not list: a removal that reached it
            // would give it its owner's bits (it stays writable, as only
            // one who may write a folder can move it).
            write_file(outside_folder + "/file", "inside");
            ASSERT_EQ(::chmod(outside_folder.c_str(), 0300), 0);
            const std::vector<std::string> shim = {
                std::string("LD_PRELOAD=") + KV_SWAP_AFTER_LOOK, "KV_SWAP_NAME=victim",
                std::string(r.swap) + "=" + (r.to_folder ? outside_folder : outside_file)};
            const auto outside_kept = [&](const std::string& folder) {
                EXPECT_EQ(mode_of(outside_file), 0600u);
                EXPECT_EQ(read_file(outside_file), "outside");
                EXPECT_EQ(mode_of(folder), 0300u) << folder;
                EXPECT_EQ(read_file(folder + "/file"), "inside") << folder;
            };
            const bool moved_in = std::string(r.swap) == "KV_SWAP_MOVE_IN";
            const auto swapped_and_kept = [&](const std::string& made) {
                const std::string victim = made + "/open/victim";
                ASSERT_TRUE(fs::is_directory(fs::symlink_status(victim + ".moved")))
                    << "nothing was swapped: the removal's look at " << victim << " was not seen";
                outside_kept(moved_in ? victim : outside_folder);
                if (!moved_in && !gone(victim)) {
                    EXPECT_TRUE(fs::is_symlink(victim));
                }
            };

            if (by_reaper) {
                const std::string made = run / "made";
                ASSERT_EQ(::mkdir(made.c_str(), 0700), 0);
                make_swap_tree(made);
                struct stat st { };
                ASSERT_EQ(::lstat(made.c_str(), &st), 0);
                ASSERT_EQ(run_reaper({kv::test_support::folder_records::folder(st.st_dev, st.st_ino, made)}, shim), "");
                swapped_and_kept(made);
                if (moved_in)
                    take_back(made + "/open/victim");
                continue;
            }
            std::vector<std::string> more = preloading(shim);
            more.push_back("TMPDIR=" + (run / "tmp").string());
            role_run test;
            ASSERT_EQ(start_role(test, "swap", run, more), "");
            const std::string said = read_report(test.report.get());
            ASSERT_NE(said, "") << test.output();
            std::string made;
            unique_fd reaper;
            for (const auto& [what, value] : lines_of(said))
                if (what == "made")
                    made = value;
                else if (what == "reaper")
                    reaper = pidfd_of(std::stoi(value));
            ASSERT_FALSE(made.empty()) << said;
            swapped_and_kept(made);
            // Its reaper, which has no shim, then removes the rest: the link
            // itself and the folder moved aside; the folder moved in is left
            // as it was, with what it holds, and so the folders above it.
            const int status = test.end();
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << test.output();
            ASSERT_TRUE(ends_in_time(reaper)) << "the reaper did not end";
            if (moved_in) {
                outside_kept(made + "/open/victim");
                EXPECT_TRUE(gone(made + "/open/victim.moved")) << made;
                take_back(made);
            } else {
                EXPECT_TRUE(gone(made)) << made;
                outside_kept(outside_folder);
            }
        }
}

// How deep the chain of folders is in which a folder is moved out while the
// removal walks below it: deeper than the descriptors the walk holds at a
// time, so that it holds the folders near the top again, through "..", on
// its way back up.
constexpr int moved_out_depth = 64;

// The second folder of a chain in a made folder is moved into a folder
// outside while the removal walks deep below it (swap_after_look moves it
// when the removal looks at the chain's last folder), by temp_folder's
// removal and by the reaper: on its way back up the walk empties the folder
// moved out, finds that it no longer lies in the folder it was found in,
// and stops there. Nothing in the folder it now lies in, nor beside that,
// goes; the made folder stays with what is left of it.
TEST(TempFolderReaper, AFolderMovedOutOfTheWalkLeadsItNowhereElse)
{
    if (std::getenv(role_variable)) {
        play_moved_out();
        return;
    }
    const temp_folder own("kv_reaper_");
    ASSERT_FALSE(own.path().empty());
    int n = 0;
    for (const bool by_reaper : {false, true}) {
        SCOPED_TRACE(by_reaper ? "the reaper" : "temp_folder");
        const fs::path run = fs::path(own.path()) / ("moved_out_" + std::to_string(++n));
        const std::string made = run / "made", outside = run / "outside";
        std::string last = made;
        for (int level = 0; level < moved_out_depth; ++level)
            last += "/d";
        fs::create_directories(last + "/last");
        fs::create_directories(outside + "/into");
        write_file(outside + "/kept", "outside");
        const std::string moved = made + "/d/d", moved_to = outside + "/into/d";
        const std::vector<std::string> shim = {std::string("LD_PRELOAD=") + KV_SWAP_AFTER_LOOK, "KV_SWAP_NAME=last",
                                               "KV_SWAP_MOVE_OUT=" + moved, "KV_SWAP_MOVE_OUT_TO=" + moved_to};
        if (by_reaper) {
            struct stat st { };
            ASSERT_EQ(::lstat(made.c_str(), &st), 0);
            ASSERT_EQ(run_reaper({kv::test_support::folder_records::folder(st.st_dev, st.st_ino, made)}, shim), "");
        } else {
            std::vector<std::string> more = preloading(shim);
            more.push_back(std::string(made_variable) + "=" + made);
            role_run remover;
            ASSERT_EQ(start_role(remover, "moved_out", run, more), "");
            EXPECT_EQ(read_report(remover.report.get()), "removed not all\n") << remover.output();
            const int status = remover.end();
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << remover.output();
        }
        EXPECT_EQ(read_file(outside + "/kept"), "outside");
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(made + "/d"))) << made;
        if (fs::is_directory(fs::symlink_status(moved_to))) {
            EXPECT_TRUE(fs::is_empty(moved_to)) << moved_to;
        } else {
            ADD_FAILURE() << moved_to
                          << " went, or nothing was moved (the removal's look at the chain's last folder was not seen)";
        }
    }
}

// A made folder holding a tmpfs and a bind mount of a folder outside (of the
// same file system: the device alone does not tell it from the made
// folder's own), removed by temp_folder and then by the reaper, and one
// removed by the reaper alone: both take what is around the mounts and
// leave them as they were, with the folders that hold them.
TEST(TempFolderReaper, NeverEntersAMountInAMadeFolder)
{
    if (std::getenv(role_variable)) {
        play_mounts();
        return;
    }
    const temp_folder own("kv_reaper_");
    ASSERT_FALSE(own.path().empty());
    const std::string source = own.path() + "/source";
    fs::create_directories(source);
    fs::create_directories(own.path() + "/tmp");
    write_file(source + "/one", "bound");
    role_run test;
    ASSERT_EQ(start_role(test, "mounts", own.path(),
                         {"TMPDIR=" + own.path() + "/tmp", std::string(source_variable) + "=" + source}),
              "");
    const std::string said = read_report(test.report.get());
    ASSERT_NE(said, "") << test.output();
    if (said.rfind("skip ", 0) == 0) {
        test.end();
        GTEST_SKIP() << "mounts are not permitted here: " << said.substr(5);
    }
    std::string removed, left, in_process = "not told";
    unique_fd reaper;
    for (const auto& [what, value] : lines_of(said))
        if (what == "reaper")
            reaper = pidfd_of(std::stoi(value));
        else if (what == "removed")
            removed = value;
        else if (what == "left")
            left = value;
        else if (what == "in_process")
            in_process = value;
    ASSERT_FALSE(removed.empty() || left.empty() || reaper.get() < 0) << said;
    EXPECT_EQ(in_process, "") << "after temp_folder removed " << removed;
    // The test's namespace is kept, with its mounts, for the look after its
    // reaper; it goes when this test lets it go or ends.
    const unique_fd mounts(::open(("/proc/" + std::to_string(test.pid) + "/ns/mnt").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(mounts.get(), 0) << std::strerror(errno);
    ::kill(test.pid, SIGKILL);
    test.end();
    ASSERT_TRUE(ends_in_time(reaper)) << "the reaper did not end";
    EXPECT_EQ(left_wrongly_in(mounts, {removed, left}), "") << "after the reaper";
    EXPECT_EQ(read_file(source + "/one"), "bound");
    // None of the mounts reached this process's namespace.
    std::ifstream table("/proc/self/mountinfo");
    for (std::string line; std::getline(table, line);)
        EXPECT_EQ(line.find(own.path()), std::string::npos) << line;
}

// A chain of folders that another user made in a made folder given to them,
// deeper than a stack of calls holds, goes whole, as they could remove it
// themselves: by temp_folder and by the reaper, with the usual soft limit
// of descriptors and with a low one. Neither crashes.
TEST(TempFolderReaper, AChainOfFoldersAnotherUserMadeGoesWhole)
{
    if (std::getenv(role_variable)) {
        play_chain();
        return;
    }
    const temp_folder own("kv_reaper_");
    ASSERT_FALSE(own.path().empty());
    struct row {
        const char* what;
        bool by_reaper;
        rlim_t descriptors; // the soft limit of the remover's descriptors; 0: the usual one
    } const rows[] = {
        {"temp_folder, the usual limit of descriptors", false, 0},
        {"temp_folder, 256 descriptors", false, 256},
        {"the reaper, the usual limit of descriptors", true, 0},
        {"the reaper, 256 descriptors", true, 256},
    };
    kv::test_support::table_rows tally("needs root, to act as another user");
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        if (!tally.runs(::geteuid() == 0))
            continue;
        if (r.by_reaper) {
            const temp_folder shared("kv_reaper_", folder_reach::other_users);
            ASSERT_FALSE(shared.path().empty());
            const std::string made = shared.path() + "/made";
            ASSERT_EQ(::mkdir(made.c_str(), 0700), 0) << std::strerror(errno);
            ASSERT_EQ(::chmod(made.c_str(), 0711), 0) << std::strerror(errno);
            ASSERT_EQ(give_chain(made), "");
            struct stat st { };
            ASSERT_EQ(::lstat(made.c_str(), &st), 0);
            const descriptor_limit limit(r.descriptors);
            ASSERT_EQ(run_reaper({kv::test_support::folder_records::folder(st.st_dev, st.st_ino, made)}, {}), "");
            EXPECT_TRUE(gone(made)) << made;
            continue;
        }
        const fs::path run = fs::path(own.path()) / ("chain_" + std::to_string(++n));
        fs::create_directories(run / "tmp");
        role_run test;
        {
            const descriptor_limit limit(r.descriptors);
            ASSERT_EQ(start_role(test, "chain", run, {"TMPDIR=" + (run / "tmp").string()}), "");
        }
        const std::string said = read_report(test.report.get());
        std::string made, failed = "not told";
        for (const auto& [what, value] : lines_of(said))
            if (what == "made")
                made = value;
            else if (what == "failed")
                failed = value;
        // Looked at while the test still runs: before its reaper comes.
        if (!made.empty()) {
            EXPECT_EQ(failed, "");
            EXPECT_TRUE(gone(made)) << made;
        }
        const int status = test.end();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                    : "status " + std::to_string(status))
            << ": " << test.output();
        EXPECT_FALSE(made.empty()) << "it told nothing: " << said;
    }
}

// A folder of the test's user at `path` (root, as the tests run), holding
// a file, given `mode` last.
void own_folder(const std::string& path, mode_t mode)
{
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path << ": " << std::strerror(errno);
    write_file(path + "/file", "the test's");
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// A folder of the test's that a removal is to leave at `path` in the made
// folder, with its file.
struct kept_folder {
    std::string path;
    mode_t mode;
};

// What stays in `made` besides the folders `left`, their files and the
// folders that hold them: a path in it a line; empty when nothing does.
std::string stayed_besides(const std::string& made, const std::vector<kept_folder>& left)
{
    std::string out;
    std::error_code error;
    for (fs::recursive_directory_iterator e(made, error), end; !error && e != end; e.increment(error)) {
        const std::string path = e->path().string().substr(made.size() + 1);
        const auto holds = [&path](const kept_folder& k) {
            return path == k.path || path == k.path + "/file" || k.path.rfind(path + "/", 0) == 0;
        };
        if (std::none_of(left.begin(), left.end(), holds))
            out += path + "\n";
    }
    return error ? out + made + ": " + error.message() : out;
}

// The names `folder` holds, in the order a listing of it gives.
std::vector<std::string> listed_in(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(dir))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.emplace_back(e->d_name);
        ::closedir(dir);
    }
    return names;
}

// In `folder`, folders of the test's named "kept_0" to "kept_3" (mode 0555,
// each holding its file) amid files, links, FIFOs, empty folders of the
// test's and, under root, devices. The file system chooses the order a
// listing gives, the removal's too: entries are made until one of each
// kind is listed after the first kept folder, so that each is seen to go
// although an entry that must stay came before it.
void plant_amid_kept(const std::string& folder, bool root)
{
    std::vector<std::string> kinds = {"file_", "link_", "fifo_", "empty_"};
    if (root)
        kinds.push_back("device_");
    const auto make_one_of_each = [&](int n) {
        const std::string number = std::to_string(n), file = folder + "/file_" + number,
                          link = folder + "/link_" + number, fifo = folder + "/fifo_" + number,
                          empty = folder + "/empty_" + number, device = folder + "/device_" + number;
        write_file(file, "the test's");
        ASSERT_EQ(::symlink("kept_0", link.c_str()), 0) << link << ": " << std::strerror(errno);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << fifo << ": " << std::strerror(errno);
        ASSERT_EQ(::mkdir(empty.c_str(), 0755), 0) << empty << ": " << std::strerror(errno);
        if (root) {
            ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0)
                << device << ": " << std::strerror(errno);
        }
    };
    const auto each_kind_after_kept = [&] {
        const std::vector<std::string> names = listed_in(folder);
        const auto first_kept = std::find_if(names.begin(), names.end(),
                                             [](const std::string& name) { return name.rfind("kept_", 0) == 0; });
        return std::all_of(kinds.begin(), kinds.end(), [&](const std::string& kind) {
            return std::any_of(first_kept, names.end(),
                               [&kind](const std::string& name) { return name.rfind(kind, 0) == 0; });
        });
    };
    make_one_of_each(0);
    for (int n = 0; n < 4; ++n)
        own_folder(folder + "/kept_" + std::to_string(n), 0555);
    for (int n = 1; !::testing::Test::HasFatalFailure() && !each_kind_after_kept(); ++n) {
        ASSERT_LT(n, 1000) << "no order of " << folder << " listed each kind after a kept folder";
        make_one_of_each(n);
    }
}

// What another user may have put in a made folder open to them (a folder
// of the test's that anyone may write, not sticky), as the removal finds
// it, by temp_folder's removal and by the reaper: a folder of the test's
// user that no other user may write is left as it is, with what it holds,
// however it came there (no other user could have emptied it, nor changed
// its mode), and the made folder with it; so is a file of the test's in a
// sticky folder of the test's there (no other user could remove it); what
// another user made there, or could remove, goes, listed before or after
// what stays.
TEST(TempFolderReaper, BeneathAnotherUsersFolderOnlyWhatTheyCouldDoIsDone)
{
    const bool root = ::geteuid() == 0;
    const temp_folder shared("kv_reaper_", folder_reach::other_users);
    ASSERT_FALSE(shared.path().empty());
    // Each row is given the made folder, the folder in it that anyone may
    // write ("open"), and, under root, a folder of nobody's outside it,
    // where they ready what they move in.
    struct places {
        std::string made, open, theirs;
    };
    const auto by_nobody = [](const std::function<bool()>& act) { ASSERT_TRUE(as_nobody(act)); };
    const auto nobody_makes = [](const std::string& folder) {
        return [folder] {
            std::error_code error;
            fs::create_directories(folder + "/sub", error);
            write_file(folder + "/sub/file", "nobody's");
            return !error && fs::exists(folder + "/sub/file");
        };
    };
    struct row {
        const char* what;
        bool other_user; // nobody acts: under root only
        std::function<void(const places&)> plant;
        std::vector<kept_folder> left; // what is left, and nothing else; none when all goes
    } const rows[] = {
        {"their folder, moved in, holding a folder of the test's (mode 0555) with its file",
         true,
         [&](const places& p) {
             by_nobody([&] { return ::mkdir((p.theirs + "/bag").c_str(), 0755) == 0; });
             own_folder(p.theirs + "/bag/kept", 0555);
             by_nobody([&] { return ::rename((p.theirs + "/bag").c_str(), (p.open + "/bag").c_str()) == 0; });
         },
         {{"open/bag/kept", 0555}}},
        {"a folder of the test's (mode 0555) with its file in the open folder, as the issue found it",
         false,
         [&](const places& p) { own_folder(p.open + "/kept", 0555); },
         {{"open/kept", 0555}}},
        {"a folder of the test's that others may write (mode 0757), moved in by nobody",
         true,
         [&](const places& p) {
             own_folder(p.theirs + "/written", 0757);
             by_nobody([&] { return ::rename((p.theirs + "/written").c_str(), (p.open + "/written").c_str()) == 0; });
         },
         {}},
        {"what nobody made in the open folder, and a file of the test's there",
         true,
         [&](const places& p) {
             by_nobody(nobody_makes(p.open + "/mine"));
             write_file(p.open + "/file", "the test's");
         },
         {}},
        {"what nobody made in a folder given to them",
         true,
         [&](const places& p) {
             const std::string given = p.made + "/given";
             ASSERT_EQ(::mkdir(given.c_str(), 0700), 0);
             ASSERT_EQ(::chown(given.c_str(), nobody, nobody), 0);
             by_nobody(nobody_makes(given));
         },
         {}},
        {"the test's and nobody's in a sticky folder of the test's that anyone may write",
         true,
         [&](const places& p) {
             const std::string sticky = p.made + "/sticky";
             ASSERT_EQ(::mkdir(sticky.c_str(), 0700), 0);
             ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
             own_folder(sticky + "/owns", 0755);
             write_file(sticky + "/file", "the test's");
             by_nobody(nobody_makes(sticky + "/mine"));
         },
         {}},
        {"a sticky folder of the test's that anyone may write, in the open folder, holding a file of the test's "
         "(which no other user could remove) and, under root, what nobody made",
         false,
         [&](const places& p) {
             const std::string sticky = p.open + "/sticky";
             own_folder(sticky, 01777);
             if (root)
                 by_nobody(nobody_makes(sticky + "/mine"));
         },
         {{"open/sticky", 01777}}},
        {"folders of the test's (mode 0555) in the open folder, listed before files, links, FIFOs, empty folders "
         "of the test's and, under root, devices",
         false,
         [&](const places& p) { plant_amid_kept(p.open, root); },
         {{"open/kept_0", 0555}, {"open/kept_1", 0555}, {"open/kept_2", 0555}, {"open/kept_3", 0555}}},
    };
    kv::test_support::table_rows tally("needs root, to act as another user");
    int n = 0;
    for (const bool by_reaper : {false, true})
        for (const row& r : rows) {
            SCOPED_TRACE(std::string(by_reaper ? "the reaper, " : "temp_folder, ") + r.what);
            if (!tally.runs(root || !r.other_user))
                continue;
            const std::string at = shared.path() + "/" + std::to_string(++n);
            const places p{at + "_made", at + "_made/open", at + "_theirs"};
            for (const auto& [folder, mode] : {std::pair{p.made, 0711}, std::pair{p.open, 0777}}) {
                ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0) << folder << ": " << std::strerror(errno);
                ASSERT_EQ(::chmod(folder.c_str(), mode), 0) << folder;
            }
            if (root) {
                ASSERT_EQ(::mkdir(p.theirs.c_str(), 0700), 0);
                ASSERT_EQ(::chown(p.theirs.c_str(), nobody, nobody), 0);
            }
            r.plant(p);
            if (HasFatalFailure())
                return;
            struct stat st { };
            ASSERT_EQ(::lstat(p.made.c_str(), &st), 0);
            if (by_reaper) {
                ASSERT_EQ(run_reaper({kv::test_support::folder_records::folder(st.st_dev, st.st_ino, p.made)}, {}), "");
            } else {
                EXPECT_EQ(kv::test_support::remove_made_folder(p.made, {true, st.st_dev, st.st_ino}), r.left.empty());
            }
            if (r.left.empty() || gone(p.made)) {
                EXPECT_EQ(gone(p.made), r.left.empty()) << p.made;
                continue;
            }
            for (const auto& [path, mode] : r.left) {
                const std::string left = p.made + "/" + path;
                EXPECT_EQ(mode_of(left), mode) << left;
                EXPECT_EQ(read_file(left + "/file"), "the test's") << left;
            }
            EXPECT_EQ(stayed_besides(p.made, r.left), "");
            take_back(p.made);
        }
}

} // namespace
