#pragma once
// The user's folders the window's toolkit reads from, decided before it
// starts.
//
// GTK 3 reads its settings (settings.ini, whose gtk-modules key names
// libraries it loads, by path), its style sheet (gtk.css) and compose table
// in <config>/gtk-3.0 and in <folder>/gtk-3.0 of each folder of
// XDG_CONFIG_DIRS; themes (style sheets) in <data>/themes, ~/.themes and
// <folder>/themes of XDG_DATA_DIRS; icons in <data>/icons, ~/.icons and
// <folder>/icons. It takes every one of these base folders from GLib, which
// works each out once, from the environment, when first asked, and keeps
// it: home (HOME, else the user database), config (XDG_CONFIG_HOME, else
// ~/.config), data (XDG_DATA_HOME, else ~/.local/share), cache
// (XDG_CACHE_HOME, else ~/.cache), state (XDG_STATE_HOME, else
// ~/.local/state), runtime (XDG_RUNTIME_DIR, else the cache folder), and
// the lists XDG_CONFIG_DIRS (else /etc/xdg) and XDG_DATA_DIRS (else
// /usr/local/share:/usr/share).
//
// A folder is used only where the rule of the preferences file holds for it
// (platform/appkit/trusted_paths.h): it, and the toolkit's folders in it
// named above, belong to the user or root and no other user can write them,
// and no other user can change the way to them (a folder on the way they
// can write and could move aside), since the toolkit follows the path by
// itself later. A folder that is missing counts as empty, as long as no
// other user could make it. One that fails is left out as if its variable
// were not set: HOME falls back to the home in the user database, a folder
// of the XDG variables to the one under the home decided, a list to its
// default; where that fails too, the toolkit gets a folder under which
// nothing exists or can be made (its own defaults then).
//
// The environment itself is given back as it was: the program's own
// folders (the preferences file, the plug-in's data folder) and the
// programs it starts (open-with, the browser) see it unchanged.
#include <functional>
#include <string>
#include <vector>

namespace kv::desktop {

struct toolkit_folders {
    std::string home, config, data, cache, state, runtime;
    std::vector<std::string> config_dirs, data_dirs;
    // One line for each folder left out: which, why, and what stands in.
    std::vector<std::string> notices;
};

// Decides the folders from the environment (`env` answers a variable's
// value or nullptr) and `account_home`, the user's home in the user
// database ("" when it has none).
toolkit_folders decide_toolkit_folders(const std::function<const char*(const char*)>& env,
                                       const std::string& account_home);

// Makes GLib, before the toolkit starts, take `folders` for good: the
// environment holds them while GLib is asked for each, then is restored.
// False when GLib answers other folders: something asked it before, and
// the toolkit would read from folders that were not decided here.
bool give_toolkit_folders(const toolkit_folders& folders);

} // namespace kv::desktop
