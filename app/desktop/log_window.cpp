#include "app/desktop/log_window.h"

#include <iterator>
#include <memory>
#include <vector>

#include <wx/accel.h>
#include <wx/display.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/version.h>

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

// The toolkit holds back the first show of a window until the window
// manager has said how wide its frame is, and a window made before the main
// window showed knows no frame size: the manager maps it with the frame
// added, pushing one placed at the screen's edge back over its neighbour,
// and one shown without coming forward comes up where the manager likes,
// its text laid out at 1x1 pixels and scrolled out of view. The manager
// frames it as it frames the main window, whose frame it has told by now
// (at start-up perhaps not yet: then the log's own frame, once told, is
// made to fit its place). Sized with that frame and shown at once, the
// window shows where and as large as placed. These are the toolkit's
// internals as its 3.2 series has them; without them the window is placed
// with room for such a frame.
#if defined(__WXGTK__) && wxCHECK_VERSION(3, 2, 0) && !wxCHECK_VERSION(3, 3, 0)
bool frame_as_main_window(wxFrame& window)
{
    struct toolkit_window : wxFrame {
        static void show_at_once(wxFrame& w) { w.*(&toolkit_window::m_deferShow) = false; }
    };
    const auto* main = dynamic_cast<const wxTopLevelWindowGTK*>(window.GetParent());
    if (!main)
        return false;
    toolkit_window::show_at_once(window);
    const wxSize size = window.GetSize();
    window.GTKUpdateDecorSize(main->m_decorSize);
    window.SetSize(size);
    return true;
}
#else
bool frame_as_main_window(wxFrame&)
{
    return false;
}
#endif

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
    // Hidden, the window loses its frame and gets it back when it shows
    // again, its inside kept: that is no frame to wait for.
    Bind(wxEVT_SHOW, [this](wxShowEvent& e) {
        e.Skip();
        if (!e.IsShown())
            first_place_ = wxRect();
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
    const bool framed = frame_as_main_window(window);
    const wxRect place = beside_window(main, main_window ? main_window->kept_in_view() : main, window.GetSize(), least,
                                       screen, window.FromDIP(8), others);
    if (framed || window.GetSize() != window.GetClientSize()) {
        window.SetSize(place);
        return;
    }
    // The frame is not known yet: the window may show with it added, so it
    // starts with room for one like the main window's, and takes its place
    // once shown if the frame is known by then (else it stays smaller).
    window.SetSize(wxRect(place.GetPosition(), place.GetSize() - (parent->GetSize() - parent->GetClientSize())));
    auto pending = std::make_shared<bool>(true);
    window.Bind(wxEVT_SHOW, [&window, place, pending](wxShowEvent& e) {
        e.Skip();
        if (!e.IsShown() || !*pending)
            return;
        *pending = false;
        if (window.GetSize() != window.GetClientSize())
            window.SetSize(place);
        else
            window.Move(place.GetPosition());
    });
}

void OKVLogWindow::show_window(bool show, bool activate)
{
    if (show && !placed_) {
        place_beside_main_window(*this);
        placed_ = true;
        // Placed before the window manager had told the main window's frame
        // (at start-up): the window's own, once told, is made to fit.
        if (GetSize() == GetClientSize()) {
            first_place_ = GetRect();
            first_client_ = GetClientSize();
        }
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
