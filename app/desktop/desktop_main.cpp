// kelvane-desktop [--prefs FILE] [PATH...]: the window. Paths given here are
// taken in as files handed over by another program.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include <wx/app.h>
#include <wx/image.h>

#include "app/console_front_end.h"
#include "app/desktop/desktop_front_end.h"
#include "app/desktop/instance_channel.h"
#include "app/stop_signals.h"
#include "platform/appkit/file_names.h"
#include "platform/appkit/preferences_store.h"

// Last: its macros (None, Status, ...) would clash with names above.
#include <X11/Xlib.h>

namespace {

constexpr const char* usage = "Usage: kelvane-desktop [--prefs FILE] [PATH...]\n"
                              "Opens the Kelvane window and takes in the files given, as if another program had\n"
                              "handed them over. When a Kelvane window on the same preferences is already\n"
                              "open on this display, the files go to that window and this program ends.\n";

// What the command line asked for, read before the toolkit starts (so a
// bad argument needs no display); the paths as the system spelled them.
struct arguments {
    std::string prefs_path;
    std::vector<std::string> paths;
};
arguments g_arguments;
// The one window of this user and display, or the way to reach it.
std::unique_ptr<kv::desktop::instance_channel> g_channel;
// The exit status when the window could not start (-1: it started).
int g_launch_failed_status = -1;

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

class OKVApplication : public wxApp {
public:
    bool OnInit() override
    {
        // The toolkit has opened the display and set its own handler for a
        // lost one, which ends the process on the spot.
        XSetIOErrorHandler(display_went_away);
        wxInitAllImageHandlers();
        kv::appkit::use_byte_preserving_file_names();
        kv::desktop::desktop_config config;
        config.prefs_path = g_arguments.prefs_path;
        config.handed_over = names_of(g_arguments.paths);
        if (g_channel)
            config.closing = [] { g_channel->stop_accepting(); };
        front_end_ = std::make_unique<kv::desktop::desktop_front_end>(std::move(config));
        // Stop signals end the program as the console's second Ctrl-C does,
        // also while launching (the fatal alert is up then).
        signals_ = std::make_unique<kv::app::stop_signal_listener>(
            front_end_->application().main_queue(),
            [this](int) {
                interrupted_ = true;
                front_end_->stop_for_signal();
            },
            kv::app::exit_interrupted);
        if (!front_end_->launch()) {
            g_launch_failed_status = interrupted_ ? kv::app::exit_interrupted : kv::app::exit_failed;
            return false;
        }
        SetTopWindow(front_end_->main_window());
        // Paths from programs started later: queued like any handed over,
        // and the sender hears so only once they are.
        if (g_channel) {
            kv::dispatch::main_queue& main = front_end_->application().main_queue();
            g_channel->serve([this, &main](std::vector<std::string> paths, uint64_t ticket) {
                main.post(
                    [this, paths = std::move(paths), ticket]() mutable { take_hand_over(std::move(paths), ticket); });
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
        g_channel.reset();
        signals_.reset();
        front_end_.reset();
        return wxApp::OnExit();
    }

    // The display went away: a stop as a signal's, without the windows.
    // The running steps end (their files published or removed), the socket
    // and its lock go, and the program ends.
    [[noreturn]] void stop_without_display()
    {
        std::fputs("kelvane-desktop: the display went away; the running steps end, then the program.\n", stderr);
        if (front_end_)
            front_end_->stop_without_display();
        g_channel.reset();
        std::fflush(stderr);
        ::_exit(kv::app::exit_interrupted);
    }

private:
    // On the main thread. A closing window has answered "closing" already.
    void take_hand_over(std::vector<std::string> paths, uint64_t ticket)
    {
        if (front_end_->is_closing())
            return;
        // Whether the window goes is being asked: its sender waits for the
        // answer (taken after No; after Yes it becomes the next window).
        if (front_end_->asking_to_quit()) {
            if (g_channel->hold(ticket))
                front_end_->after_quit_question(
                    [this, paths = std::move(paths), ticket]() mutable { take_hand_over(std::move(paths), ticket); });
            return;
        }
        if (g_channel->claim(ticket))
            front_end_->hand_over(names_of(paths));
    }

    std::unique_ptr<kv::desktop::desktop_front_end> front_end_;
    std::unique_ptr<kv::app::stop_signal_listener> signals_;
    bool interrupted_ = false;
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
    std::setlocale(LC_ALL, "");
    if (const int status = parse_arguments(argc, argv, &g_arguments))
        return status == 1 ? 0 : status;
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        display = std::getenv("WAYLAND_DISPLAY");
    if (display && *display) {
        using kv::desktop::instance_channel;
        const std::string store =
            g_arguments.prefs_path.empty() ? preferences_store::default_path() : g_arguments.prefs_path;
        g_channel = std::make_unique<instance_channel>(instance_channel::socket_path(display, store));
        switch (g_channel->start(g_arguments.paths)) {
        case instance_channel::outcome::handed_over:
            return 0;
        case instance_channel::outcome::no_answer:
            std::fputs("kelvane-desktop: the Kelvane window open on this display did not answer; nothing was "
                       "handed to it.\n",
                       stderr);
            return 1;
        case instance_channel::outcome::window_closing:
            std::fputs("kelvane-desktop: the Kelvane window open on this display is closing and did not end; "
                       "nothing was opened.\n",
                       stderr);
            return 1;
        case instance_channel::outcome::listening:
        case instance_channel::outcome::unavailable:
            break;
        }
    }
    // Before the toolkit starts threads of its own: they all inherit it.
    kv::app::block_stop_signals();
    kv::app::ignore_write_failure_signals();
    const int status = wxEntry(argc, argv);
    return g_launch_failed_status >= 0 ? g_launch_failed_status : status;
}
