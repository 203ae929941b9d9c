// The tests that, run as root, give folders to another user or open them
// to others, and take them back before their folder goes, run as an
// ordinary user as well: there only root could give a folder away, and
// whatever the user opened must still be taken back. Started from a run as
// root, as the ordinary user nobody, each passes and leaves its TMPDIR
// empty.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/appkit/user_database.h"
#include "tests/support/command.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_home.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t nobody = 65534;

std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (const char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Gives `top` and everything in it to the user, never through a link.
void give(const fs::path& top, uid_t uid, gid_t gid)
{
    EXPECT_EQ(::lchown(top.c_str(), uid, gid), 0) << top;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(top))
        EXPECT_EQ(::lchown(e.path().c_str(), uid, gid), 0) << e.path();
}

TEST(OrdinaryUser, TestsThatGiveFoldersAwayPassAndLeaveNothingAsAnOrdinaryUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to run the tests as another user";
    const std::optional<kv::appkit::user_account> account = kv::appkit::account_with_id(nobody);
    if (!account)
        GTEST_SKIP() << "no user with the id " << nobody << " (nobody) to run the tests as";
    ASSERT_TRUE(kv::test_support::have_program("setpriv"));
    struct row {
        const char* program;
        const char* test;
    };
    const row rows[] = {
        {KV_JOBS_TESTS, "PostSave.OpenWithOnlyWhereNoOtherUserCanChangeTheName"},
        {KV_JOBS_TESTS, "PostSave.OpenWithStartsOnlyAProgramNoOtherUserCanChange"},
        {KV_APP_TESTS, "PluginInstaller.AFolderAnotherUserCanWriteOrRedirectIsNotUsed"},
    };
    // Root's, and nobody can write it: nobody's HOME and TMPDIR lie in it.
    const kv::test_support::temp_folder own("kv_ordinary_user_", kv::test_support::folder_reach::other_users);
    ASSERT_FALSE(own.path().empty());
    // The build tree may lie where nobody cannot reach (under /root, mode
    // 0700): nobody runs copies of the test programs and of the decoder
    // library, in a folder of root's that anyone may read.
    const fs::path programs = fs::path(own.path()) / "programs";
    fs::create_directory(programs);
    fs::permissions(programs, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    const fs::path decoder = KV_DECODER_LIBRARY;
    fs::copy_file(decoder, programs / decoder.filename());
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.test);
        const fs::path program = programs / fs::path(r.program).filename();
        if (!fs::exists(program))
            fs::copy_file(r.program, program);
        const fs::path run = fs::path(own.path()) / ("run" + std::to_string(++n));
        const fs::path tmp = run / "tmp";
        fs::create_directories(tmp);
        const std::map<std::string, std::string> home = kv::test_support::home_inside(run.string());
        ASSERT_FALSE(home.empty());
        fs::permissions(run, fs::perms::owner_all);
        fs::permissions(tmp, fs::perms::owner_all);
        give(run, nobody, account->gid);
        std::string environment = "TMPDIR=" + quoted(tmp.string()) + " LD_LIBRARY_PATH=" + quoted(programs.string());
        for (const auto& [name, value] : home)
            environment += " " + name + "=" + quoted(value);
        const kv::test_support::command_result result = kv::test_support::run_command(
            "cd " + quoted(run.string()) + " && setpriv --reuid=" + std::to_string(nobody) +
            " --regid=" + std::to_string(account->gid) + " --clear-groups env -u XDG_RUNTIME_DIR " + environment + " " +
            quoted(program.string()) + " --gtest_filter=" + r.test + " 2>&1");
        // It ran and passed: not skipped (its rows that need root are).
        const bool passed = result.status == 0 && result.out.find("[  PASSED  ] 1 test.") != std::string::npos &&
                            result.out.find("[  SKIPPED ]") == std::string::npos;
        EXPECT_TRUE(passed) << "status " << result.status << ":\n" << result.out;
        std::vector<std::string> left;
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(tmp))
            left.push_back(e.path().string());
        EXPECT_EQ(left, std::vector<std::string>{});
    }
}

} // namespace
