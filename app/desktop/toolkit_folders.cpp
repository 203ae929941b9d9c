#include "app/desktop/toolkit_folders.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <initializer_list>
#include <optional>

#include "platform/appkit/trusted_paths.h"

namespace kv::desktop {

namespace {

// Nothing can be read or made under it, by root either: every step into it
// fails with "Not a directory".
constexpr const char* nowhere = "/dev/null";

// The toolkit's folders in each kind of base folder.
const std::initializer_list<const char*> home_parts = {".themes", ".icons"};
const std::initializer_list<const char*> config_parts = {"gtk-3.0"};
const std::initializer_list<const char*> data_parts = {"themes", "icons"};
const std::initializer_list<const char*> no_parts = {};

// Why the toolkit may not read from `folder`: "" when it may. Missing is
// empty, where no other user could make it.
std::string why_not_read(const std::string& folder)
{
    const appkit::trusted_location at = appkit::locate_trusted_folder(folder, false);
    if (at.refusal)
        return at.refusal.describe();
    if (at.error != 0 && at.error != ENOENT)
        return folder + ": " + std::strerror(at.error);
    // The toolkit follows the path by itself, later: no folder on the way
    // may let another user move what follows aside.
    const appkit::trusted_location way = appkit::locate_unswappable(folder);
    if (way.refusal)
        return way.refusal.describe();
    if (way.error != 0 && way.error != ENOENT)
        return folder + ": " + std::strerror(way.error);
    return {};
}

// The same for a base folder and the toolkit's folders in it.
std::string why_not_read(const std::string& folder, std::initializer_list<const char*> parts)
{
    std::string why = why_not_read(folder);
    for (const char* part : parts)
        if (why.empty())
            why = why_not_read(folder + "/" + part);
    return why;
}

// The notice for a folder left out; `instead` is what stands in for it
// ("" in a list, where the other folders stay).
std::string left_out(const std::string& folder, const std::string& why, const std::string& instead)
{
    std::string notice = "the window's toolkit does not use " + folder + ": " + why;
    if (instead == nowhere)
        notice += "; it uses none in its place";
    else if (!instead.empty())
        notice += "; it uses " + instead + " instead";
    return notice + ".";
}

// The first candidate that may be read, else nowhere; each one passed over
// gets its notice, once. An empty candidate (a variable not set, or not an
// absolute path, which the XDG rules ignore) is skipped.
std::string first_readable(const std::vector<std::string>& candidates, std::initializer_list<const char*> parts,
                           std::vector<std::string>& notices)
{
    std::vector<std::pair<std::string, std::string>> refused;
    std::string chosen = nowhere;
    for (const std::string& c : candidates) {
        if (c.empty() || std::any_of(refused.begin(), refused.end(), [&](const auto& r) { return r.first == c; }))
            continue;
        // Under a home left out there is nothing more to say.
        const std::string why = c == nowhere ? "" : why_not_read(c, parts);
        if (why.empty()) {
            chosen = c;
            break;
        }
        refused.emplace_back(c, why);
    }
    for (const auto& [folder, why] : refused)
        notices.push_back(left_out(folder, why, chosen));
    return chosen;
}

// A folder under the home decided: nowhere under nowhere.
std::string under(const std::string& home, const char* name)
{
    return home == nowhere ? home : home + name;
}

// The folders of the list that may be read; each one left out gets its
// notice.
std::vector<std::string> readable(const std::vector<std::string>& list, std::initializer_list<const char*> parts,
                                  std::vector<std::string>& notices)
{
    std::vector<std::string> kept;
    for (const std::string& folder : list) {
        const std::string why = why_not_read(folder, parts);
        if (why.empty())
            kept.push_back(folder);
        else
            notices.push_back(left_out(folder, why, ""));
    }
    return kept;
}

// The absolute folders of a list variable (the XDG rules ignore relative
// ones) that may be read; where none is left, those of its default that may.
std::vector<std::string> readable_list(const char* value, const std::vector<std::string>& fallback,
                                       std::initializer_list<const char*> parts, std::vector<std::string>& notices)
{
    std::vector<std::string> named;
    const std::string list = value ? value : "";
    for (size_t from = 0; from < list.size();) {
        const size_t colon = std::min(list.find(':', from), list.size());
        if (colon > from && list[from] == '/')
            named.push_back(list.substr(from, colon - from));
        from = colon + 1;
    }
    std::vector<std::string> kept = readable(named, parts, notices);
    if (kept.empty())
        kept = readable(fallback, parts, notices);
    return kept.empty() ? std::vector<std::string>{nowhere} : kept;
}

std::string joined(const std::vector<std::string>& list)
{
    std::string all;
    for (const std::string& folder : list)
        all += (all.empty() ? "" : ":") + folder;
    return all;
}

} // namespace

toolkit_folders decide_toolkit_folders(const std::function<const char*(const char*)>& env,
                                       const std::string& account_home)
{
    toolkit_folders f;
    const auto variable = [&](const char* name) {
        const char* v = env(name);
        return std::string(v && v[0] == '/' ? v : "");
    };
    const std::string database_home = account_home.rfind('/', 0) == 0 ? account_home : "";
    f.home = first_readable({variable("HOME"), database_home}, home_parts, f.notices);
    f.config = first_readable({variable("XDG_CONFIG_HOME"), under(f.home, "/.config")}, config_parts, f.notices);
    f.data = first_readable({variable("XDG_DATA_HOME"), under(f.home, "/.local/share")}, data_parts, f.notices);
    f.cache = first_readable({variable("XDG_CACHE_HOME"), under(f.home, "/.cache")}, no_parts, f.notices);
    f.state = first_readable({variable("XDG_STATE_HOME"), under(f.home, "/.local/state")}, no_parts, f.notices);
    f.runtime = first_readable({variable("XDG_RUNTIME_DIR"), f.cache}, no_parts, f.notices);
    f.config_dirs = readable_list(env("XDG_CONFIG_DIRS"), {"/etc/xdg"}, config_parts, f.notices);
    f.data_dirs = readable_list(env("XDG_DATA_DIRS"), {"/usr/local/share", "/usr/share"}, data_parts, f.notices);
    return f;
}

bool give_toolkit_folders(const toolkit_folders& folders)
{
    struct variable {
        const char* name;
        std::string value;
        std::optional<std::string> before = std::nullopt;
    };
    variable given[] = {
        {"HOME", folders.home},
        {"XDG_CONFIG_HOME", folders.config},
        {"XDG_DATA_HOME", folders.data},
        {"XDG_CACHE_HOME", folders.cache},
        {"XDG_STATE_HOME", folders.state},
        {"XDG_RUNTIME_DIR", folders.runtime},
        {"XDG_CONFIG_DIRS", joined(folders.config_dirs)},
        {"XDG_DATA_DIRS", joined(folders.data_dirs)},
    };
    for (variable& v : given) {
        if (const char* was = std::getenv(v.name))
            v.before = was;
        ::setenv(v.name, v.value.c_str(), 1);
    }

    // GLib is part of the process (the toolkit links it); it is asked by
    // name so that no development files of its are needed to build.
    using folder_getter = const char* (*)();
    using list_getter = const char* const* (*)();
    bool same = true;
    const auto folder_is = [&](const char* getter, const std::string& expected, bool needed) {
        const auto get = reinterpret_cast<folder_getter>(::dlsym(RTLD_DEFAULT, getter));
        if (!get) {
            same = same && !needed;
            return;
        }
        const char* answer = get();
        same = same && answer && expected == answer;
    };
    const auto list_is = [&](const char* getter, const std::vector<std::string>& expected) {
        const auto get = reinterpret_cast<list_getter>(::dlsym(RTLD_DEFAULT, getter));
        std::vector<std::string> answer;
        for (const char* const* entry = get ? get() : nullptr; entry && *entry; ++entry)
            answer.emplace_back(*entry);
        same = same && get && answer == expected;
    };
    folder_is("g_get_home_dir", folders.home, true);
    folder_is("g_get_user_config_dir", folders.config, true);
    folder_is("g_get_user_data_dir", folders.data, true);
    folder_is("g_get_user_cache_dir", folders.cache, true);
    folder_is("g_get_user_state_dir", folders.state, false); // GLib 2.72 and later
    folder_is("g_get_user_runtime_dir", folders.runtime, true);
    list_is("g_get_system_config_dirs", folders.config_dirs);
    list_is("g_get_system_data_dirs", folders.data_dirs);

    for (const variable& v : given) {
        if (v.before)
            ::setenv(v.name, v.before->c_str(), 1);
        else
            ::unsetenv(v.name);
    }
    return same;
}

} // namespace kv::desktop
