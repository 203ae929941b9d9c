// The helpers every test leans on: a test's own folder lies where its user
// (or, asked, another user) can reach it and goes with the test, and a
// table's rows left out are counted, the test Skipped only when none ran.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "tests/support/command.h"
#include "tests/support/table_rows.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_home.h"

namespace fs = std::filesystem;

namespace {

using kv::test_support::folder_reach;
using kv::test_support::table_rows;
using kv::test_support::temp_file;
using kv::test_support::temp_folder;

// TMPDIR set to `value` while it lives, then as it was.
struct tmpdir_as {
    std::optional<std::string> was;
    explicit tmpdir_as(const std::string& value)
    {
        if (const char* now = std::getenv("TMPDIR"))
            was = now;
        ::setenv("TMPDIR", value.c_str(), 1);
    }
    ~tmpdir_as()
    {
        if (was)
            ::setenv("TMPDIR", was->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
};

mode_t mode_of(const std::string& path)
{
    struct stat st { };
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Where each reach puts the folder, by what TMPDIR lets others do: a
// private TMPDIR keeps the test's own folder and sends the one for another
// user to /tmp; one that others can pass through keeps both. Each folder
// goes with what it holds.
TEST(TempFolder, LiesWhereItsUsersReachItAndGoesWithTheTest)
{
    // The TMPDIRs tried lie in a folder others can reach.
    const temp_folder outer("kv_support_", folder_reach::other_users);
    ASSERT_FALSE(outer.path().empty());
    struct row {
        const char* what;
        mode_t tmpdir_mode;
        folder_reach reach;
        bool under_tmpdir;
        mode_t mode;
    } const rows[] = {
        {"private TMPDIR, the test's own", 0700, folder_reach::owner_only, true, 0700},
        {"private TMPDIR, for another user", 0700, folder_reach::other_users, false, 0711},
        {"open TMPDIR, the test's own", 0711, folder_reach::owner_only, true, 0700},
        {"open TMPDIR, for another user", 0711, folder_reach::other_users, true, 0711},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string tmpdir = outer.path() + "/tmp";
        fs::remove_all(tmpdir);
        ASSERT_TRUE(fs::create_directory(tmpdir));
        ASSERT_EQ(::chmod(tmpdir.c_str(), r.tmpdir_mode), 0);
        std::string path;
        {
            const tmpdir_as set(tmpdir);
            const temp_folder folder("kv_reach_", r.reach);
            path = folder.path();
            ASSERT_FALSE(path.empty());
            EXPECT_EQ(fs::path(path).parent_path(), r.under_tmpdir ? fs::path(tmpdir) : fs::path("/tmp"));
            EXPECT_EQ(mode_of(path), r.mode);
            std::ofstream(path + "/held") << "x";
            fs::create_directory(path + "/sub");
        }
        EXPECT_FALSE(fs::exists(path)) << path;
    }
}

TEST(TempFolder, AFileInAFolderOfItsOwn)
{
    std::string path;
    {
        const temp_file file("a.RAF", "kv_support_");
        path = file.path();
        ASSERT_FALSE(path.empty());
        EXPECT_EQ(fs::path(path).filename(), "a.RAF");
        EXPECT_FALSE(fs::exists(path));
        std::ofstream(path) << "x";
    }
    EXPECT_FALSE(fs::exists(fs::path(path).parent_path()));
}

// What a tally says and does at its end: nothing when every row ran; the
// count and the reasons when some were left out; the test Skipped, and
// only then, when none ran.
TEST(TableRows, CountsTheRowsLeftOutAndSkipsOnlyWhenNoneRan)
{
    struct row {
        const char* what;
        std::vector<std::pair<bool, const char*>> rows; // runs, reason ("" for the table's)
        std::string summary;
        bool skipped;
    } const rows[] = {
        {"all ran", {{true, ""}, {true, ""}}, "", false},
        {"one left out", {{true, ""}, {false, ""}, {true, ""}}, "1 of 3 rows skipped: needs root", false},
        {"two reasons",
         {{false, ""}, {true, ""}, {false, "no access lists"}, {false, ""}},
         "3 of 4 rows skipped: needs root (2); no access lists (1)",
         false},
        {"none ran", {{false, ""}, {false, ""}}, "2 of 2 rows skipped: needs root", true},
        {"an empty table", {}, "", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        ::testing::TestPartResultArray results;
        std::vector<bool> answers;
        std::string summary;
        {
            const ::testing::ScopedFakeTestPartResultReporter reporter(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
            table_rows tally("needs root");
            for (const auto& [runs, reason] : r.rows)
                answers.push_back(tally.runs(runs, reason));
            summary = tally.summary();
        }
        std::vector<bool> asked;
        for (const auto& each : r.rows)
            asked.push_back(each.first);
        EXPECT_EQ(answers, asked);
        EXPECT_EQ(summary, r.summary);
        ASSERT_EQ(results.size(), r.skipped ? 1 : 0);
        if (r.skipped) {
            EXPECT_TRUE(results.GetTestPartResult(0).skipped());
            EXPECT_NE(std::string(results.GetTestPartResult(0).message()).find(r.summary), std::string::npos);
        }
    }
}

// A program started with the test's home keeps what it writes in the user's
// folders inside the test's folder, whatever characters the folder's name
// holds; each of those folders is the user's alone.
TEST(TestHome, WhatAProgramKeepsInTheUsersFoldersStaysInTheTestsFolder)
{
    const temp_folder own("kv_home_'quoted' $x_");
    ASSERT_FALSE(own.path().empty());
    const kv::test_support::command_result r = kv::test_support::run_command(
        kv::test_support::home_inside_command(own.path()) +
        "sh -c 'for v in \"$HOME\" \"$XDG_CONFIG_HOME\" \"$XDG_DATA_HOME\" \"$XDG_CACHE_HOME\" "
        "\"$XDG_STATE_HOME\"; do printf \"%s\\n\" \"$v\"; done; mkdir \"$XDG_CACHE_HOME/judge\"'");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string home = own.path() + "/home";
    EXPECT_EQ(r.out, home + "\n" + home + "/.config\n" + home + "/.local/share\n" + home + "/.cache\n" + home +
                         "/.local/state\n");
    EXPECT_TRUE(fs::is_directory(home + "/.cache/judge"));
    for (const auto& [name, value] : kv::test_support::home_inside(own.path())) {
        SCOPED_TRACE(name);
        struct stat st { };
        ASSERT_EQ(::stat(value.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(value.rfind(own.path() + "/", 0), 0u) << value;
    }
    EXPECT_TRUE(kv::test_support::home_inside("").empty());
}

} // namespace
