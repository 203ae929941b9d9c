#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/command.h"

namespace fs = std::filesystem;

namespace {

// The program's arguments are read before the toolkit starts: help and bad
// arguments need no display.
TEST(DesktopProgram, HelpAndBadArgumentsNeedNoDisplay)
{
    const fs::path program = fs::path(KV_BUILD_ROOT) / "app/kelvane-desktop";
    if (!fs::exists(program))
        GTEST_SKIP() << "kelvane-desktop not built";
    struct row {
        const char* args;
        int status;
        const char* says;
    };
    const row rows[] = {
        {"--help", 0, "Usage: kelvane-desktop [--prefs FILE] [PATH...]"},
        {"-h", 0, "Usage: kelvane-desktop"},
        {"--bogus", 2, "unknown option --bogus"},
        {"--prefs", 2, "needs a file after --prefs"},
        {"--prefs=", 2, "unknown option --prefs="},
    };
    for (const row& r : rows) {
        const kv::test_support::command_result out = kv::test_support::run_command(
            "env -u DISPLAY -u WAYLAND_DISPLAY '" + program.string() + "' " + r.args + " 2>&1");
        EXPECT_EQ(out.status, r.status) << r.args;
        EXPECT_NE(out.out.find(r.says), std::string::npos) << r.args << ": " << out.out;
    }
}

} // namespace
