#pragma once
// The windows under test run on a private X server (Xvfb), started once per
// test program on the first test that needs it, with the toolkit set up on
// it and an event loop the tests pump. Without Xvfb those tests are skipped.
// From then on HOME and the XDG folders of the user's own files lie in a
// folder of the test program's own (tests/support/test_home.h), for the
// toolkit and for every program the tests start. From the toolkit's start
// on, a test fails where the toolkit writes a critical message to standard
// error while it runs (a failed check of a size or a widget's state), but
// for one it takes as GTK's own (take_toolkit_criticals).
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <wx/gdicmn.h>
#include <wx/image.h>

class wxDialog;
class wxWindow;

namespace kv::test_support {
class temp_folder;
}

namespace kv::desktop::testing {

// The private X server's screen unless a test asks for another.
inline const wxSize default_screen(1400, 1000);

// Empty when the windows can run; otherwise why not (the skip message).
// With `window_manager` they run under a window manager (openbox), which
// frames, places and focuses them as a desktop does; `screen` is the size of
// the private X server's screen. The first call in a test program decides,
// since the toolkit asks once whether a window manager runs and keeps the
// answer a while, and the screen is the server's: a later call that asks for
// another kind or size gets a reason (ctest runs each test in a program of
// its own).
std::string gui_unavailable_reason(bool window_manager = false, const wxSize& screen = default_screen);
// As above, under the window manager `manager` ("openbox", "fluxbox" or
// "icewm"; empty for none) with the toolkit drawing at `scale` device pixels
// to one of its own (GDK_SCALE).
std::string gui_unavailable_reason(const std::string& manager, int scale, const wxSize& screen);

// As above, on a Wayland display of their own: weston with its desktop
// shell, its output `screen` of its own pixels at `scale` screen pixels to
// one (the toolkit draws at that scale) shown on the private X server
// (whose keyboard and pointer are its seat), its socket in a runtime folder
// of the test program's own (0700, under TMPDIR), the toolkit on its
// Wayland back end and no X display given to it. Without weston those
// tests are skipped.
std::string wayland_unavailable_reason(const wxSize& screen = default_screen, int scale = 1);

// The environment of a program the tests start: this process's, with
// `variables` in place of its own values of them ("NAME=value" entries).
std::vector<std::string> environment_with(const std::map<std::string, std::string>& variables);

// LSAN_OPTIONS for a program the tests start, under the leak checker: the
// font library's blocks at exit are not ours, and the list of suppressions
// used stays off its standard error, which the tests read as the program's
// own words.
inline constexpr const char* leak_check_options =
    "suppressions=" KV_SOURCE_ROOT "/app/desktop/tests/lsan.supp:print_suppressions=0";

// An X server of its own (Xvfb, `screen` pixels), for a test that stops it
// (ends it, or SIGSTOP: it is in a process group of its own): its display
// (":N", empty when it did not start) and process. Like every
// program started here (the window manager, the compositor), it ends with
// the test program however that ends (tests/support/tied_program.h). A
// server that does not report its display within `limit` (a wait of
// tests/support/waits.h) is ended, and the reason says so; no test fails
// on it, so that a test can skip with the reason.
struct x_server {
    int pid = -1;
    std::string display;
    std::string reason; // why it did not start
};
x_server start_x_server(const wxSize& screen = default_screen);
// As above, with `program` started in Xvfb's place (with Xvfb's arguments).
x_server start_x_server(const wxSize& screen, const std::string& program, std::chrono::milliseconds limit);

// A window manager (openbox) started on `display` and managing it once this
// returns: its process, or -1 and why not.
struct window_manager {
    int pid = -1;
    std::string reason;
    // Its own home folder (HOME and the XDG folders in a temp_folder), for
    // what it writes there; removed when the manager is stopped.
    std::shared_ptr<kv::test_support::temp_folder> home;
};
window_manager start_window_manager(const std::string& display);
// The window manager `manager` ("openbox", "fluxbox" or "icewm") started so,
// with `environment` added to what it is given.
window_manager start_window_manager(const std::string& display, const std::string& manager,
                                    const std::map<std::string, std::string>& environment = {});
// Ends a window manager started above (the windows it framed stay, unframed)
// and removes its home folder.
void stop_window_manager(window_manager& manager);

// Runs the event loop until done() is true; false when `seconds` passed first.
bool pump_until(const std::function<bool()>& done, double seconds = 60);
// Lets the windows settle (pending events, paints, idle work).
void settle();
// Waits until the X server has done what the toolkit asked of it so far,
// then hands the toolkit the server's notices and the window events queued,
// as the window's wait for a running step does: no idle work, so a window
// destroyed meanwhile is still there.
void take_server_notices();

// The window titled `title` as the X server shows it on the tests' display:
// with the frame a window manager put round it, in screen coordinates. An
// empty rectangle while no such window is mapped.
wxRect mapped_frame(const std::string& title);
// Gives the keyboard to the window titled `title` on the tests' display (a
// window of a program a test started too): keys pressed from now on go to
// it. False while no such window is mapped.
bool give_keyboard_to(const std::string& title);

// The work area the window manager publishes on the tests' display
// (_NET_WORKAREA, of the current desktop), in screen pixels; empty while
// none is published.
wxRect published_work_area();

// The window as it is on the screen; saved as PNG under `path` when given
// (a save that fails fails the test: the toolkit's complaints go to
// standard error, never to a dialog that nobody would answer).
wxImage screenshot(wxWindow* window, const std::string& path = {});
// What the X server's screen shows in `area`, in its pixels at any scale
// (black past the screen's edge); saved as PNG under `path` when given.
wxImage screenshot(const wxRect& area, const std::string& path = {});
// Where a test keeps its screenshots: screenshots/ in `own`, the test's
// own folder, which goes with the test. A developer who wants to look at
// them names a folder of theirs in KV_SCREENSHOTS (made when missing); one
// that cannot be made or written is not used.
std::string screenshot_folder(const std::string& own);
// Clicks a button as the user would: a toggle button changes its state
// first, and its owner hears of the click as of a real one.
void click(wxWindow* button);
// The toolkit's critical messages written since the test began or they
// were last taken, one a line, taken so that the test's end does not fail
// on them: for a step at which GTK itself is known to write one.
std::string take_toolkit_criticals();
// The modal dialogs of the process up now (the open panels, choosers, the
// fatal alert), innermost last.
std::vector<wxDialog*> modal_dialogs_up();

// A folder's name on the path bar of a chooser of GTK's own (a file or
// folder dialog), as its button's label has laid it out.
struct path_bar_name {
    std::string text;       // the name as the label holds it
    bool shown = false;     // the bar shows its button now
    bool shortened = false; // part of it is left out (an ellipsis stands for it)
    bool current = false;   // the folder the chooser is in
};
std::vector<path_bar_name> path_bar_names(const wxWindow& chooser);
// Takes the chooser to `folder`, as the user going there would.
void go_to_folder(const wxWindow& chooser, const std::string& folder);
// The folder a chooser of GTK's own lists now; empty while it lists no
// folder (its recent files, say).
std::string chooser_folder(const wxWindow& chooser);
// Whether the toolkit has given the keyboard to the top-level window
// `window` (a dialog of GTK's own too, which wxWidgets is not told of).
bool has_keyboard(const wxWindow& window);
// The text of a chooser's location field (the one Ctrl+L opens) while it
// shows and has the keyboard's focus; false otherwise.
bool location_field_text(const wxWindow& chooser, std::string* text);
// From now on, whether the chooser has taken in the text of its location
// field: a chooser of files tells of its selection anew a moment after the
// text last changed, and a Return that comes before that may be lost (a
// chooser of folders takes the text at once). True until the text changes;
// false when the chooser has no location field up.
std::function<bool()> location_text_taken_in(const wxWindow& chooser);

// How many names the pop-up of a chooser's location field lists now (the
// names in a typed folder that fit what is typed); 0 while none shows.
int names_listed_under_field(const wxWindow& chooser);
// Presses a chooser's Open button (Select in a chooser of folders) as a
// click on it does. False where it has none.
bool press_open_button(const wxWindow& chooser);
// A message box in front of `window` (one of GTK's own that a chooser shows
// for a path it cannot go to), while it is up: its title and texts as one
// line, and whether it has the keyboard.
struct toolkit_message {
    std::string text; // empty while none is up
    bool has_keyboard = false;
};
toolkit_message toolkit_message_over(const wxWindow& window);
// Ends a modal dialog as its Cancel button would: one of wxWidgets' loops,
// or a message box that GTK runs itself (a wxMessageDialog); a message box
// in front of it is answered first.
void cancel_dialog(wxDialog& dialog);

// Whether a label (a wxStaticText) shows all of its text as the toolkit has
// laid it out: no line broken beyond the text's own, nothing left out, and
// every line inside the label.
bool shows_whole(const wxWindow& label);

// Asks the toolkit to lay `window` out and draw it anew: the answer says
// whether it has done so since (its contents laid out as they are now,
// and drawn).
std::function<bool()> draw_anew(const wxWindow& window);

// Distinct colours in the image (up to `limit`): a blank window has one or two.
int distinct_colours(const wxImage& image, int limit = 64);

} // namespace kv::desktop::testing
