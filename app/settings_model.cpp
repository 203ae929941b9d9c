/*
 * Keeps the settings panel's state without its widgets and routes every change, from the panel or
 * the console, through the same handlers. The control table is built from the KV_SETTINGS_CONTROLS
 * rows, and its order and key types are checked at compile time. Each handler updates the
 * control's state, writes its preference key, sets the cached field in the options, naming or
 * save-to record, reapplies the enabling rules and notifies the listener. Writes go straight to
 * the store unless a batch is open between begin_batch() and end_batch(). The console functions at
 * the end parse KEY=VALUE text and apply it through a scratch model in a single batched write.
 */
#include "app/settings_model.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <type_traits>

#include "platform/appkit/file_names.h"
#include "platform/sysinfo/sysinfo.h"

namespace kv::app {

namespace {

using C = settings_control;
using K = control_kind;
using G = preference_group;
using P = control_place;
using O = OstranaConversionOptionsObject;
using N = output_naming_settings;
using S = save_to_settings;

// The primary template is declared but never defined, so only a pointer to a data member can
// match, through the specialisation below.
template <class T>
struct member_of;
// Takes the record type from a member pointer: for &output_naming_settings::mSequenceStart,
// `record` is output_naming_settings.
template <class Record, class Field>
struct member_of<Field Record::*> {
    using record = Record;
};

// The accessor of one cached field, in whichever of the three records it is.
template <auto Member>
field_ref access_field(const settings_targets& t)
{
    using R = typename member_of<decltype(Member)>::record;
    // Any record that is neither the options nor the naming record is taken to be the save-to
    // record.
    R* record = nullptr;
    if constexpr (std::is_same_v<R, O>)
        record = t.options;
    else if constexpr (std::is_same_v<R, N>)
        record = t.naming;
    else
        record = t.save_to;
    // The result must convert to field_ref, so only int, bool and wxString members fit into a row.
    return &(record->*Member);
}
// Turns a member pointer into a plain function pointer that a constexpr table row can hold.
template <auto Member>
constexpr field_accessor field_of = &access_field<Member>;

// Each row names its control once, and that name gives both the enumerator and the outlet string;
// the row's other designated initialisers pass through unchanged.
#define KV_SETTINGS_CONTROL_ROW(name, ...) settings_control_info{.control = C::name, .outlet = #name, __VA_ARGS__},
constexpr std::array<settings_control_info, settings_control_count> control_table = {
    {KV_SETTINGS_CONTROLS(KV_SETTINGS_CONTROL_ROW)}};
#undef KV_SETTINGS_CONTROL_ROW

// control_info() indexes the table by enumerator value, so row i must describe control i.
constexpr bool table_in_enum_order()
{
    for (std::size_t i = 0; i < control_table.size(); ++i)
        if (static_cast<std::size_t>(control_table[i].control) != i)
            return false;
    return true;
}
static_assert(table_in_enum_order(), "the control table follows the order of settings_control");

// The type a control's kind stores: checkboxes a boolean, text and path
// fields text, every other control with a key a whole number.
constexpr preference_type stored_type(control_kind kind)
{
    // A rows control or a pop-up stores an integer, the row index, tag or item index.
    switch (kind) {
    case K::checkbox:
        return preference_type::boolean;
    case K::text:
    case K::path:
        return preference_type::string;
    default:
        return preference_type::integer;
    }
}

// Checks every row at compile time, so a key whose default has the wrong type fails the build
// instead of misreading the store.
constexpr bool keys_match_their_controls()
{
    for (const settings_control_info& info : control_table) {
        // A row without a key must not register a default.
        if (!info.key) {
            if (info.initial.registered)
                return false;
        } else if (!info.initial.registered || info.initial.type != stored_type(info.kind)) {
            return false;
        }
    }
    return true;
}
static_assert(keys_match_their_controls(),
              "a row with a key gives the registered default of the type its control stores; one without gives none");

// Rows without an accessor, such as the compression pop-up, give std::monostate, which every
// caller treats as "no field".
field_ref field_of_control(C c, const settings_targets& t)
{
    const field_accessor field = control_info(c).field;
    return field ? field(t) : field_ref{};
}

// Null when the control has no field or its field has another type, so a handler sets only a field
// of the type it expects.
template <class T>
T* field_as(C c, const settings_targets& t)
{
    const field_ref f = field_of_control(c, t);
    T* const* p = std::get_if<T*>(&f);
    return p ? *p : nullptr;
}

// A change to any control in the naming group alters the example file name.
bool refreshes_example(C c)
{
    return control_info(c).group == G::naming;
}

wxString decimal(int v)
{
    return wxString::Format("%d", v);
}

} // namespace

// The table is constexpr and lives for the whole program, so the reference stays valid.
const std::array<settings_control_info, settings_control_count>& settings_controls()
{
    return control_table;
}

// c must be a declared enumerator, because the index is not checked against the table size.
const settings_control_info& control_info(settings_control c)
{
    return control_table[static_cast<std::size_t>(c)];
}

// A linear scan that skips keyless rows and returns the first row with the key.
const settings_control_info* control_for_key(std::string_view key)
{
    for (const settings_control_info& info : control_table)
        if (info.key && key == info.key)
            return &info;
    return nullptr;
}

// For example, " -12ab" skips the blank, reads the minus sign, takes the digits 12, stops at 'a'
// and gives -12. "abc" and "" give 0.
int number_field_value(const wxString& text)
{
    const std::string s = text.utf8_string();
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    int64_t v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        v = std::min<int64_t>(v * 10 + (s[i] - '0'), int64_t{INT_MAX} + 1);
    if (negative)
        v = -v;
    // "99999999999" caps at 2147483648 and is clamped here to INT_MAX.
    return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX));
}

// The three records are required, but the preferences store may be null; without it nothing is
// loaded or written.
settings_model::settings_model(settings_targets targets) : t_(std::move(targets))
{
    if (!t_.options || !t_.naming || !t_.save_to)
        throw std::invalid_argument("settings_model needs the three settings records");
}

// Inside a batch, writes queue in call order; without a store they are dropped.
void settings_model::write(const char* key, const preference_value& value)
{
    if (batching_)
        pending_.emplace_back(key, value);
    else if (t_.preferences)
        t_.preferences->set(key, value);
}

// Clearing the queue discards anything left over from a batch that was never ended.
void settings_model::begin_batch()
{
    batching_ = true;
    pending_.clear();
}

// The batch closes even if the store fails. An empty queue counts as success, even with no store;
// a non-empty queue with no store returns false and leaves *failure untouched.
bool settings_model::end_batch(std::string* failure)
{
    batching_ = false;
    std::vector<std::pair<std::string, preference_value>> values;
    values.swap(pending_);
    return values.empty() || (t_.preferences && t_.preferences->set_all(values, failure));
}

// Reads the states, so it must run after they are set. Save-to row 1 enables the subfolder name;
// row 2 enables the folder path, its button and the preserve checkbox; row 0 enables none of
// these.
void settings_model::apply_enabling()
{
    auto on = [this](C c) { return state(c).value == 1; };
    at(C::makeText).enabled = on(C::overwriteMakeCheckbox);
    at(C::modelText).enabled = on(C::overwriteModelCheckbox);
    at(C::xmpKeywordsText).enabled = on(C::xmpKeywordsCheckbox);
    at(C::openWithAppPathText).enabled = on(C::openWithEnabledCheckbox);
    at(C::selectOpenWithAppButton).enabled = on(C::openWithEnabledCheckbox);

    const int row = state(C::saveToLocationMatrix).value;
    at(C::saveToSubfolderNameText).enabled = row == 1;
    at(C::saveToFolderPathText).enabled = row == 2;
    at(C::selectSaveToFolderButton).enabled = row == 2;
    at(C::preserveSubfoldersCheckbox).enabled = row == 2;
}

void settings_model::updateFileNameExampleText()
{
    // Without the counter callback, the example uses the cached sequence start.
    const int number = t_.current_sequence_number ? t_.current_sequence_number() : t_.naming->mSequenceStart;
    const calendar_time now = t_.now ? t_.now() : local_calendar_time_now();
    at(C::fileNameExampleText).text = ::updateFileNameExampleText(*t_.naming, number, *t_.options, now);
    // This overwrites the start field with the counter's number, so after each refresh the field
    // shows the number that will actually be used.
    at(C::sequenceStartText).text = decimal(number);
    notify();
}

void settings_model::setupOptionsPanel()
{
    // Without a store, the fields and states keep whatever they held.
    if (!t_.preferences)
        return;
    preferences_store& store = *t_.preferences;
    OstranaConversionOptionsObject& o = *t_.options;
    output_naming_settings& n = *t_.naming;
    save_to_settings& s = *t_.save_to;

    load_preferences(store, o, n, s);
    // The job queue learns the loaded increment before the controls are filled.
    if (t_.sequence_increment_changed)
        t_.sequence_increment_changed(n.mSequenceIncrement);

    // Pop-ups, checkboxes and the rows show a number; text, number and path
    // fields a text (the number fields the stored numbers, unchecked).
    for (const settings_control_info& info : control_table) {
        // Clears any refusal left from earlier typing, so a reload never shows a stale reason.
        control_state& st = at(info.control);
        st.refused.clear();
        const field_ref f = field_of_control(info.control, t_);
        if (int* const* i = std::get_if<int*>(&f)) {
            // Sequence fields are number fields, so their int is shown as text rather than as a
            // value.
            if (info.kind == K::sequence)
                st.text = decimal(**i);
            else
                st.value = **i;
        } else if (bool* const* b = std::get_if<bool*>(&f)) {
            st.value = **b ? 1 : 0;
        } else if (wxString* const* w = std::get_if<wxString*>(&f)) {
            st.text = **w;
        }
    }
    // The compression menu selects by tag; the older keys may leave the
    // selection as it was.
    const compression_choice compression = stored_compression(store);
    // Tag 0 would select no item, so in that case the popup value is left as it was.
    if (compression.selected_tag != 0)
        at(C::compressionPopup).value = compression.selected_tag;
    // Runs after the field loop so an out-of-range location shows as row 0.
    load_save_to_rows(s.mSaveToLocation);

    apply_enabling();
    updateFileNameExampleText();
}

// Only 1 and 2 are rows; for example, location 5 shows as 0.
void settings_model::load_save_to_rows(int location)
{
    at(C::saveToLocationMatrix).value = (location == 1 || location == 2) ? location : 0;
}

void settings_model::choose(settings_control c, int value)
{
    const settings_control_info& info = control_info(c);
    // Calls for any non-pop-up control are ignored; the value is stored as given.
    if (info.kind != K::popup_index && info.kind != K::popup_tag)
        return;
    at(c).value = value;
    write(info.key, int64_t{value});
    // One tag sets two option fields, which is why this row has no single accessor.
    if (c == C::compressionPopup) {
        const compression_choice pair = compression_for_tag(value);
        t_.options->mBitsPerSample = pair.bits_per_sample;
        t_.options->mCompressionType = pair.compression_type;
    } else if (int* f = field_as<int>(c, t_)) {
        *f = value;
    }
    if (refreshes_example(c))
        updateFileNameExampleText();
    else
        notify();
}

// A state of 2 (mixed) is stored as false, like 0.
void settings_model::set_state(settings_control c, int state)
{
    const settings_control_info& info = control_info(c);
    if (info.kind != K::checkbox)
        return;
    // A mixed state counts as off.
    const bool on = state == 1;
    at(c).value = on ? 1 : 0;
    write(info.key, on);
    if (bool* f = field_as<bool>(c, t_))
        *f = on;
    // The options record keeps its own copy of the open-with flag, outside the checkbox's field.
    if (c == C::openWithEnabledCheckbox)
        t_.options->mOpenWithApp = on;
    apply_enabling();
    notify();
}

// When the job queue takes the start, it stores the start itself, so the key is written here only
// without that callback.
void settings_model::commit_sequence_start(int value)
{
    t_.naming->mSequenceStart = value;
    if (t_.sequence_start_changed)
        t_.sequence_start_changed(value);
    else
        write("fileNameOptions_sequenceStart", int64_t{value});
}

// Unlike the start, the increment is always written and then also handed to the job queue.
void settings_model::commit_sequence_increment(int value)
{
    t_.naming->mSequenceIncrement = value;
    write("fileNameOptions_sequenceIncrement", int64_t{value});
    if (t_.sequence_increment_changed)
        t_.sequence_increment_changed(value);
}

void settings_model::checkKeyDown(settings_control c, const wxString& text)
{
    const settings_control_info& info = control_info(c);
    if (info.kind == K::text) {
        const std::string value = text.utf8_string();
        // Assumes every text control's key is registered, because the lookup result is
        // dereferenced unchecked.
        const std::string refused = preference_value_problem(*find_preference_key(info.key), value);
        at(c).text = text;
        at(c).refused = wxString::FromUTF8(refused);
        // Refused text stays visible in the field, but neither the store nor the field receives
        // it.
        if (refused.empty()) {
            write(info.key, value);
            if (wxString* f = field_as<wxString>(c, t_))
                *f = text;
        }
    } else if (info.kind == K::sequence) {
        wxString sign = text;
        sign.Trim(false);
        // A lone sign after leading blanks is a number still being typed; the method returns
        // before storing anything or refreshing the example.
        if (sign == "-" || sign == "+") {
            at(c).text = text;
            notify();
            return;
        }
        // A start below 0 is 0, an increment below 1 is 1; the field then
        // shows the number in force, so it never disagrees with the name.
        const bool start = c == C::sequenceStartText;
        // "-5" in the start field gives 0, and "0" or "abc" in the increment field gives 1.
        const int value = std::max(number_field_value(text), start ? 0 : 1);
        at(c).text = decimal(value);
        if (start)
            commit_sequence_start(value);
        else
            commit_sequence_increment(value);
    }
    // For the start field, this refresh may again replace the text with the counter's number.
    updateFileNameExampleText();
}

void settings_model::OnSelectSaveToFolder(int row)
{
    // Any row other than 1 or 2 is stored as location 0.
    const int location = (row == 1 || row == 2) ? row : 0;
    load_save_to_rows(location);
    t_.save_to->mSaveToLocation = location;
    write("saveToOptions_saveToLocation", int64_t{location});
    apply_enabling();
    notify();
}

// Unlike the application path, the folder path is stored without a check.
void settings_model::folder_chosen(const wxString& path)
{
    at(C::saveToFolderPathText).text = path;
    t_.save_to->mSaveToFolderPath = path;
    write("saveToOptions_folderPath", path.utf8_string());
    notify();
}

void settings_model::application_chosen(const wxString& path)
{
    // What the chooser returned is held to the check --set makes: a folder
    // or a file the user may not run is refused, and the field goes on
    // showing the application in use, with the reason under it.
    const std::string refused =
        preference_value_problem(*find_preference_key("saveToOptions_openWithAppPath"), path.utf8_string());
    // Set before the check so that an accepted path clears any earlier reason.
    at(C::openWithAppPathText).refused = wxString::FromUTF8(refused);
    if (!refused.empty()) {
        notify();
        return;
    }
    at(C::openWithAppPathText).text = path;
    t_.save_to->mOpenWithAppPath = path;
    // Both records keep the application path, and both must agree.
    t_.options->mOpenWithAppPath = path;
    write("saveToOptions_openWithAppPath", path.utf8_string());
    notify();
}

void settings_model::reset(preference_group group)
{
    if (!t_.preferences)
        return;
    for (const preference_key& key : preference_keys()) {
        // With none, every key that belongs to some group is removed, and keys outside all groups
        // are kept.
        const bool in_group = group == G::none ? key.group != G::none : key.group == group;
        if (in_group)
            t_.preferences->remove(key.name);
    }
    // Reloading restores the registered defaults into the fields and states.
    setupOptionsPanel();
}

int settings_model::selected_tab() const
{
    const preference_key& key = *find_preference_key("settingsTabViewItem");
    // Without a store, or when the stored value is not taken, the registered default is used.
    if (!t_.preferences || !stored_value_not_taken(*t_.preferences, key).empty())
        return static_cast<int>(key.initial.number);
    return static_cast<int>(t_.preferences->integer(key.name));
}

void settings_model::tab_selected(int index)
{
    write("settingsTabViewItem", int64_t{index});
}

bool settings_model::panel_showing() const
{
    // Without a store, the panel counts as showing.
    if (!t_.preferences)
        return true;
    return t_.preferences->boolean("settingsTabViewShowing");
}

void settings_model::set_panel_showing(bool showing)
{
    write("settingsTabViewShowing", showing);
}

menu_toggle settings_model::ReduceProcessorUseEvt(bool state_on)
{
    menu_toggle r;
    // The item flips, so the new state is the opposite of the state before the click.
    r.state = !state_on;
    write("reduceProcessorUse", r.state);
    // Takes effect at once through the shared flag; only switching it on brings a note.
    sysinfo::g_reduce_processor_use.store(r.state);
    if (r.state) {
        r.has_note = true;
        r.note = {appkit::alert_style::informational,
                  "Reduce Processor Utilization",
                  "This option will slow processing times significantly, but will allow your system to remain more "
                  "responsive while running large batch jobs which may take a long time to complete. After completing "
                  "work in other software you can switch this option off to return to full speed operation.",
                  {"OK"}};
    }
    return r;
}

menu_toggle settings_model::BatchOneByOneEvt(bool state_on)
{
    menu_toggle r;
    r.state = !state_on;
    // Only stored here; a note comes for either direction.
    write("batchImagesOneByOne", r.state);
    r.has_note = true;
    const wxString relaunch =
        "Changing this option requires a quit and relaunch of the application to take effect.\n\n";
    if (r.state)
        r.note = {appkit::alert_style::informational,
                  "Batch Images One by One",
                  relaunch + "This option may slow processing times, but should allow your system to remain more "
                             "responsive while processing multiple images, especially for disk access. With this "
                             "option enabled images will be processed singly, one after another, rather than having "
                             "multiple images process simultaneously across available processor cores. Each image "
                             "will still take full advantage of multiple cores for processing, but multiple images "
                             "will no longer be loaded or saved asynchronously.",
                  {"OK"}};
    else
        r.note = {appkit::alert_style::informational,
                  "Batch Images Across All Processors",
                  relaunch + "Multiple images will now be loaded and saved asynchronously.",
                  {"OK"}};
    return r;
}

void settings_model::apply(const preference_key& key, const preference_value& value)
{
    const settings_control_info* info = control_for_key(key.name);
    if (!info) {
        // The open panels' folder is stored as the window stores it, a file
        // URL ending in "/", whichever form it was given in.
        const std::string* folder = std::get_if<std::string>(&value);
        if (key.initial.type == preference_type::url && folder && !folder->empty())
            write(key.name, open_panel_folder_value(open_panel_folder(*folder)));
        else
            write(key.name, value);
        return;
    }
    auto number = [&]() -> int {
        // Clamped so an out-of-range integer such as 3000000000 becomes INT_MAX rather than
        // wrapping.
        if (const int64_t* i = std::get_if<int64_t>(&value))
            return static_cast<int>(std::clamp<int64_t>(*i, INT_MIN, INT_MAX));
        if (const bool* b = std::get_if<bool>(&value))
            return *b ? 1 : 0;
        // A string given for a numeric control reads as 0.
        return 0;
    };
    auto text = [&]() -> wxString {
        if (const std::string* s = std::get_if<std::string>(&value))
            return wxString::FromUTF8(*s);
        return decimal(number());
    };
    switch (info->kind) {
    case K::popup_index:
    case K::popup_tag:
        choose(info->control, number());
        break;
    case K::checkbox:
        // Any non-zero number turns the checkbox on.
        set_state(info->control, number() != 0 ? 1 : 0);
        break;
    case K::text:
    case K::sequence:
        checkKeyDown(info->control, text());
        break;
    case K::rows:
        OnSelectSaveToFolder(number());
        break;
    case K::path:
        // The folder path goes to folder_chosen; any other path control is treated as the
        // application path.
        if (info->control == C::saveToFolderPathText)
            folder_chosen(text());
        else
            application_chosen(text());
        break;
    // Buttons and labels have no value to set.
    case K::button:
    case K::label:
        break;
    }
}

} // namespace kv::app

namespace {

std::string parse_assignment(std::string_view assignment, const preference_key** key, preference_value* value)
{
    // Splits at the first '=', so "a=b=c" sets key "a" to "b=c".
    const std::size_t eq = assignment.find('=');
    if (eq == std::string_view::npos)
        return "expected KEY=VALUE, not \"" + std::string(assignment) + "\"";
    return parse_preference_text(assignment.substr(0, eq), assignment.substr(eq + 1), key, value);
}

// Sets parsed keys through the panel's handlers, all in one write. The
// handlers' cached fields are scratch here: the application loads its own
// from the store when it starts. Empty when they were written, else what
// kept them from the file (they are in the store's memory all the same),
// with its reason in *not_written.
std::string store_through_handlers(preferences_store& store,
                                   const std::vector<std::pair<const preference_key*, preference_value>>& values,
                                   std::string* not_written)
{
    OstranaConversionOptionsObject options;
    output_naming_settings naming;
    save_to_settings save_to;
    // There are no job-queue callbacks, so the start is written to its key; a default
    // calendar_time gives the example a fixed time.
    kv::app::settings_model model({&store, &options, &naming, &save_to, {}, {}, {}, [] { return calendar_time{}; }});
    // The batch makes all the handlers' writes one set_all call.
    model.begin_batch();
    for (const auto& [key, value] : values)
        model.apply(*key, value);
    std::string reason;
    if (model.end_batch(&reason))
        return std::string();
    if (not_written)
        *not_written = reason;
    // Without a file path, the values exist only in the store's memory.
    if (store.path().empty())
        return "there is no preferences file to keep the values in (" + reason + ")";
    return "could not write the preferences file " + kv::appkit::printable_file_name(store.path()) + " (" + reason +
           ")";
}

} // namespace

std::string set_preference_from_text(preferences_store& store, std::string_view name, std::string_view text)
{
    const preference_key* key = nullptr;
    preference_value value;
    std::string error = parse_preference_text(name, text, &key, &value);
    if (!error.empty())
        return error;
    // A single parsed key goes through the same batched handlers as a list.
    return store_through_handlers(store, {{key, value}}, nullptr);
}

std::string set_preference_assignments(preferences_store& store, const std::vector<std::string>& assignments,
                                       std::size_t* failed, std::string* not_written)
{
    std::vector<std::pair<const preference_key*, preference_value>> values;
    // Every assignment is parsed before any is applied, so a bad one stores nothing and *failed
    // gives its index.
    for (std::size_t i = 0; i < assignments.size(); ++i) {
        const preference_key* key = nullptr;
        preference_value value;
        std::string error = parse_assignment(assignments[i], &key, &value);
        if (!error.empty()) {
            if (failed)
                *failed = i;
            return error;
        }
        values.emplace_back(key, value);
    }
    // On success, *failed is the list's size, past the last index.
    if (failed)
        *failed = assignments.size();
    // An empty list writes nothing and succeeds.
    return values.empty() ? std::string() : store_through_handlers(store, values, not_written);
}

std::string set_preference_assignment(preferences_store& store, std::string_view assignment)
{
    // The std::string copy is needed because the list holds owned strings.
    return set_preference_assignments(store, {std::string(assignment)});
}
