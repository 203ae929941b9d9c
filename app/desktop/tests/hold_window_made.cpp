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
// KV_HOLD_WINDOW_AT moves the hold to a later moment of that window:
// - "area read": as its first read of the work area after it was named
//   returns (a dialog is realised before it is fitted to the area): the
//   read of one desktop's area (_NET_WORKAREA, 4 values), not the toolkit's
//   own of all desktops' areas. A change of the area while it is held comes
//   after the window's first read and before it has added its handler of
//   changes.
// - "map": as the toolkit asks for it to be mapped, before the request is
//   made: once it has placed itself in the work area it read and is about
//   to show, so that a panel mapped meanwhile changes the area between that
//   read and the manager's framing of the window.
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
using get_property_fn = int (*)(Display*, Window, Atom, long, long, Bool, Atom, Atom*, int*, unsigned long*,
                                unsigned long*, unsigned char**);
using map_fn = int (*)(Display*, Window);

enum class moment { made, area_read, map };

moment hold_moment()
{
    const char* at = std::getenv("KV_HOLD_WINDOW_AT");
    if (at && std::strcmp(at, "area read") == 0)
        return moment::area_read;
    if (at && std::strcmp(at, "map") == 0)
        return moment::map;
    return moment::made;
}

const char* const g_folder = std::getenv("KV_HOLD_WINDOW_MADE");
const char* const g_title = std::getenv("KV_HOLD_WINDOW_TITLE") ? std::getenv("KV_HOLD_WINDOW_TITLE") : "Kelvane";
const moment g_moment = hold_moment();
std::atomic<bool> g_held{false};
std::atomic<Window> g_named{None}; // the window given the title, once it has it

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
    if (!g_folder || g_held.load() || g_named.load() != None || !is_the_title(display, property, format, data, count))
        return result;
    g_named.store(w);
    if (g_moment == moment::made && !g_held.exchange(true))
        hold(display, "was made");
    return result;
}

extern "C" int XGetWindowProperty(Display* display, Window w, Atom property, long offset, long length, Bool del,
                                  Atom type, Atom* actual_type, int* actual_format, unsigned long* items,
                                  unsigned long* after, unsigned char** data)
{
    static const auto real = found<get_property_fn>("XGetWindowProperty");
    static const auto intern = found<intern_fn>("XInternAtom");
    const int result =
        real(display, w, property, offset, length, del, type, actual_type, actual_format, items, after, data);
    if (g_folder && g_moment == moment::area_read && g_named.load() != None && !g_held.load() && length == 4 &&
        intern && property == intern(display, "_NET_WORKAREA", True) && !g_held.exchange(true))
        hold(display, "first read the work area");
    return result;
}

extern "C" int XMapWindow(Display* display, Window w)
{
    static const auto real = found<map_fn>("XMapWindow");
    if (g_folder && g_moment == moment::map && w != None && g_named.load() == w && !g_held.exchange(true))
        hold(display, "was to be mapped");
    return real(display, w);
}
