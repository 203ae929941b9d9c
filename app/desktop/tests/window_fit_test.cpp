// The main window fits small laptop screens: at its minimum size on a
// 1366x768 or 1280x720 screen nothing overlaps and nothing is cut off, and
// the settings pages scroll instead. The windows beside it (the log, the
// acknowledgements) lie on the screen where they are placed, framed by the
// window managers of small desktops, at one or two screen pixels to the
// toolkit's pixel, and move beside the main window once a window manager
// that comes up late has framed it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/filename.h>
#include <wx/filesys.h>
#include <wx/notebook.h>
#include <wx/scrolwin.h>
#include <wx/statusbr.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/utils.h>
#include <wx/weakref.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "app/desktop/desktop_front_end.h"
#include "app/desktop/menus.h"
#include "app/desktop/tests/gui_test_support.h"
#include "app/desktop/toolkit_glue.h"
#include "app/desktop/window_placing.h"
#include "app/desktop/window_rules.h"
#include "jobs/tests/runner_harness.h"
#include "tests/support/command.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_home.h"
#include "tests/support/tied_program.h"
#include "tests/support/waits.h"
#include "tools/rafwriter/raf_writer.h"

#include <X11/Xlib.h>

namespace fs = std::filesystem;
using namespace kv::desktop;
using kv::desktop::testing::mapped_frame;
using kv::desktop::testing::pump_until;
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
    // Why the windows cannot run as the test wants them; empty when they can.
    virtual std::string unavailable() const { return kv::desktop::testing::gui_unavailable_reason(); }
    void SetUp() override
    {
        const std::string reason = unavailable();
        if (!reason.empty())
            GTEST_SKIP() << reason;
        ASSERT_FALSE(dir.empty()) << "no temporary folder";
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
    }
    // The front end on fake stages; `settled`: once its windows have had
    // their events.
    desktop_front_end& start(bool settled = true)
    {
        desktop_config c;
        c.prefs_path = (dir / "prefs").string();
        c.resources = (fs::path(KV_BUILD_ROOT) / "share/kelvane").string();
        c.stages = &fakes.stages;
        c.power = &fakes.power;
        c.post_save_actions = [](const OstranaProcessingJob&, const wxString&, const wxString&, const dng_saved_file&) {
            return std::vector<std::string>();
        };
        front = std::make_unique<desktop_front_end>(std::move(c));
        EXPECT_TRUE(front->launch());
        if (settled)
            settle();
        return *front;
    }
    void close_window()
    {
        front->shut_down();
        settle();
        front.reset();
    }
    const kv::test_support::temp_folder own_folder{"kv_window_fit_"};
    const fs::path dir{own_folder.path()};
    kv::jobs::testing::runner_harness fakes;
    std::unique_ptr<desktop_front_end> front;
};

// A small laptop's screen less its desktop's panel, where no window
// manager runs: the window counts a title bar as it guesses one. On the
// smallest the pages scroll.
struct small_screen {
    wxSize size;
    bool smallest;
};

class SmallScreen : public WindowFit, public ::testing::WithParamInterface<small_screen> {
protected:
    std::string unavailable() const override
    {
        return kv::desktop::testing::gui_unavailable_reason("", 1, GetParam().size);
    }
};

TEST_P(SmallScreen, TheWindowFitsSmallScreensWithNothingOverlapping)
{
    start();
    OKVMainWindow& window = *front->main_window();
    OKVSettingsPanel& panel = *front->settings_panel();
    const wxSize s = GetParam().size;
    // A title bar of the window manager comes on top of the frame.
    constexpr int title_bar = 40;
    window.show_settings(true);
    const wxSize least = window.GetMinSize();
    EXPECT_LE(least.x, s.x);
    EXPECT_LE(least.y + title_bar, s.y);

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
    // The largest page scrolls on the smallest screen.
    if (GetParam().smallest) {
        auto* dng = dynamic_cast<wxScrolledWindow*>(panel.tabs()->GetPage(1));
        ASSERT_NE(dng, nullptr);
        EXPECT_GT(dng->GetVirtualSize().y, dng->GetClientSize().y);
    }
}

INSTANTIATE_TEST_SUITE_P(Screens, SmallScreen,
                         ::testing::Values(small_screen{{1366, 768 - 32}, false}, small_screen{{1280, 720 - 32}, false},
                                           small_screen{{1024, 600 - 32}, true}),
                         [](const ::testing::TestParamInfo<small_screen>& s) {
                             return std::to_string(s.param.size.x) + "x" + std::to_string(s.param.size.y);
                         });

} // namespace

namespace {

// A desktop: its window manager, how many screen pixels make one of the
// toolkit's (GDK_SCALE), and its screen in screen pixels.
struct desktop {
    const char* manager;
    int scale;
    wxSize screen;
};

void PrintTo(const desktop& d, std::ostream* os)
{
    *os << (d.manager[0] ? d.manager : "no manager") << " at scale " << d.scale << " on " << d.screen.x << "x"
        << d.screen.y;
}

// "openbox_1366x768_scale2": a name for the desktop's tests and screenshots
// ("no_manager_..." where none runs).
std::string name_of(const desktop& d)
{
    return std::string(d.manager[0] ? d.manager : "no_manager") + "_" + std::to_string(d.screen.x) + "x" +
           std::to_string(d.screen.y) + "_scale" + std::to_string(d.scale);
}

std::string at(const wxRect& r)
{
    return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
           std::to_string(r.height);
}

class WindowPlacement : public WindowFit, public ::testing::WithParamInterface<desktop> {
protected:
    // Under the window manager from the start, or without one (it comes
    // later, started by the test).
    virtual bool manager_from_the_start() const { return true; }
    std::string unavailable() const override
    {
        return kv::desktop::testing::gui_unavailable_reason(manager_from_the_start() ? GetParam().manager : "",
                                                            GetParam().scale, GetParam().screen);
    }
    void TearDown() override
    {
        WindowFit::TearDown();
        kv::desktop::testing::stop_window_manager(late_manager);
    }
    // A rectangle of the toolkit's pixels in screen pixels.
    static wxRect on_screen(const wxRect& r)
    {
        const int s = GetParam().scale;
        return {r.x * s, r.y * s, r.width * s, r.height * s};
    }
    // The screen's work area in screen pixels: as the window manager
    // publishes it now (the toolkit keeps an older answer for seconds).
    static wxRect work_area()
    {
        const wxRect published = kv::desktop::testing::published_work_area();
        return published.IsEmpty() ? on_screen(wxDisplay(0u).GetGeometry()) : published;
    }
    // The same in the toolkit's pixels, rounded inwards.
    static wxRect work_area_inside()
    {
        const wxRect a = work_area();
        const int s = GetParam().scale;
        const int left = (a.x + s - 1) / s, top = (a.y + s - 1) / s;
        return {left, top, (a.x + a.width) / s - left, (a.y + a.height) / s - top};
    }
    // A rectangle of screen pixels in the toolkit's, rounded outwards.
    static wxRect in_toolkit_pixels(const wxRect& r)
    {
        const int s = GetParam().scale;
        auto down = [s](int v) { return v >= 0 ? v / s : -((-v + s - 1) / s); }; // a frame may start off the screen
        const int left = down(r.x), top = down(r.y);
        return {left, top, -down(-(r.x + r.width)) - left, -down(-(r.y + r.height)) - top};
    }
    // The main window as framed, and of it what stays in view: its title
    // and menus down to its status row.
    wxRect main_frame() const { return in_toolkit_pixels(mapped_frame("Kelvane")); }
    wxRect kept_in_view() const
    {
        wxRect kept = main_frame();
        kept.SetBottom(std::min(kept.GetBottom(), front->main_window()->kept_in_view().GetBottom()));
        return kept;
    }
    // Where a window beside the main window belongs while `others` are up
    // (its size as made, before it was first shown).
    wxRect beside_main(wxFrame* window, const wxSize& size, const std::vector<wxRect>& others = {}) const
    {
        return beside_window(main_frame(), kept_in_view(), size, window->FromDIP(wxSize(280, 160)), work_area_inside(),
                             window->FromDIP(8), others);
    }
    // A window's frame, as the X server shows it, lies inside its place
    // (in screen pixels), and fills it give or take the window manager's
    // border (which it may count either side of the place asked for) and
    // the part of a toolkit's pixel the window cannot be made smaller by.
    static bool fills(const wxRect& frame, const wxRect& place)
    {
        const int slack = window_placement::slack * GetParam().scale;
        return place.Contains(frame) && frame.width > place.width - slack && frame.height > place.height - slack;
    }
    // Waits until the window titled `title`, `window`, is framed in `place`
    // (the toolkit's pixels), the main window framed too; false when that
    // never comes.
    // Each frame it had meanwhile, once framed, is added to `seen` when
    // given, and the frames of the next moments too.
    bool framed_in(const std::string& title, const wxWindow& window, const wxRect& place,
                   std::vector<wxRect>* seen = nullptr) const
    {
        auto look = [&] {
            const wxRect frame = mapped_frame(title);
            if (seen && framed(title, window) && (seen->empty() || seen->back() != frame))
                seen->push_back(frame);
            return frame;
        };
        const bool in =
            pump_until([&] { return main_framed() && framed(title, window) && fills(look(), on_screen(place)); }, 30);
        if (seen)
            for (int i = 0; i < 20; ++i) {
                settle();
                look();
            }
        return in;
    }
    // Whether the window manager has framed the window titled `title`,
    // `window`: until it has, the window shows on its own, where it was.
    static bool framed(const std::string& title, const wxWindow& window)
    {
        const wxRect frame = mapped_frame(title), inside = on_screen(window.GetClientRect());
        return !frame.IsEmpty() && frame.height > inside.height;
    }
    bool main_framed() const { return framed("Kelvane", *front->main_window()); }
    // The log and the acknowledgements (those up) cover neither each other
    // nor what the main window keeps in view, and lie in the work area.
    void expect_on_screen_and_apart(const std::vector<std::string>& titles) const
    {
        const wxRect kept = on_screen(kept_in_view()), area = work_area();
        std::vector<wxRect> frames;
        for (const std::string& title : titles) {
            const wxRect frame = mapped_frame(title);
            EXPECT_TRUE(area.Contains(frame)) << title << " at " << at(frame) << " outside " << at(area);
            EXPECT_FALSE(frame.Intersects(kept)) << title << " at " << at(frame) << " over " << at(kept);
            for (const wxRect& other : frames)
                EXPECT_FALSE(frame.Intersects(other)) << title << " at " << at(frame) << " over " << at(other);
            frames.push_back(frame);
        }
    }
    enum class opened { by_error, by_menu };
    // Starts the front end and opens its log at once, as an error at
    // start-up or the menu does: the log's size as made.
    wxSize start_with_the_log(opened how)
    {
        desktop_front_end& f = start(false);
        const wxSize size = f.log_window()->GetSize();
        if (how == opened::by_error)
            f.log_window()->show_window(true, false);
        else
            f.menu_chosen(menu_show_log);
        return size;
    }
    kv::desktop::testing::window_manager late_manager;
};

// The log, then the acknowledgements beside it, each framed where it was
// placed and on the screen, its frame included, whether the main window is
// at the screen's left edge, in its middle or maximised.
TEST_P(WindowPlacement, TheLogAndAcknowledgementsAreFramedWhereTheyArePlaced)
{
    enum class main_at { left, centred, maximised };
    for (const main_at where : {main_at::left, main_at::centred, main_at::maximised}) {
        const char* const names[] = {"left edge", "centred", "maximised"};
        SCOPED_TRACE(names[static_cast<int>(where)]);
        desktop_front_end& f = start();
        OKVMainWindow* main = f.main_window();
        const wxRect area = work_area_inside();
        if (where == main_at::maximised) {
            main->Maximize();
            ASSERT_TRUE(pump_until(
                [&] {
                    const wxRect frame = mapped_frame("Kelvane");
                    return main->IsMaximized() && main_framed() && frame.Intersect(on_screen(area)) == on_screen(area);
                },
                30))
                << at(mapped_frame("Kelvane"));
        } else {
            const wxRect to = where == main_at::left ? wxRect(area.GetPosition(), main->GetSize())
                                                     : wxRect(main->GetSize()).CentreIn(area);
            main->Move(to.GetPosition());
            ASSERT_TRUE(pump_until(
                [&] {
                    const wxRect frame = mapped_frame("Kelvane");
                    return main_framed() && std::abs(frame.x - to.x * GetParam().scale) <= 2 * GetParam().scale &&
                           std::abs(frame.y - to.y * GetParam().scale) <= 2 * GetParam().scale &&
                           main->GetScreenRect().GetPosition() == to.GetPosition();
                },
                30))
                << at(mapped_frame("Kelvane"));
        }
        settle();
        const wxRect log = beside_main(f.log_window(), f.log_window()->GetSize());
        f.menu_chosen(menu_show_log);
        std::vector<wxRect> seen;
        EXPECT_TRUE(framed_in("Log", *f.log_window(), log, &seen))
            << at(mapped_frame("Log")) << " instead of " << at(on_screen(log));
        // Framed at once as placed, no frame of another size first, where
        // the manager tells the frame it will put round a window (openbox
        // and icewm do; fluxbox leaves it to be guessed, from the main
        // window's, which a maximised window has no sides of).
        if (std::string(GetParam().manager) != "fluxbox") {
            EXPECT_EQ(seen.size(), 1u) << seen.size() << " frames, the first "
                                       << (seen.empty() ? "none" : at(seen.front()));
        }
        const wxRect ack = beside_main(f.ack_window(), f.ack_window()->GetSize(), {log});
        f.menu_chosen(menu_acknowledgements);
        EXPECT_TRUE(framed_in("Acknowledgements", *f.ack_window(), ack))
            << at(mapped_frame("Acknowledgements")) << " instead of " << at(on_screen(ack));
        settle();
        expect_on_screen_and_apart({"Log", "Acknowledgements"});
        close_window();
    }
}

INSTANTIATE_TEST_SUITE_P(Desktops, WindowPlacement,
                         ::testing::Values(desktop{"openbox", 1, {1366, 768}}, desktop{"fluxbox", 1, {1366, 768}},
                                           desktop{"icewm", 1, {1366, 768}}, desktop{"openbox", 2, {1920, 1080}},
                                           desktop{"fluxbox", 2, {1920, 1080}}, desktop{"icewm", 2, {1920, 1080}}),
                         [](const ::testing::TestParamInfo<desktop>& d) {
                             return std::string(d.param.manager) + "_scale" + std::to_string(d.param.scale);
                         });

// The window manager comes up after the windows showed (a session that
// starts the program before its manager): the log, shown before the main
// window was framed, moves beside the framed main window, clear of its
// status row, on a wide screen and on a tall one.
class LateWindowManager : public WindowPlacement {
protected:
    bool manager_from_the_start() const override { return false; }
};

TEST_P(LateWindowManager, TheLogFollowsTheMainWindowsFrame)
{
    for (const opened how : {opened::by_error, opened::by_menu}) {
        SCOPED_TRACE(how == opened::by_error ? "opened by an error" : "opened by the menu");
        const wxSize size = start_with_the_log(how);
        desktop_front_end& f = *front;
        ASSERT_TRUE(pump_until([] { return !mapped_frame("Log").IsEmpty(); }, 30));
        late_manager = kv::desktop::testing::start_window_manager(std::getenv("DISPLAY"), GetParam().manager);
        if (late_manager.pid < 0)
            GTEST_SKIP() << late_manager.reason;
        wxRect log;
        EXPECT_TRUE(pump_until(
            [&] {
                log = beside_main(f.log_window(), size);
                return main_framed() && framed("Log", *f.log_window()) && fills(mapped_frame("Log"), on_screen(log));
            },
            30))
            << at(mapped_frame("Log")) << " instead of " << at(on_screen(log));
        settle();
        expect_on_screen_and_apart({"Log"});
        // The main window, shown before the manager published the work
        // area, lies in it too (its title bar on the screen where it is
        // larger than the area).
        EXPECT_TRUE(
            pump_until([&] { return lies_in(main_frame(), work_area_inside(), f.main_window()->GetMinSize()); }, 30))
            << at(mapped_frame("Kelvane")) << " outside " << at(work_area());
        close_window();
        kv::desktop::testing::stop_window_manager(late_manager);
    }
}

INSTANTIATE_TEST_SUITE_P(Desktops, LateWindowManager,
                         ::testing::Values(desktop{"openbox", 1, {1366, 768}}, desktop{"fluxbox", 1, {1366, 768}},
                                           desktop{"icewm", 1, {1366, 768}}, desktop{"openbox", 1, {1080, 1920}},
                                           desktop{"fluxbox", 1, {1080, 1920}}, desktop{"icewm", 1, {1080, 1920}},
                                           desktop{"openbox", 2, {1920, 1080}}, desktop{"fluxbox", 2, {1920, 1080}},
                                           desktop{"icewm", 2, {1920, 1080}}),
                         [](const ::testing::TestParamInfo<desktop>& d) { return name_of(d.param); });

// A window manager that publishes its work area only after it framed the
// main window (icewm puts a frame taller than the area it keeps with its top
// border above the screen, then on the area's edge when the window is given
// its place again): the main window, placed on the whole screen while no
// area was published, lies in the area once it comes, under each manager.
// The manager's first publication is held (kv_late_work_area) until the
// window is framed.
class LateWorkArea : public LateWindowManager { };

TEST_P(LateWorkArea, TheMainWindowLiesInTheAreaTheManagerPublishesLate)
{
    const fs::path held = dir / "late_area";
    fs::create_directories(held);
    late_manager = kv::desktop::testing::start_window_manager(
        std::getenv("DISPLAY"), GetParam().manager,
        {{"LD_PRELOAD", KV_LATE_WORK_AREA}, {"KV_LATE_WORK_AREA", held.string()}});
    if (late_manager.pid < 0)
        GTEST_SKIP() << late_manager.reason;
    ASSERT_TRUE(pump_until([&] { return fs::exists(held / "held"); }, 60)) << "the manager published no work area";
    desktop_front_end& f = start();
    OKVMainWindow& main = *f.main_window();
    ASSERT_TRUE(kv::desktop::testing::published_work_area().IsEmpty());
    // Framed, and the frame taken in by the toolkit: the window has looked
    // at where the manager put it before the area comes.
    ASSERT_TRUE(pump_until(
        [&] {
            const toolkit::shown_window s = toolkit::shown(main);
            return main_framed() && s.framed && toolkit::toolkit_knows(main, s.extents);
        },
        30))
        << at(mapped_frame("Kelvane"));
    settle();
    // Framed partly off the screen (icewm puts its top border above it), the
    // window is given its place again, and the manager answers that too
    // before the area comes.
    const wxRect first = mapped_frame("Kelvane");
    if (!on_screen(wxDisplay(0u).GetGeometry()).Contains(first)) {
        EXPECT_TRUE(pump_until([&] { return mapped_frame("Kelvane") != first; }, 30)) << at(first);
        settle();
    }
    std::ofstream(held / "go").close();
    ASSERT_TRUE(pump_until([] { return !kv::desktop::testing::published_work_area().IsEmpty(); }, 30));
    EXPECT_TRUE(pump_until(
        [&] {
            return main_framed() && work_area().Contains(mapped_frame("Kelvane")) &&
                   main.GetMinSize().y <= work_area_inside().height;
        },
        30))
        << at(mapped_frame("Kelvane")) << " outside " << at(work_area()) << ", least height " << main.GetMinSize().y;
}

INSTANTIATE_TEST_SUITE_P(Desktops, LateWorkArea,
                         ::testing::Values(desktop{"openbox", 1, {1366, 768}}, desktop{"fluxbox", 1, {1366, 768}},
                                           desktop{"icewm", 1, {1366, 768}}, desktop{"icewm", 2, {1366, 768}}),
                         [](const ::testing::TestParamInfo<desktop>& d) { return name_of(d.param); });

// Shown again after it was hidden, the log fits the screen as it is then:
// hidden before any window manager ran, it is framed once one comes up and
// lies in the work area the manager publishes, not past its edge.
TEST_P(LateWindowManager, TheLogShownAgainFitsTheScreenAsItIsThen)
{
    desktop_front_end& f = start(false);
    f.menu_chosen(menu_show_log);
    ASSERT_TRUE(pump_until([] { return !mapped_frame("Log").IsEmpty(); }, 30));
    f.menu_chosen(menu_show_log);
    ASSERT_TRUE(pump_until([] { return mapped_frame("Log").IsEmpty(); }, 30));
    late_manager = kv::desktop::testing::start_window_manager(std::getenv("DISPLAY"), GetParam().manager);
    if (late_manager.pid < 0)
        GTEST_SKIP() << late_manager.reason;
    ASSERT_TRUE(pump_until([&] { return main_framed(); }, 30));
    f.menu_chosen(menu_show_log);
    EXPECT_TRUE(
        pump_until([&] { return framed("Log", *f.log_window()) && work_area().Contains(mapped_frame("Log")); }, 30))
        << at(mapped_frame("Log")) << " outside " << at(work_area());
    settle();
    EXPECT_TRUE(work_area().Contains(mapped_frame("Log"))) << at(mapped_frame("Log")) << " outside " << at(work_area());
}

// The least size GTK lets `window` have (its inside, in the toolkit's
// pixels): a dialog of GTK's own, whose contents decide it, included.
wxSize least_inside(const wxWindow& window)
{
    struct requisition {
        int width, height;
    };
    static const auto preferred = reinterpret_cast<void (*)(void*, requisition*, requisition*)>(
        ::dlsym(RTLD_DEFAULT, "gtk_widget_get_preferred_size"));
    requisition least{0, 0};
    if (preferred && window.GetHandle())
        preferred(window.GetHandle(), &least, nullptr);
    return {least.width, least.height};
}

// The inside GTK gives `window` now, in the toolkit's pixels.
wxSize inside_now(const wxWindow& window)
{
    static const auto get_size =
        reinterpret_cast<void (*)(void*, int*, int*)>(::dlsym(RTLD_DEFAULT, "gtk_window_get_size"));
    int width = 0, height = 0;
    if (get_size && window.GetHandle())
        get_size(window.GetHandle(), &width, &height);
    return {width, height};
}

// A dialog as the X server showed it while it was up: each frame it had,
// in order, the first as it was first mapped; and the least frame GTK
// allows it, in screen pixels.
struct dialog_seen {
    std::vector<wxRect> frames;
    wxSize least;
    bool settled = false;
    wxRect last() const { return frames.empty() ? wxRect() : frames.back(); }
};

std::string history(const dialog_seen& seen)
{
    std::string out;
    for (const wxRect& f : seen.frames)
        out += (out.empty() ? "" : ", then ") + at(f);
    return out.empty() ? "never mapped" : out;
}

// Opens a modal dialog by `open` and looks at it every 20 ms with `look`
// while its own loop runs; a second after what `look` sees last changed
// (an empty rectangle: not shown yet), `ending` is told of the dialog and
// it is ended (a minute ends a dialog that never settles). What `look` saw,
// each change in order, and whether it settled.
struct watched {
    std::vector<wxRect> seen;
    bool settled = false;
};
watched watch_until_settled(const std::function<void()>& open, const std::function<wxRect(wxDialog&)>& look,
                            const std::function<void(wxDialog&, bool settled)>& ending)
{
    watched w;
    auto changed = std::chrono::steady_clock::now();
    const auto deadline = changed + std::chrono::seconds(60);
    bool ended = false;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        const std::vector<wxDialog*> up = kv::desktop::testing::modal_dialogs_up();
        if (ended || up.empty())
            return;
        const auto now = std::chrono::steady_clock::now();
        const wxRect r = look(*up.back());
        if (!r.IsEmpty() && (w.seen.empty() || w.seen.back() != r)) {
            w.seen.push_back(r);
            changed = now;
        }
        w.settled = !w.seen.empty() && now - changed >= std::chrono::seconds(1);
        if (w.settled || now > deadline) {
            ending(*up.back(), w.settled);
            ended = true;
            up.back()->EndModal(wxID_CANCEL);
        }
    });
    timer.Start(20);
    open();
    timer.Stop();
    EXPECT_TRUE(ended);
    return w;
}

// Every dialog the program opens (the open panels of GTK's own, the
// settings panel's folder and application choosers, an alert) lies in the
// work area of the screen, under the window managers of small desktops, at
// one and two screen pixels to the toolkit's, as it finally shows, whatever
// size GTK gives it after its first show, and whatever the folder names on
// its path. Some managers leave a window larger than the screen where it
// asked to be.
class DialogPlacement : public WindowPlacement {
protected:
    // Opens a dialog titled `title` by `open` and looks at its frame every
    // 20 ms while its own loop runs; a second after the frame last changed,
    // the dialog is ended (a minute ends a dialog that never settles).
    dialog_seen watch(const std::string& title, const std::function<void()>& open, const std::string& shot)
    {
        dialog_seen seen;
        const watched w = watch_until_settled(
            open, [&](wxDialog&) { return mapped_frame(title); },
            [&](wxDialog& dialog, bool settled) {
                const int s = GetParam().scale;
                const wxRect frame = mapped_frame(title);
                const wxSize least = least_inside(dialog), inside = inside_now(dialog);
                // The frame round the inside, as the manager drew it.
                seen.least =
                    wxSize(least.x * s + frame.width - inside.x * s, least.y * s + frame.height - inside.y * s);
                if (settled && !shot.empty())
                    kv::desktop::testing::screenshot(wxRect(on_screen(wxDisplay(0u).GetGeometry())), shot);
            });
        seen.frames = w.seen;
        seen.settled = w.settled;
        // Ended, it goes from the screen.
        EXPECT_TRUE(pump_until([&] { return mapped_frame(title).IsEmpty(); }, 30)) << at(mapped_frame(title));
        return seen;
    }
    // The dialog lies in the work area as it settled, and was mapped no
    // larger than the work area, where it can be that small.
    void expect_fitted(const dialog_seen& seen) const
    {
        const wxRect area = work_area();
        EXPECT_TRUE(seen.settled) << history(seen);
        // Judged in the toolkit's pixels, as the windows are placed.
        const int s = GetParam().scale;
        const wxSize least((seen.least.x + s - 1) / s, (seen.least.y + s - 1) / s);
        EXPECT_TRUE(lies_in(in_toolkit_pixels(seen.last()), work_area_inside(), least))
            << history(seen) << "; work area " << at(area) << ", least " << seen.least.x << "x" << seen.least.y;
        if (!seen.frames.empty()) {
            const wxSize first = seen.frames.front().GetSize();
            EXPECT_TRUE((first.x <= area.width || seen.least.x > area.width) &&
                        (first.y <= area.height || seen.least.y > area.height))
                << "first mapped at " << history(seen) << "; work area " << at(area);
        }
    }
    // The choosers of GTK's own the program opens: the open panels and the
    // settings panel's folder and application choosers.
    struct chooser {
        const char* title;
        const char* shot;
        std::function<void()> open;
    };
    static std::vector<chooser> choosers(desktop_front_end& f)
    {
        using C = kv::app::settings_control;
        auto click = [&f](C c) { return [&f, c] { kv::desktop::testing::click(f.settings_panel()->control(c)); }; };
        return {
            {"Choose folders to search for RAF files", "open_folders", [&f] { f.menu_chosen(menu_open_folders); }},
            {"Choose RAF files", "open_files", [&f] { f.menu_chosen(menu_open_files); }},
            {"Select Folder", "save_to_folder", click(C::selectSaveToFolderButton)},
            {"Select Application", "open_with_application", click(C::selectOpenWithAppButton)},
        };
    }
    // The open panels and the folder chooser open in `folder` from now on
    // (the application chooser opens in the programs' folder).
    static void open_choosers_in(desktop_front_end& f, const fs::path& folder)
    {
        f.preferences().set(
            "lastOpenedImageDirectory",
            std::string(wxFileSystem::FileNameToURL(wxFileName::DirName(folder.string())).utf8_string()));
        f.application().settings().folder_chosen(folder.string());
    }
    // The path bars of the choosers under this desktop (below).
    void expect_folder_names_whole_where_they_fit();
};

TEST_P(DialogPlacement, EveryDialogFitsTheWorkArea)
{
    // A folder whose name is longer than a small screen is wide at scale 2,
    // on the choosers' paths.
    const fs::path long_folder =
        dir / "Photographs of the long summer holiday in the mountains near the lake, day three";
    fs::create_directories(long_folder);
    desktop_front_end& f = start();
    ASSERT_TRUE(pump_until([&] { return main_framed(); }, 30));
    const std::string shots = kv::desktop::testing::screenshot_folder(dir.string());
    // Each opened three times: as it first opens, again, and in the folder
    // with the long name.
    for (const char* where : {"first", "again", "long name"}) {
        if (std::string(where) == "long name")
            open_choosers_in(f, long_folder);
        for (const chooser& c : choosers(f)) {
            SCOPED_TRACE(std::string(c.title) + ", " + where);
            const dialog_seen seen =
                watch(c.title, c.open, shots + "/" + c.shot + "_" + name_of(GetParam()) + "_" + where + ".png");
            expect_fitted(seen);
        }
    }
    // An alert: no modal loop of its own.
    kv::appkit::alert a;
    a.title = "A note that fits";
    a.text = "An alert lies in the work area too.";
    f.show(a, {});
    EXPECT_TRUE(pump_until(
        [&] {
            return work_area().Contains(mapped_frame(a.title.ToStdString())) &&
                   !mapped_frame(a.title.ToStdString()).IsEmpty();
        },
        30))
        << at(mapped_frame(a.title.ToStdString())) << " outside " << at(work_area());
    f.sheets().answer(kv::appkit::alert_first_button);
}

std::string described(const std::vector<kv::desktop::testing::path_bar_name>& names)
{
    std::string out;
    for (const kv::desktop::testing::path_bar_name& n : names)
        out += (out.empty() ? "\"" : ", \"") + n.text + "\"" + (n.shown ? "" : " hidden") +
               (n.shortened ? " shortened" : "") + (n.current ? " current" : "");
    return out.empty() ? "no path bar" : out;
}

// The folders the path bar tests take the choosers to: one with an
// everyday name and one with a name of 85 characters (some 600 pixels
// bold), too long for a chooser on a small screen at scale 2 to show
// whole, each with a folder inside.
const std::string everyday_name = "Photographs 2026, day three";
const std::string long_name = "Photographs of the long summer holiday in the mountains near the lake, day three 2026";

// A stage of a chooser's walk: the folder it is taken to (empty: where it
// opens), and the names its path bar shows there as the current folder's
// and its parent's.
struct path_stage {
    std::string folder;
    std::string current, parent;
    const char* shot;
};

// Where the choosers go in `dir` (the choosers open in the folder inside
// the one with the everyday name; the application chooser opens in the
// programs' folder): the everyday folder, the one inside it again, the
// long name, the folder inside it, and back.
std::vector<path_stage> path_stages(const fs::path& dir, bool programs)
{
    const std::string own = dir.filename().string();
    return {{"", programs ? "bin" : "Edits", programs ? "usr" : everyday_name, "first"},
            {(dir / everyday_name).string(), everyday_name, own, "everyday_name"},
            {(dir / everyday_name / "Edits").string(), "Edits", everyday_name, "inside_everyday_name"},
            {(dir / long_name).string(), long_name, own, "long_name"},
            {(dir / long_name / "Edits").string(), "Edits", long_name, "inside_long_name"},
            {(dir / everyday_name / "Edits").string(), "Edits", everyday_name, "back"}};
}

void make_path_stage_folders(const fs::path& dir)
{
    fs::create_directories(dir / everyday_name / "Edits");
    fs::create_directories(dir / long_name / "Edits");
}

// Opens the chooser titled `title` by `open` and takes it through the path
// stages in `dir`. At each, once its path bar shows the stage's folder as
// the current one, in view, and its parent's beside it, `unsettled` says
// nothing (else why not) and the chooser has been laid out and drawn so
// (the bar may still change as the chooser takes its size), `look` is told
// what the bar shows. A minute at most for each stage, then the chooser is
// ended; once ended, it is waited for to go (`gone`).
void walk_through(const std::string& title, const std::function<void()>& open, const fs::path& dir,
                  const std::function<std::string(wxDialog&)>& unsettled,
                  const std::function<void(wxDialog&, const path_stage&,
                                           const std::vector<kv::desktop::testing::path_bar_name>&)>& look,
                  const std::function<bool()>& gone)
{
    SCOPED_TRACE(title);
    const std::vector<path_stage> stages = path_stages(dir, title == "Select Application");
    size_t at_stage = 0;
    bool ended = false, taken = false;
    std::function<bool()> drawn;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        const std::vector<wxDialog*> up = kv::desktop::testing::modal_dialogs_up();
        if (up.empty() || ended)
            return;
        wxDialog& dialog = *up.back();
        const path_stage& now = stages[at_stage];
        if (!now.folder.empty() && !taken) {
            kv::desktop::testing::go_to_folder(dialog, now.folder);
            taken = true;
        }
        const std::vector<kv::desktop::testing::path_bar_name> names = kv::desktop::testing::path_bar_names(dialog);
        // The bar lists the current folder's name, then its parent's.
        const auto current = std::find_if(names.begin(), names.end(), [](const auto& n) { return n.current; });
        const bool there = current != names.end() && current->shown && current->text == now.current &&
                           std::next(current) != names.end() && std::next(current)->text == now.parent;
        const std::string why_not = there ? unsettled(dialog) : "the bar shows " + described(names);
        if (!why_not.empty())
            drawn = nullptr;
        else if (!drawn)
            drawn = kv::desktop::testing::draw_anew(dialog);
        if (!drawn || !drawn()) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << now.shot << ": " << (why_not.empty() ? "never drawn" : why_not);
                ended = true;
                dialog.EndModal(wxID_CANCEL);
            }
            return;
        }
        look(dialog, now, names);
        taken = false;
        drawn = nullptr;
        deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        if (++at_stage == stages.size()) {
            ended = true;
            dialog.EndModal(wxID_CANCEL);
        }
    });
    timer.Start(20);
    open();
    timer.Stop();
    EXPECT_TRUE(ended) << "the chooser ended at stage " << at_stage;
    EXPECT_TRUE(pump_until(gone, 30));
}

// Every name the bar shows is whole, but the long one where the chooser is
// as wide as it may be (`at_largest`; its inside `area_width` at the most):
// there it may give up its middle, and must where the area is too narrow
// for it whole; where the area is wide enough, it is whole too.
void expect_whole_where_they_fit(const std::vector<kv::desktop::testing::path_bar_name>& names, bool at_largest,
                                 int area_width)
{
    constexpr int too_narrow = 750, wide_enough = 900; // the toolkit's pixels
    for (const kv::desktop::testing::path_bar_name& n : names) {
        if (!n.shown)
            continue;
        if (n.text != long_name) {
            EXPECT_FALSE(n.shortened) << described(names);
        } else if (area_width < too_narrow) {
            EXPECT_TRUE(n.shortened) << described(names);
        } else if (area_width > wide_enough || !at_largest) {
            EXPECT_FALSE(n.shortened) << described(names) << "; work area " << area_width << " wide";
        }
    }
}

// The path bar of each chooser names the folders on the way to the one it
// is in, as the chooser first shows and after going to other folders (the
// bar makes new buttons for them), the current folder's in view: each name
// whole where the chooser can fit its work area with it whole; a name too
// long for a small screen is shortened there, and the chooser stays on the
// screen, no wider than its work area.
void DialogPlacement::expect_folder_names_whole_where_they_fit()
{
    make_path_stage_folders(dir);
    desktop_front_end& f = start();
    ASSERT_TRUE(pump_until([&] { return main_framed(); }, 30));
    open_choosers_in(f, dir / everyday_name / "Edits");
    const std::string shots = kv::desktop::testing::screenshot_folder(dir.string());
    const int s = GetParam().scale;
    // The chooser's least frame as GTK measures it with the names now on
    // its bar, in the toolkit's pixels.
    const auto least_frame_of = [&](wxDialog& dialog, const wxRect& frame) {
        const wxSize least = least_inside(dialog), inside = inside_now(dialog);
        return wxSize((least.x * s + frame.width - inside.x * s + s - 1) / s,
                      (least.y * s + frame.height - inside.y * s + s - 1) / s);
    };
    for (const chooser& c : choosers(f)) {
        walk_through(
            c.title, c.open, dir,
            // The chooser lies in the work area as the rules have it.
            [&](wxDialog& dialog) -> std::string {
                const wxRect frame = mapped_frame(c.title);
                const wxSize least = least_frame_of(dialog, frame);
                if (!frame.IsEmpty() && lies_in(in_toolkit_pixels(frame), work_area_inside(), least))
                    return {};
                return "the chooser at " + at(frame) + ", least " + std::to_string(least.x) + "x" +
                       std::to_string(least.y) + " in a work area of " + at(work_area_inside());
            },
            [&](wxDialog& dialog, const path_stage& stage,
                const std::vector<kv::desktop::testing::path_bar_name>& names) {
                SCOPED_TRACE(stage.shot);
                const int area = work_area_inside().width;
                const int least = least_frame_of(dialog, mapped_frame(c.title)).x;
                EXPECT_LE(least, area);
                // A name gives up its middle only where the chooser is as
                // wide as its work area lets it be (its frame's rounding
                // at scale 2 and the manager's border give or take).
                expect_whole_where_they_fit(names, least >= area - 4, area);
                XSync(wxGetX11Display(), False); // what the chooser drew is on the screen
                kv::desktop::testing::screenshot(wxRect(on_screen(wxDisplay(0u).GetGeometry())),
                                                 shots + "/path_bar_" + c.shot + "_" + name_of(GetParam()) + "_" +
                                                     stage.shot + ".png");
            },
            [&] { return mapped_frame(c.title).IsEmpty(); });
    }
}

TEST_P(DialogPlacement, ThePathBarShowsTheFoldersNames)
{
    expect_folder_names_whole_where_they_fit();
}

INSTANTIATE_TEST_SUITE_P(Desktops, DialogPlacement,
                         ::testing::Values(desktop{"openbox", 1, {1366, 768}}, desktop{"fluxbox", 1, {1366, 768}},
                                           desktop{"icewm", 1, {1366, 768}}, desktop{"openbox", 2, {1366, 768}},
                                           desktop{"fluxbox", 2, {1366, 768}}, desktop{"icewm", 2, {1366, 768}},
                                           desktop{"openbox", 2, {1920, 1080}}, desktop{"fluxbox", 2, {1920, 1080}},
                                           desktop{"icewm", 2, {1920, 1080}}),
                         [](const ::testing::TestParamInfo<desktop>& d) { return name_of(d.param); });

} // namespace

namespace {

// Whether GTK has mapped the window: it is on the display.
bool mapped(const wxWindow& window)
{
    static const auto get_mapped = reinterpret_cast<int (*)(void*)>(::dlsym(RTLD_DEFAULT, "gtk_widget_get_mapped"));
    return get_mapped && window.GetHandle() && get_mapped(window.GetHandle());
}

// A GNOME session on Debian is a Wayland display, and GTK takes its Wayland
// back end there: no client places its windows, and no X call may be made
// on it (each is a critical message of the toolkit's, the end of the
// program where those are fatal).
class WaylandDisplay : public WindowFit {
protected:
    std::string unavailable() const override { return kv::desktop::testing::wayland_unavailable_reason(); }
};

// An error opens the log, then the windows and dialogs placed or fitted on
// an X display open (the acknowledgements, the log shown again, an alert,
// the open panel): none of them makes the toolkit print a critical message
// (the test support fails the test on one).
void expect_the_windows_open_without_a_critical_message(desktop_front_end& f)
{
    ASSERT_TRUE(pump_until([&] { return mapped(*f.main_window()); }, 30));
    kv::appkit::notification n;
    n.name = kv::jobs::log_notification;
    n.user_info[kv::jobs::log_message_key] = wxString("[T1] C.RAF: ERROR: Unsupported model or file format.\n");
    n.user_info[kv::jobs::log_message_type_key] = kv::jobs::LogMessageTypeError;
    f.application().notifications().post(n);
    EXPECT_TRUE(pump_until([&] { return f.log_window()->IsShown() && mapped(*f.log_window()); }, 30));
    EXPECT_TRUE(f.log_window()->text().Contains("C.RAF: ERROR"));
    f.menu_chosen(menu_acknowledgements);
    EXPECT_TRUE(pump_until([&] { return mapped(*f.ack_window()); }, 30));
    f.menu_chosen(menu_show_log);
    f.menu_chosen(menu_show_log);
    EXPECT_TRUE(pump_until([&] { return mapped(*f.log_window()); }, 30));
    kv::appkit::alert a;
    a.title = "A note";
    a.text = "An alert of the program's own.";
    f.show(a, {});
    ASSERT_NE(f.sheets().current(), nullptr);
    EXPECT_TRUE(pump_until([&] { return mapped(*f.sheets().current()); }, 30));
    f.sheets().answer(kv::appkit::alert_first_button);
    // The open panel is ended as soon as it is up (or, should it never
    // come up, after a minute, so that the test ends).
    wxTimer timer;
    bool panel_shown = false;
    int ticks = 0;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        ++ticks;
        for (wxDialog* d : kv::desktop::testing::modal_dialogs_up())
            if (mapped(*d) || ticks > 3000) {
                panel_shown = panel_shown || mapped(*d);
                d->EndModal(wxID_CANCEL);
            }
    });
    timer.Start(20);
    f.menu_chosen(menu_open_folders);
    timer.Stop();
    EXPECT_TRUE(panel_shown);
    settle();
    EXPECT_TRUE(f.log_window()->IsShownOnScreen());
}

TEST_F(WaylandDisplay, AnErrorOpensTheLogWithoutACriticalMessage)
{
    expect_the_windows_open_without_a_critical_message(start());
}

// On a Wayland output of a small laptop's size the compositor places the
// open panel, but its size is the program's: no larger than the output's
// work area as GDK gives it, as the panel finally shows.
class SmallWaylandOutput : public WindowFit {
protected:
    std::string unavailable() const override
    {
        return kv::desktop::testing::wayland_unavailable_reason(wxSize(1366, 768));
    }
};

TEST_F(SmallWaylandOutput, TheOpenPanelIsNoLargerThanTheOutput)
{
    desktop_front_end& f = start();
    ASSERT_TRUE(pump_until([&] { return mapped(*f.main_window()); }, 30));
    const wxRect area = wxDisplay(0u).GetClientArea();
    // A second after its size last changed, it is ended.
    const watched w = watch_until_settled(
        [&f] { f.menu_chosen(menu_open_files); },
        [](wxDialog& panel) { return mapped(panel) ? wxRect(inside_now(panel)) : wxRect(); }, [](wxDialog&, bool) {});
    ASSERT_TRUE(w.settled);
    for (const wxRect& size : w.seen)
        EXPECT_TRUE(size.width <= area.width && size.height <= area.height)
            << size.width << "x" << size.height << " on a work area of " << area.width << "x" << area.height;
}

// The log opened while the main window is still being framed (an error at
// start-up, or the menu at once) is first mapped where it stays: beside the
// main window as the window manager placed it and kept it in the work area,
// under each manager and at each scale. Its frames are watched from its
// first map until it lies at its place beside the main window, and for 3 s
// after (a later move is what is looked for); none may differ from the
// first.
class LogFirstFrame : public WindowPlacement { };

TEST_P(LogFirstFrame, TheLogIsFirstMappedWhereItStays)
{
    for (int round = 1; round <= 3; ++round)
        for (const opened how : {opened::by_error, opened::by_menu}) {
            SCOPED_TRACE((how == opened::by_error ? "opened by an error, round " : "opened by the menu, round ") +
                         std::to_string(round));
            const wxSize size = start_with_the_log(how);
            desktop_front_end& f = *front;
            std::vector<wxRect> frames, main_frames;
            auto look = [&] {
                for (auto [title, seen] : {std::pair{"Log", &frames}, std::pair{"Kelvane", &main_frames}}) {
                    const wxRect frame = mapped_frame(title);
                    if (!frame.IsEmpty() && (seen->empty() || seen->back() != frame))
                        seen->push_back(frame);
                }
            };
            auto history = [](const std::vector<wxRect>& seen) {
                std::string out;
                for (const wxRect& f : seen)
                    out += (out.empty() ? "" : ", then ") + at(f);
                return out.empty() ? std::string("never mapped") : out;
            };
            wxRect place;
            EXPECT_TRUE(pump_until(
                [&] {
                    look();
                    place = beside_main(f.log_window(), size);
                    return main_framed() && framed("Log", *f.log_window()) && !frames.empty() &&
                           fills(frames.back(), on_screen(place));
                },
                30))
                << "the log at " << history(frames) << " instead of " << at(on_screen(place)) << "; the main window at "
                << history(main_frames);
            pump_until(
                [&] {
                    look();
                    return false;
                },
                3);
            EXPECT_EQ(frames.size(), 1u) << "the log at " << history(frames) << "; the main window at "
                                         << history(main_frames);
            if (round == 1) {
                // With a few lines, to be read.
                f.log_window()->append_line("[T1] DSCF0001.RAF: Success.\n", kv::jobs::LogMessageTypeSuccess);
                f.log_window()->append_line("[T1] bad.RAF: ERROR: Unsupported model or file format.\n",
                                            kv::jobs::LogMessageTypeError);
                settle();
                kv::desktop::testing::screenshot(on_screen(wxDisplay(0u).GetGeometry()),
                                                 kv::desktop::testing::screenshot_folder(dir.string()) + "/log_" +
                                                     name_of(GetParam()) +
                                                     (how == opened::by_error ? "_by_error.png" : "_by_menu.png"));
            }
            close_window();
        }
}

TEST_P(LogFirstFrame, AnErrorOpensTheLogWithoutACriticalMessage)
{
    expect_the_windows_open_without_a_critical_message(start(false));
}

INSTANTIATE_TEST_SUITE_P(Desktops, LogFirstFrame,
                         ::testing::Values(desktop{"openbox", 1, {1366, 768}}, desktop{"openbox", 2, {1920, 1080}},
                                           desktop{"fluxbox", 2, {1920, 1080}}, desktop{"icewm", 2, {1366, 768}},
                                           desktop{"fluxbox", 1, {1366, 768}}, desktop{"icewm", 1, {1366, 768}},
                                           desktop{"openbox", 2, {1366, 768}}, desktop{"fluxbox", 2, {1366, 768}},
                                           desktop{"icewm", 2, {1920, 1080}}),
                         [](const ::testing::TestParamInfo<desktop>& d) { return name_of(d.param); });

// The pointer as the X server's test extension moves it and presses its
// first button: what a user's hand does. The extension's library comes with
// the toolkit; false when it is not there.
bool pointer_to(const wxPoint& at, int button_change = 0)
{
    using fake_motion = int (*)(Display*, int, int, int, unsigned long);
    using fake_button = int (*)(Display*, unsigned, int, unsigned long);
    static const auto motion = reinterpret_cast<fake_motion>(::dlsym(RTLD_DEFAULT, "XTestFakeMotionEvent"));
    static const auto button = reinterpret_cast<fake_button>(::dlsym(RTLD_DEFAULT, "XTestFakeButtonEvent"));
    Display* display = XOpenDisplay(nullptr);
    if (!motion || !button || !display) {
        if (display)
            XCloseDisplay(display);
        return false;
    }
    motion(display, -1, at.x, at.y, CurrentTime);
    if (button_change != 0)
        button(display, 1, button_change > 0, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
    return true;
}

// A chooser the user drags by its title bar as soon as it shows stays where
// the user left it: the follow-up that fits the size GTK gives a chooser
// late never takes the user's move for it, even where the move leaves the
// chooser partly off the screen.
class ChooserDrag : public WindowPlacement { };

TEST_P(ChooserDrag, ADragAsSoonAsTheChooserShowsIsKept)
{
    desktop_front_end& f = start();
    ASSERT_TRUE(pump_until([&] { return main_framed(); }, 30));
    const std::string title = "Choose RAF files";
    const wxPoint by(-200, 40);
    for (int round = 1; round <= 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        enum class step { waiting, pressed, released, done } at_step = step::waiting;
        wxRect shown, dragged;
        wxPoint grip;
        int moves = 0;
        // Down and to the left as the pointer took it, at least halfway:
        // not pulled back towards the work area's corner.
        auto dragged_far = [&](const wxRect& frame) {
            return frame.y >= shown.y + by.y / 2 && frame.x <= shown.x + by.x / 2;
        };
        std::vector<wxRect> after_release;
        auto released_at = std::chrono::steady_clock::now();
        // Half a minute ends a chooser that never shows, or that never
        // comes where it is dragged (it was pulled back on the way).
        const auto deadline = released_at + std::chrono::seconds(30);
        bool extension = true;
        wxRect last;
        wxTimer timer;
        timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            const std::vector<wxDialog*> up = kv::desktop::testing::modal_dialogs_up();
            if (up.empty() || at_step == step::done)
                return;
            const wxRect frame = mapped_frame(title);
            last = frame;
            if (std::chrono::steady_clock::now() > deadline) {
                pointer_to(grip, -1);
                at_step = step::done;
                up.back()->EndModal(wxID_CANCEL);
                return;
            }
            switch (at_step) {
            case step::waiting: {
                if (frame.IsEmpty())
                    return;
                // Pressed on the middle of its title bar...
                const kv::desktop::toolkit::shown_window s = kv::desktop::toolkit::shown(*up.back());
                shown = frame;
                grip = wxPoint(frame.x + frame.width / 2, frame.y + std::max(1, s.extents.top / 2));
                extension = pointer_to(grip) && pointer_to(grip, +1);
                at_step = extension ? step::pressed : step::done;
                return;
            }
            case step::pressed:
                // ...moved a step at a time...
                if (moves < 8) {
                    ++moves;
                    pointer_to(grip + wxPoint(by.x * moves / 8, by.y * moves / 8));
                    return;
                }
                // ...and let go once the manager has moved it most of the
                // way with the pointer (it may hold its edge at the
                // screen's, or lag a step behind).
                if (!dragged_far(frame))
                    return;
                dragged = frame;
                pointer_to(grip + by, -1);
                released_at = std::chrono::steady_clock::now();
                at_step = step::released;
                return;
            case step::released:
                if (after_release.empty() || after_release.back() != frame)
                    after_release.push_back(frame);
                // The fit that follows a chooser is looked at a second after
                // its frame last changed: a later move is looked for for
                // twice that.
                if (std::chrono::steady_clock::now() - released_at < std::chrono::seconds(3))
                    return;
                at_step = step::done;
                up.back()->EndModal(wxID_CANCEL);
                return;
            default:
                return;
            }
        });
        timer.Start(10);
        f.menu_chosen(menu_open_files);
        timer.Stop();
        ASSERT_TRUE(extension) << "no test extension";
        ASSERT_FALSE(after_release.empty()) << "shown at " << at(shown) << ", dragged from " << grip.x << "," << grip.y
                                            << " by " << by.x << "," << by.y << ": at " << at(last);
        std::string seen;
        for (const wxRect& r : after_release)
            seen += (seen.empty() ? "" : ", then ") + at(r);
        // Where the drag left it (the manager may take in the pointer's
        // last step as the button is let go).
        EXPECT_TRUE(std::all_of(after_release.begin(), after_release.end(), dragged_far))
            << "shown at " << at(shown) << ", dragged to " << at(dragged) << ", then " << seen;
        EXPECT_LE(after_release.size(), 2u)
            << "shown at " << at(shown) << ", dragged to " << at(dragged) << ", then " << seen;
        ASSERT_TRUE(pump_until([&] { return mapped_frame(title).IsEmpty(); }, 30));
    }
}

INSTANTIATE_TEST_SUITE_P(Desktops, ChooserDrag,
                         ::testing::Values(desktop{"fluxbox", 1, {1366, 768}}, desktop{"icewm", 1, {1366, 768}},
                                           desktop{"openbox", 1, {1366, 768}}),
                         [](const ::testing::TestParamInfo<desktop>& d) { return name_of(d.param); });

} // namespace

namespace {

// On a screen whose work area is smaller than the main window's parts at
// their full heights (1366x768 at scale 2 leaves about 683x370), the window
// lies whole in the work area, its title bar and status bar too, and the
// toolkit gives each part at least the height it asks for: the tabs their
// tabs and a page, the banner its name and tagline. Where the screen has
// room the parts keep their full heights.
class MainWindowOnSmallScreen : public WindowPlacement { };

TEST_P(MainWindowOnSmallScreen, TheWindowLiesInTheWorkAreaWithEveryPartItsLeastHeight)
{
    desktop_front_end& f = start();
    OKVMainWindow& main = *f.main_window();
    ASSERT_TRUE(main.settings_shown());
    EXPECT_TRUE(pump_until([&] { return main_framed() && work_area().Contains(mapped_frame("Kelvane")); }, 30))
        << at(mapped_frame("Kelvane")) << " outside " << at(work_area());
    settle();
    wxNotebook& tabs = *f.settings_panel()->tabs();
    EXPECT_GE(tabs.GetSize().y, toolkit::least_height(tabs));
    for (size_t i = 0; i < tabs.GetPageCount(); ++i)
        EXPECT_GE(tabs.GetPage(i)->GetMinSize().y, toolkit::least_height(*tabs.GetPage(i))) << "page " << i;
    EXPECT_GE(main.banner()->GetSize().y, main.banner()->least_height());
    const bool small = GetParam().scale == 2 && GetParam().screen.y == 768;
    if (!small) {
        EXPECT_EQ(main.banner()->GetSize().y, 128);
    }
    const wxRect bar = main.GetStatusBar()->GetScreenRect();
    EXPECT_TRUE(main.GetScreenRect().Contains(bar));
    EXPECT_TRUE(work_area_inside().Contains(bar)) << at(bar) << " outside " << at(work_area_inside());
    kv::desktop::testing::screenshot(wxRect(on_screen(wxDisplay(0u).GetGeometry())),
                                     kv::desktop::testing::screenshot_folder(dir.string()) + "/main_window_" +
                                         name_of(GetParam()) + ".png");
}

INSTANTIATE_TEST_SUITE_P(Desktops, MainWindowOnSmallScreen,
                         ::testing::Values(desktop{"fluxbox", 2, {1366, 768}}, desktop{"icewm", 2, {1366, 768}},
                                           desktop{"openbox", 2, {1366, 768}}, desktop{"openbox", 1, {1366, 768}},
                                           desktop{"fluxbox", 2, {1920, 1080}}),
                         [](const ::testing::TestParamInfo<desktop>& d) { return name_of(d.param); });

} // namespace

namespace {

// The path bar on a netbook's screen, under each window manager.
class PathBarOnASmallScreen : public DialogPlacement { };

TEST_P(PathBarOnASmallScreen, ThePathBarShowsTheFoldersNames)
{
    expect_folder_names_whole_where_they_fit();
}

INSTANTIATE_TEST_SUITE_P(Desktops, PathBarOnASmallScreen,
                         ::testing::Values(desktop{"openbox", 1, {1024, 600}}, desktop{"fluxbox", 1, {1024, 600}},
                                           desktop{"icewm", 1, {1024, 600}}),
                         [](const ::testing::TestParamInfo<desktop>& d) { return name_of(d.param); });

// On a Wayland display, where the compositor places the choosers, the
// names on their path bars are whole where they fit too, and the long one
// is shortened only where the chooser's least inside is as wide as the
// output's work area.
class PathBarOnWayland : public DialogPlacement {
protected:
    std::string unavailable() const override
    {
        return kv::desktop::testing::wayland_unavailable_reason(GetParam().screen);
    }
};

TEST_P(PathBarOnWayland, ThePathBarShowsTheFoldersNames)
{
    make_path_stage_folders(dir);
    desktop_front_end& f = start();
    ASSERT_TRUE(pump_until([&] { return mapped(*f.main_window()); }, 30));
    open_choosers_in(f, dir / everyday_name / "Edits");
    const wxRect area = wxDisplay(0u).GetClientArea();
    for (const chooser& c : choosers(f)) {
        walk_through(
            c.title, c.open, dir,
            [&](wxDialog& dialog) -> std::string {
                const wxSize inside = inside_now(dialog);
                if (mapped(dialog) && inside.x <= area.width && inside.y <= area.height)
                    return {};
                return "the chooser " + std::to_string(inside.x) + "x" + std::to_string(inside.y) +
                       (mapped(dialog) ? "" : ", not mapped,") + " on a work area of " + at(area);
            },
            [&](wxDialog& dialog, const path_stage& stage,
                const std::vector<kv::desktop::testing::path_bar_name>& names) {
                SCOPED_TRACE(stage.shot);
                const int least = least_inside(dialog).x;
                EXPECT_LE(least, area.width);
                expect_whole_where_they_fit(names, least >= area.width - 4, area.width);
            },
            [] { return kv::desktop::testing::modal_dialogs_up().empty(); });
    }
}

INSTANTIATE_TEST_SUITE_P(Desktops, PathBarOnWayland, ::testing::Values(desktop{"weston", 1, {1366, 768}}),
                         [](const ::testing::TestParamInfo<desktop>& d) { return name_of(d.param); });

} // namespace

namespace {

// A panel of the desktop's that comes up after the main window showed: a
// dock window along the bottom (or the right, or the top) edge of the screen
// that reserves `thickness` screen pixels there (_NET_WM_STRUT_PARTIAL);
// gone, and its room with it, when destroyed.
enum class panel_edge { bottom, right, top };
class desktop_panel {
public:
    explicit desktop_panel(int thickness, panel_edge edge = panel_edge::bottom) : display_(XOpenDisplay(nullptr))
    {
        if (!display_)
            return;
        const int screen = DefaultScreen(display_);
        const int width = DisplayWidth(display_, screen), height = DisplayHeight(display_, screen);
        const bool bottom = edge == panel_edge::bottom, right = edge == panel_edge::right;
        XSizeHints hints{};
        hints.flags = USPosition | PPosition | USSize | PSize;
        hints.x = right ? width - thickness : 0;
        hints.y = bottom ? height - thickness : 0;
        hints.width = right ? thickness : width;
        hints.height = right ? height : thickness;
        window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), hints.x, hints.y,
                                      static_cast<unsigned>(hints.width), static_cast<unsigned>(hints.height), 0, 0, 0);
        // Where it asks to be, as a panel places itself.
        XSetWMNormalHints(display_, window_, &hints);
        const Atom dock = XInternAtom(display_, "_NET_WM_WINDOW_TYPE_DOCK", False);
        XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&dock), 1);
        // left, right, top, bottom, then the start and end of each side
        long strut[12] = {};
        if (bottom) {
            strut[3] = thickness;
            strut[11] = width - 1;
        } else if (right) {
            strut[1] = thickness;
            strut[7] = height - 1;
        } else {
            strut[2] = thickness;
            strut[9] = width - 1;
        }
        XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(strut), 12);
        XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_STRUT", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(strut), 4);
        XMapWindow(display_, window_);
        XSync(display_, False);
    }
    ~desktop_panel()
    {
        if (!display_)
            return;
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
    desktop_panel(const desktop_panel&) = delete;
    desktop_panel& operator=(const desktop_panel&) = delete;
    // Up once the window manager has mapped it, as a panel that stays is:
    // fluxbox publishes the room a dock takes as it is asked to map it, and
    // keeps that room for good when the dock is gone before it has mapped
    // it (about 1 in 70 times beside busy processes).
    bool up() const
    {
        return display_ && pump_until(
                               [this] {
                                   XWindowAttributes a{};
                                   return XGetWindowAttributes(display_, window_, &a) && a.map_state == IsViewable;
                               },
                               30);
    }

private:
    Display* display_;
    Window window_ = None;
};

// A panel that comes up after the main window showed makes the work area
// shorter (80 screen pixels at the bottom or the top, on a 1366x768
// screen): the main window's frame, its title bar and status bar, lies in
// it again, its least frame made shorter as far as that needs, every part
// still given the height it asks for. The panel gone, the window takes back its
// height and every part what it gave up. The user's move takes the window
// over: nothing is given back after it.
class WorkAreaChange : public WindowPlacement {
protected:
    // The main window lies whole in the work area, and its parts have at
    // least the heights GTK asks for.
    void expect_in_work_area(const std::string& when) const
    {
        OKVMainWindow& main = *front->main_window();
        EXPECT_TRUE(pump_until([&] { return main_framed() && work_area().Contains(mapped_frame("Kelvane")); }, 30))
            << when << ": " << at(mapped_frame("Kelvane")) << " outside " << at(work_area());
        settle();
        wxNotebook& tabs = *front->settings_panel()->tabs();
        EXPECT_GE(tabs.GetSize().y, toolkit::least_height(tabs)) << when;
        for (size_t i = 0; i < tabs.GetPageCount(); ++i)
            EXPECT_GE(tabs.GetPage(i)->GetSize().y, toolkit::least_height(*tabs.GetPage(i))) << when << ", page " << i;
        EXPECT_GE(main.banner()->GetSize().y, main.banner()->least_height()) << when;
        const wxRect bar = main.GetStatusBar()->GetScreenRect();
        EXPECT_TRUE(main.GetScreenRect().Contains(bar)) << when;
        EXPECT_TRUE(work_area_inside().Contains(bar))
            << when << ": " << at(bar) << " outside " << at(work_area_inside());
    }
    // Waits until the manager publishes a work area other than `than`.
    static bool work_area_changes(const wxRect& than)
    {
        return pump_until([&] { return work_area() != than; }, 30);
    }
    void shoot(const std::string& name) const
    {
        kv::desktop::testing::screenshot(wxRect(on_screen(wxDisplay(0u).GetGeometry())),
                                         kv::desktop::testing::screenshot_folder(dir.string()) + "/" + name + "_" +
                                             name_of(GetParam()) + ".png");
    }
};

TEST_P(WorkAreaChange, TheWindowFollowsAPanelThatComesAndGoes)
{
    desktop_front_end& f = start();
    OKVMainWindow& main = *f.main_window();
    expect_in_work_area("at first");
    const wxRect area = work_area(), frame = mapped_frame("Kelvane");
    const wxSize least = main.GetMinSize();
    // A panel at the top has the manager move the frame down out of its
    // room: the manager's move, after which the window still follows.
    const panel_edge edges[] = {panel_edge::bottom, panel_edge::top, panel_edge::bottom};
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        {
            desktop_panel panel(80, edges[round - 1]);
            ASSERT_TRUE(panel.up());
            ASSERT_TRUE(work_area_changes(area)) << at(work_area());
            expect_in_work_area("with the panel");
            EXPECT_LT(main.GetMinSize().y, least.y);
            if (round == 1)
                shoot("work_area_with_panel");
        }
        ASSERT_TRUE(pump_until([&] { return work_area() == area; }, 30)) << at(work_area());
        // What was given up is given back: the window is as tall as it
        // first showed, or taller where the frame it counted then was a
        // guess (fluxbox tells it only once it has framed the window).
        EXPECT_TRUE(pump_until(
            [&] {
                const wxRect now = mapped_frame("Kelvane");
                return main.GetMinSize().y >= least.y && now.height >= frame.height && area.Contains(now);
            },
            30))
            << at(mapped_frame("Kelvane")) << " instead of " << at(frame) << ", least " << main.GetMinSize().y
            << " instead of " << least.y;
        expect_in_work_area("the panel gone");
        if (round == 1)
            shoot("work_area_panel_gone");
    }
}

TEST_P(WorkAreaChange, NothingIsGivenBackAfterTheUserMovedTheWindow)
{
    desktop_front_end& f = start();
    OKVMainWindow& main = *f.main_window();
    expect_in_work_area("at first");
    // Dragged down and to the left by its title bar, as a user would, the
    // pointer let go once the manager has moved it.
    const wxRect area = work_area(), frame = mapped_frame("Kelvane");
    const kv::desktop::toolkit::shown_window s = kv::desktop::toolkit::shown(main);
    const wxPoint grip(frame.x + frame.width / 2, frame.y + std::max(1, s.extents.top / 2));
    ASSERT_TRUE(pointer_to(grip) && pointer_to(grip, +1)) << "no test extension";
    // The pointer goes on moving until the manager has taken the press for
    // a drag and moved the window with it.
    int step = 0;
    wxPoint to = grip;
    const bool moved = pump_until(
        [&] {
            ++step;
            to = grip + wxPoint(-(10 + step % 30), 10 + step % 30);
            pointer_to(to);
            // Dragged (as far as the manager lets it go each way), not only
            // set right by the manager by a pixel or two.
            const wxRect now = mapped_frame("Kelvane");
            return std::abs(now.x - frame.x) >= 8 || std::abs(now.y - frame.y) >= 8;
        },
        30);
    pointer_to(to, -1);
    ASSERT_TRUE(moved) << at(mapped_frame("Kelvane"));
    settle();
    const wxSize least = main.GetMinSize();
    wxSize least_with_panel;
    {
        desktop_panel panel(80);
        ASSERT_TRUE(panel.up());
        ASSERT_TRUE(work_area_changes(area)) << at(work_area());
        // The least frame still fits the area the panel leaves; the window
        // stays where the user left it.
        EXPECT_TRUE(pump_until([&] { return main.GetMinSize().y < least.y; }, 30));
        least_with_panel = main.GetMinSize();
    }
    // Once the window has been told of the work area the panel leaves
    // (each told in turn, the window first), its least size is as the
    // panel left it.
    auto told = std::make_shared<int>(0);
    toolkit::on_work_area_change(main, [told] { ++*told; });
    ASSERT_TRUE(pump_until([&] { return work_area() == area && *told > 0; }, 30)) << at(work_area());
    EXPECT_EQ(main.GetMinSize(), least_with_panel);
}

// A panel that comes while the main window is iconised: restored, the
// window is as wide as it was, and lies in the work area the panel leaves,
// fitted to it as when the panel comes while it shows (iconised, its inside
// has no size, and what the toolkit counts of it then is no guide).
TEST_P(WorkAreaChange, AWindowIconisedAsThePanelComesIsRestoredFittedToIt)
{
    desktop_front_end& f = start();
    OKVMainWindow& main = *f.main_window();
    expect_in_work_area("at first");
    const wxRect area = work_area(), frame = mapped_frame("Kelvane");
    main.Iconize(true);
    ASSERT_TRUE(pump_until([&] { return mapped_frame("Kelvane").IsEmpty(); }, 30));
    // Once the window has been told of the new area (each handler is told
    // in turn, the window's first).
    auto told = std::make_shared<int>(0);
    toolkit::on_work_area_change(main, [told] { ++*told; });
    desktop_panel panel(80);
    ASSERT_TRUE(panel.up());
    ASSERT_TRUE(pump_until([&] { return work_area() != area && *told > 0; }, 30)) << at(work_area());
    settle();
    main.Iconize(false);
    EXPECT_TRUE(pump_until(
        [&] {
            const wxRect now = mapped_frame("Kelvane");
            return main_framed() && work_area().Contains(now) && now.width == frame.width;
        },
        30))
        << at(mapped_frame("Kelvane")) << " in " << at(work_area()) << ", " << frame.width << " wide before";
    expect_in_work_area("restored");
    EXPECT_EQ(mapped_frame("Kelvane").width, frame.width);
}

INSTANTIATE_TEST_SUITE_P(Desktops, WorkAreaChange,
                         ::testing::Values(desktop{"openbox", 2, {1366, 768}}, desktop{"fluxbox", 2, {1366, 768}},
                                           desktop{"icewm", 2, {1366, 768}}, desktop{"openbox", 1, {1366, 768}}),
                         [](const ::testing::TestParamInfo<desktop>& d) { return name_of(d.param); });

// A panel that comes up as the program makes a window (a session's panel
// starting at login beside the program, say): once framed, the window lies
// in the work area the panel leaves. The program is held
// (kv_hold_window_made) the moment the window exists on the X server,
// named, before it has looked at the area again or shown, until the panel
// has changed the area. The main window under each manager and scale; the
// log (opened by an error at start), an alert (a folder given) and the open
// panel (Ctrl+O), each with a panel over where it would show. Nothing runs
// on a window that is not there: no check of the toolkit's fails, and
// SIGTERM ends the program with 130.
// When the held window meets the panel: held as it is made (before it has
// read the work area it shows in), or as it is to be mapped (it has read the
// area and placed itself in it). With `later`, once the window lies in the
// area the panel leaves, a second panel comes on that edge: the window
// follows it, and its going too.
struct panel_meeting {
    bool at_map = false;
    std::optional<panel_edge> later;
};

class PanelAsTheWindowIsMade : public WorkAreaChange {
protected:
    struct made_window {
        const char* title;
        std::vector<std::string> files; // given on the command line
        bool by_ctrl_o;                 // opened with Ctrl+O once the main window shows
        int panel;                      // the panel's thickness in screen pixels
        panel_edge edge;
        bool reads_area_once_named = false; // held as it first reads the area then (a dialog)
    };
    void expect_in_the_area_the_panel_leaves(const made_window& w, const panel_meeting& meeting = {})
    {
        SCOPED_TRACE(w.title);
        const fs::path own = dir / w.title, hold = own / "hold", runtime = own / "runtime";
        fs::create_directories(hold);
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
        std::map<std::string, std::string> env = kv::test_support::home_inside(own.string());
        ASSERT_FALSE(env.empty()) << "no home folder";
        env["XDG_RUNTIME_DIR"] = runtime.string();
        env["KELVANE_RESOURCES"] = (fs::path(KV_BUILD_ROOT) / "share/kelvane").string();
        env["GDK_SCALE"] = std::to_string(GetParam().scale);
        env["LD_PRELOAD"] = KV_HOLD_WINDOW_MADE;
        env["KV_HOLD_WINDOW_MADE"] = hold.string();
        env["KV_HOLD_WINDOW_TITLE"] = w.title;
        if (meeting.at_map)
            env["KV_HOLD_WINDOW_AT"] = "map";
        else if (w.reads_area_once_named)
            env["KV_HOLD_WINDOW_AT"] = "area read";
        // Under the address checker its runtime is not first with a library
        // preloaded; under the leak checker the font library's blocks at exit
        // are not ours.
        const char* asan = std::getenv("ASAN_OPTIONS");
        env["ASAN_OPTIONS"] = std::string(asan && *asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
        if (!std::getenv("LSAN_OPTIONS"))
            env["LSAN_OPTIONS"] = kv::desktop::testing::leak_check_options;
        const fs::path said = own / "said";
        const int said_fd = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(said_fd, 0);
        kv::test_support::tied_start start;
        start.argv = {(fs::path(KV_BUILD_ROOT) / "app/kelvane-desktop").string(), "--prefs", (own / "prefs").string()};
        start.argv.insert(start.argv.end(), w.files.begin(), w.files.end());
        start.environment = kv::desktop::testing::environment_with(env);
        start.descriptors = {{STDOUT_FILENO, kv::test_support::to_null}, {STDERR_FILENO, said_fd}};
        start.default_signals = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
        const pid_t program = kv::test_support::start_tied(start);
        ::close(said_fd);
        ASSERT_GT(program, 0);
        auto what_it_said = [&] {
            std::ifstream in(said);
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        bool held = true;
        if (w.by_ctrl_o) {
            held = pump_until([] { return kv::desktop::testing::give_keyboard_to("Kelvane"); }, 60);
            if (held)
                wxUIActionSimulator().Char('O', wxMOD_CONTROL);
        }
        held = held && kv::test_support::wait_for_file((hold / "held").string());
        if (!held)
            kv::test_support::end_program(program, SIGKILL);
        ASSERT_TRUE(held) << what_it_said();

        const wxRect area = work_area();
        {
            desktop_panel panel(w.panel, w.edge);
            ASSERT_TRUE(panel.up());
            ASSERT_TRUE(work_area_changes(area)) << at(work_area());
            std::ofstream(hold / "go").close();
            // The main window too, whichever window was held.
            for (const std::string& title : {std::string(w.title), std::string("Kelvane")})
                EXPECT_TRUE(pump_until(
                    [&] {
                        const wxRect frame = mapped_frame(title);
                        return !frame.IsEmpty() && work_area().Contains(frame);
                    },
                    30))
                    << title << " at " << at(mapped_frame(title)) << " outside " << at(work_area()) << "\n"
                    << what_it_said();
            shoot(std::string("panel_as_the_window_is_made_") + w.title);
            if (meeting.later)
                expect_a_later_panel_followed(w.title, *meeting.later, what_it_said);
        }
        const int status = kv::test_support::end_program(program, SIGTERM);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << "status " << status << "\n" << what_it_said();
        EXPECT_EQ(what_it_said().find("toolkit's check failed"), std::string::npos) << what_it_said();
        EXPECT_TRUE(fs::is_empty(runtime));
        ASSERT_TRUE(pump_until([&] { return work_area() == area; }, 30)) << at(work_area());
    }
    // A panel on `edge` that comes once the window titled `title` lies in the
    // area: the window lies in the area it leaves; gone, the window takes
    // back the height it gave up for it, and lies in the area again.
    void expect_a_later_panel_followed(const std::string& title, panel_edge edge,
                                       const std::function<std::string()>& what_it_said)
    {
        SCOPED_TRACE("a later panel");
        const wxRect area = work_area(), before = mapped_frame(title);
        {
            desktop_panel panel(later_panel_thickness, edge);
            ASSERT_TRUE(panel.up());
            ASSERT_TRUE(work_area_changes(area)) << at(work_area());
            EXPECT_TRUE(pump_until(
                [&] {
                    const wxRect frame = mapped_frame(title);
                    return !frame.IsEmpty() && work_area().Contains(frame);
                },
                30))
                << title << " at " << at(mapped_frame(title)) << " outside " << at(work_area()) << " with it\n"
                << what_it_said();
        }
        ASSERT_TRUE(pump_until([&] { return work_area() == area; }, 30)) << at(work_area());
        EXPECT_TRUE(pump_until(
            [&] {
                const wxRect frame = mapped_frame(title);
                return !frame.IsEmpty() && area.Contains(frame) && frame.height >= before.height;
            },
            30))
            << title << " at " << at(mapped_frame(title)) << " in " << at(area) << " once it went, " << at(before)
            << " before it came\n"
            << what_it_said();
    }
    // The later panel's thickness in screen pixels: at scale 2 the main
    // window's parts can give up no more than the height it takes below a
    // top panel.
    static constexpr int later_panel_thickness = 40;
};

TEST_P(PanelAsTheWindowIsMade, TheMainWindowLiesInTheAreaThePanelLeaves)
{
    expect_in_the_area_the_panel_leaves({"Kelvane", {}, false, 60, panel_edge::bottom});
}

INSTANTIATE_TEST_SUITE_P(Desktops, PanelAsTheWindowIsMade,
                         ::testing::Values(desktop{"openbox", 1, {1366, 768}}, desktop{"fluxbox", 1, {1366, 768}},
                                           desktop{"icewm", 1, {1366, 768}}, desktop{"openbox", 2, {1366, 768}},
                                           desktop{"fluxbox", 2, {1366, 768}}, desktop{"icewm", 2, {1366, 768}}),
                         [](const ::testing::TestParamInfo<desktop>& d) { return name_of(d.param); });

using PanelAsAnotherWindowIsMade = PanelAsTheWindowIsMade;

TEST_P(PanelAsAnotherWindowIsMade, TheWindowLiesInTheAreaThePanelLeaves)
{
    // A camera the program does not take: its conversion fails, and the
    // error opens the log.
    kv::rafwriter::raf_description d;
    ASSERT_TRUE(kv::rafwriter::preset_description("bayer-small", &d));
    d.model = "X-S10";
    fs::create_directories(dir / "given/shoot.RAF");
    const std::string unsupported = (dir / "given/DSCF0001.RAF").string();
    std::string error;
    ASSERT_TRUE(kv::rafwriter::write_raf_file(unsupported, d, kv::rafwriter::make_scene_mosaic(d), &error)) << error;
    // Each is held after its first read of the work area and before it adds
    // its handler of the area's changes: the log once named (it is named as
    // it asks the manager for its frame, after it was placed), a dialog as
    // it first reads the area after it was named (it is realised first).
    // The area is watched since the main window added its handler, before
    // any of them was made.
    const made_window windows[] = {
        // Beside the main window, on its right where the screen has room.
        {"Log", {unsupported}, false, 400, panel_edge::right},
        // Over the middle of the main window.
        {"Unsupported Image File Type", {(dir / "given/shoot.RAF").string()}, false, 440, panel_edge::bottom, true},
        {"Choose RAF files", {}, true, 200, panel_edge::bottom, true},
    };
    for (const made_window& w : windows)
        expect_in_the_area_the_panel_leaves(w);
}

INSTANTIATE_TEST_SUITE_P(Desktops, PanelAsAnotherWindowIsMade,
                         ::testing::Values(desktop{"openbox", 1, {1366, 768}}, desktop{"fluxbox", 1, {1366, 768}},
                                           desktop{"icewm", 1, {1366, 768}}),
                         [](const ::testing::TestParamInfo<desktop>& d) { return name_of(d.param); });

// A top panel that comes up as the main window shows (a session's panel,
// manager and program started together): the window has read the work area
// and placed itself in it, and is held (kv_hold_window_made, at its map)
// until the panel has made the area shorter. The manager then frames it
// below the panel, a move that is the manager's, not the user's: the window
// lies in the area the panel leaves, and goes on following the area (a
// later panel at the bottom, and its going). At scale 2, where the window
// is about as tall as the area, under each manager; at scale 1 too.
using PanelAsTheWindowShows = PanelAsTheWindowIsMade;

TEST_P(PanelAsTheWindowShows, TheMainWindowLiesInTheAreaAndFollowsItOn)
{
    expect_in_the_area_the_panel_leaves({"Kelvane", {}, false, 48, panel_edge::top}, {true, panel_edge::bottom});
}

INSTANTIATE_TEST_SUITE_P(Desktops, PanelAsTheWindowShows,
                         ::testing::Values(desktop{"icewm", 2, {1366, 768}}, desktop{"openbox", 2, {1366, 768}},
                                           desktop{"fluxbox", 2, {1366, 768}}, desktop{"icewm", 1, {1366, 768}},
                                           desktop{"openbox", 1, {1366, 768}}),
                         [](const ::testing::TestParamInfo<desktop>& d) { return name_of(d.param); });

// The main window is first framed where it stays: at 1366x768 and twice the
// scale its frame is about as tall as the work area, and it is placed before
// it first shows so that the frame the window manager puts round it (told
// when asked, else guessed) lies in the area. Its frames are watched from
// its first map on, with the work area published with each, until 3 s after
// it was first framed; none differs from the first framed one unless the
// manager published another work area before it.
class MainWindowFirstFrame : public WindowPlacement {
protected:
    struct seen {
        wxRect frame, area;
        bool framed;
    };
    std::vector<seen> frames;
    // The window as the X server shows it now, added to `frames` where it
    // differs from the last seen.
    void look()
    {
        const wxRect frame = mapped_frame("Kelvane");
        if (frame.IsEmpty())
            return;
        // Framed: the manager has put its frame round the window and told it.
        const seen now{frame, kv::desktop::testing::published_work_area(),
                       toolkit::shown(*front->main_window()).framed};
        if (frames.empty() || frames.back().frame != now.frame || frames.back().area != now.area ||
            frames.back().framed != now.framed)
            frames.push_back(now);
    }
    std::string history() const
    {
        std::string out;
        for (const seen& s : frames)
            out += (out.empty() ? "" : ", then ") + at(s.frame) + (s.framed ? "" : " (not framed)") + " in " +
                   (s.area.IsEmpty() ? std::string("no work area") : at(s.area));
        return out.empty() ? std::string("never mapped") : out;
    }
    // Watches the window from now until 3 s after it is first framed, then
    // judges its frames and keeps a screenshot named `shot`.
    void expect_first_framed_where_it_stays(const std::string& shot)
    {
        ASSERT_TRUE(pump_until(
            [&] {
                look();
                return !frames.empty() && frames.back().framed;
            },
            30))
            << history();
        pump_until(
            [&] {
                look();
                return false;
            },
            3);
        const auto first = std::find_if(frames.begin(), frames.end(), [](const seen& s) { return s.framed; });
        ASSERT_NE(first, frames.end()) << history();
        EXPECT_TRUE(work_area().Contains(first->frame)) << history();
        for (auto s = first; s != frames.end(); ++s)
            if (s->area == first->area) {
                EXPECT_EQ(s->frame, first->frame) << history();
            }
        kv::desktop::testing::screenshot(on_screen(wxDisplay(0u).GetGeometry()),
                                         kv::desktop::testing::screenshot_folder(dir.string()) + "/" + shot + "_" +
                                             name_of(GetParam()) + ".png");
    }
};

TEST_P(MainWindowFirstFrame, TheMainWindowIsFirstFramedWhereItStays)
{
    start(false);
    expect_first_framed_where_it_stays("main_first_frame");
}

INSTANTIATE_TEST_SUITE_P(Desktops, MainWindowFirstFrame,
                         ::testing::Values(desktop{"fluxbox", 2, {1366, 768}}, desktop{"icewm", 2, {1366, 768}},
                                           desktop{"openbox", 2, {1366, 768}}, desktop{"fluxbox", 1, {1366, 768}}),
                         [](const ::testing::TestParamInfo<desktop>& d) { return name_of(d.param); });

// The same with a window manager that comes up after the window showed: the
// manager frames the window where it was shown, its frame in the screen.
class LateMainWindowFirstFrame : public MainWindowFirstFrame {
protected:
    bool manager_from_the_start() const override { return false; }
};

TEST_P(LateMainWindowFirstFrame, TheMainWindowIsFirstFramedWhereItStays)
{
    start(false);
    ASSERT_TRUE(pump_until(
        [&] {
            look();
            return !frames.empty();
        },
        30));
    late_manager = kv::desktop::testing::start_window_manager(std::getenv("DISPLAY"), GetParam().manager);
    if (late_manager.pid < 0)
        GTEST_SKIP() << late_manager.reason;
    expect_first_framed_where_it_stays("main_first_frame_late");
}

INSTANTIATE_TEST_SUITE_P(Desktops, LateMainWindowFirstFrame,
                         ::testing::Values(desktop{"openbox", 2, {1366, 768}}, desktop{"openbox", 1, {1024, 600}}),
                         [](const ::testing::TestParamInfo<desktop>& d) { return name_of(d.param); });

} // namespace

namespace {

// A Wayland output of a small laptop's screen at twice the size (1366x768
// screen pixels, 683x384 of the output's own): the main window, with the
// title bar and shadow GTK draws round it, is no larger than the output,
// every part of it has the size it asks for (the toolkit says nothing
// critical, at start, as the open panels open and as an error opens the
// log), its status bar is inside it, and every control of the settings
// pages can be scrolled into view (the pages scroll both ways there).
class SmallScaledWaylandOutput : public WindowFit {
protected:
    std::string unavailable() const override
    {
        return kv::desktop::testing::wayland_unavailable_reason(wxSize(683, 384), 2);
    }
};

TEST_F(SmallScaledWaylandOutput, TheWindowIsUsableAndNothingCritical)
{
    desktop_front_end& f = start();
    OKVMainWindow& main = *f.main_window();
    ASSERT_TRUE(pump_until([&] { return mapped(main); }, 30));
    settle();
    const wxRect output = wxDisplay(0u).GetGeometry();
    EXPECT_LE(main.GetSize().x, output.width);
    EXPECT_LE(main.GetSize().y, output.height);
    const wxRect bar = main.GetStatusBar()->GetScreenRect();
    EXPECT_TRUE(main.GetScreenRect().Contains(bar)) << at(bar) << " outside " << at(main.GetScreenRect());
    EXPECT_GE(main.banner()->GetSize().y, main.banner()->name_height());
    OKVSettingsPanel& panel = *f.settings_panel();
    wxNotebook& tabs = *panel.tabs();
    EXPECT_GE(tabs.GetSize().y, toolkit::least_height(tabs));
    for (size_t tab = 0; tab < tabs.GetPageCount(); ++tab) {
        SCOPED_TRACE("page " + std::to_string(tab));
        tabs.SetSelection(tab);
        settle();
        auto* page = dynamic_cast<wxScrolledWindow*>(tabs.GetPage(tab));
        ASSERT_NE(page, nullptr);
        EXPECT_GE(page->GetSize().y, toolkit::least_height(*page));
        int unit_x = 0, unit_y = 0;
        page->GetScrollPixelsPerUnit(&unit_x, &unit_y);
        const wxSize view = page->GetClientSize();
        for (wxWindow* w : page->GetChildren()) {
            if (!w->IsShown())
                continue;
            SCOPED_TRACE((wxString(w->GetClassInfo()->GetClassName()) + " " + w->GetLabel()).ToStdString());
            EXPECT_GE(w->GetSize().x, w->GetBestSize().x);
            EXPECT_GE(w->GetSize().y, w->GetBestSize().y);
            const wxPoint at_page = page->CalcUnscrolledPosition(w->GetPosition());
            page->Scroll(unit_x > 0 ? at_page.x / unit_x : -1, unit_y > 0 ? at_page.y / unit_y : -1);
            settle();
            // Whole across, and down as far as the view goes: a control
            // taller than the view (the Save To rows) fills it from its
            // top, and the rest of it scrolls into view.
            const wxRect r = w->GetRect(), shown = r.Intersect(wxRect(view));
            EXPECT_TRUE(shown.GetTopLeft() == r.GetTopLeft() && shown.width == r.width &&
                        shown.GetBottom() == std::min(r.GetBottom(), view.y - 1))
                << at(r) << " in the page's view of " << view.x << "x" << view.y;
        }
        page->Scroll(0, 0);
    }
    tabs.SetSelection(0);
    settle();
    kv::desktop::testing::screenshot(wxRect(0, 0, output.width * 2, output.height * 2),
                                     kv::desktop::testing::screenshot_folder(dir.string()) +
                                         "/main_window_weston_683x384_scale2.png");
    // Open Files, ended as soon as it is up; then an error opens the log,
    // the acknowledgements and Open Folders open.
    wxTimer timer;
    bool panel_shown = false;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        for (wxDialog* d : kv::desktop::testing::modal_dialogs_up())
            if (mapped(*d)) {
                panel_shown = true;
                d->EndModal(wxID_CANCEL);
            }
    });
    timer.Start(20);
    f.menu_chosen(menu_open_files);
    timer.Stop();
    EXPECT_TRUE(panel_shown);
    expect_the_windows_open_without_a_critical_message(f);
}

// Whether the window titled `upper` is stacked above the one titled `lower`
// on the tests' display (each framed or not).
bool stacked_above(const std::string& upper, const std::string& lower)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    int at_upper = -1, at_lower = -1;
    Window unused = None, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &unused, &unused, &children, &count)) {
        // The root's children from the bottom up, each with the windows it holds.
        for (unsigned i = 0; i < count; ++i) {
            std::vector<Window> held{children[i]};
            while (!held.empty()) {
                const Window w = held.back();
                held.pop_back();
                char* name = nullptr;
                if (XFetchName(display, w, &name) && name) {
                    if (upper == name)
                        at_upper = static_cast<int>(i);
                    if (lower == name)
                        at_lower = static_cast<int>(i);
                }
                if (name)
                    XFree(name);
                Window* inner = nullptr;
                unsigned n = 0;
                if (XQueryTree(display, w, &unused, &unused, &inner, &n) && inner) {
                    held.insert(held.end(), inner, inner + n);
                    XFree(inner);
                }
            }
        }
        if (children)
            XFree(children);
    }
    XCloseDisplay(display);
    return at_upper > at_lower;
}

// Waits until the window manager running on the tests' display has handled
// every event the X server made before now (the pointer's presses and
// moves): a window mapped now is mapped by the manager only once it has
// read the events before the request, which it handles in order. False
// where that never comes.
bool manager_caught_up()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const Window probe = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 16, 16, 0, 0, 0);
    XMapWindow(display, probe);
    XSync(display, False);
    const bool mapped = pump_until(
        [&] {
            XWindowAttributes a{};
            return XGetWindowAttributes(display, probe, &a) && a.map_state == IsViewable;
        },
        30);
    XDestroyWindow(display, probe);
    XCloseDisplay(display);
    return mapped;
}

// A drag of the log by its title bar as soon as a window manager that comes
// up late has framed it is never undone: the log, opened by an error before
// any manager ran, follows its place beside the main window until the user
// takes it, and a move made with a button of the pointer held is the
// user's. Where the log moves to its place as the press comes (the user
// missed it), it is taken again where it is then.
class LateManagerDrag : public WindowPlacement {
protected:
    bool manager_from_the_start() const override { return false; }
};

TEST_P(LateManagerDrag, ADragAsSoonAsTheLogIsFramedIsKept)
{
    const wxPoint by(-150, 40);
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const wxSize size = start_with_the_log(opened::by_error);
        desktop_front_end& f = *front;
        ASSERT_TRUE(pump_until([] { return !mapped_frame("Log").IsEmpty(); }, 30));
        late_manager = kv::desktop::testing::start_window_manager(std::getenv("DISPLAY"), GetParam().manager);
        if (late_manager.pid < 0)
            GTEST_SKIP() << late_manager.reason;
        // Framed: the manager has put its frame round the log and told it.
        ASSERT_TRUE(pump_until([&] { return toolkit::shown(*f.log_window()).framed; }, 30)) << at(mapped_frame("Log"));
        // Pressed on the middle of its title bar, moved a step at a time,
        // and let go once the manager has moved it most of the way.
        wxRect pressed_on, dragged;
        bool taken = false;
        std::string tries;
        for (int attempt = 1; attempt <= 5 && !taken; ++attempt) {
            pressed_on = mapped_frame("Log");
            tries += (tries.empty() ? "pressed on " : "; pressed on ") + at(pressed_on);
            const wxPoint grip(pressed_on.x + pressed_on.width / 2,
                               pressed_on.y + std::max(1, toolkit::shown(*f.log_window()).extents.top / 2));
            ASSERT_TRUE(pointer_to(grip) && pointer_to(grip, +1)) << "no test extension";
            for (int step = 1; step <= 8; ++step) {
                pump_until([] { return false; }, 0.01);
                pointer_to(grip + wxPoint(by.x * step / 8, by.y * step / 8));
            }
            wxRect last;
            auto followed = [&] {
                dragged = mapped_frame("Log");
                if (dragged != last)
                    tries += ", " + at(dragged);
                last = dragged;
                return dragged.x <= pressed_on.x + by.x / 2 && dragged.y >= pressed_on.y + by.y / 2;
            };
            // Let go once the manager has moved the log most of the way, as
            // a hand does; a hand waits no longer than a few seconds.
            taken = pump_until(followed, 5);
            pointer_to(grip + by, -1);
            // Whether the press took the log is judged once the manager has
            // handled the whole drag: a busy one may move the log only
            // after the button was let go.
            if (!taken) {
                ASSERT_TRUE(manager_caught_up()) << "the manager never mapped a new window";
                taken = followed();
            }
            // A press that missed (the log went to its place as it came) may
            // have brought the main window over the log: the user brings the
            // log back on top, once it is at its place.
            if (!taken) {
                f.log_window()->Raise();
                EXPECT_TRUE(pump_until(
                    [&] {
                        return stacked_above("Log", "Kelvane") &&
                               fills(mapped_frame("Log"), on_screen(beside_main(f.log_window(), size)));
                    },
                    30))
                    << "the log at " << at(mapped_frame("Log"));
            }
        }
        ASSERT_TRUE(taken) << "the log never followed the pointer: " << tries;
        // Where the drag left it, as the frames of the next 3 s show it
        // (the manager may take in the pointer's last step as it is let go).
        std::vector<wxRect> after;
        pump_until(
            [&] {
                const wxRect frame = mapped_frame("Log");
                if (after.empty() || after.back() != frame)
                    after.push_back(frame);
                return false;
            },
            3);
        std::string seen;
        for (const wxRect& r : after)
            seen += (seen.empty() ? "" : ", then ") + at(r);
        for (const wxRect& r : after)
            EXPECT_TRUE(r.x <= pressed_on.x + by.x / 2 && r.y >= pressed_on.y + by.y / 2)
                << "pressed on the log at " << at(pressed_on) << ", dragged to " << at(dragged) << ", then " << seen;
        if (round == 1)
            kv::desktop::testing::screenshot(on_screen(wxDisplay(0u).GetGeometry()),
                                             kv::desktop::testing::screenshot_folder(dir.string()) + "/log_dragged_" +
                                                 name_of(GetParam()) + ".png");
        close_window();
        kv::desktop::testing::stop_window_manager(late_manager);
    }
}

INSTANTIATE_TEST_SUITE_P(Desktops, LateManagerDrag,
                         ::testing::Values(desktop{"fluxbox", 1, {1024, 600}}, desktop{"icewm", 1, {1024, 600}},
                                           desktop{"openbox", 1, {1024, 600}}),
                         [](const ::testing::TestParamInfo<desktop>& d) { return name_of(d.param); });

// A window or dialog that has gone runs nothing of its placing when the
// work area changes later: the alerts and open panels that came and went
// leave the main window and the log following the area as before, and once
// the front end's windows are gone a change of the area touches none of
// them (the toolkit says nothing critical; under the sanitizers nothing
// freed is read). Of two windows of the test's own that watch the area, the
// one destroyed is not told of a change; the other still is.
using PlacingLeavesNothing = WorkAreaChange;

TEST_P(PlacingLeavesNothing, AWorkAreaChangeRunsNothingOfAWindowThatHasGone)
{
    desktop_front_end& f = start();
    expect_in_work_area("at first");
    f.menu_chosen(menu_show_log);
    ASSERT_TRUE(pump_until([&] { return framed("Log", *f.log_window()); }, 30));
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        kv::appkit::alert a;
        a.title = "A note";
        a.text = "An alert that comes and goes.";
        f.show(a, {});
        ASSERT_TRUE(pump_until([&] { return !mapped_frame("A note").IsEmpty(); }, 30));
        f.sheets().answer(kv::appkit::alert_first_button);
        ASSERT_TRUE(pump_until([&] { return mapped_frame("A note").IsEmpty(); }, 30));
        // An open panel, ended once as soon as it is up.
        wxTimer timer;
        bool ended = false;
        timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            const std::vector<wxDialog*> up = kv::desktop::testing::modal_dialogs_up();
            if (!ended && !up.empty() && !mapped_frame("Choose RAF files").IsEmpty()) {
                ended = true;
                up.back()->EndModal(wxID_CANCEL);
            }
        });
        timer.Start(20);
        f.menu_chosen(menu_open_files);
        timer.Stop();
        EXPECT_TRUE(ended);
        settle();
    }
    // Two windows of the test's own watch the work area; the first is
    // destroyed before it changes.
    // (Each count outlives the test's frame: a handler left behind could
    // be told after the test has ended.)
    auto told_gone = std::make_shared<int>(0), told_kept = std::make_shared<int>(0);
    wxWeakRef<wxFrame> gone(new wxFrame(nullptr, wxID_ANY, "Gone"));
    auto* kept = new wxFrame(nullptr, wxID_ANY, "Kept");
    toolkit::on_work_area_change(*gone, [told_gone] { ++*told_gone; });
    toolkit::on_work_area_change(*kept, [told_kept] { ++*told_kept; });
    gone->Destroy();
    ASSERT_TRUE(pump_until([&] { return !gone; }, 30));
    // A third is destroyed by a handler told of the same change before its
    // own: it goes only once the events of the moment are handled, and its
    // handler is not run meanwhile.
    auto told_going = std::make_shared<int>(0);
    wxWeakRef<wxFrame> going(new wxFrame(nullptr, wxID_ANY, "Going"));
    auto* destroyer = new wxFrame(nullptr, wxID_ANY, "Destroyer");
    toolkit::on_work_area_change(*destroyer, [going]() mutable {
        if (going)
            going->Destroy();
    });
    toolkit::on_work_area_change(*going, [told_going] { ++*told_going; });
    const wxRect area = work_area();
    {
        desktop_panel panel(80);
        ASSERT_TRUE(panel.up());
        ASSERT_TRUE(work_area_changes(area)) << at(work_area());
        ASSERT_TRUE(pump_until([&] { return *told_kept > 0; }, 30));
        expect_in_work_area("with the panel");
        EXPECT_TRUE(pump_until([&] { return work_area().Contains(mapped_frame("Log")); }, 30))
            << at(mapped_frame("Log")) << " outside " << at(work_area());
    }
    ASSERT_TRUE(pump_until([&] { return work_area() == area && *told_kept > 1; }, 30)) << at(work_area());
    expect_in_work_area("the panel gone");
    // The front end's windows gone, the area changes once more.
    close_window();
    const int told_before = *told_kept;
    {
        desktop_panel panel(80);
        ASSERT_TRUE(panel.up());
        ASSERT_TRUE(work_area_changes(area)) << at(work_area());
        ASSERT_TRUE(pump_until([&] { return *told_kept > told_before; }, 30));
    }
    ASSERT_TRUE(pump_until([&] { return work_area() == area && *told_kept > told_before + 1; }, 30));
    settle();
    EXPECT_EQ(*told_gone, 0);
    EXPECT_EQ(*told_going, 0);
    EXPECT_FALSE(going);
    kept->Destroy();
    destroyer->Destroy();
    settle();
}

INSTANTIATE_TEST_SUITE_P(Desktops, PlacingLeavesNothing, ::testing::Values(desktop{"openbox", 1, {1366, 768}}),
                         [](const ::testing::TestParamInfo<desktop>& d) { return name_of(d.param); });

// Asks the X server to give `window`'s own X window `size` (screen pixels),
// as another client does (`xdotool windowsize`): a window manager that runs
// is asked in its stead and may keep the window's least size; where none
// runs, the server gives the window that size.
void resize_as_another_client(const wxWindow& window, const wxSize& size)
{
    static const auto gdk_window_of =
        reinterpret_cast<void* (*)(void*)>(::dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
    static const auto xid_of =
        reinterpret_cast<unsigned long (*)(void*)>(::dlsym(RTLD_DEFAULT, "gdk_x11_window_get_xid"));
    ASSERT_TRUE(gdk_window_of && xid_of && window.GetHandle());
    void* gdk_window = gdk_window_of(window.GetHandle());
    ASSERT_NE(gdk_window, nullptr);
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XResizeWindow(display, xid_of(gdk_window), static_cast<unsigned>(size.x), static_cast<unsigned>(size.y));
    XSync(display, False);
    XCloseDisplay(display);
}

// The log's least size is its parts': resized by another client to 600x30
// screen pixels, under a window manager or where none runs, the toolkit says
// nothing critical (no negative height shared among a scroll bar's pieces),
// the log keeps at least its least size, and its text view at least the
// size GTK lets it have. Its width follows the request.
class LogLeastSize : public WindowPlacement { };

TEST_P(LogLeastSize, TheLogIsNoSmallerThanItsParts)
{
    desktop_front_end& f = start();
    OKVLogWindow& log = *f.log_window();
    f.menu_chosen(menu_show_log);
    ASSERT_TRUE(pump_until([&] { return mapped(log) && !mapped_frame("Log").IsEmpty(); }, 30));
    for (int i = 0; i < 40; ++i)
        log.append_line("[T1] DSCF00" + std::to_string(10 + i) + ".RAF: Success.\n", kv::jobs::LogMessageTypeSuccess);
    settle();
    const wxSize least = log.GetMinClientSize();
    EXPECT_GT(least.y, 0);
    const int s = GetParam().scale;
    const wxSize asked(600, 30);
    resize_as_another_client(log, asked);
    // Once the toolkit has the new width: the height it kept, or took back.
    EXPECT_TRUE(pump_until([&] { return log.GetClientSize().x == asked.x / s; }, 30))
        << log.GetClientSize().x << " wide";
    settle();
    EXPECT_GE(log.GetClientSize().y, least.y);
    for (const wxWindow* part : log.GetChildren()) {
        if (!part->IsShown())
            continue;
        SCOPED_TRACE(wxString(part->GetClassInfo()->GetClassName()).ToStdString());
        EXPECT_GE(part->GetSize().y, toolkit::least_height(*part));
        EXPECT_GE(part->GetSize().x, toolkit::least_width(*part));
    }
    kv::desktop::testing::screenshot(on_screen(wxDisplay(0u).GetGeometry()),
                                     kv::desktop::testing::screenshot_folder(dir.string()) + "/log_least_" +
                                         name_of(GetParam()) + ".png");
}

INSTANTIATE_TEST_SUITE_P(Desktops, LogLeastSize,
                         ::testing::Values(desktop{"", 1, {1366, 768}}, desktop{"openbox", 1, {1366, 768}},
                                           desktop{"icewm", 2, {1920, 1080}}),
                         [](const ::testing::TestParamInfo<desktop>& d) { return name_of(d.param); });

// While a batch converts, the status row shows its count, the progress bar
// and Cancel, and the status bar its gauge: none of that makes the main
// window's least frame taller, so on a screen whose work area bounds the
// window's height (1920x1080 and 1366x768 at twice the scale) its frame
// stays in the work area, as it was while idle.
class MainWindowWhileConverting : public WorkAreaChange {
protected:
    // Four files handed to the window, converting (held in their load).
    void start_converting(desktop_front_end& f)
    {
        fakes.gates["load"] = &in_load;
        std::vector<wxString> files;
        for (const char* name : {"DSCF0001.RAF", "DSCF0002.RAF", "DSCF0003.RAF", "DSCF0004.RAF"}) {
            std::ofstream(dir / name) << "x";
            files.push_back(wxString::FromUTF8((dir / name).string()));
        }
        f.open_files(files);
        OKVMainWindow& main = *f.main_window();
        ASSERT_TRUE(pump_until([&] { return main.status_text().StartsWith("Processing image 1 of 4"); }, 30))
            << main.status_text();
        ASSERT_TRUE(pump_until([&] { return main.cancel_enabled() && main.dock_gauge_shown(); }, 30));
    }
    // The batch let go and ended.
    void end_converting(desktop_front_end& f)
    {
        in_load.open();
        EXPECT_TRUE(pump_until(
            [&] { return f.application().totalProcessingJobs() == 0 && f.main_window()->status_text() == "Idle"; },
            60));
    }
    // The main window's least frame (the toolkit's pixels) fits the work
    // area.
    void expect_least_fits(const std::string& when) const
    {
        EXPECT_LE(front->main_window()->GetMinSize().y, work_area_inside().height)
            << when << ": a work area of " << at(work_area_inside());
    }
    kv::jobs::testing::gate in_load;
};

TEST_P(MainWindowWhileConverting, TheWindowStaysInTheWorkAreaWhileABatchConverts)
{
    desktop_front_end& f = start();
    OKVMainWindow& main = *f.main_window();
    expect_in_work_area("idle");
    const wxSize least = main.GetMinSize();
    const wxRect frame = mapped_frame("Kelvane");
    start_converting(f);
    settle();
    EXPECT_LE(main.GetMinSize().y, least.y);
    expect_in_work_area("converting");
    expect_least_fits("converting");
    EXPECT_EQ(mapped_frame("Kelvane"), frame);
    shoot("converting");
    end_converting(f);
    expect_in_work_area("idle again");
}

INSTANTIATE_TEST_SUITE_P(Desktops, MainWindowWhileConverting,
                         ::testing::Values(desktop{"fluxbox", 2, {1920, 1080}}, desktop{"openbox", 2, {1366, 768}},
                                           desktop{"icewm", 2, {1366, 768}}),
                         [](const ::testing::TestParamInfo<desktop>& d) { return name_of(d.param); });

// The same where the window manager comes up while the batch converts: the
// frame it puts round the window, larger than the one the window counted
// before it came, and the work area it publishes leave the window's least
// frame fitting the area and the window lying in it.
class LateManagerWhileConverting : public MainWindowWhileConverting {
protected:
    bool manager_from_the_start() const override { return false; }
};

TEST_P(LateManagerWhileConverting, TheWindowFramedWhileABatchConvertsLiesInTheWorkArea)
{
    desktop_front_end& f = start();
    ASSERT_TRUE(pump_until([] { return !mapped_frame("Kelvane").IsEmpty(); }, 30));
    start_converting(f);
    late_manager = kv::desktop::testing::start_window_manager(std::getenv("DISPLAY"), GetParam().manager);
    if (late_manager.pid < 0)
        GTEST_SKIP() << late_manager.reason;
    ASSERT_TRUE(pump_until(
        [&] {
            const toolkit::shown_window s = toolkit::shown(*f.main_window());
            return s.framed && toolkit::toolkit_knows(*f.main_window(), s.extents);
        },
        30));
    expect_in_work_area("framed while converting");
    expect_least_fits("framed while converting");
    shoot("framed_late_converting");
    end_converting(f);
    expect_in_work_area("idle");
}

INSTANTIATE_TEST_SUITE_P(Desktops, LateManagerWhileConverting,
                         ::testing::Values(desktop{"fluxbox", 2, {1920, 1080}}, desktop{"openbox", 2, {1366, 768}},
                                           desktop{"icewm", 2, {1920, 1080}}),
                         [](const ::testing::TestParamInfo<desktop>& d) { return name_of(d.param); });

} // namespace
