/*
 * Declares the choices each settings control offers and two X-macro lists that the settings code
 * expands elsewhere. control_item pairs a shown title with the value written to a preference key.
 * indexed_items builds constexpr arrays whose values run 0, 1, 2 in title order. The items
 * namespace holds one array per pop-up, radio group or suggesting text field, with tag menus
 * written out by hand. KV_SETTINGS_CONTROLS takes a ROW macro and KV_SETTINGS_KEYS_WITHOUT_CONTROL
 * a KEY macro, and each row names its item array, so these arrays must be declared wherever the
 * macros expand. Every row lists its designated fields in the same order (handler, kind, key,
 * initial, group, label, items, field, place), which C++ designated initializers require to follow
 * the member order of settings_control_info.
 */
#pragma once
// The controls of the settings panel, one row each.
//
// A row is ROW(outlet, designated fields of settings_control_info): the
// action the control sends, its kind, the preference key it writes with the
// key's type and registered default (int_default, bool_default,
// text_default), its group (which is also the panel's tab it sits on), its
// label, its items, the cached field its handler sets and where it sits on
// its tab. The order of the rows is the order of the controls on their tabs.
// settings_model.h makes the enum settings_control and its count from this
// list, settings_model.cpp the table; the desktop panel builds its tabs from
// the table. The store's key list is every row's key followed by the keys no
// control writes (the second list below), and loading fills every row's
// cached field from its key. Adding a control is adding a row (and, for a
// pop-up with items of its own, their list below).
//
// The rows are expanded where K (control_kind), G (preference_group),
// P (control_place), O, N, S (the options, naming and save-to records) and
// field_of<&record::member> (the accessor of a cached field) are in scope.
#include <array>
#include <cstddef>

#include "app/output_naming.h"
#include "jobs/date_tokens.h"

namespace kv::app {

// A pop-up's item, a radio row or a choice a text field offers: its title
// and the value stored when it is chosen (the index, or a tag menu's tag).
struct control_item {
    // Text shown for the choice; every title below is either a string literal, which has static
    // storage, or one of the named naming and date tokens.
    const char* title;
    // Value written to the preference key when this item is chosen. In an indexed list it equals
    // the item's position. In a tag menu it can skip or jump: compression stores 60 for its third
    // item. Code reading a stored value back must therefore search the items by tag rather than
    // use the tag as an array index.
    int tag;
};

// Items whose stored value is their index.
template <class... Titles>
constexpr std::array<control_item, sizeof...(Titles)> indexed_items(Titles... titles)
{
    // Running tag, advanced once per title inside the pack expansion below.
    int i = 0;
    // The elements of a braced initializer list are evaluated left to right, so the i++ of the
    // first title runs first. indexed_items("A", "B", "C") therefore yields tags 0, 1 and 2. An
    // empty pack gives a zero-length array and leaves i unused. Each title must convert to const
    // char* to fill control_item::title.
    return {control_item{titles, i++}...};
}

namespace items {
// The row's registered default 0 selects Standard, and 1 is the only other value this pop-up
// writes.
inline constexpr auto raw_process = indexed_items("Standard", "Alternative");
// Shared by the sharpening pop-up and both noise-reduction pop-ups, whose defaults of 0 all select
// Default. Because Default takes index 0, Off is stored as 1 and High as 4.
inline constexpr auto levels = indexed_items("Default", "Off", "Low", "Medium", "High");
// The stored index is not the number shown. Index 0 means nothing is written, and the registered
// default 1 selects Camera default. Indices 2 to 6 stand for 1.00 up to 2.00 in steps of 0.25, so
// choosing 1.50 stores 4.
inline constexpr auto baseline_sharpness =
    indexed_items("Not written", "Camera default", "1.00", "1.25", "1.50", "1.75", "2.00");
// Laid out like baseline_sharpness: 0 for not written and 1, the default, for Camera default. The
// numeric choices at indices 2 to 6 are not evenly spaced, so choosing 2.00 stores 5.
inline constexpr auto baseline_noise =
    indexed_items("Not written", "Camera default", "0.50", "0.75", "1.00", "2.00", "3.00");
// The lens corrections row's registered default 1 selects Apply to the image; None, the last
// title, is stored as 2.
inline constexpr auto lens_corrections = indexed_items("Record in the DNG", "Apply to the image", "None");
// Although these tags equal the positions 0 to 3, the row is a tag menu. Reordering the titles
// while keeping each tag beside its title would leave the stored values meaning the same. The
// row's default 2 selects the second camera-profile version.
inline constexpr control_item camera_profile[] = {{"Adobe profile", 0},
                                                  {"Camera profile, first version", 1},
                                                  {"Camera profile, second version", 2},
                                                  {"Adobe profile, keep the profile name", 3}};
// The stored value is one of these seven tags, which rise through the list from 25 to 100.
// Choosing 10-bit lossless, for example, writes 70. The row's registered default 0 matches none of
// them, which is the value for which the older bit depth and compression keys are consulted.
inline constexpr control_item compression[] = {
    {"8-bit lossy, quality 92", 25}, {"8-bit lossy, quality 97", 50},    {"8-bit lossless", 60},
    {"10-bit lossless", 70},         {"Camera bit depth, lossless", 80}, {"16-bit lossless", 90},
    {"16-bit uncompressed", 100}};
// The preview size row's registered default 1 selects Medium (1024 pixels). None is stored as 0
// and Full size as 3.
inline constexpr auto preview_size = indexed_items("None", "Medium (1024 pixels)", "Large (1920 pixels)", "Full size");
// The preview quality row's default 0 selects Normal; Maximum is stored as 2.
inline constexpr auto preview_quality = indexed_items("Normal", "High", "Maximum");
// The case row's default 0 keeps the name's case as it is; 1 stores upper case and 2 lower case.
inline constexpr auto name_case = indexed_items("Keep case", "UPPER CASE", "lower case");
// Default 0 gives the lower-case extension and 1 the upper-case one.
inline constexpr auto extension = indexed_items(".dng", ".DNG");
// Twelve date orders indexed 0 to 11, with the default 0 selecting MMDDYYYY. Some choices drop
// parts of the date: index 8 writes only YYYY and index 11 only DD.
inline constexpr auto date_order = indexed_items("MMDDYYYY", "MMDDYY", "YYYYMMDD", "YYMMDD", "DDMMYYYY", "DDMMYY",
                                                 "MMYYYY", "MMYY", "YYYY", "YY", "MM", "DD");
// The separator row's default 0 selects None, so date parts are joined directly. Index 3 places a
// hyphen between them.
inline constexpr auto date_separator = indexed_items("None", "Underscore _", "Period .", "Hyphen -");
// Each stored index is one less than the number of digits shown. The row's default 1 selects 2
// digits, and the largest index, 7, selects 8.
inline constexpr auto sequence_digits = indexed_items("1", "2", "3", "4", "5", "6", "7", "8");
// The naming parts offer the two name tokens and the six date tokens;
// anything else typed is literal text.
inline constexpr auto name_tokens =
    indexed_items(original_name_token, sequence_number_token, date_token_pairs[0].date_token,
                  date_token_pairs[0].time_token, date_token_pairs[1].date_token, date_token_pairs[1].time_token,
                  date_token_pairs[2].date_token, date_token_pairs[2].time_token);
// Radio rows indexed 0 to 2, with the default 0 selecting the input's folder. On the Save To tab,
// the subfolder name field and the folder path field with its Choose button follow this matrix.
inline constexpr auto save_to_rows =
    indexed_items("The input's folder", "A subfolder of the input's folder", "This folder");
// The values of the keys that no control writes: the older bit depth and
// compression pair (read only while the compression menu's key is 0) and the
// settings tab shown.
inline constexpr auto older_bit_depth = indexed_items("Camera bit depth", "16 bits", "10 bits", "8 bits");
// Codes 3 and 4 name the lossy qualities 97 and 92, which only an 8-bit DNG
// takes; the older bit depths never choose 8 bits with a code, so they give
// a lossless DNG.
inline constexpr control_item older_compression[] = {{"Uncompressed", 0},
                                                     {"Lossless", 1},
                                                     {"Lossless (the code of lossy quality 97, 8 bits only)", 3},
                                                     {"Lossless (the code of lossy quality 92, 8 bits only)", 4}};
// Values of the settingsTabViewItem key, which defaults to 0, Raw Processing. The titles follow
// the same order as the groups raw, dng, naming and save_to in the row list, so each tab's index
// matches the position of its group there.
inline constexpr auto settings_tabs = indexed_items("Raw Processing", "DNG Output", "File Naming", "Save To");
} // namespace items

} // namespace kv::app

// clang-format off
#define KV_SETTINGS_CONTROLS(ROW)                                                                                      \
    /* raw processing */                                                                                               \
    ROW(rawProcessPopupMenu, .handler = "OnChooseRawProcess", .kind = K::popup_index,                                  \
        .key = "rawOptions_rawProcessType", .initial = int_default(0), .group = G::raw, .label = "Raw process:",       \
        .items = items::raw_process, .field = field_of<&O::mRawProcessType>)                                           \
    ROW(sharpeningPopupMenu, .handler = "OnChooseSharpening", .kind = K::popup_index,                                  \
        .key = "rawOptions_sharpeningLevel", .initial = int_default(0), .group = G::raw, .label = "Sharpening:",       \
        .items = items::levels, .field = field_of<&O::mSharpeningLevel>)                                               \
    ROW(disableLightroomSharpeningCheckbox, .handler = "OnDisableLightroomSharpening", .kind = K::checkbox,            \
        .key = "rawOptions_disableLightroomSharpening", .initial = bool_default(true), .group = G::raw,                \
        .label = "Turn off sharpening in raw editors", .field = field_of<&O::mDisableLightroomSharpening>)             \
    ROW(dngBaselineSharpnessPopupMenu, .handler = "OnChooseBaselineSharpness", .kind = K::popup_index,                 \
        .key = "rawOptions_baselineSharpnessFlag", .initial = int_default(1), .group = G::raw,                         \
        .label = "DNG baseline sharpness:", .items = items::baseline_sharpness,                                        \
        .field = field_of<&O::mBaselineSharpnessFlag>)                                                                 \
    ROW(luminanceNoiseReductionPopupMenu, .handler = "OnChooseLuminanceNoiseReduction", .kind = K::popup_index,        \
        .key = "rawOptions_luminanceNoiseReductionLevel", .initial = int_default(0), .group = G::raw,                  \
        .label = "Luminance noise reduction:", .items = items::levels,                                                 \
        .field = field_of<&O::mLuminanceNoiseReductionLevel>)                                                          \
    ROW(disableLightroomLuminanceNRCheckbox, .handler = "OnDisableLightroomLuminanceNR", .kind = K::checkbox,          \
        .key = "rawOptions_disableLightroomLuminanceNR", .initial = bool_default(true), .group = G::raw,               \
        .label = "Turn off luminance noise reduction in raw editors",                                                  \
        .field = field_of<&O::mDisableLightroomLuminanceNR>)                                                           \
    ROW(colorNoiseReductionPopupMenu, .handler = "OnChooseColorNoiseReduction", .kind = K::popup_index,                \
        .key = "rawOptions_colorNoiseReductionLevel", .initial = int_default(0), .group = G::raw,                      \
        .label = "Colour noise reduction:", .items = items::levels, .field = field_of<&O::mColorNoiseReductionLevel>)  \
    ROW(disableLightroomColorNRCheckbox, .handler = "OnDisableLightroomColorNR", .kind = K::checkbox,                  \
        .key = "rawOptions_disableLightroomColorNR", .initial = bool_default(true), .group = G::raw,                   \
        .label = "Turn off colour noise reduction in raw editors", .field = field_of<&O::mDisableLightroomColorNR>)    \
    ROW(dngBaselineNoisePopupMenu, .handler = "OnChooseBaselineNoise", .kind = K::popup_index,                         \
        .key = "rawOptions_baselineNoiseFlag", .initial = int_default(1), .group = G::raw,                             \
        .label = "DNG baseline noise:", .items = items::baseline_noise, .field = field_of<&O::mBaselineNoiseFlag>)     \
    ROW(lensCorrectionsPopupMenu, .handler = "OnChooseLensCorrections", .kind = K::popup_index,                        \
        .key = "rawOptions_lensCorrectionsType", .initial = int_default(1), .group = G::raw,                           \
        .label = "Lens corrections:", .items = items::lens_corrections, .field = field_of<&O::mLensCorrectionsType>)   \
    ROW(lensDistortionCheckbox, .handler = "OnLensDistortionChange", .kind = K::checkbox,                              \
        .key = "rawOptions_useLensDistortionCorrection", .initial = bool_default(true), .group = G::raw,               \
        .label = "Distortion", .field = field_of<&O::mUseLensDistortionCorrection>)                                    \
    ROW(lensChromaticAberrationCheckbox, .handler = "OnLensChromaticAberrationChange", .kind = K::checkbox,            \
        .key = "rawOptions_useLensChromaticAberrationCorrection", .initial = bool_default(true), .group = G::raw,      \
        .label = "Chromatic aberration", .field = field_of<&O::mUseLensChromaticAberrationCorrection>)                 \
    ROW(lensVignettingCheckbox, .handler = "OnLensVignettingChange", .kind = K::checkbox,                              \
        .key = "rawOptions_useLensVignettingCorrection", .initial = bool_default(true), .group = G::raw,               \
        .label = "Vignetting", .field = field_of<&O::mUseLensVignettingCorrection>)                                    \
    /* DNG output */                                                                                                   \
    ROW(cameraProfilePopup, .handler = "OnDngCameraProfileChange", .kind = K::popup_tag,                               \
        .key = "dngOptions_cameraProfileType", .initial = int_default(2), .group = G::dng, .label = "Camera profile:", \
        .items = items::camera_profile, .field = field_of<&O::mCameraProfileType>)                                     \
    /* two fields, set from the tag by the handler */                                                                  \
    ROW(compressionPopup, .handler = "OnDngCompressionOptionChange", .kind = K::popup_tag,                             \
        .key = "dngOptions_compressionOption", .initial = int_default(0), .group = G::dng,                             \
        .label = "Bit depth and compression:", .items = items::compression)                                            \
    ROW(previewSizePopup, .handler = "OnPreviewSizeChange", .kind = K::popup_index, .key = "dngOptions_previewSize",   \
        .initial = int_default(1), .group = G::dng, .label = "Preview size:", .items = items::preview_size,            \
        .field = field_of<&O::mPreviewSize>)                                                                           \
    ROW(previewQualityPopup, .handler = "OnPreviewQualityChange", .kind = K::popup_index,                              \
        .key = "dngOptions_previewQuality", .initial = int_default(0), .group = G::dng, .label = "Preview quality:",   \
        .items = items::preview_quality, .field = field_of<&O::mPreviewQuality>)                                       \
    ROW(preserveOriginalFileDate, .handler = "OnPreserveOriginalFileDateChange", .kind = K::checkbox,                  \
        .key = "dngOptions_preserveOriginalFileDate", .initial = bool_default(false), .group = G::dng,                 \
        .label = "Keep the original file date", .field = field_of<&O::mPreserveOriginalFileDate>)                      \
    ROW(lockDngCheckbox, .handler = "OnLockDngChange", .kind = K::checkbox, .key = "dngOptions_lockOutputFile",        \
        .initial = bool_default(false), .group = G::dng, .label = "Lock the DNG file",                                 \
        .field = field_of<&O::mLockOutputFile>)                                                                        \
    ROW(exifCheckbox, .handler = "OnDngExifChange", .kind = K::checkbox, .key = "dngOptions_preserveExif",             \
        .initial = bool_default(true), .group = G::dng, .label = "Keep EXIF data",                                     \
        .field = field_of<&O::mPreserveExif>)                                                                          \
    ROW(overwriteMakeCheckbox, .handler = "OnDngOverwriteMakeChange", .kind = K::checkbox,                             \
        .key = "dngOptions_overwriteMake", .initial = bool_default(false), .group = G::dng,                            \
        .label = "Replace the camera make:", .field = field_of<&O::mOverwriteMake>, .place = P::leads_row)             \
    ROW(makeText, .handler = "OnDngMakeTextChange", .kind = K::text, .key = "dngOptions_make",                         \
        .initial = text_default("generic"), .group = G::dng, .field = field_of<&O::mMake>, .place = P::after_previous) \
    ROW(overwriteModelCheckbox, .handler = "OnDngOverwriteModelChange", .kind = K::checkbox,                           \
        .key = "dngOptions_overwriteModel", .initial = bool_default(false), .group = G::dng,                           \
        .label = "Replace the camera model:", .field = field_of<&O::mOverwriteModel>, .place = P::leads_row)           \
    ROW(modelText, .handler = "OnDngModelTextChange", .kind = K::text, .key = "dngOptions_model",                      \
        .initial = text_default("camera"), .group = G::dng, .field = field_of<&O::mModel>, .place = P::after_previous) \
    ROW(makernoteCheckbox, .handler = "OnDngMakernoteChange", .kind = K::checkbox,                                     \
        .key = "dngOptions_preserveMakernote", .initial = bool_default(true), .group = G::dng,                         \
        .label = "Keep the maker note", .field = field_of<&O::mPreserveMakernote>)                                     \
    ROW(translateFilmSimCheckbox, .handler = "OnDngTranslateFilmSimChange", .kind = K::checkbox,                       \
        .key = "dngOptions_translateFilmSimulationToCameraProfile", .initial = bool_default(false), .group = G::dng,   \
        .label = "Film simulation as camera profile", .field = field_of<&O::mTranslateFilmSimulationToCameraProfile>)  \
    ROW(iptcXmpCheckbox, .handler = "OnDngIptcXmpChange", .kind = K::checkbox, .key = "dngOptions_preserveIptcXmp",    \
        .initial = bool_default(true), .group = G::dng, .label = "Keep IPTC and XMP data",                             \
        .field = field_of<&O::mPreserveIptcXmp>)                                                                       \
    ROW(acrSettingsCheckbox, .handler = "OnAcrSettingsChange", .kind = K::checkbox,                                    \
        .key = "dngOptions_preserveAdobeCameraRawSettings", .initial = bool_default(true), .group = G::dng,            \
        .label = "Keep raw editor settings", .field = field_of<&O::mPreserveAdobeCameraRawSettings>)                   \
    ROW(xmpKeywordsCheckbox, .handler = "OnDngXmpKeywordsChange", .kind = K::checkbox,                                 \
        .key = "dngOptions_appendKeywords", .initial = bool_default(false), .group = G::dng, .label = "Add keywords:", \
        .field = field_of<&O::mAppendXmpKeywords>, .place = P::leads_row)                                              \
    ROW(xmpKeywordsText, .handler = "OnKeywordsTextChange", .kind = K::text, .key = "dngOptions_xmpKeywords",          \
        .initial = text_default(""), .group = G::dng, .field = field_of<&O::mKeywords>, .place = P::after_previous)    \
    /* file naming */                                                                                                  \
    ROW(fileNamePart1, .handler = "OnFileNamePart1Selection", .kind = K::text, .key = "fileNameOptions_part1",         \
        .initial = text_default("Original Name"), .group = G::naming, .label = "Name part 1:",                         \
        .items = items::name_tokens, .field = field_of<&N::mFileNamePart1>)                                            \
    ROW(fileNamePart2, .handler = "OnFileNamePart2Selection", .kind = K::text, .key = "fileNameOptions_part2",         \
        .initial = text_default(""), .group = G::naming, .label = "Name part 2:", .items = items::name_tokens,         \
        .field = field_of<&N::mFileNamePart2>)                                                                         \
    ROW(fileNamePart3, .handler = "OnFileNamePart3Selection", .kind = K::text, .key = "fileNameOptions_part3",         \
        .initial = text_default(""), .group = G::naming, .label = "Name part 3:", .items = items::name_tokens,         \
        .field = field_of<&N::mFileNamePart3>)                                                                         \
    ROW(fileNamePart4, .handler = "OnFileNamePart4Selection", .kind = K::text, .key = "fileNameOptions_part4",         \
        .initial = text_default(""), .group = G::naming, .label = "Name part 4:", .items = items::name_tokens,         \
        .field = field_of<&N::mFileNamePart4>)                                                                         \
    ROW(fileNameCasePopup, .handler = "OnFileNameCaseChange", .kind = K::popup_index,                                  \
        .key = "fileNameOptions_caseFormat", .initial = int_default(0), .group = G::naming, .label = "Case:",          \
        .items = items::name_case, .field = field_of<&N::mCaseFormat>)                                                 \
    ROW(fileNameExtPopup, .handler = "OnFileNameExtChange", .kind = K::popup_index,                                    \
        .key = "fileNameOptions_extFormat", .initial = int_default(0), .group = G::naming, .label = "Extension:",      \
        .items = items::extension, .field = field_of<&N::mExtFormat>)                                                  \
    ROW(dateFormatPopup, .handler = "OnFileNameDateFormatChange", .kind = K::popup_index,                              \
        .key = "fileNameOptions_dateFormat", .initial = int_default(0), .group = G::naming, .label = "Date order:",    \
        .items = items::date_order, .field = field_of<&N::mDateFormat>)                                                \
    ROW(dateSeparatorPopup, .handler = "OnFileNameDateSeparatorChange", .kind = K::popup_index,                        \
        .key = "fileNameOptions_separatorFormat", .initial = int_default(0), .group = G::naming,                       \
        .label = "Date separator:", .items = items::date_separator, .field = field_of<&N::mSeparatorFormat>)           \
    ROW(sequenceStartText, .handler = "OnFileNameSequenceStartChange", .kind = K::sequence,                            \
        .key = "fileNameOptions_sequenceStart", .initial = int_default(1), .group = G::naming,                         \
        .label = "Sequence start:", .field = field_of<&N::mSequenceStart>)                                             \
    ROW(sequenceIncrementText, .handler = "OnFileNameSequenceIncrementChange", .kind = K::sequence,                    \
        .key = "fileNameOptions_sequenceIncrement", .initial = int_default(1), .group = G::naming,                     \
        .label = "Sequence step:", .field = field_of<&N::mSequenceIncrement>)                                          \
    ROW(sequenceDigitsPopup, .handler = "OnFileNameSequenceDigitsChange", .kind = K::popup_index,                      \
        .key = "fileNameOptions_sequenceDigits", .initial = int_default(1), .group = G::naming,                        \
        .label = "Sequence digits:", .items = items::sequence_digits, .field = field_of<&N::mSequenceDigits>)          \
    ROW(fileNameExampleText, .kind = K::label, .group = G::naming, .label = "Example:")                                \
    /* save to */                                                                                                      \
    ROW(saveToLocationMatrix, .handler = "OnSelectSaveToFolder", .kind = K::rows,                                      \
        .key = "saveToOptions_saveToLocation", .initial = int_default(0), .group = G::save_to,                         \
        .label = "Save the DNG files in", .items = items::save_to_rows, .field = field_of<&S::mSaveToLocation>)        \
    ROW(saveToSubfolderNameText, .kind = K::text, .key = "saveToOptions_saveToSubfolderName",                          \
        .initial = text_default("OstranaExports"), .group = G::save_to, .label = "Subfolder name:",                    \
        .field = field_of<&S::mSaveToSubfolderName>)                                                                   \
    ROW(saveToFolderPathText, .kind = K::path, .key = "saveToOptions_folderPath", .initial = text_default(""),         \
        .group = G::save_to, .label = "Folder:", .field = field_of<&S::mSaveToFolderPath>)                             \
    ROW(selectSaveToFolderButton, .handler = "OnSelectUseFolder", .kind = K::button, .group = G::save_to,              \
        .label = "Choose...", .place = P::after_previous)                                                              \
    ROW(preserveSubfoldersCheckbox, .handler = "OnPreserveSubfoldersChange", .kind = K::checkbox,                      \
        .key = "saveToOptions_preserveSubfolders", .initial = bool_default(false), .group = G::save_to,                \
        .label = "Keep the input's subfolders", .field = field_of<&S::mPreserveSubfolders>)                            \
    /* the options record's copy is set by the handler too */                                                          \
    ROW(openWithEnabledCheckbox, .handler = "OnOpenWithChange", .kind = K::checkbox,                                   \
        .key = "saveToOptions_openWithApp", .initial = bool_default(false), .group = G::save_to,                       \
        .label = "Open each DNG with:", .field = field_of<&S::mOpenWithApp>, .place = P::leads_row)                    \
    ROW(openWithAppPathText, .kind = K::path, .key = "saveToOptions_openWithAppPath", .initial = text_default(""),     \
        .group = G::save_to, .field = field_of<&S::mOpenWithAppPath>, .place = P::after_previous)                      \
    ROW(selectOpenWithAppButton, .handler = "OnSelectOpenWithApp", .kind = K::button, .group = G::save_to,             \
        .label = "Choose...", .place = P::after_previous)

// The keys that no control of the panel writes: KEY(name, group, type and
// default, the values an integer key takes or {} for any of its type). The
// two older compression keys are read only when the compression menu's key
// is 0; the window and processor-use keys are written by the window and its
// menus; the folder of the last opened images has no registered default.
#define KV_SETTINGS_KEYS_WITHOUT_CONTROL(KEY)                                                                          \
    KEY("dngOptions_bitDepth", G::dng, int_default(0), items::older_bit_depth)                                         \
    KEY("dngOptions_compressionType", G::dng, int_default(1), items::older_compression)                                \
    KEY("settingsTabViewItem", G::none, int_default(0), items::settings_tabs)                                          \
    KEY("settingsTabViewShowing", G::none, bool_default(true), {})                                                     \
    KEY("reduceProcessorUse", G::none, bool_default(false), {})                                                        \
    KEY("batchImagesOneByOne", G::none, bool_default(true), {})                                                        \
    KEY("lastOpenedImageDirectory", G::none, url_without_default(), {})
// clang-format on
