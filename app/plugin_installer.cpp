#include "app/plugin_installer.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "platform/appkit/folders.h"
#include "platform/appkit/trusted_paths.h"

namespace kv::app {

namespace fs = std::filesystem;

namespace {

// Walks the plug-in folder, which must hold only plain files and folders
// (a link, a device or an unreadable entry means the resources are not
// sound). Without `to` it only checks; with it, it copies the contents into
// the existing folder `to`.
bool walk_plugin(const fs::path& from, const fs::path* to)
{
    std::error_code ec;
    if (!fs::is_directory(from, ec))
        return false;
    fs::recursive_directory_iterator it(from, fs::directory_options::none, ec);
    if (ec)
        return false;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            return false;
        const fs::file_status st = it->symlink_status(ec);
        if (ec)
            return false;
        const bool folder = fs::is_directory(st);
        if (!folder && !(fs::is_regular_file(st) && ::access(it->path().c_str(), R_OK) == 0))
            return false;
        if (!to)
            continue;
        const fs::path target = *to / fs::relative(it->path(), from, ec);
        if (ec)
            return false;
        const bool made =
            folder ? fs::create_directory(target, ec) : fs::copy_file(it->path(), target, fs::copy_options::none, ec);
        if (!made || ec)
            return false;
    }
    return !ec;
}

// A fresh hidden folder beside the target, or empty.
std::string scratch_folder(const fs::path& modules, const char* what)
{
    std::string templ = (modules / (std::string(".") + plugin_folder_name + "." + what + "-XXXXXX")).string();
    if (!::mkdtemp(templ.data()))
        return {};
    return templ;
}

void remove_quietly(const std::string& path)
{
    if (path.empty())
        return;
    std::error_code ec;
    fs::remove_all(path, ec);
}

} // namespace

plugin_install_result install_lightroom_plugin(const std::string& source_folder, const std::string& data_folder,
                                               const plugin_install_hooks& hooks, std::string* refusal)
{
    const auto rename_path = [&](const std::string& from, const std::string& to) {
        return hooks.rename ? hooks.rename(from.c_str(), to.c_str()) : std::rename(from.c_str(), to.c_str());
    };

    // Nothing is touched until the plug-in to install is known to be sound.
    if (data_folder.empty() || source_folder.empty() || !walk_plugin(source_folder, nullptr))
        return plugin_install_result::load_failed;

    // Every folder from the data folder down to Modules decides where the
    // copy goes (and what the removal of an old copy reaches), so each must
    // be one no other user can write or redirect. The data folder is made
    // when missing, private to the user; when it cannot be, there is none.
    appkit::trusted_location at;
    const auto trusted = [&](const std::string& path, bool make_folders) {
        at = appkit::locate_trusted_folder(path, make_folders);
        if (at.refusal && refusal)
            *refusal = at.refusal.describe();
        return at.usable();
    };
    std::string level = data_folder;
    if (!trusted(level, true))
        return at.error != 0 ? plugin_install_result::load_failed : plugin_install_result::copy_failed;
    const fs::path levels(plugin_modules_path);
    for (const fs::path& part : levels) {
        // Only the last level is made: without "Adobe/Lightroom" the program
        // the plug-in belongs to is not installed, and the copy fails.
        if (part == levels.filename())
            ::mkdirat(at.folder.get(), part.c_str(), 0755);
        level += "/" + part.string();
        if (!trusted(level, false))
            return plugin_install_result::copy_failed;
    }
    // From here on the Modules folder is reached through its open
    // descriptor, so no name on the way can be swapped meanwhile.
    const fs::path modules = appkit::descriptor_path(at.folder.get());

    const fs::path target = modules / plugin_folder_name;
    bool replacing = false;
    struct stat st { };
    if (::lstat(target.c_str(), &st) == 0) {
        // A link is never followed and a plain file is left alone.
        if (!S_ISDIR(st.st_mode))
            return plugin_install_result::copy_failed;
        replacing = true;
    } else if (errno != ENOENT) {
        return plugin_install_result::copy_failed;
    }

    const std::string staging = scratch_folder(modules, "new");
    if (staging.empty())
        return plugin_install_result::copy_failed;
    ::chmod(staging.c_str(), 0755); // mkdtemp makes it private
    if (const fs::path into(staging); !walk_plugin(source_folder, &into)) {
        remove_quietly(staging);
        return plugin_install_result::copy_failed;
    }

    if (!replacing) {
        if (rename_path(staging, target.string()) != 0) {
            remove_quietly(staging);
            return plugin_install_result::copy_failed;
        }
        return plugin_install_result::installed;
    }

    // The old copy moves aside (onto an empty folder of a fresh name), the new
    // one takes its place, and only then is the old one removed.
    const std::string old_copy = scratch_folder(modules, "old");
    if (old_copy.empty()) {
        remove_quietly(staging);
        return plugin_install_result::copy_failed;
    }
    if (rename_path(target.string(), old_copy) != 0) {
        remove_quietly(staging);
        ::rmdir(old_copy.c_str());
        return plugin_install_result::copy_failed;
    }
    if (rename_path(staging, target.string()) != 0) {
        // Put the old copy back; the new one goes.
        if (rename_path(old_copy, target.string()) == 0)
            remove_quietly(staging);
        return plugin_install_result::copy_failed;
    }
    remove_quietly(old_copy);
    return plugin_install_result::installed;
}

appkit::alert lightroom_plugin_alert(plugin_install_result result, const std::string& refusal)
{
    switch (result) {
    case plugin_install_result::installed:
        return {appkit::alert_style::informational,
                "Lightroom Plug-in Installed.",
                "Ostrana Kelvane commands will now be available from the \"Plug-In Extras\" item found in both "
                "Lightroom's File and Library menus. You may need to quit and restart Lightroom if it was already "
                "running for the items to appear.",
                {"OK"}};
    case plugin_install_result::copy_failed:
        return {appkit::alert_style::warning,
                "Install Lightroom Plug-in Error.",
                "Unable to copy the Lightroom plug-in data to Lightroom's plug-in folder. Make sure Lightroom 4 or "
                "later is installed on your system prior to installing the plug-in." +
                    (refusal.empty() ? wxString() : " Nothing was copied: " + wxString::FromUTF8(refusal) + "."),
                {"OK"}};
    case plugin_install_result::load_failed:
        break;
    }
    return {appkit::alert_style::warning,
            "Install Lightroom Plug-in Error.",
            "Unable to load the Lightroom plug-in data from resources.",
            {"OK"}};
}

void OnInstallLightroomPlugIn(appkit::alert_presenter& alerts)
{
    const std::string resources = appkit::resources_folder();
    const std::string source = resources.empty() ? std::string() : resources + "/" + plugin_folder_name;
    std::string refusal;
    const plugin_install_result result =
        install_lightroom_plugin(source, appkit::application_support_folder(), {}, &refusal);
    alerts.show(lightroom_plugin_alert(result, refusal), {});
}

} // namespace kv::app
