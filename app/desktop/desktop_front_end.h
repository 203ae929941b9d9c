#pragma once
// The desktop front end: the application core shown in windows.
//
// It owns the application (app/application.h) and the windows: the main
// window with its banner, status row and settings area, the log window, the
// acknowledgements window, and the sheets of alerts and questions. Reports
// from the workers reach it through the main queue, which the window
// toolkit's loop drains (every post wakes the loop through a descriptor it
// watches, never through a lock of the toolkit's; the loop then schedules
// one drain with CallAfter).
// Files arrive by several roads, which all end in one place (take_files):
// paths given on the command line or handed over by a later start (open
// events), the open panels, and drops on the main window or its banner.
// From the moment the window has them they are its work: quitting, or
// closing the main window, while any remain asks first; the shutdown then
// stops the workers and shows their last reports before any window goes.
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <wx/event.h>
#include <wx/timer.h>

#include "app/application.h"
#include "app/desktop/help_windows.h"
#include "app/desktop/log_window.h"
#include "app/desktop/main_window.h"
#include "app/desktop/settings_panel.h"
#include "app/desktop/sheets.h"
#include "app/desktop/window_rules.h"

namespace kv::desktop {

struct desktop_config {
    std::string prefs_path;            // the default store when empty
    std::vector<wxString> handed_over; // paths given on the command line
    std::string resources;             // the resources folder when empty
    // Seams for tests; the product's when empty.
    const jobs::job_stages* stages = nullptr;
    power::power_backend* power = nullptr;
    jobs::post_save_service post_save_actions;
    std::function<int()> physical_cpu_count;
    // The desktop's opener for a page: true when it started; `ended` (on
    // any thread, once the opener is done) says whether it showed the page.
    std::function<bool(const std::string& url, std::function<void(bool shown)> ended)> open_url;
    // Called once, on the main thread, when the window starts to close
    // (quit or close answered, a stop signal, the shutdown): from then on
    // it takes nothing handed over.
    std::function<void()> closing;
};

class modal_watch;
class main_loop_wake;

// The name of the thread that waits for the running steps while the
// windows go on painting (a stop, a quit answered).
inline constexpr const char* waiter_thread_name = "kv-stop-wait";

class desktop_front_end final : public app::front_end_view,
                                public appkit::alert_presenter,
                                private main_window_actions {
public:
    explicit desktop_front_end(desktop_config config);
    ~desktop_front_end() override;
    desktop_front_end(const desktop_front_end&) = delete;
    desktop_front_end& operator=(const desktop_front_end&) = delete;

    // Launch step 1, the windows, launch step 2, then the main window comes
    // forward and the handed-over paths are taken in. False when launch
    // failed (the fatal alert was shown); the program then ends.
    bool launch();
    // Stops the workers, shows what they reported last and closes every
    // window (the program then ends). Idempotent.
    void shut_down();
    bool is_shut_down() const { return shut_down_; }
    // SIGTERM, SIGHUP or SIGINT: no question; the panels, choosers and
    // sheets up end as cancelled, the running steps end (their files
    // published or removed), then the program ends.
    void stop_for_signal();
    // The display went away (the X server ended): nothing of the windows
    // may be touched any more. The running steps end (their files published
    // or removed) and the window takes nothing handed over; the caller then
    // ends the program. It may run on another thread than the main one,
    // while the main thread stands still.
    void stop_without_display();
    // The window has started to close: it takes nothing handed over.
    bool is_closing() const { return closing_; }
    // A quit or close question is up: whether the window goes is not known
    // yet, so what is handed over meanwhile waits for the answer.
    bool asking_to_quit() const { return quit_questions_ > 0; }
    // Runs `then` once no quit or close question is up any more (after a
    // Yes the window is closing by then). Dropped when the window stops
    // without an answer (a stop signal): it is closing then too.
    void after_quit_question(std::function<void()> then);

    // What the core shows.
    void append_log_line(const wxString& text, int type) override;
    void append_log_detail(const wxString& detail) override;
    void show_log_window() override;
    void show_status(const app::status_view& status) override;
    // Alerts and questions: sheets on the main window.
    void show(const appkit::alert& a, std::function<void(int)> completion) override;
    int run_modal(const appkit::alert& a) override;

    // Paths handed over by another program or the command line, or dropped.
    void open_files(std::vector<wxString> paths);
    // Paths from a kelvane-desktop started later: the window comes forward
    // and they are taken in.
    void hand_over(std::vector<wxString> paths);
    // The open panel ended: its folder (may be empty) is remembered; on OK
    // the chosen files and folders are walked for RAF files and taken in.
    void open_panel_ended(bool ok, const std::vector<wxString>& chosen, const wxString& folder);
    // The folder the open panel starts in.
    wxString open_panel_start_folder() const;

    // The menus: every action by its item, and the quit item's question.
    void menu_chosen(int id) override;
    void menus_opened() override;
    void request_quit();

    app::application& application() { return *app_; }
    preferences_store& preferences() { return *prefs_; }
    OKVMainWindow* main_window() const { return window_; }
    OKVLogWindow* log_window() const { return log_; }
    OKVAckWindow* ack_window() const { return ack_; }
    OKVSettingsPanel* settings_panel() const { return panel_; }
    sheet_presenter& sheets() { return *sheets_; }

private:
    // main_window_actions
    void files_dropped(const std::vector<wxString>& paths) override;
    bool window_should_close() override;
    void cancel_pressed() override;
    void settings_toggled(bool showing) override;

    void schedule_drain();
    // The main thread's wait for the workers: the windows go on painting
    // (and the indeterminate bar pulsing); clicks and keys wait until after.
    void wait_painting(const std::function<void()>& wait);
    void finish(bool destroy_window);
    void begin_closing();
    void quit_question_answered();
    // The window goes once every modal dialog has returned to its caller.
    void shut_down_later();
    void finish_when_no_modal();
    void show_log(bool show);
    void open_panel(bool folders);
    void toggle_menu_setting(int id);
    void open_link(web_link link);
    // One step of a long intake, at the window's idle time.
    void take_in_step(wxIdleEvent& e);
    // The files of a long list not yet taken in are dropped (a cancel, the
    // window closing).
    void drop_intake();
    // How a list goes into the queue: a long list of paths a step at a
    // time, or whole (the files of the open panels, whose runs found in one
    // chosen folder go in together).
    enum class intake_pace { by_length, whole };
    // Where every road by which files reach the window ends: from now on
    // they are the window's work. Queued at the next drain, a list at a
    // time in the order they came, or a long one a step at a time.
    void take_files(std::vector<app::chosen_file> files, intake_pace pace);
    // The first list taken and not yet queued goes into the queue.
    void take_in_waiting_list();
    // Before a quit or close decides whether to ask: the files taken and
    // not yet queued are queued now, and a long list as far as it makes a
    // job, so that they count as the window's work.
    void queue_files_taken();
    void link_not_shown(const std::string& url, bool opener_ran);

    desktop_config config_;
    std::unique_ptr<preferences_store> prefs_;
    std::unique_ptr<app::application> app_;
    OKVMainWindow* window_ = nullptr;
    OKVLogWindow* log_ = nullptr;
    OKVAckWindow* ack_ = nullptr;
    OKVSettingsPanel* panel_ = nullptr;
    wxString last_status_;
    app::status_view last_view_ = app::status_for({}); // what the batch shows now
    paced_intake intake_;
    // Lists taken and not yet queued, each queued at a drain of its own.
    std::deque<std::vector<app::chosen_file>> waiting_lists_;
    std::unique_ptr<sheet_presenter> sheets_;
    wxEvtHandler drainer_;
    std::atomic<bool> drain_scheduled_{false};
    // How a post from any thread reaches the main loop.
    std::unique_ptr<main_loop_wake> wake_;
    wxTimer posts_looked_for_; // only where no wake could be made
    bool waiting_for_workers_ = false;
    bool closing_ = false;
    bool display_lost_ = false;
    int quit_questions_ = 0;
    std::vector<std::function<void()>> after_quit_question_;
    bool finish_waits_for_modal_ = false;
    bool shut_down_ = false;
    // How an opener that ends later reaches the window: through the main
    // queue, while the front end is there.
    struct opener_watch {
        std::mutex m;
        desktop_front_end* front = nullptr;
    };
    std::shared_ptr<opener_watch> opener_watch_ = std::make_shared<opener_watch>();
    std::unique_ptr<modal_watch> modals_;
};

} // namespace kv::desktop
