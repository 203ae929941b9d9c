/*
 * Turns job log types and batch counters into what a front end shows: for each log line a colour,
 * a filter decision and whether the log window opens, and for each refresh a status_view.
 */
#include "app/log_status.h"

namespace kv::app {

std::optional<rgb_colour> log_colour(int type)
{
    switch (type) {
    case jobs::LogMessageTypeSuccess:
        // Each component is a 0–255 value divided into the 0–1 range.
        return rgb_colour{64 / 255.0, 160 / 255.0, 28 / 255.0};
    case jobs::LogMessageTypeInfo:
        return rgb_colour{0.0, 122 / 255.0, 204 / 255.0};
    case jobs::LogMessageTypeError:
    // Cancelled lines share the error colour.
    case jobs::LogMessageTypeCanceled:
        return rgb_colour{230 / 255.0, 0.0, 18 / 255.0};
    default:
        return std::nullopt;
    }
}

bool log_line_passes(int type, bool only_errors)
{
    return !only_errors || type == jobs::LogMessageTypeError || type == jobs::LogMessageTypeCanceled;
}

bool log_line_opens_window(int type)
{
    return type == jobs::LogMessageTypeError;
}

status_view status_for(const jobs::processing_stats& stats)
{
    status_view v;
    if (stats.total > 0) {
        v.idle = false;
        // completed + 1 is the image being processed: with 2 of 5 completed the text reads
        // "Processing image 3 of 5...".
        v.text = wxString::Format("Processing image %d of %d...", stats.completed + 1, stats.total);
        v.cancel_enabled = true;
        // A percent of 0 means no progress yet, so the bar is indeterminate and dock progress
        // stays off.
        if (stats.percent > 0) {
            v.percent = stats.percent;
            v.show_dock_progress = true;
        } else {
            v.indeterminate = true;
        }
    } else {
        v.text = "Idle";
    }
    return v;
}

status_view cancelling_status()
{
    status_view v;
    v.idle = false;
    v.text = "Canceling...";
    v.indeterminate = true;
    v.cancel_enabled = false;
    return v;
}

} // namespace kv::app
