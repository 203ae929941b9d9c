// Preloaded into a window manager (LD_PRELOAD): the work area it publishes
// (_NET_WORKAREA on the root window) reaches the X server only once the test
// lets it, while the manager goes on framing and placing windows in the area
// it keeps, as a manager does that publishes its area only a moment after it
// took over the display.
//
// KV_LATE_WORK_AREA names a folder of the test's. The manager's first
// publication of the area is held, and the file "held" made; what it
// publishes until the file "go" is there is held in its place, the last one
// kept. Once "go" is there, the last area held is published, from a
// connection of the library's own, and the manager's later publications go
// through as they come.
#include <X11/Xlib.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Found in the manager, which links Xlib; the library itself links nothing.
template <typename Fn>
Fn found(void* handle, const char* name)
{
    return reinterpret_cast<Fn>(::dlsym(handle, name));
}

using change_fn = int (*)(Display*, Window, Atom, Atom, int, int, const unsigned char*, int);
using open_fn = Display* (*)(const char*);
using close_fn = int (*)(Display*);
using intern_fn = Atom (*)(Display*, const char*, Bool);
using root_fn = Window (*)(Display*);
using sync_fn = int (*)(Display*, Bool);
using string_fn = char* (*)(Display*);

const char* const g_folder = std::getenv("KV_LATE_WORK_AREA");

// The area held, as the manager asked for it to be set.
struct held_area {
    std::string display;
    Atom type = None;
    int format = 32;
    std::vector<long> values;
};

std::mutex g_lock;
bool g_holding = false; // an area is held and "go" is not there yet
bool g_let_go = false;  // "go" came: publications go through
held_area g_held;

bool exists(const char* name)
{
    return ::access((std::string(g_folder) + "/" + name).c_str(), F_OK) == 0;
}

void make(const char* name)
{
    const int fd = ::open((std::string(g_folder) + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

// Waits for "go", then publishes the last area held.
void publish_once_let_go()
{
    const timespec a_while{0, 2'000'000};
    while (!exists("go"))
        ::nanosleep(&a_while, nullptr);
    held_area area;
    {
        const std::lock_guard<std::mutex> lock(g_lock);
        g_let_go = true;
        g_holding = false;
        area = g_held;
    }
    static const auto open_display = found<open_fn>(RTLD_DEFAULT, "XOpenDisplay");
    static const auto close_display = found<close_fn>(RTLD_DEFAULT, "XCloseDisplay");
    static const auto intern = found<intern_fn>(RTLD_DEFAULT, "XInternAtom");
    static const auto root_of = found<root_fn>(RTLD_DEFAULT, "XDefaultRootWindow");
    static const auto sync = found<sync_fn>(RTLD_DEFAULT, "XSync");
    static const auto change = found<change_fn>(RTLD_NEXT, "XChangeProperty");
    if (!open_display || !close_display || !intern || !root_of || !sync || !change)
        return;
    Display* display = open_display(area.display.c_str());
    if (!display)
        return;
    change(display, root_of(display), intern(display, "_NET_WORKAREA", False), area.type, area.format, PropModeReplace,
           reinterpret_cast<const unsigned char*>(area.values.data()), static_cast<int>(area.values.size()));
    sync(display, False);
    close_display(display);
}

} // namespace

extern "C" int XChangeProperty(Display* display, Window window, Atom property, Atom type, int format, int mode,
                               const unsigned char* data, int count)
{
    static const auto real = found<change_fn>(RTLD_NEXT, "XChangeProperty");
    static const auto intern = found<intern_fn>(RTLD_DEFAULT, "XInternAtom");
    static const auto display_string = found<string_fn>(RTLD_DEFAULT, "XDisplayString");
    if (g_folder && intern && display_string && format == 32 && mode == PropModeReplace && count >= 0 &&
        property == intern(display, "_NET_WORKAREA", True)) {
        const std::lock_guard<std::mutex> lock(g_lock);
        if (!g_let_go) {
            // Xlib takes 32-bit values as longs.
            const auto* values = reinterpret_cast<const long*>(data);
            g_held = {display_string(display), type, format, std::vector<long>(values, values + count)};
            if (!g_holding) {
                g_holding = true;
                std::thread(publish_once_let_go).detach();
                make("held");
            }
            return 1;
        }
    }
    return real(display, window, property, type, format, mode, data, count);
}
