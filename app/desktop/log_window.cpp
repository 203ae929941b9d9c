#include "app/desktop/log_window.h"

#include <algorithm>
#include <iterator>

#include <wx/accel.h>
#include <wx/settings.h>
#include <wx/sizer.h>

#include "app/desktop/menus.h"
#include "app/desktop/toolkit_glue.h"
#include "app/desktop/window_placing.h"
#include "app/log_status.h"

namespace kv::desktop {

namespace {

wxColour colour_of(int type)
{
    const std::optional<app::rgb_colour> c = app::log_colour(type);
    if (!c)
        return wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT); // the label colour
    auto byte = [](double v) { return static_cast<unsigned char>(v * 255.0 + 0.5); };
    return wxColour(byte(c->r), byte(c->g), byte(c->b));
}

} // namespace

void hide_instead_of_closing(wxFrame& window, std::function<void()> hidden)
{
    window.Bind(wxEVT_CLOSE_WINDOW, [&window, hidden = std::move(hidden)](wxCloseEvent& e) {
        if (!e.CanVeto()) {
            e.Skip();
            return;
        }
        e.Veto();
        if (hidden)
            hidden();
        else
            window.Hide();
    });
}

OKVLogWindow::OKVLogWindow(wxWindow* parent)
    : wxFrame(parent, wxID_ANY, "Log", wxDefaultPosition, wxSize(640, 360), wxDEFAULT_FRAME_STYLE)
{
    logText = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                             wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH2 | wxTE_DONTWRAP);
    logText->SetFont(wxFont(wxFontInfo(9).Family(wxFONTFAMILY_TELETYPE)));
    // The window's least size is its parts': the text view's is the least
    // GTK lets it have (its scroll bars and their buttons whole). Given
    // less, GTK would share a negative height among a scroll bar's pieces.
    logText->SetMinSize(wxSize(toolkit::least_width(*logText), toolkit::least_height(*logText)));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(logText, 1, wxEXPAND);
    SetSizer(sizer);
    take_least_size();
    // The text view fills the window. Made smaller than its least size all
    // the same (where no window manager keeps it, until the toolkit takes
    // it back), the window cuts the view off at its edge rather than give
    // it less: the sizer would, and the toolkit would share a negative
    // height among its pieces at once.
    Bind(wxEVT_SIZE, [this](wxSizeEvent&) {
        take_least_size();
        const wxSize inside = GetClientSize(), least = logText->GetMinSize();
        logText->SetSize(wxRect(0, 0, std::max(inside.x, least.x), std::max(inside.y, least.y)));
    });
    // The close button hides the window; the log goes on filling.
    hide_instead_of_closing(*this, [this] { show_window(false); });

    // The menu bar is the main window's: its shortcuts are repeated here so
    // that they work while the log has the focus.
    wxAcceleratorEntry keys[] = {
        {wxACCEL_CTRL, 'O', menu_open_files},
        {wxACCEL_CTRL | wxACCEL_SHIFT, 'O', menu_open_folders},
        {wxACCEL_CTRL, 'Q', wxID_EXIT},
    };
    SetAcceleratorTable(wxAcceleratorTable(int(std::size(keys)), keys));

    // The view is kept at the end (each line scrolls there): a new size, as
    // when the window first shows, keeps it there.
    logText->Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        e.Skip();
        scroll_to_end_ = true;
    });
    // Once the toolkit has laid the text out at its new size (it does so
    // before the loop goes idle).
    Bind(wxEVT_IDLE, [this](wxIdleEvent& e) {
        e.Skip();
        if (scroll_to_end_) {
            scroll_to_end_ = false;
            logText->ShowPosition(logText->GetLastPosition());
        }
    });
    Bind(wxEVT_MENU, [this](wxCommandEvent& e) {
        if (on_menu_)
            on_menu_(e.GetId());
    });
}

void OKVLogWindow::take_least_size()
{
    const wxSize least = toolkit::least_size_counting_frame(*this);
    if (GetMinSize() != least)
        SetMinSize(least);
}

void OKVLogWindow::show_window(bool show, bool activate)
{
    if (show && !placed_) {
        // The first show waits for the window's place beside the main
        // window; asked meanwhile, it only changes what it does then.
        placed_ = true;
        waiting_ = wanted_ = true;
        activate_ = activate;
        place_beside_main_window(*this, [this] {
            waiting_ = false;
            if (wanted_)
                show_now(true, activate_);
        });
        if (waiting_ && on_visibility_)
            on_visibility_();
        return;
    }
    if (waiting_) {
        wanted_ = show;
        activate_ = activate_ || (show && activate);
        if (on_visibility_)
            on_visibility_();
        return;
    }
    show_now(show, activate);
}

void OKVLogWindow::show_now(bool show, bool activate)
{
    if (show && !activate && !IsShown())
        ShowWithoutActivating();
    else
        Show(show);
    if (show) {
        if (activate)
            Raise();
        // Lines that came while it was hidden: the view starts at the last
        // one (once the shown window has its size).
        CallAfter([this] { logText->ShowPosition(logText->GetLastPosition()); });
    }
    if (on_visibility_)
        on_visibility_();
}

void OKVLogWindow::append(const wxString& text, const wxColour& colour)
{
    logText->SetDefaultStyle(wxTextAttr(colour));
    logText->AppendText(text);
    logText->ShowPosition(logText->GetLastPosition());
}

void OKVLogWindow::append_line(const wxString& text, int type)
{
    last_colour_ = colour_of(type);
    append(text, last_colour_);
}

void OKVLogWindow::append_detail(const wxString& detail)
{
    append("  " + detail + "\n", last_colour_.IsOk() ? last_colour_ : colour_of(-1));
}

void OKVLogWindow::clear()
{
    logText->Clear();
}

wxColour OKVLogWindow::colour_at(long position) const
{
    wxTextAttr attr;
    if (!logText->GetStyle(position, attr) || !attr.HasTextColour())
        return wxNullColour;
    return attr.GetTextColour();
}

} // namespace kv::desktop
