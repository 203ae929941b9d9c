#pragma once
// Alerts and questions shown as sheets on the main window.
//
// A sheet is a small dialog in front of the main window that does not stop
// the event loop: the main window is disabled while it is up, and the
// completion runs when a button is pressed (1000 for the first button, 1001
// for the second). The first button is the default one: it has the focus
// when the sheet shows, and Return or Space press the button that has the
// focus, as in every GTK dialog. Escape and the window manager's close take
// the safe answer (the note's only button, the question's second). Sheets asked for while one is up wait their turn,
// in order. The fatal road (run_modal) is a modal dialog of its own, with
// the same buttons and keys.
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/dialog.h>

#include "platform/appkit/alerts.h"

namespace kv::desktop {

class OKVSheet : public wxDialog {
public:
    OKVSheet(wxWindow* parent, const appkit::alert& a, std::function<void(int)> pressed);
    // Presses the button for the return code, as a click would.
    void press(int code);
    // Hides the sheet for good and destroys it once its events are over.
    void put_away();
    // Gives the focus to the default (first) button.
    void focus_default();
    // Raises the sheet and gives the focus back to the button that had it
    // (the default one at first).
    void bring_forward();
    // The return code of the button that has the focus; the default
    // button's when none has.
    int focused_code() const;
    // The buttons by return code: the first is the default one.
    const std::vector<wxButton*>& buttons() const { return buttons_; }
    // The answer a sheet closed without a button gets: the only button of a
    // note, the second ("No", "Cancel") of a question.
    static int safe_answer(const appkit::alert& a);

private:
    std::function<void(int)> pressed_;
    std::vector<wxButton*> buttons_;
    wxButton* last_focus_ = nullptr;
    bool put_away_ = false;
};

class sheet_presenter : public appkit::alert_presenter {
public:
    // While a sheet is up, the main window passes its activation on to the
    // sheet (a modal panel that closed hands the focus back to the window
    // it was opened on, which is disabled), as GTK does for a window with
    // a modal dialog on it.
    explicit sheet_presenter(wxWindow* main_window);
    ~sheet_presenter() override;
    sheet_presenter(const sheet_presenter&) = delete;
    sheet_presenter& operator=(const sheet_presenter&) = delete;
    // The owner calls dismiss_all() and destroys the presenter before the
    // main window goes (the sheets are its children and go with it).

    void show(const appkit::alert& a, std::function<void(int)> completion) override;
    int run_modal(const appkit::alert& a) override;

    // The sheet up now (nullptr when none) and the ones waiting behind it.
    OKVSheet* current() const { return current_; }
    const appkit::alert* current_alert() const { return current_ ? &shown_.alert : nullptr; }
    size_t waiting() const { return waiting_.size(); }
    // Ends the sheet up now with a return code, as its button would.
    void answer(int code);
    // Drops every sheet without running a completion (shutdown).
    void dismiss_all();

private:
    struct pending {
        appkit::alert alert;
        std::function<void(int)> completion;
    };
    void show_next();
    void ended(int code);
    void window_activated(wxActivateEvent& e);

    wxWindow* window_;
    OKVSheet* current_ = nullptr;
    pending shown_;
    std::deque<pending> waiting_;
};

// Shows the alert as a modal dialog of its own in front of `parent` (none:
// on its own), with a sheet's buttons and keys, and waits for the answer.
// A dialog of the toolkit's own modal loop (not the system's message box):
// a stop signal ends it as it ends any modal dialog, and the program with
// it. Ended so, or closed, it takes the safe answer.
int run_alert_modal(wxWindow* parent, const appkit::alert& a);

// The alert of a start whose files went nowhere (the window open on this
// display did not answer, or is closing and did not end), for a user who
// does not see standard error: `why` as standard error says it, then the
// files by name (the first few, and how many more).
appkit::alert files_not_opened_alert(const std::string& why, const std::vector<wxString>& paths);

} // namespace kv::desktop
