#include "app/desktop/desktop_front_end.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <unistd.h>

#include <wx/accel.h>
#include <wx/app.h>
#include <wx/display.h>
#include <wx/evtloop.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/stattext.h>
#include <wx/textentry.h>
#include <wx/tglbtn.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "app/desktop/menus.h"
#include "app/desktop/tests/gui_test_support.h"
#include "app/desktop/toolkit_glue.h"
#include "app/desktop/window_rules.h"
#include "jobs/tests/runner_harness.h"
#include "platform/appkit/folders.h"
#include "tests/support/temp_folder.h"
#include "tools/rafwriter/raf_writer.h"

// The toolkit keeps allocations for the life of the process.
extern "C" const char* __asan_default_options()
{
    return "detect_leaks=0";
}

// Sizes and places as a failure, or a test's screen, shows them.
inline void PrintTo(const wxSize& s, std::ostream* out)
{
    *out << s.x << "x" << s.y;
}
inline void PrintTo(const wxRect& r, std::ostream* out)
{
    *out << r.x << "," << r.y << " " << r.width << "x" << r.height;
}

namespace fs = std::filesystem;
using namespace kv::desktop;
using kv::desktop::testing::pump_until;
using kv::desktop::testing::screenshot;
using kv::desktop::testing::settle;

namespace {

// Opens `g` once `done` is set, or after a minute at most, so that a failing
// expectation cannot leave the worker waiting on the gate for ever.
std::thread open_when_done(kv::jobs::testing::gate& g, const std::atomic<bool>& done)
{
    return std::thread([&g, &done] {
        for (int i = 0; i < 6000 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        g.open();
    });
}

// What a chooser of GTK's own shows, as a test looks at it.
struct chooser_view {
    bool in_front = false; // it is up with nothing in front of it
    std::string field;     // its location field's text (while the field has the keyboard's focus)
    std::string folder;    // the folder it lists ("": none, its recent files)
    int listed = 0;        // the names the pop-up under the field lists
    std::string message;   // a message in front of it: its title and text
};

std::ostream& operator<<(std::ostream& out, const chooser_view& v)
{
    if (!v.message.empty())
        return out << "a message in front of it: \"" << v.message << "\"";
    out << "the field holding \"" << v.field << "\"";
    if (v.listed > 0)
        out << " with " << v.listed << " names listed under it";
    return out << ", the chooser listing " << (v.folder.empty() ? "no folder" : v.folder);
}

// The title and text of a message (a dialog of ours or a message box), as
// one line.
std::string message_of(wxDialog& dialog)
{
    wxString text = dialog.GetTitle();
    if (auto* box = dynamic_cast<wxMessageDialog*>(&dialog))
        text += ": " + box->GetMessage();
    for (const wxWindow* part : dialog.GetChildren())
        if (auto* label = dynamic_cast<const wxStaticText*>(part))
            text += ": " + label->GetLabelText();
    text.Replace("\n", " ");
    return text.utf8_string();
}

// A user's step at a chooser once a path is typed into it: Return pressed,
// its Open button or nothing, and what comes of it: `came` true, or where it
// is empty, the chooser ending. The screen is saved in `shot` once it came,
// and `then` run (something the user does besides the keys, a stop signal).
// Where `or_came` comes first, it stands for this step and the `skipping`
// ones after it.
struct chooser_step {
    enum class key { enter, open_button, none };
    std::string comes; // what comes, in words
    std::function<bool(const chooser_view&)> came;
    key press = key::enter;
    std::string shot = {};
    std::function<bool(const chooser_view&)> or_came = {};
    size_t skipping = 0;
    std::function<void()> then = {};
};

// What came of working a chooser.
struct worked_chooser {
    std::string typed;      // what its location field held once the path was typed
    size_t steps_came = 0;  // the steps whose outcome came, in order
    size_t or_came = 0;     // the steps for which what may come instead came
    bool ended = false;     // the chooser ended by itself (it was not cancelled)
    std::string waited_for; // where a step did not come within a minute: what was waited for
    chooser_view seen;      // what the chooser showed last
};

// How long a dialog's loop may go on once the dialog was ended.
constexpr std::chrono::seconds ended_loop_limit{20};

// Opens a chooser by `open` and works it as a user does: once it has the
// keyboard, Ctrl+L, `path` typed, then `steps`, each key pressed once the
// window in front has the keyboard. A chooser still up after the last step
// is cancelled; so is everything up where a step does not come within a
// minute.
worked_chooser work_chooser(const std::function<void()>& open, const std::string& path,
                            const std::vector<chooser_step>& steps)
{
    using namespace kv::desktop::testing;
    enum class phase { activate, location, type, press, pressing, wait, drawing, done };
    worked_chooser out;
    phase now = phase::activate;
    size_t step = 0;
    wxDialog* chooser = nullptr;
    bool busy = false;
    std::function<bool()> taken_in, drawn;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto reset_deadline = [&] { deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60); };
    // The dialogs seen modal, and when each was seen ended (no longer
    // modal) while its loop still ran: ended, a dialog's loop returns as
    // soon as the events of the moment are handled. One that has not
    // returned by `ended_loop_limit` never will (a loop ended from outside
    // the one running now is left running, hidden, and no longer counts as
    // modal, so nothing can end it again): the test fails, saying so, and
    // the loops up are ended one by one, so that the chooser's caller
    // returns.
    std::map<const wxDialog*, std::optional<std::chrono::steady_clock::time_point>> seen_modal;
    bool loop_left_running = false;
    wxUIActionSimulator keys;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        const std::vector<wxDialog*> up = modal_dialogs_up();
        std::erase_if(seen_modal, [&up](const auto& d) { return std::ranges::find(up, d.first) == up.end(); });
        for (const wxDialog* d : up) {
            if (d->IsModal())
                seen_modal[d] = std::nullopt;
            else if (auto seen = seen_modal.find(d); seen != seen_modal.end() && !seen->second)
                seen->second = std::chrono::steady_clock::now();
        }
        for (const auto& [d, ended] : seen_modal) {
            if (!loop_left_running && ended && std::chrono::steady_clock::now() - *ended > ended_loop_limit) {
                loop_left_running = true;
                const size_t place = static_cast<size_t>(std::ranges::find(up, d) - up.begin());
                const std::string name = wxString(d->GetClassInfo()->GetClassName()).utf8_string() +
                                         (d->GetTitle().empty() ? "" : " \"" + d->GetTitle().utf8_string() + "\"");
                out.waited_for = "the loop of " + name + " to return once it was ended";
                ADD_FAILURE() << name << " (dialog " << place + 1 << " of " << up.size()
                              << " up, the outermost first) was ended " << ended_loop_limit.count()
                              << " s ago, and its loop still runs; the innermost is "
                              << (up.back()->IsModal() ? "still modal" : "ended") << "; it showed " << out.seen;
            }
        }
        if (loop_left_running) {
            if (up.empty())
                return;
            if (up.back()->IsModal())
                kv::desktop::testing::cancel_dialog(*up.back());
            else if (wxEventLoopBase* running = wxEventLoopBase::GetActive())
                running->Exit(wxID_CANCEL); // the ended dialog's own loop, the innermost
            now = phase::done;
            return;
        }
        if (busy || up.empty())
            return;
        // Done, what is still up is cancelled, the innermost first: each
        // dialog's loop runs inside the one before it, and only the loop
        // running now can be ended.
        if (now == phase::done) {
            kv::desktop::testing::cancel_dialog(*up.back());
            return;
        }
        busy = true; // the simulated keys may run the loop, and this with it
        if (!chooser)
            chooser = up.front();
        wxDialog& front = *up.back();
        chooser_view& v = out.seen;
        v = chooser_view();
        // A message of GTK's own may stand in front of the chooser.
        const toolkit_message over = &front == chooser ? toolkit_message_over(*chooser) : toolkit_message{};
        v.in_front = &front == chooser && over.text.empty();
        v.folder = chooser_folder(*chooser);
        if (v.in_front) {
            location_field_text(*chooser, &v.field);
            v.listed = names_listed_under_field(*chooser);
        } else {
            v.message = over.text.empty() ? message_of(front) : over.text;
        }
        const auto front_has_keyboard = [&] { return over.text.empty() ? has_keyboard(front) : over.has_keyboard; };
        switch (now) {
        case phase::activate:
            // Shown and given the keyboard, as the desktop gives a new window.
            if (chooser->IsShownOnScreen()) {
                chooser->Raise();
                if (has_keyboard(*chooser)) {
                    keys.Char('l', wxMOD_CONTROL);
                    now = phase::location;
                }
            }
            break;
        case phase::location:
            if (location_field_text(*chooser, &v.field)) {
                taken_in = location_text_taken_in(*chooser);
                keys.Text(path.c_str());
                now = phase::type;
            }
            break;
        case phase::type:
            // Typed whole (the field may have completed a name as it was
            // typed), and taken in by the chooser.
            if (v.in_front && v.field.rfind(path, 0) == 0 && taken_in()) {
                out.typed = v.field;
                now = step < steps.size() ? phase::press : phase::done;
            }
            break;
        case phase::press:
            // Into the window in front, once it has the keyboard (and the
            // chooser has taken in what its field holds), from the event
            // loop: what the key starts (a message) may run a loop of its own.
            if (steps[step].press == chooser_step::key::none) {
                now = phase::wait;
                reset_deadline();
            } else if (front_has_keyboard() && (!v.in_front || taken_in())) {
                now = phase::pressing;
                const chooser_step::key press = steps[step].press;
                wxTheApp->CallAfter([&, press] {
                    now = phase::wait;
                    if (press == chooser_step::key::open_button)
                        press_open_button(*chooser);
                    else
                        keys.Char(WXK_RETURN);
                });
                reset_deadline();
            }
            break;
        case phase::wait:
            if (steps[step].came && steps[step].came(v)) {
                now = phase::drawing;
            } else if (steps[step].or_came && steps[step].or_came(v)) {
                ++out.or_came;
                out.steps_came += 1 + steps[step].skipping;
                step += 1 + steps[step].skipping;
                now = step < steps.size() ? phase::press : phase::done;
                reset_deadline();
                break;
            }
            [[fallthrough]];
        case phase::drawing:
            // Once the window in front shows what came, drawn whole.
            if (now == phase::drawing && !steps[step].shot.empty()) {
                if (!drawn && front_has_keyboard())
                    drawn = draw_anew(front);
                if (!drawn || !drawn())
                    break;
                screenshot(wxRect(wxPoint(0, 0), wxGetDisplaySize()), steps[step].shot);
                drawn = nullptr;
            }
            if (now == phase::drawing) {
                ++out.steps_came;
                // What the user does once it came; a step that presses no
                // key waits from now on (what the user did may end the
                // chooser at once).
                if (steps[step].then)
                    steps[step].then();
                now = ++step >= steps.size()                         ? phase::done
                      : steps[step].press == chooser_step::key::none ? phase::wait
                                                                     : phase::press;
                reset_deadline();
            }
            break;
        case phase::pressing:
        case phase::done:
            break;
        }
        if (now == phase::done || std::chrono::steady_clock::now() > deadline) {
            if (now != phase::done) {
                const char* waits[] = {"the chooser to have the keyboard",
                                       "its location field",
                                       "the path in its location field",
                                       "the window in front to have the keyboard",
                                       "the key to be pressed",
                                       "",
                                       "the window in front to be drawn"};
                out.waited_for = now == phase::wait ? steps[step].comes : waits[static_cast<int>(now)];
            }
            kv::desktop::testing::cancel_dialog(*up.back());
            now = phase::done;
        }
        busy = false;
    });
    timer.Start(20);
    open();
    timer.Stop();
    if (now == phase::wait && !steps[step].came) {
        ++out.steps_came;
        out.ended = true;
    } else if (now != phase::done) {
        out.waited_for = step < steps.size() ? steps[step].comes : "the chooser to be cancelled";
        out.seen = chooser_view();
        out.seen.message = "none: the chooser ended";
    }
    return out;
}

// A path typed into a chooser and Return: it ends, or where `stays_in` is
// given, it lists that folder (and is cancelled).
worked_chooser type_into_chooser(const std::function<void()>& open, const std::string& path,
                                 const std::string& stays_in = {})
{
    chooser_step s{"the chooser to end", nullptr};
    if (!stays_in.empty())
        s = {"the chooser to list " + stays_in, [stays_in](const chooser_view& v) { return v.folder == stays_in; }};
    return work_chooser(open, path, {s});
}

class DesktopWindow : public ::testing::Test {
protected:
    // Whether the windows run under a window manager, as on a desktop.
    virtual bool managed() const { return false; }
    // The private X server's screen.
    virtual wxSize screen() const { return kv::desktop::testing::default_screen; }
    void SetUp() override
    {
        const std::string reason = kv::desktop::testing::gui_unavailable_reason(managed(), screen());
        if (!reason.empty())
            GTEST_SKIP() << reason;
        own_folder = std::make_unique<kv::test_support::temp_folder>("kv_desktop_");
        ASSERT_FALSE(own_folder->path().empty()) << "no temporary folder";
        dir = own_folder->path();
        fs::create_directories(dir / "photos");
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        screenshots = kv::desktop::testing::screenshot_folder(dir.string());
    }
    void TearDown() override
    {
        if (front) {
            front->shut_down();
            settle();
            front.reset();
        }
        own_folder.reset();
    }

    // The front end on fake stages unless `real` asks for the product's.
    // `settled`: the window has had its events (the window manager's frame).
    desktop_front_end& start(bool real = false, std::vector<wxString> handed_over = {}, bool settled = true)
    {
        desktop_config c;
        c.prefs_path = (dir / "prefs").string();
        c.resources = (fs::path(KV_BUILD_ROOT) / "share/kelvane").string();
        c.handed_over = std::move(handed_over);
        if (!real) {
            c.stages = &fakes.stages;
            c.power = &fakes.power;
            c.post_save_actions = [](const OstranaProcessingJob&, const wxString&, const wxString&,
                                     const dng_saved_file&) { return std::vector<std::string>(); };
        }
        c.closing = [this] {
            ++closings;
            if (on_closing)
                on_closing();
        };
        c.open_url = [this](const std::string& url, std::function<void(bool)> ended) {
            urls.push_back(url);
            if (opener_works)
                ended(page_shown);
            return opener_works;
        };
        front = std::make_unique<desktop_front_end>(std::move(c));
        EXPECT_TRUE(front->launch());
        if (settled)
            settle();
        return *front;
    }
    wxString raf(const std::string& name)
    {
        kv::rafwriter::raf_description d;
        EXPECT_TRUE(kv::rafwriter::preset_description("bayer-small", &d));
        const std::string path = (dir / "photos" / name).string();
        std::string error;
        EXPECT_TRUE(kv::rafwriter::write_raf_file(path, d, kv::rafwriter::make_scene_mosaic(d), &error)) << error;
        return wxString::FromUTF8(path);
    }
    wxString file(const std::string& name)
    {
        const fs::path p = dir / "photos" / name;
        std::ofstream(p) << "x";
        return wxString::FromUTF8(p.string());
    }
    // More files than go in at once: they go in a step at a time.
    std::vector<wxString> long_list()
    {
        std::vector<wxString> paths;
        for (size_t i = 0; i < 3 * paced_intake::step; ++i)
            paths.push_back(file("IMG_" + std::to_string(i) + ".RAF"));
        return paths;
    }
    bool idle()
    {
        return front->application().totalProcessingJobs() == 0 && front->main_window()->status_text() == "Idle";
    }
    wxString log() { return front->log_window()->text(); }
    void post_log(const wxString& text, int type)
    {
        kv::appkit::notification n;
        n.name = kv::jobs::log_notification;
        n.user_info[kv::jobs::log_message_key] = text;
        n.user_info[kv::jobs::log_message_type_key] = type;
        front->application().notifications().post(n);
    }

    std::unique_ptr<kv::test_support::temp_folder> own_folder;
    fs::path dir;
    fs::path screenshots; // where the screenshots a developer looks at go
    kv::jobs::testing::runner_harness fakes;
    std::unique_ptr<desktop_front_end> front;
    std::vector<std::string> urls;
    bool opener_works = true;
    bool page_shown = true;
    int closings = 0; // times the window said it started to close
    std::function<void()> on_closing;

    void expect_typed_paths_chosen_on_a_new_home();
};

TEST_F(DesktopWindow, HandedOverAndDroppedFilesBecomeJobsAndTheLogShowsTheirLines)
{
    const wxString a = raf("DSCF0001.RAF");
    const wxString b = raf("DSCF0002.RAF");
    const wxString tif = file("DSCF0003.tif");
    desktop_front_end& f = start(true, {a});
    f.main_window()->SetPosition(wxPoint(10, 10));
    f.log_window()->SetPosition(wxPoint(700, 10));

    // A drop keeps only its RAF files: the TIFF draws no question, and a
    // folder named like a RAF is left out without an alert.
    fs::create_directories(dir / "photos/shoot.RAF");
    raf("shoot.RAF/DSCF0009.RAF");
    EXPECT_TRUE(f.main_window()->perform_drop({tif, wxString((dir / "photos/shoot.RAF").string()), b}));
    ASSERT_TRUE(
        pump_until([&] { return log().Contains("DSCF0002.RAF: ") && log().Contains("DSCF0001.RAF: ") && idle(); }));
    settle();
    ASSERT_TRUE(pump_until([&] { return idle(); }));
    EXPECT_EQ(f.sheets().current(), nullptr);

    for (const char* name : {"DSCF0001.RAF", "DSCF0002.RAF"}) {
        EXPECT_TRUE(log().Contains(wxString("[T1] ") + name + ": Loading RAW image...\n")) << name << "\n" << log();
        // Each job ends with a success line or an error line of its own.
        EXPECT_TRUE(log().Contains(wxString(name) + ": Success.") || log().Contains(wxString(name) + ": ERROR"))
            << log();
    }
    EXPECT_FALSE(log().Contains("DSCF0003"));
    EXPECT_FALSE(log().Contains("shoot.RAF"));
    EXPECT_FALSE(f.main_window()->cancel_enabled());
    EXPECT_FALSE(f.main_window()->dock_gauge_shown());

    // Every window on the screen draws something.
    f.log_window()->show_window(true);
    ASSERT_NE(f.settings_panel(), nullptr);
    f.settings_panel()->tabs()->SetSelection(2); // naming: the example shows the next name
    for (auto [window, name] : {std::pair<wxWindow*, const char*>{f.main_window(), "main-window.png"},
                                {f.log_window(), "log-window.png"},
                                {f.settings_panel(), "settings-panel.png"}}) {
        const wxImage shot = screenshot(window, (screenshots / name).string());
        ASSERT_TRUE(shot.IsOk()) << name;
        EXPECT_GT(shot.GetWidth(), 100) << name;
        EXPECT_GT(shot.GetHeight(), 100) << name;
        EXPECT_GT(kv::desktop::testing::distinct_colours(shot), 8) << name;
        EXPECT_GT(fs::file_size(screenshots / name), 1000u) << name;
    }
}

// A long hand-over goes in a step at a time, one per turn of the window's
// event loop (which paints and answers in between), with the status row
// saying how far it is, also while the batch it feeds is running.
TEST_F(DesktopWindow, ALongHandOverGoesInAStepAtATimeShowingHowFarItIs)
{
    kv::jobs::testing::gate in_load;
    fakes.gates["load"] = &in_load;
    desktop_front_end& f = start();
    const size_t count = 3 * paced_intake::step + 5;
    std::vector<wxString> paths;
    for (size_t i = 0; i < count; ++i)
        paths.push_back(file("IMG_" + std::to_string(i) + ".RAF"));
    f.hand_over(paths);
    EXPECT_EQ(f.application().totalProcessingJobs(), 0u);
    EXPECT_EQ(f.main_window()->status_text(), wxString::Format("Adding files: 0 of %zu...", count));
    size_t jobs = 0;
    for (int turn = 0; turn < 100 && jobs < count; ++turn) {
        wxTheApp->ProcessPendingEvents();
        wxTheApp->ProcessIdle();
        const size_t now = f.application().totalProcessingJobs();
        EXPECT_LE(now - jobs, paced_intake::step);
        jobs = now;
        if (jobs < count) {
            EXPECT_EQ(f.main_window()->status_text(), wxString::Format("Adding files: %zu of %zu...", jobs, count));
        }
    }
    EXPECT_EQ(jobs, count);
    ASSERT_TRUE(pump_until([&] { return f.main_window()->status_text().StartsWith("Processing image 1 of"); }))
        << f.main_window()->status_text();
    in_load.open();
    ASSERT_TRUE(pump_until([&] { return idle(); }));
    std::lock_guard lock(fakes.m);
    EXPECT_EQ(static_cast<size_t>(std::count(fakes.calls.begin(), fakes.calls.end(), "load")), count);
}

// A stop signal, or a stop handed over through the main queue, ends a long
// intake where it is: the files not yet taken in become no jobs (no job
// starts converting, and none takes a sequence number, after the stop).
TEST_F(DesktopWindow, AStopEndsALongIntakeWhereItIs)
{
    struct row {
        const char* name;
        bool through_queue; // the stop waits in the main queue the intake step drains
    };
    for (const row r : {row{"stopped directly", false}, row{"stop queued", true}}) {
        SCOPED_TRACE(r.name);
        desktop_front_end& f = start();
        f.hand_over(long_list());
        ASSERT_EQ(f.application().totalProcessingJobs(), 0u);
        if (r.through_queue)
            f.application().main_queue().post([&f] { f.stop_for_signal(); });
        else
            f.stop_for_signal();
        wxTheApp->ProcessIdle();
        EXPECT_EQ(f.application().totalProcessingJobs(), 0u);
        ASSERT_TRUE(pump_until([&] { return f.is_shut_down(); }));
        EXPECT_EQ(f.application().totalProcessingJobs(), 0u);
        front.reset();
        settle();
    }
}

// Cancel drops the files of a long list not yet taken in with the waiting
// ones, as it did when the whole list went in at once: none of them starts.
TEST_F(DesktopWindow, CancelDropsWhatALongIntakeHasNotTakenInYet)
{
    kv::jobs::testing::gate in_load;
    fakes.gates["load"] = &in_load;
    desktop_front_end& f = start();
    f.hand_over(long_list());
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
    ASSERT_EQ(f.application().totalProcessingJobs(), paced_intake::step);
    in_load.wait_for_arrival();
    ASSERT_TRUE(pump_until([&] { return f.main_window()->cancel_enabled(); }));
    f.main_window()->press_cancel();
    in_load.open();
    ASSERT_TRUE(pump_until([&] { return idle(); })) << f.main_window()->status_text();
    for (int turn = 0; turn < 5; ++turn) {
        wxTheApp->ProcessPendingEvents();
        wxTheApp->ProcessIdle();
    }
    EXPECT_TRUE(idle()) << f.main_window()->status_text();
    std::lock_guard lock(fakes.m);
    EXPECT_EQ(std::count(fakes.calls.begin(), fakes.calls.end(), "load"), 1);
}

// Cancel works from the first moment of a long intake, before any of its
// files is a job: the whole list goes and nothing starts.
TEST_F(DesktopWindow, CancelWorksFromTheStartOfALongIntake)
{
    desktop_front_end& f = start();
    f.hand_over(long_list());
    ASSERT_EQ(f.application().totalProcessingJobs(), 0u);
    EXPECT_TRUE(f.main_window()->cancel_enabled()) << f.main_window()->status_text();
    f.main_window()->press_cancel();
    EXPECT_EQ(f.main_window()->status_text(), "Idle");
    EXPECT_FALSE(f.main_window()->cancel_enabled());
    for (int turn = 0; turn < 5; ++turn) {
        wxTheApp->ProcessPendingEvents();
        wxTheApp->ProcessIdle();
    }
    EXPECT_EQ(f.application().totalProcessingJobs(), 0u);
    EXPECT_TRUE(idle()) << f.main_window()->status_text();
    std::lock_guard lock(fakes.m);
    EXPECT_EQ(std::count(fakes.calls.begin(), fakes.calls.end(), "load"), 0);
}

TEST_F(DesktopWindow, BannerDropsGoToTheWindowAndOnlyRafFilesAreTaken)
{
    desktop_front_end& f = start();
    auto* window_target = dynamic_cast<wxFileDropTarget*>(f.main_window()->GetDropTarget());
    auto* banner_target = dynamic_cast<wxFileDropTarget*>(f.main_window()->banner()->GetDropTarget());
    ASSERT_NE(window_target, nullptr);
    ASSERT_NE(banner_target, nullptr);
    // Drags are taken as the source offers them: copy, move or link.
    for (wxDragResult offered : {wxDragCopy, wxDragMove, wxDragLink}) {
        EXPECT_EQ(window_target->OnDragOver(0, 0, offered), offered) << offered;
        EXPECT_EQ(banner_target->OnDragOver(0, 0, offered), offered) << offered;
    }
    EXPECT_EQ(window_target->OnDragOver(0, 0, wxDragNone), wxDragNone);
    wxArrayString tiffs, mixed;
    tiffs.Add(file("A.tif"));
    mixed.Add(file("B.TIF"));
    mixed.Add(raf("C.RAF"));
    // The window answers yes in every case; the banner hands over and answers no.
    EXPECT_TRUE(window_target->OnDropFiles(0, 0, tiffs));
    EXPECT_FALSE(banner_target->OnDropFiles(0, 0, mixed));
    ASSERT_TRUE(pump_until([&] { return log().Contains("C.RAF: Success") && idle(); })) << log();
    EXPECT_EQ(f.sheets().current(), nullptr); // no question for the TIFF files
    std::lock_guard lock(fakes.m);
    EXPECT_EQ(std::count(fakes.calls.begin(), fakes.calls.end(), "load"), 1);
}

TEST_F(DesktopWindow, StatusRowFollowsTheBatchAndCancelEmptiesIt)
{
    kv::jobs::testing::gate in_load;
    fakes.gates["load"] = &in_load;
    desktop_front_end& f = start();
    OKVMainWindow& w = *f.main_window();
    EXPECT_EQ(w.status_text(), "Idle");
    EXPECT_FALSE(w.cancel_enabled());

    f.open_files({raf("A.RAF"), raf("B.RAF")});
    ASSERT_TRUE(pump_until([&] { return w.status_text().StartsWith("Processing image 1 of 2"); }));
    EXPECT_TRUE(w.cancel_enabled());
    in_load.wait_for_arrival();

    // At the window's default width the whole status shows, also with a long count.
    EXPECT_TRUE(w.status_whole()) << w.status_text();
    f.show_status(kv::app::status_for({0, 998, 1000}));
    settle();
    EXPECT_TRUE(w.status_whole()) << w.status_text();

    f.show_status(kv::app::status_for({40, 0, 2}));
    EXPECT_EQ(w.progress_value(), 40);
    EXPECT_FALSE(w.progress_indeterminate());
    EXPECT_TRUE(w.dock_gauge_shown());
    EXPECT_EQ(w.dock_gauge_value(), 40);

    // The cancel button: "Canceling...", then the batch empties.
    f.main_window()->press_cancel();
    EXPECT_EQ(w.status_text(), "Canceling...");
    EXPECT_TRUE(w.progress_indeterminate());
    EXPECT_FALSE(w.cancel_enabled());
    EXPECT_FALSE(w.dock_gauge_shown());
    in_load.open();
    // The worker's last log line and its last status travel separately: the
    // batch can read idle a moment before the cancelled line is shown.
    ASSERT_TRUE(pump_until([&] { return idle() && log().Contains("[T1] A.RAF: Canceled.\n"); })) << log();
    EXPECT_EQ(w.progress_value(), 0);
    EXPECT_FALSE(w.progress_indeterminate());
    EXPECT_FALSE(w.cancel_enabled());
    EXPECT_FALSE(log().Contains("B.RAF")); // dropped while waiting
}

TEST_F(DesktopWindow, LogMenuShowsHidesFiltersAndClears)
{
    desktop_front_end& f = start();
    wxMenuBar* bar = f.main_window()->GetMenuBar();
    auto title = [&] { return bar->FindItem(menu_show_log)->GetItemLabelText(); };
    EXPECT_FALSE(f.log_window()->IsShown());
    EXPECT_EQ(title(), "Show");
    const wxRect main_window = f.main_window()->GetScreenRect();
    f.menu_chosen(menu_show_log);
    settle();
    EXPECT_TRUE(f.log_window()->IsShown());
    EXPECT_EQ(title(), "Hide");
    // Beside the main window, not in the screen's corner, and clear of its
    // status row and buttons.
    EXPECT_EQ(f.log_window()->GetPosition(),
              beside_window(main_window, f.main_window()->kept_in_view(), f.log_window()->GetSize(),
                            f.log_window()->FromDIP(wxSize(280, 160)), wxDisplay(0u).GetClientArea(),
                            f.log_window()->FromDIP(8))
                  .GetPosition());
    EXPECT_NE(f.log_window()->GetPosition(), wxPoint(0, 0));
    EXPECT_FALSE(f.log_window()->GetScreenRect().Intersects(f.main_window()->kept_in_view()));
    f.menu_chosen(menu_show_log);
    settle();
    EXPECT_FALSE(f.log_window()->IsShown());
    EXPECT_EQ(title(), "Show");

    // Colours by type; an error opens the log window, a cancelled line does not.
    post_log("[T1] A.RAF: Success.\n", kv::jobs::LogMessageTypeSuccess);
    post_log("[T1] B.RAF: Canceled.\n", kv::jobs::LogMessageTypeCanceled);
    ASSERT_TRUE(pump_until([&] { return log().Contains("B.RAF"); }));
    EXPECT_FALSE(f.log_window()->IsShown());
    EXPECT_EQ(f.log_window()->colour_at(2), wxColour(64, 160, 28));
    EXPECT_EQ(f.log_window()->colour_at(log().Find("B.RAF")), wxColour(230, 0, 18));
    f.main_window()->SetFocus();
    settle();
    post_log("[T1] C.RAF: ERROR: Unknown error occurred while processing (err=-1).\n", kv::jobs::LogMessageTypeError);
    ASSERT_TRUE(pump_until([&] { return log().Contains("C.RAF"); }));
    EXPECT_TRUE(f.log_window()->IsShown());
    EXPECT_EQ(title(), "Hide");
    // Opened by an error, it leaves the keyboard focus where it was.
    settle();
    const wxWindow* focus = wxWindow::FindFocus();
    EXPECT_TRUE(!focus || wxGetTopLevelParent(const_cast<wxWindow*>(focus)) != f.log_window());

    // Only errors: other lines are gone for good, also once the filter is off.
    f.menu_chosen(menu_only_log_errors);
    EXPECT_TRUE(bar->IsChecked(menu_only_log_errors));
    post_log("[T1] D.RAF: Loading RAW image...\n", kv::jobs::LogMessageTypeProgress);
    post_log("[T1] E.RAF: ERROR: x\n", kv::jobs::LogMessageTypeError);
    ASSERT_TRUE(pump_until([&] { return log().Contains("E.RAF"); }));
    f.menu_chosen(menu_only_log_errors);
    EXPECT_FALSE(bar->IsChecked(menu_only_log_errors));
    settle();
    EXPECT_FALSE(log().Contains("D.RAF"));

    f.menu_chosen(menu_clear_log);
    EXPECT_TRUE(log().empty());

    // Every item stays enabled.
    for (size_t m = 0; m < bar->GetMenuCount(); ++m)
        for (wxMenuItem* item : bar->GetMenu(m)->GetMenuItems())
            if (!item->IsSeparator()) {
                EXPECT_TRUE(item->IsEnabled()) << item->GetItemLabelText();
            }
}

TEST_F(DesktopWindow, SheetsWaitTheirTurnAndTheExternalEditQuestionQueuesOnYes)
{
    desktop_front_end& f = start();
    f.open_files({file("notes.pdf"), file("more.pdf")});
    ASSERT_TRUE(pump_until([&] { return f.sheets().current() != nullptr; }));
    EXPECT_EQ(f.sheets().current_alert()->title, "Unsupported Image File Type");
    EXPECT_EQ(f.sheets().waiting(), 1u);
    EXPECT_FALSE(f.main_window()->IsEnabled());
    const wxImage sheet = screenshot(f.sheets().current());
    EXPECT_GT(kv::desktop::testing::distinct_colours(sheet), 4);
    f.sheets().answer(kv::appkit::alert_first_button);
    ASSERT_NE(f.sheets().current(), nullptr);
    EXPECT_EQ(f.sheets().waiting(), 0u);
    f.sheets().answer(kv::appkit::alert_first_button);
    EXPECT_EQ(f.sheets().current(), nullptr);
    EXPECT_TRUE(f.main_window()->IsEnabled());

    // A TIFF beside its RAF: the question; "No" drops the job, "Yes" queues it.
    raf("DSCF0001.RAF");
    const wxString edit = file("DSCF0001-OstranaEdit.tif");
    for (int answer : {kv::appkit::alert_second_button, kv::appkit::alert_first_button}) {
        f.open_files({edit});
        ASSERT_TRUE(pump_until([&] { return f.sheets().current() != nullptr; }));
        EXPECT_EQ(f.sheets().current_alert()->title, "Overwrite External Edit Image");
        EXPECT_EQ(f.sheets().current_alert()->buttons, (std::vector<wxString>{"Yes", "No"}));
        f.sheets().answer(answer);
    }
    ASSERT_TRUE(pump_until([&] { return log().Contains("Loading RAW image") && idle(); }));
    EXPECT_EQ(log().Freq('\n') > 0, true);
    std::lock_guard lock(fakes.m);
    EXPECT_EQ(std::count(fakes.calls.begin(), fakes.calls.end(), "load"), 1);
}

// How a sheet can end without a click.
enum class sheet_end { wm_close, escape, return_key };

void end_sheet(OKVSheet* sheet, sheet_end how)
{
    ASSERT_NE(sheet, nullptr);
    if (how == sheet_end::wm_close) {
        // The toolkit's close event, vetoable, as the window manager's close
        // (title-bar button, Alt+F4) delivers it.
        sheet->Close();
        return;
    }
    wxKeyEvent key(wxEVT_CHAR_HOOK);
    key.m_keyCode = how == sheet_end::escape ? WXK_ESCAPE : WXK_RETURN;
    key.SetEventObject(sheet);
    sheet->ProcessWindowEvent(key);
}

TEST_F(DesktopWindow, ASheetEndedWithoutAButtonTakesItsSafeAnswerAndFreesTheWindow)
{
    desktop_front_end& f = start();
    // Notes: closed by the window manager, the next one in line shows and
    // then the window is usable again.
    f.open_files({file("notes.pdf"), file("more.pdf")});
    ASSERT_TRUE(pump_until([&] { return f.sheets().current() != nullptr; }));
    EXPECT_EQ(f.sheets().waiting(), 1u);
    end_sheet(f.sheets().current(), sheet_end::wm_close);
    settle();
    ASSERT_NE(f.sheets().current(), nullptr);
    EXPECT_TRUE(f.sheets().current()->IsShown());
    EXPECT_FALSE(f.main_window()->IsEnabled());
    end_sheet(f.sheets().current(), sheet_end::escape);
    settle();
    EXPECT_EQ(f.sheets().current(), nullptr);
    EXPECT_TRUE(f.main_window()->IsEnabled());
    // A note from a menu item, closed the same way.
    f.menu_chosen(menu_reduce_processor_use);
    end_sheet(f.sheets().current(), sheet_end::wm_close);
    settle();
    EXPECT_EQ(f.sheets().current(), nullptr);
    EXPECT_TRUE(f.main_window()->IsEnabled());

    // The external-edit question: closing or Escape is "No" (no job),
    // Return is "Yes" (the job is queued).
    raf("DSCF0001.RAF");
    const wxString edit = file("DSCF0001-OstranaEdit.tif");
    struct row {
        sheet_end how;
        int loads; // jobs run after this answer, in all
    };
    const row rows[] = {{sheet_end::wm_close, 0}, {sheet_end::escape, 0}, {sheet_end::return_key, 1}};
    for (const row& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.how));
        f.open_files({edit});
        ASSERT_TRUE(pump_until([&] { return f.sheets().current() != nullptr; }));
        EXPECT_EQ(f.sheets().current_alert()->title, "Overwrite External Edit Image");
        end_sheet(f.sheets().current(), r.how);
        ASSERT_TRUE(pump_until([&] { return idle(); }));
        settle();
        EXPECT_EQ(f.sheets().current(), nullptr);
        EXPECT_TRUE(f.main_window()->IsEnabled());
        std::lock_guard lock(fakes.m);
        EXPECT_EQ(std::count(fakes.calls.begin(), fakes.calls.end(), "load"), r.loads);
    }
}

TEST_F(DesktopWindow, TheQuitQuestionClosedByTheWindowManagerKeepsTheBatchAndQuitStillWorks)
{
    kv::jobs::testing::gate in_load;
    fakes.gates["load"] = &in_load;
    desktop_front_end& f = start();
    f.open_files({raf("A.RAF")});
    ASSERT_TRUE(pump_until([&] { return f.application().totalProcessingJobs() == 1; }));
    in_load.wait_for_arrival();
    for (int id : {wxID_EXIT, wxID_CLOSE}) {
        if (id == wxID_EXIT)
            f.menu_chosen(wxID_EXIT);
        else
            EXPECT_FALSE(f.main_window()->Close());
        ASSERT_NE(f.sheets().current(), nullptr);
        EXPECT_EQ(f.sheets().current_alert()->title, "Processing jobs remain in queue.");
        end_sheet(f.sheets().current(), sheet_end::wm_close);
        settle();
        EXPECT_EQ(f.sheets().current(), nullptr);
        EXPECT_FALSE(f.is_shut_down());
        EXPECT_TRUE(f.main_window()->IsEnabled());
        EXPECT_EQ(f.application().totalProcessingJobs(), 1u);
    }
    // The program can still be quit: the question comes again, "Yes" ends it.
    f.menu_chosen(wxID_EXIT);
    ASSERT_NE(f.sheets().current(), nullptr);
    in_load.open();
    end_sheet(f.sheets().current(), sheet_end::return_key);
    ASSERT_TRUE(pump_until([&] { return f.is_shut_down(); }));
}

TEST_F(DesktopWindow, QuittingOrClosingWhileJobsRemainAsksFirst)
{
    kv::jobs::testing::gate in_load;
    fakes.gates["load"] = &in_load;
    desktop_front_end& f = start();
    f.open_files({raf("A.RAF")});
    ASSERT_TRUE(pump_until([&] { return f.application().totalProcessingJobs() == 1; }));
    in_load.wait_for_arrival();

    // The close button: "No" keeps the window and the batch.
    EXPECT_FALSE(f.main_window()->Close());
    ASSERT_NE(f.sheets().current(), nullptr);
    EXPECT_EQ(f.sheets().current_alert()->title, "Processing jobs remain in queue.");
    EXPECT_EQ(f.sheets().current_alert()->text, "Cancel all processing and quit?");
    f.sheets().answer(kv::appkit::alert_second_button);
    settle();
    EXPECT_FALSE(f.is_shut_down());
    EXPECT_EQ(f.application().totalProcessingJobs(), 1u);

    // The quit item: "Yes" stops the batch and ends the program.
    f.menu_chosen(wxID_EXIT);
    ASSERT_NE(f.sheets().current(), nullptr);
    in_load.open();
    f.sheets().answer(kv::appkit::alert_first_button);
    ASSERT_TRUE(pump_until([&] { return f.is_shut_down(); }));
    EXPECT_EQ(f.main_window(), nullptr);
    EXPECT_EQ(f.application().totalProcessingJobs(), 0u);
}

// "Yes" to the quit question while a step runs: the question goes and the
// window shows "Canceling..." and keeps painting until the step has ended.
TEST_F(DesktopWindow, AnsweredQuitQuestionGoesAndTheWindowPaintsWhileTheStepEnds)
{
    kv::jobs::testing::gate in_load;
    fakes.gates["load"] = &in_load;
    desktop_front_end& f = start();
    f.open_files({raf("A.RAF")});
    ASSERT_TRUE(pump_until([&] { return f.application().totalProcessingJobs() == 1; }));
    in_load.wait_for_arrival();
    f.menu_chosen(wxID_EXIT);
    ASSERT_NE(f.sheets().current(), nullptr);

    // A timer (as the pulsing bar's) fires only while the window's events
    // are handled: started when the window starts to close (it then waits
    // for the running step), it notes what the window shows and asks for a
    // repaint; the repaint lets the worker go on.
    std::atomic<bool> ran{false};
    bool dialog_shown = true;
    bool enabled = false;
    bool armed = false;
    wxString status;
    OKVImageBanner* banner = f.main_window()->banner();
    banner->Bind(wxEVT_PAINT, [&](wxPaintEvent& e) {
        e.Skip();
        if (armed && !ran) {
            ran = true;
            in_load.open();
        }
    });
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        dialog_shown = false;
        for (wxWindow* w : wxTopLevelWindows)
            if (dynamic_cast<wxDialog*>(w) && w->IsShown())
                dialog_shown = true;
        enabled = f.main_window()->IsEnabled();
        status = f.main_window()->status_text();
        armed = true;
        banner->Refresh();
    });
    // The question was answered before the X server said that it shows: the
    // server's late notices of its showing and hiding are taken first, and
    // the question must not count as shown again because of them.
    on_closing = [&] {
        kv::desktop::testing::take_server_notices();
        timer.StartOnce(1);
    };
    std::thread fallback = open_when_done(in_load, ran);
    f.sheets().answer(kv::appkit::alert_first_button);
    fallback.join();
    on_closing = {};
    EXPECT_TRUE(ran);
    EXPECT_FALSE(dialog_shown);
    EXPECT_TRUE(enabled);
    EXPECT_EQ(status, "Canceling...");
    ASSERT_TRUE(pump_until([&] { return f.is_shut_down(); }));
}

// Closing starts when the question is answered, before the running step
// ends: from then on the window takes nothing handed over (the program
// refuses hand-overs from that call on).
TEST_F(DesktopWindow, TheWindowTakesNothingHandedOverOnceItStartsToClose)
{
    for (int id : {wxID_EXIT, wxID_CLOSE}) {
        SCOPED_TRACE(id == wxID_EXIT ? "quit" : "close");
        kv::jobs::testing::gate in_load;
        fakes.gates["load"] = &in_load;
        desktop_front_end& f = start();
        closings = 0;
        f.open_files({raf("A.RAF")});
        ASSERT_TRUE(pump_until([&] { return f.application().totalProcessingJobs() == 1; }));
        in_load.wait_for_arrival();
        if (id == wxID_EXIT)
            f.menu_chosen(wxID_EXIT);
        else
            EXPECT_FALSE(f.main_window()->Close());
        ASSERT_NE(f.sheets().current(), nullptr);
        EXPECT_FALSE(f.is_closing());
        EXPECT_EQ(closings, 0);

        bool closing_while_step_runs = false;
        std::atomic<bool> in_load_opened{false};
        wxTimer timer;
        timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            if (!f.is_closing() || in_load_opened)
                return;
            in_load_opened = true;
            closing_while_step_runs = closings == 1;
            in_load.open();
        });
        timer.Start(10);
        std::thread fallback = open_when_done(in_load, in_load_opened);
        f.sheets().answer(kv::appkit::alert_first_button);
        fallback.join();
        timer.Stop();
        EXPECT_TRUE(closing_while_step_runs);
        ASSERT_TRUE(pump_until([&] { return f.is_shut_down(); }));
        EXPECT_EQ(closings, 1);
        front.reset();
    }
}

// Files are the window's work from the moment it has them, whatever road
// they came by: a quit or a close that comes before the loop's next drain
// (where they are queued) asks first, and No leaves them to be converted.
// The first job waits in its first step, so that one remains when asked.
TEST_F(DesktopWindow, AQuitOrCloseRightAfterFilesArriveAsksWhateverRoadTheyCameBy)
{
    fs::create_directories(dir / "photos/shoot");
    const wxString chosen = raf("CHOSEN.RAF"), in_folder = raf("shoot/INFOLDER.RAF");
    const wxString dropped = raf("DROPPED.RAF"), handed = raf("HANDED.RAF"), given = raf("GIVEN.RAF");
    struct road {
        const char* what;
        wxString file;
        bool on_command_line;
        std::function<void(desktop_front_end&)> give; // once the window is up
    };
    const road roads[] = {
        {"chosen in Open Files", chosen, false,
         [&](desktop_front_end& f) {
             const worked_chooser typed =
                 type_into_chooser([&] { f.menu_chosen(menu_open_files); }, chosen.utf8_string());
             EXPECT_TRUE(typed.ended) << "waited for " << typed.waited_for << "; typed \"" << typed.typed << "\"";
         }},
        {"a folder chosen in Open Folders", in_folder, false,
         [&](desktop_front_end& f) {
             const worked_chooser typed =
                 type_into_chooser([&] { f.menu_chosen(menu_open_folders); }, (dir / "photos/shoot").string());
             EXPECT_TRUE(typed.ended) << "waited for " << typed.waited_for << "; typed \"" << typed.typed << "\"";
         }},
        {"dropped", dropped, false, [&](desktop_front_end& f) { f.main_window()->perform_drop({dropped}); }},
        {"handed over", handed, false, [&](desktop_front_end& f) { f.hand_over({handed}); }},
        {"given on the command line", given, true, [](desktop_front_end&) {}},
    };
    for (const road& r : roads) {
        for (const bool close : {false, true}) {
            SCOPED_TRACE(std::string(r.what) + (close ? ", then the close button" : ", then Quit"));
            kv::jobs::testing::gate in_load;
            fakes.gates["load"] = &in_load;
            desktop_front_end& f = start(
                false, r.on_command_line ? std::vector<wxString>{r.file} : std::vector<wxString>{}, !r.on_command_line);
            r.give(f);
            // Nothing pumped since: the files are not queued yet.
            if (close)
                EXPECT_FALSE(f.main_window()->Close());
            else
                f.request_quit();
            const bool asked = !f.is_shut_down() && f.sheets().current() != nullptr;
            EXPECT_TRUE(asked) << "ended without asking";
            if (asked)
                f.sheets().answer(kv::appkit::alert_second_button); // No
            in_load.open();
            const wxString name = wxFileName(r.file).GetFullName();
            EXPECT_TRUE(pump_until([&] { return f.is_shut_down() || (log().Contains(name + ": Success") && idle()); }));
            EXPECT_FALSE(f.is_shut_down()) << "the window ended";
            f.shut_down();
            settle();
            front.reset();
            fakes.gates.erase("load");
        }
    }
}

TEST_F(DesktopWindow, QuittingWithNothingQueuedEndsAtOnce)
{
    desktop_front_end& f = start();
    f.request_quit();
    EXPECT_EQ(f.sheets().current(), nullptr);
    ASSERT_TRUE(pump_until([&] { return f.is_shut_down(); }));
}

TEST_F(DesktopWindow, OpenPanelWalksChosenFoldersAndRemembersWhereItWas)
{
    desktop_front_end& f = start();
    fs::create_directories(dir / "photos/day1/.hidden");
    raf("day1/A.RAF");
    raf("day1/.hidden/B.RAF");
    raf("day1/C.raf");
    file("day1/notes.txt");
    const wxString day1 = wxString::FromUTF8((dir / "photos/day1").string());
    const wxString photos = wxString::FromUTF8((dir / "photos").string());

    // Cancelled: the folder is remembered, nothing is queued.
    f.open_panel_ended(false, {}, photos);
    EXPECT_EQ(f.open_panel_start_folder(), photos);
    EXPECT_EQ(f.preferences().string("lastOpenedImageDirectory").rfind("file://", 0), 0u);
    settle();
    EXPECT_EQ(fakes.calls.size(), 0u);

    f.open_panel_ended(true, {day1}, photos);
    ASSERT_TRUE(pump_until([&] { return log().Contains("C.raf: Success") && idle(); })) << log();
    EXPECT_TRUE(log().Contains("A.RAF: Success")) << log();
    EXPECT_FALSE(log().Contains("B.RAF"));

    // A folder that is gone: the panel starts in the pictures folder.
    fs::remove_all(dir / "photos");
    EXPECT_NE(f.open_panel_start_folder(), photos);
}

// A stop signal while a message is up in front of a chooser (GTK's own,
// which runs a loop of its own, or one of ours): the message and the
// chooser end without a key, and then the window.
TEST_F(DesktopWindow, AStopWhileAMessageIsUpInFrontOfAChooserEndsThemAndTheWindow)
{
    using C = kv::app::settings_control;
    struct row {
        const char* chooser;
        std::function<void(desktop_front_end&)> open;
        std::string typed;
        std::string message;            // part of what it says
        std::string gtk_complains = {}; // the critical message GTK itself may write, each time
    };
    const row rows[] = {
        {"Open Files", [](desktop_front_end& f) { f.menu_chosen(menu_open_files); },
         (dir / "photos/NOTHERE.RAF").string(), "Please choose an existing file."},
        {"Open Folders", [](desktop_front_end& f) { f.menu_chosen(menu_open_folders); },
         (dir / "photos/Missing").string(), "Folder Not Found"},
        {"Select Folder",
         [](desktop_front_end& f) {
             kv::desktop::testing::click(f.settings_panel()->control(C::selectSaveToFolderButton));
         },
         (dir / "photos/Gone/inside").string(), "could not be displayed",
         // (the field's completion in the folder it could not read: GTK's own doing)
         "Gtk-CRITICAL **: gtk_tree_model_get_iter_first: assertion 'GTK_IS_TREE_MODEL (tree_model)' failed"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.chooser);
        desktop_front_end& f = start();
        const chooser_step message_then_stop = {
            "a message saying \"" + r.message + "\"",
            [&](const chooser_view& v) { return v.message.find(r.message) != std::string::npos; },
            chooser_step::key::enter,
            {},
            {},
            0,
            [&f] { f.stop_for_signal(); }};
        const chooser_step ends_by_itself = {"the chooser to end by itself", nullptr, chooser_step::key::none};
        const worked_chooser worked = work_chooser([&] { r.open(f); }, r.typed, {message_then_stop, ends_by_itself});
        EXPECT_TRUE(worked.ended) << "waited for " << worked.waited_for << "; it showed " << worked.seen;
        EXPECT_TRUE(kv::desktop::testing::modal_dialogs_up().empty());
        EXPECT_TRUE(pump_until([&] { return f.is_shut_down(); }));
        front.reset();
        if (!r.gtk_complains.empty()) {
            std::istringstream said(kv::desktop::testing::take_toolkit_criticals());
            for (std::string line; std::getline(said, line);)
                EXPECT_EQ(line, r.gtk_complains);
        }
    }
}

// On a new home (no folder remembered, no pictures folder), every chooser
// opens in a folder, so a path typed after Ctrl+L and Return choose what it
// names at once: the open panels take the folder or file in, the folder
// chooser stores the folder.
void DesktopWindow::expect_typed_paths_chosen_on_a_new_home()
{
    desktop_front_end& f = start();
    ASSERT_FALSE(fs::exists(kv::appkit::pictures_folder())) << "the test's home has a pictures folder";
    fs::create_directories(dir / "photos/Shoot");
    fs::create_directories(dir / "photos/Out");
    raf("Shoot/DSCF0001.RAF");
    const std::string single = raf("DSCF0002.RAF").utf8_string();
    const std::string shoot = (dir / "photos/Shoot").string(), out = (dir / "photos/Out").string();
    using C = kv::app::settings_control;
    struct row {
        const char* chooser;
        std::function<void()> open;
        std::string typed;
        const char* logged; // what the log says once it is taken in
    };
    const row rows[] = {
        {"Open Folders", [&] { f.menu_chosen(menu_open_folders); }, shoot, "DSCF0001.RAF: Success"},
        {"Open Files", [&] { f.menu_chosen(menu_open_files); }, single, "DSCF0002.RAF: Success"},
        {"Select Folder",
         [&] { kv::desktop::testing::click(f.settings_panel()->control(C::selectSaveToFolderButton)); }, out, nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.chooser);
        f.preferences().remove("lastOpenedImageDirectory");
        const worked_chooser typed = type_into_chooser(r.open, r.typed);
        EXPECT_TRUE(typed.ended) << "waited for " << typed.waited_for << "; typed \"" << typed.typed << "\"; it showed "
                                 << typed.seen;
        if (r.logged) {
            EXPECT_TRUE(pump_until([&] { return log().Contains(r.logged) && idle(); }, 30)) << log();
        }
    }
    EXPECT_EQ(f.preferences().string("saveToOptions_folderPath"), out);
}

TEST_F(DesktopWindow, AChooserWithNothingRememberedTakesATypedPathAndReturn)
{
    expect_typed_paths_chosen_on_a_new_home();
}

// The application chooser gives the settings only a program the user can
// run: a photo typed into it is refused under the field with the reason,
// and a folder typed is gone into; a program is taken.
TEST_F(DesktopWindow, TheApplicationChooserGivesOnlyAProgramToTheSettings)
{
    desktop_front_end& f = start();
    fs::create_directories(dir / "photos/Edits");
    const std::string photo = raf("Edits/DSCF0001.RAF").utf8_string();
    const fs::path program = dir / "photos/viewer";
    std::ofstream(program) << "#!/bin/sh\n";
    fs::permissions(program, fs::perms::owner_all);
    using C = kv::app::settings_control;
    f.application().settings().set_state(C::openWithEnabledCheckbox, 1);
    f.settings_panel()->tabs()->SetSelection(3); // Save To
    auto open = [&] { kv::desktop::testing::click(f.settings_panel()->control(C::selectOpenWithAppButton)); };
    const wxStaticText* refusal = f.settings_panel()->refusal(C::openWithAppPathText);
    ASSERT_NE(refusal, nullptr);

    worked_chooser typed = type_into_chooser(open, photo);
    EXPECT_TRUE(typed.ended) << typed.waited_for << "; typed " << typed.typed;
    EXPECT_EQ(f.preferences().string("saveToOptions_openWithAppPath"), "");
    EXPECT_TRUE(refusal->IsShownOnScreen());
    // As one line, however it is wrapped (a long path is broken inside).
    auto squeezed = [](wxString text) {
        text.Replace("\n", "");
        text.Replace(" ", "");
        return text;
    };
    const wxString said = refusal->GetLabelText();
    EXPECT_TRUE(squeezed(said).Contains(squeezed(wxString::FromUTF8(photo + " is not executable for you")))) << said;

    const std::string photos = (dir / "photos").string();
    typed = type_into_chooser(open, photos + "/", photos);
    EXPECT_FALSE(typed.ended);
    EXPECT_EQ(f.preferences().string("saveToOptions_openWithAppPath"), "");

    typed = type_into_chooser(open, program.string());
    EXPECT_TRUE(typed.ended) << typed.waited_for << "; typed " << typed.typed;
    EXPECT_EQ(f.preferences().string("saveToOptions_openWithAppPath"), program.string());
    EXPECT_FALSE(refusal->IsShown());
}

TEST_F(DesktopWindow, HelpMenuOpensTheReadmeAndShowsTheAcknowledgements)
{
    desktop_front_end& f = start();
    for (int id : {menu_technical_support, menu_check_for_update, menu_project_online})
        f.menu_chosen(id);
    ASSERT_EQ(urls.size(), 3u);
    for (const std::string& url : urls) {
        EXPECT_EQ(url.rfind("file:///", 0), 0u) << url;
        EXPECT_NE(url.find("/share/kelvane/README.md"), std::string::npos) << url;
    }

    settle();
    EXPECT_EQ(f.sheets().current(), nullptr);
    // No program to open the page (xdg-open missing), or xdg-open ran and
    // found none (it ends non-zero): an alert says so.
    struct row {
        bool started, shown;
    };
    for (const row r : {row{false, false}, row{true, false}}) {
        opener_works = r.started;
        page_shown = r.shown;
        f.menu_chosen(menu_project_online);
        ASSERT_TRUE(pump_until([&] { return f.sheets().current() != nullptr; }, 10)) << r.started;
        EXPECT_EQ(f.sheets().current_alert()->title, "Unable to Open the Page.");
        EXPECT_TRUE(f.sheets().current_alert()->text.Contains("xdg-open")) << f.sheets().current_alert()->text;
        EXPECT_TRUE(f.sheets().current_alert()->text.Contains(wxString::FromUTF8(urls.back())));
        f.sheets().answer(kv::appkit::alert_first_button);
    }

    f.menu_chosen(menu_acknowledgements);
    ASSERT_TRUE(f.ack_window()->loaded());
    EXPECT_TRUE(f.ack_window()->IsShown());
    // Beside the main window (or over its settings), its status row and
    // buttons in view.
    settle();
    EXPECT_FALSE(f.ack_window()->GetScreenRect().Intersects(f.main_window()->kept_in_view()))
        << f.ack_window()->GetScreenRect().x << "," << f.ack_window()->GetScreenRect().y;
    for (const char* library : {"wxWidgets", "GTK", "LibRaw", "libjpeg-turbo", "zlib", "Expat"})
        EXPECT_TRUE(f.ack_window()->text().Contains(library)) << library;
}

TEST_F(DesktopWindow, TheLogWindowTakesTheOpenAndQuitShortcuts)
{
    desktop_front_end& f = start();
    f.log_window()->show_window(true);
    settle();
    const wxAcceleratorTable* keys = f.log_window()->GetAcceleratorTable();
    ASSERT_NE(keys, nullptr);
    struct row {
        int modifiers;
        int key;
        int item;
    };
    const row rows[] = {{wxMOD_CONTROL, 'O', menu_open_files},
                        {wxMOD_CONTROL | wxMOD_SHIFT, 'O', menu_open_folders},
                        {wxMOD_CONTROL, 'Q', wxID_EXIT}};
    for (const row& r : rows) {
        wxKeyEvent key(wxEVT_KEY_DOWN);
        key.m_keyCode = r.key;
        key.m_controlDown = (r.modifiers & wxMOD_CONTROL) != 0;
        key.m_shiftDown = (r.modifiers & wxMOD_SHIFT) != 0;
        EXPECT_EQ(keys->GetCommand(key), r.item) << char(r.key);
    }
    // The item reaches the front end: Ctrl+Q with nothing queued quits.
    wxCommandEvent quit(wxEVT_MENU, wxID_EXIT);
    f.log_window()->ProcessWindowEvent(quit);
    ASSERT_TRUE(pump_until([&] { return f.is_shut_down(); }));
}

TEST_F(DesktopWindow, AlertsAtStartUpAreCentredOnTheWindowAndTextFieldsTakeDrops)
{
    desktop_front_end& f = start(false, {file("notes.pdf")});
    ASSERT_TRUE(pump_until([&] { return f.sheets().current() != nullptr; }));
    settle();
    const wxRect window = f.main_window()->GetScreenRect();
    const wxRect sheet = f.sheets().current()->GetScreenRect();
    const wxPoint centre(sheet.x + sheet.width / 2, sheet.y + sheet.height / 2);
    EXPECT_LE(std::abs(centre.x - (window.x + window.width / 2)), 2) << window.x << " " << sheet.x;
    EXPECT_LE(std::abs(centre.y - (window.y + window.height / 2)), 2) << window.y << " " << sheet.y;
    f.sheets().answer(kv::appkit::alert_first_button);

    // A drop on a text field of the settings is a drop on the window.
    std::vector<wxWindow*> fields;
    std::function<void(wxWindow*)> walk = [&](wxWindow* w) {
        for (wxWindow* child : w->GetChildren()) {
            if (dynamic_cast<wxTextEntry*>(child))
                fields.push_back(child);
            walk(child);
        }
    };
    walk(f.settings_panel());
    ASSERT_FALSE(fields.empty());
    for (wxWindow* field : fields) {
        auto* target = dynamic_cast<wxFileDropTarget*>(field->GetDropTarget());
        ASSERT_NE(target, nullptr) << field->GetName();
    }
    wxArrayString dropped;
    dropped.Add(raf("D.RAF"));
    EXPECT_TRUE(dynamic_cast<wxFileDropTarget*>(fields.front()->GetDropTarget())->OnDropFiles(0, 0, dropped));
    ASSERT_TRUE(pump_until([&] { return log().Contains("D.RAF: Success") && idle(); })) << log();
}

TEST_F(DesktopWindow, BannerSwitchesOnlyWhenTheAppearanceChanges)
{
    desktop_front_end& f = start();
    OKVImageBanner& banner = *f.main_window()->banner();
    // From the light image: a light layout changes nothing, a dark one swaps once.
    banner.layout_for_appearance(false);
    const int sets = banner.image_sets();
    banner.layout_for_appearance(false);
    EXPECT_EQ(banner.image_sets(), sets);
    EXPECT_EQ(banner.image_name(), OKVImageBanner::light_image);
    banner.layout_for_appearance(true);
    banner.layout_for_appearance(true);
    EXPECT_EQ(banner.image_sets(), sets + 1);
    EXPECT_EQ(banner.image_name(), OKVImageBanner::dark_image);
    banner.layout_for_appearance(false);
    EXPECT_EQ(banner.image_name(), OKVImageBanner::light_image);
    EXPECT_EQ(banner.image_sets(), sets + 2);
}

TEST_F(DesktopWindow, ProcessorMenuItemsStoreTheirChoiceAndTellWhatItMeans)
{
    desktop_front_end& f = start();
    wxMenuBar* bar = f.main_window()->GetMenuBar();
    EXPECT_TRUE(bar->IsChecked(menu_batch_one_by_one)); // the default
    EXPECT_FALSE(bar->IsChecked(menu_reduce_processor_use));

    struct row {
        int item;
        const char* key;
        bool state;
        const char* note; // nullptr: none
    };
    const row rows[] = {
        {menu_reduce_processor_use, "reduceProcessorUse", true, "Reduce Processor Utilization"},
        {menu_reduce_processor_use, "reduceProcessorUse", false, nullptr},
        {menu_batch_one_by_one, "batchImagesOneByOne", false, "Batch Images Across All Processors"},
        {menu_batch_one_by_one, "batchImagesOneByOne", true, "Batch Images One by One"},
    };
    for (const row& r : rows) {
        f.menu_chosen(r.item);
        EXPECT_EQ(bar->IsChecked(r.item), r.state) << r.key;
        EXPECT_EQ(f.preferences().boolean(r.key), r.state) << r.key;
        if (r.note) {
            ASSERT_NE(f.sheets().current(), nullptr) << r.note;
            EXPECT_EQ(f.sheets().current_alert()->title, r.note);
            f.sheets().answer(kv::appkit::alert_first_button);
        }
        EXPECT_EQ(f.sheets().current(), nullptr) << r.key;
    }
    EXPECT_EQ(f.application().worker_count(), 1); // until the next launch
}

// The main window's show/hide settings button.
wxWindow* settings_button(OKVMainWindow& w)
{
    wxWindow* button = wxWindow::FindWindowByLabel("Settings", &w);
    EXPECT_TRUE(dynamic_cast<wxToggleButton*>(button));
    return button;
}

TEST_F(DesktopWindow, SettingsPanelCollapsesBelowAFixedTopEdgeAndStaysSo)
{
    desktop_front_end& f = start();
    OKVMainWindow& w = *f.main_window();
    w.SetPosition(wxPoint(40, 30));
    settle();
    ASSERT_TRUE(w.settings_shown());
    const wxRect open = w.GetRect();
    for (bool showing : {false, true}) {
        kv::desktop::testing::click(settings_button(w));
        settle();
        EXPECT_EQ(w.settings_shown(), showing);
        EXPECT_EQ(f.preferences().boolean("settingsTabViewShowing"), showing);
        EXPECT_EQ(w.GetRect().GetTop(), open.GetTop());
        if (showing)
            EXPECT_EQ(w.GetRect().height, open.height);
        else
            EXPECT_LT(w.GetRect().height, open.height);
    }

    // The next launch starts collapsed.
    kv::desktop::testing::click(settings_button(w));
    front->shut_down();
    settle();
    desktop_front_end& again = start();
    EXPECT_FALSE(again.main_window()->settings_shown());
}

TEST_F(DesktopWindow, PluginItemEndsInTheLoadErrorNoteWithoutAPlugin)
{
    desktop_front_end& f = start();
    f.menu_chosen(menu_install_plugin);
    ASSERT_NE(f.sheets().current(), nullptr);
    EXPECT_EQ(f.sheets().current_alert()->title, "Install Lightroom Plug-in Error.");
    EXPECT_EQ(f.sheets().current_alert()->text, "Unable to load the Lightroom plug-in data from resources.");
    f.sheets().answer(kv::appkit::alert_first_button);
    EXPECT_FALSE(fs::exists(dir / "data/Adobe/Lightroom/Modules/OstranaKelvane.lrplugin"));
}

} // namespace

namespace {

// A stop signal while something modal is up: what is up ends as cancelled
// and returns to its caller first, then the window goes (a window destroyed
// under an open panel took the program down when the panel returned).
TEST_F(DesktopWindow, AStopSignalEndsWhatIsUpThenTheWindow)
{
    enum class thing { open_files, open_folders, save_to_folder, sheet };
    struct row {
        thing what;
        const char* name;
    };
    const row rows[] = {{thing::open_files, "open files"},
                        {thing::open_folders, "open folders"},
                        {thing::save_to_folder, "Save To folder chooser"},
                        {thing::sheet, "sheet"}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        desktop_front_end& f = start();
        if (r.what == thing::sheet) {
            f.open_files({file("notes.pdf")});
            ASSERT_TRUE(pump_until([&] { return f.sheets().current() != nullptr; }));
            f.stop_for_signal();
        } else {
            // The signal comes while the dialog's own loop runs; if the
            // dialog never shows, it is ended anyway so that the test ends.
            bool signalled = false;
            int ticks = 0;
            wxTimer timer;
            timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
                ++ticks;
                if (signalled)
                    return;
                if (const auto up = kv::desktop::testing::modal_dialogs_up(); !up.empty() && up.back()->IsShown()) {
                    signalled = true;
                    f.stop_for_signal();
                } else if (ticks > 3000) {
                    for (wxWindow* w : wxTopLevelWindows)
                        if (auto* d = dynamic_cast<wxDialog*>(w); d && d->IsModal())
                            d->EndModal(wxID_CANCEL);
                }
            });
            timer.Start(20);
            if (r.what == thing::open_files)
                f.menu_chosen(menu_open_files);
            else if (r.what == thing::open_folders)
                f.menu_chosen(menu_open_folders);
            else {
                wxWindow* button = f.settings_panel()->control(kv::app::settings_control::selectSaveToFolderButton);
                kv::desktop::testing::click(button);
            }
            timer.Stop();
            EXPECT_TRUE(signalled);
            // The caller has the dialog back, the window still stands.
            EXPECT_NE(f.main_window(), nullptr);
        }
        ASSERT_TRUE(pump_until([&] { return f.is_shut_down(); }));
        EXPECT_EQ(f.main_window(), nullptr);
        EXPECT_TRUE(kv::desktop::testing::modal_dialogs_up().empty());
        settle();
        for (wxWindow* w : wxTopLevelWindows)
            EXPECT_FALSE(w->IsShown()) << w->GetLabel();
        front.reset();
    }
}

// A window on preferences that cannot be written (links that go round in a
// circle) says once, in its log, that settings will not be kept, however
// many settings change and jobs take numbers; what changed holds for the run.
TEST_F(DesktopWindow, PreferencesThatCannotBeWrittenAreSaidOnceInTheLog)
{
    fs::create_symlink("prefs_loop", dir / "prefs");
    fs::create_symlink("prefs", dir / "prefs_loop");
    desktop_front_end& f = start();
    EXPECT_FALSE(f.log_window()->IsShown());
    kv::app::settings_model& settings = f.application().settings();
    settings.choose(kv::app::settings_control::sharpeningPopupMenu, 2);
    settings.checkKeyDown(kv::app::settings_control::fileNamePart2, "_x");
    f.open_files({file("A.RAF"), file("B.RAF")});
    ASSERT_TRUE(pump_until([&] { return log().Contains("B.RAF: ") && idle(); })) << log();
    settle();
    const wxString line = "The preferences file " + (dir / "prefs").string() +
                          " cannot be written (Too many levels of symbolic links): changed settings and the next "
                          "sequence number will not be kept.\n";
    EXPECT_TRUE(log().Contains(line)) << log();
    EXPECT_EQ(log().Find("cannot be written"), log().rfind("cannot be written")) << log();
    EXPECT_TRUE(f.log_window()->IsShown());
    EXPECT_EQ(f.application().conversion_options().mSharpeningLevel, 2);
}

// Pixels of the error lines' red (antialiased text keeps its hue).
int red_pixels(const wxImage& image)
{
    int count = 0;
    const unsigned char* p = image.GetData();
    for (long i = 0, n = static_cast<long>(image.GetWidth()) * image.GetHeight(); i < n; ++i, p += 3)
        if (p[0] > 150 && p[1] < 90 && p[2] < 90)
            ++count;
    return count;
}

// The windows as on a desktop: a window manager frames, places and focuses
// them, and a window shows only once the manager has mapped it.
class DesktopWindowUnderWindowManager : public DesktopWindow {
protected:
    bool managed() const override { return true; }

    // Puts the main window at the work area's top-left corner or in its
    // middle, and waits until the window manager has moved it there. Its
    // size is read once the manager has framed it and the window knows the
    // frame (on a loaded machine that can come after the window settled).
    void place_main_window(bool centred)
    {
        OKVMainWindow* main = front->main_window();
        ASSERT_TRUE(pump_until(
            [&] {
                const wxRect frame = kv::desktop::testing::mapped_frame("Kelvane");
                return frame.height > main->GetClientSize().y && std::abs(frame.width - main->GetSize().x) <= 4 &&
                       std::abs(frame.height - main->GetSize().y) <= 4;
            },
            30))
            << shown_at("Kelvane") << " while the window takes itself for " << at(main->GetScreenRect());
        const wxRect area = wxDisplay(0u).GetClientArea();
        wxRect to(area.GetPosition(), main->GetSize());
        if (centred)
            to = to.CentreIn(area);
        main->Move(to.GetPosition());
        ASSERT_TRUE(shown_where(main, to)) << shown_at("Kelvane") << " instead of " << at(to);
    }
    // Where a window beside the main window belongs while `others` are up.
    wxRect beside_main(wxFrame* window, std::vector<wxRect> others = {}) const
    {
        return beside_window(front->main_window()->GetScreenRect(), front->main_window()->kept_in_view(),
                             window->GetSize(), window->FromDIP(wxSize(280, 160)), wxDisplay(0u).GetClientArea(),
                             window->FromDIP(8), others);
    }
    // Waits until `window` is shown where it belongs and the window has
    // heard so from the window manager (give or take the manager's border,
    // which it may count either side of the place asked for).
    bool shown_where(wxFrame* window, const wxRect& belongs) const
    {
        auto near = [&](const wxRect& r) {
            return std::abs(r.x - belongs.x) <= 4 && std::abs(r.y - belongs.y) <= 4 &&
                   std::abs(r.width - belongs.width) <= 4 && std::abs(r.height - belongs.height) <= 4;
        };
        return pump_until(
            [&] {
                return near(kv::desktop::testing::mapped_frame(window->GetTitle().ToStdString())) &&
                       near(window->GetScreenRect());
            },
            30);
    }
    static std::string at(const wxRect& r)
    {
        return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
               std::to_string(r.height);
    }
    static std::string shown_at(const std::string& title) { return at(kv::desktop::testing::mapped_frame(title)); }
    void close_window()
    {
        front->shut_down();
        settle();
        front.reset();
    }
    void expect_log_opened_by_an_error_beside(bool centred);
};

// A log that an error opens before it was ever shown comes up beside the
// main window, as one opened from the menu does, with its last lines in view,
// and leaves the keyboard with the main window. (One window per test: the
// window manager's tests run in programs of their own.)
void DesktopWindowUnderWindowManager::expect_log_opened_by_an_error_beside(bool centred)
{
    desktop_front_end& f = start();
    place_main_window(centred);
    f.main_window()->SetFocus();
    settle();
    const wxRect belongs = beside_main(f.log_window());
    for (int i = 0; i < 60; ++i)
        post_log(wxString::Format("[T1] DSCF%04d.RAF: Success.\n", i), kv::jobs::LogMessageTypeSuccess);
    post_log("[T1] bad.RAF: ERROR: Unsupported model or file format (err=-1030).\n", kv::jobs::LogMessageTypeError);
    ASSERT_TRUE(shown_where(f.log_window(), belongs)) << shown_at("Log") << " instead of " << at(belongs);
    EXPECT_FALSE(belongs.Intersects(f.main_window()->kept_in_view()));
    const wxWindow* focus = wxWindow::FindFocus();
    EXPECT_TRUE(!focus || wxGetTopLevelParent(const_cast<wxWindow*>(focus)) != f.log_window());
    // The error line, the last, comes into view whole once the window has
    // drawn itself (the toolkit used to leave it blank, scrolled out of
    // view): the red of its first 40 characters or so.
    const std::string path =
        (screenshots / (centred ? "log-opened-by-error-centred.png" : "log-opened-by-error.png")).string();
    EXPECT_TRUE(pump_until(
        [&] {
            return red_pixels(kv::desktop::testing::screenshot(kv::desktop::testing::mapped_frame("Log"), path)) > 150;
        },
        30))
        << "the error line is not in view";
}

// As on a desktop, where the window manager gives each chooser the keyboard.
TEST_F(DesktopWindowUnderWindowManager, AChooserWithNothingRememberedTakesATypedPathAndReturn)
{
    expect_typed_paths_chosen_on_a_new_home();
}

// A laptop's screen (1366x768) under a window manager.
class DesktopWindowOnALaptopScreen : public DesktopWindowUnderWindowManager {
protected:
    wxSize screen() const override { return {1366, 768}; }
    void expect_typed_paths_taken(const std::string& chooser);
};

// What Return does to a path typed after Ctrl+L into each chooser. As it is
// typed the field completes a folder's name with its "/", and past a typed
// "/" the names in the folder as far as they agree (in a chooser of folders
// its folders' names), listing them in a pop-up where several are left;
// Return takes what the field shows. After a "/" the field added, the first
// Return completes so: a single name whole, which it takes at once, several
// listed for the next Return. A path that names nothing is refused by the
// open panels, which stay up; only the save-to folder's chooser makes the
// folder, where the folder it would be in is there.
void DesktopWindowOnALaptopScreen::expect_typed_paths_taken(const std::string& chooser)
{
    desktop_front_end& f = start();
    const fs::path photos = dir / "photos";
    for (const char* folder : {"Two/a", "Two/b", "One/inner", "Days/day1", "Days/day2", "Shoot", "Mixed", "Roll"})
        fs::create_directories(photos / folder);
    for (const char* name : {"Two/TWO.RAF", "Two/a/TWO_A.RAF", "One/ONE.RAF", "One/inner/INNER.RAF", "Shoot/SHOOT.RAF",
                             "Mixed/A.RAF", "Mixed/B.RAF", "Roll/DSCF0003.RAF", "Roll/DSCF0004.RAF"})
        raf(name);
    const auto at = [&](const char* name) { return (photos / name).string(); };
    using key = chooser_step::key;
    // What the chooser shows once the path is typed, or after a key.
    const auto shows = [](const std::string& field) -> chooser_step {
        return {"the field holding \"" + field + "\"",
                [field](const chooser_view& v) { return v.in_front && v.field == field && v.listed == 0; }, key::none};
    };
    // Names listed in a pop-up under the field.
    const auto lists = [](int names, const std::string& field, key press = key::enter) -> chooser_step {
        return {std::to_string(names) + " names listed under \"" + field + "\"",
                [=](const chooser_view& v) { return v.in_front && v.field == field && v.listed == names; }, press};
    };
    // The chooser lists the folder, its field put away.
    const auto goes_into = [](const std::string& folder) -> chooser_step {
        return {"the chooser listing " + folder + " alone",
                [folder](const chooser_view& v) { return v.in_front && v.folder == folder && v.field.empty(); }};
    };
    // Or the chooser goes into the folder at once, the step after this
    // one's outcome.
    const auto or_gone_into = [&](chooser_step s, const std::string& folder) {
        s.or_came = goes_into(folder).came;
        s.skipping = 1;
        return s;
    };
    const chooser_step ends{"the chooser to end", nullptr};
    // A message in front of the chooser, as one line however it is wrapped.
    const auto says = [](const std::string& words, key press = key::enter) -> chooser_step {
        const auto squeezed = [](std::string text) {
            std::erase_if(text, [](char c) { return c == ' ' || c == '\n'; });
            return text;
        };
        return {"a message saying \"" + words + "\"",
                [=](const chooser_view& v) { return squeezed(v.message).find(squeezed(words)) != std::string::npos; },
                press};
    };
    const auto no_folder_at = [&](const std::string& path, key press = key::enter) {
        return says("Folder Not Found: There is no folder at " + path + ".", press);
    };
    // Return in the message: the chooser is in front again, its field as it was.
    const auto back_with = [](const std::string& field) -> chooser_step {
        return {"the chooser in front again, its field holding \"" + field + "\"",
                [field](const chooser_view& v) { return v.in_front && v.field == field; }};
    };
    const std::string no_file = "Error: Please choose an existing file.";
    // The screen saved once what the step waits for came.
    const auto shot = [&](chooser_step s, const char* name) {
        s.shot = (screenshots / name).string();
        return s;
    };
    using C = kv::app::settings_control;
    const std::map<std::string, std::function<void()>> opens = {
        {"Open Folders", [&] { f.menu_chosen(menu_open_folders); }},
        {"Open Files", [&] { f.menu_chosen(menu_open_files); }},
        {"Select Folder",
         [&] { kv::desktop::testing::click(f.settings_panel()->control(C::selectSaveToFolderButton)); }},
    };
    struct row {
        const char* chooser;
        std::string typed;
        std::vector<chooser_step> steps;
        std::vector<const char*> converted = {}; // the RAFs converted
        std::string folder_set = {};             // the save-to folder
        std::string made = {};                   // a folder made, empty
        std::string not_made = {};               // a path that is still not there
        std::string gtk_complains = {};          // the critical message GTK itself may write, each time
    };
    const row rows[] = {
        // Folders whose names begin differently: listed, then the typed one chosen.
        {"Open Folders",
         at("Two"),
         {shows(at("Two/")), shot(lists(2, at("Two/")), "open-folders-lists-folders.png"), ends},
         {"TWO.RAF", "TWO_A.RAF"}},
        {"Select Folder", at("Two"), {shows(at("Two/")), lists(2, at("Two/")), ends}, {}, at("Two")},
        // Its "/" typed, they are listed as it is typed.
        {"Open Folders", at("Two/"), {lists(2, at("Two/"), key::none), ends}, {"TWO.RAF", "TWO_A.RAF"}},
        {"Select Folder", at("Two/"), {lists(2, at("Two/"), key::none), ends}, {}, at("Two")},
        // A single folder is completed and chosen, not the one typed.
        {"Open Folders", at("One"), {shows(at("One/")), ends}, {"INNER.RAF"}},
        {"Select Folder", at("One"), {shows(at("One/")), ends}, {}, at("One/inner")},
        // No folder in it: chosen at once.
        {"Open Folders", at("Shoot"), {shows(at("Shoot/")), ends}, {"SHOOT.RAF"}},
        // Folders' names with a shared start, completed as the "/" is typed:
        // that start, which names nothing.
        {"Open Folders",
         at("Days/"),
         {lists(2, at("Days/day"), key::none),
          shot(no_folder_at(at("Days/day")), "open-folders-no-folder-at-shared-start.png"), back_with(at("Days/day"))},
         {},
         {},
         {},
         at("Days/day")},
        // Nothing there: refused, by Return or by the Open button; the
        // save-to folder's chooser makes it.
        {"Open Folders",
         at("Missing"),
         {shows(at("Missing")), shot(no_folder_at(at("Missing")), "open-folders-no-folder.png"),
          back_with(at("Missing"))},
         {},
         {},
         {},
         at("Missing")},
        {"Open Folders",
         at("Missing"),
         {shows(at("Missing")),
          shot(no_folder_at(at("Missing"), key::open_button), "open-folders-no-folder-open-button.png"),
          back_with(at("Missing"))},
         {},
         {},
         {},
         at("Missing")},
        {"Select Folder", at("Missing"), {shows(at("Missing")), ends}, {}, at("Missing"), at("Missing")},
        // Under a folder that is not there, the save-to folder's chooser
        // says so in a message of GTK's own, naming the folder the path
        // would be in, and stays up; nothing is made or chosen. (The
        // field's completion in the folder it could not read may make GTK
        // complain on standard error: its own doing.)
        {"Select Folder",
         at("Gone/deeper"),
         {shows(at("Gone/deeper")),
          says("The folder contents could not be displayed: Error when getting information for file \u201c" +
               at("Gone") + "\u201d: No such file or directory"),
          back_with(at("Gone/deeper"))},
         {},
         {},
         {},
         at("Gone"),
         "Gtk-CRITICAL **: gtk_tree_model_get_iter_first: assertion 'GTK_IS_TREE_MODEL (tree_model)' failed"},
        // Files whose names begin differently: listed, then the folder gone
        // into (on a busy machine, at the first Return).
        {"Open Files",
         at("Mixed"),
         {shows(at("Mixed/")), or_gone_into(shot(lists(2, at("Mixed/")), "open-files-lists-files.png"), at("Mixed")),
          shot(goes_into(at("Mixed")), "open-files-gone-into-folder.png")}},
        // A single RAF, completed as its folder's "/" is typed, is converted.
        {"Open Files", at("Shoot/"), {shows(at("Shoot/SHOOT.RAF")), ends}, {"SHOOT.RAF"}},
        // Files' names with a shared start, completed as the "/" is typed:
        // that start, which names no file.
        {"Open Files",
         at("Roll/"),
         {shot(lists(2, at("Roll/DSCF000"), key::none), "open-files-shared-start.png"),
          shot(says(no_file), "open-files-no-such-file.png"), back_with(at("Roll/DSCF000"))}},
        {"Open Files", at("Missing.RAF"), {shows(at("Missing.RAF")), says(no_file), back_with(at("Missing.RAF"))}},
        // Under a folder that is not there, Open Files too says so in a
        // message of GTK's own, naming the folder the path would be in, and
        // stays up with the path in its field (GTK may complain of its
        // completion there, as in the folder chooser).
        {"Open Files",
         at("Gone/deeper.RAF"),
         {shows(at("Gone/deeper.RAF")),
          says("The folder contents could not be displayed: Error when getting information for file \u201c" +
               at("Gone") + "\u201d: No such file or directory"),
          back_with(at("Gone/deeper.RAF"))},
         {},
         {},
         {},
         at("Gone"),
         "Gtk-CRITICAL **: gtk_tree_model_get_iter_first: assertion 'GTK_IS_TREE_MODEL (tree_model)' failed"},
    };
    for (const row& r : rows) {
        if (r.chooser != chooser)
            continue;
        SCOPED_TRACE(r.typed);
        f.preferences().remove("lastOpenedImageDirectory");
        const std::string folder_before = f.preferences().string("saveToOptions_folderPath");
        const size_t logged = log().length();
        const worked_chooser w = work_chooser(opens.at(r.chooser), r.typed, r.steps);
        EXPECT_EQ(w.steps_came, r.steps.size())
            << "typed \"" << w.typed << "\", waited for " << w.waited_for << "; it showed " << w.seen;
        if (w.or_came > 0)
            std::cout << r.chooser << ", " << r.typed << ": the chooser went into the folder at the first Return\n";
        if (r.converted.empty()) {
            EXPECT_EQ(f.application().totalProcessingJobs(), 0u);
        } else {
            const auto converted = [&] {
                const wxString added = log().Mid(logged);
                return std::all_of(r.converted.begin(), r.converted.end(),
                                   [&](const char* name) { return added.Contains(wxString(name) + ": Success"); });
            };
            EXPECT_TRUE(pump_until([&] { return converted() && idle(); }, 30)) << log().Mid(logged);
        }
        settle();
        // Those alone.
        const std::string added = log().Mid(logged).utf8_string();
        size_t successes = 0;
        for (size_t at = added.find(": Success"); at != std::string::npos; at = added.find(": Success", at + 1))
            ++successes;
        EXPECT_EQ(successes, r.converted.size()) << added;
        EXPECT_EQ(f.preferences().string("saveToOptions_folderPath"),
                  r.folder_set.empty() ? folder_before : r.folder_set);
        if (!r.made.empty()) {
            EXPECT_TRUE(fs::is_directory(r.made) && fs::is_empty(r.made)) << r.made;
        }
        if (!r.not_made.empty()) {
            EXPECT_FALSE(fs::exists(r.not_made)) << r.not_made;
        }
        if (!r.gtk_complains.empty()) {
            std::istringstream said(kv::desktop::testing::take_toolkit_criticals());
            for (std::string line; std::getline(said, line);)
                EXPECT_EQ(line, r.gtk_complains);
        }
    }
}

TEST_F(DesktopWindowOnALaptopScreen, OpenFoldersTakesATypedPathAsReturnCompletesItAndMakesNoFolder)
{
    expect_typed_paths_taken("Open Folders");
}

TEST_F(DesktopWindowOnALaptopScreen, TheSaveToFolderChooserTakesATypedPathAsReturnCompletesIt)
{
    expect_typed_paths_taken("Select Folder");
}

TEST_F(DesktopWindowOnALaptopScreen, OpenFilesTakesATypedPathAsReturnCompletesIt)
{
    expect_typed_paths_taken("Open Files");
}

TEST_F(DesktopWindowUnderWindowManager, ALogFirstOpenedByAnErrorShowsBesideAWindowAtTheLeftEdge)
{
    expect_log_opened_by_an_error_beside(false);
}

TEST_F(DesktopWindowUnderWindowManager, ALogFirstOpenedByAnErrorShowsBesideACentredWindow)
{
    expect_log_opened_by_an_error_beside(true);
}

// A log shown before the window manager has framed the main window (an
// error at start-up) is placed beside a main window without its frame; once
// the frame is known, the log moves beside the framed window, clear of its
// status row.
TEST_F(DesktopWindowUnderWindowManager, ALogPlacedBeforeTheMainWindowIsFramedMovesBesideItOnceItIs)
{
    desktop_front_end& f = start(false, {}, false);
    ASSERT_TRUE(toolkit::toolkit_knows(*f.main_window(), frame_extents{})) << "the main window is framed already";
    f.log_window()->show_window(true, false);
    const wxRect area = wxDisplay(0u).GetClientArea();
    wxRect belongs, log;
    EXPECT_TRUE(pump_until(
        [&] {
            // Not before the toolkit has taken in the frame the manager put
            // round the main window.
            const toolkit::shown_window main = toolkit::shown(*f.main_window());
            if (!main.framed || !toolkit::toolkit_knows(*f.main_window(), main.extents))
                return false;
            belongs = beside_main(f.log_window(), {});
            log = kv::desktop::testing::mapped_frame("Log");
            return std::abs(log.x - belongs.x) <= 4 && std::abs(log.y - belongs.y) <= 4 &&
                   std::abs(log.width - belongs.width) <= 4 && std::abs(log.height - belongs.height) <= 4;
        },
        30))
        << at(log) << " instead of " << at(belongs) << ", the main window at "
        << at(kv::desktop::testing::mapped_frame("Kelvane"));
    settle();
    log = kv::desktop::testing::mapped_frame("Log");
    EXPECT_FALSE(log.Intersects(f.main_window()->kept_in_view())) << at(log);
    EXPECT_TRUE(area.Contains(log)) << at(log) << " outside " << at(area);
}

// On the screens of small laptops, a large monitor and the tests' own: one
// program each, as the X server's screen is the program's.
class DesktopWindowOnScreen : public DesktopWindowUnderWindowManager, public ::testing::WithParamInterface<wxSize> {
protected:
    wxSize screen() const override { return GetParam(); }

    enum class opened { by_menu, by_error };
    void open_log(opened how)
    {
        if (how == opened::by_menu)
            front->menu_chosen(menu_show_log);
        else
            post_log("[T1] bad.RAF: ERROR: x\n", kv::jobs::LogMessageTypeError);
    }
    // Until the window manager has taken the window off the screen.
    bool gone(const std::string& title) const
    {
        return pump_until([&] { return kv::desktop::testing::mapped_frame(title).IsEmpty(); }, 30);
    }
    // The log and the acknowledgements, as framed, cover neither each other
    // nor what the main window keeps in view, and lie inside `area`.
    void expect_apart_and_on_screen(const wxRect& area) const
    {
        const wxRect log = kv::desktop::testing::mapped_frame("Log");
        const wxRect ack = kv::desktop::testing::mapped_frame("Acknowledgements");
        EXPECT_FALSE(log.Intersects(ack)) << at(log) << " and " << at(ack);
        for (const wxRect& w : {log, ack}) {
            EXPECT_TRUE(area.Contains(w)) << at(w) << " outside " << at(area);
            EXPECT_FALSE(w.Intersects(front->main_window()->kept_in_view())) << at(w);
        }
    }
};

// The acknowledgements and the log, whichever comes first and however the
// log is opened, do not cover each other where the screen has room for both,
// and each lies on the screen where it was placed, its frame included.
TEST_P(DesktopWindowOnScreen, AcknowledgementsAndTheLogLeaveEachOtherInView)
{
    struct row {
        bool centred;
        bool log_first;
        opened log;
    };
    const row rows[] = {
        {false, true, opened::by_menu},   {false, true, opened::by_error}, {false, false, opened::by_menu},
        {false, false, opened::by_error}, {true, true, opened::by_menu},   {true, false, opened::by_error},
    };
    const wxRect area = wxDisplay(0u).GetClientArea();
    for (const row r : rows) {
        SCOPED_TRACE(std::string(r.centred ? "centred" : "left edge") + (r.log_first ? ", log first" : ", log last") +
                     (r.log == opened::by_menu ? ", by the menu" : ", by an error"));
        desktop_front_end& f = start();
        place_main_window(r.centred);
        wxFrame* first = f.log_window();
        wxFrame* second = f.ack_window();
        if (!r.log_first)
            std::swap(first, second);
        const wxRect first_belongs = beside_main(first);
        if (r.log_first)
            open_log(r.log);
        else
            f.menu_chosen(menu_acknowledgements);
        ASSERT_TRUE(shown_where(first, first_belongs))
            << shown_at(first->GetTitle().ToStdString()) << " instead of " << at(first_belongs);
        const wxRect second_belongs = beside_main(second, {first_belongs});
        if (r.log_first)
            f.menu_chosen(menu_acknowledgements);
        else
            open_log(r.log);
        ASSERT_TRUE(shown_where(second, second_belongs))
            << shown_at(second->GetTitle().ToStdString()) << " instead of " << at(second_belongs);
        settle();
        expect_apart_and_on_screen(area);
        close_window();
    }
}

// With the main window maximised, the log and the acknowledgements go over
// its settings side by side, each frame on the screen where it was placed
// (a maximised frame has no sides; theirs have).
TEST_P(DesktopWindowOnScreen, WithTheMainWindowMaximisedTheLogAndAcknowledgementsLieSideBySide)
{
    desktop_front_end& f = start();
    const wxRect area = wxDisplay(0u).GetClientArea();
    f.main_window()->Maximize();
    ASSERT_TRUE(pump_until(
        [&] { return f.main_window()->IsMaximized() && kv::desktop::testing::mapped_frame("Kelvane") == area; }, 30))
        << shown_at("Kelvane");
    settle();
    const wxRect log_belongs = beside_main(f.log_window());
    f.menu_chosen(menu_show_log);
    ASSERT_TRUE(shown_where(f.log_window(), log_belongs)) << shown_at("Log") << " instead of " << at(log_belongs);
    settle();
    const wxRect ack_belongs = beside_main(f.ack_window(), {log_belongs});
    f.menu_chosen(menu_acknowledgements);
    ASSERT_TRUE(shown_where(f.ack_window(), ack_belongs))
        << shown_at("Acknowledgements") << " instead of " << at(ack_belongs);
    settle();
    expect_apart_and_on_screen(area);
    EXPECT_EQ(kv::desktop::testing::mapped_frame("Log"), log_belongs);
    EXPECT_EQ(kv::desktop::testing::mapped_frame("Acknowledgements"), ack_belongs);
}

// A log shown, hidden and shown again comes back at the size it was placed
// at, however it was opened, hidden and opened again.
TEST_P(DesktopWindowOnScreen, TheLogComesBackAtTheSizeItWasPlacedAt)
{
    enum class hidden { by_menu, by_close_button };
    struct row {
        opened first;
        hidden hide;
        opened again;
    };
    const row rows[] = {
        {opened::by_error, hidden::by_menu, opened::by_error},
        {opened::by_error, hidden::by_close_button, opened::by_menu},
        {opened::by_menu, hidden::by_close_button, opened::by_error},
        {opened::by_menu, hidden::by_menu, opened::by_menu},
    };
    for (const row r : rows) {
        SCOPED_TRACE(std::string(r.first == opened::by_menu ? "by the menu" : "by an error") +
                     (r.hide == hidden::by_menu ? ", hidden by the menu" : ", hidden by its close button") +
                     (r.again == opened::by_menu ? ", again by the menu" : ", again by an error"));
        desktop_front_end& f = start();
        place_main_window(false);
        OKVLogWindow* log = f.log_window();
        const wxRect belongs = beside_main(log);
        open_log(r.first);
        ASSERT_TRUE(shown_where(log, belongs)) << shown_at("Log") << " instead of " << at(belongs);
        settle();
        const wxSize client = log->GetClientSize();
        const wxRect frame = kv::desktop::testing::mapped_frame("Log");

        if (r.hide == hidden::by_menu)
            f.menu_chosen(menu_show_log);
        else
            EXPECT_FALSE(log->Close());
        ASSERT_TRUE(gone("Log"));
        EXPECT_FALSE(log->IsShown());
        settle();

        open_log(r.again);
        ASSERT_TRUE(shown_where(log, frame)) << shown_at("Log") << " instead of " << at(frame);
        settle();
        EXPECT_EQ(log->GetClientSize(), client);
        EXPECT_EQ(kv::desktop::testing::mapped_frame("Log"), frame) << shown_at("Log") << " instead of " << at(frame);
        close_window();
    }
}

INSTANTIATE_TEST_SUITE_P(Screens, DesktopWindowOnScreen,
                         ::testing::Values(wxSize(1366, 768), wxSize(1280, 720), wxSize(1920, 1080),
                                           kv::desktop::testing::default_screen),
                         [](const ::testing::TestParamInfo<wxSize>& screen) {
                             return std::to_string(screen.param.x) + "x" + std::to_string(screen.param.y);
                         });

} // namespace
