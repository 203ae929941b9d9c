// kelvane-desktop [--prefs FILE] [FILE...]: the window. Paths given here are
// taken in as files handed over by another program.
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <semaphore>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/evtloopsrc.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/timer.h>

#include "app/console_front_end.h"
#include "app/desktop/desktop_front_end.h"
#include "app/desktop/instance_channel.h"
#include "app/desktop/modal_watch.h"
#include "app/desktop/sheets.h"
#include "app/desktop/toolkit_folders.h"
#include "app/stop_signals.h"
#include "platform/appkit/entry_signals.h"
#include "platform/appkit/file_names.h"
#include "platform/appkit/preferences_store.h"

// Last: its macros (None, Status, ...) would clash with names above.
#include <X11/Xlib.h>

namespace {

constexpr const char* usage = "Usage: kelvane-desktop [--prefs FILE] [FILE...]\n"
                              "Opens the Kelvane window and takes in the files given, as if another program had\n"
                              "handed them over. Folders are not searched here (a folder draws the \"Unsupported\n"
                              "Image File Type\" alert): File > Open Folders searches folders for RAF files.\n"
                              "When a Kelvane window on the same preferences is already open on this display,\n"
                              "the files go to that window and this program ends.\n";

// What the command line asked for, read before the toolkit starts (so a
// bad argument needs no display); the paths as the system spelled them.
struct arguments {
    std::string prefs_path;
    std::vector<std::string> paths;
};
arguments g_arguments;
// The one window of this user and display, or the way to reach it.
std::unique_ptr<kv::desktop::instance_channel> g_channel;
// Why this window gets no hand-overs, when no runtime folder or socket can
// be used.
std::string g_runtime_problem;
// The exit status when the window could not start (-1: it started).
int g_launch_failed_status = -1;
// The toolkit could not start: the display cannot be reached.
bool g_no_display = false;
// The channel's serving thread, started as soon as this program is the
// window, could not start: the window shows the fatal alert as for any of
// its threads.
bool g_serving_refused = false;
// Why this program's files went nowhere (the window open on this display did
// not answer, was still starting or had not taken them after two minutes,
// or is closing and did not end), as standard error said it;
// the toolkit then starts only to show the user so. Empty otherwise.
std::string g_not_handed_over;

std::vector<wxString> names_of(const std::vector<std::string>& paths)
{
    std::vector<wxString> names;
    for (const std::string& bytes : paths) {
        wxString path;
        if (kv::appkit::file_name_from_bytes(bytes, &path))
            names.push_back(path);
        else
            std::fprintf(stderr, "kelvane-desktop: cannot use the name %s\n",
                         kv::appkit::printable_file_name(bytes).c_str());
    }
    return names;
}

// 0 to go on; otherwise the exit status.
int parse_arguments(int argc, char** argv, arguments* out)
{
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (options_done || a.empty() || a[0] != '-') {
            out->paths.push_back(a);
        } else if (a == "--") {
            options_done = true;
        } else if (a == "--prefs" && i + 1 < argc && argv[i + 1][0] != '\0') {
            out->prefs_path = argv[++i];
        } else if (a.rfind("--prefs=", 0) == 0 && a.size() > 8) {
            out->prefs_path = a.substr(8);
        } else if (a == "-h" || a == "--help") {
            std::fputs(usage, stdout);
            return 1;
        } else {
            std::fprintf(stderr, "kelvane-desktop: %s %s\n\n%s",
                         a == "--prefs" ? "needs a file after" : "unknown option", a.c_str(), usage);
            return 2;
        }
    }
    return 0;
}

int display_went_away(Display*);

// A failed check of the toolkit's (a wxWidgets assertion) is said on
// standard error, and the program carries on: the toolkit's own dialog for
// it would hold the window, stop signals included, until someone clicked it.
void say_failed_toolkit_check(const wxString& file, int line, const wxString& function, const wxString& condition,
                              const wxString& message)
{
    std::fprintf(stderr, "kelvane-desktop: the toolkit's check failed: %s (%s, in %s at %s:%d)\n",
                 message.utf8_string().c_str(), condition.utf8_string().c_str(), function.utf8_string().c_str(),
                 file.utf8_string().c_str(), line);
    std::fflush(stderr);
}

// What the toolkit would show in a dialog of its own goes to standard error
// instead: a failed check, from before the toolkit starts, and its log
// messages (an error it logs would come up in a message box that holds the
// window) once it has started: as it starts, it puts its own log in place
// of any set before.
void failed_toolkit_checks_to_standard_error()
{
    wxSetAssertHandler(say_failed_toolkit_check);
}
void toolkit_log_to_standard_error()
{
    wxLog::DisableTimestamp();
    delete wxLog::SetActiveTarget(new wxLogStderr);
}

// The channel goes, its socket and lock with it: from now on a third stop
// signal has nothing of it to remove (it waits for a removal under way).
void end_channel()
{
    kv::app::remove_at_hard_stop({});
    g_channel.reset();
}

// Stop signals heard on the main loop, while no thread listens for them
// (none could be started): each one runs `on_signal` with its level, as the
// listener would. Should even that not be set up, they get their default
// action back and end the process.
class main_loop_stop_signals final : public wxEventLoopSourceHandler {
public:
    explicit main_loop_stop_signals(std::function<void(int)> on_signal)
        : on_signal_(std::move(on_signal)), signals_(kv::app::exit_interrupted)
    {
        if (signals_.fd() >= 0)
            source_.reset(wxEventLoopBase::AddSourceForFD(signals_.fd(), this, wxEVENT_SOURCE_INPUT));
        if (!source_)
            kv::app::default_stop_signals();
    }
    main_loop_stop_signals(const main_loop_stop_signals&) = delete;
    main_loop_stop_signals& operator=(const main_loop_stop_signals&) = delete;

    void OnReadWaiting() override
    {
        if (const int level = signals_.take())
            on_signal_(level);
    }
    void OnWriteWaiting() override { }
    void OnExceptionWaiting() override { }

private:
    std::function<void(int)> on_signal_;
    kv::app::stop_signal_fd signals_;
    // Taken off the loop before the descriptor closes.
    std::unique_ptr<wxEventLoopSource> source_;
};

// The program's end once its display has gone, on a thread of its own.
// Xlib tells of the lost display on the main thread, from inside the
// toolkit, which may hold locks of its own there, and its handler must not
// return. The end waits for the running steps; waited for there, it would
// wait for whatever they might still need of the toolkit. So the handler
// hands the end to this thread, started beforehand so that handing it over
// cannot fail, and stands still until the end has ended the process.
class display_loss_end {
public:
    // `end` ends the process. Throws std::system_error when the thread cannot
    // start (the process is out of threads).
    explicit display_loss_end(std::function<void()> end)
        : end_(std::move(end)), thread_([this] { wait_for_loss(); }) { }
    ~display_loss_end()
    {
        not_needed_ = true;
        go_.release();
        thread_.join();
    }
    display_loss_end(const display_loss_end&) = delete;
    display_loss_end& operator=(const display_loss_end&) = delete;

    // On the thread that met the loss: the end goes on elsewhere, and this
    // thread waits for the process to end.
    [[noreturn]] void end_elsewhere()
    {
        go_.release();
        for (;;)
            ::pause();
    }

private:
    void wait_for_loss()
    {
        go_.acquire();
        if (!not_needed_)
            end_();
    }

    std::function<void()> end_;
    std::binary_semaphore go_{0};
    std::atomic<bool> not_needed_{false};
    std::thread thread_; // last: it starts once the rest is there
};

class OKVApplication : public wxApp {
public:
    // The toolkit opens the display here. Its own complaint is not shown:
    // main() says in one line what went wrong.
    bool Initialize(int& argc, wxChar** argv) override
    {
        {
            wxLogNull quiet;
            if (wxApp::Initialize(argc, argv))
                return true;
        }
        g_no_display = true;
        return false;
    }

    bool OnInit() override
    {
        toolkit_log_to_standard_error();
        // The toolkit has opened the display and set its own handler for a
        // lost one, which ends the process on the spot.
        XSetIOErrorHandler(display_went_away);
        kv::appkit::use_byte_preserving_file_names();
        if (!g_not_handed_over.empty()) {
            tell_files_not_opened();
            return false;
        }
        wxInitAllImageHandlers();
        kv::desktop::desktop_config config;
        config.prefs_path = g_arguments.prefs_path;
        config.handed_over = names_of(g_arguments.paths);
        // The channel may have gone first (a launch that failed).
        config.closing = [] {
            if (g_channel)
                g_channel->stop_accepting();
        };
        front_end_ = std::make_unique<kv::desktop::desktop_front_end>(std::move(config));
        still_holding_ = std::make_unique<wxTimer>();
        still_holding_->Bind(wxEVT_TIMER, [this](wxTimerEvent&) { tell_held_senders(); });
        if (!start_threads()) {
            threads_refused();
            return launch_failed();
        }
        if (!front_end_->launch())
            return launch_failed();
        SetTopWindow(front_end_->main_window());
        if (!g_runtime_problem.empty())
            static_cast<kv::app::front_end_view&>(*front_end_)
                .append_notice(wxString::FromUTF8(g_runtime_problem + "\n"));
        // Hand-overs kept while the window started are taken in once its
        // loop runs, after the files given here (queued by launch): the
        // window's own files come first. Paths from programs started later
        // are queued like any handed over, and the sender hears so only once
        // they are.
        if (g_channel) {
            kv::dispatch::main_queue& main = front_end_->application().main_queue();
            main.post([this, &main] {
                if (g_channel)
                    g_channel->open([this, &main](std::vector<std::string> paths, uint64_t ticket) {
                        main.post([this, paths = std::move(paths), ticket]() mutable {
                            take_hand_over(std::move(paths), ticket);
                        });
                    });
            });
        }
        return true;
    }

    int OnRun() override
    {
        const int status = wxApp::OnRun();
        return interrupted_ ? kv::app::exit_interrupted : status;
    }

    int OnExit() override
    {
        // The serving thread ends before the main queue it posts to goes. The
        // window has finished by now (workers ended, preferences written),
        // so a program waiting for it may become the window.
        still_holding_->Stop();
        end_channel();
        signals_.reset();
        front_end_.reset();
        // Last: the display may go while the windows are destroyed.
        display_end_.reset();
        return wxApp::OnExit();
    }

    // The display went away: a stop as a signal's, without the windows.
    // The running steps end (their files published or removed), the socket
    // and its lock go, and the program ends. Called on the main thread
    // inside the toolkit, where nothing is waited for: the end runs on a
    // thread of its own.
    [[noreturn]] void stop_without_display()
    {
        std::fputs("kelvane-desktop: the display went away; the running steps end, then the program.\n", stderr);
        if (display_end_)
            display_end_->end_elsewhere();
        // No such thread could start, and so no worker either: nothing to
        // wait for.
        end_without_display();
    }

private:
    // The threads of the window's own (the workers' come at launch): the
    // stop-signal listener, then the server of later starts. False when the
    // process cannot start one.
    bool start_threads()
    {
        try {
            display_end_ = std::make_unique<display_loss_end>([this] { end_without_display(); });
            // Stop signals end the program as the console's second Ctrl-C
            // does, also while launching (the fatal alert is up then).
            signals_ = std::make_unique<kv::app::stop_signal_listener>(
                front_end_->application().main_queue(), [this](int) { stop_for_signal(); }, kv::app::exit_interrupted);
            // The server of later starts began in main(), before the toolkit.
            return !(g_channel && g_serving_refused);
        } catch (const std::system_error&) {
            return false;
        }
    }

    // The end once the display has gone, on the thread it was handed to
    // (the main thread stands still meanwhile). The front end is gone
    // already where it was being destroyed.
    [[noreturn]] void end_without_display()
    {
        if (front_end_)
            front_end_->stop_without_display();
        end_channel();
        std::fflush(stderr);
        ::_exit(kv::app::exit_interrupted);
    }

    // What a stop signal does, heard by the listener or on the main loop:
    // at any level, what the console's second Ctrl-C does.
    void stop_for_signal()
    {
        interrupted_ = true;
        front_end_->stop_for_signal();
    }

    // As when the workers' threads cannot start: the fatal alert, then the
    // program ends with 1, or with 130 when a stop signal ended the alert.
    // The main loop hears the signals meanwhile: the listener may be missing,
    // and its reports would wait for a launch that does not come.
    void threads_refused()
    {
        signals_.reset();
        // A signal the listener heard first still counts.
        front_end_->application().main_queue().drain();
        main_loop_stop_signals stops([this](int) { stop_for_signal(); });
        front_end_->run_modal(kv::app::fatal_thread_alert());
    }

    // This program's files went nowhere: an alert says so to a user who
    // started it from a file manager, where nobody sees standard error. The
    // program then ends with 1 after OK, or with 130 when a stop signal
    // ended the alert (the main loop hears them: no listener was started).
    void tell_files_not_opened()
    {
        kv::desktop::modal_watch modals({});
        // A signal heard before the alert shows keeps it from showing.
        main_loop_stop_signals stops([this, &modals](int) {
            interrupted_ = true;
            modals.cancel_all();
        });
        kv::desktop::run_alert_modal(
            nullptr, kv::desktop::files_not_opened_alert(g_not_handed_over, names_of(g_arguments.paths)));
        g_launch_failed_status = interrupted_ ? kv::app::exit_interrupted : kv::app::exit_failed;
    }

    // The fatal alert has been answered, or a stop signal ended it. The
    // toolkit calls no OnExit after a failed OnInit: the serving thread,
    // which posts to the front end's queue, ends here, and those waiting for
    // this window hear "closing".
    bool launch_failed()
    {
        g_launch_failed_status = interrupted_ ? kv::app::exit_interrupted : kv::app::exit_failed;
        end_channel();
        signals_.reset();
        return false;
    }

    // On the main thread. A closing window has answered "closing" already.
    void take_hand_over(std::vector<std::string> paths, uint64_t ticket)
    {
        if (front_end_->is_closing())
            return;
        // Whether the window goes is being asked: its sender waits for the
        // answer (taken after No; after Yes it becomes the next window),
        // told every second or so that the window is still there.
        if (front_end_->asking_to_quit()) {
            if (g_channel->hold(ticket)) {
                front_end_->after_quit_question(
                    [this, paths = std::move(paths), ticket]() mutable { take_hand_over(std::move(paths), ticket); });
                if (!still_holding_->IsRunning())
                    still_holding_->Start(static_cast<int>(kv::desktop::instance_channel::still_holding_every.count()));
            }
            return;
        }
        if (g_channel->claim(ticket))
            front_end_->hand_over(names_of(paths));
    }

    // From the main thread: a window that hangs falls silent too.
    void tell_held_senders()
    {
        if (g_channel && front_end_ && front_end_->asking_to_quit())
            g_channel->still_holding();
        else
            still_holding_->Stop();
    }

    // First, so that it goes last: the display may go while the rest goes.
    std::unique_ptr<display_loss_end> display_end_;
    std::unique_ptr<kv::desktop::desktop_front_end> front_end_;
    std::unique_ptr<kv::app::stop_signal_listener> signals_;
    bool interrupted_ = false;
    std::unique_ptr<wxTimer> still_holding_;
};

} // namespace

wxIMPLEMENT_APP_NO_MAIN(OKVApplication);

namespace {

// Called by the display library on the thread that met the lost
// connection (the main thread: only it draws); it must not return.
int display_went_away(Display*)
{
    if (wxTheApp)
        wxGetApp().stop_without_display();
    ::_exit(kv::app::exit_interrupted);
}

} // namespace

int main(int argc, char** argv)
{
    // Before anything changes a signal's handling or starts a program.
    kv::appkit::take_signals_at_entry();
    // Before any thread starts (they all inherit it), and before a wait for
    // an open window, which a stop signal ends (130) while leaving it
    // pending for the window, should this program become one.
    kv::app::block_stop_signals();
    std::setlocale(LC_ALL, "");
    if (const int status = parse_arguments(argc, argv, &g_arguments))
        return status == 1 ? 0 : status;
    failed_toolkit_checks_to_standard_error();
    // Before anything reads the user's folders (the preferences file that
    // names the window's socket, the toolkit, the fonts, the programs the
    // window starts): none that another user could have written (their
    // HOME, as `sudo -E` leaves it) is used.
    const kv::app::user_folders folders = kv::app::use_own_folders("kelvane-desktop");
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        display = std::getenv("WAYLAND_DISPLAY");
    if (display && *display) {
        using kv::desktop::instance_channel;
        const std::string store =
            g_arguments.prefs_path.empty() ? preferences_store::default_path() : g_arguments.prefs_path;
        kv::desktop::socket_location where = instance_channel::runtime_socket(display, store);
        const std::string problem = where.problem();
        g_channel = std::make_unique<instance_channel>(std::move(where));
        // A start from a terminal would otherwise wait without a word.
        const auto told_to_wait = [] {
            std::fputs("kelvane-desktop: the Kelvane window open on this display asks whether to quit; waiting for "
                       "the answer.\n",
                       stderr);
        };
        const auto told_starting = [] {
            std::fputs("kelvane-desktop: the Kelvane window open on this display is still starting; waiting for it.\n",
                       stderr);
        };
        // Readable while a stop signal is pending: the wait ends then.
        const kv::app::stop_signal_fd stops(kv::app::exit_interrupted);
        switch (g_channel->start(g_arguments.paths, told_to_wait, told_starting, stops.fd())) {
        case instance_channel::outcome::handed_over:
            return 0;
        case instance_channel::outcome::interrupted:
            // The window takes nothing of a sender that has gone.
            return kv::app::exit_interrupted;
        case instance_channel::outcome::no_answer:
            g_not_handed_over = "the Kelvane window open on this display did not answer; nothing was handed to it.";
            break;
        case instance_channel::outcome::still_starting:
            g_not_handed_over = "the Kelvane window open on this display was still starting after two minutes; "
                                "nothing was handed to it.";
            break;
        case instance_channel::outcome::not_taken:
            g_not_handed_over = "the Kelvane window open on this display was still busy after two minutes and did not "
                                "take the files; nothing was handed to it.";
            break;
        case instance_channel::outcome::window_closing:
            g_not_handed_over = "the Kelvane window open on this display is closing and did not end; nothing was "
                                "opened.";
            break;
        case instance_channel::outcome::listening:
            // Serving from now on, before the toolkit opens the display: a
            // later start hears at once that this window is starting, and
            // its files are kept until the window is up.
            try {
                g_channel->serve({}, true);
            } catch (const std::system_error&) {
                g_serving_refused = true;
            }
            break;
        case instance_channel::outcome::unavailable:
            // Said once, here and in the window's log: without the folder or
            // the socket every start is a window of its own.
            g_runtime_problem = (problem.empty() ? "Files cannot be handed to this window (" + g_channel->problem()
                                                 : "No runtime folder can be used (" + problem) +
                                "), so files opened later open windows of their own instead of going to this one.";
            std::fprintf(stderr, "kelvane-desktop: %s\n", g_runtime_problem.c_str());
            break;
        }
    }
    if (!g_not_handed_over.empty()) {
        // From the moment it is said, a stop signal (blocked above) waits
        // for the alert, which it ends (130).
        std::fprintf(stderr, "kelvane-desktop: %s\n", g_not_handed_over.c_str());
        g_channel.reset(); // no window here
    }
    // A third stop signal ends the window at once: the socket and its lock
    // go with it, as at any other end.
    if (g_channel)
        kv::app::remove_at_hard_stop([] { g_channel->remove_files(); });
    // The folders decided above, taken by the toolkit before it starts.
    if (!kv::desktop::give_toolkit_folders(folders)) {
        std::fputs("kelvane-desktop: the toolkit had taken its folders before they could be checked; no window was "
                   "opened.\n",
                   stderr);
        return kv::app::exit_failed;
    }
    kv::app::ignore_write_failure_signals();
    const int status = wxEntry(argc, argv);
    // Where the toolkit could not start, the serving thread ends here: those
    // it kept hear "closing".
    end_channel();
    // Where the alert cannot show, standard error has said it.
    if (g_no_display && !g_not_handed_over.empty())
        return kv::app::exit_failed;
    if (g_no_display) {
        if (display && *display)
            std::fprintf(stderr, "kelvane-desktop: cannot open the display %s; no window was opened.\n", display);
        else
            std::fputs("kelvane-desktop: no display is set (DISPLAY or WAYLAND_DISPLAY); no window was opened.\n",
                       stderr);
        return kv::app::exit_failed;
    }
    return g_launch_failed_status >= 0 ? g_launch_failed_status : status;
}
