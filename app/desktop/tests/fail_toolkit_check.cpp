// Preloaded into the window under test (LD_PRELOAD): as the window's main
// loop begins, a check of the toolkit's fails on its main thread (a
// wxWidgets assertion, "a check made to fail by the test") and the toolkit
// logs an error ("an error logged by the test"), as code inside the toolkit
// would, so that a test sees what the window makes of them.
//
// wxGTK's main loop is gtk_main(): its first call fails the check and logs
// the error, then runs the loop.
#include <atomic>
#include <dlfcn.h>

#include <wx/debug.h>
#include <wx/log.h>

namespace {

using main_fn = void (*)();

std::atomic<bool> g_failed{false};

} // namespace

extern "C" void gtk_main()
{
    static const auto real = reinterpret_cast<main_fn>(::dlsym(RTLD_NEXT, "gtk_main"));
    if (!g_failed.exchange(true)) {
        wxOnAssert("fail_toolkit_check.cpp", __LINE__, "gtk_main", "the test's check",
                   "a check made to fail by the test");
        wxLogError("an error logged by the test");
    }
    real();
}
