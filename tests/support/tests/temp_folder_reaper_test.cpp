// A test process that is killed, crashes, aborts or ends leaves none of its
// temporary folders behind: its reaper removes what it did not, and leaves
// alone what it was not given (another folder or a link put in a folder's
// place, a folder made otherwise, what links in a folder lead to).
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/temp_folder.h"
#include "tests/support/tied_program.h"
#include "tests/support/waits.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using kv::test_support::folder_reach;
using kv::test_support::temp_folder;

// Set in the test program run again by the test below: "test" in the test
// that is ended, "started" in a program that test starts.
constexpr const char* role_variable = "KV_TEST_REAPER_ROLE";
// A folder of the test's own that links in the folders lead to.
constexpr const char* outside_variable = "KV_TEST_REAPER_OUTSIDE";
// Where the test run again tells what it made: one "<what> <path or id>"
// a line, then "ready".
constexpr int report_fd = 3;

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

// The lines read from `fd` up to "ready", which is left out; empty when it
// ends before (the bound only ends a run that is broken).
std::string read_report(int fd)
{
    std::string text;
    while (text.find("ready\n") == std::string::npos) {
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
    return text.substr(0, text.find("ready\n"));
}

void write_file(const fs::path& path)
{
    std::ofstream(path) << "x";
}

void wait_for_end_of_input()
{
    for (char c; ::read(STDIN_FILENO, &c, 1) > 0;) { }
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
    // made. (Had this test ended by itself, it would have removed them.)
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

bool gone(const std::string& path)
{
    struct stat st { };
    return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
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
        const fs::path log = folder / "output";
        const int output = ::open(log.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(output, 0);
        int report[2], hold[2];
        ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
        kv::test_support::tied_start start;
        start.argv = {fs::read_symlink("/proc/self/exe").string(), this_test_filter()};
        start.environment = environment_for(
            "test", {"TMPDIR=" + (folder / "tmp").string(), std::string(outside_variable) + "=" + outside});
        start.descriptors = {
            {STDIN_FILENO, hold[0]}, {STDOUT_FILENO, output}, {STDERR_FILENO, output}, {report_fd, report[1]}};
        start.folder = folder.string();
        start.default_signals = {SIGSEGV, SIGABRT};
        const pid_t test = kv::test_support::start_tied(start);
        for (int fd : {output, report[1], hold[0]})
            ::close(fd);
        ASSERT_GT(test, 0) << std::strerror(errno);
        const std::string said = read_report(report[0]);
        ::close(report[0]);
        const auto output_of = [&log] {
            std::ifstream in(log);
            return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        };
        // The reapers are watched from while they wait.
        std::vector<std::string> gone_paths, replaced, kept;
        std::vector<int> reapers;
        std::istringstream lines(said);
        for (std::string what, value; lines >> what && std::getline(lines >> std::ws, value);) {
            if (what == "reaper")
                reapers.push_back(static_cast<int>(::syscall(SYS_pidfd_open, std::stoi(value), 0)));
            else
                (what == "gone" ? gone_paths : what == "replaced" ? replaced : kept).push_back(value);
        }
        if (r.sig && !said.empty())
            ::kill(test, r.sig);
        ::close(hold[1]);
        int status = 0;
        kv::test_support::wait_for_end(test, &status, "the test run again");
        ASSERT_NE(said, "") << output_of();
        if (!r.sig) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output_of();
        }
        ASSERT_EQ(reapers.size(), 2u) << said;
        ASSERT_EQ(gone_paths.size(), 5u) << said;
        // Each reaper ends once its folders are removed (the bound only
        // ends a run that is broken).
        for (int reaper : reapers) {
            ASSERT_GE(reaper, 0) << std::strerror(errno);
            pollfd p{reaper, POLLIN, 0};
            EXPECT_EQ(::poll(&p, 1, 120000), 1) << "a reaper did not end";
            ::close(reaper);
        }
        for (const std::string& path : gone_paths)
            EXPECT_TRUE(gone(path)) << path << " stayed";
        for (const std::string& path : kept)
            EXPECT_TRUE(fs::exists(path + "/file")) << path;
        if (r.sig) {
            ASSERT_EQ(replaced.size(), 2u) << said;
            EXPECT_TRUE(fs::exists(replaced[0] + "/other"));
            EXPECT_TRUE(fs::is_symlink(replaced[1]));
        }
        for (const char* file : {"/kept", "/inner/file"})
            EXPECT_TRUE(fs::exists(outside + file)) << file;
    }
}

} // namespace
