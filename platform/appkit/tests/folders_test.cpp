#include "platform/appkit/folders.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/appkit/preferences_store.h"
#include "tests/support/table_rows.h"
#include "tests/support/temp_folder.h"
#include "tests/support/waits.h"

namespace {

// Sets (or, with nothing, unsets) an environment variable for a scope.
class scoped_env {
public:
    scoped_env(const char* name, const std::optional<std::string>& value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~scoped_env()
    {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// The home the user database gives this user: none for a user it does not
// list (a container started with an arbitrary uid) or with a relative home.
std::string database_home()
{
    const passwd* pw = ::getpwuid(::geteuid());
    return pw && pw->pw_dir && pw->pw_dir[0] == '/' ? pw->pw_dir : "";
}

// `folder` under `home`, or none without a home.
std::string under(const std::string& home, const char* folder)
{
    return home.empty() ? std::string() : home + folder;
}

// Where the home folder comes from: HOME when it is an absolute path, else
// the user database, never a shared folder such as /tmp that another user
// could fill first. The preferences and the data folder follow it; a user
// the database does not list then has none of them.
TEST(Folders, TheHomeFolderComesFromHomeElseTheUserDatabase)
{
    const std::string home = database_home();
    const std::string config = under(home, "/.config"), data = under(home, "/.local/share");
    struct row {
        const char* what;
        std::optional<std::string> home_env, config_env, data_env;
        std::string home, config, data;
    };
    const row rows[] = {
        {"HOME absolute", "/h/me", std::nullopt, std::nullopt, "/h/me", "/h/me/.config", "/h/me/.local/share"},
        {"the XDG folders absolute", "/h/me", "/c", "/d", "/h/me", "/c", "/d"},
        {"the XDG folders relative", "/h/me", "c", "d", "/h/me", "/h/me/.config", "/h/me/.local/share"},
        {"HOME unset", std::nullopt, std::nullopt, std::nullopt, home, config, data},
        {"HOME empty", "", std::nullopt, std::nullopt, home, config, data},
        {"HOME relative", "tmp", "relative", std::nullopt, home, config, data},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.what) + (home.empty() ? ", the user database giving no home" : ""));
        scoped_env h("HOME", r.home_env), c("XDG_CONFIG_HOME", r.config_env), d("XDG_DATA_HOME", r.data_env);
        EXPECT_EQ(kv::appkit::home_folder(), r.home);
        EXPECT_EQ(kv::appkit::config_folder(), r.config);
        EXPECT_EQ(kv::appkit::application_support_folder(), r.data);
        EXPECT_EQ(preferences_store::default_path(), under(r.config, "/kelvane/preferences"));
    }
}

// A user the database does not know, with no HOME, has no home folder: no
// preferences file and no data folder, rather than one in a shared folder.
TEST(Folders, AUserWithoutAHomeHasNoFolders)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to take a user id the database does not list";
    constexpr uid_t unlisted = 54321;
    if (::getpwuid(unlisted))
        GTEST_SKIP() << "user id " << unlisted << " is listed here";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::unsetenv("HOME");
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("XDG_DATA_HOME");
        if (::setgroups(0, nullptr) != 0 || ::setgid(unlisted) != 0 || ::setuid(unlisted) != 0)
            ::_exit(10);
        if (!kv::appkit::home_folder().empty() || !kv::appkit::config_folder().empty() ||
            !kv::appkit::application_support_folder().empty() || !kv::appkit::pictures_folder().empty())
            ::_exit(1);
        ::_exit(preferences_store::default_path().empty() ? 0 : 2);
    }
    int status = 0;
    ASSERT_TRUE(kv::test_support::wait_for_end(pid, &status, "the child process"));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The pictures folder comes from user-dirs.dirs only where no other user
// can have planted or redirected that file, as for the preferences file;
// a FIFO at its name is not opened (nothing waits on it). Otherwise, and
// without it, ~/Pictures.
TEST(Folders, ThePicturesFolderIsReadOnlyFromATrustedFile)
{
    constexpr uid_t nobody = 65534;
    const kv::test_support::temp_folder own("kv_folders_");
    ASSERT_FALSE(own.path().empty());
    const std::string top = own.path();
    const std::string listed = "XDG_PICTURES_DIR=\"$HOME/Photos\"\n";
    struct row {
        const char* what;
        std::function<void(const std::string& config)> make;
        std::string pictures; // under the home folder
        bool needs_root = false;
    };
    const auto write_file = [](const std::string& path, const std::string& text) {
        FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(text.c_str(), f);
        std::fclose(f);
    };
    const row rows[] = {
        {"the user's own file", [&](const std::string& c) { write_file(c + "/user-dirs.dirs", listed); }, "/Photos"},
        {"no file", [](const std::string&) {}, "/Pictures"},
        {"a config folder others can write",
         [&](const std::string& c) {
             write_file(c + "/user-dirs.dirs", listed);
             ASSERT_EQ(::chmod(c.c_str(), 0777), 0);
         },
         "/Pictures"},
        {"a FIFO", [](const std::string& c) { ASSERT_EQ(::mkfifo((c + "/user-dirs.dirs").c_str(), 0600), 0); },
         "/Pictures"},
        {"another user's file (root with that user's HOME)",
         [&](const std::string& c) {
             write_file(c + "/user-dirs.dirs", listed);
             ASSERT_EQ(::chown((c + "/user-dirs.dirs").c_str(), nobody, nobody), 0);
         },
         "/Pictures", true},
    };
    kv::test_support::table_rows tally("needs root, to give the file to another user");
    for (const row& r : rows) {
        if (!tally.runs(!r.needs_root || ::geteuid() == 0))
            continue;
        SCOPED_TRACE(r.what);
        const std::string config = top + "/config";
        ASSERT_EQ(::mkdir(config.c_str(), 0700), 0);
        r.make(config);
        {
            scoped_env h("HOME", top), c("XDG_CONFIG_HOME", config);
            EXPECT_EQ(kv::appkit::pictures_folder(), top + r.pictures);
        }
        std::filesystem::remove_all(config);
    }
}

} // namespace
