#pragma once
// The user's folders, decided once as a program starts, for the whole
// process and every program it starts.
//
// The environment names the user's folders: HOME, the XDG base folders
// (XDG_CONFIG_HOME, else ~/.config; XDG_DATA_HOME, else ~/.local/share;
// XDG_CACHE_HOME, else ~/.cache; XDG_STATE_HOME, else ~/.local/state;
// XDG_RUNTIME_DIR, else the cache folder) and the lists XDG_CONFIG_DIRS
// (else /etc/xdg) and XDG_DATA_DIRS (else /usr/local/share:/usr/share).
// What lies there decides what code runs: the window's toolkit loads the
// libraries its settings name (<config>/gtk-3.0) and reads themes and icons
// (~/.themes, ~/.icons, <data>/themes, <data>/icons), the font library
// reads its configuration and writes its cache where <config>/fontconfig
// says, the desktop's opener (xdg-open, for the Help links) runs the
// desktop entries (<data>/applications) that mimeapps.list names, and a
// program started with the open-with action reads all of these again.
//
// So a folder is used only where the rule of the preferences file holds
// for it (platform/appkit/trusted_paths.h): it, and those folders in it,
// belong to the user or root and no other user can write them, and no
// other user can change the way to them (a folder on the way they can
// write and could move aside), since every reader follows the path by
// itself later. A folder that is missing counts as empty, as long as no
// other user could make it. One that fails is left out as if its variable
// were not set: HOME falls back to the home in the user database, a folder
// of the XDG variables to the one under the home decided, a list to its
// default; where that fails too, a folder under which nothing exists or
// can be made stands in (/dev/null).
//
// `use_own_folders` is the first thing each program does: it says on
// standard error, once, what was left out, and puts the decision into the
// environment, where the program's own folders (the preferences file, the
// plug-in's data folder), the libraries it loads later and the programs it
// starts all read it. Root's own folders and an ordinary user's own leave
// the environment exactly as it came.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kv::app {

struct user_folders {
    std::string home, config, data, cache, state, runtime;
    std::vector<std::string> config_dirs, data_dirs;
    // One line for each folder left out: which, why, and what stands in.
    std::vector<std::string> notices;
};

// The environment: a variable's value, or nullptr when it is not set.
using environment_reader = std::function<const char*(const char*)>;

// Decides the folders from the environment and `account_home`, the user's
// home in the user database ("" when it has none).
user_folders decide_user_folders(const environment_reader& env, const std::string& account_home);

// A change to the environment: `value` set, or the variable unset.
struct environment_change {
    std::string name;
    std::optional<std::string> value;
};

// The changes that make every later reader of the environment `env` take
// `folders` decided with `account_home`: a variable that holds the folder
// decided stays as it is; any other value (a folder left out, or an empty
// or relative one, which some readers would take from the working folder)
// is unset where no value means the folder decided (XDG_RUNTIME_DIR then
// means a folder of the program's choosing, as it does unset), and set to
// the folder decided otherwise. HOME stays set where it was. Empty for the
// user's own folders named as the rules ask.
std::vector<environment_change> folder_environment(const user_folders& folders, const environment_reader& env,
                                                   const std::string& account_home);

// Makes the changes in this process's environment.
void change_environment(const std::vector<environment_change>& changes);

// Every variable set to the folder decided (a list's folders joined by
// ":"), whatever the environment holds.
std::vector<environment_change> folders_as_variables(const user_folders& folders);

// Decides from this process's environment and the user database, says each
// notice on standard error after "<program>: " and changes the environment
// so. Call it before any other thread starts, and before anything reads
// the folders.
user_folders use_own_folders(const char* program);

} // namespace kv::app
