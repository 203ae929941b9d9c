/*
 * Points GLib's base folders at the user folders decided at start-up by setting the environment to
 * name them while GLib is asked, then restoring each variable. The answers are compared with the
 * decided folders, so false means GLib had already fixed others.
 */
#include "app/desktop/toolkit_folders.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop/toolkit_glue.h"

namespace kv::desktop {

bool give_toolkit_folders(const app::user_folders& folders)
{
    const std::vector<app::environment_change> given = app::folders_as_variables(folders);
    std::vector<app::environment_change> before;
    for (const app::environment_change& v : given) {
        const char* was = std::getenv(v.name.c_str());
        // An unset variable is kept as nullopt, apart from one set to an empty value.
        before.push_back({v.name, was ? std::optional<std::string>(was) : std::nullopt});
    }
    app::change_environment(given);
    // Must come between the two environment changes, while the variables name the decided folders.
    const toolkit::base_folders answered = toolkit::glib_base_folders();
    app::change_environment(before);
    // GLib tells the state folder from its 2.72 on.
    return answered.home == folders.home && answered.config == folders.config && answered.data == folders.data &&
           answered.cache == folders.cache && (!answered.state || answered.state == folders.state) &&
           answered.runtime == folders.runtime && answered.config_dirs == folders.config_dirs &&
           answered.data_dirs == folders.data_dirs;
}

} // namespace kv::desktop
