#include "app/desktop/tests/gui_test_support.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include <wx/frame.h>
#include <wx/modalhook.h>

namespace fs = std::filesystem;
using kv::desktop::testing::screenshot_folder;

namespace {

class GuiTestSupport : public ::testing::Test {
protected:
    kv::test_support::temp_folder own_folder{"kv_gui_support_"};
    const fs::path dir = own_folder.path();
};

// A test's screenshots go to its own folder, never the build tree; a
// developer's KV_SCREENSHOTS folder is used where it can be written, and a
// bad one falls back to the test's own folder instead of failing the test.
TEST_F(GuiTestSupport, ScreenshotsGoToTheTestsFolderOrTheOneTheDeveloperNames)
{
    enum class asked { nothing, empty, writable_folder, missing_folder, a_file };
    struct row {
        const char* what;
        asked folder;
        bool kept_there;
    };
    const row rows[] = {
        {"KV_SCREENSHOTS unset", asked::nothing, false},
        {"KV_SCREENSHOTS empty", asked::empty, false},
        {"a folder the user can write", asked::writable_folder, true},
        {"a folder not made yet", asked::missing_folder, true},
        {"a file, not a folder", asked::a_file, false},
    };
    const char* before = std::getenv("KV_SCREENSHOTS");
    const std::string kept_before = before ? before : "";
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const fs::path named = dir / ("named" + std::to_string(++n));
        if (r.folder == asked::writable_folder)
            fs::create_directories(named);
        if (r.folder == asked::a_file)
            std::ofstream(named) << "";
        if (r.folder == asked::nothing)
            ::unsetenv("KV_SCREENSHOTS");
        else
            ::setenv("KV_SCREENSHOTS", r.folder == asked::empty ? "" : named.c_str(), 1);
        const fs::path folder = screenshot_folder((dir / "own").string());
        EXPECT_EQ(folder, r.kept_there ? named : dir / "own" / "screenshots");
        EXPECT_TRUE(fs::is_directory(folder));
    }
    if (before)
        ::setenv("KV_SCREENSHOTS", kept_before.c_str(), 1);
    else
        ::unsetenv("KV_SCREENSHOTS");
}

// A screenshot that cannot be saved fails the test; the toolkit's complaint
// opens no dialog that nobody would answer (the test would wait for ever).
TEST_F(GuiTestSupport, AScreenshotThatCannotBeSavedFailsTheTestAndOpensNoDialog)
{
    const std::string reason = kv::desktop::testing::gui_unavailable_reason();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    // Counts the modal dialogs the toolkit would show, and shows none.
    struct refusing_hook : wxModalDialogHook {
        int Enter(wxDialog*) override
        {
            ++shown;
            return wxID_CANCEL;
        }
        void Exit(wxDialog*) override { }
        int shown = 0;
    } hook;
    hook.Register();
    auto* window = new wxFrame(nullptr, wxID_ANY, "Shot", wxPoint(50, 50), wxSize(300, 200));
    window->Show();
    kv::desktop::testing::settle();
    const std::string path = (dir / "missing" / "shot.png").string();
    EXPECT_NONFATAL_FAILURE(kv::desktop::testing::screenshot(window, path), "could not be saved");
    window->Destroy();
    kv::desktop::testing::settle(); // the toolkit shows what it logged while idle
    hook.Unregister();
    EXPECT_EQ(hook.shown, 0);
}

// An X server that does not report its display in time is ended and gives
// the reason, failing nothing: a fixture skips its test with that reason,
// which GoogleTest would ignore after a failure and run the test's body
// without a display.
TEST_F(GuiTestSupport, AnXServerThatNeverReportsItsDisplayGivesAReasonNotAFailure)
{
    using namespace std::chrono_literals;
    // Holds the descriptor it is to report on open and writes nothing there.
    const fs::path silent = dir / "silent_server";
    std::ofstream(silent) << "#!/bin/sh\nexec sleep 1000\n";
    fs::permissions(silent, fs::perms::owner_all);
    ::testing::TestPartResultArray results;
    kv::desktop::testing::x_server server;
    {
        const ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        server = kv::desktop::testing::start_x_server(kv::desktop::testing::default_screen, silent.string(), 200ms);
    }
    EXPECT_EQ(results.size(), 0) << (results.size() > 0 ? results.GetTestPartResult(0).message() : "");
    EXPECT_TRUE(server.display.empty()) << server.display;
    EXPECT_EQ(server.pid, -1);
    EXPECT_NE(server.reason.find("Xvfb, reporting its display did not write \"\n\" within 0.2 s"), std::string::npos)
        << server.reason;
}

} // namespace
