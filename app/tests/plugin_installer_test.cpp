#include "app/plugin_installer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/appkit/unique_fd.h"
#include "tests/support/table_rows.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using namespace kv::app;

namespace {

std::string read_file(const fs::path& p)
{
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& p, const std::string& text)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// Sets an environment variable for a scope and puts the old value back.
class scoped_env {
public:
    scoped_env(const char* name, const std::string& value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old, had_ = true;
        ::setenv(name, value.c_str(), 1);
    }
    ~scoped_env()
    {
        if (had_)
            ::setenv(name_, old_.c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

class PluginInstaller : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(root.empty()) << "no temporary folder";
        source = root / "resources" / plugin_folder_name;
        write_file(source / "Info.lua", "new info");
        write_file(source / "lib" / "Menu.lua", "new menu");
        data = root / "data";
        modules = data / "Adobe" / "Lightroom" / "Modules";
        target = modules / plugin_folder_name;
    }
    // The test's folder as SetUp left it, for a case after another.
    void start_over()
    {
        std::vector<fs::path> made;
        for (const fs::directory_entry& e : fs::directory_iterator(root))
            made.push_back(e.path());
        for (const fs::path& p : made)
            fs::remove_all(p);
        SetUp();
    }

    // A data folder where the photo library program is installed.
    void program_installed() { fs::create_directories(data / "Adobe" / "Lightroom"); }
    void old_copy_installed()
    {
        write_file(target / "Info.lua", "old info");
        write_file(target / "Stale.lua", "old only");
    }
    bool old_copy_intact() const
    {
        return read_file(target / "Info.lua") == "old info" && read_file(target / "Stale.lua") == "old only";
    }
    bool new_copy_installed() const
    {
        return read_file(target / "Info.lua") == "new info" && read_file(target / "lib" / "Menu.lua") == "new menu" &&
               !fs::exists(target / "Stale.lua");
    }
    // Nothing of ours is left beside the target (staging or moved-aside copies).
    bool no_leftovers() const
    {
        if (!fs::exists(modules))
            return true;
        for (const fs::directory_entry& e : fs::directory_iterator(modules))
            if (e.path().filename() != plugin_folder_name)
                return false;
        return true;
    }
    plugin_install_result install(const plugin_install_hooks& hooks = {})
    {
        return install_lightroom_plugin(source.string(), data.string(), hooks);
    }
    // The folders on the way to Modules that a case gave to another user or
    // opened to other users are the test's own again (its user's and
    // group's, 0755), never through a link. The removal of the test's
    // folder does beneath such a folder only what another user could, and
    // so would leave there the folders of the test's own that no other user
    // may write (the plug-in's copy); taken back, it all goes.
    void take_back() const
    {
        kv::appkit::unique_fd at(::open(root.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        for (const fs::path& name : modules.lexically_relative(root)) {
            kv::appkit::unique_fd folder(
                ::openat(at.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (folder.get() < 0)
                return; // not there, or a link
            EXPECT_EQ(::fchownat(folder.get(), "", ::geteuid(), ::getegid(), AT_EMPTY_PATH), 0) << name;
            // fchmod refuses an O_PATH descriptor; its entry in /proc does not.
            EXPECT_EQ(::chmod(("/proc/self/fd/" + std::to_string(folder.get())).c_str(), 0755), 0) << name;
            at = std::move(folder);
        }
    }

    const kv::test_support::temp_folder own_folder{"kv_plugin_"};
    const fs::path root{own_folder.path()};
    fs::path source, data, modules, target;
};

TEST_F(PluginInstaller, FreshInstallCreatesTheModulesFolder)
{
    program_installed();
    EXPECT_EQ(install(), plugin_install_result::installed);
    EXPECT_TRUE(new_copy_installed());
    EXPECT_TRUE(no_leftovers());
}

TEST_F(PluginInstaller, InstallingAgainReplacesTheOldCopy)
{
    program_installed();
    old_copy_installed();
    EXPECT_EQ(install(), plugin_install_result::installed);
    EXPECT_TRUE(new_copy_installed());
    EXPECT_TRUE(no_leftovers());
    EXPECT_EQ(install(), plugin_install_result::installed);
    EXPECT_TRUE(new_copy_installed());
}

TEST_F(PluginInstaller, WithoutTheProgramsFolderTheCopyFails)
{
    EXPECT_EQ(install(), plugin_install_result::copy_failed);
    // The data folder itself is made, for its owner only.
    EXPECT_TRUE(fs::is_directory(data));
    EXPECT_EQ(fs::status(data).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_FALSE(fs::exists(data / "Adobe"));
}

TEST_F(PluginInstaller, ABadSourceLeavesTheOldCopy)
{
    struct bad_source {
        const char* what;
        std::function<void(const fs::path&)> make;
    };
    const bad_source cases[] = {
        {"missing", [](const fs::path& s) { fs::remove_all(s); }},
        {"a plain file",
         [](const fs::path& s) {
             fs::remove_all(s);
             write_file(s, "not a folder");
         }},
        {"holding a link", [](const fs::path& s) { fs::create_symlink("/etc/passwd", s / "link.lua"); }},
        {"holding a link to a folder", [](const fs::path& s) { fs::create_directory_symlink("/etc", s / "etc"); }},
    };
    for (const bad_source& c : cases) {
        SCOPED_TRACE(c.what);
        start_over();
        program_installed();
        old_copy_installed();
        c.make(source);
        EXPECT_EQ(install(), plugin_install_result::load_failed);
        EXPECT_TRUE(old_copy_intact());
        EXPECT_TRUE(no_leftovers());
    }
    EXPECT_EQ(install_lightroom_plugin(source.string(), "", {}), plugin_install_result::load_failed);
}

// The note says why the target was left alone.
TEST_F(PluginInstaller, ALinkOrAFileAtTheTargetIsNeverFollowedOrReplaced)
{
    program_installed();
    fs::create_directories(modules);
    const std::string link_reason = target.string() + " is a symbolic link, which is not followed";
    const fs::path elsewhere = root / "elsewhere";
    write_file(elsewhere / "Keep.lua", "keep me");
    fs::create_directory_symlink(elsewhere, target);
    std::string refusal;
    EXPECT_EQ(install_lightroom_plugin(source.string(), data.string(), {}, &refusal),
              plugin_install_result::copy_failed);
    EXPECT_EQ(refusal, link_reason);
    EXPECT_TRUE(lightroom_plugin_alert(plugin_install_result::copy_failed, refusal)
                    .text.EndsWith(" Nothing was copied: " + link_reason + "."));
    EXPECT_TRUE(fs::is_symlink(target));
    EXPECT_EQ(read_file(elsewhere / "Keep.lua"), "keep me");
    EXPECT_FALSE(fs::exists(elsewhere / "Info.lua"));
    EXPECT_TRUE(no_leftovers());

    fs::remove(target);
    fs::create_symlink(root / "nowhere", target); // a dangling link too
    refusal.clear();
    EXPECT_EQ(install_lightroom_plugin(source.string(), data.string(), {}, &refusal),
              plugin_install_result::copy_failed);
    EXPECT_EQ(refusal, link_reason);
    EXPECT_TRUE(fs::is_symlink(target));
    EXPECT_FALSE(fs::exists(root / "nowhere"));

    fs::remove(target);
    write_file(target, "a file");
    refusal.clear();
    EXPECT_EQ(install_lightroom_plugin(source.string(), data.string(), {}, &refusal),
              plugin_install_result::copy_failed);
    EXPECT_EQ(refusal, target.string() + " is not a folder");
    EXPECT_EQ(read_file(target), "a file");
    EXPECT_TRUE(no_leftovers());
}

// Every entry under a folder (links not followed) with its owner and mode.
std::vector<std::string> tree_entries(const fs::path& top)
{
    std::vector<std::string> entries;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(top)) {
        struct stat st { };
        ::lstat(e.path().c_str(), &st);
        entries.push_back(e.path().string() + " " + std::to_string(st.st_uid) + " " + std::to_string(st.st_mode));
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

// A folder on the way to Modules that another user could have planted or
// can redirect is not written into: the copy fails, its note says why, and
// nothing is made, removed or replaced anywhere (an older copy stays).
TEST_F(PluginInstaller, AFolderAnotherUserCanWriteOrRedirectIsNotUsed)
{
    constexpr uid_t nobody = 65534;
    struct row {
        const char* what;
        std::function<void()> make;
        std::string reason; // "@" stands for the data folder
        bool needs_root;
    };
    const auto own = [](const fs::path& p, uid_t uid, gid_t gid, fs::perms mode) {
        EXPECT_EQ(::lchown(p.c_str(), uid, gid), 0) << p;
        if (!fs::is_symlink(p))
            fs::permissions(p, mode);
    };
    const fs::perms usual = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec;
    const row rows[] = {
        {"a data folder others can write", [&] { fs::permissions(data, fs::perms::all); },
         "the folder @ is writable by other users", false},
        {"another user's Adobe folder", [&] { own(data / "Adobe", nobody, nobody, usual); },
         "the folder @/Adobe is owned by another user", true},
        {"a Lightroom folder its group can write, a group other accounts have as their own",
         [&] { own(data / "Adobe/Lightroom", 0, nobody, usual | fs::perms::group_write); },
         "the folder @/Adobe/Lightroom is writable by other users", true},
        {"a Modules folder others can write", [&] { fs::permissions(modules, fs::perms::all); },
         "the folder @/Adobe/Lightroom/Modules is writable by other users", false},
        {"Modules another user's link",
         [&] {
             fs::rename(modules, root / "elsewhere");
             fs::create_directory_symlink(root / "elsewhere", modules);
             own(modules, nobody, nobody, usual);
         },
         "the link @/Adobe/Lightroom/Modules is owned by another user", true},
    };
    kv::test_support::table_rows tally("needs root, to give folders to another user");
    for (const row& r : rows) {
        if (!tally.runs(!r.needs_root || ::geteuid() == 0))
            continue;
        SCOPED_TRACE(r.what);
        start_over();
        program_installed();
        old_copy_installed();
        r.make();
        const std::vector<std::string> before = tree_entries(root);
        std::string refusal;
        EXPECT_EQ(install_lightroom_plugin(source.string(), data.string(), {}, &refusal),
                  plugin_install_result::copy_failed);
        std::string reason = r.reason;
        reason.replace(reason.find('@'), 1, data.string());
        EXPECT_EQ(refusal, reason);
        EXPECT_EQ(tree_entries(root), before);
        const kv::appkit::alert note = lightroom_plugin_alert(plugin_install_result::copy_failed, refusal);
        EXPECT_TRUE(note.text.EndsWith(" Nothing was copied: " + reason + ".")) << note.text;
        take_back();
    }
}

// A missing data folder is made only inside a folder that no other user
// controls: where root runs with another user's HOME, or the folder above
// is one others can write, nothing is made and the note says why.
TEST_F(PluginInstaller, NoFolderIsMadeInAFolderAnotherUserControls)
{
    constexpr uid_t nobody = 65534;
    struct row {
        const char* what;
        std::function<void(const fs::path& home)> make;
        std::string reason; // "@" stands for the home folder
        bool needs_root;
    };
    const row rows[] = {
        {"a home others can write", [](const fs::path& home) { fs::permissions(home, fs::perms::all); },
         "the folder @ is writable by other users", false},
        {"another user's home", [](const fs::path& home) { EXPECT_EQ(::chown(home.c_str(), nobody, nobody), 0); },
         "the folder @ is owned by another user", true},
        {"another user's .local folder",
         [](const fs::path& home) {
             fs::create_directory(home / ".local");
             EXPECT_EQ(::chown((home / ".local").c_str(), nobody, nobody), 0);
         },
         "the folder @/.local is owned by another user", true},
    };
    kv::test_support::table_rows tally("needs root, to give folders to another user");
    for (const row& r : rows) {
        if (!tally.runs(!r.needs_root || ::geteuid() == 0))
            continue;
        SCOPED_TRACE(r.what);
        start_over();
        const fs::path home = root / "home";
        fs::create_directories(home);
        r.make(home);
        const std::vector<std::string> before = tree_entries(root);
        std::string refusal;
        EXPECT_EQ(install_lightroom_plugin(source.string(), (home / ".local/share").string(), {}, &refusal),
                  plugin_install_result::copy_failed);
        std::string reason = r.reason;
        reason.replace(reason.find('@'), 1, home.string());
        EXPECT_EQ(refusal, reason);
        EXPECT_EQ(tree_entries(root), before) << "something was made";
    }
}

// The user's own link to a folder of their own (a data folder kept
// elsewhere) is followed: the plug-in goes where it leads.
TEST_F(PluginInstaller, TheUsersOwnLinkOnTheWayIsFollowed)
{
    program_installed();
    fs::create_directories(root / "elsewhere");
    fs::create_directory_symlink(root / "elsewhere", modules);
    EXPECT_EQ(install(), plugin_install_result::installed);
    EXPECT_TRUE(fs::is_symlink(modules));
    EXPECT_TRUE(new_copy_installed());
    EXPECT_EQ(read_file(root / "elsewhere" / plugin_folder_name / "Info.lua"), "new info");
}

TEST_F(PluginInstaller, AFailedSwapRestoresTheOldCopy)
{
    // The swap is two renames: the old copy aside, the new one in. Each
    // failing in turn must leave the old copy where it was.
    for (int failing : {1, 2}) {
        SCOPED_TRACE(failing);
        start_over();
        program_installed();
        old_copy_installed();
        int calls = 0;
        plugin_install_hooks hooks;
        hooks.rename = [&](int folder, const char* from, const char* to) {
            if (++calls == failing)
                return -1;
            return ::renameat(folder, from, folder, to);
        };
        EXPECT_EQ(install(hooks), plugin_install_result::copy_failed);
        EXPECT_TRUE(old_copy_intact());
        EXPECT_TRUE(no_leftovers());
    }
    // A fresh install whose one rename fails leaves nothing behind.
    start_over();
    program_installed();
    plugin_install_hooks fail;
    fail.rename = [](int, const char*, const char*) { return -1; };
    EXPECT_EQ(install(fail), plugin_install_result::copy_failed);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(no_leftovers());
}

TEST_F(PluginInstaller, Notes)
{
    struct row {
        plugin_install_result result;
        kv::appkit::alert_style style;
        const char* title;
        const char* text;
    };
    const row rows[] = {
        {plugin_install_result::installed, kv::appkit::alert_style::informational, "Lightroom Plug-in Installed.",
         "Ostrana Kelvane commands will now be available from the \"Plug-In Extras\" item"},
        {plugin_install_result::copy_failed, kv::appkit::alert_style::warning, "Install Lightroom Plug-in Error.",
         "Unable to copy the Lightroom plug-in data to Lightroom's plug-in folder."},
        {plugin_install_result::load_failed, kv::appkit::alert_style::warning, "Install Lightroom Plug-in Error.",
         "Unable to load the Lightroom plug-in data from resources."},
    };
    for (const row& r : rows) {
        const kv::appkit::alert a = lightroom_plugin_alert(r.result);
        EXPECT_EQ(a.style, r.style);
        EXPECT_EQ(a.title, r.title);
        EXPECT_TRUE(a.text.StartsWith(r.text)) << a.text;
        EXPECT_EQ(a.buttons, std::vector<wxString>{"OK"});
    }
}

// The program ships no plug-in: the menu action ends in the load-error note
// and touches nothing.
TEST_F(PluginInstaller, MenuActionWithoutAPluginInTheResources)
{
    struct recorder : kv::appkit::alert_presenter {
        std::vector<kv::appkit::alert> shown;
        void show(const kv::appkit::alert& a, std::function<void(int)> done) override
        {
            shown.push_back(a);
            if (done)
                done(kv::appkit::alert_first_button);
        }
        int run_modal(const kv::appkit::alert& a) override
        {
            shown.push_back(a);
            return kv::appkit::alert_first_button;
        }
    } alerts;
    program_installed();
    fs::create_directories(root / "empty-resources");
    {
        scoped_env resources("KELVANE_RESOURCES", (root / "empty-resources").string());
        scoped_env data_home("XDG_DATA_HOME", data.string());
        OnInstallLightroomPlugIn(alerts);
    }
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].text, "Unable to load the Lightroom plug-in data from resources.");
    EXPECT_FALSE(fs::exists(modules));
}

} // namespace
