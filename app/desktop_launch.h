#pragma once
// The console program hands over to the desktop program when it is run
// without paths on a display: `kelvane` with nothing to convert opens the
// window of `kelvane-desktop`, which lives in the same folder (never looked
// up on PATH).
#include <string>
#include <vector>

namespace kv::app {

inline constexpr const char* desktop_program_name = "kelvane-desktop";

// A display is set for this process (X11 or Wayland).
bool display_available(const char* x11_display, const char* wayland_display);

// The desktop program beside the program at `own_path` (as /proc/self/exe
// names it), when it is there and may be run; otherwise an empty string.
std::string desktop_program_beside(const std::string& own_path);

// The argument vector that starts the desktop program with the console's
// preferences file (none when empty).
std::vector<std::string> desktop_arguments(const std::string& program, const std::string& prefs_path);

// Replaces this process with the desktop program, which comes to the
// signal dispositions and the descriptors this process came to
// (platform/appkit/entry_signals.h, entry_descriptors.h); returns only when
// that could not be done (the caller then goes on as a console program).
void exec_desktop_program(const std::string& program, const std::string& prefs_path);

} // namespace kv::app
