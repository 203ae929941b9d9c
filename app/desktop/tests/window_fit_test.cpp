// The main window fits small laptop screens: at its minimum size on a
// 1366x768 or 1280x720 screen nothing overlaps and nothing is cut off, and
// the settings pages scroll instead.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include <wx/notebook.h>
#include <wx/scrolwin.h>
#include <wx/statusbr.h>

#include "app/desktop/desktop_front_end.h"
#include "app/desktop/tests/gui_test_support.h"
#include "jobs/tests/runner_harness.h"

namespace fs = std::filesystem;
using namespace kv::desktop;
using kv::desktop::testing::settle;

namespace {

// The shown children of `parent` overlap none of their shown siblings and,
// unless the parent scrolls them or is the notebook (which places its page
// itself), lie inside its client area.
void expect_children_apart(wxWindow* parent, const std::string& where)
{
    std::vector<wxWindow*> shown;
    for (wxWindow* w : parent->GetChildren())
        if (w->IsShown() && !w->IsTopLevel() && !dynamic_cast<wxStatusBar*>(w))
            shown.push_back(w);
    const bool scrolls = dynamic_cast<wxScrolledWindow*>(parent) || dynamic_cast<wxNotebook*>(parent);
    const wxRect client(parent->GetClientSize());
    for (size_t i = 0; i < shown.size(); ++i) {
        const wxRect r = shown[i]->GetRect();
        EXPECT_GT(r.height, 0) << where << ": " << shown[i]->GetClassInfo()->GetClassName();
        if (!scrolls) {
            EXPECT_TRUE(client.Contains(r))
                << where << ": " << shown[i]->GetClassInfo()->GetClassName() << " at " << r.x << "," << r.y << " "
                << r.width << "x" << r.height << " outside " << client.width << "x" << client.height;
        }
        for (size_t j = i + 1; j < shown.size(); ++j)
            EXPECT_FALSE(r.Intersects(shown[j]->GetRect())) << where << ": " << shown[i]->GetClassInfo()->GetClassName()
                                                            << " and " << shown[j]->GetClassInfo()->GetClassName();
    }
}

class WindowFit : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string reason = kv::desktop::testing::gui_unavailable_reason();
        if (!reason.empty())
            GTEST_SKIP() << reason;
        dir = fs::temp_directory_path() / ("kv_window_fit_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    }
    void TearDown() override
    {
        if (front) {
            front->shut_down();
            settle();
            front.reset();
        }
        fs::remove_all(dir);
    }
    fs::path dir;
    kv::jobs::testing::runner_harness fakes;
    std::unique_ptr<desktop_front_end> front;
};

TEST_F(WindowFit, TheWindowFitsSmallScreensWithNothingOverlapping)
{
    desktop_config c;
    c.prefs_path = (dir / "prefs").string();
    c.resources = (fs::path(KV_BUILD_ROOT) / "share/kelvane").string();
    c.stages = &fakes.stages;
    c.power = &fakes.power;
    c.post_save_actions = [](const OstranaProcessingJob&, const wxString&, const wxString&) {};
    front = std::make_unique<desktop_front_end>(std::move(c));
    ASSERT_TRUE(front->launch());
    settle();
    OKVMainWindow& window = *front->main_window();
    OKVSettingsPanel& panel = *front->settings_panel();

    struct screen {
        int width, height; // the work area: a panel of the desktop takes a little
    };
    // A title bar of the window manager comes on top of the frame.
    constexpr int title_bar = 40;
    for (const screen s : {screen{1366, 768 - 32}, screen{1280, 720 - 32}}) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        panel.fit_screen_height(s.height);
        window.show_settings(true);
        const wxSize least = window.GetMinSize();
        EXPECT_LE(least.x, s.width);
        EXPECT_LE(least.y + title_bar, s.height);

        window.SetSize(least);
        settle();
        for (int tab = 0; tab < static_cast<int>(panel.tabs()->GetPageCount()); ++tab) {
            panel.tabs()->SetSelection(static_cast<size_t>(tab));
            settle();
            wxWindow* page = panel.tabs()->GetPage(static_cast<size_t>(tab));
            expect_children_apart(&window, "window");
            for (wxWindow* w = page; w && w != &window; w = w->GetParent())
                expect_children_apart(w, wxString(w->GetClassInfo()->GetClassName()).ToStdString());
            expect_children_apart(page, "page " + std::to_string(tab));
            // The page shows its top; what does not fit scrolls.
            EXPECT_GT(page->GetClientSize().y, 100);
        }
        // The status bar is on the screen, inside the window, under its content.
        const wxRect bar = window.GetStatusBar()->GetScreenRect();
        EXPECT_TRUE(window.GetScreenRect().Contains(bar));
        EXPECT_FALSE(bar.Intersects(window.settings_area()->GetParent()->GetScreenRect()));
    }
    // The largest page scrolls on the smallest screen.
    auto* dng = dynamic_cast<wxScrolledWindow*>(panel.tabs()->GetPage(1));
    ASSERT_NE(dng, nullptr);
    EXPECT_GT(dng->GetVirtualSize().y, dng->GetClientSize().y);
}

} // namespace
