#include "app/preferences.h"

#include <algorithm>
#include <climits>

namespace {

constexpr preference_key int_key(const char* name, preference_group group, int64_t value)
{
    return {name, preference_type::integer, group, true, value, nullptr};
}
constexpr preference_key bool_key(const char* name, preference_group group, bool value)
{
    return {name, preference_type::boolean, group, true, value ? 1 : 0, nullptr};
}
constexpr preference_key text_key(const char* name, preference_group group, const char* value)
{
    return {name, preference_type::string, group, true, 0, value};
}

constexpr preference_group raw = preference_group::raw;
constexpr preference_group dng = preference_group::dng;
constexpr preference_group naming = preference_group::naming;
constexpr preference_group save_to = preference_group::save_to;
constexpr preference_group no_group = preference_group::none;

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

} // namespace

const std::array<preference_key, preference_key_count> preference_keys = {{
    int_key("rawOptions_rawProcessType", raw, 0),
    int_key("rawOptions_sharpeningLevel", raw, 0),
    bool_key("rawOptions_disableLightroomSharpening", raw, true),
    int_key("rawOptions_baselineSharpnessFlag", raw, 1),
    int_key("rawOptions_luminanceNoiseReductionLevel", raw, 0),
    bool_key("rawOptions_disableLightroomLuminanceNR", raw, true),
    int_key("rawOptions_colorNoiseReductionLevel", raw, 0),
    bool_key("rawOptions_disableLightroomColorNR", raw, true),
    int_key("rawOptions_baselineNoiseFlag", raw, 1),
    int_key("rawOptions_lensCorrectionsType", raw, 1),
    bool_key("rawOptions_useLensDistortionCorrection", raw, true),
    bool_key("rawOptions_useLensChromaticAberrationCorrection", raw, true),
    bool_key("rawOptions_useLensVignettingCorrection", raw, true),

    int_key("dngOptions_cameraProfileType", dng, 2),
    int_key("dngOptions_compressionOption", dng, 0),
    int_key("dngOptions_bitDepth", dng, 0),
    int_key("dngOptions_compressionType", dng, 1),
    bool_key("dngOptions_preserveOriginalFileDate", dng, false),
    bool_key("dngOptions_lockOutputFile", dng, false),
    bool_key("dngOptions_preserveExif", dng, true),
    bool_key("dngOptions_overwriteMake", dng, false),
    text_key("dngOptions_make", dng, "generic"),
    bool_key("dngOptions_overwriteModel", dng, false),
    text_key("dngOptions_model", dng, "camera"),
    bool_key("dngOptions_preserveMakernote", dng, true),
    bool_key("dngOptions_translateFilmSimulationToCameraProfile", dng, false),
    bool_key("dngOptions_preserveIptcXmp", dng, true),
    bool_key("dngOptions_preserveAdobeCameraRawSettings", dng, true),
    bool_key("dngOptions_appendKeywords", dng, false),
    text_key("dngOptions_xmpKeywords", dng, ""),
    int_key("dngOptions_previewSize", dng, 1),
    int_key("dngOptions_previewQuality", dng, 0),

    text_key("fileNameOptions_part1", naming, "Original Name"),
    text_key("fileNameOptions_part2", naming, ""),
    text_key("fileNameOptions_part3", naming, ""),
    text_key("fileNameOptions_part4", naming, ""),
    int_key("fileNameOptions_caseFormat", naming, 0),
    int_key("fileNameOptions_extFormat", naming, 0),
    int_key("fileNameOptions_dateFormat", naming, 0),
    int_key("fileNameOptions_separatorFormat", naming, 0),
    int_key("fileNameOptions_sequenceStart", naming, 1),
    int_key("fileNameOptions_sequenceIncrement", naming, 1),
    int_key("fileNameOptions_sequenceDigits", naming, 1),

    int_key("saveToOptions_saveToLocation", save_to, 0),
    text_key("saveToOptions_saveToSubfolderName", save_to, "OstranaExports"),
    text_key("saveToOptions_folderPath", save_to, ""),
    bool_key("saveToOptions_preserveSubfolders", save_to, false),
    bool_key("saveToOptions_openWithApp", save_to, false),
    text_key("saveToOptions_openWithAppPath", save_to, ""),

    int_key("settingsTabViewItem", no_group, 0),
    bool_key("settingsTabViewShowing", no_group, true),
    bool_key("reduceProcessorUse", no_group, false),
    bool_key("batchImagesOneByOne", no_group, true),

    {"lastOpenedImageDirectory", preference_type::url, no_group, false, 0, nullptr},
}};

const preference_key* find_preference_key(std::string_view name)
{
    for (const preference_key& key : preference_keys)
        if (name == key.name)
            return &key;
    return nullptr;
}

std::map<std::string, preference_value> registered_preference_defaults()
{
    std::map<std::string, preference_value> defaults;
    for (const preference_key& key : preference_keys) {
        if (!key.registered)
            continue;
        switch (key.type) {
        case preference_type::integer:
            defaults[key.name] = key.default_number;
            break;
        case preference_type::boolean:
            defaults[key.name] = key.default_number != 0;
            break;
        case preference_type::string:
        case preference_type::url:
            defaults[key.name] = std::string(key.default_text ? key.default_text : "");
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
    const int tag = stored_int(store, "dngOptions_compressionOption");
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

void load_preferences(const preferences_store& store, OstranaConversionOptionsObject& o, output_naming_settings& naming,
                      save_to_settings& save_to)
{
    naming.mFileNamePart1 = stored_text(store, "fileNameOptions_part1");
    naming.mFileNamePart2 = stored_text(store, "fileNameOptions_part2");
    naming.mFileNamePart3 = stored_text(store, "fileNameOptions_part3");
    naming.mFileNamePart4 = stored_text(store, "fileNameOptions_part4");
    naming.mCaseFormat = stored_int(store, "fileNameOptions_caseFormat");
    naming.mExtFormat = stored_int(store, "fileNameOptions_extFormat");
    naming.mDateFormat = stored_int(store, "fileNameOptions_dateFormat");
    naming.mSeparatorFormat = stored_int(store, "fileNameOptions_separatorFormat");
    naming.mSequenceStart = stored_int(store, "fileNameOptions_sequenceStart");
    naming.mSequenceIncrement = stored_int(store, "fileNameOptions_sequenceIncrement");
    naming.mSequenceDigits = stored_int(store, "fileNameOptions_sequenceDigits");

    save_to.mSaveToLocation = stored_int(store, "saveToOptions_saveToLocation");
    save_to.mSaveToSubfolderName = stored_text(store, "saveToOptions_saveToSubfolderName");
    save_to.mSaveToFolderPath = stored_text(store, "saveToOptions_folderPath");
    save_to.mPreserveSubfolders = store.boolean("saveToOptions_preserveSubfolders");
    save_to.mOpenWithApp = store.boolean("saveToOptions_openWithApp");
    save_to.mOpenWithAppPath = stored_text(store, "saveToOptions_openWithAppPath");
    o.mOpenWithApp = save_to.mOpenWithApp;
    o.mOpenWithAppPath = save_to.mOpenWithAppPath;

    o.mRawProcessType = stored_int(store, "rawOptions_rawProcessType");
    o.mSharpeningLevel = stored_int(store, "rawOptions_sharpeningLevel");
    o.mDisableLightroomSharpening = store.boolean("rawOptions_disableLightroomSharpening");
    o.mBaselineSharpnessFlag = stored_int(store, "rawOptions_baselineSharpnessFlag");
    o.mLuminanceNoiseReductionLevel = stored_int(store, "rawOptions_luminanceNoiseReductionLevel");
    o.mDisableLightroomLuminanceNR = store.boolean("rawOptions_disableLightroomLuminanceNR");
    o.mColorNoiseReductionLevel = stored_int(store, "rawOptions_colorNoiseReductionLevel");
    o.mDisableLightroomColorNR = store.boolean("rawOptions_disableLightroomColorNR");
    o.mBaselineNoiseFlag = stored_int(store, "rawOptions_baselineNoiseFlag");
    o.mLensCorrectionsType = stored_int(store, "rawOptions_lensCorrectionsType");
    o.mUseLensDistortionCorrection = store.boolean("rawOptions_useLensDistortionCorrection");
    o.mUseLensChromaticAberrationCorrection = store.boolean("rawOptions_useLensChromaticAberrationCorrection");
    o.mUseLensVignettingCorrection = store.boolean("rawOptions_useLensVignettingCorrection");

    o.mCameraProfileType = stored_int(store, "dngOptions_cameraProfileType");
    const compression_choice compression = stored_compression(store);
    o.mBitsPerSample = compression.bits_per_sample;
    o.mCompressionType = compression.compression_type;

    o.mPreviewSize = stored_int(store, "dngOptions_previewSize");
    o.mPreviewQuality = stored_int(store, "dngOptions_previewQuality");
    o.mPreserveOriginalFileDate = store.boolean("dngOptions_preserveOriginalFileDate");
    o.mLockOutputFile = store.boolean("dngOptions_lockOutputFile");
    o.mPreserveExif = store.boolean("dngOptions_preserveExif");
    o.mOverwriteMake = store.boolean("dngOptions_overwriteMake");
    o.mMake = stored_text(store, "dngOptions_make");
    o.mOverwriteModel = store.boolean("dngOptions_overwriteModel");
    o.mModel = stored_text(store, "dngOptions_model");
    o.mPreserveMakernote = store.boolean("dngOptions_preserveMakernote");
    o.mTranslateFilmSimulationToCameraProfile = store.boolean("dngOptions_translateFilmSimulationToCameraProfile");
    o.mPreserveIptcXmp = store.boolean("dngOptions_preserveIptcXmp");
    o.mPreserveAdobeCameraRawSettings = store.boolean("dngOptions_preserveAdobeCameraRawSettings");
    o.mAppendXmpKeywords = store.boolean("dngOptions_appendKeywords");
    o.mKeywords = stored_text(store, "dngOptions_xmpKeywords");

    getFileNameDateFormatString(naming, o);
}

std::string parse_preference_text(std::string_view name, std::string_view text, const preference_key** found,
                                  preference_value* out)
{
    const preference_key* key = find_preference_key(name);
    if (!key)
        return "unknown preference key \"" + std::string(name) + "\"";

    preference_value value;
    switch (key->type) {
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
        if (name == "saveToOptions_saveToSubfolderName" &&
            !is_valid_subfolder_name(wxString::FromUTF8(text.data(), text.size())))
            return "the subfolder name must be one folder name (not empty, \".\" or \"..\", and without \"/\")";
        // The open-with program is started by its full path only.
        if (name == "saveToOptions_openWithAppPath" && !text.empty() && text.front() != '/')
            return "the open-with application must be a full path (starting with \"/\"), not \"" + std::string(text) +
                   "\"";
        value = std::string(text);
        break;
    }
    *found = key;
    *out = value;
    return std::string();
}
