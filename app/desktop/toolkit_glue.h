#pragma once
// Where the desktop windows reach past what wxWidgets offers: the X
// server's view of a window (the frame the window manager reports round it,
// the work area it publishes), the GTK calls the toolkit does not make for
// us, and three internals of wxWidgets' 3.2 series (m_wxwindow, m_deferShow
// and m_decorSize, each read in one function of toolkit_glue.cpp, and only
// with that series). The X calls are made only on an X display (GTK's X11
// back end): on any other (Wayland) the answers say "not known", nothing is
// moved, and the compositor places the windows.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <wx/gdicmn.h>

#include "app/desktop/window_rules.h"

class wxFrame;
class wxTopLevelWindow;
class wxWindow;

namespace kv::desktop::toolkit {

// Whether the windows are on an X server: the display's kind as the
// toolkit opened it (a Wayland display has a display pointer too).
bool on_x11_display();

// A top-level window as the X server shows it, in screen pixels: its inside
// and the frame the window manager reports round it (none while it has not
// framed the window, where no manager runs, or off an X display). A window
// not shown may have extents the manager told when asked (its frame to be),
// and is not framed.
struct shown_window {
    bool framed = false;
    bool extents_known = false;
    frame_extents extents;
    wxRect inside;
    wxRect frame() const
    {
        return {inside.x - extents.left, inside.y - extents.top, inside.width + extents.left + extents.right,
                inside.height + extents.top + extents.bottom};
    }
};
shown_window shown(const wxWindow& window);

// How many screen pixels make one of the toolkit's in `window` (GDK_SCALE).
int scale_of(const wxWindow& window);
// A rectangle of screen pixels in the toolkit's, rounded outwards.
wxRect in_toolkit_pixels(const wxRect& r, int scale);
// The window's frame in the toolkit's pixels: as the X server shows it, or
// as the toolkit has it where that cannot be asked.
wxRect frame_of(const wxWindow& window);

// The work area of the screen `window` is on (the screen's part that no
// panel of the desktop takes), in the toolkit's pixels. On an X display it
// is read from the window manager's _NET_WORKAREA each time: the toolkit
// keeps its answer, and whether a manager runs at all, for seconds, so a
// manager that came up late would not count. Its changes are watched from
// the first read on.
wxRect work_area(const wxWindow& window);
// `changed` runs from the event loop each time the window manager
// publishes a work area anew (it came up, a panel moved or grew), for as
// long as `window` lives and is not being destroyed. A change is told to
// the handlers there are once the event loop takes it in, so one made while
// a window was being set up (after its area was read, before its handler
// was added) reaches that handler too. Never on a display other than X.
void on_work_area_change(wxWindow& window, std::function<void()> changed);

// Asks the window manager, where it offers that, for the frame it will put
// round `window` (realised now, not shown yet), and waits a moment for its
// answer: none where the manager does not answer at once.
std::optional<frame_extents> ask_frame_extents(wxTopLevelWindow& window);
// The frame the window manager puts round `window`, or will (in screen
// pixels): as it reports it, else as it tells when asked, else a guess of a
// title bar and a border as small desktops draw them, which is also what a
// manager that comes up later is taken to put round it. None off an X
// display, where the compositor draws no frame.
frame_extents frame_to_come(wxTopLevelWindow& window);
// The width and height (the toolkit's pixels) of the frame round `window`
// that the toolkit does not count in the window's size yet. On an X
// display the frame the window manager puts round it, or will: the frame
// it reports or tells when asked, else a title bar's guess. On a Wayland
// display the title bar and the shadow GTK draws round the window itself
// (realised now to measure them): the toolkit counts them only once it has
// laid the window out with them.
wxSize frame_not_counted(wxTopLevelWindow& window);
// The least size of a window of the toolkit's own that lays its parts out
// with a sizer (the toolkit's pixels): the parts' least size, with the
// frame round them as far as the toolkit counts it now. The toolkit counts
// the frame in a window's least size as it was when that was set: once it
// knows the frame (the window manager's, or the title bar GTK draws), this
// grows by it and the window is to take it anew (as the toolkit tells it
// of a new size), else GTK would let the frame take what the parts need.
wxSize least_size_counting_frame(const wxTopLevelWindow& window);
// Whether a window manager runs on the display now: one has named its
// check window on the root, and that window is still there (a manager that
// ended leaves the root's name behind). False off an X display.
bool window_manager_runs();
// Whether a button of the pointer is held down now (a window dragged or
// resized by the user with it). False off an X display.
bool pointer_button_down();

// The toolkit holds back the first show of a window until the window
// manager has said how wide its frame is: one shown without coming forward
// then comes up where the manager likes, its text laid out at 1x1 pixels
// and scrolled out of view. After this the window shows at once, where and
// as large as it was placed.
void show_at_once(wxFrame& window);
// Whether the toolkit has taken in the frame the window manager reports:
// until it has, it keeps the inside as it was, so a window given its place
// before that grows by the frame once more.
bool toolkit_knows(const wxWindow& window, const frame_extents& extents);
// Moves the window's frame corner to `to` (the toolkit's pixels), asked of
// GTK directly: the toolkit's own idea of where the window is can be stale
// while the manager frames it, and it does not ask to move a window it
// thinks is there already. Nothing off an X display.
void move_frame_to(wxTopLevelWindow& window, const wxPoint& to);

// A dialog of GTK's own (the file and folder choosers) sets its size as it
// is first realised, from what it remembers or its contents: realised now,
// the size given to it after this call is the one it shows with. Whether it
// could be.
bool realise_now(wxTopLevelWindow& dialog);
// A top-level window's inside (the toolkit's pixels), and gives it
// `inside` as its inside; a dialog of GTK's own included, which GTK sizes
// without telling wxWidgets.
wxSize inside_of(const wxTopLevelWindow& window);
void set_inside(wxTopLevelWindow& window, const wxSize& inside);
// The least inside the window can have (the toolkit's pixels): what its
// contents need, for a dialog of GTK's own as GTK measures it.
wxSize least_inside(const wxTopLevelWindow& window);
// The least height GTK lets a part of a window have (the toolkit's pixels):
// less than that, and GTK has a negative size to share among its pieces.
// 0 where it cannot be asked.
int least_height(const wxWindow& part);
// The same across.
int least_width(const wxWindow& part);
// A dialog of GTK's own is never given an inside larger than `largest`,
// whatever size GTK asks for later (a file chooser takes the size it
// remembers, or a default one, after it is first shown): told to GTK and
// to the window manager as the window's largest size. A window whose
// contents need more keeps their least size (the folder names on its path
// bar give up what they must for them to fit). Nothing for the toolkit's
// own windows, whose sizes it keeps itself.
void set_largest_inside(wxTopLevelWindow& window, const wxSize& largest);
// A chooser of GTK's own takes the size it remembers (or its default one)
// now, within its largest (set_largest_inside), rather than as it shows:
// what inside_of tells after this is the size it shows with.
void take_remembered_size(wxTopLevelWindow& dialog);
// The folder names on the path bar of a chooser of GTK's own show whole,
// and give up their middle ("Photos…lake") only as far as the chooser needs
// to fit the largest inside it is given (set_largest_inside), on the
// folders it goes to later too; the current folder's button stays in view,
// the bar sliding to it where it has no room for every name
// (app/desktop/path_bar_names.h holds the rules).
void let_folder_names_shorten(wxTopLevelWindow& dialog);
// A chooser of folders of GTK's own makes the folder its location field
// names when nothing is there (a path typed, or the start of names the
// field completed) and chooses it. After this it does not: its Open button,
// which Return in the field presses too, calls `missing` with such a path
// instead, nothing is chosen and the chooser stays up; what is there is
// chosen as before. Whether it could be set so.
bool choose_only_what_exists(wxTopLevelWindow& chooser, std::function<void(const std::string& path)> missing);
// The top-level windows of GTK's in front of `window` (transient for it:
// a pop-up under a field, a message box), shown or not, as GTK widgets.
std::vector<void*> windows_in_front_of(const wxWindow& window);
// GTK's own message boxes in front of `dialog` (a chooser's, for a path it
// cannot take) are answered as their Cancel button would answer them. Each
// runs a loop of its own, inside which the dialog's cannot end.
void answer_toolkit_messages_over(const wxWindow& dialog);
// `changed` runs from the event loop each time the X server tells the
// window a new place or size (its configure event), for as long as the
// window lives; for a dialog of GTK's own too, which wxWidgets tells of
// neither.
void on_configure(wxTopLevelWindow& window, std::function<void()> changed);
// `dropped` runs from the event loop each time the window manager asks
// `window` to close (its close button) while the window is disabled (a
// sheet up on it), which the toolkit drops without a word; for as long as
// the window lives.
void on_close_dropped(wxTopLevelWindow& window, std::function<void()> dropped);

// The user's base folders as GLib answers them, which is where the toolkit
// takes them from: GLib works each out from the environment once, when it
// is first asked, and keeps that answer. A folder GLib does not tell is
// none (the state folder before GLib 2.72).
struct base_folders {
    std::optional<std::string> home, config, data, cache, state, runtime;
    std::optional<std::vector<std::string>> config_dirs, data_dirs;
};
base_folders glib_base_folders();

} // namespace kv::desktop::toolkit
