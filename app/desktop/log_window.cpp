#include "app/desktop/log_window.h"

#include <iterator>
#include <memory>
#include <vector>

#include <wx/accel.h>
#include <wx/display.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/version.h>
#include <wx/weakref.h>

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
// frames it as it frames the main window, once it has told that frame and
// while the main window is not maximised (a maximised frame has no sides).
// Sized with that frame and shown at once, the window shows where and as
// large as placed. These are the toolkit's internals as its 3.2 series has
// them; without them the window is placed with room for such a frame, and
// its frame is made to fit its place once the manager has told it
// (window_placement).
#if defined(__WXGTK__) && wxCHECK_VERSION(3, 2, 0) && !wxCHECK_VERSION(3, 3, 0)
bool frame_known(const wxTopLevelWindowGTK& window)
{
    const auto& d = window.m_decorSize;
    return d.left || d.right || d.top || d.bottom;
}

bool frame_known(const wxWindow* window)
{
    const auto* w = dynamic_cast<const wxTopLevelWindowGTK*>(window);
    return w && frame_known(*w);
}

bool frame_as_main_window(wxFrame& window)
{
    struct toolkit_window : wxFrame {
        static void show_at_once(wxFrame& w) { w.*(&toolkit_window::m_deferShow) = false; }
    };
    const auto* main = dynamic_cast<const wxTopLevelWindowGTK*>(window.GetParent());
    if (!main)
        return false;
    toolkit_window::show_at_once(window);
    if (!frame_known(*main) || main->IsMaximized())
        return false;
    const wxSize size = window.GetSize();
    window.GTKUpdateDecorSize(main->m_decorSize);
    window.SetSize(size);
    return true;
}
#else
bool frame_known(const wxWindow* window)
{
    return window && window->GetSize() != window->GetClientSize();
}

bool frame_as_main_window(wxFrame&)
{
    return false;
}
#endif

// Where `window`, `size` large, goes beside its parent, the main window, now.
wxRect place_beside(const wxFrame& window, const wxSize& size, const wxWindow& parent)
{
    const int display = wxDisplay::GetFromWindow(&parent);
    const wxRect screen = wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display)).GetClientArea();
    const wxRect main = parent.GetScreenRect();
    const auto* main_window = dynamic_cast<const OKVMainWindow*>(&parent);
    // The main window's other windows that are up (the log, the
    // acknowledgements) stay in view too where the screen has room.
    std::vector<wxRect> others;
    for (const wxWindow* child : parent.GetChildren())
        if (child != &window && child->IsShown() && dynamic_cast<const wxFrame*>(child))
            others.push_back(child->GetScreenRect());
    // Narrower than this a log line is cut too short to read.
    const wxSize least = window.FromDIP(wxSize(280, 160));
    return beside_window(main, main_window ? main_window->kept_in_view() : main, size, least, screen, window.FromDIP(8),
                         others);
}

// Gives the window the frame its placement asks for.
void give(const wxWeakRef<wxFrame>& window, window_placement& placement, const wxRect& frame)
{
    if (!window || !placement.following())
        return;
    window->SetSize(frame);
    placement.given(window->GetClientSize());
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

void place_beside_main_window(wxFrame& window)
{
    wxWindow* parent = window.GetParent();
    if (!parent)
        return;
    const bool framed = frame_as_main_window(window);
    const wxSize size = window.GetSize();
    const wxRect place = place_beside(window, size, *parent);
    if (framed || frame_known(&window)) {
        window.SetSize(place);
    } else {
        // The frame is not known yet: the window may show with it added, so
        // it starts with room for one like the main window's.
        window.SetSize(wxRect(place.GetPosition(), place.GetSize() - (parent->GetSize() - parent->GetClientSize())));
    }
    // Once the frames are known, the window is made to fit its place, and
    // moved beside the main window if that was framed after it was placed.
    auto placement = std::make_shared<window_placement>(place, window.GetClientSize(), frame_known(parent));
    wxWeakRef<wxFrame> weak(&window);
    auto window_changed = [weak, placement](wxEvent& e) {
        e.Skip();
        if (!weak || !placement->following() || !frame_known(weak.get()))
            return;
        if (const wxRect to = placement->window_framed(weak->GetRect(), weak->GetClientSize()); !to.IsEmpty())
            // Not from inside the toolkit's own resizing, which would undo it.
            weak->CallAfter([weak, placement, to] { give(weak, *placement, to); });
    };
    window.Bind(wxEVT_SIZE, window_changed);
    window.Bind(wxEVT_MOVE, window_changed);
    // Hidden, the window loses its frame and gets it back when it shows
    // again, its inside kept: it stays where it was.
    window.Bind(wxEVT_SHOW, [placement](wxShowEvent& e) {
        e.Skip();
        if (!e.IsShown())
            placement->hidden();
    });
    if (!placement->main_pending())
        return;
    auto main_changed = [weak, parent, placement, size](wxEvent& e) {
        e.Skip();
        if (!weak || !placement->main_pending() || !frame_known(parent) || !parent->IsShownOnScreen())
            return;
        const wxRect to = placement->main_framed(place_beside(*weak, size, *parent), weak->GetRect());
        if (!to.IsEmpty())
            weak->CallAfter([weak, placement, to] { give(weak, *placement, to); });
    };
    parent->Bind(wxEVT_SIZE, main_changed);
    parent->Bind(wxEVT_MOVE, main_changed);
}

void OKVLogWindow::show_window(bool show, bool activate)
{
    if (show && !placed_) {
        place_beside_main_window(*this);
        placed_ = true;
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
