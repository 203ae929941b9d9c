/*
 * Tests the desktop-launch helpers: whether a display is available from the X11 and Wayland
 * variables, where the desktop program is found beside the console program, and which argument
 * list starts it. The middle test builds a temporary bin folder and changes the candidate file's
 * permissions between checks, so its expectations depend on their order.
 */
#include "app/desktop_launch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using namespace kv::app;

namespace {

TEST(DesktopLaunch, DisplayIsEitherVariableWithAValue)
{
    struct row {
        const char* x11;
        const char* wayland;
        bool available;
    };
    // A variable counts only when it has a non-empty value, so empty strings act like unset ones,
    // and either variable alone is enough.
    const row rows[] = {{nullptr, nullptr, false},
                        {"", "", false},
                        {":0", nullptr, true},
                        {nullptr, "wayland-0", true},
                        {"", "wayland-0", true}};
    for (const row& r : rows)
        EXPECT_EQ(display_available(r.x11, r.wayland), r.available) << (r.x11 ? r.x11 : "null");
}

TEST(DesktopLaunch, DesktopProgramOnlyBesideTheConsoleProgramAndOnlyWhenItRuns)
{
    const kv::test_support::temp_folder own_folder("kv_desktop_launch_");
    // An empty path means the temporary folder could not be made, so the test stops here.
    ASSERT_FALSE(own_folder.path().empty());
    const fs::path dir = own_folder.path();
    fs::create_directories(dir / "bin");
    const std::string console = (dir / "bin/kelvane").string();
    const std::string desktop = (dir / "bin" / desktop_program_name).string();

    EXPECT_EQ(desktop_program_beside(console), ""); // not there
    std::ofstream(desktop) << "#!/bin/sh\n";
    ::chmod(desktop.c_str(), 0644);
    // Mode 0644 sets no execute bit, so a file that exists is still rejected.
    EXPECT_EQ(desktop_program_beside(console), ""); // there, but cannot run
    ::chmod(desktop.c_str(), 0755);
    EXPECT_EQ(desktop_program_beside(console), desktop);
    // A relative or folder-less name is never resolved (no PATH look-up).
    EXPECT_EQ(desktop_program_beside("kelvane"), "");
    EXPECT_EQ(desktop_program_beside("bin/kelvane"), "");
    EXPECT_EQ(desktop_program_beside(""), "");
}

TEST(DesktopLaunch, TheConsolesPreferencesFileGoesAlong)
{
    // With an empty preferences path no --prefs option is added; otherwise the option and the path
    // follow the program.
    EXPECT_EQ(desktop_arguments("/x/kelvane-desktop", ""), (std::vector<std::string>{"/x/kelvane-desktop"}));
    EXPECT_EQ(desktop_arguments("/x/kelvane-desktop", "/p/prefs"),
              (std::vector<std::string>{"/x/kelvane-desktop", "--prefs", "/p/prefs"}));
}

} // namespace
