#pragma once
// The folder a chooser of GTK's own (an open panel, the settings' folder and
// application choosers) opens in. Shown a folder that is not there, GTK's
// chooser opens on its list of recent files instead, where a path typed
// after Ctrl+L and Return choose nothing; so a chooser opens only in a folder
// that is there now, else in the home folder, where a typed path works.
#include <initializer_list>
#include <string_view>

#include <wx/string.h>

namespace kv::desktop {

// The first of `wanted` that is a folder now (empty ones are skipped), else
// the home folder; empty only when there is no home folder.
wxString chooser_start_folder(std::initializer_list<wxString> wanted);

// The folder the open panels start in, from the value stored under
// "lastOpenedImageDirectory" (a file URL as the window stores it, or a full
// path, each read as a folder: app::open_panel_folder): that folder when it
// is there now, else the pictures folder, else the home folder.
wxString open_panel_start_folder(std::string_view stored);

} // namespace kv::desktop
