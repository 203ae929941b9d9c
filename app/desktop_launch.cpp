#include "app/desktop_launch.h"

#include <unistd.h>

#include "app/stop_signals.h"
#include "platform/appkit/entry_descriptors.h"
#include "platform/appkit/entry_signals.h"
#include "platform/appkit/process_start.h"

namespace kv::app {

bool display_available(const char* x11_display, const char* wayland_display)
{
    return (x11_display && *x11_display) || (wayland_display && *wayland_display);
}

std::string desktop_program_beside(const std::string& own_path)
{
    const auto slash = own_path.rfind('/');
    if (own_path.empty() || own_path[0] != '/' || slash == std::string::npos)
        return {};
    std::string program = own_path.substr(0, slash + 1) + desktop_program_name;
    return appkit::is_executable_file(program) ? program : std::string();
}

std::vector<std::string> desktop_arguments(const std::string& program, const std::string& prefs_path)
{
    std::vector<std::string> args{program};
    if (!prefs_path.empty()) {
        args.push_back("--prefs");
        args.push_back(prefs_path);
    }
    return args;
}

void exec_desktop_program(const std::string& program, const std::string& prefs_path)
{
    std::vector<std::string> args = desktop_arguments(program, prefs_path);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // The window comes to the signals and the descriptors as this program
    // came to them: none that this program or a library in it opened.
    appkit::give_back_signals_at_entry();
    appkit::close_descriptors_not_at_entry_on_exec(::sysconf(_SC_OPEN_MAX));
    ::execv(program.c_str(), argv.data());
    // Not replaced: the console goes on with its own handling.
    ignore_write_failure_signals();
}

} // namespace kv::app
