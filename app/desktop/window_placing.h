#pragma once
// The window rules (window_rules.h) applied to the windows on the screen,
// through the toolkit glue (toolkit_glue.h): where the windows beside the
// main window go, and every dialog fitted to the screen it opens on. On a
// display other than X (Wayland) no client places its windows: they are
// left where the compositor puts them.

#include <functional>

class wxFrame;
class wxTopLevelWindow;

namespace kv::desktop {

// Places a window beside its parent, the main window, by beside_window, its
// frame as the window manager reports it inside the place, in the work area
// the manager publishes: the main window's status row and buttons stay in
// view. Called once, in place of the window's first show, which it makes by
// `show`: its first frame on the screen is its place, so it shows only once
// the manager has put the main window where it keeps it (framed, in the
// work area; at once where no manager runs, after a few seconds where one
// never frames it). The window follows its place (window_placement) as the
// frames and the work area become known or change, until the user moves,
// resizes or hides it. Shown again, it is fitted to the work area as it is
// then.
void place_beside_main_window(wxFrame& window, std::function<void()> show);

// Fits a dialog (an alert, a question, a file or folder chooser of GTK's
// own) to the work area of the screen its parent is on: no larger than it,
// whatever size GTK gives it after it shows, as far as its contents let it
// be (a long folder name on a chooser's path shortened); over the middle
// of its parent as far as it can be, its frame inside; where the area is
// smaller than its contents need, its title bar on the screen and its
// corner in the area. Fitted again as GTK gives it a size and once its
// frame has settled, until it lies so; never after the user has moved or
// resized it. Called just before the dialog shows. Some window managers leave
// a dialog larger than the screen wherever it asked to be. On a Wayland
// display it is only kept no larger than the work area.
void fit_on_screen(wxTopLevelWindow& dialog);

// Places the main window so that its first frame on the screen is its
// place: the frame the window manager will put round it (asked of it, else
// guessed; a manager that comes up later frames the window where it is)
// lies in the work area, centred in it as far as the area has room. Then
// keeps it in the work area of its screen as the manager frames it and
// publishes or changes the work area (a manager or a panel that comes up
// late), as fitted_into has it, until the user moves, resizes or hides it.
// Called once, before the window first shows. `area_changed` runs each
// time the work area changes, before the window is fitted to it, told
// whether the window still follows it (its least frame may change then,
// and a new size it takes is not the user's).
void keep_in_work_area(wxTopLevelWindow& window, std::function<void(bool following)> area_changed = {});

} // namespace kv::desktop
