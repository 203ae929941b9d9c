// The preference keys of the application and their loading.
//
// Every user setting is one flat key in the preferences store. The key table
// gives each key's kind, registered default and group (the groups are what
// the settings panel's reset buttons clear). Loading copies every conversion
// key into the current conversion options and the naming and save-to
// settings; jobs then take their own copy of the options, never the keys.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <wx/string.h>

#include "app/output_naming.h"
#include "app/settings_controls.h"
#include "jobs/conversion_options.h"
#include "platform/appkit/preferences_store.h"

enum class preference_type { integer, boolean, string, url };
enum class preference_group { raw, dng, naming, save_to, none };

// A key's type and registered default, as its row gives them.
struct preference_default {
    preference_type type = preference_type::integer;
    bool registered = false;    // false only for the URL key, which has no default
    int64_t number = 0;         // integer and boolean keys
    const char* text = nullptr; // string keys
};
constexpr preference_default int_default(int64_t value)
{
    return {preference_type::integer, true, value, nullptr};
}
constexpr preference_default bool_default(bool value)
{
    return {preference_type::boolean, true, value ? 1 : 0, nullptr};
}
constexpr preference_default text_default(const char* value)
{
    return {preference_type::string, true, 0, value};
}
constexpr preference_default url_without_default()
{
    return {preference_type::url, false, 0, nullptr};
}

struct preference_key {
    const char* name;
    preference_group group;
    preference_default initial;
    // The values an integer key takes besides its default, when it takes
    // only these (a pop-up's items, the save-to rows, the tabs); empty when
    // it takes any value of its type.
    std::span<const kv::app::control_item> items = {};
};

// Every key of the store: the keys of the settings panel's rows
// (app/settings_controls.h), then the keys no control writes.
std::span<const preference_key> preference_keys();

// Whether an integer key takes `value`: its default or one of its items'
// values, or anything when it has no items.
bool preference_takes(const preference_key& key, int64_t value);
// The values it takes, for a message: 0 "Default", 1 "Off" or 2 "Low" (its
// default first, as "(the default)", when no item stores it).
std::string taken_values_text(const preference_key& key);

// nullptr for a name that is not in the table.
const preference_key* find_preference_key(std::string_view name);

// The registered defaults of the registered keys (all but the URL key), and
// their registration with a store (in memory only; nothing is written).
std::map<std::string, preference_value> registered_preference_defaults();
void register_preference_defaults(preferences_store& store);

// Save-to state of the application (the open-with pair is also in the options).
struct save_to_settings {
    int mSaveToLocation = 0; // 0 the input's folder, 1 a subfolder of it, 2 a chosen folder
    wxString mSaveToSubfolderName = wxString("OstranaExports");
    wxString mSaveToFolderPath;
    bool mPreserveSubfolders = false;
    bool mOpenWithApp = false;
    wxString mOpenWithAppPath;
};

// The output bit depth and compression of a compression-menu tag, or of the
// older bit-depth and compression keys. selected_tag is the menu item to
// select, 0 when the selection stays as it is.
struct compression_choice {
    int bits_per_sample;
    int compression_type;
    int selected_tag;
};
compression_choice compression_for_tag(int tag);
compression_choice migrate_compression(int bit_depth, int compression_type);
// From the store: the tag decides unless it is 0, when the older keys do (a
// tag the menu does not offer is read as 0, the key's default).
// Nothing is written back, so the migration repeats at every load.
compression_choice stored_compression(const preferences_store& store);

// Loads every conversion key into the cached settings: each row's key into
// its cached field (a stored value that its pop-up does not offer as the
// key's default), the compression pair, the options record's copy of the
// open-with pair, and the date format in force (built from the date order and
// separator).
void load_preferences(const preferences_store& store, OstranaConversionOptionsObject& options,
                      output_naming_settings& naming, save_to_settings& save_to);

// The output sequence counter ("fileNameOptions_sequenceStart") is shared
// with every other process using the store. The next number as the file holds
// it now, held to the int range:
int stored_sequence_start(const preferences_store& store);
// Takes one number for a job: under the store's file lock, the number stored
// now is this job's and the stored one moves on by `increment` (held to the
// int range), so no two processes take the same number and the counter never
// goes back.
int take_sequence_number(preferences_store& store, int increment);
// Makes `start` the next number (the user's typed start); false when the
// file could not be written (the value is then in the store's memory only).
bool store_sequence_start(preferences_store& store, int start);

// What keeps a value of the key's type from being stored, as --set and the
// settings panel's fields refuse it; empty when nothing does. A key with
// items takes only their values (and its registered default), a subfolder
// name one folder name, the save-to folder a full path or nothing, an
// open-with application the full path of a program the user may run
// (appkit::is_executable_file) or nothing, the open panels' folder a full
// path or a file URL of one (open_panel_folder) or nothing.
std::string preference_value_problem(const preference_key& key, const preference_value& value);

// The folder that a value of "lastOpenedImageDirectory" names: the window
// stores a file URL ending in "/" (file:///x/shoot/), and a full path
// (/x/shoot) is read as that folder too, whole, with or without its last
// "/". Empty for an empty value and for anything else (a relative path, a
// URL of another kind).
wxString open_panel_folder(std::string_view stored);
// The value stored for `folder` (a full path): its file URL ending in "/",
// as the window stores the folder its open panel ended in.
std::string open_panel_folder_value(const wxString& folder);

// Reads one key's value from text, as given on a command line, without
// storing it: integers in decimal within the int range; booleans as
// parse_preference_on_off reads them (1/0, yes/no, true/false, on/off in any
// case); strings as they are (UTF-8); then the value must
// pass preference_value_problem. Returns an empty string with *found and
// *value filled, else a message saying what was wrong.
std::string parse_preference_text(std::string_view key, std::string_view text, const preference_key** found,
                                  preference_value* value);

// Why a value the file holds for `key` is not read (a file edited by hand):
// one the store does not read as the key's kind (preferences_store::
// value_not_read: b:2, i:1.5, text that is no whole number for a number),
// an integer its key does not take (the older compression pair excepted,
// which the migration reads whatever it holds), a save-to folder or an
// open-panel folder that is not a full path. Loading reads such a value as
// the key's default, and the file keeps it. Empty when the value is read as
// it stands, and when the file holds none. The subfolder name and the
// open-with application are judged where they are used, whose alert or log
// line says why.
std::string stored_value_not_taken(const preferences_store& store, const preference_key& key);

// The stored values that loading reads as their key's default (above): one
// line each, saying so, for the log.
std::vector<std::string> stored_values_not_offered(const preferences_store& store);

// The command line's setters (defined with the settings panel's handlers in
// app/settings_model.cpp, which they go through, so a key is normalised as the
// panel would: a sequence increment below 1 is stored as 1, a start below 0
// as 0). Each returns an empty string on success, else what was wrong.
std::string set_preference_from_text(preferences_store& store, std::string_view key, std::string_view text);
// The same for "KEY=VALUE".
std::string set_preference_assignment(preferences_store& store, std::string_view assignment);
// Every KEY=VALUE is read first; only when all are good are they stored,
// together (one write of the file). Otherwise nothing is stored and the
// error of the first bad one is returned (its index in *failed). Good values
// that the file cannot take stay in the store's memory; the message then
// says why ("could not write the preferences file F (Permission denied)"),
// *failed is the number of assignments and *not_written takes the reason.
std::string set_preference_assignments(preferences_store& store, const std::vector<std::string>& assignments,
                                       std::size_t* failed = nullptr, std::string* not_written = nullptr);
