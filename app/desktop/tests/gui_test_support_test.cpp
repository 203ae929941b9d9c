#include "app/desktop/tests/gui_test_support.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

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
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("kv_gui_support_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "own");
        here = fs::current_path();
    }
    void TearDown() override
    {
        fs::current_path(here);
        fs::remove_all(dir);
    }

    fs::path dir;
    fs::path here;
};

// The screenshots a developer looks at stay in the working folder where the
// running user can write there; elsewhere they go to the test's own folder
// instead of failing or stopping the test.
TEST_F(GuiTestSupport, ScreenshotsGoWhereTheRunningUserCanWrite)
{
    enum class working { writable, removed, screenshots_is_a_file };
    struct row {
        const char* what;
        working folder;
        bool kept_there;
    };
    const row rows[] = {
        {"a working folder the user can write", working::writable, true},
        {"a working folder that was removed", working::removed, false},
        {"a file named screenshots in it", working::screenshots_is_a_file, false},
    };
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const fs::path work = dir / ("work" + std::to_string(++n));
        fs::create_directories(work);
        fs::current_path(work);
        if (r.folder == working::removed)
            fs::remove(work);
        if (r.folder == working::screenshots_is_a_file)
            std::ofstream(work / "screenshots") << "";
        const fs::path folder = screenshot_folder((dir / "own").string());
        fs::current_path(here);
        EXPECT_EQ(folder, r.kept_there ? work / "screenshots" : dir / "own" / "screenshots");
        EXPECT_TRUE(fs::is_directory(folder));
    }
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

} // namespace
