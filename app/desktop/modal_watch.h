#pragma once
#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include <wx/dialog.h>
#include <wx/modalhook.h>

#include "app/desktop/toolkit_glue.h"

namespace kv::desktop {

// The modal dialogs of the process (open panels, choosers, the fatal alert,
// the alert of a start whose files went nowhere) while this lives. Each runs
// a loop of its own inside its caller: the window must not go while one is
// up (the dialog and its caller still use it when it returns), and a stop
// ends them as cancelled. `all_returned` (none: empty) runs each time the
// last one up has returned.
class modal_watch final : public wxModalDialogHook {
public:
    explicit modal_watch(std::function<void()> all_returned) : all_returned_(std::move(all_returned)) { Register(); }
    const std::vector<wxDialog*>& open() const { return open_; }
    // Ends every modal dialog up as cancelled; later ones do not show.
    void cancel_all()
    {
        refusing_ = true;
        end_innermost();
    }

private:
    int Enter(wxDialog* dialog) override
    {
        if (refusing_)
            return wxID_CANCEL;
        open_.push_back(dialog);
        return wxID_NONE;
    }
    void Exit(wxDialog* dialog) override
    {
        open_.erase(std::remove(open_.begin(), open_.end(), dialog), open_.end());
        if (open_.empty() && all_returned_)
            all_returned_();
        else if (!open_.empty() && refusing_)
            end_innermost(); // its loop is the one running now
    }
    // Each dialog runs its loop inside the one before it, and the toolkit
    // ends only the loop running now: the innermost dialog is ended, and the
    // one around it once it has returned (Exit). A message box of GTK's own
    // in front of a dialog (a chooser's) runs a loop of its own: it is
    // answered first.
    void end_innermost()
    {
        for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
            toolkit::answer_toolkit_messages_over(**it);
            if ((*it)->IsModal()) {
                (*it)->EndModal(wxID_CANCEL);
                return;
            }
        }
    }

    std::function<void()> all_returned_;
    std::vector<wxDialog*> open_;
    bool refusing_ = false;
};

} // namespace kv::desktop
