// Preloaded into the window under test (LD_PRELOAD): holds its main thread
// the moment one of its windows exists on the X server, named, and before
// anything else is asked of the window, until the test has done what is to
// come then (a panel mapped, the work area changed by it).
//
// The toolkit makes the X window as it realises a window and names it at
// once (_NET_WM_NAME): the first window given the title KV_HOLD_WINDOW_TITLE
// names ("Kelvane", the main window's, when it is not set) is held, after
// the name has reached the X server, so that the test sees the window there.
//
// With KV_HOLD_WINDOW_AT set to "map", the window is held instead as the
// toolkit asks for it to be mapped, before the request is made: once it has
// placed itself in the work area it read and is about to show, so that a
// panel mapped meanwhile changes the area between that read and the
// manager's framing of the window.
//
// KV_HOLD_WINDOW_MADE names a folder of the test's: the file "held" is made
// there, and the window goes on once the file "go" is there.
#include <X11/Xlib.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "app/desktop/tests/held_until_go.h"

namespace {

using change_fn = int (*)(Display*, Window, Atom, Atom, int, int, const unsigned char*, int);
using intern_fn = Atom (*)(Display*, const char*, Bool);
using flush_fn = int (*)(Display*);
using map_fn = int (*)(Display*, Window);

const char* const g_folder = std::getenv("KV_HOLD_WINDOW_MADE");
const char* const g_title = std::getenv("KV_HOLD_WINDOW_TITLE") ? std::getenv("KV_HOLD_WINDOW_TITLE") : "Kelvane";
const bool g_at_map = std::getenv("KV_HOLD_WINDOW_AT") && std::strcmp(std::getenv("KV_HOLD_WINDOW_AT"), "map") == 0;
std::atomic<bool> g_held{false};
std::atomic<Window> g_named{None}; // the window given the title, held at its map

// Found in the program, which links Xlib; the library itself links nothing.
template <typename Fn>
Fn found(const char* name)
{
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

bool is_the_title(Display* display, Atom property, int format, const unsigned char* data, int count)
{
    static const auto intern = found<intern_fn>("XInternAtom");
    if (format != 8 || count != static_cast<int>(std::strlen(g_title)) || !data ||
        std::memcmp(data, g_title, std::strlen(g_title)) != 0 || !intern)
        return false;
    return property == intern(display, "_NET_WM_NAME", True);
}

void hold(Display* display, const char* when)
{
    static const auto flush = found<flush_fn>("XFlush");
    if (flush)
        flush(display);
    kv::desktop::testing::held_until_go(g_folder, std::string("as the window ") + g_title + " " + when);
}

} // namespace

extern "C" int XChangeProperty(Display* display, Window w, Atom property, Atom type, int format, int mode,
                               const unsigned char* data, int count)
{
    static const auto real = found<change_fn>("XChangeProperty");
    const int result = real(display, w, property, type, format, mode, data, count);
    if (!g_folder || g_held.load() || !is_the_title(display, property, format, data, count))
        return result;
    if (g_at_map)
        g_named.store(w);
    else if (!g_held.exchange(true))
        hold(display, "was made");
    return result;
}

extern "C" int XMapWindow(Display* display, Window w)
{
    static const auto real = found<map_fn>("XMapWindow");
    if (g_folder && g_at_map && w != None && g_named.load() == w && !g_held.exchange(true))
        hold(display, "was to be mapped");
    return real(display, w);
}
