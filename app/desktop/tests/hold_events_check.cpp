// Preloaded into the window under test (LD_PRELOAD): holds its main thread
// inside the toolkit's check for pending events, with the lock of the
// toolkit's idle handling held, until the test has ended the X server, so
// that the window meets its lost display right there.
//
// wxGTK's wxApp::EventsPending, which an event loop's Pending() and
// YieldFor ask, holds the application's idle lock while it asks GTK whether
// events are pending (gtk_events_pending); a post from another thread
// through CallAfter takes that same lock (wxApp::WakeUpIdle). The idle
// handler (wxApp::DoIdle) asks GTK too, but without the lock: a call from
// there is not held.
//
// GTK reads the X connection in that check only when no event waits in its
// own queue or in Xlib's (XPending answers from Xlib's queue without
// reading): only such a call is held, and nothing reads the connection while
// it is held, so the check goes on to read it and meets the lost display.
//
// KV_HOLD_EVENTS_CHECK names a folder of the test's. Once the file "arm" is
// there, the first such call made from wxApp::EventsPending is held: the file
// "held" is made, and the call goes on to GTK once the file "go" is there.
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

// Found in the program, which links GTK and Xlib; the library itself is
// built without their headers.
template <typename Fn>
Fn found(void* handle, const char* name)
{
    return reinterpret_cast<Fn>(::dlsym(handle, name));
}

using pending_fn = int (*)();
using display_fn = void* (*)();
using peek_fn = void* (*)(void*);
using free_fn = void (*)(void*);
using xdisplay_fn = void* (*)(void*);
using queued_fn = int (*)(void*, int);

constexpr const char* locking_caller = "_ZN5wxApp13EventsPendingEv"; // wxApp::EventsPending()
constexpr int queued_already = 0;                                    // Xlib's QueuedAlready: no reading

const char* const g_folder = std::getenv("KV_HOLD_EVENTS_CHECK");
std::atomic<bool> g_held{false};

bool exists(const char* name)
{
    return ::access((std::string(g_folder) + "/" + name).c_str(), F_OK) == 0;
}

// Whether the code at `return_address` is inside `locking_caller`.
bool called_from_locking_caller(const void* return_address)
{
    Dl_info info;
    // One byte back: the call itself, should it be the caller's last.
    return ::dladdr(static_cast<const char*>(return_address) - 1, &info) != 0 && info.dli_sname &&
           std::strcmp(info.dli_sname, locking_caller) == 0;
}

// Whether neither GDK's queue nor Xlib's holds an event: the check then
// reads the X connection.
bool no_event_queued()
{
    static const auto display = found<display_fn>(RTLD_DEFAULT, "gdk_display_get_default");
    static const auto peek = found<peek_fn>(RTLD_DEFAULT, "gdk_display_peek_event");
    static const auto free_event = found<free_fn>(RTLD_DEFAULT, "gdk_event_free");
    static const auto xdisplay = found<xdisplay_fn>(RTLD_DEFAULT, "gdk_x11_display_get_xdisplay");
    static const auto queued = found<queued_fn>(RTLD_DEFAULT, "XEventsQueued");
    if (!display || !peek || !free_event || !xdisplay || !queued)
        return false;
    void* gdk = display();
    if (!gdk)
        return false;
    if (void* event = peek(gdk)) {
        free_event(event);
        return false;
    }
    return queued(xdisplay(gdk), queued_already) == 0;
}

} // namespace

extern "C" __attribute__((noinline)) int gtk_events_pending()
{
    static const auto real = found<pending_fn>(RTLD_NEXT, "gtk_events_pending");
    if (g_folder && !g_held && called_from_locking_caller(__builtin_return_address(0)) && exists("arm") &&
        no_event_queued()) {
        g_held = true;
        kv::desktop::testing::held_until_go(g_folder, "in wxApp::EventsPending");
    }
    return real();
}
