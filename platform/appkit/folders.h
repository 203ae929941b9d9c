#pragma once
// Where the user's folders are on this system.
//   application_support_folder(): $XDG_DATA_HOME, else ~/.local/share
//   pictures_folder():            XDG_PICTURES_DIR from ~/.config/user-dirs.dirs
//                                 (or $XDG_CONFIG_HOME), else ~/Pictures
//   resources_folder():           $KELVANE_RESOURCES, else share/kelvane beside
//                                 the installed program (../share/kelvane)
// Each answers an absolute path, or an empty string when none can be found
// (no home folder, relative variables are ignored as the XDG rules say).
#include <string>

namespace kv::appkit {

std::string application_support_folder();
std::string pictures_folder();
std::string resources_folder();

} // namespace kv::appkit
