#include "app/plugin_installer.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/appkit/file_io.h"
#include "platform/appkit/folders.h"
#include "platform/appkit/trusted_paths.h"
#include "platform/appkit/unique_fd.h"

namespace kv::app {

namespace fs = std::filesystem;

using appkit::unique_fd;

namespace {

// Copies the regular file `from` into `folder` as `name`, with its
// permission bits; false when any step fails.
bool copy_file_into(const fs::path& from, int folder, const std::string& name)
{
    const unique_fd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st { };
    if (in.get() < 0 || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const unique_fd out(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0)
        return false;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out.get(), buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0)
                return false;
            done += w;
        }
    }
    return ::fchmod(out.get(), st.st_mode & 0777) == 0;
}

// Walks the plug-in folder, which must hold only plain files and folders
// (a link, a device or an unreadable entry means the resources are not
// sound). With `into` < 0 it only checks; otherwise it copies the contents
// into the folder open as `into`, reached through that descriptor alone.
bool walk_plugin(const fs::path& from, int into)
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
        if (into < 0)
            continue;
        const std::string target = fs::relative(it->path(), from, ec).string();
        if (ec || target.empty())
            return false;
        const bool made =
            folder ? ::mkdirat(into, target.c_str(), 0755) == 0 : copy_file_into(it->path(), into, target);
        if (!made)
            return false;
    }
    return !ec;
}

// A fresh hidden folder beside the target in the folder open as `modules`,
// private to the user; its name, or empty.
std::string scratch_folder(int modules, const char* what)
{
    std::string name;
    const int error = appkit::take_fresh_name([&](const std::string& random) {
        name = std::string(".") + plugin_folder_name + "." + what + "-" + random;
        return ::mkdirat(modules, name.c_str(), 0700) == 0 ? 0 : errno;
    });
    return error == 0 ? name : std::string();
}

// Removes `name` in the folder open as `folder` and, when it is a folder,
// everything in it; no link is followed.
void remove_quietly(int folder, const std::string& name)
{
    if (name.empty())
        return;
    if (::unlinkat(folder, name.c_str(), 0) == 0 || (errno != EISDIR && errno != EPERM))
        return;
    const int inner = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (inner < 0)
        return;
    DIR* entries = ::fdopendir(inner);
    if (!entries) {
        ::close(inner);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(entries))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    for (const std::string& n : names)
        remove_quietly(::dirfd(entries), n);
    ::closedir(entries);
    ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
}

} // namespace

plugin_install_result install_lightroom_plugin(const std::string& source_folder, const std::string& data_folder,
                                               const plugin_install_hooks& hooks, std::string* refusal)
{
    // Nothing is touched until the plug-in to install is known to be sound.
    if (data_folder.empty() || source_folder.empty() || !walk_plugin(source_folder, -1))
        return plugin_install_result::load_failed;

    // Every folder from the data folder down to Modules decides where the
    // copy goes (and what the removal of an old copy reaches), so each must
    // be one no other user can write or redirect. The data folder is made
    // when missing, private to the user, and only inside a folder that is
    // as trusted; when it cannot be, there is none.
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
    // From here on everything is done in the Modules folder through its open
    // descriptor, so no name on the way can be swapped meanwhile.
    const int modules = at.folder.get();
    const std::string target = plugin_folder_name;
    const auto rename_in_modules = [&](const std::string& from, const std::string& to) {
        return hooks.rename ? hooks.rename(modules, from.c_str(), to.c_str())
                            : ::renameat(modules, from.c_str(), modules, to.c_str());
    };

    bool replacing = false;
    struct stat st { };
    if (::fstatat(modules, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // A link is never followed and a plain file is left alone.
        if (!S_ISDIR(st.st_mode)) {
            if (refusal)
                *refusal = level + "/" + target +
                           (S_ISLNK(st.st_mode) ? " is a symbolic link, which is not followed" : " is not a folder");
            return plugin_install_result::copy_failed;
        }
        replacing = true;
    } else if (errno != ENOENT) {
        return plugin_install_result::copy_failed;
    }

    const std::string staging = scratch_folder(modules, "new");
    if (staging.empty())
        return plugin_install_result::copy_failed;
    const unique_fd into(::openat(modules, staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (into.get() < 0 || ::fchmod(into.get(), 0755) != 0 || !walk_plugin(source_folder, into.get())) {
        remove_quietly(modules, staging);
        return plugin_install_result::copy_failed;
    }

    if (!replacing) {
        if (rename_in_modules(staging, target) != 0) {
            remove_quietly(modules, staging);
            return plugin_install_result::copy_failed;
        }
        return plugin_install_result::installed;
    }

    // The old copy moves aside (onto an empty folder of a fresh name), the new
    // one takes its place, and only then is the old one removed.
    const std::string old_copy = scratch_folder(modules, "old");
    if (old_copy.empty()) {
        remove_quietly(modules, staging);
        return plugin_install_result::copy_failed;
    }
    if (rename_in_modules(target, old_copy) != 0) {
        remove_quietly(modules, staging);
        ::unlinkat(modules, old_copy.c_str(), AT_REMOVEDIR);
        return plugin_install_result::copy_failed;
    }
    if (rename_in_modules(staging, target) != 0) {
        // Put the old copy back; the new one goes.
        if (rename_in_modules(old_copy, target) == 0)
            remove_quietly(modules, staging);
        return plugin_install_result::copy_failed;
    }
    remove_quietly(modules, old_copy);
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
