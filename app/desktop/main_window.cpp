#include "app/desktop/main_window.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/dcbuffer.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statusbr.h>
#include <wx/textentry.h>

#include "app/desktop/menus.h"
#include "app/desktop/window_rules.h"

namespace kv::desktop {

namespace {

bool g_dark_banner_shown = false;

std::vector<wxString> to_vector(const wxArrayString& names)
{
    return std::vector<wxString>(names.begin(), names.end());
}

// The toolkit's drag answer for the operation the source offers: copy,
// move or link, as accepted_drag takes them.
wxDragResult answer_drag(wxDragResult offered)
{
    drag_operation op = drag_operation::none;
    switch (offered) {
    case wxDragCopy:
        op = drag_operation::copy;
        break;
    case wxDragMove:
        op = drag_operation::move;
        break;
    case wxDragLink:
        op = drag_operation::link;
        break;
    default:
        break;
    }
    switch (accepted_drag(op)) {
    case drag_operation::copy:
        return wxDragCopy;
    case drag_operation::move:
        return wxDragMove;
    case drag_operation::link:
        return wxDragLink;
    default:
        return wxDragNone;
    }
}

// Drops on the window: the names go to the window's performDragOperation.
// The toolkit does not show the dragged names before the drop, so the
// enter answer cannot look at them; the drop keeps only the RAF files.
class window_drop : public wxFileDropTarget {
public:
    explicit window_drop(OKVMainWindow& window) : window_(window) { }
    bool OnDropFiles(wxCoord, wxCoord, const wxArrayString& names) override
    {
        return window_.perform_drop(to_vector(names));
    }
    wxDragResult OnDragOver(wxCoord, wxCoord, wxDragResult offered) override { return answer_drag(offered); }

private:
    OKVMainWindow& window_;
};

// Drops on the banner are handed to its window; the banner itself answers no.
class banner_drop : public wxFileDropTarget {
public:
    explicit banner_drop(wxWindow& banner) : banner_(banner) { }
    bool OnDropFiles(wxCoord, wxCoord, const wxArrayString& names) override
    {
        if (auto* window = dynamic_cast<OKVMainWindow*>(wxGetTopLevelParent(&banner_)))
            window->perform_drop(to_vector(names));
        return false;
    }
    wxDragResult OnDragOver(wxCoord, wxCoord, wxDragResult offered) override { return answer_drag(offered); }

private:
    wxWindow& banner_;
};

} // namespace

OKVImageBanner::OKVImageBanner(wxWindow* parent)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxSize(-1, 128), wxFULL_REPAINT_ON_RESIZE)
{
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetMinSize(wxSize(480, 128));
    SetDropTarget(new banner_drop(*this));
    Bind(wxEVT_PAINT, [this](wxPaintEvent&) { paint(); });
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        layout_for_appearance(wxSystemSettings::GetAppearance().IsDark());
        e.Skip();
    });
    Bind(wxEVT_SYS_COLOUR_CHANGED, [this](wxSysColourChangedEvent& e) {
        layout_for_appearance(wxSystemSettings::GetAppearance().IsDark());
        e.Skip();
    });
}

void OKVImageBanner::layout_for_appearance(bool dark)
{
    if (dark && !g_dark_banner_shown) {
        g_dark_banner_shown = true;
        set_image(dark_image);
    } else if (!dark && g_dark_banner_shown) {
        g_dark_banner_shown = false;
        set_image(light_image);
    }
    Layout();
}

void OKVImageBanner::set_image(const wxString& name)
{
    image_name_ = name;
    ++image_sets_;
    Refresh();
}

void OKVImageBanner::paint()
{
    // The two banner images are drawn, not loaded: a name and a tagline on a
    // light or a dark ground.
    wxAutoBufferedPaintDC dc(this);
    const bool dark = image_name_ == dark_image;
    const wxSize size = GetClientSize();
    const wxColour top = dark ? wxColour(43, 45, 49) : wxColour(244, 246, 249);
    const wxColour bottom = dark ? wxColour(28, 30, 33) : wxColour(222, 228, 236);
    dc.GradientFillLinear(wxRect(size), top, bottom, wxSOUTH);

    const wxColour accent(0, 122, 204);
    dc.SetPen(wxPen(accent, 3));
    dc.DrawLine(0, size.y - 2, size.x, size.y - 2);

    wxFont title(wxFontInfo(28).Bold().Family(wxFONTFAMILY_SWISS));
    dc.SetFont(title);
    dc.SetTextForeground(dark ? wxColour(236, 238, 241) : wxColour(30, 34, 40));
    const wxString name = "Kelvane";
    const wxSize name_size = dc.GetTextExtent(name);
    dc.DrawText(name, 24, (size.y - name_size.y) / 2 - 12);

    dc.SetFont(wxFont(wxFontInfo(11).Family(wxFONTFAMILY_SWISS)));
    dc.SetTextForeground(dark ? wxColour(170, 176, 186) : wxColour(80, 88, 100));
    dc.DrawText("RAF to linear DNG. Drop RAF files here, or choose File > Open.", 26, (size.y + name_size.y) / 2 - 6);
}

OKVMainWindow::OKVMainWindow(main_window_actions& actions)
    : wxFrame(nullptr, wxID_ANY, "Kelvane", wxDefaultPosition, wxDefaultSize), actions_(actions), pulse_(this)
{
    SetMenuBar(make_menu_bar());
    auto* content = new wxPanel(this);
    banner_ = new OKVImageBanner(content);

    statusText = new wxStaticText(content, wxID_ANY, "Idle", wxDefaultPosition, wxDefaultSize,
                                  wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END);
    // Room for the longest count a batch shows, so the status is whole at
    // the window's default width; only a narrower window cuts it.
    statusText->SetMinSize(wxSize(statusText->GetTextExtent("Processing image 8888 of 8888...").x, -1));
    statusProgressBar = new wxGauge(content, wxID_ANY, 100, wxDefaultPosition, wxSize(220, -1));
    cancelJobsButton = new wxButton(content, wxID_ANY, "Cancel");
    cancelJobsButton->Disable();
    cancelJobsButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { press_cancel(); });

    showHideSettingsButton = new wxToggleButton(content, wxID_ANY, "Settings");
    showHideSettingsButton->SetValue(true);
    showHideSettingsButton->SetToolTip("Show or hide the settings");
    showHideSettingsButton->Bind(wxEVT_TOGGLEBUTTON,
                                 [this](wxCommandEvent& e) { actions_.settings_toggled(e.IsChecked()); });

    auto* status_row = new wxBoxSizer(wxHORIZONTAL);
    status_row->Add(showHideSettingsButton, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 12);
    status_row->Add(statusText, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 12);
    status_row->Add(statusProgressBar, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 12);
    status_row->Add(cancelJobsButton, 0, wxALIGN_CENTER_VERTICAL);

    settingsArea = new wxPanel(content);
    settingsArea->SetSizer(new wxBoxSizer(wxVERTICAL));

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(banner_, 0, wxEXPAND);
    sizer->Add(status_row, 0, wxEXPAND | wxALL, 10);
    sizer->Add(settingsArea, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);
    content->SetSizer(sizer);

    wxStatusBar* bar = CreateStatusBar(2);
    const int widths[] = {-1, 180};
    bar->SetStatusWidths(2, widths);
    dockProgressBar = new wxGauge(bar, wxID_ANY, 100);
    dockProgressBar->Hide();
    bar->Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        place_dock_gauge();
        e.Skip();
    });

    auto* frame_sizer = new wxBoxSizer(wxVERTICAL);
    frame_sizer->Add(content, 1, wxEXPAND);
    SetSizerAndFit(frame_sizer);

    SetDropTarget(new window_drop(*this));
    content->SetDropTarget(new window_drop(*this));
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
        if (e.CanVeto() && !actions_.window_should_close()) {
            e.Veto();
            return;
        }
        e.Skip();
    });
    Bind(wxEVT_MENU, [this](wxCommandEvent& e) { actions_.menu_chosen(e.GetId()); });
    Bind(wxEVT_MENU_OPEN, [this](wxMenuEvent& e) {
        actions_.menus_opened();
        e.Skip();
    });
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { statusProgressBar->Pulse(); });
}

void OKVMainWindow::place_dock_gauge()
{
    wxRect field;
    if (GetStatusBar() && GetStatusBar()->GetFieldRect(1, field))
        dockProgressBar->SetSize(field.Deflate(2, 2));
}

void OKVMainWindow::show_settings(bool showing)
{
    showHideSettingsButton->SetValue(showing);
    // The frame's origin is its top-left corner here, so keeping the origin
    // keeps the top edge; the height follows the content, the width stays.
    const wxRect before = GetRect();
    settingsArea->Show(showing);
    SetMinSize(wxDefaultSize);
    SetMaxSize(wxDefaultSize);
    GetSizer()->SetSizeHints(this); // fits, and the fitted size becomes the minimum
    const wxSize fitted = GetSize();
    if (!showing)
        SetMaxSize(wxSize(-1, fitted.y)); // collapsed: no room to stretch into
    SetSize(wxRect(before.GetTopLeft(), wxSize(std::max(before.width, fitted.x), fitted.y)));
    Layout();
}

wxRect OKVMainWindow::kept_in_view() const
{
    wxRect kept = GetScreenRect();
    const int row_bottom =
        std::max({statusText->GetScreenRect().GetBottom(), cancelJobsButton->GetScreenRect().GetBottom(),
                  showHideSettingsButton->GetScreenRect().GetBottom()});
    kept.SetBottom(std::min(kept.GetBottom(), row_bottom));
    return kept;
}

void OKVMainWindow::press_cancel()
{
    if (cancelJobsButton->IsEnabled())
        actions_.cancel_pressed();
}

void OKVMainWindow::take_drops_on_text_fields(wxWindow* area)
{
    if (!area)
        return;
    for (wxWindow* child : area->GetChildren()) {
        if (dynamic_cast<wxTextEntry*>(child)) // text fields and combo boxes
            child->SetDropTarget(new window_drop(*this));
        take_drops_on_text_fields(child);
    }
}

bool OKVMainWindow::perform_drop(const std::vector<wxString>& paths)
{
    const std::vector<wxString> rafs = dropped_raf_paths(paths);
    if (!rafs.empty())
        actions_.files_dropped(rafs);
    return true;
}

void OKVMainWindow::show_status(const app::status_view& s)
{
    statusText->SetLabel(s.text);
    if (s.indeterminate) {
        statusProgressBar->Pulse();
        if (!pulse_.IsRunning())
            pulse_.Start(100);
    } else {
        pulse_.Stop();
        statusProgressBar->SetValue(s.percent);
    }
    cancelJobsButton->Enable(s.cancel_enabled);

    const dock_gauge_state dock = dock_gauge_for(s);
    if (dock.change) {
        if (dock.shown)
            dockProgressBar->SetValue(dock.value);
        else if (s.idle)
            dockProgressBar->SetValue(0);
        if (dock.shown != dockProgressBar->IsShown()) {
            place_dock_gauge();
            dockProgressBar->Show(dock.shown);
        }
    }
}

} // namespace kv::desktop
