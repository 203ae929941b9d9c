#include "app/desktop/desktop_front_end.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <pthread.h>
#include <sys/eventfd.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include <wx/dirdlg.h>
#include <wx/evtloop.h>
#include <wx/evtloopsrc.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/sizer.h>

#include "app/desktop/chooser_start.h"
#include "app/desktop/menus.h"
#include "app/desktop/modal_watch.h"
#include "app/desktop/toolkit_glue.h"
#include "app/desktop/window_placing.h"
#include "app/file_intake.h"
#include "app/plugin_installer.h"
#include "platform/appkit/folders.h"
#include "platform/appkit/process_start.h"
#include "platform/appkit/unique_fd.h"

namespace kv::desktop {

namespace {

constexpr const char* last_folder_key = "lastOpenedImageDirectory";

} // namespace

// Wakes the main loop for the main queue from any thread without taking a
// lock of the toolkit's. A poster (a worker, the stop-signal listener, the
// hand-over server) only adds to a counter the loop watches; the loop then
// schedules the drain itself. The toolkit's own way from another thread
// (CallAfter) takes the lock of its idle handling, which the main thread
// holds while it asks GTK whether events are pending; Xlib meets a display
// that went away right there, and the main thread then stays inside it
// while the running steps, posting as they end, are waited for.
class main_loop_wake final : public wxEventLoopSourceHandler {
public:
    explicit main_loop_wake(std::function<void()> woken)
        : woken_(std::move(woken)), counter_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        if (counter_.get() >= 0)
            source_.reset(wxEventLoopBase::AddSourceForFD(counter_.get(), this, wxEVENT_SOURCE_INPUT));
    }
    main_loop_wake(const main_loop_wake&) = delete;
    main_loop_wake& operator=(const main_loop_wake&) = delete;
    ~main_loop_wake() override { source_.reset(); } // off the loop before the counter closes

    bool ok() const { return source_ != nullptr; }
    // Any thread: never waits (the counter cannot fill up in practice; a
    // full one is readable all the same).
    void wake()
    {
        const std::uint64_t one = 1;
        while (::write(counter_.get(), &one, sizeof one) < 0 && errno == EINTR) { }
    }

    void OnReadWaiting() override
    {
        std::uint64_t count = 0;
        while (::read(counter_.get(), &count, sizeof count) < 0 && errno == EINTR) { }
        woken_();
    }
    void OnWriteWaiting() override { }
    void OnExceptionWaiting() override { }

private:
    std::function<void()> woken_;
    appkit::unique_fd counter_;
    std::unique_ptr<wxEventLoopSource> source_;
};

desktop_front_end::desktop_front_end(desktop_config config) : config_(std::move(config))
{
    if (config_.resources.empty())
        config_.resources = appkit::resources_folder();
    if (!config_.open_url)
        config_.open_url = [](const std::string& url, std::function<void(bool)> ended) {
            return appkit::open_url(url, std::move(ended));
        };
    opener_watch_->front = this;
    prefs_ = std::make_unique<preferences_store>(config_.prefs_path.empty() ? preferences_store::default_path()
                                                                            : config_.prefs_path);
    app::application_config c;
    c.preferences = prefs_.get();
    c.alerts = this;
    c.view = this;
    c.stages = config_.stages;
    c.power = config_.power;
    c.post_save_actions = config_.post_save_actions;
    c.physical_cpu_count = config_.physical_cpu_count;
    c.initialisers = app::product_initialisers();
    // The workers end for good only when the program ends.
    c.wait_for_workers = [this](const std::function<void()>& wait) {
        begin_closing();
        wait_painting(wait);
    };
    app_ = std::make_unique<app::application>(std::move(c));
    modals_ = std::make_unique<modal_watch>([this] {
        if (finish_waits_for_modal_) {
            finish_waits_for_modal_ = false;
            shut_down_later();
        }
    });
}

desktop_front_end::~desktop_front_end()
{
    {
        std::lock_guard lock(opener_watch_->m);
        opener_watch_->front = nullptr;
    }
    shut_down();
}

void desktop_front_end::schedule_drain()
{
    // On the main thread. One drain at a time is enough: it runs every block
    // queued until then.
    if (drain_scheduled_.exchange(true))
        return;
    drainer_.CallAfter([this] {
        drain_scheduled_ = false;
        // Not in the middle of a stop: the drain comes again once it is over.
        if (!shut_down_ && !waiting_for_workers_)
            app_->main_queue().drain();
    });
}

void desktop_front_end::wait_painting(const std::function<void()>& wait)
{
    // Without a display, on the thread that ends the program then, nothing
    // of the toolkit's is touched.
    if (display_lost_) {
        wait();
        return;
    }
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    if (!window_ || !loop || loop->IsYielding() || waiting_for_workers_) {
        wait();
        return;
    }
    std::atomic<bool> done{false};
    std::thread waiter;
    try {
        waiter = std::thread([&] {
            wait();
            done = true;
        });
    } catch (const std::system_error&) {
        // Out of threads: the windows stand still until the workers end.
        wait();
        return;
    }
    // Named, so that what the window is doing shows in a thread list (ps,
    // a debugger, the tests): it waits for the running steps to end.
    ::pthread_setname_np(waiter.native_handle(), waiter_thread_name);
    waiting_for_workers_ = true;
    while (!done) {
        loop->YieldFor(wxEVT_CATEGORY_UI | wxEVT_CATEGORY_TIMER);
        wxMilliSleep(5);
    }
    waiter.join();
    waiting_for_workers_ = false;
    schedule_drain();
}

bool desktop_front_end::launch()
{
    wake_ = std::make_unique<main_loop_wake>([this] { schedule_drain(); });
    if (wake_->ok()) {
        app_->main_queue().set_post_hook([this] { wake_->wake(); });
    } else {
        // No descriptor to spare: the loop looks for posts now and then.
        posts_looked_for_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            if (app_->main_queue().pending() > 0)
                schedule_drain();
        });
        posts_looked_for_.Start(20);
    }
    schedule_drain(); // a stop signal that came before
    if (!app_->will_finish_launching()) {
        app_->main_queue().set_post_hook({});
        posts_looked_for_.Stop();
        shut_down_ = true;
        return false;
    }

    window_ = new OKVMainWindow(*this);
    sheets_ = std::make_unique<sheet_presenter>(window_);
    // The close button while a sheet is up, which the toolkit drops: the
    // sheet comes forward, to be answered first.
    toolkit::on_close_dropped(*window_, [this] {
        if (sheets_ && sheets_->current())
            sheets_->current()->bring_forward();
    });
    log_ = new OKVLogWindow(window_);
    log_->set_on_visibility([this] { menus_opened(); });
    log_->set_on_menu([this](int id) { menu_chosen(id); });
    window_->Bind(wxEVT_IDLE, &desktop_front_end::take_in_step, this);
    ack_ = new OKVAckWindow(window_);

    if (!app_->did_finish_launching()) {
        shut_down();
        return false;
    }
    // The settings panel, loaded at launch step 2, in the main window's
    // settings area, open or collapsed as it was left.
    panel_ = create_settings_panel(window_->settings_area(), app_->settings());
    window_->settings_area()->GetSizer()->Add(panel_, 1, wxEXPAND);
    window_->show_settings(app_->settings().panel_showing());
    window_->take_drops_on_text_fields(panel_);
    wxMenuBar* bar = window_->GetMenuBar();
    bar->Check(menu_reduce_processor_use, prefs_->boolean("reduceProcessorUse"));
    bar->Check(menu_batch_one_by_one, prefs_->boolean("batchImagesOneByOne"));
    menus_opened();

    // Placed before it shows, so that alerts raised at start-up (files
    // handed over) centre on where the window is, not on where it was made.
    window_->Centre();
    // The handler is the window's own: it goes with the window.
    keep_in_work_area(*window_, [window = window_](bool following) { window->work_area_changed(following); });
    window_->Show();
    window_->Raise();
    if (!config_.handed_over.empty())
        open_files(std::move(config_.handed_over));
    return true;
}

void desktop_front_end::shut_down()
{
    finish(true);
}

void desktop_front_end::begin_closing()
{
    if (closing_)
        return;
    closing_ = true;
    // No job starts, and none takes a sequence number, once the window closes.
    waiting_lists_.clear();
    drop_intake();
    if (config_.closing)
        config_.closing();
}

void desktop_front_end::drop_intake()
{
    if (!intake_.active())
        return;
    intake_.clear();
    if (window_)
        window_->show_status(last_view_);
}

void desktop_front_end::finish(bool destroy_window)
{
    if (shut_down_)
        return;
    begin_closing();
    shut_down_ = true;
    // The workers end first; what they reported last is still shown.
    app_->will_terminate();
    app_->main_queue().set_post_hook({});
    posts_looked_for_.Stop();
    if (sheets_)
        sheets_->dismiss_all();
    sheets_.reset(); // later alerts take the safe answer
    // The log and acknowledgements windows are the main window's children.
    if (window_ && destroy_window)
        window_->Destroy();
    window_ = nullptr;
    log_ = nullptr;
    ack_ = nullptr;
    panel_ = nullptr;
}

void desktop_front_end::stop_for_signal()
{
    if (shut_down_)
        return;
    begin_closing();
    // What is up ends first, as if cancelled: the panels return to their
    // callers once this handler has returned.
    modals_->cancel_all();
    if (sheets_)
        sheets_->dismiss_all();
    app_->stopProcessingUI();
    app_->stopProcessing();
    shut_down_later();
}

void desktop_front_end::stop_without_display()
{
    if (display_lost_)
        return;
    display_lost_ = true;
    // As begin_closing, but without showing anything.
    waiting_lists_.clear();
    intake_.clear();
    if (!closing_) {
        closing_ = true;
        if (config_.closing)
            config_.closing();
    }
    app_->stopProcessing();
}

void desktop_front_end::shut_down_later()
{
    // Not from inside a sheet's completion or a close handler: the window
    // goes once they have returned.
    drainer_.CallAfter([this] { finish_when_no_modal(); });
}

void desktop_front_end::finish_when_no_modal()
{
    // This may run inside a modal dialog's loop: then the window goes once
    // the last dialog has returned to its caller.
    if (!modals_->open().empty()) {
        finish_waits_for_modal_ = true;
        return;
    }
    finish(true);
}

void desktop_front_end::append_log_line(const wxString& text, int type)
{
    if (log_)
        log_->append_line(text, type);
}

void desktop_front_end::append_log_detail(const wxString& detail)
{
    if (log_)
        log_->append_detail(detail);
}

void desktop_front_end::show_log_window()
{
    // An error opened it: the keyboard stays where the user is typing.
    if (log_ && !log_->is_up())
        log_->show_window(true, false);
}

void desktop_front_end::show_status(const app::status_view& status)
{
    if (!window_)
        return;
    last_view_ = status;
    window_->show_status(intake_.active() ? with_intake_progress(status, intake_.done(), intake_.total()) : status);
    // A job was named or finished: the panel's example and sequence number move on.
    if (panel_ && status.text != last_status_) {
        app_->settings().updateFileNameExampleText();
        panel_->refresh_from_model();
    }
    last_status_ = status.text;
    // Cancelling is shown before the main thread waits for the workers.
    if (!status.idle && !status.cancel_enabled)
        window_->Update();
}

void desktop_front_end::show(const appkit::alert& a, std::function<void(int)> completion)
{
    if (!sheets_) {
        // No window (yet or any more): the safe answer.
        if (completion)
            completion(OKVSheet::safe_answer(a));
        return;
    }
    sheets_->show(a, std::move(completion));
}

int desktop_front_end::run_modal(const appkit::alert& a)
{
    // Only the fatal alert is modal, and the program ends after it: standard
    // error says why too, for a start from a terminal or a session's log.
    std::fprintf(stderr, "kelvane-desktop: %s\n", a.text.utf8_string().c_str());
    std::fflush(stderr);
    sheet_presenter modal(window_);
    return modal.run_modal(a);
}

void desktop_front_end::open_files(std::vector<wxString> paths)
{
    std::vector<app::chosen_file> files;
    files.reserve(paths.size());
    for (wxString& path : paths)
        files.push_back({std::move(path), -1});
    take_files(std::move(files), intake_pace::by_length);
}

void desktop_front_end::take_files(std::vector<app::chosen_file> files, intake_pace pace)
{
    if (!window_ || shut_down_) {
        app_->open_chosen_files(std::move(files));
        return;
    }
    // Each job takes a sequence number, which is written to the preferences
    // file at once: a long list would hold the window for seconds. It goes
    // in a step at a time instead, the status row showing how far it is.
    if (pace == intake_pace::by_length && intake_.takes(files.size())) {
        std::vector<wxString> paths;
        paths.reserve(files.size());
        for (app::chosen_file& file : files)
            paths.push_back(std::move(file.path));
        intake_.add(std::move(paths));
        window_->show_status(with_intake_progress(last_view_, intake_.done(), intake_.total()));
        return;
    }
    // Queued at the next drain, and kept here until then, so that a quit or
    // close meanwhile finds them.
    waiting_lists_.push_back(std::move(files));
    app_->main_queue().post([this] { take_in_waiting_list(); });
}

void desktop_front_end::take_in_waiting_list()
{
    // Gone already when a quit or close took it in, or the window closed.
    if (waiting_lists_.empty())
        return;
    const std::vector<app::chosen_file> files = std::move(waiting_lists_.front());
    waiting_lists_.pop_front();
    app_->openChosenFiles(files);
}

void desktop_front_end::queue_files_taken()
{
    while (!waiting_lists_.empty())
        take_in_waiting_list();
    if (!intake_.active())
        return;
    while (intake_.active() && app_->totalProcessingJobs() == 0)
        app_->openFiles(intake_.next());
    if (window_)
        window_->show_status(intake_.active() ? with_intake_progress(last_view_, intake_.done(), intake_.total())
                                              : last_view_);
}

void desktop_front_end::take_in_step(wxIdleEvent& e)
{
    e.Skip();
    if (!intake_.active() || waiting_for_workers_)
        return;
    // What was handed over before the list goes in first; a stop among it
    // ends the list.
    app_->main_queue().drain();
    if (!intake_.active())
        return;
    app_->openFiles(intake_.next());
    if (!window_)
        return;
    if (intake_.active()) {
        window_->show_status(with_intake_progress(last_view_, intake_.done(), intake_.total()));
        e.RequestMore();
    } else {
        window_->show_status(last_view_);
    }
}

void desktop_front_end::hand_over(std::vector<wxString> paths)
{
    if (closing_)
        return;
    if (window_) {
        if (window_->IsIconized())
            window_->Iconize(false);
        window_->Raise();
    }
    open_files(std::move(paths));
}

void desktop_front_end::files_dropped(const std::vector<wxString>& paths)
{
    open_files(paths);
}

wxString desktop_front_end::open_panel_start_folder() const
{
    // The folder last opened in, else the pictures folder (never made
    // here), else home.
    return kv::desktop::open_panel_start_folder(prefs_->string(last_folder_key));
}

void desktop_front_end::open_panel_ended(bool ok, const std::vector<wxString>& chosen, const wxString& folder)
{
    if (!folder.empty())
        prefs_->set(last_folder_key, open_panel_folder_value(folder));
    if (!ok)
        return;
    // Entries that cannot be read are skipped, as missing paths are.
    std::vector<app::unreadable_entry> unreadable;
    take_files(app::collect_chosen_files(chosen, &unreadable), intake_pace::whole);
}

void desktop_front_end::open_panel(bool folders)
{
    const wxString start = open_panel_start_folder();
    std::vector<wxString> chosen;
    wxString folder;
    bool ok = false;
    if (folders) {
        wxDirDialog panel(window_, "Choose folders to search for RAF files", start,
                          wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST | wxDD_MULTIPLE);
        fit_on_screen(panel);
        // The panel opens what is there: a path that names nothing is said
        // so in front of it, which stays up, and no folder is made for it.
        toolkit::choose_only_what_exists(panel, [&panel](const std::string& path) {
            run_alert_modal(&panel, {appkit::alert_style::warning,
                                     "Folder Not Found",
                                     "There is no folder at " + wxString::FromUTF8(path) +
                                         ". Type the path of a folder that exists, or choose one from the list.",
                                     {"OK"}});
        });
        ok = panel.ShowModal() == wxID_OK;
        if (ok) {
            wxArrayString paths;
            panel.GetPaths(paths);
            chosen.assign(paths.begin(), paths.end());
            if (!chosen.empty())
                folder = wxFileName(chosen.front()).GetPath();
        }
    } else {
        wxFileDialog panel(window_, "Choose RAF files", start, wxEmptyString,
                           "RAF files (*.raf)|*.raf;*.RAF;*.Raf|All files|*",
                           wxFD_OPEN | wxFD_MULTIPLE | wxFD_FILE_MUST_EXIST);
        fit_on_screen(panel);
        ok = panel.ShowModal() == wxID_OK;
        wxArrayString paths;
        panel.GetPaths(paths);
        chosen.assign(paths.begin(), paths.end());
        folder = panel.GetDirectory();
    }
    open_panel_ended(ok, chosen, folder);
}

void desktop_front_end::show_log(bool show)
{
    if (log_)
        log_->show_window(show);
}

void desktop_front_end::menus_opened()
{
    if (window_)
        validate_menu_items(window_->GetMenuBar(), log_ && log_->is_up());
}

void desktop_front_end::open_link(web_link link)
{
    const std::string url = web_link_url(link, config_.resources);
    // xdg-open that finds no program for the page exits non-zero once it
    // has looked: the alert comes then.
    auto ended = [watch = std::weak_ptr<opener_watch>(opener_watch_), url](bool shown) {
        const std::shared_ptr<opener_watch> w = watch.lock();
        if (shown || !w)
            return;
        std::lock_guard lock(w->m);
        if (desktop_front_end* front = w->front)
            front->app_->main_queue().post([front, url] { front->link_not_shown(url, true); });
    };
    if (!config_.open_url(url, ended))
        link_not_shown(url, false);
}

void desktop_front_end::link_not_shown(const std::string& url, bool opener_ran)
{
    appkit::alert a;
    a.style = appkit::alert_style::warning;
    a.title = "Unable to Open the Page.";
    a.text = opener_ran ? "xdg-open found no program to show " + wxString::FromUTF8(url) +
                              ". Choose a default program for such pages in the desktop's settings."
                        : "No program could be started to show " + wxString::FromUTF8(url) +
                              ". Links open with xdg-open (package xdg-utils).";
    show(a, {});
}

void desktop_front_end::toggle_menu_setting(int id)
{
    // The stored choice is the item's state before the click, whatever the
    // toolkit already did to the check mark.
    app::settings_model& settings = app_->settings();
    const app::menu_toggle toggle = id == menu_reduce_processor_use
                                        ? settings.ReduceProcessorUseEvt(prefs_->boolean("reduceProcessorUse"))
                                        : settings.BatchOneByOneEvt(prefs_->boolean("batchImagesOneByOne"));
    window_->GetMenuBar()->Check(id, toggle.state);
    if (toggle.has_note)
        show(toggle.note, {});
}

void desktop_front_end::settings_toggled(bool showing)
{
    app_->settings().set_panel_showing(showing);
    if (window_)
        window_->show_settings(showing);
}

void desktop_front_end::menu_chosen(int id)
{
    switch (id) {
    case menu_open_files:
        open_panel(false);
        break;
    case menu_open_folders:
        open_panel(true);
        break;
    case menu_install_plugin:
        app::OnInstallLightroomPlugIn(*this);
        break;
    case wxID_EXIT:
        request_quit();
        break;
    case menu_reduce_processor_use:
    case menu_batch_one_by_one:
        toggle_menu_setting(id);
        break;
    case menu_show_log:
        show_log(!(log_ && log_->is_up()));
        break;
    case menu_only_log_errors:
        app_->set_log_only_errors(!app_->log_only_errors());
        break;
    case menu_clear_log:
        if (log_)
            log_->clear();
        break;
    case menu_technical_support:
        open_link(web_link::technical_support);
        break;
    case menu_check_for_update:
        open_link(web_link::check_for_update);
        break;
    case menu_project_online:
        open_link(web_link::project_online);
        break;
    case menu_acknowledgements:
        if (ack_)
            ack_->present(config_.resources);
        break;
    default:
        break;
    }
    if (window_) {
        window_->GetMenuBar()->Check(menu_only_log_errors, app_->log_only_errors());
        menus_opened();
    }
}

void desktop_front_end::request_quit()
{
    // The window is ending already (or waiting for its running steps to
    // end it): that end takes the request. Run here, inside its wait, it
    // would end the window a second time.
    if (closing_)
        return;
    queue_files_taken();
    ++quit_questions_;
    const app::terminate_reply reply = app_->applicationShouldTerminate([this](bool quit) {
        if (quit) {
            begin_closing();
            shut_down_later();
        }
        quit_question_answered();
    });
    if (reply == app::terminate_reply::now) {
        quit_question_answered(); // none was asked
        shut_down_later();
    }
}

bool desktop_front_end::window_should_close()
{
    // As a quit asked for while the window is ending: that end takes it.
    if (closing_)
        return false;
    queue_files_taken();
    ++quit_questions_;
    if (!app_->windowShouldClose([this](bool close) {
            if (close) {
                begin_closing();
                shut_down_later();
            }
            quit_question_answered();
        }))
        return false;
    quit_question_answered(); // none was asked
    // Closing the main window quits: the workers end before it goes.
    finish(false);
    return true;
}

void desktop_front_end::after_quit_question(std::function<void()> then)
{
    if (quit_questions_ > 0)
        after_quit_question_.push_back(std::move(then));
    else if (then)
        then();
}

void desktop_front_end::quit_question_answered()
{
    if (quit_questions_ > 0)
        --quit_questions_;
    // Another quit question asked meanwhile waits its turn: it decides.
    if (quit_questions_ > 0)
        return;
    std::vector<std::function<void()>> waiting = std::move(after_quit_question_);
    after_quit_question_.clear();
    for (const std::function<void()>& then : waiting)
        if (then)
            then();
}

void desktop_front_end::cancel_pressed()
{
    // The files of a long list not yet taken in wait like the queued ones.
    // A list that has made no job yet is all there is to cancel: the idle
    // batch shows no "Canceling..." that nothing would end.
    const bool only_intake = intake_.active() && app_->totalProcessingJobs() == 0;
    drop_intake();
    if (!only_intake)
        app_->cancelProcessing();
}

} // namespace kv::desktop
