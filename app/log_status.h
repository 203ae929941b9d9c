#pragma once
// How log lines and batch progress are shown, whatever the front end.
//
// A log line is kept or dropped by the errors-only filter (a dropped line is
// gone for good), coloured by its type, and an error line asks for the log
// window to be shown. The status line follows the batch counters: "Idle" with
// no batch, otherwise "Processing image %d of %d..." with a determinate bar
// once any progress was reported, an indeterminate one before.
#include <optional>

#include <wx/string.h>

#include "jobs/job_queue.h"

namespace kv::app {

struct rgb_colour {
    double r, g, b;
};

// The colour of a log type; none for progress lines (the system's label
// colour) and for unknown types, which are shown like progress lines.
std::optional<rgb_colour> log_colour(int type);

// Kept by the errors-only filter: only error and cancelled lines pass it.
bool log_line_passes(int type, bool only_errors);

// An error line opens the log window; a cancelled line does not.
bool log_line_opens_window(int type);

struct status_view {
    wxString text;
    int percent = 0;
    bool indeterminate = false;
    bool cancel_enabled = false;
    bool idle = true;
    bool show_dock_progress = false;
};

status_view status_for(const jobs::processing_stats& stats);
// Shown from the moment the user cancels until the next status refresh.
status_view cancelling_status();

} // namespace kv::app
