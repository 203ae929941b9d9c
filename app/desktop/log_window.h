#pragma once
// The log window: every log line that passed the errors-only filter, in its
// type's colour, the view kept scrolled to the end. Closing the window only
// hides it; the text stays until the log is cleared.
#include <functional>

#include <wx/frame.h>
#include <wx/textctrl.h>

namespace kv::desktop {

// The close button of a window that lives as long as the main window: it
// hides the window (then runs `hidden`, when given); a close that cannot be
// refused (the program ending) goes ahead.
void hide_instead_of_closing(wxFrame& window, std::function<void()> hidden = {});

class OKVLogWindow : public wxFrame {
public:
    explicit OKVLogWindow(wxWindow* parent);

    void append_line(const wxString& text, int type);
    // The file and the system's reason under an error line, in its colour.
    void append_detail(const wxString& detail);
    void clear();

    wxString text() const { return logText->GetValue(); }
    // The colour the text has at a position (for tests and screenshots).
    wxColour colour_at(long position) const;

    // Called after the window was shown or hidden (the menu's title follows).
    void set_on_visibility(std::function<void()> fn) { on_visibility_ = std::move(fn); }
    // The main menu's shortcuts that also work here (open, open folders,
    // quit) reach `fn` with the menu item's id.
    void set_on_menu(std::function<void(int)> fn) { on_menu_ = std::move(fn); }
    // The first time it shows, the window is placed beside its parent (the
    // main window); later it opens where it was left. Shown by itself (an
    // error line came) it does not take the keyboard focus or come forward.
    void show_window(bool show, bool activate = true);
    // Shown, or asked to show and waiting for its place.
    bool is_up() const { return IsShown() || (waiting_ && wanted_); }

private:
    void append(const wxString& text, const wxColour& colour);
    void show_now(bool show, bool activate);
    // The window's least size becomes its parts', with the frame round it
    // as the toolkit counts it now.
    void take_least_size();

    wxTextCtrl* logText;
    wxColour last_colour_;
    std::function<void()> on_visibility_;
    std::function<void(int)> on_menu_;
    bool placed_ = false;
    // The first show waits for its place (waiting_); whether it is to
    // show then, and come forward.
    bool waiting_ = false, wanted_ = false, activate_ = false;
    bool scroll_to_end_ = false; // after a new size
};

} // namespace kv::desktop
