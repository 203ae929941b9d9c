#include "platform/appkit/process_start.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <grp.h>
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
    struct {
        std::string path;
        bool expected;
    } cases[] = {
        {script, true},        {file, false}, // not executable
        {dir.string(), false},                // a folder is not an executable file
        {"viewer.sh", false},                 // relative
        {"", false},           {(dir / "missing").string(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_executable_file(c.path), c.expected) << c.path;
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

// What open_trusted_program opens is what runs: a script (run by its
// interpreter, which reads it through the descriptor) and a binary, each
// renamed aside after it was opened and another program put at its name.
// Only what cannot be run is not opened, and nothing is started then.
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
        EXPECT_EQ(line, r.binary ? "opened " : "opened " + file);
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

// What a started program's end reports: success only for exit status 0
// (xdg-open exits non-zero when no program can show the address).
TEST_F(ProcessStart, AStartedProgramReportsHowItEnded)
{
    struct row {
        std::vector<std::string> args;
        bool exited_ok;
    };
    const row rows[] = {
        {{"/bin/sh", "-c", "exit 0"}, true},
        {{"/bin/sh", "-c", "exit 3"}, false},
        {{"/bin/sh", "-c", "kill -TERM $$"}, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.args.back());
        std::promise<bool> ended;
        std::future<bool> result = ended.get_future();
        ASSERT_TRUE(start_program(r.args, [&ended](bool ok) { ended.set_value(ok); }));
        ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_EQ(result.get(), r.exited_ok);
    }
    EXPECT_FALSE(start_program({"sh", "-c", "exit 0"})); // not an absolute path
    EXPECT_FALSE(open_url("-x"));                        // never an option to the opener
}

} // namespace
