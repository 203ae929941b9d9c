/*
 * Runs the converter from a command line. parse_console_arguments turns argv into console_options.
 * run_console then builds the preferences store and one console_view, which serves as both the
 * application's view and its alert presenter, and launches the application in its two steps with
 * the --set values applied between them. It hands the paths over and drains the main queue until
 * the work is done or a stop is asked for. The exit status comes from what the view recorded:
 * failure or interruption.
 */
#include "app/console_front_end.h"

#include <cstring>
#include <optional>
#include <system_error>
#include <unistd.h>

#include "app/application.h"
#include "app/file_names.h"
#include "app/stop_signals.h"

namespace kv::app {

namespace {

// failed_ records any error line, cancelled line, non-informational one-button alert or failure
// marked from outside; run_console turns it into exit_failed.
class console_view final : public front_end_view, public appkit::alert_presenter {
public:
    // The bar is drawn only when standard error is a terminal, so redirected output holds no
    // escape sequences.
    explicit console_view(bool answer_yes) : answer_yes_(answer_yes), bar_(::isatty(STDERR_FILENO) == 1) { }

    // Each line is written once: progress and success lines to standard
    // output, error and cancelled lines (and the reason under an error) to
    // standard error, so `kelvane ... 2>&1 | tee log` holds every line once.
    void append_log_line(const wxString& text, int type) override
    {
        // A cancelled job counts as an error here, so a cancelled run that was not interrupted
        // still ends with exit_failed.
        const bool error = type == jobs::LogMessageTypeError || type == jobs::LogMessageTypeCanceled;
        if (error)
            failed_ = true;
        write_line(text.utf8_string(), error ? stderr : stdout);
    }

    // The reason is indented two spaces so it reads as part of the error line written just before
    // it.
    void append_log_detail(const wxString& detail) override { write_line("  " + detail.utf8_string() + "\n", stderr); }

    // A notice goes with the error lines, without failing the run.
    void append_notice(const wxString& text) override { write_line(text.utf8_string(), stderr); }

    // The last status is kept so that every later write can redraw the bar beneath the new line.
    void show_status(const status_view& s) override
    {
        status_ = s;
        draw_bar();
    }

    // The answer is known at once, so completion runs before show returns.
    void show(const appkit::alert& a, std::function<void(int)> completion) override
    {
        int code = print_alert(a);
        if (completion)
            completion(code);
    }

    int run_modal(const appkit::alert& a) override { return print_alert(a); }

    void finish() { clear_bar(); }
    bool failed() const { return failed_; }
    void mark_failed() { failed_ = true; }

private:
    // With two or more buttons the alert is a question. With --no and {"Yes","No"}, code is
    // alert_second_button, and buttons[second - first] is buttons[1], "No".
    int print_alert(const appkit::alert& a)
    {
        clear_bar();
        std::string out = a.title.utf8_string() + "\n  " + a.text.utf8_string() + "\n";
        int code = appkit::alert_first_button;
        if (a.buttons.size() >= 2) {
            // A question: --yes takes the first answer, otherwise the safe one.
            code = answer_yes_ ? appkit::alert_first_button : appkit::alert_second_button;
            out += "  Answer: " + a.buttons[code - appkit::alert_first_button].utf8_string() +
                   (answer_yes_ ? " (--yes)\n" : " (use --yes to answer Yes)\n");
        } else if (a.style != appkit::alert_style::informational) {
            failed_ = true;
        }
        std::fputs(out.c_str(), stderr);
        draw_bar();
        return code;
    }

    // The bar is cleared before the line is written and redrawn after it, so no log line is
    // printed on the bar's row.
    void write_line(const std::string& line, std::FILE* to)
    {
        clear_bar();
        std::fputs(line.c_str(), to);
        std::fflush(to);
        draw_bar();
    }

    void clear_bar()
    {
        if (bar_ && drawn_) {
            // A carriage return followed by the ANSI erase-to-end-of-line sequence wipes the bar's
            // row.
            std::fputs("\r\033[K", stderr);
            drawn_ = false;
        }
    }

    void draw_bar()
    {
        // An idle status draws nothing, and clear_bar has already removed any earlier bar.
        if (!bar_ || status_.idle)
            return;
        constexpr int width = 30;
        std::string bar(width, ' ');
        if (status_.indeterminate) {
            bar = std::string(width, '.');
        } else {
            // At 50 percent, 50 * 30 / 100 = 15 cells are filled. The loop's bound on width keeps
            // a percent above 100 inside the string.
            int filled = status_.percent * width / 100;
            for (int i = 0; i < filled && i < width; ++i)
                bar[static_cast<size_t>(i)] = '#';
        }
        // An indeterminate status prints 0% beside a bar made entirely of dots.
        std::fprintf(stderr, "\r\033[K[%s] %3d%% %s", bar.c_str(), status_.indeterminate ? 0 : status_.percent,
                     status_.text.utf8_string().c_str());
        std::fflush(stderr);
        drawn_ = true;
    }

    bool answer_yes_;
    bool bar_;
    bool drawn_ = false;
    bool failed_ = false;
    status_view status_;
};

} // namespace

std::string console_usage()
{
    return "Usage: kelvane [options] PATH...\n"
           "       kelvane [--prefs FILE] --set KEY=VALUE...\n"
           "Converts Fujifilm RAF files to linear DNG files. Folders are searched for RAF files;\n"
           "a TIFF or DNG named with its RAF beside it is an external edit, converted again\n"
           "from that RAF into its place.\n"
           "Progress and success lines go to standard output, error lines to standard error.\n"
           "\n"
           "Options:\n"
           "  --prefs FILE       use FILE as the preferences store\n"
           "  --set KEY=VALUE    change one preference before converting (stored in the\n"
           "                     preferences, as the settings panel would); with no PATH,\n"
           "                     the values are stored and nothing is converted; every\n"
           "                     KEY, the values it takes and the naming tokens are listed\n"
           "                     in README.md under \"Settings keys\" (installed in\n"
           "                     share/kelvane beside the programs' bin folder)\n"
           "  --yes              answer Yes to questions (overwrite an external-edit image)\n"
           "  --no               answer No to questions (the default)\n"
           "  -h, --help         show this help\n"
           "\n"
           "Ctrl-C cancels the conversion: the image being converted stops before its next step\n"
           "and the images still waiting are dropped. A second Ctrl-C (or SIGTERM, SIGHUP) stops\n"
           "once the steps running now have ended; a file being saved is finished first. A third\n"
           "Ctrl-C ends the program at once; a file being saved is then removed. A DNG appears\n"
           "under its name only when complete.\n"
           "Exit status: 0 all converted, 1 something failed (a file that could not be converted,\n"
           "read or found, an entry of a folder that could not be read, or a file that is not a\n"
           "RAF, TIFF or DNG), 2 bad arguments or a bad --set (also values that could not be\n"
           "stored when no PATH is given), 130 interrupted.\n";
}

// The output is reset first. An empty argument, "-", anything not starting with '-', and
// everything after "--" are paths.
bool parse_console_arguments(int argc, char** argv, console_options* out, std::string* error)
{
    *out = {};
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (options_done || a.empty() || a[0] != '-' || a == "-") {
            out->paths.push_back(a);
            continue;
        }
        // "--set KEY=V" takes the next argument as the value. "--set=KEY=V" takes the text after
        // the name and its '=', so "--set=a=b" gives "a=b".
        auto value = [&](const std::string& name, std::string* v) {
            if (a == name) {
                if (i + 1 >= argc) {
                    *error = name + " needs a value";
                    return false;
                }
                *v = argv[++i];
                return true;
            }
            *v = a.substr(name.size() + 1);
            return true;
        };
        if (a == "--") {
            options_done = true;
        } else if (a == "-h" || a == "--help") {
            out->help = true;
        } else if (a == "--yes") {
            out->answer_yes = true;
        } else if (a == "--no") {
            out->answer_yes = false;
        } else if (a == "--prefs" || a.rfind("--prefs=", 0) == 0) {
            if (!value("--prefs", &out->prefs_path))
                return false;
            if (out->prefs_path.empty()) {
                *error = "--prefs needs a file name";
                return false;
            }
        } else if (a == "--set" || a.rfind("--set=", 0) == 0) {
            std::string v;
            if (!value("--set", &v))
                return false;
            // Only the '=' is checked here. Keys and values are checked by
            // set_preference_assignments in run_console.
            if (v.find('=') == std::string::npos) {
                *error = "--set needs KEY=VALUE, not \"" + v + "\"";
                return false;
            }
            out->sets.push_back(v);
        } else {
            *error = "unknown option " + a;
            return false;
        }
    }
    return true;
}

int run_console(const console_options& options)
{
    block_stop_signals();

    preferences_store prefs(options.prefs_path.empty() ? preferences_store::default_path() : options.prefs_path);
    console_view view(options.answer_yes);

    application_config config;
    config.preferences = &prefs;
    config.alerts = &view;
    config.view = &view;
    config.initialisers = product_initialisers();
    application app(std::move(config));

    // This runs before the --set values are stored. When no path is given, did_finish_launching is
    // never reached, so no worker starts.
    if (!app.will_finish_launching())
        return exit_failed;
    // Every --set is checked before any is stored: a bad one stores none.
    // Good values the file cannot take hold for this run: with files to
    // convert, the conversions go on and the notice says why the values are
    // not kept; with none, storing them was the whole command, so it fails.
    std::size_t bad = 0;
    std::string not_written;
    const std::string err = set_preference_assignments(prefs, options.sets, &bad, &not_written);
    // bad below sets.size() indexes the assignment that was rejected: with sets {"a=1","b=x"} and
    // b rejected, bad is 1 and "b=x" is printed. Otherwise every value was accepted but not
    // written, which fails only when storing was the whole command.
    if (!err.empty() && (bad < options.sets.size() || options.paths.empty())) {
        if (bad < options.sets.size())
            std::fprintf(stderr, "kelvane: --set %s: %s\n", options.sets[bad].c_str(), err.c_str());
        else
            std::fprintf(stderr, "kelvane: --set: %s\n", err.c_str());
        return exit_usage;
    }
    if (options.paths.empty())
        return exit_ok; // only storing settings
    if (!app.did_finish_launching())
        return exit_failed;
    // This comes after did_finish_launching, which may already have said the file is not used.
    // not_kept_said_ then keeps this notice from repeating it.
    if (!not_written.empty())
        app.preferences_not_kept(not_written);

    bool interrupted = false;
    bool stop_now = false;
    std::optional<stop_signal_listener> listener;
    try {
        // Level 1 cancels the running and waiting jobs. Any higher level stops the workers, waits
        // for them, and ends the loop through stop_now.
        listener.emplace(
            app.main_queue(),
            [&](int level) {
                interrupted = true;
                if (level == 1) {
                    app.cancelProcessing();
                } else {
                    app.stopProcessingUI();
                    app.stopProcessing();
                    stop_now = true;
                }
            },
            exit_interrupted);
    } catch (const std::system_error&) {
        // Out of threads, as when the workers' could not start; none has a job yet.
        view.run_modal(fatal_thread_alert());
        app.will_terminate();
        return exit_failed;
    }

    std::vector<wxString> handed;
    for (const std::string& p : options.paths) {
        wxString path;
        // A name that cannot be turned into a wxString gets its alert and is skipped; the other
        // paths go on.
        if (!file_name_from_bytes(p, &path)) {
            view.show(unreadable_name_alert(p), {});
            continue;
        }
        // Readability is checked with the path's original bytes. An unreadable path marks the run
        // failed but does not stop the others.
        if (::access(p.c_str(), R_OK) != 0) {
            std::fprintf(stderr, "kelvane: cannot read %s: %s\n", printable_file_name(p).c_str(), std::strerror(errno));
            view.mark_failed();
            continue;
        }
        handed.push_back(path);
    }
    // Entries of the folders that could not be read: one line each, and
    // each one counts as a failure.
    std::vector<unreadable_entry> unreadable;
    std::vector<chosen_file> files = collect_chosen_files(handed, &unreadable);
    for (const unreadable_entry& u : unreadable) {
        std::fprintf(stderr, "kelvane: cannot read %s: %s\n", printable_file_name(u.bytes).c_str(),
                     std::strerror(u.error));
        view.mark_failed();
    }
    // Intake is posted to the main queue. Draining at once runs it, so the job count checked in
    // the loop already includes these jobs.
    app.open_chosen_files(std::move(files));
    app.main_queue().drain();

    // Each pass waits up to 200 ms for posted work. The loop ends only when no job remains and
    // nothing is left queued, so the last reports from the workers are still delivered.
    while (!stop_now) {
        app.main_queue().wait_and_drain(std::chrono::milliseconds(200));
        if (app.totalProcessingJobs() == 0 && app.main_queue().pending() == 0)
            break;
    }
    // will_terminate drains what the workers posted last. The drain after it delivers anything
    // posted during shutdown, and finish then removes the bar.
    app.will_terminate();
    app.main_queue().drain();
    view.finish();

    // Interruption is reported ahead of any failure.
    if (interrupted)
        return exit_interrupted;
    return view.failed() ? exit_failed : exit_ok;
}

} // namespace kv::app
