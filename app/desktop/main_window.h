#pragma once
// The main window: the banner (which is also where files are dropped), the
// status row (status line, progress bar, cancel button), the settings area
// and, in the window's status bar, the progress gauge that stands in for
// the Dock's. The window only shows and forwards; the front end decides.
#include <optional>
#include <vector>

#include <wx/button.h>
#include <wx/dnd.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/tglbtn.h>
#include <wx/timer.h>

#include "app/log_status.h"

namespace kv::desktop {

// What the main window hands to its owner.
class main_window_actions {
public:
    virtual ~main_window_actions() = default;
    // performDragOperation: the dropped paths, as the drop gave them.
    virtual void files_dropped(const std::vector<wxString>& paths) = 0;
    // The close button: true lets the window close.
    virtual bool window_should_close() = 0;
    virtual void cancel_pressed() = 0;
    // The show/hide settings button, with its new state.
    virtual void settings_toggled(bool showing) = 0;
    virtual void menu_chosen(int id) = 0;
    virtual void menus_opened() = 0;
};

// The banner at the top of the main window: light or dark after the
// system's appearance, switched only when the appearance changes.
class OKVImageBanner : public wxWindow {
public:
    static constexpr const char* light_image = "OstranaKelvaneBanner";
    static constexpr const char* dark_image = "OstranaKelvaneBannerDark";

    explicit OKVImageBanner(wxWindow* parent);

    // The appearance switch, then the layout; dark is the appearance now.
    void layout_for_appearance(bool dark);
    const wxString& image_name() const { return image_name_; }
    // The least height at which the name and tagline show whole.
    int least_height() const;
    // The least height at which the name shows whole; shorter than
    // least_height(), the banner shows its name alone.
    int name_height() const;
    int image_sets() const { return image_sets_; }

private:
    void set_image(const wxString& name);
    void paint();

    wxString image_name_ = light_image; // what the window starts with
    int image_sets_ = 0;
};

class OKVMainWindow : public wxFrame {
public:
    explicit OKVMainWindow(main_window_actions& actions);

    // performDragOperation of the window: answers true in every case.
    bool perform_drop(const std::vector<wxString>& paths);
    // Drops on the text fields under `area` are the window's, not text to
    // insert.
    void take_drops_on_text_fields(wxWindow* area);

    void show_status(const app::status_view& status);
    // The cancel button's action, as a click runs it.
    void press_cancel();

    OKVImageBanner* banner() const { return banner_; }
    wxPanel* settings_area() const { return settingsArea; }
    // Shows or hides the settings area; the window grows or shrinks below
    // its top edge, which stays where it is.
    void show_settings(bool showing);
    // The work area of the window's screen has changed (a panel came, grew
    // or went): the window's least frame fits it again. With `following`
    // (the user has not moved or resized the window) the parts take back
    // the height they gave up for a smaller area, and the window takes the
    // height they need, its top edge where it is.
    void work_area_changed(bool following);
    bool settings_shown() const { return settingsArea->IsShown(); }
    // The status row and the stand-in Dock gauge, as they show now.
    wxString status_text() const { return statusText->GetLabel(); }
    // The status line has room for all of its text.
    bool status_whole() const { return statusText->GetSize().x >= statusText->GetTextExtent(status_text()).x; }
    int progress_value() const { return statusProgressBar->GetValue(); }
    bool progress_indeterminate() const { return pulse_.IsRunning(); }
    bool cancel_enabled() const { return cancelJobsButton->IsEnabled(); }
    bool dock_gauge_shown() const { return dockProgressBar->IsShown(); }
    // On the screen: the part of the window no other of its windows may
    // cover when it first shows (from its top to the status row's bottom,
    // the Settings and Cancel buttons included).
    wxRect kept_in_view() const;
    int dock_gauge_value() const { return dockProgressBar->GetValue(); }

private:
    void place_dock_gauge();
    // Makes the parts that have a shorter or narrower form so where the
    // window's least frame would be taller or wider than the work area of
    // its screen; with `give_back`, from their full sizes (what was given
    // up for a smaller area is taken back), else from their sizes now. With
    // `same_area`, the area is the one last fitted to, whatever the screen's
    // is now (a change of it is work_area_changed's to take in), with the
    // frame round the window as it is now.
    void fit_work_area(bool give_back, bool same_area = false);
    // The status line's width where the screen has room: the longest count
    // a batch shows.
    int status_width() const;
    // The window's least size becomes what its parts need now, with its
    // frame as far as the toolkit counts it (and its largest height too
    // while the settings are hidden).
    void take_least_size();
    // The same, and the window takes the least height, its width kept
    // (where it fits the work area) and, with `keep_corner`, its top-left
    // corner where the toolkit has it (else where the window manager has
    // it: the toolkit's idea of it may be older).
    void take_least_height(bool keep_corner);

    main_window_actions& actions_;
    OKVImageBanner* banner_;
    wxStaticText* statusText;
    wxGauge* statusProgressBar;
    wxButton* cancelJobsButton;
    wxToggleButton* showHideSettingsButton;
    wxPanel* settingsArea;
    wxSizer* content_;    // the banner, the status row and the settings
    wxSizer* status_row_; // the Settings button, the status line, the bar, Cancel
    wxGauge* dockProgressBar;
    wxTimer pulse_;
    // How much shorter and narrower than at their full sizes the settings
    // pages are.
    int panel_given_ = 0, panel_narrowed_ = 0;
    // The largest size the window can have in the work area, as it was
    // when last fitted (the frame the toolkit does not count yet left out).
    wxSize room_;
    wxSize fitted_area_;     // the work area's size then
    bool refit_due_ = false; // fitted again to it once the events of the moment are handled
    // A change of the work area while the window was iconised, taken in
    // once it is restored (whether the window still follows the area).
    std::optional<bool> area_change_due_;
};

} // namespace kv::desktop
