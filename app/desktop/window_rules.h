#pragma once
// The rules of the desktop windows that need no window: which dropped files
// are taken, what the log menu's show/hide item reads, and what the status
// row and the progress gauge standing in for the Dock show. The windows call
// these, so tests can check them without a display.
#include <vector>

#include <wx/gdicmn.h>
#include <wx/string.h>

#include "app/log_status.h"

namespace kv::desktop {

// The answer to a drag that enters the window or its banner.
enum class drag_operation { none = 0, copy = 1, link = 2, move = 16 };

// A drag of file names is taken as the source offers it: copy, move or link
// (a file manager offers link, other toolkits' file lists only copy or move);
// none for anything else. Only the names are read: nothing is copied, moved
// or linked.
drag_operation accepted_drag(drag_operation offered);
// The offered operation, as accepted_drag takes it, when at least one
// dropped name has the extension "raf" (any case); otherwise none.
drag_operation drag_operation_for(const std::vector<wxString>& paths, drag_operation offered = drag_operation::link);
// The dropped names kept for intake, in order: those with the extension "raf".
std::vector<wxString> dropped_raf_paths(const std::vector<wxString>& paths);

// Where a window of `size` (and no smaller than `least`) first shows beside
// the main window `main` on a screen whose work area is `screen`, `gap`
// apart, covering none of `others` (the other windows of the main window
// that are up) where the screen has room: whole to its right when there is
// room, else to its left, else below or above it (its top level with the
// main window's, or as near that as the others leave it); else as large as
// the room beside it leaves (narrower, or shorter under one of the others);
// else over the main window, but below `keep` (the main window's title,
// menus and status row with its buttons, which stay in view), beside the
// others there. Only where none of that fits, where it would go alone, over
// the others. Inside the work area in every case; the rectangle is the
// window's frame.
wxRect beside_window(const wxRect& main, const wxRect& keep, const wxSize& size, const wxSize& least,
                     const wxRect& screen, int gap, const std::vector<wxRect>& others = {});

// A window placed beside the main window before the window manager framed
// it, or before it framed the main window, takes its place once the frames
// are known: its frame, however the manager draws it (one as wide as the
// main window's, or none at the sides while the main window is maximised),
// fits the place it was given, and a place worked out beside a main window
// without its frame moves beside the framed one. Once the user has moved or
// resized the window, or it was hidden, it stays where it is.
class window_placement {
public:
    // Placed at `place` (its frame) with `client` inside; `main_framed`: the
    // main window's frame was known then.
    window_placement(const wxRect& place, const wxSize& client, bool main_framed)
        : place_(place), client_(client), main_pending_(!main_framed)
    { }
    // The window's frame (once the window manager has told it) and inside as
    // they are now: the frame the window is given, empty to leave it.
    wxRect window_framed(const wxRect& frame, const wxSize& client);
    // The main window's frame is known now, and `place` is the window's
    // place beside it; `frame` is the window's as it is now. The frame the
    // window is given, empty to leave it.
    wxRect main_framed(const wxRect& place, const wxRect& frame);
    // The window was given the frame one of the above returned, and has
    // `client` inside now (while its own frame is not known, the toolkit
    // gives it the whole frame's size).
    void given(const wxSize& client) { client_ = client; }
    void hidden() { left_ = true; }
    bool following() const { return !left_; }
    bool main_pending() const { return !left_ && main_pending_; }
    // Give or take this, the window is where it was put (a window manager
    // may count its border either side of the place asked for).
    static constexpr int slack = 4;

private:
    wxRect place_;
    wxSize client_;
    bool main_pending_;
    bool left_ = false;
};

// The title of the log menu's show/hide item.
wxString log_menu_item_title(bool log_window_visible);

// A long list of files (1,200 handed over at once) is taken in a few at a
// time while the window goes on painting and answering. Files that arrive
// meanwhile join the end of the list, so the order holds.
class paced_intake {
public:
    static constexpr size_t step = 25;
    // Whether `count` more files go through the list (else they go in at once).
    bool takes(size_t count) const { return active() || count > step; }
    void add(std::vector<wxString> paths);
    // The next few files, in order; the list ends when it is emptied.
    std::vector<wxString> next();
    bool active() const { return done_ < total_; }
    size_t done() const { return done_; }
    size_t total() const { return total_; }
    void clear();

private:
    std::vector<wxString> paths_;
    size_t done_ = 0, total_ = 0;
};

// What the status row shows while a list is taken in: "Adding files: k of n..."
// over whatever the batch shows, the list's progress on the bar while the
// batch is idle, and Cancel enabled while files of the list remain.
app::status_view with_intake_progress(const app::status_view& status, size_t done, size_t total);

// The progress gauge that stands in for the Dock's: hidden while idle and
// while cancelling, shown with the batch's percent once progress arrives,
// left as it was while the status bar waits for the first step.
struct dock_gauge_state {
    bool change = false; // false: leave the gauge as it is
    bool shown = false;
    int value = 0;
};
dock_gauge_state dock_gauge_for(const app::status_view& status);

} // namespace kv::desktop
