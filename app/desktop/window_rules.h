#pragma once
// The rules of the desktop windows: which dropped files are taken, where the
// windows beside the main window go, what the log menu's show/hide item
// reads, and what the status row and the progress gauge standing in for the
// Dock show. None needs a window or a display, so tests check them without
// one; app/desktop/window_placing.h applies them to the windows.
#include <optional>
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
// The dropped names kept for intake, in order: those with the extension "raf"
// that are not folders (a drop leaves folders out, whatever their names).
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
// the others; where even that has no room, below `keep` shorter than
// `least` (down to half its height), and only then over `keep`. Inside the
// work area in every case; the rectangle is the window's frame.
wxRect beside_window(const wxRect& main, const wxRect& keep, const wxSize& size, const wxSize& least,
                     const wxRect& screen, int gap, const std::vector<wxRect>& others = {});

// The frame a window manager puts round a window, in screen pixels, as the
// manager reports it (_NET_FRAME_EXTENTS): a maximised window's may have no
// sides, a window not framed (yet) has none at all.
struct frame_extents {
    int left = 0, right = 0, top = 0, bottom = 0;
    bool operator==(const frame_extents&) const = default;
};

// The width and height a frame of `extents` adds round a window's inside,
// in the toolkit's pixels, each `scale` screen pixels wide: rounded up, so
// that an inside with the frame round it is never counted smaller than the
// screen shows it.
wxSize frame_size(const frame_extents& extents, int scale);

// The inside (client area) of the largest window whose frame, `extents`
// round it, fits a place of `size` with the frame's top-left corner at the
// place's: in the toolkit's pixels, each `scale` screen pixels wide, so the
// frame, counted in screen pixels, ends inside the place (one to two screen
// pixels short of its edge where the frame's width is no whole number of the
// toolkit's pixels); at least one pixel.
wxSize inside_fitting(const wxSize& size, const frame_extents& extents, int scale);

// Where a window whose frame is `frame` goes to lie inside the work area
// `area`: where it is when it fits there, else moved in as little as it
// takes, and no larger than the area. Along a side where the window cannot
// be made as small as the area (its least frame is `least`), it is as
// small as it can be and starts at the area's edge: its title bar stays on
// the screen, its top-left corner inside the area.
wxRect fitted_into(const wxRect& frame, const wxRect& area, const wxSize& least = {});
// Whether a frame lies as fitted_into puts it: inside the area, or, along
// a side where its least frame is larger, starting at the area's edge, give
// or take window_placement::slack (a manager may put the frame's border
// past the edge of the screen, its title bar on it).
bool lies_in(const wxRect& frame, const wxRect& area, const wxSize& least = {});

// A window at one look: where it is and how large (its frame, or its
// corner and inside, in the toolkit's pixels, the same way at each look),
// and the frame the window manager reports round it.
struct window_look {
    wxRect rect;
    frame_extents extents;
    bool framed = false; // the manager has framed the window and told its frame
};
// Whether the window moved or changed its size between two looks, framed
// both times by the same frame: a frame put round it, or another one, is
// the window manager's doing, not a change of the window's.
bool moved_or_resized(const window_look& before, const window_look& now);
// Whether that change is the user's, by the pointer: made while a button of
// the pointer is held (`held`), as the user drags the window by its title
// bar or one of its edges. The window is the user's from then on, wherever
// the change left it.
bool changed_by_pointer(const window_look& before, const window_look& now, bool held);

// A window as the X server shows it at a moment, told to its placement.
struct window_seen {
    wxPoint corner;        // its frame's top-left corner (the toolkit's pixels)
    bool framed = false;   // the window manager has framed it and told its frame
    bool known = false;    // framed, and the toolkit has taken in that frame
    frame_extents extents; // the frame the manager reports round it
    wxSize inside;         // its inside
    wxSize fitting;        // the inside with which its frame fits its place
    bool held = false;     // a button of the pointer is held down
};

// A window placed beside the main window follows its place until the user
// takes it over: it is given its place once the window manager has framed
// it (a move made before that may be undone by the manager), and again
// whenever the manager puts it elsewhere before it has been seen at its
// place, and a new place when the main window is framed late or framed anew
// or the work area changes. Once it has been at its place, a move or a new
// inside is the user's and it stays where it is, as it does once it was
// hidden; so is a move or a new inside at any time while a button of the
// pointer is held (the user drags it by its title bar or an edge), and
// nothing is given it while one is held; shown again where it no longer
// fits the screen, it follows the place fitted to the screen as it is then
// (no longer the main window).
class window_placement {
public:
    // Placed at `place` (its frame, in the toolkit's pixels).
    explicit window_placement(const wxRect& place) : place_(place) { }
    // The window as it is now. Whether it is to be given its place (the
    // frame's corner and the fitting inside) now.
    bool window_changed(const window_seen& now);
    // The main window's frame is known now or has changed, and `place` is
    // the window's place beside it. Whether the window, following, is to be
    // given the new place now (once it is framed itself).
    bool main_framed(const wxRect& place);
    // The window's place is `place` now (the work area changed): whether it
    // is to be given it now, as for main_framed.
    bool new_place(const wxRect& place);
    void hidden() { left_ = hidden_ = true; }
    bool was_hidden() const { return hidden_; }
    // Shown again after it was hidden, where it did not fit the screen:
    // it follows `place` now, whatever the main window does.
    void shown_again(const wxRect& place);
    bool beside_main() const { return beside_main_; }
    bool following() const { return !left_; }
    // Seen at its place since it was last given one.
    bool settled() const { return settled_; }
    const wxRect& place() const { return place_; }
    // Give or take this, the window is where it was put (a window manager
    // may count its border either side of the place asked for).
    static constexpr int slack = 4;
    // A window manager that keeps the window elsewhere however often it is
    // given its place has the last word after this many tries.
    static constexpr int most_tries = 12;

private:
    wxRect place_;
    bool beside_main_ = true;
    bool left_ = false;
    bool hidden_ = false;
    bool settled_ = false;
    int tries_ = 0, reverts_ = 0;
    // The window as it was when last given its place: the same again is
    // the same change, told once more, not a new one.
    wxPoint tried_corner_;
    wxSize tried_inside_;
    // The window as it was last seen.
    window_seen seen_;
};

// A window kept in the work area as the area and its frame change (the main
// window, and each dialog that fits itself to the screen), told what the
// window manager shows at each look: given a place in the area where its
// frame does not lie there once it has stayed as it is for a moment
// (`settled`), or, with `at_each_change`, as soon as a change is told. Not
// given one again on the manager's answer to a place it was given (a frame
// as it was when last given its place): each move would make GTK put off
// the new size it asks for. A manager that keeps it elsewhere has the last
// word after window_placement::most_tries. The user's move or resize is
// never undone: nothing is given while a button of the pointer is held,
// and the window is the user's, left where it is, once its frame has
// changed with the button held, or, as judged once the frame has settled,
// has been moved as a whole, its size kept, elsewhere than it was last
// given, or changed at all after it was seen lying settled in the area.
// Not where the work area has changed since the window was placed in it or
// seen lying in it, no longer holds the frame it had then, and the frame
// moved out of the room the area lost: a manager moves a frame out of the
// room a panel takes, as it frames the window or as the panel comes. The
// window may see that move before or after it can read the new area, and
// may see the frame for a moment where the manager first maps it.
class work_area_keeping {
public:
    // Given `given` (its frame, in the toolkit's pixels) before it showed,
    // in the work area `given_in`; or nothing yet.
    work_area_keeping(std::optional<wxRect> given, const wxRect& given_in) : given_(given), placed_in_(given_in) { }
    // The window as the manager frames it now, in the toolkit's pixels.
    struct look {
        wxRect frame;
        frame_extents extents; // the frame the manager reports round it
        wxRect area;           // the work area now
        wxSize least;          // the least frame the window can have
        int border = 0;        // the frame's widest side or foot, in the toolkit's pixels
        bool held = false;     // a button of the pointer is held down
        bool settled = false;  // the frame has stayed as it is for a moment
    };
    // Whether the window is to be given place() now.
    bool looked(const look& now, bool at_each_change);
    // The work area is `area` now, and the window's least frame `least`:
    // whether the window is to be fitted to it as one that still follows
    // it (not while a change that may be the user's waits to be judged).
    bool area_changed(const wxRect& area, const wxSize& least);
    // The window fitted itself to the new area as one that follows it, and
    // its frame is `frame`: what comes of that is not the user's.
    void refitted(const wxRect& frame);
    bool following() const { return !left_; }
    // Its frame when last seen lying settled in the area, else empty.
    const wxRect& settled_at() const { return settled_at_; }
    const wxRect& place() const { return *given_; }

private:
    // A change that is the user's unless the manager made it, judged once
    // the frame has settled.
    struct change {
        wxRect from;
        frame_extents extents;
        wxRect in;  // the area the frame had been placed in or seen lying in
        bool whole; // moved as a whole; else changed after it lay settled
    };
    // Whether the frame's change from `c` to `to` is the manager's, in `area`.
    bool by_manager(const change& c, const wxRect& area, const wxSize& least, const wxRect& to) const;
    bool moved_whole(const wxRect& from, const frame_extents& extents, const look& now) const;

    std::optional<wxRect> given_; // the frame it was last given
    wxRect placed_in_;
    bool left_ = false; // the user's, or the manager's after the last try
    int tries_ = 0;
    bool answer_due_ = false; // given a place, and not yet settled since
    wxRect given_from_;       // the frame it had when last given its place
    wxRect seen_;             // the frame last seen
    frame_extents seen_extents_;
    wxRect settled_at_;
    std::optional<change> unjudged_;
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
