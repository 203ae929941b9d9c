#pragma once
// The window rules (window_rules.h) applied to the windows on the screen,
// through the toolkit glue (toolkit_glue.h): where the windows beside the
// main window go, and every dialog fitted to the screen it opens on. On a
// display other than X (Wayland) no client places its windows: they are
// left where the compositor puts them.

class wxFrame;
class wxTopLevelWindow;

namespace kv::desktop {

// Places a window beside its parent, the main window, by beside_window, its
// frame as the window manager reports it inside the place, in the work area
// the manager publishes: the main window's status row and buttons stay in
// view. Called once, before the window first shows; the window follows its
// place (window_placement) as the frames and the work area become known or
// change, until the user moves, resizes or hides it. Shown again, it is
// fitted to the work area as it is then.
void place_beside_main_window(wxFrame& window);

// Fits a dialog (an alert, a question, a file or folder chooser of GTK's
// own) to the work area of the screen its parent is on: no larger than it,
// over the middle of its parent as far as it can be, its frame inside;
// and again as the window manager frames it, until the user moves or
// resizes it. Called just before the dialog shows. Some window managers
// leave a dialog larger than the screen wherever it asked to be.
void fit_on_screen(wxTopLevelWindow& dialog);

} // namespace kv::desktop
