#include "platform/appkit/entry_signals.h"
#include "platform/appkit/process_start.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <grp.h>
#include <iomanip>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/command.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using namespace kv::appkit;

namespace {

// Each test in a private folder of its own under TMPDIR.
class ProcessStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(folder.path().empty());
        std::ofstream(file) << "dng";
    }
    kv::test_support::temp_folder folder{"kv_start_"};
    fs::path dir{folder.path()};
    std::string file = (dir / "out file.dng").string();
};

TEST_F(ProcessStart, ExecutableMeansAnAbsoluteRegularExecutableFile)
{
    std::string script = (dir / "viewer.sh").string();
    std::ofstream(script) << "#!/bin/sh\n";
    ::chmod(script.c_str(), 0755);
    ::chmod(dir.c_str(), 0755);
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0755), 0);
    // Whether it is one, and why not in words.
    struct {
        std::string path;
        bool expected;
        std::string problem;
    } cases[] = {
        {script, true, ""},
        {file, false, file + " is not executable for you"},
        {dir.string(), false, dir.string() + " is a folder"},
        {fifo, false, fifo + " is not a regular file"},
        {"viewer.sh", false, "\"viewer.sh\" is not a full path"},
        {"", false, "\"\" is not a full path"},
        {(dir / "missing").string(), false, "there is no " + (dir / "missing").string()},
        {file + "/viewer", false, "there is no " + file + "/viewer"},
        {(dir / "bad\x1b[2Jname").string(), false, "there is no " + dir.string() + "/bad\\x1B[2Jname"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_executable_file(c.path), c.expected) << c.path;
        EXPECT_EQ(executable_file_problem(c.path), c.problem) << c.path;
    }
}

TEST_F(ProcessStart, OpenWithRunsTheProgramWithTheFileAsOneArgument)
{
    std::string script = (dir / "viewer.sh").string();
    std::string marker = (dir / "marker").string();
    // Writes its arguments, one per line, to the marker file.
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" << marker << ".tmp'\nmv '" << marker
                          << ".tmp' '" << marker << "'\n";
    ::chmod(script.c_str(), 0755);
    ::chmod(dir.c_str(), 0755); // whatever the umask: a folder no one else may write
    std::string tricky = (dir / "a; touch pwned $(id).dng").string();
    std::ofstream(tricky) << "x";
    ASSERT_TRUE(open_with_application(open_trusted_program(script), tricky));
    ASSERT_TRUE(kv::test_support::wait_for_file(marker));
    std::ifstream in(marker);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, tricky);
    EXPECT_FALSE(std::getline(in, line));
    EXPECT_FALSE(fs::exists(dir / "pwned"));
    EXPECT_FALSE(open_with_application(open_trusted_program(dir.string()), tricky));
}

// What open_trusted_program opens is what runs: a binary renamed aside
// after it was opened, another program put at its name, still runs. A
// script is handed to its interpreter by its path, as the kernel hands it:
// the interpreter opened runs, and reads what the path leads to then (the
// user's own change: the walk made sure no one else can make it). Only
// what cannot be run is not opened, and nothing is started then.
TEST_F(ProcessStart, TheProgramOpenedIsTheProgramThatRuns)
{
    ::chmod(dir.c_str(), 0755);
    const std::string marker = (dir / "marker").string();
    // A script that writes `word` and its first argument to the marker.
    const auto marking_script = [&](const std::string& path, const std::string& word) {
        std::ofstream(path) << "#!/bin/sh\necho " << word << " \"$1\" > '" << marker << ".tmp'\nmv '" << marker
                            << ".tmp' '" << marker << "'\n";
        ::chmod(path.c_str(), 0755);
    };
    struct row {
        const char* what;
        bool binary; // a copy of the system's env(1), which runs the marking script named after it
    } rows[] = {{"a script", false}, {"a binary", true}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string program = (dir / "program").string();
        const std::string opened_script = (dir / "opened.sh").string();
        if (r.binary) {
            marking_script(opened_script, "opened");
            fs::copy_file("/usr/bin/env", program);
            ::chmod(program.c_str(), 0755);
        } else {
            marking_script(program, "opened");
        }
        trusted_program opened = open_trusted_program(program);
        ASSERT_TRUE(opened.is_open()) << opened.error << " " << opened.refusal_text();
        fs::rename(program, program + ".aside");
        marking_script(program, "other");
        // env runs its first argument: the script beside it.
        const std::string argument = r.binary ? opened_script : file;
        ASSERT_TRUE(open_with_application(opened, argument));
        ASSERT_TRUE(kv::test_support::wait_for_file(marker));
        std::ifstream in(marker);
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line, r.binary ? "opened " : "other " + file);
        in.close();
        fs::remove(marker);
        fs::remove(program);
        fs::remove(program + ".aside");
    }

    const std::string not_executable = (dir / "not-executable").string();
    std::ofstream(not_executable) << "#!/bin/sh\n";
    ::chmod(not_executable.c_str(), 0644);
    for (const std::string& path :
         {not_executable, dir.string(), (dir / "missing").string(), std::string("relative/viewer"), std::string()}) {
        const trusted_program program = open_trusted_program(path);
        EXPECT_FALSE(program.is_open()) << path;
        EXPECT_NE(program.error, 0) << path;
        EXPECT_FALSE(program.refusal) << path;
        EXPECT_FALSE(open_with_application(program, file)) << path;
    }
}

// A script's interpreter is opened and checked as the program is, and the
// interpreter opened is the one that runs: renamed aside after it was
// opened and another put at its name, the opened one still runs the
// script.
TEST_F(ProcessStart, TheInterpreterOpenedIsTheInterpreterThatRuns)
{
    ::chmod(dir.c_str(), 0755);
    const std::string marker = (dir / "marker").string();
    const std::string interpreter = (dir / "sh").string();
    fs::copy_file("/bin/sh", interpreter);
    ::chmod(interpreter.c_str(), 0755);
    const std::string program = (dir / "viewer").string();
    std::ofstream(program) << "#!" << interpreter << "\necho opened \"$1\" > '" << marker << ".tmp'\nmv '" << marker
                           << ".tmp' '" << marker << "'\n";
    ::chmod(program.c_str(), 0755);

    trusted_program opened = open_trusted_program(program);
    ASSERT_TRUE(opened.is_open()) << opened.error << " " << opened.refusal_text();
    ASSERT_EQ(opened.interpreters.size(), 1u);
    EXPECT_EQ(opened.interpreters[0].path, interpreter);
    fs::rename(interpreter, interpreter + ".aside");
    // Run by the system's shell, it would mark "other".
    std::ofstream(interpreter) << "#!/bin/sh\necho other > '" << marker << ".tmp'\nmv '" << marker << ".tmp' '"
                               << marker << "'\n";
    ::chmod(interpreter.c_str(), 0755);
    ASSERT_TRUE(open_with_application(opened, file));
    ASSERT_TRUE(kv::test_support::wait_for_file(marker));
    std::ifstream in(marker);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "opened " + file);

    // A "#!" line that names no interpreter, or one the kernel would cut
    // off, starts nothing.
    const std::string long_name = "/" + std::string(300, 'x');
    for (const std::string& head : {std::string("#!\n"), std::string("#!  \t\n"), "#!" + long_name}) {
        std::ofstream(program) << head;
        const trusted_program bad = open_trusted_program(program);
        EXPECT_FALSE(bad.is_open()) << head;
        EXPECT_EQ(bad.error, ENOEXEC) << head;
    }
}

// A program the user may run but not read (mode 0711) starts for an
// ordinary user; a script of that mode, which no interpreter of theirs
// could read, does not start at all, so the interpreter it names never
// runs unchecked. Run as root, the programs are root's and nobody runs
// them; run by an ordinary user, they are the user's own with mode 0111
// (root reads any file).
TEST_F(ProcessStart, AProgramTheUserMayOnlyRunStartsAsABinaryOnly)
{
    const bool root = ::geteuid() == 0;
    kv::test_support::temp_folder shared("kv_start_others_", kv::test_support::folder_reach::other_users);
    ASSERT_FALSE(shared.path().empty());
    const fs::path top = shared.path();
    fs::create_directories(top / "bin");
    fs::create_directories(top / "out");
    ::chmod((top / "bin").c_str(), 0755);
    if (root) {
        ASSERT_EQ(::chown((top / "out").c_str(), 65534, 65534), 0);
    }
    const std::string binary = (top / "bin/touch").string();
    fs::copy_file("/usr/bin/touch", binary);
    const std::string script = (top / "bin/script").string();
    std::ofstream(script) << "#!/bin/sh\ntouch \"$1.script\"\n";
    for (const std::string& p : {binary, script})
        ASSERT_EQ(::chmod(p.c_str(), root ? 0711 : 0111), 0) << p;
    const std::string touched = (top / "out/a.dng").string();

    struct row {
        const char* what;
        std::string program;
        bool starts;
    };
    const row rows[] = {{"a binary", binary, true}, {"a script", script, false}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (root && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
                ::_exit(10);
            const trusted_program program = open_trusted_program(r.program);
            if (!program.is_open())
                ::_exit(11);
            ::_exit(open_with_application(program, touched) ? 0 : 12);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), r.starts ? 0 : 12) << "10: not nobody; 11: not opened; 12: not started";
        if (r.starts) {
            EXPECT_TRUE(kv::test_support::wait_for_file(touched));
        }
        EXPECT_FALSE(fs::exists(touched + ".script"));
    }
}

// A file's text, empty when it cannot be read.
std::string text_of(const std::string& path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// An executable script of `text` at `path`.
void write_script(const std::string& path, const std::string& text)
{
    std::ofstream(path) << text;
    ::chmod(path.c_str(), 0755);
}

// The body of a script that writes "$0" and its arguments to `marker`,
// whole once it is there.
std::string marking_body(const std::string& marker)
{
    return "echo \"$0\" \"$@\" > '" + marker + ".tmp'\nmv '" + marker + ".tmp' '" + marker + "'\n";
}

// A launcher that starts the program beside it, as many do, finds that
// program through its own path ($0): started as the open-with program it
// works as it does when run by hand.
TEST_F(ProcessStart, ALauncherScriptStartsTheProgramBesideIt)
{
    ::chmod(dir.c_str(), 0755);
    fs::create_directories(dir / "bin");
    ::chmod((dir / "bin").c_str(), 0755);
    const std::string marker = (dir / "marker").string();
    const std::string launcher = (dir / "bin/launcher").string();
    const std::string real = (dir / "bin/real").string();
    write_script(launcher, "#!/bin/sh\nexec \"$(dirname \"$0\")/real\" \"$@\"\n");
    write_script(real, "#!/bin/sh\n" + marking_body(marker));

    struct row {
        const char* what;
        bool by_hand;
    } rows[] = {{"run by hand", true}, {"as the open-with program", false}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        fs::remove(marker);
        if (r.by_hand) {
            const kv::test_support::command_result ran =
                kv::test_support::run_command("'" + launcher + "' '" + file + "' 2>&1");
            ASSERT_EQ(ran.status, 0) << ran.out;
        } else {
            ASSERT_TRUE(open_with_application(open_trusted_program(launcher), file));
        }
        ASSERT_TRUE(kv::test_support::wait_for_file(marker));
        EXPECT_EQ(text_of(marker), real + " " + file + "\n");
    }
}

// Whether the kernel runs a "#!" script decides whether it is started:
// each case is run by the kernel (execve of the script's path) and as the
// open-with program, and the two must agree, on running (with what the
// final interpreter was handed: $0 and the arguments) or on why not. The
// cases lie on both sides of the kernel's limits, measured on this
// machine's kernel: the line is read from the first 256 bytes, where the
// interpreter's name must end (a line break or a blank follows it there,
// the 256th byte counting), and five scripts may each run the next, a
// sixth is refused (ELOOP).
TEST_F(ProcessStart, TheInterpreterLineIsReadAsTheKernelReadsIt)
{
    ::chmod(dir.c_str(), 0755);
    const std::string marker = (dir / "marker").string();
    const std::string body = marking_body(marker);
    // The system's shell under a name of exactly `length` bytes, for a line
    // whose interpreter's name ends at byte `length` + 1.
    const auto shell_named_in = [&](size_t length) {
        const std::string folder = dir.string() + "/";
        if (folder.size() + 1 > length || length - folder.size() > 255)
            return std::string();
        const std::string path = folder + std::string(length - folder.size(), 's');
        if (!fs::is_symlink(path))
            fs::create_symlink("/bin/sh", path);
        return path;
    };
    // `count` scripts, each run by the next, the last by the shell.
    const auto chain = [&](int count) {
        std::vector<std::string> scripts;
        for (int i = 0; i < count; ++i)
            scripts.push_back((dir / ("chain" + std::to_string(count) + "_" + std::to_string(i))).string());
        for (int i = 0; i < count; ++i)
            write_script(scripts[i], "#!" + (i + 1 < count ? scripts[i + 1] : std::string("/bin/sh")) + "\n" + body);
        return scripts.front();
    };
    const std::string s253 = shell_named_in(253), s254 = shell_named_in(254);
    if (s253.empty() || s254.empty())
        GTEST_SKIP() << "the temporary folder's path is too long for an interpreter name of 253 bytes: " << dir;
    // A script whose first line is `line`, then `body`.
    const auto script = [&](const std::string& name, const std::string& line) {
        const std::string path = (dir / name).string();
        write_script(path, line + body);
        return path;
    };
    const std::string tail(20, 'y'); // what follows the name on the line, past the head
    struct row {
        const char* what;
        std::string program;
        int error; // 0 where the kernel runs it
    };
    const row rows[] = {
        {"a name ending at byte 254, a blank at 255, no line break in the head",
         script("blank255", "#!" + s253 + " " + tail + "\n"), 0},
        {"a name ending at byte 254, a tab at 255", script("tab255", "#!" + s253 + "\t" + tail + "\n"), 0},
        {"a name ending at byte 255, nothing after it in the head", script("name255", "#!" + s254 + " " + tail + "\n"),
         ENOEXEC},
        {"a name ending at byte 254, a line break at 255", script("break255", "#!" + s253 + "\n"), 0},
        {"a name ending at byte 255, a line break at 256", script("break256", "#!" + s254 + "\n"), ENOEXEC},
        {"a name and an argument", script("argument", "#! /bin/sh -e \n"), 0},
        {"four scripts, each run by the next", chain(4), 0},
        {"five scripts, each run by the next", chain(5), 0},
        {"six scripts, each run by the next", chain(6), ELOOP},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // The kernel's verdict.
        fs::remove(marker);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const char* argv[] = {r.program.c_str(), file.c_str(), nullptr};
            ::execv(argv[0], const_cast<char* const*>(argv));
            ::_exit(errno);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        const bool kernel_runs = fs::exists(marker);
        const int kernel_error = kernel_runs ? 0 : WEXITSTATUS(status);
        const std::string kernel_saw = text_of(marker);
        EXPECT_EQ(kernel_error, r.error) << "the kernel, measured";

        // Ours.
        fs::remove(marker);
        const trusted_program program = open_trusted_program(r.program);
        EXPECT_EQ(program.error, kernel_error);
        EXPECT_FALSE(program.refusal) << program.refusal_text();
        const bool started = open_with_application(program, file);
        EXPECT_EQ(started, kernel_runs);
        if (started && kernel_runs) {
            ASSERT_TRUE(kv::test_support::wait_for_file(marker));
            EXPECT_EQ(text_of(marker), kernel_saw);
        }
    }
}

// A started program gets the signal dispositions this process came with:
// those it came with ignored ignored again, every other one at its
// default, whatever this process made of them meanwhile (a handler, an
// ignore of its own, one it came with ignored set to its default), and
// nothing blocked. SIGCHLD, which came ignored here, is at its default in
// this process once the dispositions are taken, so its programs can be
// waited for. In a process of its own, whose entry the test sets.
TEST_F(ProcessStart, AStartedProgramGetsTheSignalsThisProcessCameWith)
{
    ::chmod(dir.c_str(), 0755);
    const std::string marker = (dir / "marker").string();
    const std::string program = (dir / "report").string();
    // Its own status's signal lines. An awk program: the shell would catch
    // SIGCHLD for itself.
    write_script(program, "#!/usr/bin/awk -f\nBEGIN {\n    while ((getline line < \"/proc/self/status\") > 0)\n"
                          "        if (line ~ /^Sig(Ign|Blk):/)\n            print line > \"" +
                              marker + ".tmp\"\n    close(\"" + marker + ".tmp\")\n    system(\"mv '" + marker +
                              ".tmp' '" + marker + "'\")\n}\n");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        for (int sig : {SIGHUP, SIGUSR1, SIGCHLD})
            ::signal(sig, SIG_IGN);
        for (int sig : {SIGINT, SIGTERM, SIGPIPE})
            ::signal(sig, SIG_DFL);
        take_signals_at_entry();
        struct sigaction now { };
        if (::sigaction(SIGCHLD, nullptr, &now) != 0 || now.sa_handler != SIG_DFL)
            ::_exit(10);
        // What the process makes of them for its own use.
        ::signal(SIGHUP, [](int) {});
        ::signal(SIGINT, [](int) {});
        ::signal(SIGUSR1, SIG_DFL);
        ::signal(SIGPIPE, SIG_IGN);
        ::signal(SIGTERM, SIG_IGN);
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGINT);
        ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
        ::_exit(open_with_application(open_trusted_program(program), file) ? 0 : 11);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "10: SIGCHLD not at its default; 11: not started";
    ASSERT_TRUE(kv::test_support::wait_for_file(marker));
    const unsigned long long hup = 1ull << (SIGHUP - 1), usr1 = 1ull << (SIGUSR1 - 1), chld = 1ull << (SIGCHLD - 1);
    std::ostringstream expected;
    expected << "SigBlk:\t" << std::hex << std::setw(16) << std::setfill('0') << 0 << "\nSigIgn:\t" << std::setw(16)
             << (hup | usr1 | chld) << "\n";
    EXPECT_EQ(text_of(marker), expected.str());
}

// Variables of this process's environment set (or, without a value, unset)
// while it lives, then put back as they were.
class environment_change {
public:
    explicit environment_change(const std::vector<std::pair<std::string, std::optional<std::string>>>& values)
    {
        for (const auto& [name, value] : values) {
            const char* was = std::getenv(name.c_str());
            was_.emplace_back(name, was ? std::optional<std::string>(was) : std::nullopt);
            set(name, value);
        }
    }
    ~environment_change()
    {
        for (const auto& [name, value] : was_)
            set(name, value);
    }
    environment_change(const environment_change&) = delete;
    environment_change& operator=(const environment_change&) = delete;

private:
    static void set(const std::string& name, const std::optional<std::string>& value)
    {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> was_;
};

// What the opener's end reports: success only for exit status 0 (xdg-open
// exits non-zero when no program can show the address). The opener is the
// system's, on no display and no desktop of the test's, its browser (the
// way it takes for such an address) a stand-in that ends as the row says.
TEST_F(ProcessStart, TheOpenersEndIsReported)
{
    if (!is_executable_file("/usr/bin/xdg-open"))
        GTEST_SKIP() << "xdg-open is not installed (package xdg-utils)";
    ::chmod(dir.c_str(), 0755);
    const std::string browser = (dir / "browser").string();
    // This process's environment as the opener is to see it, put back after.
    const environment_change opener_environment(
        {{"BROWSER", browser}, {"XDG_CURRENT_DESKTOP", "X-Generic"}, {"DISPLAY", {}}, {"WAYLAND_DISPLAY", {}}});
    struct row {
        const char* what;
        const char* browser_does;
        bool exited_ok;
    };
    const row rows[] = {
        {"shown", "exit 0", true},
        {"not shown", "exit 3", false},
        {"the opener killed", "kill -TERM $PPID", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        write_script(browser, std::string("#!/bin/sh\n") + r.browser_does + "\n");
        std::promise<bool> ended;
        std::future<bool> result = ended.get_future();
        ASSERT_TRUE(open_url("https://example.invalid/page", [&ended](bool ok) { ended.set_value(ok); }));
        ASSERT_EQ(result.wait_for(std::chrono::minutes(2)), std::future_status::ready);
        EXPECT_EQ(result.get(), r.exited_ok);
    }
    EXPECT_FALSE(open_url("-x")); // never an option to the opener
}

} // namespace
