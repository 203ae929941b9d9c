// Preloaded into the window under test (LD_PRELOAD): a check of the
// toolkit's fails on the window's main thread as its main loop begins, as
// one inside the toolkit would (wxWidgets' own assertion, with its message),
// so that a test sees what the window makes of it.
//
// wxGTK's main loop is gtk_main(): its first call fails the check, then runs
// the loop. The check's message is "a check made to fail by the test".
#include <atomic>
#include <dlfcn.h>

namespace {

using main_fn = void (*)();
// wxOnAssert(const char* file, int line, const char* func, const char* cond,
// const char* msg), found in the toolkit the program links; the library
// itself is built without its headers.
using assert_fn = void (*)(const char*, int, const char*, const char*, const char*);

std::atomic<bool> g_failed{false};

} // namespace

extern "C" void gtk_main()
{
    static const auto real = reinterpret_cast<main_fn>(::dlsym(RTLD_NEXT, "gtk_main"));
    static const auto fail = reinterpret_cast<assert_fn>(::dlsym(RTLD_DEFAULT, "_Z10wxOnAssertPKciS0_S0_S0_"));
    if (fail && !g_failed.exchange(true))
        fail("fail_toolkit_check.cpp", 1, "gtk_main", "the test's check", "a check made to fail by the test");
    real();
}
