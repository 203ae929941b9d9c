#include "app/desktop/toolkit_folders.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using kv::desktop::toolkit_folders;

namespace {

constexpr uid_t nobody = 65534;

// Paths in the rows are written under "@", the test's folder.
std::string at(const std::string& top, const std::string& text)
{
    std::string out = text;
    for (size_t p = 0; (p = out.find('@', p)) != std::string::npos; p += top.size())
        out.replace(p, 1, top);
    return out;
}

// The folders the rows read from, under `top`: the user's own home, the
// home the user database names, another user's home (nobody's, where the
// test runs as root) and folders around them.
void make_folders(const fs::path& top, bool other_user)
{
    const auto folder = [&](const char* name, fs::perms perms) {
        fs::create_directories(top / name);
        fs::permissions(top / name, perms, fs::perm_options::replace);
    };
    folder("own", fs::perms::owner_all);
    folder("account", fs::perms::owner_all);
    folder("open", fs::perms::all);                           // others can write it
    folder("sticky", fs::perms::all | fs::perms::sticky_bit); // as /tmp
    folder("sticky/mine", fs::perms::owner_all);
    fs::create_directory_symlink(top / "own", top / "linked");
    if (!other_user)
        return;
    folder("other", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                        fs::perms::others_exec);
    folder("other/.config", fs::perms::owner_all);
    folder("other/mine", fs::perms::owner_all); // the user's, in a folder of another user's
    folder("own_icons", fs::perms::owner_all);
    fs::create_directory_symlink(top / "other", top / "own_icons/.icons");
    fs::create_directory_symlink(top / "own", top / "their_link");
    for (const char* theirs : {"other", "other/.config", "their_link"})
        EXPECT_EQ(::lchown((top / theirs).c_str(), nobody, nobody), 0) << theirs << ": " << std::strerror(errno);
}

// The toolkit reads from the user's own folders only. One that another user
// can write or change the way to is left out as if its variable were not
// set, and the notice names it, says why (in the trust rule's words) and
// what stands in for it.
TEST(ToolkitFolders, FoldersAnotherUserCouldChangeAreLeftOutAndNamed)
{
    const kv::test_support::temp_folder temp("kv_toolkit_folders_");
    ASSERT_FALSE(temp.path().empty());
    const bool root = ::geteuid() == 0;
    make_folders(temp.path(), root);

    const std::string by_other = "is owned by another user";
    const std::string left_out = "the window's toolkit does not use ";
    struct row {
        const char* what;
        std::map<std::string, std::string> env;
        bool other_user; // needs nobody's folders
        // Expected; an empty one is not looked at.
        std::string home, config, data, runtime;
        std::vector<std::string> data_dirs;
        std::vector<std::string> notices;
        std::string account = "@/account"; // the home the user database names
    };
    const row rows[] = {
        {"the user's own home",
         {{"HOME", "@/own"}},
         false,
         "@/own",
         "@/own/.config",
         "@/own/.local/share",
         "@/own/.cache",
         {},
         {}},
        {"another user's home, as sudo -E leaves it",
         {{"HOME", "@/other"}},
         true,
         "@/account",
         "@/account/.config",
         "@/account/.local/share",
         "@/account/.cache",
         {},
         {left_out + "@/other: the folder @/other " + by_other + "; it uses @/account instead."}},
        {"XDG_CONFIG_HOME in another user's home",
         {{"HOME", "@/own"}, {"XDG_CONFIG_HOME", "@/other/.config"}},
         true,
         "@/own",
         "@/own/.config",
         "@/own/.local/share",
         "",
         {},
         {left_out + "@/other/.config: the folder @/other/.config " + by_other + "; it uses @/own/.config instead."}},
        {"a folder of the user's in a folder of another user's",
         {{"HOME", "@/other/mine"}},
         true,
         "@/account",
         "",
         "",
         "",
         {},
         {left_out + "@/other/mine: the folder @/other " + by_other + "; it uses @/account instead."}},
        {"a folder others can write",
         {{"HOME", "@/open"}},
         false,
         "@/account",
         "@/account/.config",
         "",
         "",
         {},
         {left_out + "@/open: the folder @/open is writable by other users; it uses @/account instead."}},
        {"the user's folder in a sticky folder",
         {{"HOME", "@/sticky/mine"}},
         false,
         "@/sticky/mine",
         "",
         "",
         "",
         {},
         {}},
        {"a missing folder in a sticky folder, which anyone could make",
         {{"HOME", "@/sticky/none"}},
         false,
         "@/account",
         "",
         "",
         "",
         {},
         {left_out + "@/sticky/none: the folder @/sticky is writable by other users; it uses @/account instead."}},
        {"a missing folder in the user's own",
         {{"HOME", "@/own"}, {"XDG_DATA_HOME", "@/own/new/share"}},
         false,
         "@/own",
         "",
         "@/own/new/share",
         "",
         {},
         {}},
        {"the user's link to their own folder",
         {{"HOME", "@/linked"}},
         false,
         "@/linked",
         "@/linked/.config",
         "",
         "",
         {},
         {}},
        {"another user's link",
         {{"HOME", "@/their_link"}},
         true,
         "@/account",
         "",
         "",
         "",
         {},
         {left_out + "@/their_link: the link @/their_link " + by_other + "; it uses @/account instead."}},
        {"the user's icons through their link to another user's folder",
         {{"HOME", "@/own_icons"}},
         true,
         "@/account",
         "",
         "",
         "",
         {},
         {left_out + "@/own_icons: the folder @/other " + by_other + "; it uses @/account instead."}},
        {"relative variables, which the XDG rules ignore",
         {{"HOME", "@/own"}, {"XDG_CONFIG_HOME", "relative/config"}, {"XDG_DATA_DIRS", "relative:@/own"}},
         false,
         "@/own",
         "@/own/.config",
         "",
         "",
         {"@/own"},
         {}},
        {"another user's runtime folder",
         {{"HOME", "@/own"}, {"XDG_RUNTIME_DIR", "@/other"}},
         true,
         "@/own",
         "",
         "",
         "@/own/.cache",
         {},
         {left_out + "@/other: the folder @/other " + by_other + "; it uses @/own/.cache instead."}},
        {"another user's folder in XDG_DATA_DIRS",
         {{"HOME", "@/own"}, {"XDG_DATA_DIRS", "@/other/share:@/own:@/open"}},
         true,
         "@/own",
         "",
         "",
         "",
         {"@/own"},
         {left_out + "@/other/share: the folder @/other " + by_other + ".",
          left_out + "@/open: the folder @/open is writable by other users."}},
        {"the home the user database names left out too: nowhere",
         {{"HOME", "@/open"}},
         false,
         "/dev/null",
         "/dev/null",
         "/dev/null",
         "/dev/null",
         {},
         {left_out + "@/open: the folder @/open is writable by other users; it uses none in its place."},
         "@/open"},
    };
    int skipped = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        if (r.other_user && !root) {
            ++skipped;
            continue;
        }
        std::map<std::string, std::string> env;
        for (const auto& [name, value] : r.env)
            env[name] = at(temp.path(), value);
        const toolkit_folders f = kv::desktop::decide_toolkit_folders(
            [&](const char* name) -> const char* {
                const auto it = env.find(name);
                return it == env.end() ? nullptr : it->second.c_str();
            },
            at(temp.path(), r.account));
        EXPECT_EQ(f.home, at(temp.path(), r.home));
        const auto expect = [&](const std::string& got, const std::string& expected, const char* which) {
            if (!expected.empty()) {
                EXPECT_EQ(got, at(temp.path(), expected)) << which;
            }
        };
        expect(f.config, r.config, "config");
        expect(f.data, r.data, "data");
        expect(f.runtime, r.runtime, "runtime");
        if (!r.data_dirs.empty()) {
            std::vector<std::string> expected;
            for (const std::string& d : r.data_dirs)
                expected.push_back(at(temp.path(), d));
            EXPECT_EQ(f.data_dirs, expected);
        }
        std::vector<std::string> notices;
        for (const std::string& n : r.notices)
            notices.push_back(at(temp.path(), n));
        EXPECT_EQ(f.notices, notices);
    }
    if (skipped > 0)
        std::cout << "[ NOTE     ] " << skipped << " of " << std::size(rows)
                  << " rows skipped: they need root to give a folder to another user\n";
}

// GLib keeps the first folders it was asked for: where something asked it
// before, the folders decided cannot be given and the window must not start.
// Either way the environment is given back as it was, for the programs the
// window starts and for its own folders.
TEST(ToolkitFolders, FoldersGLibHadTakenAreNotTakenForDecidedAndTheEnvironmentStays)
{
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::setenv("HOME", "/kv-toolkit-test/home", 1);
        ::unsetenv("XDG_CONFIG_HOME");
        using getter = const char* (*)();
        const auto config_dir = reinterpret_cast<getter>(::dlsym(RTLD_DEFAULT, "g_get_user_config_dir"));
        if (!config_dir)
            ::_exit(10);
        config_dir(); // GLib answers, and keeps its answer
        toolkit_folders f;
        f.home = "/kv-toolkit-test/decided";
        f.config = f.home + "/.config";
        f.data = f.home + "/.local/share";
        f.cache = f.runtime = f.home + "/.cache";
        f.state = f.home + "/.local/state";
        f.config_dirs = {"/etc/xdg"};
        f.data_dirs = {"/usr/share"};
        const bool given = kv::desktop::give_toolkit_folders(f);
        const char* home = std::getenv("HOME");
        const int status = given                                                   ? 1
                           : !home || std::string(home) != "/kv-toolkit-test/home" ? 2
                           : std::getenv("XDG_CONFIG_HOME")                        ? 3
                                                                                   : 0;
        ::_exit(status);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: taken although GLib had answered before; 2, 3: the environment changed; "
                                         "10: GLib is not in the process";
}

} // namespace
