#pragma once
// Where the user's folders are on this system.
//   home_folder():                $HOME when it is an absolute path, else the
//                                 effective user's home in the user database
//   config_folder():              $XDG_CONFIG_HOME, else ~/.config
//   application_support_folder(): $XDG_DATA_HOME, else ~/.local/share
//   pictures_folder():            XDG_PICTURES_DIR from user-dirs.dirs in the
//                                 config folder (used only where no other
//                                 user can have planted or redirected it, as
//                                 the preferences file), else ~/Pictures
//   resources_folder():           $KELVANE_RESOURCES, else share/kelvane beside
//                                 the installed program (../share/kelvane)
// Each answers an absolute path, or an empty string when none can be found
// (no home folder; relative variables are ignored as the XDG rules say).
// Without a home folder there is no fallback: a shared folder such as /tmp,
// which any user can fill first, never stands in for the user's own.
#include <string>

namespace kv::appkit {

std::string home_folder();
std::string config_folder();
std::string application_support_folder();
std::string pictures_folder();
std::string resources_folder();

} // namespace kv::appkit
