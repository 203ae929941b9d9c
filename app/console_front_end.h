#pragma once
// The console front end: `kelvane [options] PATH...`.
//
// The paths are handed to the application as another program would hand
// them over (folders are searched for RAF files first); the queue runs to
// its end while every log line is written once, progress and success lines
// to standard output, error and cancelled lines to standard error, and a
// progress bar is drawn on a terminal. Alerts are printed (on standard
// error); questions take the answer of --yes, else the safe answer "No".
// Ctrl-C cancels like the cancel button; a second Ctrl-C, SIGTERM or SIGHUP
// stops once the running steps have ended; a third ends the process at once
// after removing the temporary files of the saves still running. The exit status is 0 when everything converted, 1 when anything
// failed, 2 for bad arguments, 130 after Ctrl-C. With --set and no path the
// values are stored and nothing else runs (status 2, with the reason, when
// they cannot be); with paths, values the preferences file cannot take hold
// for this run, and the notice says why.
#include <cstdio>
#include <string>
#include <vector>

namespace kv::app {

struct console_options {
    std::vector<std::string> paths; // as the file system spells them
    std::string prefs_path;         // empty: the default store
    std::vector<std::string> sets;  // KEY=VALUE
    bool answer_yes = false;
    bool help = false;
};

inline constexpr int exit_ok = 0;
inline constexpr int exit_failed = 1;
inline constexpr int exit_usage = 2;
inline constexpr int exit_interrupted = 130;

// False with a message for arguments that cannot be used.
bool parse_console_arguments(int argc, char** argv, console_options* out, std::string* error);
std::string console_usage();

int run_console(const console_options& options);

} // namespace kv::app
