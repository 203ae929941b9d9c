#pragma once
// The settings panel of the main window: four tabs (raw processing, DNG
// output, file naming, save to), each with its reset button, and a reset of
// all four. The panel holds no settings of its own: it shows the control
// states of a settings_model and sends every change to the model's handlers.
// The folder and application paths are read-only and filled by their pickers.
#include <map>
#include <vector>

#include <wx/panel.h>

#include "app/settings_model.h"

class wxNotebook;
class wxScrolledWindow;
class wxSizer;
class wxSizerItem;
class wxStaticText;
class wxWindow;
class wxFrame;

namespace kv::desktop {

class OKVSettingsPanel : public wxPanel {
public:
    // The panel follows the model from now on (it is the model's listener
    // until it is destroyed).
    OKVSettingsPanel(wxWindow* parent, app::settings_model& model);
    ~OKVSettingsPanel() override;

    // Shows the model's control states (after setupOptionsPanel or any change
    // made outside the panel).
    void refresh_from_model();

    // The widget of a control (a wxChoice, wxCheckBox, wxTextCtrl, wxRadioBox,
    // wxButton or wxStaticText); nullptr for none. For tests and screenshots.
    wxWindow* control(app::settings_control c) const;
    // The line under a text field that says why its text is not stored
    // (hidden while it is); nullptr for a control without one.
    wxStaticText* refusal(app::settings_control c) const;
    wxNotebook* tabs() const { return tabs_; }

    // Makes the panel up to `by` pixels shorter than at its full height
    // (where each page shows all of its rows), where the screen leaves the
    // main window less than it needs: its pages show less and scroll, down
    // to the least height the toolkit lets a page have; 0 or less gives
    // them their full height back. Answers how much shorter than at its
    // full height it is.
    int give_up_height(int by);
    // The height of the tallest page with all of its rows shown.
    int full_page_height() const;
    // The same across, where the screen leaves the main window less width
    // than the panel needs: the pages scroll sideways, down to the least
    // width the toolkit lets a page have. Answers how much narrower than at
    // its full width it is.
    int give_up_width(int by);

private:
    void build();
    wxWindow* page(int index);
    void bind_control(app::settings_control c);
    void on_changed(app::settings_control c);
    void pick_folder();
    void pick_application();

    app::settings_model& model_;
    wxNotebook* tabs_ = nullptr;
    std::map<app::settings_control, wxWindow*> controls_;
    // Under each text field on a row of its own: why its text is not stored,
    // on a grid row of its own (the line's cell and the empty cell beside
    // it) of its page's grid.
    struct refusal_row {
        wxStaticText* line = nullptr;
        wxSizerItem* beside = nullptr;
        wxSizerItem* cell = nullptr;
        wxScrolledWindow* page = nullptr;
        wxSizer* grid = nullptr;
    };
    void show_refusal(const refusal_row& row, const wxString& said, int width);
    std::map<app::settings_control, refusal_row> refusals_;
    std::map<app::settings_control, wxString> shown_refusals_;
    // The text each of those fields last stored: still in use while a
    // refused one is shown.
    std::map<app::settings_control, wxString> in_use_;
    std::vector<wxScrolledWindow*> pages_;
    // Each page's largest size, from what the panel gave up (the widest or
    // tallest page's full size less that).
    wxSize page_room_{-1, -1};
    // Gives every page its least size: all of its rows, within the room.
    void fit_pages();
    bool refreshing_ = false;
};

// The panel as a child of `parent` (laid out by the caller), loaded from the
// model's current states.
OKVSettingsPanel* create_settings_panel(wxWindow* parent, app::settings_model& model);

} // namespace kv::desktop
