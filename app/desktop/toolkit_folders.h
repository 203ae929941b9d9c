#pragma once
// The window's toolkit takes the user's folders decided as the program
// started (app/user_folders.h).
//
// GTK 3 takes every base folder it reads from (home, config, data, cache,
// state, runtime and the XDG_CONFIG_DIRS and XDG_DATA_DIRS lists) from
// GLib, which works each out once, from the environment, when first asked,
// and keeps it. give_toolkit_folders asks GLib for each (through the
// toolkit glue, app/desktop/toolkit_glue.h) while the environment names
// exactly the folders decided, then gives the environment back as it was.
#include "app/user_folders.h"

namespace kv::desktop {

// False when GLib answers other folders: something asked it before, and
// the toolkit would read from folders that were not decided.
bool give_toolkit_folders(const app::user_folders& folders);

} // namespace kv::desktop
