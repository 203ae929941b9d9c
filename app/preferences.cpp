/*
 * Builds the table of preference keys from the settings panel's controls plus the rows no control
 * writes. It also answers questions about that table: which values a key takes, why a stored value
 * is not read, and how command-line text becomes a value. Loading walks the same control list and
 * reads each key into the field its row names. When stored_value_not_taken objects to a stored
 * value, loading reads the key's default instead. The compression pair comes from one menu tag, or
 * from the two older keys when that tag is 0. The sequence counter is read and advanced inside one
 * store exchange.
 */
#include "app/preferences.h"

#include "app/settings_model.h"
#include "platform/appkit/file_names.h"
#include "platform/appkit/process_start.h"

#include <algorithm>
#include <climits>
#include <variant>
#include <vector>

#include <wx/filename.h>
#include <wx/filesys.h>

namespace {

// The counter's name is shared by the reading, taking and storing helpers below, so all three
// touch the same key.
constexpr const char* sequence_start_key = "fileNameOptions_sequenceStart";

// Read an integer key as an int; stored values come from a file and may be
// anything, so out-of-range values are held to the int range.
int int_range(int64_t v)
{
    // A value outside int saturates instead of wrapping: 5000000000 reads as 2147483647, and
    // -5000000000 reads as INT_MIN.
    return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX));
}
int stored_int(const preferences_store& store, const char* key)
{
    // Reads whatever the store holds, without the not-taken check that offered_or_default applies.
    return int_range(store.integer(key));
}

wxString stored_text(const preferences_store& store, const char* key)
{
    return wxString::FromUTF8(store.string(key));
}

// Whether loading reads the key's stored value (or its registered default,
// when none is stored) as it stands; otherwise it reads the key's default
// (stored_value_not_taken).
bool read_as_stored(const preferences_store& store, const char* key)
{
    // Dereferences the lookup unchecked, so `key` must be in the table; callers pass a control's
    // key, and preference_keys adds every control that has one.
    return stored_value_not_taken(store, *find_preference_key(key)).empty();
}
// An integer control's value as loading reads it.
int64_t offered_or_default(const preferences_store& store, const kv::app::settings_control_info& info)
{
    // A pop-up key storing 7, when its items are tagged 0 to 2, is not taken, so loading reads
    // info.initial.number instead of 7.
    return read_as_stored(store, info.key) ? store.integer(info.key) : info.initial.number;
}

// The kinds of control whose items are the only values their key takes (a
// text field's items are choices it offers besides any text).
bool items_are_the_values(kv::app::control_kind kind)
{
    using K = kv::app::control_kind;
    // Only these kinds copy their items into the key row, so preference_takes restricts only them;
    // other controls get an empty span and take any value.
    return kind == K::popup_index || kind == K::popup_tag || kind == K::rows;
}

// The older compression pair is read by the migration, which gives every
// value a meaning, so a stored value is never read as the default.
bool read_by_the_migration(std::string_view name)
{
    // stored_value_not_taken skips the takes-check for these two names, since migrate_compression
    // maps every bit depth, unknown ones through its default branch.
    return name == "dngOptions_bitDepth" || name == "dngOptions_compressionType";
}

bool is_full_path(std::string_view text)
{
    // A full path is only one starting with "/": "x/y" and "~/x" are not.
    return !text.empty() && text.front() == '/';
}

// preference_value_problem refuses a relative path for this key, and stored_value_not_taken
// reports one already stored; both accept empty.
constexpr const char* save_to_folder_key = "saveToOptions_folderPath";

// What loading reads in place of a stored value it does not take: the
// key's default, as the log names it, or nothing for the open panels'
// folder, which has none.
std::string read_instead(const preference_key& key)
{
    // The message depends on the default's type. A number prints as "the default, 0, is used
    // instead", and a string prints quoted or as "empty". URL keys have no registered default, so
    // they reach "it is not used".
    switch (key.initial.type) {
    case preference_type::integer:
    case preference_type::boolean:
        return "the default, " + std::to_string(key.initial.number) + ", is used instead";
    case preference_type::string:
        return "the default, " +
               (key.initial.text && *key.initial.text ? "\"" + std::string(key.initial.text) + "\"" : "empty") +
               ", is used instead";
    case preference_type::url:
        break;
    }
    return "it is not used";
}

// Why the store reads a value the file holds as the key's default (a line
// that does not parse, or a value its kind cannot read).
const char* not_of_the_keys_kind(preference_type type)
{
    // String and URL keys share the final phrase.
    switch (type) {
    case preference_type::integer:
        return "is not a whole number";
    case preference_type::boolean:
        return "is not on or off (1 or 0, yes or no, true or false, on or off)";
    case preference_type::string:
    case preference_type::url:
        break;
    }
    return "cannot be read as text";
}

} // namespace

std::span<const preference_key> preference_keys()
{
    // Built once, on first call, as a function-local static, so pointers from find_preference_key
    // stay valid for the rest of the program. Control rows come first, then the macro's rows.
    static const std::vector<preference_key> keys = [] {
        using G = preference_group;
        std::vector<preference_key> all;
        for (const kv::app::settings_control_info& info : kv::app::settings_controls())
            if (info.key)
                all.push_back(
                    {info.key, info.group, info.initial,
                     items_are_the_values(info.kind) ? info.items : std::span<const kv::app::control_item>{}});
        using namespace kv::app;
// KV_SETTINGS_KEYS_WITHOUT_CONTROL invokes this once per row with its four fields, appending each
// row as a key. It is undefined right after use.
#define KV_KEY_WITHOUT_CONTROL(name, group, initial, values) all.push_back({name, group, initial, values});
        KV_SETTINGS_KEYS_WITHOUT_CONTROL(KV_KEY_WITHOUT_CONTROL)
#undef KV_KEY_WITHOUT_CONTROL
        return all;
    }();
    return keys;
}

const preference_key* find_preference_key(std::string_view name)
{
    // A linear scan that returns the first row whose name matches.
    for (const preference_key& key : preference_keys())
        if (name == key.name)
            return &key;
    return nullptr;
}

bool preference_takes(const preference_key& key, int64_t value)
{
    // The registered default is taken even when no item stores it: items tagged 1 and 2 with
    // default 0 take 0, 1 and 2. The URL key's unregistered default gets no such pass.
    if (key.items.empty() || (key.initial.registered && value == key.initial.number))
        return true;
    return std::any_of(key.items.begin(), key.items.end(),
                       [value](const kv::app::control_item& item) { return item.tag == value; });
}

std::string taken_values_text(const preference_key& key)
{
    std::vector<std::string> values;
    // A default that some item already stores is listed once, under that item's title. Otherwise
    // the default leads, as in: 0 (the default), 1 "Off" or 2 "Low".
    const bool default_is_item =
        std::any_of(key.items.begin(), key.items.end(),
                    [&](const kv::app::control_item& item) { return item.tag == key.initial.number; });
    if (!default_is_item)
        values.push_back(std::to_string(key.initial.number) + " (the default)");
    for (const kv::app::control_item& item : key.items)
        values.push_back(std::to_string(item.tag) + " \"" + item.title + "\"");
    std::string text;
    // Joins the values with ", " and puts " or " before the last one: three values give "a, b or
    // c", and one gives "a" alone.
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0)
            text += i + 1 == values.size() ? " or " : ", ";
        text += values[i];
    }
    return text;
}

std::map<std::string, preference_value> registered_preference_defaults()
{
    std::map<std::string, preference_value> defaults;
    for (const preference_key& key : preference_keys()) {
        // Unregistered keys (the URL key) get no entry, so the store holds no default for them.
        if (!key.initial.registered)
            continue;
        switch (key.initial.type) {
        case preference_type::integer:
            defaults[key.name] = key.initial.number;
            break;
        case preference_type::boolean:
            // The table keeps booleans as 0 or 1; converting here makes the store see a boolean.
            defaults[key.name] = key.initial.number != 0;
            break;
        case preference_type::string:
        case preference_type::url:
            // A null text default registers as the empty string.
            defaults[key.name] = std::string(key.initial.text ? key.initial.text : "");
            break;
        }
    }
    return defaults;
}

void register_preference_defaults(preferences_store& store)
{
    store.register_defaults(registered_preference_defaults());
}

compression_choice compression_for_tag(int tag)
{
    // Each case gives bits_per_sample, compression_type and the tag itself as selected_tag. Any
    // tag not listed falls to the tag-80 entry.
    switch (tag) {
    case 25:
        return {8, 4, 25};
    case 50:
        return {8, 3, 50};
    case 60:
        return {8, 1, 60};
    case 70:
        return {10, 1, 70};
    case 80:
        return {0, 1, 80};
    case 90:
        return {16, 1, 90};
    case 100:
        return {16, 0, 100};
    default:
        return {0, 1, 80}; // the camera's bit depth, lossless
    }
}

compression_choice migrate_compression(int bit_depth, int compression_type)
{
    // Maps the older bit-depth codes to today's menu entries. Code 1 with compression_type 1
    // becomes tag 90; code 1 with any other type keeps that type at 16 bits under tag 100. An
    // unlisted code returns selected_tag 0, so the menu selection stays, along with the stored
    // compression type.
    switch (bit_depth) {
    case 0:
        return {0, 1, 80};
    case 1:
        return compression_type == 1 ? compression_choice{16, 1, 90} : compression_choice{16, compression_type, 100};
    case 2:
        return {10, 1, 70};
    case 3:
        return {8, 1, 60};
    default:
        return {0, compression_type, 0};
    }
}

compression_choice stored_compression(const preferences_store& store)
{
    // The tag goes through the not-taken check first. A stored 60 gives {8, 1, 60}. A stored 0,
    // with bitDepth 2 in the older keys, gives {10, 1, 70}.
    const int tag = int_range(offered_or_default(store, *kv::app::control_for_key("dngOptions_compressionOption")));
    if (tag != 0)
        return compression_for_tag(tag);
    return migrate_compression(stored_int(store, "dngOptions_bitDepth"),
                               stored_int(store, "dngOptions_compressionType"));
}

int stored_sequence_start(const preferences_store& store)
{
    // Reads the counter as stored, clamped to int, without reserving a number.
    return stored_int(store, sequence_start_key);
}

int take_sequence_number(preferences_store& store, int increment)
{
    int taken = 0;
    // The callback receives the current value, or nothing when the key is absent, in which case
    // the number taken is 0. It records the taken number through the capture and returns
    // next_sequence_number's result to be stored.
    store.exchange(sequence_start_key, [&](const std::optional<preference_value>& now) -> preference_value {
        taken = int_range(now ? preference_integer(*now) : 0);
        return int64_t{next_sequence_number(taken, increment)};
    });
    return taken;
}

bool store_sequence_start(preferences_store& store, int start)
{
    // Returns set's result as is.
    return store.set(sequence_start_key, int64_t{start});
}

void load_preferences(const preferences_store& store, OstranaConversionOptionsObject& o, output_naming_settings& naming,
                      save_to_settings& save_to)
{
    kv::app::settings_targets records;
    records.options = &o;
    records.naming = &naming;
    records.save_to = &save_to;
    // Rows without a key or a field are skipped. The field is a variant pointer into one of the
    // three records, and the pointer type it holds picks the read. Booleans are read straight from
    // the store, since stored_value_not_taken only objects to them when the stored text is
    // unreadable.
    for (const kv::app::settings_control_info& info : kv::app::settings_controls()) {
        if (!info.key || !info.field)
            continue;
        const kv::app::field_ref field = info.field(records);
        if (int* const* number = std::get_if<int*>(&field))
            **number = int_range(offered_or_default(store, info));
        else if (bool* const* flag = std::get_if<bool*>(&field))
            **flag = store.boolean(info.key);
        else if (wxString* const* text = std::get_if<wxString*>(&field))
            **text = read_as_stored(store, info.key) ? stored_text(store, info.key)
                                                     : wxString::FromUTF8(info.initial.text ? info.initial.text : "");
    }

    // The compression menu's one key sets two fields (or the older keys do).
    const compression_choice compression = stored_compression(store);
    // Set after the loop from stored_compression, which combines the tag and the older keys,
    // rather than from any single row.
    o.mBitsPerSample = compression.bits_per_sample;
    o.mCompressionType = compression.compression_type;
    // Jobs take the open-with pair from their options.
    o.mOpenWithApp = save_to.mOpenWithApp;
    o.mOpenWithAppPath = save_to.mOpenWithAppPath;

    // Called last, so it sees the naming fields the loop has just loaded.
    getFileNameDateFormatString(naming, o);
}

std::string parse_preference_text(std::string_view name, std::string_view text, const preference_key** found,
                                  preference_value* out)
{
    // An unknown name is refused before its text is looked at.
    const preference_key* key = find_preference_key(name);
    if (!key)
        return "unknown preference key \"" + std::string(name) + "\"";

    preference_value value;
    switch (key->initial.type) {
    case preference_type::integer: {
        const std::optional<int64_t> parsed = parse_preference_integer(text);
        // Integer keys refuse anything an int cannot hold, such as "3000000000", to match the int
        // fields they load into.
        if (!parsed || *parsed < INT_MIN || *parsed > INT_MAX)
            return "preference \"" + std::string(name) + "\" needs a whole number, not \"" + std::string(text) + "\"";
        value = *parsed;
        break;
    }
    case preference_type::boolean: {
        const std::optional<bool> flag = parse_preference_on_off(text);
        if (!flag)
            return "preference \"" + std::string(name) + "\" takes 1 or 0 (or yes/no, true/false, on/off), not \"" +
                   std::string(text) + "\"";
        value = *flag;
        break;
    }
    case preference_type::string:
    case preference_type::url:
        // Non-empty text whose UTF-8 conversion comes back empty is refused; empty text becomes an
        // empty value.
        if (!text.empty() && wxString::FromUTF8(text.data(), text.size()).empty())
            return "preference \"" + std::string(name) + "\" needs UTF-8 text";
        value = std::string(text);
        break;
    }
    // After parsing by type, the value meets the same rules the settings panel applies. *found and
    // *out are written only on success.
    std::string problem = preference_value_problem(*key, value);
    if (!problem.empty())
        return problem;
    *found = key;
    *out = value;
    return std::string();
}

std::string preference_value_problem(const preference_key& key, const preference_value& value)
{
    const std::string_view name = key.name;
    // A boolean value has no further rule. Integers are checked against the key's items, and text
    // against per-key rules.
    if (const int64_t* number = std::get_if<int64_t>(&value)) {
        if (!preference_takes(key, *number))
            return "preference \"" + std::string(name) + "\" takes " + taken_values_text(key) + ", not " +
                   std::to_string(*number);
    } else if (const std::string* text = std::get_if<std::string>(&value)) {
        if (name == "saveToOptions_saveToSubfolderName" && !is_valid_subfolder_name(wxString::FromUTF8(*text)))
            return "the subfolder name must be one folder name: not empty, not \".\" or \"..\", and without \"/\"";
        // The chosen folder is used by its full path only: a relative one
        // would leave every conversion failing. Empty means none chosen.
        if (name == save_to_folder_key && !text->empty() && !is_full_path(*text))
            return "the save-to folder must be a full path (starting with \"/\"), not \"" + *text + "\"";
        // A URL key takes any text from which open_panel_folder reads a folder.
        if (key.initial.type == preference_type::url && !text->empty() && open_panel_folder(*text).empty())
            return "the folder the open panels start in must be a full path (starting with \"/\") or a file URL "
                   "of one (file:///...), not \"" +
                   *text + "\"";
        // The open-with program is started by its full path only, and only
        // a program the user may run (not a folder, nor a photo without
        // the execute bit): anything else would leave every conversion
        // opening nothing. Empty means none.
        if (name == "saveToOptions_openWithAppPath" && !text->empty()) {
            if (!is_full_path(*text))
                return "the open-with application must be a full path (starting with \"/\"), not \"" + *text + "\"";
            const std::string problem =
                kv::appkit::executable_file_problem(kv::appkit::file_name_bytes(wxString::FromUTF8(*text)));
            if (!problem.empty())
                return "the open-with application must be a program you can run: " + problem;
        }
    }
    return std::string();
}

wxString open_panel_folder(std::string_view stored)
{
    const wxString value = wxString::FromUTF8(stored.data(), stored.size());
    wxString path;
    // Only "/" paths and "file:" URLs are read, and a URL whose file name is not absolute also
    // yields empty.
    if (value.StartsWith("/"))
        path = value;
    else if (value.StartsWith("file:"))
        path = wxFileSystem::URLToFileName(value).GetFullPath();
    if (!path.StartsWith("/"))
        return wxString();
    while (path.size() > 1 && path.EndsWith("/"))
        path.RemoveLast();
    return path;
}

std::string open_panel_folder_value(const wxString& folder)
{
    // DirName marks `folder` as a directory, so the URL ends in "/".
    return wxFileSystem::FileNameToURL(wxFileName::DirName(folder)).utf8_string();
}

std::string stored_value_not_taken(const preferences_store& store, const preference_key& key)
{
    const std::string name = key.name;
    // Text the store could not read as the key's kind is reported first, for every type, booleans
    // included.
    if (const std::optional<std::string> not_read = store.value_not_read(name))
        return name + "=" + kv::appkit::printable_file_name(*not_read) + ", which " +
               not_of_the_keys_kind(key.initial.type) + "; " + read_instead(key);
    if (!store.is_stored(key.name))
        return std::string();
    switch (key.initial.type) {
    case preference_type::integer: {
        const int64_t stored = store.integer(key.name);
        // The older compression pair is exempt; other integers are judged by preference_takes.
        if (read_by_the_migration(name) || preference_takes(key, stored))
            return std::string();
        const kv::app::settings_control_info* info = kv::app::control_for_key(name);
        // The wording depends on the control: pop-ups say their menu does not offer the value, and
        // other keys say it is not one they take.
        const bool menu = info && (info->kind == kv::app::control_kind::popup_index ||
                                   info->kind == kv::app::control_kind::popup_tag);
        return name + "=" + std::to_string(stored) + ", which " +
               (menu ? "its menu does not offer" : "is not one of the values it takes") + "; " + read_instead(key);
    }
    case preference_type::boolean:
        return std::string();
    case preference_type::string: {
        const std::string stored = store.string(key.name);
        // Among string keys, only the save-to folder is checked here.
        if (name != save_to_folder_key || stored.empty() || is_full_path(stored))
            return std::string();
        return name + "=" + kv::appkit::printable_file_name(stored) + ", which is not a full path; " +
               read_instead(key);
    }
    case preference_type::url: {
        const std::string stored = store.string(key.name);
        if (stored.empty() || !open_panel_folder(stored).empty())
            return std::string();
        return name + "=" + kv::appkit::printable_file_name(stored) + ", which names no folder by its full path; " +
               read_instead(key);
    }
    }
    return std::string();
}

std::vector<std::string> stored_values_not_offered(const preferences_store& store)
{
    std::vector<std::string> lines;
    for (const preference_key& key : preference_keys()) {
        // Produces one log line per key with a reason, in table order; keys whose values are read
        // as stored add nothing.
        const std::string not_taken = stored_value_not_taken(store, key);
        if (!not_taken.empty())
            lines.push_back("The preferences file " + kv::appkit::printable_file_name(store.path()) + " holds " +
                            not_taken + ".\n");
    }
    return lines;
}
