#include "app/console_front_end.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/appkit/file_attributes.h"
#include "tests/support/command.h"
#include "tests/support/file_locks.h"
#include "tests/support/file_tags.h"
#include "tests/support/table_rows.h"
#include "tests/support/temp_folder.h"
#include "tests/support/waits.h"
#include "tools/rafwriter/raf_writer.h"

namespace fs = std::filesystem;
using namespace kv::app;
using kv::test_support::folder_reach;
using kv::test_support::temp_folder;

namespace {

TEST(ConsoleArguments, Table)
{
    struct row {
        std::vector<const char*> args;
        bool ok;
        std::vector<std::string> paths, sets;
        std::string prefs;
        bool yes, help;
    };
    std::vector<row> rows = {
        {{"a.raf", "b"}, true, {"a.raf", "b"}, {}, "", false, false},
        {{"--prefs", "p.conf", "--set", "dngOptions_lockOutputFile=YES", "x"},
         true,
         {"x"},
         {"dngOptions_lockOutputFile=YES"},
         "p.conf",
         false,
         false},
        {{"--prefs=p", "--set=a=b", "--yes", "--", "--weird-name.raf"},
         true,
         {"--weird-name.raf"},
         {"a=b"},
         "p",
         true,
         false},
        {{"--yes", "--no", "-h"}, true, {}, {}, "", false, true},
        {{"--set", "novalue"}, false, {}, {}, "", false, false},
        {{"--set"}, false, {}, {}, "", false, false},
        {{"--prefs="}, false, {}, {}, "", false, false},
        {{"--frobnicate"}, false, {}, {}, "", false, false},
    };
    for (const auto& r : rows) {
        std::vector<char*> argv = {const_cast<char*>("kelvane")};
        for (const char* a : r.args)
            argv.push_back(const_cast<char*>(a));
        console_options o;
        std::string error;
        bool ok = parse_console_arguments(int(argv.size()), argv.data(), &o, &error);
        EXPECT_EQ(ok, r.ok) << r.args.front();
        if (!ok) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(o.paths, r.paths);
        EXPECT_EQ(o.sets, r.sets);
        EXPECT_EQ(o.prefs_path, r.prefs);
        EXPECT_EQ(o.answer_yes, r.yes);
        EXPECT_EQ(o.help, r.help);
    }
}

struct result {
    int status;
    std::string out;
};

result run(const std::string& cmd)
{
    const kv::test_support::command_result r = kv::test_support::run_command(cmd + " 2>&1");
    return result{r.status, r.out};
}

class ConsoleProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The program is built beside this test, in the build tree's app folder.
        const fs::path here = fs::read_symlink("/proc/self/exe").parent_path();
        kelvane = (here / "kelvane").string();
        kelvane_test = (here / "kelvane-test").string();
        rafwriter = (here.parent_path() / "tools/rafwriter/kv_rafwriter").string();
        if (!fs::exists(kelvane))
            GTEST_SKIP() << "kelvane not built";
        use_folder(folder_reach::owner_only);
    }
    // The test's folder, with its photos/sub; a test that gives it to the
    // ordinary user nobody asks for one that user can reach.
    void use_folder(folder_reach reach)
    {
        folder.emplace("kv_console_", reach);
        ASSERT_FALSE(folder->path().empty());
        dir = folder->path();
        fs::create_directories(dir / "photos/sub");
        base = base_for(kelvane);
    }
    // The program with this test's configuration folder and preferences file.
    std::string base_for(const std::string& program, const std::string& env = "") const
    {
        return env + "XDG_CONFIG_HOME='" + (dir / "config").string() + "' '" + program + "' --prefs '" +
               (dir / "prefs").string() + "' ";
    }
    std::optional<temp_folder> folder;
    fs::path dir;
    std::string kelvane, kelvane_test, rafwriter, base;
};

TEST_F(ConsoleProgram, HelpUsageAndBadSettings)
{
    result help = run("'" + kelvane + "' --help");
    EXPECT_EQ(help.status, exit_ok);
    EXPECT_NE(help.out.find("--prefs FILE"), std::string::npos);
    EXPECT_NE(help.out.find("--set KEY=VALUE"), std::string::npos);
    // Without a display, no paths is a usage error (on one, the window opens).
    EXPECT_EQ(run("env -u DISPLAY -u WAYLAND_DISPLAY '" + kelvane + "'").status, exit_usage);
    EXPECT_EQ(run("'" + kelvane + "' --bogus x").status, exit_usage);
    result bad = run(base + "--set no_such_key=1 '" + dir.string() + "'");
    EXPECT_EQ(bad.status, exit_usage);
    EXPECT_NE(bad.out.find("no_such_key"), std::string::npos);
}

TEST_F(ConsoleProgram, UnsupportedAndMissingFilesFail)
{
    std::ofstream(dir / "notes.pdf") << "x";
    result r = run(base + "'" + (dir / "notes.pdf").string() + "'");
    EXPECT_EQ(r.status, exit_failed);
    EXPECT_NE(r.out.find("Unsupported Image File Type"), std::string::npos);
    r = run(base + "'" + (dir / "gone.raf").string() + "'");
    EXPECT_EQ(r.status, exit_failed);
    EXPECT_NE(r.out.find("cannot read"), std::string::npos);
}

TEST_F(ConsoleProgram, ConvertsAFolderAndTheExitStatusTellsTheOutcome)
{
    if (!fs::exists(rafwriter))
        GTEST_SKIP() << "kv_rafwriter not built";
    ASSERT_EQ(run("'" + rafwriter + "' '" + (dir / "photos/DSCF0001.RAF").string() + "' --preset xtrans-small").status,
              0);
    ASSERT_EQ(
        run("'" + rafwriter + "' '" + (dir / "photos/sub/DSCF0002.raf").string() + "' --preset bayer-small").status, 0);
    std::ofstream(dir / "photos/sub/readme.txt") << "x";

    result r = run(base + "--set fileNameOptions_sequenceStart=5 '" + (dir / "photos").string() + "'");
    for (const char* name : {"DSCF0001.RAF", "DSCF0002.raf"}) {
        EXPECT_NE(r.out.find(std::string("[T1] ") + name + ": Loading RAW image...\n"), std::string::npos) << r.out;
        const bool failed = r.out.find(std::string("[T1] ") + name + ": ERROR: ") != std::string::npos;
        const bool saved = r.out.find(std::string("[T1] ") + name + ": Success. Saved to ") != std::string::npos;
        EXPECT_NE(failed, saved) << r.out; // each job ends one way
    }
    const bool any_error = r.out.find(": ERROR: ") != std::string::npos;
    EXPECT_EQ(r.status, any_error ? exit_failed : exit_ok) << r.out;
    // The store in --prefs took the setting and the sequence moved on by one per file.
    std::ifstream prefs(dir / "prefs");
    std::string text((std::istreambuf_iterator<char>(prefs)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("fileNameOptions_sequenceStart=i:7"), std::string::npos) << text;
}

TEST_F(ConsoleProgram, BayerAboveIso12799WithEverythingOffConvertsEndToEnd)
{
    kv::rafwriter::raf_description d;
    ASSERT_TRUE(kv::rafwriter::preset_description("bayer-small", &d));
    d.iso = 25600;
    std::string error;
    ASSERT_TRUE(kv::rafwriter::write_raf_file((dir / "photos/HIGH.RAF").string(), d,
                                              kv::rafwriter::make_scene_mosaic(d), &error))
        << error;
    result r = run(base +
                   "--set rawOptions_luminanceNoiseReductionLevel=1 --set rawOptions_colorNoiseReductionLevel=1 "
                   "--set rawOptions_sharpeningLevel=1 --set rawOptions_lensCorrectionsType=0 "
                   "--set dngOptions_compressionOption=90 '" +
                   (dir / "photos/HIGH.RAF").string() + "'");
    // The short path: the image never enters the working space.
    EXPECT_EQ(r.out.find("Bit depth conversion"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[T1] HIGH.RAF: Saving...\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[T1] HIGH.RAF: Success. Saved to \"" + (dir / "photos/HIGH.dng").string() + "\""),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.status, exit_ok) << r.out;
    EXPECT_TRUE(fs::exists(dir / "photos/HIGH.dng"));
}

// The program's test variant started with its save paused at `point` (the
// save stage's test hook, dng/tests/save_pause_hook.cpp), with the stop
// signals at their default (`command` may start with a program that
// changes that: nohup); returns once it says it has paused there.
struct paused_program {
    pid_t pid = -1;
    bool paused = false;
};

paused_program start_paused(const std::string& command, const char* point)
{
    int fds[2];
    paused_program p;
    if (::pipe(fds) != 0)
        return p;
    p.pid = ::fork();
    if (p.pid == 0) {
        ::dup2(fds[1], STDERR_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        // As a shell at a terminal leaves them, whatever the tests were
        // started with.
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
            ::signal(sig, SIG_DFL);
        ::setenv("KELVANE_TEST_PAUSE_SAVE", point, 1);
        ::execl("/bin/sh", "sh", "-c", ("exec env " + command + " >/dev/null").c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string seen;
    p.paused = kv::test_support::read_until(fds[0], &seen, "kelvane-test: save paused at ", command);
    ::close(fds[0]); // the program's later messages go to a closed pipe
    return p;
}

int wait_status(pid_t pid)
{
    int status = 0;
    kv::test_support::wait_for_end(pid, &status, "the program");
    return status;
}

// Names in the folder that are not hidden and not the input.
std::vector<std::string> visible_outputs(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string n = e.path().filename().string();
        if (n[0] != '.' && n != "X.RAF")
            names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(ConsoleProgram, AStopAtAnyPointOfASaveLeavesNoPartialFileAndTheNameFree)
{
    kv::rafwriter::raf_description d;
    ASSERT_TRUE(kv::rafwriter::preset_description("bayer-small", &d));
    d.iso = 25600;
    std::string error;
    const fs::path ref = dir / "reference";
    fs::create_directories(ref);
    ASSERT_TRUE(kv::rafwriter::write_raf_file((ref / "X.RAF").string(), d, kv::rafwriter::make_scene_mosaic(d), &error))
        << error;
    // The short path, which converts the generated image (as the end-to-end test does),
    // by the program's test variant, whose saves pause where a test says.
    ASSERT_TRUE(fs::exists(kelvane_test));
    std::string test_base = base;
    test_base.replace(test_base.find(kelvane), kelvane.size(), kelvane_test);
    const std::string convert = test_base +
                                "--set rawOptions_luminanceNoiseReductionLevel=1 "
                                "--set rawOptions_colorNoiseReductionLevel=1 --set rawOptions_sharpeningLevel=1 "
                                "--set rawOptions_lensCorrectionsType=0 --set dngOptions_compressionOption=90 ";
    const result first = run(convert + "'" + (ref / "X.RAF").string() + "'");
    ASSERT_EQ(first.status, exit_ok) << first.out;
    const auto complete_size = fs::file_size(ref / "X.dng");

    struct row {
        const char* point;
        bool sigints; // three Ctrl-C instead of SIGKILL
        bool published;
    };
    const row rows[] = {
        {"created", false, false},  {"writing", false, false}, {"written", false, false},
        {"published", false, true}, {"writing", true, false},
    };
    int k = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.point) + (r.sigints ? " SIGINT x3" : " SIGKILL"));
        const fs::path folder = dir / ("run" + std::to_string(k++));
        fs::create_directories(folder);
        fs::copy_file(ref / "X.RAF", folder / "X.RAF");
        const std::string command = convert + "'" + (folder / "X.RAF").string() + "'";
        paused_program p = start_paused(command, r.point);
        ASSERT_GT(p.pid, 0);
        if (!p.paused) {
            ::kill(p.pid, SIGKILL);
            wait_status(p.pid);
            FAIL() << "the save did not pause";
        }
        int status = 0;
        if (r.sigints) {
            for (int i = 0; i < 3; ++i) {
                ASSERT_EQ(::kill(p.pid, SIGINT), 0);
                ASSERT_TRUE(kv::test_support::signal_taken(p.pid, SIGINT));
            }
            status = wait_status(p.pid);
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), exit_interrupted);
            // The hard stop removed the temporary file too.
            std::vector<std::string> all;
            for (const auto& e : fs::directory_iterator(folder))
                all.push_back(e.path().filename().string());
            EXPECT_EQ(all, std::vector<std::string>{"X.RAF"});
        } else {
            ASSERT_EQ(::kill(p.pid, SIGKILL), 0);
            status = wait_status(p.pid);
            ASSERT_TRUE(WIFSIGNALED(status));
        }
        const std::vector<std::string> outputs = visible_outputs(folder);
        if (r.published) {
            ASSERT_EQ(outputs, std::vector<std::string>{"X.dng"});
            EXPECT_EQ(fs::file_size(folder / "X.dng"), complete_size);
            continue;
        }
        EXPECT_TRUE(outputs.empty()) << outputs.front();
        // A second run finds the name free.
        result again = run(command);
        EXPECT_EQ(again.status, exit_ok) << again.out;
        EXPECT_EQ(visible_outputs(folder), std::vector<std::string>{"X.dng"});
        EXPECT_EQ(fs::file_size(folder / "X.dng"), complete_size);
    }
}

// A generated RAF that the short path converts quickly.
void write_short_path_raf(const fs::path& path)
{
    kv::rafwriter::raf_description d;
    ASSERT_TRUE(kv::rafwriter::preset_description("bayer-small", &d));
    d.iso = 25600;
    std::string error;
    ASSERT_TRUE(kv::rafwriter::write_raf_file(path.string(), d, kv::rafwriter::make_scene_mosaic(d), &error)) << error;
}

const char* const short_path_sets = "--set rawOptions_luminanceNoiseReductionLevel=1 "
                                    "--set rawOptions_colorNoiseReductionLevel=1 --set rawOptions_sharpeningLevel=1 "
                                    "--set rawOptions_lensCorrectionsType=0 --set dngOptions_compressionOption=90 ";

// The installed program has no test hook: the variables that stop the test
// variant's saves change nothing (a program that paused would never end:
// `timeout` ends it).
TEST_F(ConsoleProgram, TheProgramIgnoresTheTestVariantsSaveVariables)
{
    write_short_path_raf(dir / "photos/X.RAF");
    const result r = run("KELVANE_TEST_PAUSE_SAVE=created KELVANE_TEST_RESUME_SAVE='" + (dir / "never").string() +
                         "' timeout 600 env " + base + short_path_sets + "'" + (dir / "photos/X.RAF").string() + "'");
    EXPECT_EQ(r.status, exit_ok) << r.out;
    EXPECT_EQ(r.out.find("kelvane-test"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(dir / "photos/X.dng"));
}

// Runs the command with its standard output a pipe whose reader is gone
// (the default action for SIGPIPE restored, as a shell would leave it) and
// its standard error thrown away; returns the wait status.
int run_with_closed_output(const std::string& command)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    ::close(fds[0]);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGPIPE, SIG_DFL);
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[1]);
        ::execl("/bin/sh", "sh", "-c", ("exec env " + command + " 2>/dev/null").c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    return wait_status(pid);
}

TEST_F(ConsoleProgram, AClosedOutputPipeNeitherStopsTheConversionsNorChangesTheExitStatus)
{
    write_short_path_raf(dir / "photos/GOOD.RAF");
    std::ofstream(dir / "photos/BAD.RAF") << "not a raw file";
    struct {
        std::vector<const char*> inputs;
        int status;
    } cases[] = {
        {{"GOOD.RAF"}, exit_ok},
        {{"BAD.RAF", "GOOD.RAF"}, exit_failed},
    };
    for (const auto& c : cases) {
        fs::remove(dir / "photos/GOOD.dng");
        std::string paths;
        for (const char* name : c.inputs)
            paths += " '" + (dir / "photos" / name).string() + "'";
        const int status = run_with_closed_output(base + short_path_sets + paths);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << " with " << c.inputs.size()
                                       << " inputs";
        EXPECT_EQ(WEXITSTATUS(status), c.status) << c.inputs.size() << " inputs";
        EXPECT_TRUE(fs::exists(dir / "photos/GOOD.dng")) << c.inputs.size() << " inputs";
    }
}

TEST_F(ConsoleProgram, NamesKeepTheirBytesAndLogLinesEscapeThem)
{
    struct row {
        std::string stem, shown;
    } rows[] = {
        {"lat\xE9", "lat\\xE9"},
        {"\xFF\xFE"
         "name",
         "\\xFF\\xFEname"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"esc\x1B[31mred", "esc\\x1B[31mred"},
        {"two\nlines", "two\\x0Alines"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.shown);
        const fs::path folder = dir / "names";
        fs::remove_all(folder);
        fs::create_directories(folder);
        write_short_path_raf(folder / (r.stem + ".RAF"));
        result out = run(base + short_path_sets +
                         "--set dngOptions_appendKeywords=YES --set dngOptions_lockOutputFile=YES "
                         "--set dngOptions_xmpKeywords=alpha '" +
                         (folder / (r.stem + ".RAF")).string() + "'");
        EXPECT_EQ(out.status, exit_ok) << out.out;
        EXPECT_TRUE(fs::exists(folder / (r.stem + ".dng"))) << out.out;
        // The log shows the name escaped: no raw control byte reaches the terminal.
        EXPECT_NE(out.out.find("[T1] " + r.shown + ".RAF: Success. Saved to \""), std::string::npos) << out.out;
        EXPECT_EQ(out.out.find('\x1B'), std::string::npos);
        // The tag landed on the file written.
        std::vector<std::string> tags;
        if (kv::test_support::read_file_tags((folder / (r.stem + ".dng")).string(), &tags)) {
            EXPECT_EQ(tags, std::vector<std::string>{"alpha"});
        }
        // ... and so did the lock.
        EXPECT_TRUE(kv::test_support::is_locked(kv::appkit::open_regular_file((folder / (r.stem + ".dng")).string())));
        kv::test_support::unlock_file(kv::appkit::open_regular_file((folder / (r.stem + ".dng")).string()));

        // An external edit of such a name replaces its target: no new file beside it.
        const fs::path edit = folder / (r.stem + "-OstranaEdit.dng");
        std::ofstream(edit) << "edited";
        out = run(base + short_path_sets + "'" + edit.string() + "'");
        EXPECT_EQ(out.status, exit_ok) << out.out;
        EXPECT_GT(fs::file_size(edit), 100u) << out.out;
        kv::test_support::unlock_file(kv::appkit::open_regular_file(edit.string()));
        EXPECT_FALSE(fs::exists(folder / (r.stem + "-OstranaEdit-2.dng")));
        size_t files = 0;
        for (const auto& e : fs::directory_iterator(folder))
            files += e.path().filename().string()[0] != '.';
        EXPECT_EQ(files, 3u) << out.out; // the RAF, its DNG and the edited file
    }
}

TEST_F(ConsoleProgram, ANameAtTheLengthLimitStillFindsAFreeName)
{
    const std::string stem(251, 'n'); // stem + ".dng" is 255 bytes, the limit
    write_short_path_raf(dir / "photos" / (stem + ".raf"));
    const std::string input = "'" + (dir / "photos" / (stem + ".raf")).string() + "'";
    for (int i = 0; i < 3; ++i) {
        result out = run(base + short_path_sets + input);
        EXPECT_EQ(out.status, exit_ok) << out.out;
    }
    EXPECT_TRUE(fs::exists(dir / "photos" / (stem + ".dng")));
    EXPECT_TRUE(fs::exists(dir / "photos" / (stem.substr(0, 249) + "-2.dng")));
    EXPECT_TRUE(fs::exists(dir / "photos" / (stem.substr(0, 249) + "-3.dng")));
}

TEST_F(ConsoleProgram, PreservedSubfoldersMirrorTheTreeBelowTheChosenFolder)
{
    fs::create_directories(dir / "photos/a/deep");
    fs::create_directories(dir / "photos/b");
    fs::create_directories(dir / "out");
    write_short_path_raf(dir / "photos/a/X.RAF");
    write_short_path_raf(dir / "photos/b/X.RAF");
    write_short_path_raf(dir / "photos/a/deep/Y.RAF");
    result out = run(base + short_path_sets + "--set saveToOptions_saveToLocation=2 --set saveToOptions_folderPath='" +
                     (dir / "out").string() + "' --set saveToOptions_preserveSubfolders=YES '" +
                     (dir / "photos").string() + "'");
    EXPECT_EQ(out.status, exit_ok) << out.out;
    EXPECT_TRUE(fs::exists(dir / "out/a/X.dng")) << out.out;
    EXPECT_TRUE(fs::exists(dir / "out/b/X.dng")) << out.out;
    EXPECT_TRUE(fs::exists(dir / "out/a/deep/Y.dng")) << out.out;
    EXPECT_FALSE(fs::exists(dir / "out/X-2.dng"));
}

// Runs the command as the user `uid` (group `gid`) over a tree that user is
// given first: a forked child drops its groups and ids before it starts the
// shell.
result run_as_user(const std::string& cmd, const fs::path& tree, uid_t uid, gid_t gid)
{
    EXPECT_EQ(::lchown(tree.c_str(), uid, gid), 0);
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(tree))
        EXPECT_EQ(::lchown(e.path().c_str(), uid, gid), 0) << e.path();
    int fds[2];
    if (::pipe(fds) != 0)
        return {-1, "no pipe"};
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        ::close(fds[0]);
        ::close(fds[1]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(126);
        ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    result r{-1, ""};
    kv::test_support::read_to_end(fds[0], &r.out, cmd);
    ::close(fds[0]);
    int status = 0;
    if (child > 0 && kv::test_support::wait_for_end(child, &status, cmd) && WIFEXITED(status))
        r.status = WEXITSTATUS(status);
    return r;
}

// Root reads and lists whatever the modes say, so under root the command
// runs as nobody over a tree nobody owns, where the modes stop it as they
// stop any user.
result run_as_nobody(const std::string& cmd, const fs::path& tree)
{
    const passwd* pw = ::getpwnam("nobody");
    return run_as_user(cmd, tree, pw ? pw->pw_uid : 65534, pw ? pw->pw_gid : 65534);
}

// A copy of the program and its decoder library in `folder` that any user
// may run (the build tree may lie where others cannot reach: under /root,
// mode 0700); the command prefix that runs it.
std::string program_for_anyone(const std::string& kelvane, const fs::path& folder)
{
    fs::create_directories(folder);
    fs::copy_file(kelvane, folder / "kelvane");
    fs::copy_file(fs::path(KV_BUILD_ROOT) / "corlanedec/libcorlanedec.so.1", folder / "libcorlanedec.so.1");
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    return "LD_LIBRARY_PATH='" + folder.string() + "' '" + (folder / "kelvane").string() + "' ";
}

TEST_F(ConsoleProgram, UnreadableEntriesAreReportedAndFail)
{
    if (::geteuid() == 0) {
        ASSERT_NO_FATAL_FAILURE(use_folder(folder_reach::other_users));
    }
    write_short_path_raf(dir / "photos/locked.RAF");
    fs::permissions(dir / "photos/locked.RAF", fs::perms::none);
    fs::permissions(dir / "photos/sub", fs::perms::none);
    std::string cmd = base + short_path_sets + "'" + (dir / "photos").string() + "'";
    result out;
    if (::geteuid() == 0) {
        // The build tree may lie where nobody cannot reach (under /root, mode
        // 0700): nobody runs a copy of the program and its decoder library
        // from the tree it owns.
        const fs::path program = dir / "program";
        program_for_anyone(kelvane, program);
        cmd = base_for((program / "kelvane").string(), "LD_LIBRARY_PATH='" + program.string() + "' ") +
              short_path_sets + "'" + (dir / "photos").string() + "'";
        out = run_as_nobody(cmd, dir);
    } else {
        out = run(cmd);
    }
    fs::permissions(dir / "photos/sub", fs::perms::owner_all);
    EXPECT_EQ(out.status, exit_failed) << out.out;
    EXPECT_NE(out.out.find("cannot read " + (dir / "photos/locked.RAF").string() + ": Permission denied"),
              std::string::npos)
        << out.out;
    EXPECT_NE(out.out.find("cannot read " + (dir / "photos/sub").string() + ": Permission denied"), std::string::npos)
        << out.out;
}

// A path named on the command line that is not a regular file: a FIFO, a
// device or a socket named like a RAF ends its job with "not a regular
// file" under its error line, and nothing waits for it; a folder, whatever
// its name, is searched for RAF files like any other folder.
TEST_F(ConsoleProgram, APathThatIsNotARegularFile)
{
    struct row {
        const char* what;
        const char* name;
        std::function<void(const fs::path&)> make;
        int status;
        std::string line;      // a line the run prints ("@" stands for the path)
        const char* converted; // the DNG made, or nullptr
        bool needs_root = false;
        bool is_socket = false; // its path must fit a socket's address
    };
    const row rows[] = {
        {"a FIFO", "p.RAF", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, exit_failed,
         "@: not a regular file\n", nullptr},
        {"a device", "d.RAF",
         [](const fs::path& p) { ASSERT_EQ(::mknod(p.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0); }, exit_failed,
         "@: not a regular file\n", nullptr, true},
        {"the user's own link to a device", "l.RAF", [](const fs::path& p) { fs::create_symlink("/dev/null", p); },
         exit_failed, "@: it leads to /dev/null, which is not a regular file\n", nullptr},
        {"a socket", "s.RAF",
         [](const fs::path& p) {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::snprintf(address.sun_path, sizeof address.sun_path, "%s", p.c_str());
             const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
             ::close(fd);
             ASSERT_EQ(bound, 0) << std::strerror(errno);
         },
         exit_failed, "@: not a regular file\n", nullptr, false, true},
        {"a folder named like a RAF", "dir.RAF",
         [](const fs::path& p) {
             fs::create_directory(p);
             write_short_path_raf(p / "A.RAF");
         },
         exit_ok, "[T1] A.RAF: Success", "dir.RAF/A.dng"},
    };
    kv::test_support::table_rows tally("needs root, to make a device");
    for (const row& r : rows) {
        const fs::path path = dir / "photos" / r.name;
        const bool can_make = !r.needs_root || ::geteuid() == 0;
        const bool fits = !r.is_socket || path.string().size() < sizeof(sockaddr_un::sun_path);
        if (!tally.runs(can_make && fits, can_make ? "TMPDIR is too long for a socket's name" : ""))
            continue;
        SCOPED_TRACE(r.what);
        ASSERT_NO_FATAL_FAILURE(r.make(path));
        std::string line = r.line;
        if (const std::size_t at = line.find('@'); at != std::string::npos)
            line.replace(at, 1, path.string());
        // `timeout` turns a run that waits for ever into a failure of its own.
        const result out = run("timeout 120 env " + base + short_path_sets + "'" + path.string() + "'");
        EXPECT_EQ(out.status, r.status) << out.out;
        EXPECT_NE(out.out.find(line), std::string::npos) << out.out;
        if (r.converted) {
            EXPECT_TRUE(fs::exists(dir / "photos" / r.converted)) << out.out;
        }
    }
}

TEST_F(ConsoleProgram, SetStoresAllOrNothing)
{
    const std::string prefs = (dir / "prefs").string();
    result bad = run(base + "--set dngOptions_lockOutputFile=YES --set no_such_key=1 '" + dir.string() + "'");
    EXPECT_EQ(bad.status, exit_usage);
    EXPECT_FALSE(fs::exists(prefs)) << "nothing stored";
    result relative = run(base + "--set saveToOptions_openWithAppPath=bin/viewer '" + dir.string() + "'");
    EXPECT_EQ(relative.status, exit_usage);
    EXPECT_NE(relative.out.find("full path"), std::string::npos) << relative.out;
    // Only a program the user can run opens the DNG files: a photo or a
    // folder is refused, with the reason, and nothing is stored.
    std::ofstream(dir / "DSCF0001.RAF") << "raw";
    for (const fs::path& not_a_program : {dir / "DSCF0001.RAF", dir}) {
        SCOPED_TRACE(not_a_program.string());
        result refused = run("env -u DISPLAY -u WAYLAND_DISPLAY " + base + "--set saveToOptions_openWithAppPath='" +
                             not_a_program.string() + "'");
        EXPECT_EQ(refused.status, exit_usage);
        EXPECT_NE(
            refused.out.find("the open-with application must be a program you can run: " + not_a_program.string() +
                             (fs::is_directory(not_a_program) ? " is a folder" : " is not executable for you")),
            std::string::npos)
            << refused.out;
        EXPECT_FALSE(fs::exists(prefs));
    }
}

TEST_F(ConsoleProgram, SetWithoutAPathStoresTheValuesAndConvertsNothing)
{
    const fs::path prefs = dir / "prefs";
    struct row {
        const char* sets;
        int status;
        bool stored;
    };
    const row rows[] = {
        {"--set dngOptions_lockOutputFile=YES --set fileNameOptions_sequenceStart=9", exit_ok, true},
        {"--set dngOptions_lockOutputFile=YES --set no_such_key=1", exit_usage, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.sets);
        fs::remove(prefs);
        // No display either way: with --set the window is never started.
        const result out = run("env -u DISPLAY -u WAYLAND_DISPLAY " + base + r.sets);
        EXPECT_EQ(out.status, r.status) << out.out;
        EXPECT_EQ(out.out.find("Usage:"), std::string::npos) << out.out;
        EXPECT_EQ(out.out.find("Loading"), std::string::npos) << out.out;
        std::ifstream in(prefs);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text.find("fileNameOptions_sequenceStart=i:9") != std::string::npos, r.stored) << text;
        EXPECT_EQ(text.find("dngOptions_lockOutputFile") != std::string::npos, r.stored) << text;
    }
    // With neither a path nor a --set there is nothing to do.
    EXPECT_EQ(run("env -u DISPLAY -u WAYLAND_DISPLAY " + base).status, exit_usage);
}

std::string file_text(const fs::path& path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

size_t occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

TEST_F(ConsoleProgram, EachLogLineIsWrittenOnceOnItsStream)
{
    write_short_path_raf(dir / "photos/GOOD.RAF");
    std::ofstream(dir / "photos/BAD.RAF") << "not a raw file";
    const std::string inputs =
        "'" + (dir / "photos/BAD.RAF").string() + "' '" + (dir / "photos/GOOD.RAF").string() + "'";

    const fs::path err = dir / "stderr";
    const kv::test_support::command_result split =
        kv::test_support::run_command(base + short_path_sets + inputs + " 2>'" + err.string() + "'");
    EXPECT_EQ(split.status, exit_failed) << split.out;
    const std::string errors = file_text(err);
    struct row {
        const char* line;
        bool on_stdout;
    };
    const row rows[] = {
        {"[T1] BAD.RAF: Loading RAW image...\n", true},
        {"[T1] GOOD.RAF: Saving...\n", true},
        {"[T1] GOOD.RAF: Success. Saved to \"", true},
        {"[T1] BAD.RAF: ERROR: Unsupported model or file format (err=-1030).\n", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        EXPECT_EQ(occurrences(split.out, r.line), r.on_stdout ? 1u : 0u) << split.out;
        EXPECT_EQ(occurrences(errors, r.line), r.on_stdout ? 0u : 1u) << errors;
    }

    // Both streams into one, as `2>&1 | tee log` has them: the error once.
    fs::remove(dir / "photos/GOOD.dng");
    const result both = run(base + short_path_sets + inputs);
    EXPECT_EQ(occurrences(both.out, ": ERROR: "), 1u) << both.out;
}

// Runs the command under a file-size limit with the default action for
// SIGXFSZ (as a shell leaves it); standard output and error go to `log`.
// Returns the wait status.
int run_with_file_size_limit(const std::string& command, rlim_t bytes, const fs::path& log)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_DFL);
        struct rlimit limit = {bytes, bytes};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(126);
        ::execl("/bin/sh", "sh", "-c", ("exec env " + command + " >'" + log.string() + "' 2>&1").c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return wait_status(pid);
}

// Root started with another user's HOME (as `sudo -E` leaves it) uses
// nothing of that home and hands nothing of it to the program it starts:
// the open-with program sees the home that stands in, which standard
// error names once, so the settings another user keeps there (a toolkit
// module for a viewer to load) never reach it.
TEST_F(ConsoleProgram, TheOpenWithProgramGetsTheHomeDecidedNotAnotherUsers)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to give a home to another user";
    const passwd* account = ::getpwuid(::geteuid());
    ASSERT_TRUE(account && account->pw_dir);
    const fs::path theirs = dir / "their_home";
    fs::create_directories(theirs / ".config");
    for (const fs::path& p : {theirs, theirs / ".config"})
        ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
    fs::create_directories(dir / "bin");
    fs::permissions(dir / "bin", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    const fs::path seen = dir / "seen";
    const fs::path viewer = dir / "bin/viewer";
    std::ofstream(viewer) << "#!/bin/sh\necho \"$HOME\" > '" << seen.string() << ".tmp'\nmv '" << seen.string()
                          << ".tmp' '" << seen.string() << "'\n";
    fs::permissions(viewer, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    write_short_path_raf(dir / "photos/X.RAF");
    const result r =
        run("env -u XDG_DATA_HOME -u XDG_CACHE_HOME -u XDG_STATE_HOME -u XDG_RUNTIME_DIR HOME='" + theirs.string() +
            "' " + base + short_path_sets + "--set saveToOptions_openWithApp=1 --set saveToOptions_openWithAppPath='" +
            viewer.string() + "' '" + (dir / "photos/X.RAF").string() + "'");
    EXPECT_EQ(r.status, exit_ok) << r.out;
    EXPECT_EQ(occurrences(r.out, "kelvane: " + theirs.string() + " is not used: the folder " + theirs.string() +
                                     " is owned by another user; " + account->pw_dir + " is used instead.\n"),
              1u)
        << r.out;
    ASSERT_TRUE(kv::test_support::wait_for_file(seen.string())) << r.out;
    EXPECT_EQ(file_text(seen), std::string(account->pw_dir) + "\n");
}

// Started under nohup (SIGHUP ignored), the batch runs on after a SIGHUP
// (the terminal closed), and the open-with program it starts ignores
// SIGHUP too, while SIGPIPE and SIGXFSZ, which the program ignores for its
// own use, are at their default there, as they came.
TEST_F(ConsoleProgram, UnderNohupASighupNeitherStopsTheBatchNorReachesTheViewer)
{
    ASSERT_TRUE(fs::exists(kelvane_test));
    fs::create_directories(dir / "bin");
    fs::permissions(dir / "bin", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    const fs::path viewer = dir / "bin/viewer";
    // Leaves its signal lines beside the file it was given.
    std::ofstream(viewer)
        << "#!/bin/sh\ngrep '^SigIgn:' /proc/$$/status > \"$1.sig.tmp\"\nmv \"$1.sig.tmp\" \"$1.sig\"\n";
    fs::permissions(viewer, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    const std::vector<std::string> names{"A", "B", "C"};
    std::string paths;
    for (const std::string& name : names) {
        write_short_path_raf(dir / "photos" / (name + ".RAF"));
        paths += " '" + (dir / "photos" / (name + ".RAF")).string() + "'";
    }
    const fs::path resume = dir / "resume";
    std::string test_base = base;
    test_base.replace(test_base.find(kelvane), kelvane.size(), kelvane_test);
    paused_program p = start_paused(
        "nohup env KELVANE_TEST_RESUME_SAVE='" + resume.string() + "' " + test_base + short_path_sets +
            "--set saveToOptions_openWithApp=1 --set saveToOptions_openWithAppPath='" + viewer.string() + "'" + paths,
        "created");
    ASSERT_GT(p.pid, 0);
    if (!p.paused) {
        ::kill(p.pid, SIGKILL);
        wait_status(p.pid);
        FAIL() << "the save did not pause";
    }
    ASSERT_EQ(::kill(p.pid, SIGHUP), 0);
    // Dropped by the kernel, not left pending.
    ASSERT_TRUE(kv::test_support::signal_taken(p.pid, SIGHUP));
    std::ofstream(resume) << "go";
    const int status = wait_status(p.pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), exit_ok);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const fs::path dng = dir / "photos" / (name + ".dng");
        EXPECT_TRUE(fs::exists(dng));
        const std::string seen = dng.string() + ".sig";
        ASSERT_TRUE(kv::test_support::wait_for_file(seen));
        const std::string line = file_text(seen);
        ASSERT_EQ(line.rfind("SigIgn:", 0), 0u) << line;
        const unsigned long long ignored = std::stoull(line.substr(7), nullptr, 16);
        EXPECT_NE(ignored & (1ull << (SIGHUP - 1)), 0u) << line;
        EXPECT_EQ(ignored & ((1ull << (SIGPIPE - 1)) | (1ull << (SIGXFSZ - 1))), 0u) << line;
    }
}

// An open-with program that the kernel refuses to start (here a text file
// without a "#!" line) does not open the DNG, and the log says why after
// the success line; the conversion succeeded, and the exit status says so.
// One that starts gets the descriptors the batch was started with (here 3)
// and none of the batch's own: no other file of the test's is open in it,
// nor the one a preloaded library's initialiser opened before main(). An
// audit library's is there: the loader runs it before the program itself,
// so what it opened counts as what the batch was started with.
TEST_F(ConsoleProgram, TheOpenWithProgramIsStartedOrSaidNotToBe)
{
    fs::create_directories(dir / "bin");
    fs::permissions(dir / "bin", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    const fs::path came = dir / "came";
    std::ofstream(came) << "x";
    const fs::path opened_at_load = dir / "opened-at-load";
    std::ofstream(opened_at_load) << "";
    // The batch with the library loaded as `how` says (under the address
    // checker its runtime is not first then; it need not be).
    const auto loading = [&](const std::string& how) {
        return base_for(kelvane, how + "='" KV_OPEN_AT_LOAD "' KV_OPEN_AT_LOAD='" + opened_at_load.string() +
                                     "' ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}"
                                     "verify_asan_link_order=0\" ");
    };
    const fs::path text = dir / "bin/text";
    std::ofstream(text) << "echo hi\n";
    const fs::path lister = dir / "bin/lister";
    // Each of its descriptors and the file it leads to, beside the DNG.
    std::ofstream(lister) << "#!/bin/sh\nfor f in /proc/$$/fd/*; do echo \"${f##*/} $(readlink \"$f\")\"; done > "
                             "\"$1.fds.tmp\"\nmv \"$1.fds.tmp\" \"$1.fds\"\n";
    for (const fs::path& p : {text, lister})
        fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    struct row {
        const char* what;
        fs::path viewer;
        std::string said;                     // after "[T1] NAME.RAF: "; "" when it starts
        std::string loaded_by = "LD_PRELOAD"; // how the library is loaded
        bool gets_its_file = false;           // the started program has the library's file open
    };
    const row rows[] = {
        {"a text file without a \"#!\" line", text,
         "Not opened with " + text.string() + ": it cannot be started (" + std::strerror(ENOEXEC) + ")."},
        {"a program that starts", lister, ""},
        {"a program that starts, the library an audit library", lister, "", "LD_AUDIT", true},
    };
    // Under ThreadSanitizer no program starts with an audit library: the
    // loader cannot place the checker's runtime's thread-local storage then.
#if defined(__SANITIZE_THREAD__)
    constexpr bool audit_libraries_load = false;
#else
    constexpr bool audit_libraries_load = true;
#endif
    kv::test_support::table_rows count("ThreadSanitizer's runtime cannot be loaded beside an audit library");
    int round = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        if (!count.runs(audit_libraries_load || r.loaded_by != "LD_AUDIT"))
            continue;
        std::ofstream(opened_at_load, std::ios::trunc) << "";
        const std::string name = "R" + std::to_string(++round);
        const fs::path raf = dir / "photos" / (name + ".RAF");
        write_short_path_raf(raf);
        const result out = run(loading(r.loaded_by) + short_path_sets + "--set saveToOptions_openWithApp=1 " +
                               "--set saveToOptions_openWithAppPath='" + r.viewer.string() + "' '" + raf.string() +
                               "' 3<'" + came.string() + "'");
        EXPECT_EQ(out.status, exit_ok) << out.out;
        const std::string dng = (dir / "photos" / (name + ".dng")).string();
        const std::string success = "[T1] " + name + ".RAF: Success. Saved to \"" + dng + "\"";
        const std::size_t saved = out.out.find(success);
        ASSERT_NE(saved, std::string::npos) << out.out;
        if (!r.said.empty()) {
            EXPECT_NE(out.out.find("[T1] " + name + ".RAF: " + r.said + "\n", saved), std::string::npos) << out.out;
            continue;
        }
        EXPECT_EQ(out.out.find("Not opened"), std::string::npos) << out.out;
        ASSERT_TRUE(kv::test_support::wait_for_file(dng + ".fds")) << out.out;
        const std::string fds = file_text(dng + ".fds");
        EXPECT_NE(fds.find("\n3 " + came.string() + "\n"), std::string::npos) << fds;
        // The library opened its file in the batch (the number it got).
        const std::string number = file_text(opened_at_load);
        ASSERT_FALSE(number.empty()) << "the library did not run";
        EXPECT_EQ(fds.find("\n" + number.substr(0, number.find('\n')) + " " + opened_at_load.string() + "\n") !=
                      std::string::npos,
                  r.gets_its_file)
            << fds;
        // Of the test's files, the one it came with, the script and what it
        // writes to (and the library's, where it is handed on).
        std::istringstream lines(fds);
        for (std::string line; std::getline(lines, line);) {
            const std::string target = line.substr(line.find(' ') + 1);
            if (target.rfind(dir.string() + "/", 0) == 0) {
                EXPECT_TRUE(target == came.string() || target == lister.string() || target == dng + ".fds.tmp" ||
                            (r.gets_its_file && target == opened_at_load.string()))
                    << line;
            }
        }
    }
}

TEST_F(ConsoleProgram, AFileSizeLimitFailsEachSaveItStopsAndTheBatchGoesOn)
{
    const fs::path ref = dir / "reference";
    fs::create_directories(ref);
    write_short_path_raf(ref / "A.RAF");
    const result first = run(base + short_path_sets + "'" + (ref / "A.RAF").string() + "'");
    ASSERT_EQ(first.status, exit_ok) << first.out;
    const auto complete_size = fs::file_size(ref / "A.dng");

    fs::copy_file(ref / "A.RAF", dir / "photos/A.RAF");
    fs::copy_file(ref / "A.RAF", dir / "photos/B.RAF");
    // A's output of an earlier run is there: its new file would be A-2.dng.
    fs::copy_file(ref / "A.dng", dir / "photos/A.dng");
    const fs::path log = dir / "log";
    // The log file is written under the limit too: it stays far below it.
    const int status = run_with_file_size_limit(base + short_path_sets + "'" + (dir / "photos").string() + "'",
                                                complete_size / 2, log);
    const std::string out = file_text(log);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << out;
    EXPECT_EQ(WEXITSTATUS(status), exit_failed) << out;
    struct row {
        const char* name;
        const char* written; // the file the reason line names
    };
    for (const row& r : {row{"A", "A-2.dng"}, row{"B", "B.dng"}}) {
        SCOPED_TRACE(r.name);
        EXPECT_NE(out.find(std::string("[T1] ") + r.name + ".RAF: ERROR: Could not write the DNG file (err=-1090).\n"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find((dir / "photos" / r.written).string() + ": File too large"), std::string::npos) << out;
    }
    // Never the intact earlier file, which a user might delete to make room.
    EXPECT_EQ(out.find((dir / "photos/A.dng").string() + ":"), std::string::npos) << out;
    EXPECT_EQ(file_text(dir / "photos/A.dng"), file_text(ref / "A.dng"));
    // Nothing else stays behind, hidden or not.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir / "photos"))
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"A.RAF", "A.dng", "B.RAF", "sub"}));
}

TEST_F(ConsoleProgram, ADamagedLensTableFailsItsFileAloneWithALineOfItsOwn)
{
    // Files with lens tables, one intact and each other with one damaged
    // rational. Each damaged one fails with the lens line whether the
    // corrections are applied (mode 1) or recorded as opcodes (mode 0).
    struct damaged_file {
        const char* name;
        void (*damage)(kv::rafwriter::raf_description&);
    };
    const damaged_file damaged[] = {
        // One distortion value has lost its top byte: the warp would read
        // far outside the picture.
        {"DAMAGED",
         [](kv::rafwriter::raf_description& d) {
             d.distortion[16].num = int32_t(uint32_t(d.distortion[16].num) & 0x00FFFFFFu);
         }},
        // The vignetting header has lost its high bits: the gain's terms lie
        // far beyond any lens.
        {"VIGNETTING", [](kv::rafwriter::raf_description& d) { d.vignetting[0].num &= 0x0F; }},
        // The vignetting value at the corner over 2: a gain of 0.10 there,
        // darkening the corners tenfold.
        {"DARK", [](kv::rafwriter::raf_description& d) { d.vignetting[21].den = 2; }},
        // The distortion value at radius 0.25 reads -240 %: no scale keeps
        // the frame covered, and the search's floor would magnify the
        // picture's centre hundreds of times.
        {"SCALE",
         [](kv::rafwriter::raf_description& d) {
             d.distortion[10] = {-24000, 100};
         }},
    };
    auto write = [&](const std::string& name, void (*damage)(kv::rafwriter::raf_description&)) {
        kv::rafwriter::raf_description d;
        ASSERT_TRUE(kv::rafwriter::preset_description("bayer-lens", &d));
        d.iso = 25600;
        if (damage)
            damage(d);
        std::string error;
        ASSERT_TRUE(kv::rafwriter::write_raf_file((dir / "photos" / (name + ".RAF")).string(), d,
                                                  kv::rafwriter::make_scene_mosaic(d), &error))
            << error;
    };
    ASSERT_NO_FATAL_FAILURE(write("GOOD", nullptr));
    for (const damaged_file& f : damaged)
        ASSERT_NO_FATAL_FAILURE(write(f.name, f.damage));
    for (int mode : {1, 0}) {
        SCOPED_TRACE(testing::Message() << "lens mode " << mode);
        const result out = run(base + short_path_sets + "--set rawOptions_lensCorrectionsType=" + std::to_string(mode) +
                               " '" + (dir / "photos").string() + "'");
        EXPECT_EQ(out.status, exit_failed) << out.out;
        for (const damaged_file& f : damaged) {
            SCOPED_TRACE(f.name);
            EXPECT_EQ(occurrences(out.out, std::string(f.name) +
                                               ".RAF: ERROR: The lens correction data is damaged or out of range "
                                               "(err=-9904).\n"),
                      1u)
                << out.out;
            EXPECT_FALSE(fs::exists(dir / "photos" / (std::string(f.name) + ".dng")));
        }
        EXPECT_EQ(occurrences(out.out, ": ERROR: "), std::size(damaged)) << out.out;
        EXPECT_NE(out.out.find("GOOD.RAF: Success. Saved to "), std::string::npos) << out.out;
        EXPECT_TRUE(fs::exists(dir / "photos/GOOD.dng"));
        fs::remove(dir / "photos/GOOD.dng");
    }
    // Recorded, with noise reduction and sharpening on: each damaged file
    // fails right after its raw processing, before that work.
    for (const damaged_file& f : damaged) {
        SCOPED_TRACE(f.name);
        const std::string name = std::string(f.name) + ".RAF";
        const result out =
            run(base + "--set rawOptions_lensCorrectionsType=0 '" + (dir / "photos" / name).string() + "'");
        EXPECT_EQ(out.status, exit_failed) << out.out;
        EXPECT_NE(out.out.find(name + ": RAW processing...\n[T1] " + name +
                               ": ERROR: The lens correction data is damaged or out of range (err=-9904).\n"),
                  std::string::npos)
            << out.out;
        EXPECT_EQ(out.out.find("noise reduction"), std::string::npos) << out.out;
        EXPECT_EQ(out.out.find("Sharpening"), std::string::npos) << out.out;
    }
}

// A value that is not one of the key's values is refused like an unknown
// key: status 2, a line naming the values the key takes (or what a path must
// be), nothing stored (the good --set before it neither). The documented
// clamps stay.
TEST_F(ConsoleProgram, SetRefusesValuesNoMenuOffers)
{
    const fs::path prefs = dir / "prefs";
    struct row {
        const char* assignment;
        const char* says; // empty: taken
        const char* stored = "";
    };
    const row rows[] = {
        {"rawOptions_sharpeningLevel=99",
         "--set rawOptions_sharpeningLevel=99: preference \"rawOptions_sharpeningLevel\" takes 0 \"Default\", 1 "
         "\"Off\", 2 \"Low\", 3 \"Medium\" or 4 \"High\", not 99\n"},
        {"rawOptions_luminanceNoiseReductionLevel=-5",
         "takes 0 \"Default\", 1 \"Off\", 2 \"Low\", 3 \"Medium\" or 4 \"High\", not -5\n"},
        {"dngOptions_compressionOption=26",
         "takes 0 (the default), 25 \"8-bit lossy, quality 92\", 50 \"8-bit lossy, quality 97\", 60 \"8-bit "
         "lossless\", 70 \"10-bit lossless\", 80 \"Camera bit depth, lossless\", 90 \"16-bit lossless\" or 100 "
         "\"16-bit uncompressed\", not 26\n"},
        {"rawOptions_rawProcessType=7", "takes 0 \"Standard\" or 1 \"Alternative\", not 7\n"},
        {"rawOptions_lensCorrectionsType=9",
         "takes 0 \"Record in the DNG\", 1 \"Apply to the image\" or 2 \"None\", not 9\n"},
        {"dngOptions_previewSize=12",
         "takes 0 \"None\", 1 \"Medium (1024 pixels)\", 2 \"Large (1920 pixels)\" or 3 \"Full size\", not 12\n"},
        {"fileNameOptions_sequenceDigits=100",
         "takes 0 \"1\", 1 \"2\", 2 \"3\", 3 \"4\", 4 \"5\", 5 \"6\", 6 \"7\" or 7 \"8\", not 100\n"},
        {"dngOptions_cameraProfileType=4", "not 4\n"},
        {"fileNameOptions_caseFormat=3", "not 3\n"},
        {"rawOptions_baselineNoiseFlag=7", "not 7\n"},
        {"saveToOptions_saveToSubfolderName=../etc", "the subfolder name must be one folder name"},
        {"saveToOptions_saveToLocation=7",
         "takes 0 \"The input's folder\", 1 \"A subfolder of the input's folder\" or 2 \"This folder\", not 7\n"},
        {"saveToOptions_saveToLocation=-1", "not -1\n"},
        {"saveToOptions_folderPath=rel/out",
         "--set saveToOptions_folderPath=rel/out: the save-to folder must be a full path (starting with \"/\"), not "
         "\"rel/out\"\n"},
        {"settingsTabViewItem=4",
         "--set settingsTabViewItem=4: preference \"settingsTabViewItem\" takes 0 \"Raw Processing\", 1 \"DNG "
         "Output\", 2 \"File Naming\" or 3 \"Save To\", not 4\n"},
        {"settingsTabViewItem=-1", "not -1\n"},
        {"dngOptions_bitDepth=4",
         "takes 0 \"Camera bit depth\", 1 \"16 bits\", 2 \"10 bits\" or 3 \"8 bits\", not 4\n"},
        {"dngOptions_compressionType=2",
         "takes 0 \"Uncompressed\", 1 \"Lossless\", 3 \"Lossless (the code of lossy quality 97, 8 bits only)\" or "
         "4 \"Lossless (the code of lossy quality 92, 8 bits only)\", not 2\n"},
        {"settingsTabViewShowing=2", "takes 1 or 0 (or yes/no, true/false, on/off), not \"2\""},
        {"lastOpenedImageDirectory=x/shoot", "the folder the open panels start in must be a full path"},
        // What the lists give, and the documented clamps.
        {"rawOptions_sharpeningLevel=4", "", "rawOptions_sharpeningLevel=i:4"},
        {"dngOptions_compressionOption=100", "", "dngOptions_compressionOption=i:100"},
        {"fileNameOptions_sequenceDigits=7", "", "fileNameOptions_sequenceDigits=i:7"},
        {"fileNameOptions_sequenceStart=-5", "", "fileNameOptions_sequenceStart=i:0"},
        {"fileNameOptions_sequenceIncrement=0", "", "fileNameOptions_sequenceIncrement=i:1"},
        {"saveToOptions_saveToLocation=2", "", "saveToOptions_saveToLocation=i:2"},
        {"saveToOptions_folderPath=/abs", "", "saveToOptions_folderPath=s:/abs\n"},
        {"saveToOptions_folderPath=", "", "saveToOptions_folderPath=s:\n"},
        {"settingsTabViewItem=3", "", "settingsTabViewItem=i:3"},
        {"settingsTabViewItem=0", "", "settingsTabViewItem=i:0"},
        {"dngOptions_bitDepth=3", "", "dngOptions_bitDepth=i:3"},
        {"dngOptions_compressionType=4", "", "dngOptions_compressionType=i:4"},
        {"batchImagesOneByOne=off", "", "batchImagesOneByOne=b:0"},
        {"lastOpenedImageDirectory=/x/shoot", "", "lastOpenedImageDirectory=s:file:///x/shoot/\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.assignment);
        fs::remove(prefs);
        const result out = run("env -u DISPLAY -u WAYLAND_DISPLAY " + base +
                               "--set dngOptions_lockOutputFile=YES --set " + r.assignment);
        const std::string text = file_text(prefs);
        if (*r.says) {
            EXPECT_EQ(out.status, exit_usage) << out.out;
            EXPECT_NE(out.out.find(r.says), std::string::npos) << out.out;
            EXPECT_FALSE(fs::exists(prefs)) << text;
        } else {
            EXPECT_EQ(out.status, exit_ok) << out.out;
            EXPECT_NE(text.find(r.stored), std::string::npos) << text;
            EXPECT_NE(text.find("dngOptions_lockOutputFile=b:1"), std::string::npos) << text;
        }
    }
}

// A preferences file edited by hand to hold values their keys do not take
// (numbers no menu offers, on/off values other than 1 or 0, numbers that
// are not whole numbers): each is read as its key's default, and the log
// says so once, whatever the number of files; the conversions go on and
// succeed, and the file keeps each line as it stands after the conversions
// and after a --set of another key.
TEST_F(ConsoleProgram, AHandEditedValueNotTakenIsReadAsItsDefaultSaidOnceAndKept)
{
    write_short_path_raf(dir / "photos/A.RAF");
    fs::copy_file(dir / "photos/A.RAF", dir / "photos/B.RAF");
    struct row {
        const char* line;
        const char* said;
    };
    const row rows[] = {
        {"fileNameOptions_sequenceDigits=i:100",
         "fileNameOptions_sequenceDigits=100, which its menu does not offer; the default, 1, is used instead."},
        {"dngOptions_previewSize=i:12",
         "dngOptions_previewSize=12, which its menu does not offer; the default, 1, is used instead."},
        {"dngOptions_lockOutputFile=b:2", "dngOptions_lockOutputFile=b:2, which is not on or off (1 or 0, yes or no, "
                                          "true or false, on or off); the default, 0, is used instead."},
        {"dngOptions_preserveExif=b:x", "dngOptions_preserveExif=b:x, which is not on or off (1 or 0, yes or no, true "
                                        "or false, on or off); the default, 1, is used instead."},
        {"saveToOptions_preserveSubfolders=b:-1",
         "saveToOptions_preserveSubfolders=b:-1, which is not on or off "
         "(1 or 0, yes or no, true or false, on or off); the default, 0, is used instead."},
        {"fileNameOptions_caseFormat=i:x",
         "fileNameOptions_caseFormat=i:x, which is not a whole number; the default, 0, is used instead."},
        {"dngOptions_previewQuality=i:1.5",
         "dngOptions_previewQuality=i:1.5, which is not a whole number; the default, 0, is used instead."},
    };
    {
        std::ofstream prefs(dir / "prefs");
        for (const row& r : rows)
            prefs << r.line << "\n";
        prefs << "fileNameOptions_part2=s:_Sequence Number\n"
                 "fileNameOptions_sequenceStart=i:5\n";
    }
    const result out = run(base + short_path_sets + "'" + (dir / "photos").string() + "'");
    EXPECT_EQ(out.status, exit_ok) << out.out;
    const std::string prefs = (dir / "prefs").string();
    for (const row& r : rows)
        EXPECT_EQ(occurrences(out.out, "The preferences file " + prefs + " holds " + r.said + "\n"), 1u)
            << r.line << " in\n"
            << out.out;
    // Two digits, the default's; the lock's default: not locked.
    for (const char* name : {"photos/A_05.dng", "photos/B_06.dng"}) {
        ASSERT_TRUE(fs::exists(dir / name)) << out.out;
        EXPECT_FALSE(kv::test_support::is_locked(kv::appkit::open_regular_file((dir / name).string()))) << name;
    }
    // The file keeps what the user wrote, after the conversions took their
    // numbers and after another key is set.
    auto expect_kept = [&](const char* after) {
        const std::string text = file_text(dir / "prefs");
        for (const row& r : rows)
            EXPECT_NE(text.find(std::string("\n") + r.line + "\n"), std::string::npos)
                << r.line << " after " << after << ":\n"
                << text;
    };
    EXPECT_NE(file_text(dir / "prefs").find("\nfileNameOptions_sequenceStart=i:7\n"), std::string::npos);
    expect_kept("the conversions");
    const result set = run(base + "--set dngOptions_make=Maker");
    EXPECT_EQ(set.status, exit_ok) << set.out;
    EXPECT_NE(file_text(dir / "prefs").find("\ndngOptions_make=s:Maker\n"), std::string::npos);
    expect_kept("a --set");
}

// Preferences that cannot be written (a file-size limit, links that go
// round in a circle): the conversions run, and the log says once that the
// sequence number and settings will not be kept, without failing the run.
TEST_F(ConsoleProgram, PreferencesThatCannotBeWrittenAreSaidOnce)
{
    write_short_path_raf(dir / "photos/A.RAF");
    fs::copy_file(dir / "photos/A.RAF", dir / "photos/B.RAF");
    // Settings are stored while the file can be written (a --set that
    // cannot store its value fails with status 2).
    ASSERT_EQ(run(base + short_path_sets + "--set fileNameOptions_sequenceStart=5").status, exit_ok);
    fs::create_symlink("loop_b", dir / "loop_a");
    fs::create_symlink("loop_a", dir / "loop_b");
    struct row {
        const char* what;
        std::string command;
        std::string prefs;
        const char* reason;
        int status;
    };
    const std::string photos = "'" + (dir / "photos").string() + "'";
    const std::string at_loop = "'" + kelvane + "' --prefs '" + (dir / "loop_a").string() + "' ";
    std::vector<row> rows = {
        {"links in a circle", at_loop + photos, (dir / "loop_a").string(), "(Too many levels of symbolic links)",
         exit_ok},
    };
#if !defined(__SANITIZE_THREAD__)
    // The saves fail under the limit as well; the batch goes on. (The thread
    // checker's runtime writes a file of its own before main, so under it no
    // program starts below a limit of 512 KB.)
    rows.push_back({"a file-size limit of 0", "ulimit -f 0; exec env " + base + photos, (dir / "prefs").string(),
                    "(File too large)", exit_failed});
#endif
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const result out = run("sh -c \"" + r.command + "\"");
        EXPECT_EQ(out.status, r.status) << out.out;
        EXPECT_EQ(occurrences(out.out, "cannot be written"), 1u) << out.out;
        EXPECT_EQ(occurrences(out.out, "The preferences file " + r.prefs + " cannot be written " + r.reason +
                                           ": changed settings and the next sequence number will not be kept.\n"),
                  1u)
            << out.out;
        EXPECT_EQ(occurrences(out.out, "[T1] A.RAF: Loading RAW image...\n"), 1u) << out.out;
        EXPECT_EQ(occurrences(out.out, "[T1] B.RAF: Loading RAW image...\n"), 1u) << out.out;
    }
    // The counter stayed where it was.
    EXPECT_NE(file_text(dir / "prefs").find("fileNameOptions_sequenceStart=i:5"), std::string::npos);
}

// A preferences file made read-only (0444) is left as it is by whoever runs
// the program, root included (the tests run as root here and in CI): the
// same file, its mode, and the counter where it was, with the one notice.
TEST_F(ConsoleProgram, AReadOnlyPreferencesFileIsLeftAsItIs)
{
    write_short_path_raf(dir / "photos/A.RAF");
    const std::string held = "dngOptions_compressionOption=i:90\n"
                             "fileNameOptions_sequenceStart=i:7\n"
                             "rawOptions_colorNoiseReductionLevel=i:1\n"
                             "rawOptions_lensCorrectionsType=i:0\n"
                             "rawOptions_luminanceNoiseReductionLevel=i:1\n"
                             "rawOptions_sharpeningLevel=i:1\n";
    std::ofstream(dir / "prefs") << held;
    fs::permissions(dir / "prefs", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    struct stat before { };
    ASSERT_EQ(::stat((dir / "prefs").c_str(), &before), 0);
    const result out = run(base + "'" + (dir / "photos").string() + "'");
    EXPECT_EQ(out.status, exit_ok) << out.out;
    EXPECT_EQ(occurrences(out.out, "[T1] A.RAF: Success. Saved to "), 1u) << out.out;
    EXPECT_EQ(occurrences(out.out, "cannot be written"), 1u) << out.out;
    EXPECT_EQ(occurrences(out.out, "The preferences file " + (dir / "prefs").string() +
                                       " cannot be written (Permission denied): changed settings and the next "
                                       "sequence number will not be kept.\n"),
              1u)
        << out.out;
    struct stat after { };
    ASSERT_EQ(::stat((dir / "prefs").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "replaced through a rename";
    EXPECT_EQ(after.st_mode & 07777, 0444u);
    EXPECT_EQ(file_text(dir / "prefs"), held);
}

// --set with files to convert when the preferences file cannot take the
// values (made read-only, or another user's, which is not used at all): the
// values hold for this run, the notice says once why they are not kept, the
// files are converted and the status is the conversions'. With no PATH,
// storing the values was the whole command: it fails, saying why.
TEST_F(ConsoleProgram, SetValuesThePreferencesCannotTakeHoldForTheRun)
{
    write_short_path_raf(dir / "photos/A.RAF");
    const std::string held = "fileNameOptions_sequenceStart=i:7\n";
    const fs::path prefs = dir / "prefs";
    const std::string kept = ": changed settings and the next sequence number will not be kept.\n";
    struct row {
        const char* what;
        std::function<void()> make;
        std::string notice;
        std::string refusal; // how a --set without PATH ends
        bool needs_root = false;
    };
    const row rows[] = {
        {"a file made read-only",
         [&] { fs::permissions(prefs, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read); },
         "The preferences file " + prefs.string() + " cannot be written (Permission denied)" + kept,
         "kelvane: --set: could not write the preferences file " + prefs.string() + " (Permission denied)\n"},
        {"another user's file", [&] { EXPECT_EQ(::chown(prefs.c_str(), 65534, 65534), 0); },
         "The preferences file " + prefs.string() +
             " is not used (owned by another user): settings start from the defaults, and changed settings and the "
             "next sequence number will not be kept.\n",
         "kelvane: --set: could not write the preferences file " + prefs.string() + " (owned by another user)\n", true},
    };
    kv::test_support::table_rows tally("needs root, to give the file to another user");
    for (const row& r : rows) {
        if (!tally.runs(!r.needs_root || ::geteuid() == 0))
            continue;
        SCOPED_TRACE(r.what);
        fs::remove(prefs);
        std::ofstream(prefs) << held;
        r.make();
        // The extension's case shows that the value held.
        const result out =
            run(base + short_path_sets + "--set fileNameOptions_extFormat=1 '" + (dir / "photos/A.RAF").string() + "'");
        EXPECT_EQ(out.status, exit_ok) << out.out;
        EXPECT_EQ(occurrences(out.out, r.notice), 1u) << out.out;
        EXPECT_EQ(occurrences(out.out, "will not be kept"), 1u) << out.out;
        EXPECT_TRUE(fs::exists(dir / "photos/A.DNG")) << out.out;
        fs::remove(dir / "photos/A.DNG");

        const result alone = run("env -u DISPLAY -u WAYLAND_DISPLAY " + base + "--set fileNameOptions_extFormat=1");
        EXPECT_EQ(alone.status, exit_usage) << alone.out;
        EXPECT_EQ(alone.out, r.refusal);
        EXPECT_EQ(file_text(prefs), held);
    }
}

// With no HOME and no XDG_CONFIG_HOME (env -i, a service, a cron job), the
// preferences never come from /tmp/.config, which any user can make first:
// a file planted there with the open-with keys is not read, its program
// does not run, and the run converts with the defaults, saying once that
// the settings will not be kept. Tried as nobody, whose home in the user
// database cannot be made, and as a user the database does not list.
TEST_F(ConsoleProgram, WithoutHomeAPlantedSharedPreferencesFileIsNotRead)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as two other users";
    if (::getpwuid(54321))
        GTEST_SKIP() << "user id 54321, the test's user without a home, is listed here";
    ASSERT_NO_FATAL_FAILURE(use_folder(folder_reach::other_users));
    const fs::path shared = "/tmp/.config";
    if (::mkdir(shared.c_str(), 0755) != 0)
        GTEST_SKIP() << shared << " exists already; it is not this test's to fill";
    struct cleanup {
        fs::path path;
        ~cleanup() { fs::remove_all(path); }
    } remove_shared{shared};
    const std::string launch = program_for_anyone(kelvane, dir / "program");
    struct row {
        const char* what;
        uid_t victim, planter;
        std::string notice;
    };
    const std::string kept = ": settings start from the defaults, and changed settings and the next sequence number "
                             "will not be kept.\n";
    // Nobody's home in the user database is a folder nobody cannot make.
    const passwd* pw = ::getpwnam("nobody");
    ASSERT_TRUE(pw && pw->pw_dir && !fs::exists(pw->pw_dir));
    const row rows[] = {
        {"as nobody", 65534, 54321,
         "The preferences file " + std::string(pw->pw_dir) +
             "/.config/kelvane/preferences cannot be written (Permission denied): changed settings and the next "
             "sequence number will not be kept.\n"},
        {"as a user the database does not list", 54321, 65534,
         "No home folder was found, so there is no preferences file" + kept},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const fs::path work = dir / "work";
        fs::remove_all(work);
        fs::create_directories(work);
        write_short_path_raf(work / "A.RAF");
        const fs::path ran = work / "ran";
        fs::create_directories(shared / "kelvane");
        std::ofstream(shared / "evil.sh") << "#!/bin/sh\nid -u > '" << ran.string() << "'\n";
        std::ofstream(shared / "kelvane/preferences") << "saveToOptions_openWithApp=b:1\n"
                                                         "saveToOptions_openWithAppPath=s:/tmp/.config/evil.sh\n"
                                                         "fileNameOptions_extFormat=i:1\n";
        fs::permissions(shared / "evil.sh", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                fs::perms::others_read | fs::perms::others_exec);
        for (const fs::path& p : {shared, shared / "kelvane", shared / "kelvane/preferences", shared / "evil.sh"})
            ASSERT_EQ(::chown(p.c_str(), r.planter, r.planter), 0) << p;

        const result out =
            run_as_user("env -i PATH=/usr/bin:/bin " + launch + short_path_sets + "'" + (work / "A.RAF").string() + "'",
                        work, r.victim, r.victim);
        EXPECT_EQ(out.status, exit_ok) << out.out;
        EXPECT_FALSE(fs::exists(ran)) << "the planted program ran as " << file_text(ran);
        EXPECT_TRUE(fs::exists(work / "A.dng")) << "converted with the defaults (not the planted .DNG)\n" << out.out;
        EXPECT_EQ(occurrences(out.out, r.notice), 1u) << out.out;
        EXPECT_EQ(occurrences(out.out, "will not be kept"), 1u) << out.out;
        EXPECT_EQ(file_text(shared / "kelvane/preferences").find("fileNameOptions_sequenceStart"), std::string::npos);
    }
}

} // namespace
