// Preloaded into the window under test (LD_PRELOAD): holds its main thread
// as its main loop begins, once the window is up and the files given on the
// command line are handed to it but not yet queued (they go in at the
// loop's first drain, which runs at idle time), until the test has sent
// the window what it is to meet first (a close request, a key).
//
// wxGTK's main loop is gtk_main(): its first call is held. The window's
// requests so far are sent to the X server first, so that the test sees
// the window shown. Once the test lets it go, a round trip to the X server
// puts what the test sent before into the window's queue of events; the
// toolkit hands on queued events before any idle work (its idle handling
// runs at a lower priority than the display's events).
//
// KV_HOLD_MAIN_LOOP names a folder of the test's: the file "held" is made
// there, and the loop begins once the file "go" is there.
//
// KV_HOLD_IDLE_CALL instead names a folder where, once the file "arm" is
// there, the main thread is held the next time it asks GLib for an idle
// call (g_idle_add_full; the toolkit asks for one to run what was posted to
// it, and the window asks the toolkit for each post to its main queue, a
// hand-over's included), as a main thread busy with something else for a
// while: the file "held" is made, and it goes on once the file "go" is
// there. Other threads are not held.
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

#include "app/desktop/tests/held_until_go.h"

namespace {

using main_fn = void (*)();
using display_fn = void* (*)();
using display_call_fn = void (*)(void*);

const char* const g_folder = std::getenv("KV_HOLD_MAIN_LOOP");
std::atomic<bool> g_held{false};
const char* const g_idle_folder = std::getenv("KV_HOLD_IDLE_CALL");
std::atomic<bool> g_idle_held{false};

using idle_add_fn = unsigned (*)(int, int (*)(void*), void*, void (*)(void*));

// Found in the program, which links GTK; the library itself is built
// without its headers.
void call_on_display(const char* name)
{
    const auto display = reinterpret_cast<display_fn>(::dlsym(RTLD_DEFAULT, "gdk_display_get_default"));
    const auto call = reinterpret_cast<display_call_fn>(::dlsym(RTLD_DEFAULT, name));
    if (void* d = display && call ? display() : nullptr)
        call(d);
}

void hold()
{
    call_on_display("gdk_display_flush");
    kv::desktop::testing::held_until_go(g_folder, "as the main loop begins");
    call_on_display("gdk_display_sync");
}

} // namespace

extern "C" void gtk_main()
{
    static const auto real = reinterpret_cast<main_fn>(::dlsym(RTLD_NEXT, "gtk_main"));
    if (g_folder && !g_held.exchange(true))
        hold();
    real();
}

extern "C" unsigned g_idle_add_full(int priority, int (*function)(void*), void* data, void (*notify)(void*))
{
    static const auto real = reinterpret_cast<idle_add_fn>(::dlsym(RTLD_NEXT, "g_idle_add_full"));
    if (g_idle_folder && !g_idle_held && ::syscall(SYS_gettid) == ::getpid() &&
        ::access((std::string(g_idle_folder) + "/arm").c_str(), F_OK) == 0 && !g_idle_held.exchange(true))
        kv::desktop::testing::held_until_go(g_idle_folder, "asking for an idle call");
    return real(priority, function, data, notify);
}
