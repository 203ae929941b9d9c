#include "app/plugin_installer.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "platform/appkit/folders.h"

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

// Makes the missing folders of an absolute path, each readable by its owner
// only, as the data folder's rules ask; true when the path is a folder.
bool make_private_folders(const std::string& path)
{
    if (path.empty() || path[0] != '/')
        return false;
    std::string prefix;
    for (const fs::path& part : fs::path(path).relative_path()) {
        prefix += "/" + part.string();
        struct stat st { };
        if (::lstat(prefix.c_str(), &st) != 0 && errno == ENOENT)
            ::mkdir(prefix.c_str(), 0700);
    }
    std::error_code ec;
    return fs::is_directory(path, ec);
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
                                               const plugin_install_hooks& hooks)
{
    const auto rename_path = [&](const std::string& from, const std::string& to) {
        return hooks.rename ? hooks.rename(from.c_str(), to.c_str()) : std::rename(from.c_str(), to.c_str());
    };

    // Nothing is touched until the plug-in to install is known to be sound.
    if (data_folder.empty() || source_folder.empty() || !walk_plugin(source_folder, nullptr))
        return plugin_install_result::load_failed;
    if (!make_private_folders(data_folder))
        return plugin_install_result::load_failed;

    // Only the last level is made: without "Adobe/Lightroom" the program
    // the plug-in belongs to is not installed, and the copy fails below.
    const fs::path modules = fs::path(data_folder) / plugin_modules_path;
    struct stat st { };
    if (::lstat(modules.c_str(), &st) != 0 && errno == ENOENT)
        ::mkdir(modules.c_str(), 0755);

    const fs::path target = modules / plugin_folder_name;
    bool replacing = false;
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

appkit::alert lightroom_plugin_alert(plugin_install_result result)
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
                "later is installed on your system prior to installing the plug-in.",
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
    alerts.show(lightroom_plugin_alert(install_lightroom_plugin(source, appkit::application_support_folder())), {});
}

} // namespace kv::app
