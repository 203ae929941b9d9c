#include "app/desktop/settings_panel.h"

#include <algorithm>
#include <span>
#include <vector>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/frame.h>
#include <wx/notebook.h>
#include <wx/radiobox.h>
#include <wx/scrolwin.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/desktop/chooser_start.h"
#include "app/desktop/toolkit_glue.h"
#include "app/desktop/window_placing.h"
#include "app/desktop/wrapped_text.h"

namespace kv::desktop {

namespace {

using app::settings_control;
using C = app::settings_control;
using K = app::control_kind;

// The controls of a tab, in the order of their rows.
std::vector<settings_control> page_controls(preference_group group)
{
    std::vector<settings_control> controls;
    for (const app::settings_control_info& info : app::settings_controls())
        if (info.group == group)
            controls.push_back(info.control);
    return controls;
}

// A tab's page: it scrolls, and the size it is fitted to (its minimum, set
// by fit_pages) is also the size it asks for, so the tabs never give it
// more room than the window has.
class settings_page : public wxScrolledWindow {
public:
    explicit settings_page(wxWindow* parent)
        : wxScrolledWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL | wxHSCROLL)
    { }

protected:
    wxSize DoGetBestSize() const override
    {
        const wxSize least = GetMinSize();
        return least.y > 0 ? least : wxScrolledWindow::DoGetBestSize();
    }
};

// What a number field may hold while it is edited: an optional sign and
// digits, or nothing.
bool is_number_text(const wxString& text)
{
    for (size_t i = 0; i < text.length(); ++i) {
        const wxUniChar ch = text[i];
        if (!(ch >= '0' && ch <= '9') && !(i == 0 && (ch == '-' || ch == '+')))
            return false;
    }
    return true;
}

// A pop-up that changed under a rolling wheel would change a setting the
// user only scrolled past (the page's scroll bar shows only while hovered,
// so the wheel is how people scroll). Over the panel's pop-ups and lists the
// wheel scrolls the page instead, as in GNOME's settings and in browsers;
// they never take it (clicks and keys still work them).
void wheel_scrolls_page(wxWindow* control, wxScrolledWindow* page)
{
    control->Bind(wxEVT_MOUSEWHEEL, [page, rest = 0](wxMouseEvent& e) mutable {
        if (e.GetWheelAxis() != wxMOUSE_WHEEL_VERTICAL || e.GetWheelDelta() <= 0)
            return;
        // Smooth scrolling sends fractions of a notch: they add up.
        rest -= e.GetWheelRotation() * std::max(1, e.GetLinesPerAction());
        const int units = rest / e.GetWheelDelta();
        rest -= units * e.GetWheelDelta();
        if (units != 0)
            page->Scroll(-1, std::max(0, page->GetViewStart().y + units));
    });
}

// The line under a field that refused its text (or the path its picker
// returned): the reason, as --set gives it, made a sentence, and what is
// used instead (the value last stored), a name or an application.
wxString refusal_line(const wxString& reason, const wxString& in_use, settings_control c)
{
    if (reason.empty())
        return {};
    wxString said = reason;
    said[0] = wxToupper(said[0]);
    const bool application = c == C::openWithAppPathText;
    if (application && in_use.empty())
        return said + ". No application is set.";
    return said + ". The previous " + (application ? "application" : "name") + ", \"" + in_use + "\", stays in use.";
}

// The pages in the order of their indexes under "settingsTabViewItem",
// titled by the values that key takes.
constexpr preference_group page_groups[app::items::settings_tabs.size()] = {
    preference_group::raw, preference_group::dng, preference_group::naming, preference_group::save_to};

} // namespace

OKVSettingsPanel::OKVSettingsPanel(wxWindow* parent, app::settings_model& model)
    : wxPanel(parent, wxID_ANY), model_(model)
{
    build();
    give_up_height(0);
    model_.set_listener([this] { refresh_from_model(); });
    refresh_from_model();
    const int tab = model_.selected_tab();
    if (tab >= 0 && static_cast<size_t>(tab) < tabs_->GetPageCount())
        tabs_->ChangeSelection(static_cast<size_t>(tab));
    tabs_->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, [this](wxBookCtrlEvent& e) {
        model_.tab_selected(e.GetSelection());
        e.Skip();
    });
}

OKVSettingsPanel::~OKVSettingsPanel()
{
    model_.set_listener({});
}

void OKVSettingsPanel::build()
{
    tabs_ = new wxNotebook(this, wxID_ANY);
    for (int p = 0; p < 4; ++p)
        tabs_->AddPage(page(p), app::items::settings_tabs[p].title);

    auto* reset_all = new wxButton(this, wxID_ANY, "Reset All");
    reset_all->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { model_.ResetAllEvt(); });
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(tabs_, 1, wxEXPAND | wxALL, 6);
    sizer->Add(reset_all, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 6);
    SetSizer(sizer);
}

wxWindow* OKVSettingsPanel::page(int index)
{
    // A page scrolls when the screen leaves it less than its full height.
    auto* page = new settings_page(tabs_);
    page->SetScrollRate(12, 12);
    pages_.push_back(page);
    auto* grid = new wxFlexGridSizer(2, wxSize(8, 4));
    grid->AddGrowableCol(1, 1);
    wxBoxSizer* row = nullptr; // the right-hand cell being filled

    for (settings_control c : page_controls(page_groups[index])) {
        const app::settings_control_info& info = app::control_info(c);
        wxWindow* w = nullptr;
        switch (info.kind) {
        case K::popup_index:
        case K::popup_tag: {
            auto* choice = new wxChoice(page, wxID_ANY);
            for (const app::control_item& item : info.items)
                choice->Append(item.title);
            wheel_scrolls_page(choice, page);
            w = choice;
            break;
        }
        case K::checkbox:
            w = new wxCheckBox(page, wxID_ANY, info.label);
            break;
        case K::text:
            if (!info.items.empty()) {
                wxArrayString choices;
                for (const app::control_item& item : info.items)
                    choices.Add(item.title);
                w = new wxComboBox(page, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, choices);
                wheel_scrolls_page(w, page);
            } else {
                w = new wxTextCtrl(page, wxID_ANY);
            }
            break;
        case K::sequence:
            w = new wxTextCtrl(page, wxID_ANY);
            break;
        case K::path:
            w = new wxTextCtrl(page, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_READONLY);
            break;
        case K::button:
            w = new wxButton(page, wxID_ANY, info.label);
            break;
        case K::label:
            w = new wxStaticText(page, wxID_ANY, "");
            break;
        case K::rows: {
            wxArrayString rows;
            for (const app::control_item& item : info.items)
                rows.Add(item.title);
            w = new wxRadioBox(page, wxID_ANY, info.label, wxDefaultPosition, wxDefaultSize, rows, 1,
                               wxRA_SPECIFY_COLS);
            break;
        }
        }
        controls_[c] = w;
        bind_control(c);

        // A text the field refuses is said under it, on a grid row of its
        // own: the label stays level with the field when the line comes.
        // Both cells of that row are hidden with the line, so a hidden line
        // takes no room, not even the grid's gap. Hidden, the line is kept on
        // the panel rather than on the page: the page moves every window on
        // it as it scrolls, a hidden one too, which the toolkit takes for an
        // error. A path field's line goes on the grid row after the one
        // holding the field and its picker's button.
        auto add_refusal_row = [&] {
            auto* refused = new wxStaticText(this, wxID_ANY, "");
            refused->SetForegroundColour(wxColour(200, 0, 0));
            refused->Hide();
            wxSizerItem* beside = grid->AddSpacer(0);
            beside->Show(false);
            wxSizerItem* cell = grid->Add(0, 0, 0, wxEXPAND);
            cell->Show(false);
            refusals_[c] = {refused, beside, cell, page, grid};
        };
        if (info.place == app::control_place::after_previous && row) {
            row->Add(w, info.kind == K::button ? 0 : 1, wxALIGN_CENTER_VERTICAL | wxLEFT, 4);
            if (info.kind == K::path)
                add_refusal_row();
            continue;
        }
        // Left cell: the label of pop-ups and fields, or the checkbox itself
        // when a field follows it on the same row.
        row = new wxBoxSizer(wxHORIZONTAL);
        if (info.place == app::control_place::leads_row) {
            grid->Add(w, 0, wxALIGN_CENTER_VERTICAL);
        } else if (info.kind == K::checkbox || info.kind == K::rows) {
            grid->AddSpacer(0);
            row->Add(w, 1, wxALIGN_CENTER_VERTICAL);
        } else {
            grid->Add(new wxStaticText(page, wxID_ANY, info.label), 0, wxALIGN_CENTER_VERTICAL | wxALIGN_RIGHT);
            row->Add(w, 1, wxALIGN_CENTER_VERTICAL);
        }
        grid->Add(row, 1, wxEXPAND);
        if ((info.kind == K::text && info.place == app::control_place::own_row) || info.kind == K::path)
            add_refusal_row();
    }

    auto* reset = new wxButton(page, wxID_ANY, "Reset");
    const preference_group group = page_groups[index];
    reset->Bind(wxEVT_BUTTON, [this, group](wxCommandEvent&) { model_.reset(group); });
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(grid, 1, wxEXPAND | wxALL, 8);
    outer->Add(reset, 0, wxALIGN_RIGHT | wxRIGHT | wxBOTTOM, 8);
    page->SetSizer(outer);
    return page;
}

int OKVSettingsPanel::full_page_height() const
{
    int tallest = 0;
    for (const wxScrolledWindow* page : pages_)
        tallest = std::max(tallest, page->GetSizer()->GetMinSize().y);
    return tallest;
}

int OKVSettingsPanel::give_up_height(int by)
{
    // The tabs are as tall as their tallest page: every page is held to the
    // tallest one's full height less `by`, and to no less than a page can
    // take.
    const int tallest = full_page_height();
    int least = 0;
    for (const wxScrolledWindow* page : pages_)
        least = std::max(least, toolkit::least_height(*page));
    page_room_.y = std::min(tallest, std::max(least, tallest - by));
    fit_pages();
    return tallest - page_room_.y;
}

int OKVSettingsPanel::give_up_width(int by)
{
    // As wide as its widest page: the same across, the scroll bar that
    // shows beside rows it cuts counted in a page's full width.
    int widest = 0, least = 0;
    page_room_.x = -1;
    fit_pages();
    for (const wxScrolledWindow* page : pages_) {
        widest = std::max(widest, page->GetMinSize().x);
        least = std::max(least, toolkit::least_width(*page));
    }
    page_room_.x = std::min(widest, std::max(least, widest - by));
    fit_pages();
    return widest - page_room_.x;
}

void OKVSettingsPanel::fit_pages()
{
    for (wxScrolledWindow* page : pages_) {
        const wxSize full = page->GetSizer()->GetMinSize();
        // A page that scrolls lays its rows out in what its scroll bar
        // leaves of its width: it is wider by the bar, so that no control is
        // given less than its least width (a check box squeezed so is cut,
        // and each scroll that moves it is a critical message of GTK's).
        const int bar = page_room_.y >= 0 && full.y > page_room_.y
                            ? std::max(0, wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, page))
                            : 0;
        const int width = full.x + bar, height = full.y;
        page->SetMinSize(wxSize(page_room_.x >= 0 ? std::min(width, page_room_.x) : width,
                                page_room_.y >= 0 ? std::min(height, page_room_.y) : height));
        page->FitInside();
    }
    tabs_->SetMinSize(wxDefaultSize);
    tabs_->InvalidateBestSize();
    InvalidateBestSize();
}

void OKVSettingsPanel::bind_control(settings_control c)
{
    wxWindow* w = controls_[c];
    switch (app::control_info(c).kind) {
    case K::popup_index:
    case K::popup_tag:
        w->Bind(wxEVT_CHOICE, [this, c](wxCommandEvent&) { on_changed(c); });
        break;
    case K::checkbox:
        w->Bind(wxEVT_CHECKBOX, [this, c](wxCommandEvent&) { on_changed(c); });
        break;
    case K::text:
    case K::sequence:
        // Every keystroke commits, as does choosing a token from a part's list.
        w->Bind(wxEVT_TEXT, [this, c](wxCommandEvent&) { on_changed(c); });
        if (dynamic_cast<wxComboBox*>(w))
            w->Bind(wxEVT_COMBOBOX, [this, c](wxCommandEvent&) { on_changed(c); });
        break;
    case K::rows:
        w->Bind(wxEVT_RADIOBOX, [this, c](wxCommandEvent&) { on_changed(c); });
        break;
    case K::button:
        w->Bind(wxEVT_BUTTON, [this, c](wxCommandEvent&) {
            if (c == C::selectSaveToFolderButton)
                pick_folder();
            else
                pick_application();
        });
        break;
    case K::path:
    case K::label:
        break;
    }
}

void OKVSettingsPanel::on_changed(settings_control c)
{
    if (refreshing_)
        return;
    wxWindow* w = controls_[c];
    switch (app::control_info(c).kind) {
    case K::popup_index:
    case K::popup_tag: {
        const int n = static_cast<wxChoice*>(w)->GetSelection();
        const std::span<const app::control_item> items = app::control_info(c).items;
        if (n >= 0 && static_cast<size_t>(n) < items.size())
            model_.choose(c, items[static_cast<size_t>(n)].tag);
        break;
    }
    case K::checkbox:
        model_.set_state(c, static_cast<wxCheckBox*>(w)->GetValue() ? 1 : 0);
        break;
    case K::text:
        if (auto* combo = dynamic_cast<wxComboBox*>(w))
            model_.checkKeyDown(c, combo->GetValue());
        else
            model_.checkKeyDown(c, static_cast<wxTextCtrl*>(w)->GetValue());
        break;
    case K::sequence: {
        auto* entry = static_cast<wxTextCtrl*>(w);
        const wxString typed = entry->GetValue();
        const wxString before = model_.state(c).text;
        if (!is_number_text(typed)) {
            // A character that can be no part of a number (a letter typed
            // or pasted anywhere) is refused: the field, its caret and the
            // stored number stay as they were.
            const long caret =
                entry->GetInsertionPoint() - static_cast<long>(typed.length()) + static_cast<long>(before.length());
            entry->ChangeValue(before);
            entry->SetInsertionPoint(std::clamp<long>(caret, 0, entry->GetLastPosition()));
            break;
        }
        model_.checkKeyDown(c, typed);
        const wxString shown = entry->GetValue();
        if (shown == typed)
            break;
        // The field was corrected. A number the user did not type (the field
        // was cleared, or held less than the least allowed) is selected, so
        // the next key replaces it instead of joining it (a sign typed next
        // starts a number); a number only spelled anew (leading zeros, a
        // sign) keeps the caret after it.
        if (typed.empty() || app::number_field_value(typed) != app::number_field_value(shown))
            entry->SelectAll();
        else
            entry->SetInsertionPointEnd();
        break;
    }
    case K::rows:
        model_.OnSelectSaveToFolder(static_cast<wxRadioBox*>(w)->GetSelection());
        break;
    default:
        break;
    }
}

void OKVSettingsPanel::refresh_from_model()
{
    refreshing_ = true;
    for (const auto& [c, w] : controls_) {
        const app::control_state& st = model_.state(c);
        switch (app::control_info(c).kind) {
        case K::popup_index:
        case K::popup_tag: {
            const std::span<const app::control_item> items = app::control_info(c).items;
            int selection = wxNOT_FOUND;
            for (size_t i = 0; i < items.size(); ++i)
                if (items[i].tag == st.value)
                    selection = static_cast<int>(i);
            // A stored value with no item shows no selection rather than a
            // wrong one; a tag menu with nothing to select keeps what it shows.
            auto* choice = static_cast<wxChoice*>(w);
            if (selection != wxNOT_FOUND || app::control_info(c).kind == K::popup_index)
                choice->SetSelection(selection);
            break;
        }
        case K::checkbox:
            static_cast<wxCheckBox*>(w)->SetValue(st.value == 1);
            break;
        case K::text:
        case K::sequence:
        case K::path: {
            // ChangeValue sends no event; the caret stays where the user types.
            auto* entry = dynamic_cast<wxTextEntry*>(w);
            if (entry && entry->GetValue() != st.text) {
                const long at = entry->GetInsertionPoint();
                entry->ChangeValue(st.text);
                entry->SetInsertionPoint(std::min<long>(at, entry->GetLastPosition()));
            }
            if (app::control_info(c).kind == K::path)
                w->SetToolTip(st.text);
            if (auto it = refusals_.find(c); it != refusals_.end()) {
                if (st.refused.empty())
                    in_use_[c] = st.text;
                if (st.refused != shown_refusals_[c]) {
                    shown_refusals_[c] = st.refused;
                    // As wide as the field's row (a picker's button too).
                    const wxSizer* row = w->GetContainingSizer();
                    show_refusal(it->second, refusal_line(st.refused, in_use_[c], c),
                                 row ? row->GetSize().x : w->GetSize().x);
                }
            }
            break;
        }
        case K::rows:
            static_cast<wxRadioBox*>(w)->SetSelection(st.value);
            break;
        case K::label:
            static_cast<wxStaticText*>(w)->SetLabel(st.text);
            break;
        case K::button:
            break;
        }
        w->Enable(st.enabled);
    }
    refreshing_ = false;
}

void OKVSettingsPanel::pick_folder()
{
    wxDirDialog dialog(this, "Select Folder", chooser_start_folder({model_.state(C::saveToFolderPathText).text}),
                       wxDD_DEFAULT_STYLE);
    fit_on_screen(dialog);
    if (dialog.ShowModal() != wxID_OK || dialog.GetPath().empty())
        return;
    model_.folder_chosen(dialog.GetPath());
}

void OKVSettingsPanel::pick_application()
{
    wxFileDialog dialog(this, "Select Application", chooser_start_folder({"/usr/bin"}), "",
                        wxFileSelectorDefaultWildcardStr, wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    fit_on_screen(dialog);
    if (dialog.ShowModal() != wxID_OK || dialog.GetPath().empty())
        return;
    model_.application_chosen(dialog.GetPath());
}

wxWindow* OKVSettingsPanel::control(settings_control c) const
{
    auto it = controls_.find(c);
    return it == controls_.end() ? nullptr : it->second;
}

void OKVSettingsPanel::show_refusal(const refusal_row& row, const wxString& said, int width)
{
    if (said.empty()) {
        row.line->Hide();
        if (row.line->GetParent() == row.page) {
            row.line->SetContainingSizer(nullptr);
            row.cell->AssignSpacer(wxSize(0, 0));
            row.line->Reparent(this);
        }
    } else if (row.line->GetParent() != row.page) {
        row.line->Reparent(row.page);
        row.cell->AssignWindow(row.line);
        row.line->SetContainingSizer(row.grid);
    }
    // Shown as it stands (a '&' in a path is no mnemonic), in lines that
    // fit the row, a long path broken too.
    row.line->SetLabelText(wrapped(*row.line, said, std::max(200, width)));
    row.line->Show(!said.empty());
    row.cell->Show(!said.empty());
    row.beside->Show(!said.empty());
    row.page->Layout();
    row.page->FitInside();
}

wxStaticText* OKVSettingsPanel::refusal(settings_control c) const
{
    auto it = refusals_.find(c);
    return it == refusals_.end() ? nullptr : it->second.line;
}

OKVSettingsPanel* create_settings_panel(wxWindow* parent, app::settings_model& model)
{
    return new OKVSettingsPanel(parent, model);
}

} // namespace kv::desktop
