#include "app/preferences.h"

#include "app/settings_model.h"
#include "platform/appkit/file_names.h"
#include "platform/appkit/process_start.h"

#include <algorithm>
#include <climits>
#include <variant>
#include <vector>

namespace {

constexpr const char* sequence_start_key = "fileNameOptions_sequenceStart";

// Read an integer key as an int; stored values come from a file and may be
// anything, so out-of-range values are held to the int range.
int int_range(int64_t v)
{
    return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX));
}
int stored_int(const preferences_store& store, const char* key)
{
    return int_range(store.integer(key));
}

wxString stored_text(const preferences_store& store, const char* key)
{
    return wxString::FromUTF8(store.string(key));
}

// A pop-up's stored value, or its key's default when the pop-up does not
// offer it.
int64_t offered_or_default(const preferences_store& store, const kv::app::settings_control_info& info)
{
    const int64_t stored = store.integer(info.key);
    return kv::app::control_offers(info, stored) ? stored : info.initial.number;
}

} // namespace

std::span<const preference_key> preference_keys()
{
    static const std::vector<preference_key> keys = [] {
        using G = preference_group;
        std::vector<preference_key> all;
        for (const kv::app::settings_control_info& info : kv::app::settings_controls())
            if (info.key)
                all.push_back({info.key, info.group, info.initial});
#define KV_KEY_WITHOUT_CONTROL(name, group, initial) all.push_back({name, group, initial});
        KV_SETTINGS_KEYS_WITHOUT_CONTROL(KV_KEY_WITHOUT_CONTROL)
#undef KV_KEY_WITHOUT_CONTROL
        return all;
    }();
    return keys;
}

const preference_key* find_preference_key(std::string_view name)
{
    for (const preference_key& key : preference_keys())
        if (name == key.name)
            return &key;
    return nullptr;
}

std::map<std::string, preference_value> registered_preference_defaults()
{
    std::map<std::string, preference_value> defaults;
    for (const preference_key& key : preference_keys()) {
        if (!key.initial.registered)
            continue;
        switch (key.initial.type) {
        case preference_type::integer:
            defaults[key.name] = key.initial.number;
            break;
        case preference_type::boolean:
            defaults[key.name] = key.initial.number != 0;
            break;
        case preference_type::string:
        case preference_type::url:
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
    const int tag = int_range(offered_or_default(store, *kv::app::control_for_key("dngOptions_compressionOption")));
    if (tag != 0)
        return compression_for_tag(tag);
    return migrate_compression(stored_int(store, "dngOptions_bitDepth"),
                               stored_int(store, "dngOptions_compressionType"));
}

int stored_sequence_start(const preferences_store& store)
{
    return stored_int(store, sequence_start_key);
}

int take_sequence_number(preferences_store& store, int increment)
{
    int taken = 0;
    store.exchange(sequence_start_key, [&](const std::optional<preference_value>& now) -> preference_value {
        taken = int_range(now ? preference_integer(*now) : 0);
        return int64_t{next_sequence_number(taken, increment)};
    });
    return taken;
}

bool store_sequence_start(preferences_store& store, int start)
{
    return store.set(sequence_start_key, int64_t{start});
}

void load_preferences(const preferences_store& store, OstranaConversionOptionsObject& o, output_naming_settings& naming,
                      save_to_settings& save_to)
{
    kv::app::settings_targets records;
    records.options = &o;
    records.naming = &naming;
    records.save_to = &save_to;
    for (const kv::app::settings_control_info& info : kv::app::settings_controls()) {
        if (!info.key || !info.field)
            continue;
        const kv::app::field_ref field = info.field(records);
        if (int* const* number = std::get_if<int*>(&field))
            **number = int_range(offered_or_default(store, info));
        else if (bool* const* flag = std::get_if<bool*>(&field))
            **flag = store.boolean(info.key);
        else if (wxString* const* text = std::get_if<wxString*>(&field))
            **text = stored_text(store, info.key);
    }

    // The compression menu's one key sets two fields (or the older keys do).
    const compression_choice compression = stored_compression(store);
    o.mBitsPerSample = compression.bits_per_sample;
    o.mCompressionType = compression.compression_type;
    // Jobs take the open-with pair from their options.
    o.mOpenWithApp = save_to.mOpenWithApp;
    o.mOpenWithAppPath = save_to.mOpenWithAppPath;

    getFileNameDateFormatString(naming, o);
}

std::string parse_preference_text(std::string_view name, std::string_view text, const preference_key** found,
                                  preference_value* out)
{
    const preference_key* key = find_preference_key(name);
    if (!key)
        return "unknown preference key \"" + std::string(name) + "\"";

    preference_value value;
    switch (key->initial.type) {
    case preference_type::integer: {
        const std::optional<int64_t> parsed = parse_preference_integer(text);
        if (!parsed || *parsed < INT_MIN || *parsed > INT_MAX)
            return "preference \"" + std::string(name) + "\" needs a whole number, not \"" + std::string(text) + "\"";
        value = *parsed;
        break;
    }
    case preference_type::boolean: {
        bool flag;
        if (equals_ignoring_ascii_case(text, "yes") || equals_ignoring_ascii_case(text, "true") ||
            equals_ignoring_ascii_case(text, "on") || text == "1")
            flag = true;
        else if (equals_ignoring_ascii_case(text, "no") || equals_ignoring_ascii_case(text, "false") ||
                 equals_ignoring_ascii_case(text, "off") || text == "0")
            flag = false;
        else
            return "preference \"" + std::string(name) + "\" needs YES or NO, not \"" + std::string(text) + "\"";
        value = flag;
        break;
    }
    case preference_type::string:
    case preference_type::url:
        if (!text.empty() && wxString::FromUTF8(text.data(), text.size()).empty())
            return "preference \"" + std::string(name) + "\" needs UTF-8 text";
        value = std::string(text);
        break;
    }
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
    if (const int64_t* number = std::get_if<int64_t>(&value)) {
        const kv::app::settings_control_info* info = kv::app::control_for_key(name);
        if (info && !kv::app::control_offers(*info, *number))
            return "preference \"" + std::string(name) + "\" takes " + kv::app::offered_values_text(*info) + ", not " +
                   std::to_string(*number);
    } else if (const std::string* text = std::get_if<std::string>(&value)) {
        if (name == "saveToOptions_saveToSubfolderName" && !is_valid_subfolder_name(wxString::FromUTF8(*text)))
            return "the subfolder name must be one folder name: not empty, not \".\" or \"..\", and without \"/\"";
        // The open-with program is started by its full path only, and only
        // a program the user may run (not a folder, nor a photo without
        // the execute bit): anything else would leave every conversion
        // opening nothing. Empty means none.
        if (name == "saveToOptions_openWithAppPath" && !text->empty()) {
            if (text->front() != '/')
                return "the open-with application must be a full path (starting with \"/\"), not \"" + *text + "\"";
            const std::string problem =
                kv::appkit::executable_file_problem(kv::appkit::file_name_bytes(wxString::FromUTF8(*text)));
            if (!problem.empty())
                return "the open-with application must be a program you can run: " + problem;
        }
    }
    return std::string();
}

std::vector<std::string> stored_values_not_offered(const preferences_store& store)
{
    std::vector<std::string> lines;
    for (const kv::app::settings_control_info& info : kv::app::settings_controls()) {
        if (!info.key || !store.is_stored(info.key))
            continue;
        const int64_t stored = store.integer(info.key);
        if (!kv::app::control_offers(info, stored))
            lines.push_back("The preferences file " + kv::appkit::printable_file_name(store.path()) + " holds " +
                            info.key + "=" + std::to_string(stored) + ", which its menu does not offer; the default, " +
                            std::to_string(info.initial.number) + ", is used instead.\n");
    }
    return lines;
}
