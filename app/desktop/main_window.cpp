#include "app/desktop/main_window.h"

#include <algorithm>
#include <utility>

#include <wx/button.h>
#include <wx/dcbuffer.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statusbr.h>
#include <wx/textentry.h>

#include "app/desktop/menus.h"
#include "app/desktop/settings_panel.h"
#include "app/desktop/toolkit_glue.h"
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

// The banner's name and tagline, and its height where the screen has room.
const wxString banner_name = "Kelvane";
const wxString banner_tagline = "RAF to linear DNG. Drop RAF files here, or choose File > Open.";
constexpr int banner_height = 128;
// How far the tagline may reach into the name's line (the foot of its
// extent, below letters without descenders), and the room under the
// tagline that the accent line takes.
constexpr int name_overlap = 6, accent_room = 4;

wxFont banner_name_font()
{
    return wxFont(wxFontInfo(28).Bold().Family(wxFONTFAMILY_SWISS));
}

wxFont banner_tagline_font()
{
    return wxFont(wxFontInfo(11).Family(wxFONTFAMILY_SWISS));
}

} // namespace

OKVImageBanner::OKVImageBanner(wxWindow* parent)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxSize(-1, banner_height), wxFULL_REPAINT_ON_RESIZE)
{
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetMinSize(wxSize(480, banner_height));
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

    dc.SetFont(banner_name_font());
    dc.SetTextForeground(dark ? wxColour(236, 238, 241) : wxColour(30, 34, 40));
    const wxSize name_size = dc.GetTextExtent(banner_name);
    // Shorter than its name and tagline need, the banner shows its name
    // alone, above the accent line.
    if (size.y < least_height()) {
        dc.DrawText(banner_name, 24, std::max(0, size.y - accent_room - name_size.y + name_overlap));
        return;
    }
    const int name_top = std::max(0, (size.y - name_size.y) / 2 - 12);
    dc.DrawText(banner_name, 24, name_top);

    dc.SetFont(banner_tagline_font());
    dc.SetTextForeground(dark ? wxColour(170, 176, 186) : wxColour(80, 88, 100));
    // A banner shortened for a small screen keeps the tagline whole above
    // the accent line, close under the name.
    const int tagline_top =
        std::max(name_top + name_size.y - name_overlap,
                 std::min((size.y + name_size.y) / 2 - 6, size.y - dc.GetTextExtent(banner_tagline).y - accent_room));
    dc.DrawText(banner_tagline, 26, tagline_top);
}

int OKVImageBanner::least_height() const
{
    const wxFont tagline_font = banner_tagline_font();
    int tagline = 0;
    GetTextExtent(banner_tagline, nullptr, &tagline, nullptr, nullptr, &tagline_font);
    return name_height() + tagline;
}

int OKVImageBanner::name_height() const
{
    const wxFont name_font = banner_name_font();
    int name = 0;
    GetTextExtent(banner_name, nullptr, &name, nullptr, nullptr, &name_font);
    return name - name_overlap + accent_room;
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
    statusText->SetMinSize(wxSize(status_width(), -1));
    statusProgressBar = new wxGauge(content, wxID_ANY, 100, wxDefaultPosition, wxSize(220, -1));
    cancelJobsButton = new wxButton(content, wxID_ANY, "Cancel");
    cancelJobsButton->Disable();
    cancelJobsButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { press_cancel(); });

    showHideSettingsButton = new wxToggleButton(content, wxID_ANY, "Settings");
    showHideSettingsButton->SetValue(true);
    showHideSettingsButton->SetToolTip("Show or hide the settings");
    showHideSettingsButton->Bind(wxEVT_TOGGLEBUTTON,
                                 [this](wxCommandEvent& e) { actions_.settings_toggled(e.IsChecked()); });

    auto* status_row = status_row_ = new wxBoxSizer(wxHORIZONTAL);
    status_row->Add(showHideSettingsButton, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 12);
    status_row->Add(statusText, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 12);
    status_row->Add(statusProgressBar, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 12);
    status_row->Add(cancelJobsButton, 0, wxALIGN_CENTER_VERTICAL);

    settingsArea = new wxPanel(content);
    settingsArea->SetSizer(new wxBoxSizer(wxVERTICAL));

    auto* sizer = content_ = new wxBoxSizer(wxVERTICAL);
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
    // At each new size the window takes its least size anew where it has
    // changed: the toolkit counts the frame once it knows it
    // (toolkit::least_size_counting_frame), and a part may ask for more. A
    // frame larger than the one counted when the window was fitted to the
    // work area (a manager that frames the window late, or anew), or a part
    // that asks for more, would make the least frame taller than the area:
    // the parts give up what they must first, so it never is.
    // The fit waits for the event loop: the toolkit tells of a size while
    // it realises the window too, and the fit asks it of the frame.
    // Iconised, the window's inside has no size, and the toolkit takes the
    // whole window for the frame round it: its least size would count the
    // window twice. Nothing is fitted then; a change of the work area meanwhile
    // is taken in once the window is restored.
    Bind(wxEVT_ICONIZE, [this](wxIconizeEvent& e) {
        e.Skip();
        if (e.IsIconized() || !area_change_due_)
            return;
        CallAfter([this] {
            if (const std::optional<bool> due = std::exchange(area_change_due_, std::nullopt); due && !IsIconized())
                work_area_changed(*due);
        });
    });
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        e.Skip();
        if (IsIconized() || GetMinSize().y <= 0 || GetMinSize() == toolkit::least_size_counting_frame(*this))
            return;
        take_least_size();
        if (fitted_area_ == wxSize() || refit_due_) // not fitted yet (show_settings fits it), or due
            return;
        refit_due_ = true;
        CallAfter([this] {
            refit_due_ = false;
            fit_work_area(false, true);
            take_least_size();
        });
    });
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
    settingsArea->Show(showing);
    fit_work_area(true);
    take_least_height(true);
}

void OKVMainWindow::work_area_changed(bool following)
{
    if (IsIconized()) {
        area_change_due_ = following;
        return;
    }
    // A manager that comes up late publishes the area the window was
    // fitted to already (the screen's): nothing to do.
    if (toolkit::work_area(*this).GetSize() == fitted_area_)
        return;
    // A least frame taller than the area is made shorter in any case: the
    // user could not make it fit. Only the window that is still the
    // program's to place takes back what it gave up, and the height that
    // comes with it.
    fit_work_area(following);
    if (following)
        take_least_height(false);
    else
        take_least_size();
}

void OKVMainWindow::take_least_size()
{
    // The parts' own least size, never the toolkit's fit of it to the
    // display's area as it tells it: given less, GTK gives a part less than
    // it needs (a notebook less than its tabs and a page).
    const wxSize least = toolkit::least_size_counting_frame(*this);
    SetMaxSize(wxDefaultSize);
    SetMinSize(least);
    if (!settings_shown())
        SetMaxSize(wxSize(-1, least.y)); // collapsed: no room to stretch into
}

void OKVMainWindow::take_least_height(bool keep_corner)
{
    // The frame's origin is its top-left corner here, so keeping the origin
    // keeps the top edge; the height follows the content, the width stays.
    // A window wider than the work area is made as narrow as it fits.
    const wxRect before = GetRect();
    take_least_size();
    const wxSize least = GetMinSize();
    const wxSize size(std::max(least.x, std::min(before.width, room_.x)), least.y);
    if (keep_corner)
        SetSize(wxRect(before.GetTopLeft(), size));
    else
        SetSize(size);
    Layout();
}

int OKVMainWindow::status_width() const
{
    return statusText->GetTextExtent("Processing image 8888 of 8888...").x;
}

void OKVMainWindow::fit_work_area(bool give_back, bool same_area)
{
    // The frame counted is the one round the window now or to come: the
    // window manager's on an X display, the title bar and shadow GTK draws
    // on a Wayland display.
    if (!same_area)
        fitted_area_ = toolkit::work_area(*this).GetSize();
    room_ = fitted_area_ - toolkit::frame_not_counted(*this);
    OKVSettingsPanel* panel = nullptr;
    for (wxWindow* child : settingsArea->GetChildren())
        if (auto* p = dynamic_cast<OKVSettingsPanel*>(child))
            panel = p;
    if (give_back) {
        statusText->SetMinSize(wxSize(status_width(), -1));
        banner_->SetMinSize(wxSize(banner_->GetMinSize().x, banner_height));
        panel_given_ = panel ? panel->give_up_height(0) : 0;
        panel_narrowed_ = panel ? panel->give_up_width(0) : 0;
    }
    banner_->InvalidateBestSize();
    settingsArea->InvalidateBestSize();

    // Where the window's least frame is wider than the work area, each row
    // wider than the area leaves gives up width: the status line (its text
    // is cut short), down to what its idle text needs, and the settings
    // pages (they scroll sideways), never narrower than the banner, which
    // keeps its width (nor then narrower than the row of the pages' titles).
    const int rows_width =
        std::max(content_->GetMinSize().x - std::max(0, toolkit::least_size_counting_frame(*this).x - room_.x),
                 content_->GetItem(banner_)->GetMinSizeWithBorder().x);
    const int status_over = content_->GetItem(status_row_)->GetMinSizeWithBorder().x - rows_width;
    if (status_over > 0) {
        const int now = statusText->GetMinSize().x;
        statusText->SetMinSize(wxSize(std::max(statusText->GetTextExtent("Idle").x, now - status_over), -1));
    }
    const int pages_over = content_->GetItem(settingsArea)->GetMinSizeWithBorder().x - rows_width;
    if (panel && pages_over > 0) {
        panel_narrowed_ = panel->give_up_width(panel_narrowed_ + pages_over);
        settingsArea->InvalidateBestSize();
    }

    // Where it is taller than the area, the settings pages give up height
    // first (they scroll), down to a third of their full height, then the
    // banner, down to its name and tagline, then the pages again, down to
    // the least height GTK lets a page have, then the banner's tagline.
    int over = toolkit::least_size_counting_frame(*this).y - room_.y;
    // The pages give up to `most` in all (what they already gave counted).
    auto pages_give = [&](int most) {
        if (over <= 0 || !panel || !settingsArea->IsShown() || panel_given_ >= most)
            return;
        const int given = panel->give_up_height(std::min(panel_given_ + over, most));
        over -= given - panel_given_;
        panel_given_ = given;
        settingsArea->InvalidateBestSize();
    };
    // The banner gives up as much, down to `least`.
    auto banner_gives = [&](int least) {
        const int now = banner_->GetMinSize().y;
        const int gives = std::clamp(over, 0, std::max(0, now - least));
        if (gives == 0)
            return;
        banner_->SetMinSize(wxSize(banner_->GetMinSize().x, now - gives));
        banner_->InvalidateBestSize();
        over -= gives;
    };
    const int full_pages = panel ? panel->full_page_height() : 0;
    pages_give(full_pages - full_pages / 3);
    banner_gives(banner_->least_height());
    pages_give(full_pages);
    banner_gives(banner_->name_height());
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
