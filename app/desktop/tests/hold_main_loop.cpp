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
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "app/desktop/tests/held_until_go.h"

namespace {

using main_fn = void (*)();
using display_fn = void* (*)();
using display_call_fn = void (*)(void*);

const char* const g_folder = std::getenv("KV_HOLD_MAIN_LOOP");
std::atomic<bool> g_held{false};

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
