// Linked only into the test variants of the programs (kelvane-test,
// kelvane-desktop-test), never into the programs that are installed: it
// stops every save at the point named by KELVANE_TEST_PAUSE_SAVE (created,
// writing, written or published), after printing "kelvane-test: save paused
// at <point>", so a test can kill the program there without timing. The
// save never goes on, unless KELVANE_TEST_RESUME_SAVE names a file: then it
// goes on once that file exists (a test can signal the program meanwhile).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unistd.h>

#include "dng/write_dng.h"

namespace {

const char* point_name(dng_save_point point)
{
    switch (point) {
    case dng_save_point::created:
        return "created";
    case dng_save_point::writing:
        return "writing";
    case dng_save_point::written:
        return "written";
    case dng_save_point::published:
        return "published";
    }
    return "";
}

void pause_at_the_named_point(dng_save_point point)
{
    const char* wanted = std::getenv("KELVANE_TEST_PAUSE_SAVE");
    if (!wanted || std::strcmp(wanted, point_name(point)) != 0)
        return;
    std::fprintf(stderr, "kelvane-test: save paused at %s\n", wanted);
    std::fflush(stderr);
    const char* resume = std::getenv("KELVANE_TEST_RESUME_SAVE");
    while (!resume || ::access(resume, F_OK) != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Installed before main runs; the program installs no observer of its own.
[[maybe_unused]] const bool installed = [] {
    set_dng_save_point_observer(&pause_at_the_named_point);
    return true;
}();

} // namespace
