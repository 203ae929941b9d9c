#pragma once
// Installing the companion plug-in of the photo library program.
//
// The plug-in folder "OstranaKelvane.lrplugin" comes from the program's
// resources and goes into "Adobe/Lightroom/Modules" under the user's data
// folder ($XDG_DATA_HOME). An installed copy is replaced only once the new
// one is complete: the source is checked, copied beside the target under a
// hidden name, and swapped in by renames; when the swap fails the old copy is
// put back. A symbolic link at the target is never followed (the install is
// refused, saying so), and a plain file there is left alone. Nothing is
// written into a folder that another user could have planted or can
// redirect, nor is any folder made in one. Once the Modules folder is
// checked, everything is done through its open descriptor (no /proc).
#include <functional>
#include <string>

#include "platform/appkit/alerts.h"

namespace kv::app {

inline constexpr const char* plugin_folder_name = "OstranaKelvane.lrplugin";
inline constexpr const char* plugin_modules_path = "Adobe/Lightroom/Modules";

enum class plugin_install_result {
    installed,
    load_failed, // no plug-in in the resources, or no data folder
    copy_failed, // the copy or the swap failed; an older copy is still there
};

// Test seam: the rename used for the swap, of one name to another in the
// Modules folder open as `folder` (same meaning as renameat(2) there).
struct plugin_install_hooks {
    std::function<int(int folder, const char* from, const char* to)> rename;
};

// Installs `source_folder` (a folder of plain files and folders) as
// <data_folder>/Adobe/Lightroom/Modules/OstranaKelvane.lrplugin. An empty
// data_folder means none could be found. The data folder is created when
// missing (only inside a folder that passes the same rule); the Modules
// folder only when its parent already exists. Each folder from the data
// folder down to Modules must be one no other user can write or redirect
// (platform/appkit/trusted_paths.h); otherwise nothing is made or written
// there, the copy fails and *refusal (when given) says why, as it does for
// a link or a plain file at the target.
plugin_install_result install_lightroom_plugin(const std::string& source_folder, const std::string& data_folder,
                                               const plugin_install_hooks& hooks = {}, std::string* refusal = nullptr);

// The note shown after an install; `refusal`, why a folder was not used.
appkit::alert lightroom_plugin_alert(plugin_install_result result, const std::string& refusal = {});

// The menu action: installs from the resources folder into the user's data
// folder and shows the note through `alerts`.
void OnInstallLightroomPlugIn(appkit::alert_presenter& alerts);

} // namespace kv::app
