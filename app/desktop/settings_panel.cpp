#include "app/desktop/settings_panel.h"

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
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "jobs/date_tokens.h"

namespace kv::desktop {

namespace {

using app::settings_control;
using C = app::settings_control;
using K = app::control_kind;

// A pop-up's items; tag menus store the tag, the others the index.
struct popup_item {
    const char* title;
    int tag;
};
using popup_items = std::vector<popup_item>;

popup_items indexed(std::initializer_list<const char*> titles)
{
    popup_items items;
    int i = 0;
    for (const char* t : titles)
        items.push_back({t, i++});
    return items;
}

popup_items items_of(settings_control c)
{
    switch (c) {
    case C::rawProcessPopupMenu:
        return indexed({"Standard", "Alternative"});
    case C::sharpeningPopupMenu:
    case C::luminanceNoiseReductionPopupMenu:
    case C::colorNoiseReductionPopupMenu:
        return indexed({"Default", "Off", "Low", "Medium", "High"});
    case C::dngBaselineSharpnessPopupMenu:
        return indexed({"Not written", "Camera default", "1.00", "1.25", "1.50", "1.75", "2.00"});
    case C::dngBaselineNoisePopupMenu:
        return indexed({"Not written", "Camera default", "0.50", "0.75", "1.00", "2.00", "3.00"});
    case C::lensCorrectionsPopupMenu:
        return indexed({"Record in the DNG", "Apply to the image", "None"});
    case C::cameraProfilePopup:
        return {{"Adobe profile", 0},
                {"Camera profile, first version", 1},
                {"Camera profile, second version", 2},
                {"Adobe profile, keep the profile name", 3}};
    case C::compressionPopup:
        return {{"8-bit lossy, quality 92", 25}, {"8-bit lossy, quality 97", 50},    {"8-bit lossless", 60},
                {"10-bit lossless", 70},         {"Camera bit depth, lossless", 80}, {"16-bit lossless", 90},
                {"16-bit uncompressed", 100}};
    case C::previewSizePopup:
        return indexed({"None", "Medium (1024 pixels)", "Large (1920 pixels)", "Full size"});
    case C::previewQualityPopup:
        return indexed({"Normal", "High", "Maximum"});
    case C::fileNameCasePopup:
        return indexed({"Keep case", "UPPER CASE", "lower case"});
    case C::fileNameExtPopup:
        return indexed({".dng", ".DNG"});
    case C::dateFormatPopup:
        return indexed({"MMDDYYYY", "MMDDYY", "YYYYMMDD", "YYMMDD", "DDMMYYYY", "DDMMYY", "MMYYYY", "MMYY", "YYYY",
                        "YY", "MM", "DD"});
    case C::dateSeparatorPopup:
        return indexed({"None", "Underscore _", "Period .", "Hyphen -"});
    case C::sequenceDigitsPopup:
        return indexed({"1", "2", "3", "4", "5", "6", "7", "8"});
    default:
        return {};
    }
}

const char* label_of(settings_control c)
{
    switch (c) {
    case C::rawProcessPopupMenu:
        return "Raw process:";
    case C::sharpeningPopupMenu:
        return "Sharpening:";
    case C::disableLightroomSharpeningCheckbox:
        return "Turn off sharpening in raw editors";
    case C::dngBaselineSharpnessPopupMenu:
        return "DNG baseline sharpness:";
    case C::luminanceNoiseReductionPopupMenu:
        return "Luminance noise reduction:";
    case C::disableLightroomLuminanceNRCheckbox:
        return "Turn off luminance noise reduction in raw editors";
    case C::colorNoiseReductionPopupMenu:
        return "Colour noise reduction:";
    case C::disableLightroomColorNRCheckbox:
        return "Turn off colour noise reduction in raw editors";
    case C::dngBaselineNoisePopupMenu:
        return "DNG baseline noise:";
    case C::lensCorrectionsPopupMenu:
        return "Lens corrections:";
    case C::lensDistortionCheckbox:
        return "Distortion";
    case C::lensChromaticAberrationCheckbox:
        return "Chromatic aberration";
    case C::lensVignettingCheckbox:
        return "Vignetting";
    case C::cameraProfilePopup:
        return "Camera profile:";
    case C::compressionPopup:
        return "Bit depth and compression:";
    case C::previewSizePopup:
        return "Preview size:";
    case C::previewQualityPopup:
        return "Preview quality:";
    case C::preserveOriginalFileDate:
        return "Keep the original file date";
    case C::lockDngCheckbox:
        return "Lock the DNG file";
    case C::exifCheckbox:
        return "Keep EXIF data";
    case C::overwriteMakeCheckbox:
        return "Replace the camera make:";
    case C::overwriteModelCheckbox:
        return "Replace the camera model:";
    case C::makernoteCheckbox:
        return "Keep the maker note";
    case C::translateFilmSimCheckbox:
        return "Film simulation as camera profile";
    case C::iptcXmpCheckbox:
        return "Keep IPTC and XMP data";
    case C::acrSettingsCheckbox:
        return "Keep raw editor settings";
    case C::xmpKeywordsCheckbox:
        return "Add keywords:";
    case C::fileNamePart1:
        return "Name part 1:";
    case C::fileNamePart2:
        return "Name part 2:";
    case C::fileNamePart3:
        return "Name part 3:";
    case C::fileNamePart4:
        return "Name part 4:";
    case C::fileNameCasePopup:
        return "Case:";
    case C::fileNameExtPopup:
        return "Extension:";
    case C::dateFormatPopup:
        return "Date order:";
    case C::dateSeparatorPopup:
        return "Date separator:";
    case C::sequenceStartText:
        return "Sequence start:";
    case C::sequenceIncrementText:
        return "Sequence step:";
    case C::sequenceDigitsPopup:
        return "Sequence digits:";
    case C::fileNameExampleText:
        return "Example:";
    case C::saveToSubfolderNameText:
        return "Subfolder name:";
    case C::saveToFolderPathText:
        return "Folder:";
    case C::selectSaveToFolderButton:
        return "Choose...";
    case C::preserveSubfoldersCheckbox:
        return "Keep the input's subfolders";
    case C::openWithEnabledCheckbox:
        return "Open each DNG with:";
    case C::selectOpenWithAppButton:
        return "Choose...";
    default:
        return "";
    }
}

// The naming parts offer the two name tokens and the six date tokens;
// anything else typed is literal text.
wxArrayString part_choices()
{
    wxArrayString choices;
    choices.Add(original_name_token);
    choices.Add(sequence_number_token);
    for (const date_token_pair& pair : date_token_pairs) {
        choices.Add(pair.date_token);
        choices.Add(pair.time_token);
    }
    return choices;
}

// Which controls sit on which tab, in order.
const std::vector<settings_control>& page_controls(int page)
{
    static const std::vector<settings_control> pages[4] = {
        {C::rawProcessPopupMenu, C::sharpeningPopupMenu, C::disableLightroomSharpeningCheckbox,
         C::dngBaselineSharpnessPopupMenu, C::luminanceNoiseReductionPopupMenu, C::disableLightroomLuminanceNRCheckbox,
         C::colorNoiseReductionPopupMenu, C::disableLightroomColorNRCheckbox, C::dngBaselineNoisePopupMenu,
         C::lensCorrectionsPopupMenu, C::lensDistortionCheckbox, C::lensChromaticAberrationCheckbox,
         C::lensVignettingCheckbox},
        {C::cameraProfilePopup, C::compressionPopup, C::previewSizePopup, C::previewQualityPopup,
         C::preserveOriginalFileDate, C::lockDngCheckbox, C::exifCheckbox, C::overwriteMakeCheckbox, C::makeText,
         C::overwriteModelCheckbox, C::modelText, C::makernoteCheckbox, C::translateFilmSimCheckbox, C::iptcXmpCheckbox,
         C::acrSettingsCheckbox, C::xmpKeywordsCheckbox, C::xmpKeywordsText},
        {C::fileNamePart1, C::fileNamePart2, C::fileNamePart3, C::fileNamePart4, C::fileNameCasePopup,
         C::fileNameExtPopup, C::dateFormatPopup, C::dateSeparatorPopup, C::sequenceStartText, C::sequenceIncrementText,
         C::sequenceDigitsPopup, C::fileNameExampleText},
        {C::saveToLocationMatrix, C::saveToSubfolderNameText, C::saveToFolderPathText, C::selectSaveToFolderButton,
         C::preserveSubfoldersCheckbox, C::openWithEnabledCheckbox, C::openWithAppPathText, C::selectOpenWithAppButton},
    };
    return pages[page];
}

constexpr const char* page_titles[4] = {"Raw Processing", "DNG Output", "File Naming", "Save To"};
constexpr preference_group page_groups[4] = {preference_group::raw, preference_group::dng, preference_group::naming,
                                             preference_group::save_to};

// Controls that sit on the row of the control before them (the text after
// its checkbox, the button after its path).
bool shares_row_with_previous(settings_control c)
{
    return c == C::makeText || c == C::modelText || c == C::xmpKeywordsText || c == C::selectSaveToFolderButton ||
           c == C::openWithAppPathText || c == C::selectOpenWithAppButton;
}

} // namespace

OKVSettingsPanel::OKVSettingsPanel(wxWindow* parent, app::settings_model& model)
    : wxPanel(parent, wxID_ANY), model_(model)
{
    build();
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
        tabs_->AddPage(page(p), page_titles[p]);

    auto* reset_all = new wxButton(this, wxID_ANY, "Reset All");
    reset_all->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { model_.ResetAllEvt(); });
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(tabs_, 1, wxEXPAND | wxALL, 6);
    sizer->Add(reset_all, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 6);
    SetSizer(sizer);
}

wxWindow* OKVSettingsPanel::page(int index)
{
    auto* page = new wxPanel(tabs_, wxID_ANY);
    auto* grid = new wxFlexGridSizer(2, wxSize(8, 4));
    grid->AddGrowableCol(1, 1);
    wxBoxSizer* row = nullptr; // the right-hand cell being filled

    for (settings_control c : page_controls(index)) {
        const app::settings_control_info& info = app::control_info(c);
        wxWindow* w = nullptr;
        switch (info.kind) {
        case K::popup_index:
        case K::popup_tag: {
            auto* choice = new wxChoice(page, wxID_ANY);
            for (const popup_item& item : items_of(c))
                choice->Append(item.title);
            w = choice;
            break;
        }
        case K::checkbox:
            w = new wxCheckBox(page, wxID_ANY, label_of(c));
            break;
        case K::text:
            if (c >= C::fileNamePart1 && c <= C::fileNamePart4)
                w = new wxComboBox(page, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, part_choices());
            else
                w = new wxTextCtrl(page, wxID_ANY);
            break;
        case K::sequence:
            w = new wxTextCtrl(page, wxID_ANY);
            break;
        case K::path:
            w = new wxTextCtrl(page, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_READONLY);
            break;
        case K::button:
            w = new wxButton(page, wxID_ANY, label_of(c));
            break;
        case K::label:
            w = new wxStaticText(page, wxID_ANY, "");
            break;
        case K::rows: {
            const wxString rows[3] = {"The input's folder", "A subfolder of the input's folder", "This folder"};
            w = new wxRadioBox(page, wxID_ANY, "Save the DNG files in", wxDefaultPosition, wxDefaultSize, 3, rows, 1,
                               wxRA_SPECIFY_COLS);
            break;
        }
        }
        controls_[c] = w;
        bind_control(c);

        if (shares_row_with_previous(c) && row) {
            row->Add(w, c == C::selectSaveToFolderButton || c == C::selectOpenWithAppButton ? 0 : 1,
                     wxALIGN_CENTER_VERTICAL | wxLEFT, 4);
            continue;
        }
        // Left cell: the label of pop-ups and fields, or the checkbox itself
        // when a field follows it on the same row.
        const bool checkbox_leads =
            info.kind == K::checkbox && (c == C::overwriteMakeCheckbox || c == C::overwriteModelCheckbox ||
                                         c == C::xmpKeywordsCheckbox || c == C::openWithEnabledCheckbox);
        row = new wxBoxSizer(wxHORIZONTAL);
        if (checkbox_leads) {
            grid->Add(w, 0, wxALIGN_CENTER_VERTICAL);
        } else if (info.kind == K::checkbox || info.kind == K::rows) {
            grid->AddSpacer(0);
            row->Add(w, 1, wxALIGN_CENTER_VERTICAL);
        } else {
            grid->Add(new wxStaticText(page, wxID_ANY, label_of(c)), 0, wxALIGN_CENTER_VERTICAL | wxALIGN_RIGHT);
            row->Add(w, 1, wxALIGN_CENTER_VERTICAL);
        }
        grid->Add(row, 1, wxEXPAND);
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
        const popup_items items = items_of(c);
        if (n >= 0 && static_cast<size_t>(n) < items.size())
            model_.choose(c, items[static_cast<size_t>(n)].tag);
        break;
    }
    case K::checkbox:
        model_.set_state(c, static_cast<wxCheckBox*>(w)->GetValue() ? 1 : 0);
        break;
    case K::text:
    case K::sequence:
        if (auto* combo = dynamic_cast<wxComboBox*>(w))
            model_.checkKeyDown(c, combo->GetValue());
        else
            model_.checkKeyDown(c, static_cast<wxTextCtrl*>(w)->GetValue());
        break;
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
            const popup_items items = items_of(c);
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
    wxDirDialog dialog(this, "Select Folder", model_.state(C::saveToFolderPathText).text, wxDD_DEFAULT_STYLE);
    if (dialog.ShowModal() != wxID_OK || dialog.GetPath().empty())
        return;
    model_.folder_chosen(dialog.GetPath());
}

void OKVSettingsPanel::pick_application()
{
    wxFileDialog dialog(this, "Select Application", "/usr/bin", "", wxFileSelectorDefaultWildcardStr,
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK || dialog.GetPath().empty())
        return;
    model_.application_chosen(dialog.GetPath());
}

wxWindow* OKVSettingsPanel::control(settings_control c) const
{
    auto it = controls_.find(c);
    return it == controls_.end() ? nullptr : it->second;
}

OKVSettingsPanel* create_settings_panel(wxWindow* parent, app::settings_model& model)
{
    return new OKVSettingsPanel(parent, model);
}

wxFrame* show_settings_panel(wxWindow* parent, app::settings_model& model)
{
    auto* frame = new wxFrame(parent, wxID_ANY, "Settings");
    auto* panel = create_settings_panel(frame, model);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(panel, 1, wxEXPAND);
    frame->SetSizerAndFit(sizer);
    frame->Show();
    return frame;
}

} // namespace kv::desktop
