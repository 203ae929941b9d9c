// run.sh, test.sh and scripts/deps.sh in a copy of the scripts, against
// stand-in programs (dpkg-query, apt-get, sudo, cmake): what a user without
// the packages is told, and that an unchanged build folder is configured once.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>

#include "tests/support/command.h"
#include "tests/support/table_rows.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using kv::test_support::folder_reach;
using kv::test_support::temp_folder;

namespace {

constexpr int nobody = 65534;

// A copy of the scripts in `tree`, and a folder of programs for PATH (`bin`):
// the few the scripts need, taken from the system, and the stand-ins.
class BuildScripts : public ::testing::Test {
protected:
    void SetUp() override { make_tree(folder_reach::owner_only); }

    // The copy and the programs in a folder of the test's own; a test that
    // runs the scripts as the ordinary user nobody asks for one that user
    // can reach.
    void make_tree(folder_reach reach)
    {
        folder.emplace("kv_build_scripts_", reach);
        ASSERT_FALSE(folder->path().empty());
        top = folder->path();
        tree = top / "tree";
        bin = top / "bin";
        fs::create_directories(tree / "scripts");
        fs::create_directories(bin);
        for (const char* file : {"run.sh", "test.sh", "scripts/deps.sh"})
            fs::copy_file(fs::path(KV_SOURCE_ROOT) / file, tree / file);
        for (const char* tool :
             {"bash", "dirname", "id", "sed", "tee", "cat", "rm", "mkdir", "touch", "chmod", "nproc", "env"}) {
            const std::string path = kv::test_support::command_output(std::string("command -v ") + tool);
            ASSERT_FALSE(path.empty()) << tool;
            fs::create_symlink(path.substr(0, path.find('\n')), bin / tool);
        }
        // Answers as dpkg-query -W does for the format deps.sh asks: the
        // packages named in KV_UNKNOWN are not known at all, those in
        // KV_REMOVED were removed and left their configuration behind.
        stand_in("dpkg-query",
                 "status=0\n"
                 "for p in \"$@\"; do\n"
                 "  case \"$p\" in -*) continue ;; esac\n"
                 "  case \" $KV_UNKNOWN \" in *\" $p \"*)\n"
                 "    echo \"dpkg-query: no packages found matching $p\" >&2; status=1; continue ;; esac\n"
                 "  case \" $KV_REMOVED \" in *\" $p \"*)\n"
                 "    echo \"$p deinstall ok config-files\"; continue ;; esac\n"
                 "  echo \"$p install ok installed\"\n"
                 "done\n"
                 "exit $status");
        // Says what it was asked, through sudo or not (sudo sets SUDO_UID)
        // and with which DEBIAN_FRONTEND; an install fails when
        // KV_APT_FAILS is set.
        stand_in("apt-get", "echo \"apt-get (${SUDO_UID:+sudo, }${DEBIAN_FRONTEND:-asks}): $*\"\n"
                            "[ \"$1\" = install ] && [ -n \"${KV_APT_FAILS:-}\" ] || exit 0\n"
                            "echo 'E: Unable to fetch some archives' >&2\nexit 100");
        // Configures: notes it in KV_LOG and makes the folder's build files
        // (unless KV_CMAKE_FAILS is set). Builds: notes it and makes the
        // programs, which say what they were given.
        stand_in("cmake", "if [ \"$1\" = --build ]; then\n"
                          "  echo \"build $2\" >> \"$KV_LOG\"\n"
                          "  mkdir -p \"$2/app\"\n"
                          "  printf '#!/usr/bin/env bash\\necho \"kelvane $*\"\\n' > \"$2/app/kelvane\"\n"
                          "  chmod 755 \"$2/app/kelvane\"\n"
                          "  exit 0\n"
                          "fi\n"
                          "dir=\n"
                          "while [ $# -gt 0 ]; do [ \"$1\" = -B ] && dir=$2; shift; done\n"
                          "echo \"configure $dir\" >> \"$KV_LOG\"\n"
                          "[ -z \"${KV_CMAKE_FAILS:-}\" ] || exit 1\n"
                          "mkdir -p \"$dir\" && touch \"$dir/build.ninja\" \"$dir/CMakeCache.txt\"");
        // In the tree, which a run as nobody gives to nobody: the stand-in
        // writes it as whoever runs the scripts.
        log = tree / "calls.log";
    }

    void stand_in(const std::string& name, const std::string& body)
    {
        const fs::path p = bin / name;
        std::ofstream(p) << "#!" << fs::read_symlink(bin / "bash").string() << "\n" << body << "\n";
        fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    }

    // Runs `command` in the tree with only `bin` on PATH and `env` added;
    // as `nobody` when `as_nobody` (the tree is then given to nobody; the
    // folder above it and the programs stay root's, so that nothing of
    // root's lies beneath a folder of nobody's but what the scripts run as
    // root make, which each row removes).
    kv::test_support::command_result run(const std::string& command, const std::string& env = "",
                                         bool as_nobody = false)
    {
        std::string prefix;
        if (as_nobody) {
            for (const fs::path& p : {tree, tree / "scripts"})
                EXPECT_EQ(::chown(p.c_str(), nobody, nobody), 0) << p;
            for (const auto& e : fs::recursive_directory_iterator(tree))
                EXPECT_EQ(::lchown(e.path().c_str(), nobody, nobody), 0) << e.path();
            prefix =
                "setpriv --reuid=" + std::to_string(nobody) + " --regid=" + std::to_string(nobody) + " --clear-groups ";
        }
        return kv::test_support::run_command("cd '" + tree.string() + "' && " + prefix + "/usr/bin/env -i PATH='" +
                                             bin.string() + "' KV_LOG='" + log.string() + "' " + env + " " + command +
                                             " 2>&1");
    }

    // What the cmake stand-in was asked since the last call, one line each.
    std::string calls()
    {
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        in.close();
        fs::remove(log);
        return text.str();
    }

    std::optional<temp_folder> folder;
    fs::path top, tree, bin, log;
};

// What ./run.sh does when build packages are missing, by who runs it: root
// installs them; an ordinary user with sudo is told before sudo asks for the
// password; one without sudo, or whose sudo refuses or cannot install, is
// told in one line what to install and how, and nothing runs. No package may
// ask a question on the way. The tests run as root, so the ordinary user is
// nobody (or, run by an ordinary user, that user).
TEST_F(BuildScripts, MissingPackagesByUser)
{
    const bool root = ::geteuid() == 0;
    ASSERT_TRUE(!root || kv::test_support::have_program("setpriv"));
    if (root) {
        ASSERT_NO_FATAL_FAILURE(make_tree(folder_reach::other_users));
    }
    const std::string missing = "ninja-build libraw-dev";
    const std::string env = "KV_REMOVED=ninja-build KV_UNKNOWN=libraw-dev";
    const std::string install = "install -y -qq --no-install-recommends " + missing + "\n";
    const std::string told = "Missing packages: " + missing + ". Install them (apt-get install " +
                             "--no-install-recommends " + missing + ") as root or through sudo, then run this again.\n";
    const std::string through_sudo = "Installing through sudo, which may ask for your password: " + missing + "\n";
    // Runs the command as sudo does, in an environment of its own (with
    // the stand-in apt-get's failure switch). It names the user by number,
    // which every user has, so a user the database does not list (as in a
    // container started with an arbitrary uid) is told the same.
    const std::string sudo_runs =
        "exec env -i PATH=\"$PATH\" SUDO_UID=\"$(id -u)\" KV_APT_FAILS=\"${KV_APT_FAILS:-}\" \"$@\"";
    const std::string sudo_refuses =
        "echo 'sudo: a terminal is required to read the password; either use the -S option' >&2\nexit 1";
    struct row {
        const char* what;
        bool as_root;
        std::string sudo; // the stand-in's body; none when empty
        std::string env;
        int status;
        std::string says; // the whole output, then the converter's line where it ran
    };
    const row rows[] = {
        {"nothing missing", false, "", "", 0, "kelvane X.RAF\n"},
        {"no sudo", false, "", env, 3, told},
        {"sudo", false, sudo_runs, env, 0,
         through_sudo + "apt-get (sudo, noninteractive): update -qq\napt-get (sudo, noninteractive): " + install +
             "kelvane X.RAF\n"},
        {"sudo refuses", false, sudo_refuses, env, 3,
         through_sudo + "sudo: a terminal is required to read the password; either use the -S option\n" + told},
        {"sudo cannot install", false, sudo_runs, env + " KV_APT_FAILS=1", 3,
         through_sudo + "apt-get (sudo, noninteractive): update -qq\napt-get (sudo, noninteractive): " + install +
             "E: Unable to fetch some archives\n" + told},
        {"root", true, sudo_refuses, env, 0,
         "Installing: " + missing + "\napt-get (noninteractive): update -qq\napt-get (noninteractive): " + install +
             "kelvane X.RAF\n"},
        {"root cannot install", true, sudo_runs, env + " KV_APT_FAILS=1", 100,
         "Installing: " + missing + "\napt-get (noninteractive): update -qq\napt-get (noninteractive): " + install +
             "E: Unable to fetch some archives\n"},
    };
    kv::test_support::table_rows tally("needs root, to run the scripts as root");
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        if (!tally.runs(!r.as_root || root))
            continue;
        fs::remove(bin / "sudo");
        if (!r.sudo.empty())
            stand_in("sudo", r.sudo);
        const kv::test_support::command_result res = run("./run.sh X.RAF", r.env, root && !r.as_root);
        EXPECT_EQ(res.status, r.status);
        EXPECT_EQ(res.out, r.says);
        if (r.status != 0) { // nothing was built
            EXPECT_EQ(calls(), "");
        }
        fs::remove_all(tree / "build");
        fs::remove(log);
    }
}

// Two ./run.sh in a row configure the programs' folder once and build it
// each time.
TEST_F(BuildScripts, RunConfiguresItsFolderOnce)
{
    for (int i = 0; i < 2; ++i) {
        const kv::test_support::command_result res = run("./run.sh X.RAF");
        EXPECT_EQ(res.status, 0) << res.out;
        EXPECT_EQ(res.out, "kelvane X.RAF\n");
    }
    EXPECT_EQ(calls(), "configure build\nbuild build\nbuild build\n");
}

// A folder is configured when it is new, its build files are gone, or the
// arguments differ from those of the last configure that ended well; one
// configured with the same arguments is left as it is. The rows run in turn
// on one folder.
TEST_F(BuildScripts, ConfiguresOnlyWhenTheFolderOrItsArgumentsChanged)
{
    struct row {
        const char* what;
        const char* args;
        const char* before; // a shell command run first
        const char* env;
        bool configured;
        int status;
    };
    const row rows[] = {
        {"a new folder", "-DA=1 -DB=2", "", "", true, 0},
        {"the same arguments", "-DA=1 -DB=2", "", "", false, 0},
        {"another value", "-DA=1 -DB=3", "", "", true, 0},
        {"the first ones again", "-DA=1 -DB=2", "", "", true, 0},
        {"the same, split otherwise", "'-DA=1 -DB=2'", "", "", true, 0},
        {"an argument fewer", "-DA=1", "", "", true, 0},
        {"build files gone", "-DA=1", "rm out/build.ninja", "", true, 0},
        {"cache gone", "-DA=1", "rm out/CMakeCache.txt", "", true, 0},
        {"a configure that fails", "-DA=2", "", "KV_CMAKE_FAILS=1", true, 1},
        {"after a failed one", "-DA=2", "", "", true, 0},
        {"then nothing changed", "-DA=2", "", "", false, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string command = "bash -c 'source scripts/deps.sh && " + std::string(*r.before ? r.before : ":") +
                                    " && kv_configure out '\"" + r.args + "\"";
        const kv::test_support::command_result res = run(command, r.env);
        EXPECT_EQ(res.status, r.status) << res.out;
        EXPECT_EQ(calls(), r.configured ? "configure out\n" : "");
    }
}

// ./test.sh says how it is used before it installs anything: on standard
// output for --help, on standard error (and with status 2) for a mode it
// does not know. Every package is missing here, and a sudo is at hand.
TEST_F(BuildScripts, TestScriptUsageComesBeforeAnyInstall)
{
    struct row {
        const char* args;
        int status;
        const char* shown; // the usage's stream kept, the other dropped
    };
    const row rows[] = {
        {"--help", 0, "2>/dev/null"},
        {"-h", 0, "2>/dev/null"},
        {"everything", 2, "2>&1 >/dev/null"},
        {"--bogus", 2, "2>&1 >/dev/null"},
    };
    stand_in("sudo", "echo \"sudo: $*\" | tee -a \"$KV_LOG\"");
    for (const row& r : rows) {
        SCOPED_TRACE(r.args);
        const kv::test_support::command_result res =
            run("bash -c './test.sh " + std::string(r.args) + " " + r.shown + "'", "KV_UNKNOWN='cmake git'");
        EXPECT_EQ(res.status, r.status);
        EXPECT_EQ(res.out.rfind("usage: ./test.sh [all|unit|asan|tsan|fuzz]\n", 0), 0u) << res.out;
        EXPECT_EQ(calls(), "");
    }
}

} // namespace
