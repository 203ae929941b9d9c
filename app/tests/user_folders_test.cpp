/*
 * Checks how the user's folders are decided from the environment and the home the user database
 * names, and what that decision does to later readers. decide_user_folders takes a reader for
 * variables and the account's home, and returns the chosen folders with a notice for each one it
 * leaves out. folder_environment turns a decision into changes to the environment.
 * change_environment applies those changes before open_url starts the desktop's opener. The tests
 * build their folders in a temporary folder. Folders meant as another user's are handed to nobody
 * with lchown, so rows that need them run only as root.
 */
#include "app/user_folders.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/appkit/process_start.h"
#include "tests/support/command.h"
#include "tests/support/table_rows.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using kv::app::user_folders;

namespace {

// The user id the root-only folders are given to, so that they count as another user's.
constexpr uid_t nobody = 65534;

// Paths in the rows are written under "@", the test's folder.
std::string at(const std::string& top, const std::string& text)
{
    std::string out = text;
    // p moves past the inserted top, so an '@' inside top itself is never replaced. With top "/t"
    // and "@/own@", the first '@' becomes "/t", the search resumes at 2 and finds the second:
    // "/t/own/t".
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
        // Permissions are replaced rather than added, so the process umask cannot change what each
        // row relies on.
        fs::permissions(top / name, perms, fs::perm_options::replace);
    };
    folder("own", fs::perms::owner_all);
    folder("account", fs::perms::owner_all);
    folder("open", fs::perms::all);                           // others can write it
    folder("sticky", fs::perms::all | fs::perms::sticky_bit); // as /tmp
    folder("sticky/mine", fs::perms::owner_all);
    // A link owned by the test user to the user's own folder; the row for @/linked expects it to
    // be kept as written.
    fs::create_directory_symlink(top / "own", top / "linked");
    // Without root nothing can be given to nobody, so the rows that need these folders are
    // skipped.
    if (!other_user)
        return;
    // Others may read and enter @/other, so the user can reach other/mine and other/.config even
    // though nobody owns them.
    folder("other", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                        fs::perms::others_exec);
    folder("other/.config", fs::perms::owner_all);
    folder("other/mine", fs::perms::owner_all); // the user's, in a folder of another user's
    folder("own_icons", fs::perms::owner_all);
    // The user's own home holds a link into nobody's folder. The expected notice names @/other,
    // not the link, so the check looks through links inside a home.
    fs::create_directory_symlink(top / "other", top / "own_icons/.icons");
    // This link points to the user's own folder, but lchown below makes nobody the owner of the
    // link itself, and its row expects it left out.
    fs::create_directory_symlink(top / "own", top / "their_link");
    // The user's homes with a folder of another user's where the font
    // library and the desktop's opener look.
    fs::create_directories(top / "fonts/.config/fontconfig");
    fs::create_directories(top / "apps/.local/share/applications");
    // lchown does not follow links, so their_link changes owner while @/own, its target, stays the
    // user's.
    for (const char* theirs :
         {"other", "other/.config", "their_link", "fonts/.config/fontconfig", "apps/.local/share/applications"})
        EXPECT_EQ(::lchown((top / theirs).c_str(), nobody, nobody), 0) << theirs << ": " << std::strerror(errno);
}

// The programs and what they start read from the user's own folders only. One that another user
// can write or change the way to is left out as if its variable were not
// set, and the notice names it, says why (in the trust rule's words) and
// what stands in for it.
TEST(UserFolders, FoldersAnotherUserCouldChangeAreLeftOutAndNamed)
{
    const kv::test_support::temp_folder temp("kv_toolkit_folders_");
    ASSERT_FALSE(temp.path().empty());
    // Only root can give folders to nobody, so only root makes the other-user folders.
    const bool root = ::geteuid() == 0;
    make_folders(temp.path(), root);

    const std::string by_other = "is owned by another user";

    struct row {
        const char* what;
        std::map<std::string, std::string> env;
        // A row with other_user set runs only as root.
        bool other_user; // needs nobody's folders
        // Expected; an empty one is not looked at.
        std::string home, config, data, runtime;
        std::vector<std::string> data_dirs;
        std::vector<std::string> notices;
        // Rows override this default; the last row names @/open, which is refused too, so every
        // folder falls to /dev/null.
        std::string account = "@/account"; // the home the user database names
    };
    // A missing folder is refused when its parent is writable by others, unless that parent is
    // sticky and the folder exists and is the user's. A refused data folder in XDG_DATA_DIRS is
    // dropped from the list with no replacement, and its notice ends with a full stop.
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
         {"@/other is not used: the folder @/other " + by_other + "; @/account is used instead."}},
        {"XDG_CONFIG_HOME in another user's home",
         {{"HOME", "@/own"}, {"XDG_CONFIG_HOME", "@/other/.config"}},
         true,
         "@/own",
         "@/own/.config",
         "@/own/.local/share",
         "",
         {},
         {"@/other/.config is not used: the folder @/other/.config " + by_other + "; @/own/.config is used instead."}},
        {"a folder of the user's in a folder of another user's",
         {{"HOME", "@/other/mine"}},
         true,
         "@/account",
         "",
         "",
         "",
         {},
         {"@/other/mine is not used: the folder @/other " + by_other + "; @/account is used instead."}},
        {"a folder others can write",
         {{"HOME", "@/open"}},
         false,
         "@/account",
         "@/account/.config",
         "",
         "",
         {},
         {"@/open is not used: the folder @/open is writable by other users; @/account is used instead."}},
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
         {"@/sticky/none is not used: the folder @/sticky is writable by other users; @/account is used instead."}},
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
         {"@/their_link is not used: the link @/their_link " + by_other + "; @/account is used instead."}},
        {"the user's icons through their link to another user's folder",
         {{"HOME", "@/own_icons"}},
         true,
         "@/account",
         "",
         "",
         "",
         {},
         {"@/own_icons is not used: the folder @/other " + by_other + "; @/account is used instead."}},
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
         {"@/other is not used: the folder @/other " + by_other + "; @/own/.cache is used instead."}},
        {"another user's folder in XDG_DATA_DIRS",
         {{"HOME", "@/own"}, {"XDG_DATA_DIRS", "@/other/share:@/own:@/open"}},
         true,
         "@/own",
         "",
         "",
         "",
         {"@/own"},
         {"@/other/share is not used: the folder @/other " + by_other + ".",
          "@/open is not used: the folder @/open is writable by other users."}},
        {"another user's fonts folder in the user's config folder",
         {{"HOME", "@/fonts"}},
         true,
         "@/fonts",
         "/dev/null",
         "@/fonts/.local/share",
         "",
         {},
         {"@/fonts/.config is not used: the folder @/fonts/.config/fontconfig " + by_other +
          "; no folder is used in its place."}},
        {"another user's desktop entries in the user's data folder",
         {{"HOME", "@/apps"}},
         true,
         "@/apps",
         "@/apps/.config",
         "/dev/null",
         "",
         {},
         {"@/apps/.local/share is not used: the folder @/apps/.local/share/applications " + by_other +
          "; no folder is used in its place."}},
        {"the home the user database names left out too: nowhere",
         {{"HOME", "@/open"}},
         false,
         "/dev/null",
         "/dev/null",
         "/dev/null",
         "/dev/null",
         {},
         {"@/open is not used: the folder @/open is writable by other users; no folder is used in its place."},
         "@/open"},
    };
    kv::test_support::table_rows tally("they need root to give a folder to another user");
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Rows for which runs gives false are skipped; tally is built with the reason for skipping
        // them.
        if (!tally.runs(!r.other_user || root))
            continue;
        std::map<std::string, std::string> env;
        for (const auto& [name, value] : r.env)
            env[name] = at(temp.path(), value);
        const user_folders f = kv::app::decide_user_folders(
            [&](const char* name) -> const char* {
                const auto it = env.find(name);
                // A name missing from the row reads as unset (nullptr), which the rows treat
                // differently from an empty value.
                return it == env.end() ? nullptr : it->second.c_str();
            },
            at(temp.path(), r.account));
        EXPECT_EQ(f.home, at(temp.path(), r.home));
        // Only folders the row expects are compared; an empty expectation leaves that folder
        // unchecked.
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
        // Notices are always compared in order, so a row with none asserts that no notice was
        // given.
        EXPECT_EQ(f.notices, notices);
    }
}

// The folders decided under a home, as the user's own are.
user_folders own_folders(const std::string& home)
{
    user_folders f;
    f.home = home;
    f.config = home + "/.config";
    f.data = home + "/.local/share";
    // cache and runtime both fall to home/.cache, as the first test's rows expect when
    // XDG_RUNTIME_DIR is unset.
    f.cache = f.runtime = home + "/.cache";
    f.state = home + "/.local/state";
    // The XDG base directory defaults for the config and data search lists.
    f.config_dirs = {"/etc/xdg"};
    f.data_dirs = {"/usr/local/share", "/usr/share"};
    return f;
}

// What the decision leaves in the environment for every later reader:
// nothing changed where every folder is used; a folder left out replaced by
// what stands in, unset where the variable's absence means just that.
TEST(UserFolders, TheEnvironmentNamesTheFoldersDecidedAndNothingElseChanges)
{
    using change = kv::app::environment_change;
    // Stands for "no folder", as the first test's last row decides when no home can be used.
    const std::string none = "/dev/null";
    struct row {
        const char* what;
        std::map<std::string, std::string> env;
        user_folders decided;
        std::string account;
        std::vector<change> expected;
    };
    user_folders own_runtime = own_folders("/h");
    own_runtime.runtime = "/run/user/0";
    user_folders fewer_data_dirs = own_folders("/h");
    fewer_data_dirs.data_dirs = {"/usr/share"};
    user_folders nowhere = own_folders("/h");
    // Every single folder is none, while config_dirs and data_dirs keep their defaults.
    nowhere.home = nowhere.config = nowhere.data = nowhere.cache = nowhere.state = nowhere.runtime = none;
    // Each expected change is a name with a value to set, or nullopt to unset it. For example,
    // XDG_CONFIG_HOME "rel" is unset rather than rewritten, because with no variable readers
    // already fall back to /h/.config. An unset HOME brings no change, and with no account home
    // none is made up.
    const row rows[] = {
        {"the user's own folders", {{"HOME", "/h"}}, own_folders("/h"), "/a", {}},
        {"the user's own folders, every variable set",
         {{"HOME", "/h"},
          {"XDG_CONFIG_HOME", "/h/.config"},
          {"XDG_RUNTIME_DIR", "/run/user/0"},
          {"XDG_DATA_DIRS", "/usr/local/share:/usr/share"}},
         own_runtime,
         "/a",
         {}},
        {"HOME unset: the database's home", {}, own_folders("/a"), "/a", {}},
        // Some readers would take an empty or relative folder from the
        // working folder, which the rules ignore.
        {"a relative variable",
         {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "rel"}},
         own_folders("/h"),
         "/a",
         {{"XDG_CONFIG_HOME", std::nullopt}}},
        {"an empty variable",
         {{"HOME", "/h"}, {"XDG_CACHE_HOME", ""}},
         own_folders("/h"),
         "/a",
         {{"XDG_CACHE_HOME", std::nullopt}}},
        {"a relative folder in a list",
         {{"HOME", "/h"}, {"XDG_DATA_DIRS", "rel:/usr/share"}},
         fewer_data_dirs,
         "/a",
         {{"XDG_DATA_DIRS", "/usr/share"}}},
        {"an empty HOME: the database's home", {{"HOME", ""}}, own_folders("/a"), "/a", {{"HOME", "/a"}}},
        {"another user's HOME", {{"HOME", "/other"}}, own_folders("/a"), "/a", {{"HOME", "/a"}}},
        {"XDG_CONFIG_HOME of another user's",
         {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/other/.config"}},
         own_folders("/h"),
         "/a",
         {{"XDG_CONFIG_HOME", std::nullopt}}},
        {"XDG_RUNTIME_DIR of another user's: the program's own choice stands in",
         {{"HOME", "/h"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}},
         own_folders("/h"),
         "/a",
         {{"XDG_RUNTIME_DIR", std::nullopt}}},
        {"a folder of XDG_DATA_DIRS left out",
         {{"HOME", "/h"}, {"XDG_DATA_DIRS", "/other/share:/usr/share"}},
         fewer_data_dirs,
         "/a",
         {{"XDG_DATA_DIRS", "/usr/share"}}},
        {"every folder of XDG_DATA_DIRS left out: the default",
         {{"HOME", "/h"}, {"XDG_DATA_DIRS", "/other/share"}},
         own_folders("/h"),
         "/a",
         {{"XDG_DATA_DIRS", std::nullopt}}},
        {"no home can be used", {{"HOME", "/other"}}, nowhere, "/open", {{"HOME", none}}},
        {"no home at all: none is made up", {}, nowhere, "", {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::vector<change> got = kv::app::folder_environment(
            r.decided,
            [&](const char* name) -> const char* {
                const auto it = r.env.find(name);
                return it == r.env.end() ? nullptr : it->second.c_str();
            },
            r.account);
        // The size must match first so the indexed loop below stays inside expected; changes are
        // also compared in order.
        ASSERT_EQ(got.size(), r.expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].name, r.expected[i].name);
            EXPECT_EQ(got[i].value, r.expected[i].value) << got[i].name;
        }
    }
}

// The desktop's opener, as the Help links start it after the decision,
// runs only the desktop entries of the user's own folders: another user's
// mimeapps.list and entries, named by HOME or the XDG variables, are not
// read. The opener waits for the entry's program, so the mark is there
// once it ends.
TEST(UserFolders, TheDesktopsOpenerRunsOnlyEntriesOfTheUsersOwnFolders)
{
    const kv::test_support::temp_folder temp("kv_opener_");
    ASSERT_FALSE(temp.path().empty());
    const fs::path top = temp.path();
    const fs::path page = top / "README.md";
    std::ofstream(page) << "# Kelvane\n";
    const kv::test_support::command_result type =
        kv::test_support::run_command("xdg-mime query filetype '" + page.string() + "' 2>/dev/null");
    // The type is cut at the first ';' or newline, so any parameters or trailing newline from
    // xdg-mime are dropped.
    const std::string mime = type.out.substr(0, type.out.find_first_of(";\n"));
    ASSERT_FALSE(mime.empty()) << "xdg-mime gives no type for " << page;

    // Writes which entry ran it, and the page it was given.
    const fs::path mark = top / "mark.sh";
    // The script writes its second argument, the page, into top/ran-<first argument>. Each entry
    // passes its own name and %f, so the mark file shows which entry ran.
    std::ofstream(mark) << "#!/bin/sh\necho \"$2\" > '" << top.string() << "'/ran-\"$1\"\n";
    // Others may read and run the script, so it can also run as an entry of the home given to
    // nobody.
    fs::permissions(mark, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    const auto home_with_entry = [&](const std::string& name) {
        const fs::path home = top / name;
        fs::create_directories(home / ".config");
        fs::create_directories(home / ".local/share/applications");
        // Makes the entry below the default program for the page's type in this home.
        std::ofstream(home / ".config/mimeapps.list") << "[Default Applications]\n"
                                                      << mime << "=kv-" << name << ".desktop\n";
        std::ofstream(home / (".local/share/applications/kv-" + name + ".desktop"))
            << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=" << mark.string() << " " << name
            << " %f\n";
        return home;
    };
    const fs::path own = home_with_entry("own");
    const fs::path theirs = home_with_entry("theirs");
    const bool root = ::geteuid() == 0;
    if (root) {
        // The iterator yields only what is under theirs, so theirs itself is handed over
        // separately below. lchown keeps links pointing out of the tree from changing their
        // targets.
        for (const auto& e : fs::recursive_directory_iterator(theirs)) {
            ASSERT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0) << e.path();
        }
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    }

    struct row {
        const char* what;
        std::map<std::string, std::string> env;
        bool other_user;
    };
    const row rows[] = {
        {"the user's own home", {{"HOME", own.string()}}, false},
        {"another user's HOME, as sudo -E leaves it", {{"HOME", theirs.string()}}, true},
        {"XDG folders in another user's home",
         {{"HOME", own.string()},
          {"XDG_CONFIG_HOME", (theirs / ".config").string()},
          {"XDG_DATA_HOME", (theirs / ".local/share").string()}},
         true},
    };
    // The opener's generic way, on a display, with nothing of the desktop
    // the test runs in.
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_DIRS", "XDG_CACHE_HOME",
                             "XDG_STATE_HOME", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                             "MATE_DESKTOP_SESSION_ID", "BROWSER", "DBUS_SESSION_BUS_ADDRESS"})
        ::unsetenv(name);
    ::setenv("XDG_CURRENT_DESKTOP", "X-Generic", 1);
    ::setenv("DISPLAY", ":kv-none", 1);
    kv::test_support::table_rows tally("they need root to give a home to another user");
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        if (!tally.runs(!r.other_user || root))
            continue;
        // Marks from an earlier row are removed so they cannot pass this row's checks.
        fs::remove(top / "ran-own");
        fs::remove(top / "ran-theirs");
        // Variables from the previous row are cleared before this row's are set, so they cannot
        // carry over.
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
            ::unsetenv(name);
        for (const auto& [name, value] : r.env)
            ::setenv(name.c_str(), value.c_str(), 1);
        // As the programs start, with the user's own home as the database's.
        const kv::app::environment_reader env = [](const char* name) -> const char* { return std::getenv(name); };
        const user_folders decided = kv::app::decide_user_folders(env, own.string());
        // The decision must be applied before open_url, so the opener started after it reads only
        // the decided folders.
        kv::app::change_environment(kv::app::folder_environment(decided, env, own.string()));
        std::promise<bool> ended;
        std::future<bool> shown = ended.get_future();
        // The callback reports through the promise whether the opener succeeded; the wait below
        // depends on it being called.
        ASSERT_TRUE(kv::appkit::open_url("file://" + page.string(), [&ended](bool ok) { ended.set_value(ok); }));
        // The wait is bounded, so an opener that never ends fails the row instead of hanging the
        // test.
        ASSERT_EQ(shown.wait_for(std::chrono::minutes(5)), std::future_status::ready);
        EXPECT_TRUE(shown.get());
        // The opener waits for the entry's program, so the mark is already written when the
        // callback fires.
        EXPECT_TRUE(fs::exists(top / "ran-own")) << "the user's own entry did not run";
        EXPECT_FALSE(fs::exists(top / "ran-theirs")) << "another user's entry ran";
    }
}

} // namespace
