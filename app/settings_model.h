#pragma once
// The settings panel without its widgets.
//
// Every control of the panel (by its outlet name) has a state here: the
// pop-up's index or tag, the checkbox's state, the selected row or the text,
// and whether it is enabled. A handler is what the control's action does: it
// writes the control's preference key at once, updates the cached field that
// the next job copies, and applies the enabling rules. setupOptionsPanel()
// loads every conversion key into the fields and the control states (at
// launch and after each group reset). The desktop panel shows these states
// and sends its events here; the console's --set goes through the same
// handlers, so a key set there is normalised exactly as the panel would.
// Everything here runs on the main thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <wx/string.h>

#include "app/output_naming.h"
#include "app/preferences.h"
#include "app/settings_controls.h"
#include "jobs/conversion_options.h"
#include "platform/appkit/alerts.h"
#include "platform/appkit/preferences_store.h"

namespace kv::app {

// The controls of the panel, by outlet, in the order of their rows
// (app/settings_controls.h).
#define KV_SETTINGS_CONTROL_NAME(outlet, ...) outlet,
enum class settings_control : int { KV_SETTINGS_CONTROLS(KV_SETTINGS_CONTROL_NAME) };
#undef KV_SETTINGS_CONTROL_NAME
#define KV_SETTINGS_CONTROL_ONE(outlet, ...) +1
inline constexpr std::size_t settings_control_count = 0 KV_SETTINGS_CONTROLS(KV_SETTINGS_CONTROL_ONE);
#undef KV_SETTINGS_CONTROL_ONE

enum class control_kind {
    popup_index, // the selected item's index is stored
    popup_tag,   // the selected item's tag is stored
    checkbox,    // on only when the state is exactly 1
    text,        // committed on every keystroke; with items, they are offered as choices
    sequence,    // a number field, validated on every keystroke
    rows,        // the save-to radio rows (its items), under its label
    path,        // read-only, filled by its picker
    button,
    label,
};

// Where the panel puts a control on its tab.
enum class control_place {
    own_row,        // its label on the left (none for a checkbox or the rows), the control on the right
    leads_row,      // a checkbox in the left cell; the controls placed after_previous follow it
    after_previous, // on the row of the control before it
};

struct settings_targets;
// A cached field that a handler sets, or none.
using field_ref = std::variant<std::monostate, int*, bool*, wxString*>;
using field_accessor = field_ref (*)(const settings_targets&);

struct settings_control_info {
    settings_control control;
    const char* outlet;
    const char* handler = ""; // the action the control sends; "" for none
    control_kind kind = control_kind::label;
    const char* key = nullptr;                       // the preference it writes; nullptr for none
    preference_default initial = {};                 // the key's type and registered default
    preference_group group = preference_group::none; // also the panel's tab
    const char* label = "";
    std::span<const control_item> items = {};
    field_accessor field = nullptr; // none where the handler sets more than one field
    control_place place = control_place::own_row;
};

const std::array<settings_control_info, settings_control_count>& settings_controls();
const settings_control_info& control_info(settings_control c);
// nullptr when no control writes the key.
const settings_control_info* control_for_key(std::string_view key);

// What a control shows. `value` is the index, tag, state (1 on) or row;
// `text` the text of text, number, path and label controls. A tag pop-up
// with value 0 has no item selected. `refused` says why a text field's text,
// or the path a picker returned, is not stored (as --set would refuse it);
// empty when it is.
struct control_state {
    int value = 0;
    wxString text;
    bool enabled = true;
    wxString refused;
};

// The value of a number field as the panel reads it: an optional sign and the
// digits that follow leading blanks, held to the int range; 0 when there are
// none.
int number_field_value(const wxString& text);

// The application state the handlers write. Without a preferences store
// nothing is loaded or written.
struct settings_targets {
    preferences_store* preferences = nullptr;
    OstranaConversionOptionsObject* options = nullptr;
    output_naming_settings* naming = nullptr;
    save_to_settings* save_to = nullptr;
    // The typed sequence start's and the increment's hand-over to the job
    // queue, which stores the start where numbers are taken (without it the
    // handler writes the start itself), and the counter's next number for
    // the example; each may be empty.
    std::function<void(int)> sequence_start_changed;
    std::function<void(int)> sequence_increment_changed;
    std::function<int()> current_sequence_number; // empty: the cached start
    std::function<calendar_time()> now;           // empty: the local time
};

// The note of a processor-use menu item, or none.
struct menu_toggle {
    bool state = false; // the item's new state
    bool has_note = false;
    appkit::alert note;
};

class settings_model {
public:
    explicit settings_model(settings_targets targets);

    const control_state& state(settings_control c) const { return states_[static_cast<std::size_t>(c)]; }

    // Loads every conversion key into the fields and the controls.
    void setupOptionsPanel();

    // Pop-ups: the chosen item's index, or its tag for the two tag menus.
    void choose(settings_control c, int index_or_tag);
    // Checkboxes: the control's new state.
    void set_state(settings_control c, int state);
    // A text or number field after a key went in (checkKeyDown). A number
    // field that its value does not spell is corrected (a sign alone is a
    // number being typed: shown, nothing stored yet); state(c).text shows
    // what the field must show afterwards. A text that --set would refuse
    // is shown but not stored, and state(c).refused says why.
    void checkKeyDown(settings_control c, const wxString& text);
    // The save-to radio rows.
    void OnSelectSaveToFolder(int row);
    // The folder picker (OnSelectUseFolder) and the application picker
    // (OnSelectOpenWithApp) ended with OK and this path. A path that --set
    // would refuse (not a program the user can run) is not stored: the
    // field keeps the application in use and state(c).refused says why.
    void folder_chosen(const wxString& path);
    void application_chosen(const wxString& path);

    // The reset buttons: remove the group's keys (preference_group::none
    // means all four groups), then load again.
    void reset(preference_group group);
    void ResetRawOptionsEvt() { reset(preference_group::raw); }
    void ResetDngOptionsEvt() { reset(preference_group::dng); }
    void ResetFileNamingEvt() { reset(preference_group::naming); }
    void ResetSaveToEvt() { reset(preference_group::save_to); }
    void ResetAllEvt() { reset(preference_group::none); }

    // Recomputes the example name (and the date format in force) and shows
    // the counter's current number in the sequence start field.
    void updateFileNameExampleText();

    // Called after the control states changed (one listener: the panel).
    void set_listener(std::function<void()> listener) { listener_ = std::move(listener); }

    // Window keys: the selected tab (a stored index that is no tab's is read
    // as the first tab) and whether the panel is expanded.
    int selected_tab() const;
    void tab_selected(int index);
    bool panel_showing() const;
    void set_panel_showing(bool showing);

    // The processor-use menu items: `state_on` is the item's state before
    // the click; the answer holds its new state and the note to show.
    menu_toggle ReduceProcessorUseEvt(bool state_on);
    menu_toggle BatchOneByOneEvt(bool state_on);

    // Sets a key from a typed value through the handler of its control (a
    // key without one is stored as it is). Used by the console's --set.
    void apply(const preference_key& key, const preference_value& value);

    // While a batch is open, writes are collected and stored together, once,
    // when it closes; false when the store refused them (they are then in
    // its memory only), with the reason in *failure when given.
    void begin_batch();
    bool end_batch(std::string* failure = nullptr);

private:
    control_state& at(settings_control c) { return states_[static_cast<std::size_t>(c)]; }
    void write(const char* key, const preference_value& value);
    void set_field(settings_control c);
    void apply_enabling();
    void commit_sequence_start(int value);
    void commit_sequence_increment(int value);
    void load_save_to_rows(int location);
    void notify()
    {
        if (listener_)
            listener_();
    }

    settings_targets t_;
    std::array<control_state, settings_control_count> states_{};
    std::function<void()> listener_;
    bool batching_ = false;
    std::vector<std::pair<std::string, preference_value>> pending_;
};

} // namespace kv::app
