#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "app/console_front_end.h"
#include "app/desktop_launch.h"
#include "app/stop_signals.h"
#include "app/user_folders.h"
#include "platform/appkit/entry_signals.h"

namespace {

std::string own_path()
{
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

} // namespace

int main(int argc, char** argv)
{
    // Before anything changes a signal's handling or starts a program.
    kv::appkit::take_signals_at_entry();
    std::setlocale(LC_ALL, "");
    // A reader that went away must not end the conversions: writes to it
    // fail instead, the log lines are lost, and the exit status still tells
    // how the conversions went. A file-size limit fails the save it stops.
    kv::app::ignore_write_failure_signals();
    kv::app::console_options options;
    std::string error;
    if (!kv::app::parse_console_arguments(argc, argv, &options, &error)) {
        std::fprintf(stderr, "kelvane: %s\n\n%s", error.c_str(), kv::app::console_usage().c_str());
        return kv::app::exit_usage;
    }
    if (options.help) {
        std::fputs(kv::app::console_usage().c_str(), stdout);
        return kv::app::exit_ok;
    }
    // Before anything reads the user's folders (the preferences file) or a
    // program is started (the open-with program, the window): none that
    // another user could have written (their HOME, as `sudo -E` leaves it)
    // is used, by this program or by those it starts.
    kv::app::use_own_folders("kelvane");
    // `--set` with no path only stores the values (run_console).
    if (options.paths.empty() && options.sets.empty()) {
        // Nothing to convert and nothing to store: on a display, the window
        // takes over.
        if (kv::app::display_available(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"))) {
            const std::string desktop = kv::app::desktop_program_beside(own_path());
            if (!desktop.empty())
                kv::app::exec_desktop_program(desktop, options.prefs_path);
        }
        std::fputs(kv::app::console_usage().c_str(), stderr);
        return kv::app::exit_usage;
    }
    return kv::app::run_console(options);
}
