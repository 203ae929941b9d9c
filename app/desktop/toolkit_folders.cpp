#include "app/desktop/toolkit_folders.h"

#include <cstdlib>
#include <dlfcn.h>
#include <optional>
#include <string>
#include <vector>

namespace kv::desktop {

bool give_toolkit_folders(const app::user_folders& folders)
{
    const std::vector<app::environment_change> given = app::folders_as_variables(folders);
    std::vector<app::environment_change> before;
    for (const app::environment_change& v : given) {
        const char* was = std::getenv(v.name.c_str());
        before.push_back({v.name, was ? std::optional<std::string>(was) : std::nullopt});
    }
    app::change_environment(given);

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

    app::change_environment(before);
    return same;
}

} // namespace kv::desktop
