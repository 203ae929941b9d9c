#include "app/user_folders.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <unistd.h>

#include "platform/appkit/file_names.h"
#include "platform/appkit/trusted_paths.h"
#include "platform/appkit/user_database.h"

namespace kv::app {

namespace {

// Nothing can be read or made under it, by root either: every step into it
// fails with "Not a directory".
constexpr const char* nowhere = "/dev/null";

// The folders in each kind of base folder from which the toolkit, the font
// library and the desktop's opener take settings that name code or places
// to write.
const std::initializer_list<const char*> home_parts = {".themes", ".icons", ".fonts"};
const std::initializer_list<const char*> config_parts = {"gtk-3.0", "fontconfig"};
const std::initializer_list<const char*> data_parts = {"themes", "icons", "fonts", "applications", "mime"};
const std::initializer_list<const char*> no_parts = {};

const std::vector<std::string> default_config_dirs = {"/etc/xdg"};
const std::vector<std::string> default_data_dirs = {"/usr/local/share", "/usr/share"};

// Why no reader may use `folder`: "" when it may. Missing is empty, where
// no other user could make it.
std::string why_not_read(const std::string& folder)
{
    const appkit::trusted_location at = appkit::locate_trusted_folder(folder, false);
    if (at.refusal)
        return at.refusal.describe();
    if (at.error != 0 && at.error != ENOENT)
        return folder + ": " + std::strerror(at.error);
    // Every reader follows the path by itself, later: no folder on the way
    // may let another user move what follows aside.
    const appkit::trusted_location way = appkit::locate_unswappable(folder);
    if (way.refusal)
        return way.refusal.describe();
    if (way.error != 0 && way.error != ENOENT)
        return folder + ": " + std::strerror(way.error);
    return {};
}

// The same for a base folder and the folders in it named above.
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
    std::string notice = folder + " is not used: " + why;
    if (instead == nowhere)
        notice += "; no folder is used in its place";
    else if (!instead.empty())
        notice += "; " + instead + " is used instead";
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

// The absolute folders of a list variable's value (the XDG rules ignore
// relative ones).
std::vector<std::string> absolute_folders(const char* value)
{
    std::vector<std::string> named;
    const std::string list = value ? value : "";
    for (size_t from = 0; from < list.size();) {
        const size_t colon = std::min(list.find(':', from), list.size());
        if (colon > from && list[from] == '/')
            named.push_back(list.substr(from, colon - from));
        from = colon + 1;
    }
    return named;
}

// The folders of a list variable that may be read; where none is left,
// those of its default that may.
std::vector<std::string> readable_list(const char* value, const std::vector<std::string>& fallback,
                                       std::initializer_list<const char*> parts, std::vector<std::string>& notices)
{
    std::vector<std::string> kept = readable(absolute_folders(value), parts, notices);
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

// A base folder named by one variable, and where it lies when that is not
// set: under the home decided, or (the runtime folder) the cache folder.
struct single_folder {
    const char* variable;
    std::string user_folders::*field;
    const char* under_home; // nullptr: the cache folder
    std::initializer_list<const char*> parts;
};
// In the order decided: the runtime folder falls back on the cache folder.
const single_folder single_folders[] = {
    {"XDG_CONFIG_HOME", &user_folders::config, "/.config", config_parts},
    {"XDG_DATA_HOME", &user_folders::data, "/.local/share", data_parts},
    {"XDG_CACHE_HOME", &user_folders::cache, "/.cache", no_parts},
    {"XDG_STATE_HOME", &user_folders::state, "/.local/state", no_parts},
    {"XDG_RUNTIME_DIR", &user_folders::runtime, nullptr, no_parts},
};

struct folder_list {
    const char* variable;
    std::vector<std::string> user_folders::*field;
    const std::vector<std::string>& fallback;
    std::initializer_list<const char*> parts;
};
const folder_list folder_lists[] = {
    {"XDG_CONFIG_DIRS", &user_folders::config_dirs, default_config_dirs, config_parts},
    {"XDG_DATA_DIRS", &user_folders::data_dirs, default_data_dirs, data_parts},
};

// A variable's value where it names a folder: the XDG rules ignore one
// that is not an absolute path, as if it were not set.
std::string absolute_value(const environment_reader& env, const char* name)
{
    const char* v = env(name);
    return std::string(v && v[0] == '/' ? v : "");
}

} // namespace

user_folders decide_user_folders(const environment_reader& env, const std::string& account_home)
{
    user_folders f;
    const std::string database_home = account_home.rfind('/', 0) == 0 ? account_home : "";
    f.home = first_readable({absolute_value(env, "HOME"), database_home}, home_parts, f.notices);
    for (const single_folder& s : single_folders) {
        const std::string unset = s.under_home ? under(f.home, s.under_home) : f.cache;
        f.*s.field = first_readable({absolute_value(env, s.variable), unset}, s.parts, f.notices);
    }
    for (const folder_list& l : folder_lists)
        f.*l.field = readable_list(env(l.variable), l.fallback, l.parts, f.notices);
    return f;
}

std::vector<environment_change> folder_environment(const user_folders& folders, const environment_reader& env,
                                                   const std::string& account_home)
{
    std::vector<environment_change> changes;
    // A variable that holds exactly what was decided stays; any other value
    // (another user's folder, but also an empty or relative one, which some
    // readers would take relative to the working folder) gives way to the
    // folder decided, or to no value where no value means just that.
    const auto settle = [&](const char* name, const std::string& decided, const std::string& when_unset) {
        const char* value = env(name);
        if (value ? decided == value : decided == when_unset)
            return;
        changes.push_back({name, decided == when_unset ? std::nullopt : std::optional<std::string>(decided)});
    };
    // Unset, HOME means the home in the user database; but the programs
    // started expect HOME set, so it is left unset only where there is no
    // home at all.
    const std::string database_home = account_home.rfind('/', 0) == 0 ? account_home : nowhere;
    const char* home = env("HOME");
    if (home && folders.home != home && folders.home == database_home && database_home != nowhere)
        changes.push_back({"HOME", folders.home});
    else
        settle("HOME", folders.home, database_home);
    for (const single_folder& s : single_folders)
        settle(s.variable, folders.*s.field, s.under_home ? under(folders.home, s.under_home) : folders.cache);
    for (const folder_list& l : folder_lists)
        settle(l.variable, joined(folders.*l.field), joined(l.fallback));
    return changes;
}

void change_environment(const std::vector<environment_change>& changes)
{
    for (const environment_change& change : changes) {
        if (change.value)
            ::setenv(change.name.c_str(), change.value->c_str(), 1);
        else
            ::unsetenv(change.name.c_str());
    }
}

std::vector<environment_change> folders_as_variables(const user_folders& folders)
{
    std::vector<environment_change> all{{"HOME", folders.home}};
    for (const single_folder& s : single_folders)
        all.push_back({s.variable, folders.*s.field});
    for (const folder_list& l : folder_lists)
        all.push_back({l.variable, joined(folders.*l.field)});
    return all;
}

user_folders use_own_folders(const char* program)
{
    const environment_reader env = [](const char* name) -> const char* { return std::getenv(name); };
    const std::optional<appkit::user_account> account = appkit::account_with_id(::geteuid());
    const std::string account_home = account ? account->home : "";
    user_folders folders = decide_user_folders(env, account_home);
    for (const std::string& notice : folders.notices)
        std::fprintf(stderr, "%s: %s\n", program, appkit::printable_file_name(notice).c_str());
    // Every change worked out from the environment as it came, then made.
    change_environment(folder_environment(folders, env, account_home));
    return folders;
}

} // namespace kv::app
