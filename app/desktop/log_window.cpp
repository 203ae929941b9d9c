#include "app/desktop/log_window.h"

#include <iterator>
#include <vector>

#include <wx/accel.h>
#include <wx/display.h>
#include <wx/settings.h>
#include <wx/sizer.h>

#include "app/desktop/main_window.h"
#include "app/desktop/menus.h"
#include "app/desktop/window_rules.h"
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
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(logText, 1, wxEXPAND);
    SetSizer(sizer);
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

    // The toolkit would hold back the first show of a window that is not
    // brought forward until the window manager has said how wide its frame
    // is, and then show it where the manager likes, its text laid out at
    // 1x1 pixels and scrolled out of view. Shown at once instead, where it
    // was placed; the frame's size is made right once it is known.
#ifdef __WXGTK__
    m_deferShow = false;
#endif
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
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        e.Skip();
        if (first_place_.IsEmpty())
            return;
        // Only the frame changed (the window manager's, now known): the size
        // placed is the size with it. A change of the inside (the user
        // resized it) ends the wait.
        if (GetClientSize() != first_client_) {
            first_place_ = wxRect();
        } else if (GetSize() != first_place_.GetSize()) {
            // Not from inside the toolkit's own resizing, which would undo it.
            CallAfter([this, place = first_place_] { SetSize(place); });
            first_place_ = wxRect();
        }
    });
    Bind(wxEVT_MENU, [this](wxCommandEvent& e) {
        if (on_menu_)
            on_menu_(e.GetId());
    });
}

void place_beside_main_window(wxFrame& window)
{
    wxWindow* parent = window.GetParent();
    if (!parent)
        return;
    const int display = wxDisplay::GetFromWindow(parent);
    const wxRect screen = wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display)).GetClientArea();
    const wxRect main = parent->GetScreenRect();
    const auto* main_window = dynamic_cast<const OKVMainWindow*>(parent);
    // The main window's other windows that are up (the log, the
    // acknowledgements) stay in view too where the screen has room.
    std::vector<wxRect> others;
    for (const wxWindow* child : parent->GetChildren())
        if (child != &window && child->IsShown() && dynamic_cast<const wxFrame*>(child))
            others.push_back(child->GetScreenRect());
    // Narrower than this a log line is cut too short to read.
    const wxSize least = window.FromDIP(wxSize(280, 160));
    window.SetSize(beside_window(main, main_window ? main_window->kept_in_view() : main, window.GetSize(), least,
                                 screen, window.FromDIP(8), others));
}

void OKVLogWindow::show_window(bool show, bool activate)
{
    if (show && !placed_) {
#ifdef __WXGTK__
        // Made before the main window showed, it took no frame size from the
        // window manager; the manager frames it as it frames the main
        // window, whose frame is known by now. Sized with it, it shows at
        // the size it is placed at, and its text is laid out once.
        if (const auto* main = dynamic_cast<const wxTopLevelWindowGTK*>(GetParent())) {
            const wxSize size = GetSize();
            GTKUpdateDecorSize(main->m_decorSize);
            SetSize(size);
        }
#endif
        place_beside_main_window(*this);
        placed_ = true;
        first_place_ = GetRect();
        first_client_ = GetClientSize();
    }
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
