#include "app/desktop/sheets.h"

#include <algorithm>
#include <cctype>

#include <wx/arrstr.h>
#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "app/desktop/window_placing.h"
#include "app/desktop/wrapped_text.h"

namespace kv::desktop {

namespace {

std::vector<wxString> button_titles(const appkit::alert& a)
{
    return a.buttons.empty() ? std::vector<wxString>{"OK"} : a.buttons;
}

wxArtID icon_for(appkit::alert_style style)
{
    switch (style) {
    case appkit::alert_style::critical:
        return wxART_ERROR;
    case appkit::alert_style::warning:
        return wxART_WARNING;
    default:
        return wxART_INFORMATION;
    }
}

// Shows `text` on `label` in lines no wider than `width` in the label's own
// font, and gives the label the size those lines take in it, measured now:
// the toolkit takes in a changed font (the heading's bold) only as it lays
// the sheet out, after the sheet has taken its size, and would then break a
// line onto one the sheet has no room for.
void show_whole(wxStaticText& label, const wxString& text, int width)
{
    const wxString lines = wrapped(label, text, width);
    label.SetLabelText(lines);
    wxSize needed;
    for (const wxString& line : wxSplit(lines, '\n', '\0')) {
        const wxSize extent = label.GetTextExtent(line.empty() ? wxString("Ag") : line);
        needed.x = std::max(needed.x, line.empty() ? 0 : extent.x);
        needed.y += extent.y;
    }
    label.SetMinSize(needed);
}

} // namespace

OKVSheet::OKVSheet(wxWindow* parent, const appkit::alert& a, std::function<void(int)> pressed)
    : wxDialog(parent, wxID_ANY, a.title, wxDefaultPosition, wxDefaultSize, wxCAPTION), pressed_(std::move(pressed))
{
    auto* top = new wxBoxSizer(wxHORIZONTAL);
    top->Add(new wxStaticBitmap(this, wxID_ANY, wxArtProvider::GetBitmap(icon_for(a.style), wxART_MESSAGE_BOX)), 0,
             wxALL, 12);
    auto* words = new wxBoxSizer(wxVERTICAL);
    // Alert texts are shown as they stand: a '&' in a file name is no
    // mnemonic marker.
    // Both broken into lines as wide as the text at most.
    auto* title = new wxStaticText(this, wxID_ANY, wxEmptyString);
    title->SetFont(title->GetFont().Bold());
    show_whole(*title, a.title, FromDIP(380));
    words->Add(title, 0, wxBOTTOM, 8);
    auto* text = new wxStaticText(this, wxID_ANY, wxEmptyString);
    show_whole(*text, a.text, FromDIP(380));
    words->Add(text, 0, 0, 0);
    top->Add(words, 1, wxTOP | wxRIGHT | wxBOTTOM, 12);

    // The first button is the default one and sits rightmost; Tab goes
    // through the buttons from left to right.
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->AddStretchSpacer();
    const std::vector<wxString> titles = button_titles(a);
    for (size_t i = titles.size(); i-- > 0;) {
        auto* b = new wxButton(this, wxID_ANY, titles[i]);
        const int code = appkit::alert_first_button + static_cast<int>(i);
        b->Bind(wxEVT_BUTTON, [this, code](wxCommandEvent&) { press(code); });
        b->Bind(wxEVT_SET_FOCUS, [this, b](wxFocusEvent& e) {
            last_focus_ = b;
            e.Skip();
        });
        row->Add(b, 0, wxLEFT, 8);
        buttons_.insert(buttons_.begin(), b);
        if (i == 0)
            b->SetDefault();
    }
    auto* all = new wxBoxSizer(wxVERTICAL);
    all->Add(top, 1, wxEXPAND);
    all->Add(row, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 12);
    SetSizerAndFit(all);
    if (parent)
        CentreOnParent();

    // The window manager's close (the title-bar button, Alt+F4) and Escape
    // take the safe answer; Return presses the button that has the focus
    // (the default one when the focus is elsewhere), and Space is the
    // button's own. Without this the dialog would only hide itself and the
    // main window would stay disabled.
    SetEscapeId(wxID_NONE);
    // The toolkit counts a window as shown again when the X server's late
    // notice of its showing comes after it was hidden (a sheet answered at
    // once); raised then, it would be drawn again. A sheet put away stays
    // hidden until it is gone.
    Bind(wxEVT_SHOW, [this](wxShowEvent& e) {
        e.Skip();
        if (e.IsShown() && put_away_)
            Hide();
    });
    const int safe = safe_answer(a);
    Bind(wxEVT_CLOSE_WINDOW, [this, safe](wxCloseEvent& e) {
        if (e.CanVeto())
            e.Veto();
        press(safe);
    });
    Bind(wxEVT_CHAR_HOOK, [this, safe](wxKeyEvent& e) {
        if (e.HasAnyModifiers()) {
            e.Skip();
        } else if (e.GetKeyCode() == WXK_ESCAPE) {
            press(safe);
        } else if (e.GetKeyCode() == WXK_RETURN || e.GetKeyCode() == WXK_NUMPAD_ENTER) {
            press(focused_code());
        } else {
            e.Skip();
        }
    });
}

void OKVSheet::focus_default()
{
    if (!buttons_.empty())
        buttons_.front()->SetFocus();
}

void OKVSheet::bring_forward()
{
    Raise();
    if (last_focus_)
        last_focus_->SetFocus();
    else
        focus_default();
}

int OKVSheet::focused_code() const
{
    const wxWindow* focus = FindFocus();
    for (size_t i = 0; i < buttons_.size(); ++i)
        if (buttons_[i] == focus)
            return appkit::alert_first_button + static_cast<int>(i);
    return appkit::alert_first_button;
}

int OKVSheet::safe_answer(const appkit::alert& a)
{
    return a.buttons.size() >= 2 ? appkit::alert_second_button : appkit::alert_first_button;
}

void OKVSheet::put_away()
{
    put_away_ = true;
    Hide();
    Destroy();
}

void OKVSheet::press(int code)
{
    // The completion may show the next sheet: take it first.
    std::function<void(int)> pressed = std::move(pressed_);
    pressed_ = nullptr;
    if (pressed)
        pressed(code);
}

sheet_presenter::sheet_presenter(wxWindow* main_window) : window_(main_window)
{
    if (window_)
        window_->Bind(wxEVT_ACTIVATE, &sheet_presenter::window_activated, this);
}

sheet_presenter::~sheet_presenter()
{
    if (window_)
        window_->Unbind(wxEVT_ACTIVATE, &sheet_presenter::window_activated, this);
}

void sheet_presenter::window_activated(wxActivateEvent& e)
{
    e.Skip();
    if (!e.GetActive() || !current_)
        return;
    // After the activation is over: raising another window from inside it
    // would be undone by the window manager's own focus change.
    OKVSheet* sheet = current_;
    sheet->CallAfter([sheet] {
        if (sheet->IsShown())
            sheet->bring_forward();
    });
}

void sheet_presenter::show(const appkit::alert& a, std::function<void(int)> completion)
{
    waiting_.push_back({a, std::move(completion)});
    if (!current_)
        show_next();
}

int sheet_presenter::run_modal(const appkit::alert& a)
{
    return run_alert_modal(window_ && window_->IsShown() ? window_ : nullptr, a);
}

int run_alert_modal(wxWindow* parent, const appkit::alert& a)
{
    int answer = OKVSheet::safe_answer(a);
    OKVSheet* shown = nullptr;
    OKVSheet dialog(parent, a, [&answer, &shown](int code) {
        answer = code;
        if (shown && shown->IsModal())
            shown->EndModal(code);
    });
    shown = &dialog;
    dialog.Centre();
    fit_on_screen(dialog);
    dialog.focus_default();
    dialog.ShowModal();
    return answer;
}

appkit::alert files_not_opened_alert(const std::string& why, const std::vector<wxString>& paths)
{
    constexpr size_t named = 5;
    std::string sentence = why;
    if (!sentence.empty())
        sentence[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(sentence[0])));
    wxString text = wxString::FromUTF8(sentence);
    if (!paths.empty()) {
        text += paths.size() == 1 ? wxString("\n\nNot opened: ")
                                  : wxString::Format("\n\nNot opened (%zu files): ", paths.size());
        for (size_t i = 0; i < paths.size() && i < named; ++i) {
            const int slash = paths[i].Find('/', true);
            text += (i ? ", " : "") + (slash == wxNOT_FOUND ? paths[i] : paths[i].Mid(size_t(slash) + 1));
        }
        if (paths.size() > named)
            text += wxString::Format(" and %zu more", paths.size() - named);
        text += ".";
    }
    return {appkit::alert_style::warning, paths.empty() ? "Window Not Opened" : "Files Not Opened", text, {"OK"}};
}

void sheet_presenter::show_next()
{
    if (waiting_.empty())
        return;
    shown_ = std::move(waiting_.front());
    waiting_.pop_front();
    current_ = new OKVSheet(window_, shown_.alert, [this](int code) { ended(code); });
    if (window_) {
        window_->Disable();
        current_->CentreOnParent(); // where the window is now
    }
    fit_on_screen(*current_);
    current_->Show();
    current_->Raise();
    current_->focus_default();
}

void sheet_presenter::ended(int code)
{
    OKVSheet* sheet = current_;
    current_ = nullptr;
    std::function<void(int)> completion = std::move(shown_.completion);
    shown_ = {};
    // The sheet goes and the window comes back before the answer runs: an
    // answer that waits (the quit question waiting for the running step)
    // must not leave the sheet drawn over a disabled window.
    sheet->put_away();
    if (window_ && waiting_.empty())
        window_->Enable();
    if (completion)
        completion(code);
    if (!current_)
        show_next();
}

void sheet_presenter::answer(int code)
{
    if (current_)
        current_->press(code);
}

void sheet_presenter::dismiss_all()
{
    waiting_.clear();
    if (current_) {
        current_->put_away();
        current_ = nullptr;
        shown_ = {};
    }
}

} // namespace kv::desktop
