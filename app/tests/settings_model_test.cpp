/*
 * Tests the settings model by driving it the way the panel does and checking three things
 * afterwards: the preferences store, the cached option structs (options, naming, save_to) and each
 * control's shown state. Every test builds its own settings_fixture, so each starts as a new user
 * with an empty store file in a temporary folder. The fixture's store has to exist before its
 * model, and reopen() stands for a relaunch: it keeps the file but builds a new store and model
 * over it. A table of handler cases checks that each keyed control writes its own key and field
 * and no others. Further tests cover compression tags and their migration from older keys,
 * sequence-field validation, refused paths, group resets, window keys, the command-line setter and
 * the job queue's counter inside a running application.
 */
#include "app/settings_model.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "app/application.h"
#include "app/tests/settings_fixture.h"
#include "platform/sysinfo/sysinfo.h"

namespace fs = std::filesystem;
using namespace kv::app;
using C = settings_control;

namespace {

// Adds two hooks to the harness that record what the model hands to the job queue. The constructor
// calls reopen(), so every fixture begins with a loaded model over an unwritten store.
struct settings_fixture : kv::app::testing::settings_harness {
    // One entry per call of the increment hook. Loading alone already adds one, which is why a
    // fresh fixture holds {1}.
    std::vector<int> increments_handed_over;
    // One entry per call of the start hook, each one the normalised start.
    std::vector<int> starts_handed_over;

    // The prefix names the temporary folder, and the harness throws if it has no path.
    settings_fixture() : settings_harness("kv_settings_") { reopen(); }

    // A store over the same file, as at the next launch.
    void reopen()
    {
        // open_store() drops the old model before it replaces the store, so the store a model was
        // built over is never freed while that model is still alive. The prefs file stays in the
        // folder, so whatever was written before is read again.
        settings_targets t = open_store();
        t.sequence_increment_changed = [this](int n) { increments_handed_over.push_back(n); };
        // As the application's job queue does: the typed start is stored
        // where the numbers are taken.
        t.sequence_start_changed = [this](int n) {
            // Records the start and also stores it, so a typed start ends up in the store only
            // through this hook. This is why the table test's 'no other key' check still passes
            // for the sequence start row.
            starts_handed_over.push_back(n);
            store_sequence_start(*store, n);
        };
        // A fixed clock, so the date part of the file-name example comes out the same on every
        // run. ExampleFollowsTheNamingControls relies on this.
        t.now = [] {
            calendar_time c;
            c.year = 2024, c.month = 2, c.day = 29, c.hour = 13, c.minute = 5, c.second = 9;
            return c;
        };
        // Building the model also runs setupOptionsPanel(), which loads every control from the
        // store and calls the increment hook once.
        open_model(t);
    }
    // Read-only view of a control's value, text, enabling and refusal message after the last
    // handler call.
    const control_state& state(C c) const { return model->state(c); }
};

// What a handler was given.
struct input {
    // Chooses which entry point give() calls for the input. The folder and application kinds carry
    // a path in text.
    enum { choose, check, type, row, folder, application } how;
    // The menu tag or index, the checkbox state (2 and -1 both count as mixed), or the save-to
    // row.
    int number = 0;
    // UTF-8 text that is typed or picked. It is converted to wxString only inside give().
    const char* text = "";
};

using field_reader = std::function<preference_value(const settings_fixture&)>;

// One row of the handler table: the control, what it is given, the key it must write, the exact
// value stored, and how to read the cached field back in that value's kind.
struct handler_case {
    C control;
    input given;
    const char* key;
    preference_value stored;
    field_reader field; // the cached field, in the stored value's kind
    // After the input, these (control, enabled) pairs are checked, so controls that depend on a
    // checkbox or a row show their switching. An empty list checks nothing.
    std::vector<std::pair<C, bool>> enabled = {};
};

// Each macro builds a field_reader lambda. The _INT variants wrap the int in int64_t, because
// stored integers are int64_t inside preference_value and an int member would otherwise not
// compare equal. The _TEXT variants turn wxString into UTF-8 std::string. Bools pass through
// unchanged.
#define OPT(f) [](const settings_fixture& s) -> preference_value { return s.options.f; }
#define OPT_INT(f) [](const settings_fixture& s) -> preference_value { return int64_t{s.options.f}; }
#define OPT_TEXT(f) [](const settings_fixture& s) -> preference_value { return s.options.f.utf8_string(); }
#define NAME_INT(f) [](const settings_fixture& s) -> preference_value { return int64_t{s.naming.f}; }
#define NAME_TEXT(f) [](const settings_fixture& s) -> preference_value { return s.naming.f.utf8_string(); }
#define SAVE(f) [](const settings_fixture& s) -> preference_value { return s.save_to.f; }
#define SAVE_INT(f) [](const settings_fixture& s) -> preference_value { return int64_t{s.save_to.f}; }
#define SAVE_TEXT(f) [](const settings_fixture& s) -> preference_value { return s.save_to.f.utf8_string(); }

// Each row starts from a fresh user's settings. Checkboxes are given the
// state opposite to their default (2, a mixed state, counts as off).
const std::vector<handler_case>& handler_cases()
{
    // Built once and shared by both table tests. Every input is chosen to differ from the key's
    // default, so that the field_before/field_after check can see a change.
    static const std::vector<handler_case> cases = {
        {C::rawProcessPopupMenu, {input::choose, 1}, "rawOptions_rawProcessType", int64_t{1}, OPT_INT(mRawProcessType)},
        {C::sharpeningPopupMenu,
         {input::choose, 3},
         "rawOptions_sharpeningLevel",
         int64_t{3},
         OPT_INT(mSharpeningLevel)},
        {C::disableLightroomSharpeningCheckbox,
         {input::check, 0},
         "rawOptions_disableLightroomSharpening",
         false,
         OPT(mDisableLightroomSharpening)},
        {C::dngBaselineSharpnessPopupMenu,
         {input::choose, 4},
         "rawOptions_baselineSharpnessFlag",
         int64_t{4},
         OPT_INT(mBaselineSharpnessFlag)},
        {C::luminanceNoiseReductionPopupMenu,
         {input::choose, 1},
         "rawOptions_luminanceNoiseReductionLevel",
         int64_t{1},
         OPT_INT(mLuminanceNoiseReductionLevel)},
        {C::disableLightroomLuminanceNRCheckbox,
         {input::check, 2},
         "rawOptions_disableLightroomLuminanceNR",
         false,
         OPT(mDisableLightroomLuminanceNR)},
        {C::colorNoiseReductionPopupMenu,
         {input::choose, 4},
         "rawOptions_colorNoiseReductionLevel",
         int64_t{4},
         OPT_INT(mColorNoiseReductionLevel)},
        {C::disableLightroomColorNRCheckbox,
         {input::check, 0},
         "rawOptions_disableLightroomColorNR",
         false,
         OPT(mDisableLightroomColorNR)},
        {C::dngBaselineNoisePopupMenu,
         {input::choose, 5},
         "rawOptions_baselineNoiseFlag",
         int64_t{5},
         OPT_INT(mBaselineNoiseFlag)},
        {C::lensCorrectionsPopupMenu,
         {input::choose, 2},
         "rawOptions_lensCorrectionsType",
         int64_t{2},
         OPT_INT(mLensCorrectionsType)},
        {C::lensDistortionCheckbox,
         {input::check, 0},
         "rawOptions_useLensDistortionCorrection",
         false,
         OPT(mUseLensDistortionCorrection)},
        {C::lensChromaticAberrationCheckbox,
         {input::check, 0},
         "rawOptions_useLensChromaticAberrationCorrection",
         false,
         OPT(mUseLensChromaticAberrationCorrection)},
        {C::lensVignettingCheckbox,
         {input::check, 2},
         "rawOptions_useLensVignettingCorrection",
         false,
         OPT(mUseLensVignettingCorrection)},

        {C::cameraProfilePopup,
         {input::choose, 3},
         "dngOptions_cameraProfileType",
         int64_t{3},
         OPT_INT(mCameraProfileType)},
        {C::compressionPopup,
         {input::choose, 25},
         "dngOptions_compressionOption",
         int64_t{25},
         [](const settings_fixture& s) -> preference_value {
             // Packs both fields that the compression handler sets into one number, bits * 100 +
             // code. For tag 25 this reads 8 * 100 + 4 = 804, not the tag stored, which is why the
             // table test swaps in 804 for this row.
             return int64_t{s.options.mBitsPerSample * 100 + s.options.mCompressionType};
         }},
        {C::previewSizePopup, {input::choose, 3}, "dngOptions_previewSize", int64_t{3}, OPT_INT(mPreviewSize)},
        {C::previewQualityPopup, {input::choose, 2}, "dngOptions_previewQuality", int64_t{2}, OPT_INT(mPreviewQuality)},
        {C::preserveOriginalFileDate,
         {input::check, 1},
         "dngOptions_preserveOriginalFileDate",
         true,
         OPT(mPreserveOriginalFileDate)},
        {C::lockDngCheckbox, {input::check, 1}, "dngOptions_lockOutputFile", true, OPT(mLockOutputFile)},
        {C::exifCheckbox, {input::check, 0}, "dngOptions_preserveExif", false, OPT(mPreserveExif)},
        {C::overwriteMakeCheckbox,
         {input::check, 1},
         "dngOptions_overwriteMake",
         true,
         OPT(mOverwriteMake),
         {{C::makeText, true}, {C::modelText, false}}},
        {C::makeText,
         {input::type, 0, "Acme \xc3\xa9"},
         "dngOptions_make",
         std::string("Acme \xc3\xa9"),
         OPT_TEXT(mMake)},
        {C::overwriteModelCheckbox,
         {input::check, 1},
         "dngOptions_overwriteModel",
         true,
         OPT(mOverwriteModel),
         {{C::modelText, true}, {C::makeText, false}}},
        {C::modelText, {input::type, 0, "X-1"}, "dngOptions_model", std::string("X-1"), OPT_TEXT(mModel)},
        {C::makernoteCheckbox, {input::check, 0}, "dngOptions_preserveMakernote", false, OPT(mPreserveMakernote)},
        {C::translateFilmSimCheckbox,
         {input::check, 1},
         "dngOptions_translateFilmSimulationToCameraProfile",
         true,
         OPT(mTranslateFilmSimulationToCameraProfile)},
        {C::iptcXmpCheckbox, {input::check, 0}, "dngOptions_preserveIptcXmp", false, OPT(mPreserveIptcXmp)},
        {C::acrSettingsCheckbox,
         {input::check, 0},
         "dngOptions_preserveAdobeCameraRawSettings",
         false,
         OPT(mPreserveAdobeCameraRawSettings)},
        {C::xmpKeywordsCheckbox,
         {input::check, 1},
         "dngOptions_appendKeywords",
         true,
         OPT(mAppendXmpKeywords),
         {{C::xmpKeywordsText, true}}},
        {C::xmpKeywordsText,
         {input::type, 0, "alpha, beta"},
         "dngOptions_xmpKeywords",
         std::string("alpha, beta"),
         OPT_TEXT(mKeywords)},

        {C::fileNamePart1,
         {input::type, 0, "Sequence Number"},
         "fileNameOptions_part1",
         std::string("Sequence Number"),
         NAME_TEXT(mFileNamePart1)},
        {C::fileNamePart2,
         {input::type, 0, "_a"},
         "fileNameOptions_part2",
         std::string("_a"),
         NAME_TEXT(mFileNamePart2)},
        {C::fileNamePart3,
         {input::type, 0, "Shot Date"},
         "fileNameOptions_part3",
         std::string("Shot Date"),
         NAME_TEXT(mFileNamePart3)},
        {C::fileNamePart4,
         {input::type, 0, "-z"},
         "fileNameOptions_part4",
         std::string("-z"),
         NAME_TEXT(mFileNamePart4)},
        {C::fileNameCasePopup, {input::choose, 1}, "fileNameOptions_caseFormat", int64_t{1}, NAME_INT(mCaseFormat)},
        {C::fileNameExtPopup, {input::choose, 1}, "fileNameOptions_extFormat", int64_t{1}, NAME_INT(mExtFormat)},
        {C::dateFormatPopup, {input::choose, 2}, "fileNameOptions_dateFormat", int64_t{2}, NAME_INT(mDateFormat)},
        {C::dateSeparatorPopup,
         {input::choose, 3},
         "fileNameOptions_separatorFormat",
         int64_t{3},
         NAME_INT(mSeparatorFormat)},
        {C::sequenceStartText,
         {input::type, 0, "41"},
         "fileNameOptions_sequenceStart",
         int64_t{41},
         NAME_INT(mSequenceStart)},
        {C::sequenceIncrementText,
         {input::type, 0, "3"},
         "fileNameOptions_sequenceIncrement",
         int64_t{3},
         NAME_INT(mSequenceIncrement)},
        {C::sequenceDigitsPopup,
         {input::choose, 4},
         "fileNameOptions_sequenceDigits",
         int64_t{4},
         NAME_INT(mSequenceDigits)},

        {C::saveToLocationMatrix,
         {input::row, 1},
         "saveToOptions_saveToLocation",
         int64_t{1},
         SAVE_INT(mSaveToLocation),
         {{C::saveToSubfolderNameText, true},
          {C::saveToFolderPathText, false},
          {C::selectSaveToFolderButton, false},
          {C::preserveSubfoldersCheckbox, false}}},
        {C::saveToSubfolderNameText,
         {input::type, 0, "Out"},
         "saveToOptions_saveToSubfolderName",
         std::string("Out"),
         SAVE_TEXT(mSaveToSubfolderName)},
        {C::saveToFolderPathText,
         {input::folder, 0, "/data/out"},
         "saveToOptions_folderPath",
         std::string("/data/out"),
         SAVE_TEXT(mSaveToFolderPath)},
        {C::preserveSubfoldersCheckbox,
         {input::check, 1},
         "saveToOptions_preserveSubfolders",
         true,
         SAVE(mPreserveSubfolders)},
        {C::openWithEnabledCheckbox,
         {input::check, 1},
         "saveToOptions_openWithApp",
         true,
         [](const settings_fixture& s) -> preference_value { return s.save_to.mOpenWithApp && s.options.mOpenWithApp; },
         {{C::openWithAppPathText, true}, {C::selectOpenWithAppButton, true}}},
        {C::openWithAppPathText,
         {input::application, 0, "/bin/true"},
         "saveToOptions_openWithAppPath",
         std::string("/bin/true"),
         [](const settings_fixture& s) -> preference_value {
             // The app path is cached twice, in save_to and in options. The reader gives the path
             // only when both copies agree, so a handler that updates just one of them fails the
             // row with "(differs)".
             return s.save_to.mOpenWithAppPath == s.options.mOpenWithAppPath ? s.options.mOpenWithAppPath.utf8_string()
                                                                             : std::string("(differs)");
         }},
    };
    return cases;
}

// Sends one table input to the model's matching handler. The row and path kinds ignore c, because
// their handlers each serve a single control.
void give(settings_model& m, C c, const input& in)
{
    switch (in.how) {
    case input::choose:
        m.choose(c, in.number);
        break;
    case input::check:
        // The checkbox state goes in as given, so the mixed value 2 from the table reaches the
        // model unchanged and is stored as false.
        m.set_state(c, in.number);
        break;
    case input::type:
        // The whole text arrives as if it were the field's content after one keystroke. The
        // handler sees the full string, not a single character.
        m.checkKeyDown(c, wxString::FromUTF8(in.text));
        break;
    case input::row:
        // The row index goes straight to the save-to handler. Out-of-range rows are mapped to 0
        // there, as SaveToRowsSetLocationAndEnabling shows.
        m.OnSelectSaveToFolder(in.number);
        break;
    case input::folder:
        // A picked folder path goes through the same handler as the folder chooser.
        m.folder_chosen(wxString::FromUTF8(in.text));
        break;
    case input::application:
        // A picked application path is checked in the same way as in
        // TheApplicationPickerGivesOnlyAProgramToTheSettings.
        m.application_chosen(wxString::FromUTF8(in.text));
        break;
    }
}

// For each table row, in a fresh fixture: the key is unset before the input; the input stores
// exactly the row's value and changes the field to match; no other preference key gets stored; the
// listed enablings hold; and the field reads the same after a relaunch.
TEST(SettingsModel, EveryHandlerWritesItsKeyAndFieldAndOnlyThose)
{
    for (const handler_case& row : handler_cases()) {
        const settings_control_info& info = control_info(row.control);
        // Names the failing row by its outlet in the output, since the loop runs every row inside
        // one test.
        SCOPED_TRACE(info.outlet);
        settings_fixture f;
        // Stops the row before EXPECT_STREQ is handed a null key.
        ASSERT_NE(info.key, nullptr);
        EXPECT_STREQ(info.key, row.key);
        // Registered defaults are not stored values, so a new store reports every key as unset.
        EXPECT_FALSE(f.store->is_stored(row.key));
        // Taken before the input, so that the change check further down proves the handler wrote
        // the field and did not just leave the default in place.
        const preference_value field_before = row.field(f);

        give(*f.model, row.control, row.given);

        EXPECT_EQ(f.store->value(row.key), row.stored);
        const preference_value field_after = row.field(f);
        // This holds only because every table input differs from the default. A row that gave the
        // default would fail here.
        EXPECT_NE(field_after, field_before);
        // The compression field reads bits * 100 + code.
        const preference_value expected_field =
            row.control == C::compressionPopup ? preference_value(int64_t{8 * 100 + 4}) : row.stored;
        EXPECT_EQ(field_after, expected_field);
        // No other key is written (the sequence start also reaches the
        // counter, which is the hook's business, not a second key).
        for (const preference_key& k : preference_keys()) {
            // Every key except this row's own must still be unset, which catches a handler that
            // writes a neighbour's key.
            if (std::string(k.name) != row.key) {
                EXPECT_FALSE(f.store->is_stored(k.name)) << k.name;
            }
        }
        // Checked in the same fixture right after the input, so the enabling comes from the
        // handler itself and not from a reload.
        for (const auto& [c, on] : row.enabled)
            EXPECT_EQ(f.state(c).enabled, on) << control_info(c).outlet;
        // The same key and value survive a relaunch.
        f.reopen();
        // reopen() rebuilds the store and model over the same file. The field matching again means
        // the value was really written to the file and loaded back.
        EXPECT_EQ(row.field(f), field_after);
    }
}

// Checks the handler table and the control registry against each other. Every keyed control has a
// row, no two controls share a key, each key is registered with its control's group and with the
// type of its cached field, and control_for_key maps back to the right control.
TEST(SettingsModel, EveryControlWithAKeyHasARowAndEveryKeyOneControl)
{
    std::set<C> covered;
    for (const handler_case& row : handler_cases())
        covered.insert(row.control);
    std::set<std::string> keys;
    // Controls without a key, such as buttons and the example text, skip the checks in the block
    // below.
    for (const settings_control_info& info : settings_controls()) {
        if (info.key) {
            EXPECT_TRUE(covered.count(info.control)) << info.outlet;
            // insert().second is false for a key already seen, which reports a key shared by two
            // controls.
            EXPECT_TRUE(keys.insert(info.key).second) << info.key;
            const preference_key* k = find_preference_key(info.key);
            ASSERT_NE(k, nullptr) << info.key;
            EXPECT_EQ(k->group, info.group) << info.key;
            // Loading reads the key by its cached field's type.
            if (info.field) {
                // Throwaway structs, because only the type of the pointer that field_ref holds
                // matters here, not where it points.
                OstranaConversionOptionsObject options;
                output_naming_settings naming;
                save_to_settings save_to;
                settings_targets records;
                records.options = &options;
                records.naming = &naming;
                records.save_to = &save_to;
                // field_ref is a variant of pointers into the targets. Which pointer type it holds
                // decides how loading reads the key: int* as integer, bool* as boolean, and
                // anything else as string.
                const field_ref field = info.field(records);
                const preference_type read_as = std::holds_alternative<int*>(field)    ? preference_type::integer
                                                : std::holds_alternative<bool*>(field) ? preference_type::boolean
                                                                                       : preference_type::string;
                EXPECT_EQ(k->initial.type, read_as) << info.key;
            }
        }
        // For a keyed control the lookup must return this very entry. For an unkeyed one, "-" must
        // not map to it.
        EXPECT_EQ(control_for_key(info.key ? info.key : "-") == &info, info.key != nullptr) << info.outlet;
    }
    // Every grouped key has its control except the two older compression keys.
    for (const preference_key& k : preference_keys()) {
        // Keys in group none belong to no control, such as the window's tab index, so they are not
        // held to having one.
        if (k.group == preference_group::none)
            continue;
        // These two keys are only read when the compression option is 0, as
        // CompressionMigrationSelectsByTheOlderKeys shows, so no control writes them.
        const bool older =
            std::string(k.name) == "dngOptions_bitDepth" || std::string(k.name) == "dngOptions_compressionType";
        EXPECT_EQ(keys.count(k.name) == 1, !older) << k.name;
    }
}

TEST(SettingsModel, CompressionTagsSetBothFields)
{
    struct row {
        int tag;
        int bits;
        int code;
    };
    // Tags 40 and 0 are not menu items. Both give the same fields as 80 (bits 0, code 1), but the
    // tag itself is still stored as given.
    const row rows[] = {{25, 8, 4},  {50, 8, 3},   {60, 8, 1}, {70, 10, 1}, {80, 0, 1},
                        {90, 16, 1}, {100, 16, 0}, {40, 0, 1}, {0, 0, 1}};
    // One fixture serves all the rows, so each choice overwrites the last and the result does not
    // depend on the order.
    settings_fixture f;
    for (const row& r : rows) {
        SCOPED_TRACE(r.tag);
        f.model->choose(C::compressionPopup, r.tag);
        EXPECT_EQ(f.options.mBitsPerSample, r.bits);
        EXPECT_EQ(f.options.mCompressionType, r.code);
        EXPECT_EQ(f.store->integer("dngOptions_compressionOption"), r.tag);
    }
}

TEST(SettingsModel, AFreshUserSeesTheDefaultsAndTheirEnabling)
{
    settings_fixture f;
    // The compression key's default is 0, but with no older keys stored the menu shows 80.
    EXPECT_EQ(f.state(C::compressionPopup).value, 80);
    EXPECT_EQ(f.state(C::cameraProfilePopup).value, 2);
    EXPECT_EQ(f.state(C::lensCorrectionsPopupMenu).value, 1);
    EXPECT_EQ(f.state(C::previewSizePopup).value, 1);
    EXPECT_EQ(f.state(C::disableLightroomSharpeningCheckbox).value, 1);
    EXPECT_EQ(f.state(C::xmpKeywordsCheckbox).value, 0);
    // Text fields show their registered defaults, even though their checkboxes leave them
    // disabled.
    EXPECT_EQ(f.state(C::makeText).text, "generic");
    EXPECT_EQ(f.state(C::modelText).text, "camera");
    EXPECT_EQ(f.state(C::fileNamePart1).text, "Original Name");
    EXPECT_EQ(f.state(C::sequenceStartText).text, "1");
    EXPECT_EQ(f.state(C::sequenceIncrementText).text, "1");
    EXPECT_EQ(f.state(C::sequenceDigitsPopup).value, 1);
    EXPECT_EQ(f.state(C::saveToLocationMatrix).value, 0);
    EXPECT_EQ(f.state(C::saveToSubfolderNameText).text, "OstranaExports");
    // The example is built from the default naming parts, with the original name shown as
    // MyImageName.
    EXPECT_EQ(f.state(C::fileNameExampleText).text, "MyImageName.dng");
    EXPECT_EQ(f.options.mDateFormatString, "%m%d%Y");
    EXPECT_EQ(f.options.mBitsPerSample, 0);
    EXPECT_EQ(f.options.mCompressionType, 1);
    // Every field that depends on an unchecked box or on a save-to row other than the default
    // starts disabled.
    for (C c : {C::makeText, C::modelText, C::xmpKeywordsText, C::saveToSubfolderNameText, C::saveToFolderPathText,
                C::selectSaveToFolderButton, C::preserveSubfoldersCheckbox, C::openWithAppPathText,
                C::selectOpenWithAppButton})
        EXPECT_FALSE(f.state(c).enabled) << control_info(c).outlet;
    EXPECT_TRUE(f.state(C::overwriteMakeCheckbox).enabled);
    EXPECT_TRUE(f.state(C::fileNamePart2).enabled);
    // Loading hands the queue its step; nothing is written.
    EXPECT_EQ(f.increments_handed_over, std::vector<int>{1});
    // Loading must not write defaults back into the store.
    for (const preference_key& k : preference_keys())
        EXPECT_FALSE(f.store->is_stored(k.name)) << k.name;
}

TEST(SettingsModel, SaveToRowsSetLocationAndEnabling)
{
    struct row {
        int given;
        int stored;
        bool subfolder;
        bool folder;
    };
    // 5 and -1 are not rows and are both taken as row 0, whether they come from the handler or
    // from the file.
    const row rows[] = {
        {1, 1, true, false}, {2, 2, false, true}, {0, 0, false, false}, {5, 0, false, false}, {-1, 0, false, false}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.given);
        // Each row is run twice: once through the row handler and once through a load of a stored
        // value. Both paths must give the same cached location and enabling.
        for (bool reload : {false, true}) {
            settings_fixture f;
            if (reload) {
                // The same state from a stored location, as at launch: one
                // that is no row's is read as the default, so the jobs save
                // where the rows show.
                f.store->set("saveToOptions_saveToLocation", int64_t{r.given});
                f.model->setupOptionsPanel();
                EXPECT_EQ(f.save_to.mSaveToLocation, r.stored);
            } else {
                f.model->OnSelectSaveToFolder(r.given);
                // On the handler path the stored value is already the corrected row, not the given
                // one.
                EXPECT_EQ(f.store->integer("saveToOptions_saveToLocation"), r.stored);
                EXPECT_EQ(f.save_to.mSaveToLocation, r.stored);
            }
            EXPECT_EQ(f.state(C::saveToLocationMatrix).value, r.stored);
            // The subfolder name is enabled only on row 1. The folder path, its chooser button and
            // preserve-subfolders are enabled only on row 2.
            EXPECT_EQ(f.state(C::saveToSubfolderNameText).enabled, r.subfolder);
            EXPECT_EQ(f.state(C::saveToFolderPathText).enabled, r.folder);
            EXPECT_EQ(f.state(C::selectSaveToFolderButton).enabled, r.folder);
            EXPECT_EQ(f.state(C::preserveSubfoldersCheckbox).enabled, r.folder);
        }
    }
}

TEST(SettingsModel, CheckboxesEnableTheirFieldsAndKeepTheText)
{
    settings_fixture f;
    f.model->set_state(C::overwriteMakeCheckbox, 1);
    f.model->checkKeyDown(C::makeText, "Acme");
    // Unchecking only disables the field. The text, the cached make and the stored key all keep
    // what was typed.
    f.model->set_state(C::overwriteMakeCheckbox, 0);
    EXPECT_FALSE(f.state(C::makeText).enabled);
    EXPECT_EQ(f.state(C::makeText).text, "Acme");
    EXPECT_EQ(f.options.mMake, "Acme");
    EXPECT_EQ(f.store->string("dngOptions_make"), "Acme");

    // A mixed state is off, and disables as off does.
    f.model->set_state(C::openWithEnabledCheckbox, 1);
    EXPECT_TRUE(f.state(C::selectOpenWithAppButton).enabled);
    // -1 is also a mixed state here, and it clears both cached open-with flags just as 0 would.
    f.model->set_state(C::openWithEnabledCheckbox, -1);
    EXPECT_FALSE(f.state(C::selectOpenWithAppButton).enabled);
    EXPECT_FALSE(f.options.mOpenWithApp);
    EXPECT_FALSE(f.save_to.mOpenWithApp);

    // Stored states load with their enabling.
    f.store->set("dngOptions_appendKeywords", true);
    f.store->set("dngOptions_overwriteModel", true);
    f.store->set("saveToOptions_openWithApp", true);
    f.model->setupOptionsPanel();
    EXPECT_TRUE(f.state(C::xmpKeywordsText).enabled);
    EXPECT_TRUE(f.state(C::modelText).enabled);
    EXPECT_TRUE(f.state(C::openWithAppPathText).enabled);
    // The make field stays disabled because its own checkbox was never set. Enabling the model
    // field does not spill over to it.
    EXPECT_FALSE(f.state(C::makeText).enabled);
}

TEST(SettingsModel, SequenceFieldsAreValidatedOnEveryKeystroke)
{
    struct row {
        C field;
        const char* typed;
        int value;
        const char* shown;
    };
    // Start rows: anything below 0, blank or non-numeric becomes 0; leading zeros and a leading
    // blank are dropped; digits stop at the first letter; and a number too large is capped at
    // INT_MAX. Increment rows raise anything below 1 to 1.
    const row rows[] = {
        {C::sequenceStartText, "-5", 0, "0"},
        {C::sequenceStartText, "0", 0, "0"},
        {C::sequenceStartText, "", 0, "0"},
        {C::sequenceStartText, "abc", 0, "0"},
        {C::sequenceStartText, "12", 12, "12"},
        {C::sequenceStartText, "007", 7, "7"},
        {C::sequenceStartText, " 42", 42, "42"},
        {C::sequenceStartText, "12ab", 12, "12"},
        {C::sequenceStartText, "99999999999", INT_MAX, "2147483647"},
        {C::sequenceIncrementText, "0", 1, "1"},
        {C::sequenceIncrementText, "-3", 1, "1"},
        {C::sequenceIncrementText, "", 1, "1"},
        {C::sequenceIncrementText, "5", 5, "5"},
        {C::sequenceIncrementText, "+10", 10, "10"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(control_info(r.field).outlet) + " \"" + r.typed + "\"");
        settings_fixture f;
        // One call with the whole text, the way the field's content looks after the last
        // keystroke.
        f.model->checkKeyDown(r.field, r.typed);
        // The field is rewritten to show the normalised number, so for example "007" shows as "7".
        EXPECT_EQ(f.state(r.field).text, r.shown);
        const bool start = r.field == C::sequenceStartText;
        EXPECT_EQ(f.store->integer(start ? "fileNameOptions_sequenceStart" : "fileNameOptions_sequenceIncrement"),
                  r.value);
        EXPECT_EQ(start ? f.naming.mSequenceStart : f.naming.mSequenceIncrement, r.value);
        // The job queue is told the increment (at the load too) and the
        // typed start, which it stores; the start loaded is not stored again.
        if (start) {
            // Exactly one handover, carrying the normalised value, which is also what the hook
            // stored.
            EXPECT_EQ(f.starts_handed_over, std::vector<int>{r.value});
        } else {
            ASSERT_EQ(f.increments_handed_over.size(), 2u); // the load, then the keystroke
            EXPECT_EQ(f.increments_handed_over.back(), r.value);
        }
    }
}

// A sign alone is a number being typed: the field shows it and nothing is
// stored until a digit follows, so "-5" typed key by key becomes 0 (as a
// start below 0 does), not 5.
TEST(SettingsModel, ASignAloneWaitsForItsDigits)
{
    // A sign on its own is held back in both sequence fields, even though the start and the
    // increment have different minimums.
    for (const C field : {C::sequenceStartText, C::sequenceIncrementText}) {
        SCOPED_TRACE(control_info(field).outlet);
        settings_fixture f;
        // Stores 7 first, so the checks that follow can see that nothing new was stored.
        f.model->checkKeyDown(field, "7");
        for (const char* sign : {"-", "+", " -"}) {
            // The field shows the sign as typed, including a leading blank, while the store keeps
            // 7.
            f.model->checkKeyDown(field, sign);
            EXPECT_EQ(f.state(field).text, sign);
            EXPECT_EQ(f.store->integer(control_info(field).key), 7);
        }
        f.model->checkKeyDown(field, "-");
        // Once the digit arrives, -5 is normalised: start 0, increment 1.
        f.model->checkKeyDown(field, "-5");
        const int least = field == C::sequenceStartText ? 0 : 1;
        EXPECT_EQ(f.state(field).text, std::to_string(least));
        EXPECT_EQ(f.store->integer(control_info(field).key), least);
    }
}

// The subfolder name field takes what --set takes: a text that --set
// refuses is shown, not stored, and the field says why.
TEST(SettingsModel, TheSubfolderFieldRefusesWhatSetRefuses)
{
    settings_fixture f;
    f.model->checkKeyDown(C::saveToSubfolderNameText, "Exports");
    EXPECT_TRUE(f.state(C::saveToSubfolderNameText).refused.empty());
    // Each of these is shown in the field as typed, while the store and the cached name keep
    // "Exports". The message shown is the same text that --set gives for that value.
    for (const char* name : {"../etc", "..", ".", "", "a/b", "/tmp"}) {
        SCOPED_TRACE(name);
        f.model->checkKeyDown(C::saveToSubfolderNameText, name);
        EXPECT_EQ(f.state(C::saveToSubfolderNameText).text, name);
        const std::string refused = f.state(C::saveToSubfolderNameText).refused.utf8_string();
        // set_preference_from_text returns its refusal message, and it too leaves the stored name
        // unchanged, as the next check confirms.
        std::string set_says = set_preference_from_text(*f.store, "saveToOptions_saveToSubfolderName", name);
        EXPECT_FALSE(refused.empty());
        EXPECT_EQ(refused, set_says);
        EXPECT_EQ(f.store->string("saveToOptions_saveToSubfolderName"), "Exports");
        EXPECT_EQ(f.save_to.mSaveToSubfolderName, "Exports");
    }
    // A good name is stored again and the message goes; loading clears it too.
    f.model->checkKeyDown(C::saveToSubfolderNameText, "..more");
    EXPECT_TRUE(f.state(C::saveToSubfolderNameText).refused.empty());
    EXPECT_EQ(f.store->string("saveToOptions_saveToSubfolderName"), "..more");
    f.model->checkKeyDown(C::saveToSubfolderNameText, "a/b");
    // ResetSaveToEvt clears the refusal and puts the field back to the default subfolder name.
    f.model->ResetSaveToEvt();
    EXPECT_TRUE(f.state(C::saveToSubfolderNameText).refused.empty());
    EXPECT_EQ(f.state(C::saveToSubfolderNameText).text, "OstranaExports");
    // The other text fields take any text.
    f.model->checkKeyDown(C::fileNamePart2, "../x/");
    EXPECT_TRUE(f.state(C::fileNamePart2).refused.empty());
    EXPECT_EQ(f.store->string("fileNameOptions_part2"), "../x/");
}

// The application picker's path is held to what --set takes: a photo or a
// folder is not stored, the field keeps the application in use and says
// why; a program is stored, and the reason goes; loading clears it too.
TEST(SettingsModel, TheApplicationPickerGivesOnlyAProgramToTheSettings)
{
    settings_fixture f;
    const std::string photo = (f.dir / "DSCF0001.RAF").string(), program = (f.dir / "viewer").string();
    // A plain data file, which is not a program.
    std::ofstream(photo) << "raw";
    std::ofstream(program) << "#!/bin/sh\n";
    // The script is made executable for the owner, so it is accepted as a program.
    fs::permissions(program, fs::perms::owner_all);
    // The program is chosen first, so there is an application in use for the refused picks to fall
    // back to.
    f.model->application_chosen(wxString::FromUTF8(program));
    EXPECT_TRUE(f.state(C::openWithAppPathText).refused.empty());
    // Unlike the subfolder field, a refused pick is not left in the field. The field goes back to
    // the program in use, and the store and both cached copies keep it too.
    for (const std::string& chosen : {photo, f.dir.string()}) {
        SCOPED_TRACE(chosen);
        f.model->application_chosen(wxString::FromUTF8(chosen));
        const std::string refused = f.state(C::openWithAppPathText).refused.utf8_string();
        EXPECT_FALSE(refused.empty());
        EXPECT_EQ(refused, set_preference_from_text(*f.store, "saveToOptions_openWithAppPath", chosen));
        EXPECT_EQ(f.state(C::openWithAppPathText).text, wxString::FromUTF8(program));
        EXPECT_EQ(f.store->string("saveToOptions_openWithAppPath"), program);
        EXPECT_EQ(f.save_to.mOpenWithAppPath, wxString::FromUTF8(program));
        EXPECT_EQ(f.options.mOpenWithAppPath, wxString::FromUTF8(program));
    }
    // An accepted path clears the earlier refusal message.
    f.model->application_chosen("/bin/true");
    EXPECT_TRUE(f.state(C::openWithAppPathText).refused.empty());
    EXPECT_EQ(f.options.mOpenWithAppPath, "/bin/true");
    f.model->application_chosen(wxString::FromUTF8(photo));
    // The reset drops the refusal and shows the path's default, which is empty text.
    f.model->ResetSaveToEvt();
    EXPECT_TRUE(f.state(C::openWithAppPathText).refused.empty());
    EXPECT_EQ(f.state(C::openWithAppPathText).text, "");
}

// A value edited into the file that the pop-up does not offer shows as the
// key's default, as it is loaded.
TEST(SettingsModel, APopupShowsItsDefaultForAValueItDoesNotOffer)
{
    settings_fixture f;
    // Values that no menu item offers, written as if someone had edited the file by hand.
    f.store->set("rawOptions_sharpeningLevel", int64_t{99});
    f.store->set("dngOptions_compressionOption", int64_t{26});
    f.store->set("fileNameOptions_sequenceDigits", int64_t{100});
    f.model->setupOptionsPanel();
    // Sharpening and digits fall back to their key defaults, 0 and 1. The compression tag 26 loads
    // the same way as the default 0 does, as 80 with bits 0 and code 1.
    EXPECT_EQ(f.state(C::sharpeningPopupMenu).value, 0);
    EXPECT_EQ(f.state(C::compressionPopup).value, 80);
    EXPECT_EQ(f.state(C::sequenceDigitsPopup).value, 1);
    EXPECT_EQ(f.options.mSharpeningLevel, 0);
    EXPECT_EQ(f.options.mBitsPerSample, 0);
    EXPECT_EQ(f.options.mCompressionType, 1);
    EXPECT_EQ(f.naming.mSequenceDigits, 1);
}

// Every pop-up and the save-to rows take exactly their items' values and
// their key's default (the compression menu's 0, which lets the older keys
// decide); the other kinds any value of their type, which their handlers
// may normalise (the sequence fields).
TEST(SettingsModel, PopupsOfferTheirItemsValues)
{
    // Only pop-ups and the save-to rows have a fixed set of values. Other kinds are checked at the
    // end.
    for (const settings_control_info& info : settings_controls()) {
        if (info.kind != control_kind::popup_index && info.kind != control_kind::popup_tag &&
            info.kind != control_kind::rows)
            continue;
        SCOPED_TRACE(info.outlet);
        // The key's default counts as a valid value even when it is not an item, as with
        // compression 0.
        std::set<int64_t> values = {info.initial.number};
        for (const control_item& item : info.items)
            values.insert(item.tag);
        // The scan from -2 to 102 covers every tag of the menus tested, plus values just outside
        // them.
        for (int64_t v = -2; v <= 102; ++v)
            EXPECT_EQ(preference_takes(*find_preference_key(info.key), v), values.count(v) != 0) << v;
    }
    // Values are listed in order, each with its item label, separated by commas with "or" before
    // the last. A default that is not an item is written "(the default)".
    EXPECT_EQ(taken_values_text(*find_preference_key("rawOptions_sharpeningLevel")),
              "0 \"Default\", 1 \"Off\", 2 \"Low\", 3 \"Medium\" or 4 \"High\"");
    EXPECT_EQ(taken_values_text(*find_preference_key("dngOptions_compressionOption")),
              "0 (the default), 25 \"8-bit lossy, quality 92\", 50 \"8-bit lossy, quality 97\", 60 \"8-bit "
              "lossless\", 70 \"10-bit lossless\", 80 \"Camera bit depth, lossless\", 90 \"16-bit lossless\" or "
              "100 \"16-bit uncompressed\"");
    EXPECT_EQ(taken_values_text(*find_preference_key("saveToOptions_saveToLocation")),
              "0 \"The input's folder\", 1 \"A subfolder of the input's folder\" or 2 \"This folder\"");
    // The other kinds take any value of their type.
    EXPECT_TRUE(preference_takes(*find_preference_key("fileNameOptions_sequenceStart"), -5));
    EXPECT_TRUE(preference_takes(*find_preference_key("fileNameOptions_sequenceIncrement"), INT_MIN));
}

TEST(SettingsModel, ExampleFollowsTheNamingControls)
{
    settings_fixture f;
    // The underscore is literal text, "Sequence Number" adds the start padded by the digits menu
    // ("01" at the default), and "_Shot Date" adds an underscore and the fixed clock's date in the
    // default %m%d%Y format.
    f.model->checkKeyDown(C::fileNamePart2, "_");
    f.model->checkKeyDown(C::fileNamePart3, "Sequence Number");
    f.model->checkKeyDown(C::fileNamePart4, "_Shot Date");
    EXPECT_EQ(f.state(C::fileNameExampleText).text, "MyImageName_01_02292024.dng");
    // -5 is clamped to 0, so the number shows as "0000" once digits menu item 3 is chosen.
    f.model->checkKeyDown(C::sequenceStartText, "-5");
    f.model->choose(C::sequenceDigitsPopup, 3);
    // Date format 2 with separator 3 gives %Y-%m-%d, which is also copied into options' date
    // format string.
    f.model->choose(C::dateFormatPopup, 2);
    f.model->choose(C::dateSeparatorPopup, 3);
    // Case item 1 and extension item 1 make both the name and the extension upper case.
    f.model->choose(C::fileNameCasePopup, 1);
    f.model->choose(C::fileNameExtPopup, 1);
    EXPECT_EQ(f.state(C::fileNameExampleText).text, "MYIMAGENAME_0000_2024-02-29.DNG");
    EXPECT_EQ(f.options.mDateFormatString, "%Y-%m-%d");
}

TEST(SettingsModel, AStoredIncrementBelowOneLoadsUncheckedUntilCommitted)
{
    settings_fixture f;
    // An increment below 1 is not corrected at load. The cached field and the text both keep -2.
    f.store->set("fileNameOptions_sequenceIncrement", int64_t{-2});
    f.model->setupOptionsPanel();
    EXPECT_EQ(f.naming.mSequenceIncrement, -2);
    EXPECT_EQ(f.state(C::sequenceIncrementText).text, "-2");
    // Sending the shown text back through the handler is what applies the minimum of 1.
    f.model->checkKeyDown(C::sequenceIncrementText, f.state(C::sequenceIncrementText).text);
    EXPECT_EQ(f.naming.mSequenceIncrement, 1);
    EXPECT_EQ(f.state(C::sequenceIncrementText).text, "1");
}

TEST(SettingsModel, CompressionMigrationSelectsByTheOlderKeys)
{
    struct row {
        int bit_depth;
        int compression;
        int shown;
        int bits;
        int code;
    };
    // Each row is (bitDepth, compressionType) to (shown tag, bits, code). Depth 0 loads as camera
    // depth (80). Depth 1 loads as 16-bit, lossless (90) when type is 1 and uncompressed (100)
    // when type is 0. Depths 2 and 3 load as 70 and 60. Depth 7 sets bits 0 and code 0 but leaves
    // the menu showing 90.
    const row rows[] = {{0, 1, 80, 0, 1},  {1, 1, 90, 16, 1}, {1, 0, 100, 16, 0},
                        {2, 1, 70, 10, 1}, {3, 1, 60, 8, 1},  {7, 0, 90, 0, 0}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.bit_depth);
        settings_fixture f;
        // The last row keeps the selection the menu had before (90 here).
        f.model->choose(C::compressionPopup, 90);
        f.store->set("dngOptions_compressionOption", int64_t{0});
        f.store->set("dngOptions_bitDepth", int64_t{r.bit_depth});
        f.store->set("dngOptions_compressionType", int64_t{r.compression});
        f.model->setupOptionsPanel();
        EXPECT_EQ(f.state(C::compressionPopup).value, r.shown);
        EXPECT_EQ(f.options.mBitsPerSample, r.bits);
        EXPECT_EQ(f.options.mCompressionType, r.code);
        // Migration only affects what is loaded. The new key stays 0, so the older keys keep
        // deciding at every launch.
        EXPECT_EQ(f.store->integer("dngOptions_compressionOption"), 0); // nothing written back
    }
    // A stored tag the menu does not have loads as the camera's bit depth.
    settings_fixture f;
    // 40 is not a menu tag, so it loads as if the option were unset with no older keys: 80, bits
    // 0, code 1.
    f.store->set("dngOptions_compressionOption", int64_t{40});
    f.model->setupOptionsPanel();
    EXPECT_EQ(f.state(C::compressionPopup).value, 80);
    EXPECT_EQ(f.options.mBitsPerSample, 0);
    EXPECT_EQ(f.options.mCompressionType, 1);
}

TEST(SettingsModel, GroupResetsRemoveOnlyTheirKeys)
{
    // One changed key per group, plus a window key that no reset touches.
    const std::pair<preference_group, C> changed[] = {
        {preference_group::raw, C::sharpeningPopupMenu},
        {preference_group::dng, C::previewSizePopup},
        {preference_group::naming, C::fileNameCasePopup},
        {preference_group::save_to, C::saveToLocationMatrix},
    };
    // Reset group none clears every group, as the cleared test below shows, but it still keeps the
    // tab key.
    for (preference_group reset : {preference_group::raw, preference_group::dng, preference_group::naming,
                                   preference_group::save_to, preference_group::none}) {
        SCOPED_TRACE(static_cast<int>(reset));
        settings_fixture f;
        for (const auto& [group, c] : changed) {
            // Row 2 also enables the folder chooser button, which the end of the test uses to see
            // whether the save-to reset reloaded the enabling.
            if (c == C::saveToLocationMatrix)
                f.model->OnSelectSaveToFolder(2);
            else
                f.model->choose(c, 2);
        }
        f.model->checkKeyDown(C::fileNamePart1, "X");
        f.model->checkKeyDown(C::fileNamePart2, "Y");
        // A start of 40 is stored by the start hook. Resetting naming must bring the cached start
        // back to 1 as well.
        f.model->checkKeyDown(C::sequenceStartText, "40");
        // Stores the window's tab index. No reset may remove it.
        f.model->tab_selected(3);

        f.model->reset(reset);

        for (const auto& [group, c] : changed) {
            const bool cleared = reset == preference_group::none || reset == group;
            EXPECT_EQ(f.store->is_stored(control_info(c).key), !cleared) << control_info(c).key;
            // The control shows the registered default after its reset.
            const int64_t shown = cleared ? f.store->integer(control_info(c).key) : 2;
            EXPECT_EQ(f.state(c).value, shown) << control_info(c).outlet;
        }
        EXPECT_EQ(f.store->integer("settingsTabViewItem"), 3);
        if (reset == preference_group::naming || reset == preference_group::none) {
            EXPECT_EQ(f.state(C::fileNamePart1).text, "Original Name");
            EXPECT_EQ(f.state(C::fileNamePart2).text, "");
            EXPECT_EQ(f.naming.mSequenceStart, 1);
            EXPECT_EQ(f.state(C::sequenceStartText).text, "1");
        } else {
            EXPECT_EQ(f.naming.mFileNamePart1, "X");
            EXPECT_EQ(f.naming.mSequenceStart, 40);
        }
        const bool save_to_reset = reset == preference_group::save_to || reset == preference_group::none;
        // The button stays enabled only while row 2 survives, so a save-to reset must also reload
        // the enabling.
        EXPECT_EQ(f.state(C::selectSaveToFolderButton).enabled, !save_to_reset);
    }
}

TEST(SettingsModel, ProcessorUseMenuItems)
{
    settings_fixture f;
    // g_reduce_processor_use is process-wide, so it is saved here and restored after the toggles.
    const bool before = kv::sysinfo::g_reduce_processor_use.load();
    // The argument is the menu item's current state, and the call returns the toggled one. Turning
    // it on also sets the global flag, stores the key and comes with a note.
    menu_toggle on = f.model->ReduceProcessorUseEvt(false);
    EXPECT_TRUE(on.state);
    EXPECT_TRUE(on.has_note);
    EXPECT_EQ(on.note.title, "Reduce Processor Utilization");
    EXPECT_TRUE(kv::sysinfo::g_reduce_processor_use.load());
    EXPECT_TRUE(f.store->boolean("reduceProcessorUse"));
    // Turning it off clears the flag and the key, and has no note.
    menu_toggle off = f.model->ReduceProcessorUseEvt(true);
    EXPECT_FALSE(off.state);
    EXPECT_FALSE(off.has_note);
    EXPECT_FALSE(kv::sysinfo::g_reduce_processor_use.load());
    EXPECT_FALSE(f.store->boolean("reduceProcessorUse"));
    kv::sysinfo::g_reduce_processor_use.store(before);

    // Both directions of the batching toggle carry a note, since changing it only takes effect
    // after a relaunch.
    menu_toggle across = f.model->BatchOneByOneEvt(true);
    EXPECT_FALSE(across.state);
    EXPECT_EQ(across.note.title, "Batch Images Across All Processors");
    EXPECT_TRUE(across.note.text.StartsWith("Changing this option requires a quit and relaunch"));
    EXPECT_FALSE(f.store->boolean("batchImagesOneByOne"));
    menu_toggle single = f.model->BatchOneByOneEvt(false);
    EXPECT_TRUE(single.state);
    EXPECT_EQ(single.note.title, "Batch Images One by One");
    EXPECT_TRUE(f.store->boolean("batchImagesOneByOne"));
}

TEST(SettingsModel, WindowKeys)
{
    settings_fixture f;
    // Without stored keys, the first tab is selected and the panel is showing.
    EXPECT_EQ(f.model->selected_tab(), 0);
    EXPECT_TRUE(f.model->panel_showing());
    f.model->tab_selected(2);
    f.model->set_panel_showing(false);
    // Both window keys are read again from the file after the relaunch.
    f.reopen();
    EXPECT_EQ(f.model->selected_tab(), 2);
    EXPECT_FALSE(f.model->panel_showing());
    // A stored index that is no tab's (a file edited by hand) shows the
    // first tab.
    for (const auto& [stored, shown] : {std::pair{3, 3}, std::pair{4, 0}, std::pair{-1, 0}, std::pair{0, 0}}) {
        f.store->set("settingsTabViewItem", int64_t{stored});
        EXPECT_EQ(f.model->selected_tab(), shown) << stored;
    }
}

TEST(SettingsModel, NumberFieldValues)
{
    struct row {
        const char* text;
        int value;
    };
    // Leading blanks and tabs are skipped, an optional sign is read, digits stop at the first
    // non-digit, no digits gives 0, and values beyond int are capped at INT_MIN or INT_MAX.
    const row rows[] = {{"", 0},
                        {"  ", 0},
                        {"-", 0},
                        {"17", 17},
                        {"-17", -17},
                        {"+3x", 3},
                        {"x3", 0},
                        {"\t8", 8},
                        {"-99999999999", INT_MIN},
                        {"2147483648", INT_MAX}};
    for (const row& r : rows)
        EXPECT_EQ(number_field_value(r.text), r.value) << r.text;
}

// The console's --set goes through the same handlers.
TEST(SettingsModel, CommandLineSetsAreNormalisedAsThePanelDoes)
{
    struct row {
        const char* assignment;
        const char* key;
        preference_value stored;
    };
    // Each assignment is "key=value". It is clamped as the panel would clamp it (start -5 becomes
    // 0, increment 0 becomes 1), YES is read as true, and the last-opened folder is stored as a
    // file URL ending in a slash.
    const row rows[] = {
        {"fileNameOptions_sequenceStart=-5", "fileNameOptions_sequenceStart", int64_t{0}},
        {"fileNameOptions_sequenceStart=12", "fileNameOptions_sequenceStart", int64_t{12}},
        {"fileNameOptions_sequenceIncrement=0", "fileNameOptions_sequenceIncrement", int64_t{1}},
        {"saveToOptions_saveToLocation=2", "saveToOptions_saveToLocation", int64_t{2}},
        {"dngOptions_compressionOption=100", "dngOptions_compressionOption", int64_t{100}},
        {"dngOptions_bitDepth=2", "dngOptions_bitDepth", int64_t{2}},
        {"reduceProcessorUse=YES", "reduceProcessorUse", true},
        {"saveToOptions_openWithAppPath=/bin/true", "saveToOptions_openWithAppPath", std::string("/bin/true")},
        {"lastOpenedImageDirectory=/x/shoot", "lastOpenedImageDirectory", std::string("file:///x/shoot/")},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.assignment);
        settings_fixture f;
        // An empty return means the assignment was accepted and stored.
        EXPECT_EQ(set_preference_assignment(*f.store, r.assignment), "");
        EXPECT_EQ(f.store->value(r.key), r.stored);
    }
    // Several at once are one write; the handlers' side effects on the
    // process (the thread flag) do not come from a stored key.
    settings_fixture f;
    const bool before = kv::sysinfo::g_reduce_processor_use.load();
    // Given several assignments, the call returns one empty string for the whole batch. The
    // sharpening level and the make are both stored by it.
    EXPECT_EQ(set_preference_assignments(*f.store, {"rawOptions_sharpeningLevel=2", "dngOptions_make=Acme"}), "");
    EXPECT_EQ(f.store->integer("rawOptions_sharpeningLevel"), 2);
    EXPECT_EQ(f.store->string("dngOptions_make"), "Acme");
    // The flag is compared with its value before the call, so a batch of stored keys must leave
    // the process-wide setting alone.
    EXPECT_EQ(kv::sysinfo::g_reduce_processor_use.load(), before);
}

// In the application the sequence fields reach the job queue's counter.
TEST(SettingsModel, ApplicationCounterFollowsTheSequenceFields)
{
    settings_fixture f;
    application_config c;
    c.preferences = f.store.get();
    // One CPU, so the test does not depend on how many processors the machine has.
    c.physical_cpu_count = [] { return 1; };
    application app(std::move(c));
    // Launching has to succeed in both steps before app.settings() and app.job_queue() are used.
    ASSERT_TRUE(app.will_finish_launching());
    ASSERT_TRUE(app.did_finish_launching());
    app.settings().checkKeyDown(C::sequenceStartText, "25");
    app.settings().checkKeyDown(C::sequenceIncrementText, "5");
    // The call returns the start, 25, and the next number, 25 + 5 = 30, is what ends up stored. So
    // the counter takes a number and moves on by the increment.
    EXPECT_EQ(app.job_queue()->get_sequence_start_and_increment(), 25);
    EXPECT_EQ(f.store->integer("fileNameOptions_sequenceStart"), 30);
    EXPECT_EQ(app.naming().mSequenceIncrement, 5);
    // The example and the start field show the counter's next number, and
    // the panel hears of it.
    int heard = 0;
    // Counts how many times the model tells the panel that its states changed.
    app.settings().set_listener([&] { ++heard; });
    // With the part set to the sequence token, the example shows the counter's next number, 30,
    // and the start field follows it, with one notification for this keystroke.
    app.settings().checkKeyDown(C::fileNamePart1, "Sequence Number");
    EXPECT_EQ(app.settings().state(C::fileNameExampleText).text, "30.dng");
    EXPECT_EQ(app.settings().state(C::sequenceStartText).text, "30");
    EXPECT_EQ(heard, 1);

    // Naming a job takes the number; the field then shows the next one.
    const fs::path raf = f.dir / "DSCF0001.RAF";
    std::ofstream(raf) << "not really a raw";
    // Opening one file names one job, which takes 30. The start field and the example then show
    // 35.
    app.openFiles({wxString(raf.string())});
    EXPECT_EQ(app.settings().state(C::sequenceStartText).text, "35");
    EXPECT_EQ(app.settings().state(C::fileNameExampleText).text, "35.dng");
    EXPECT_GE(heard, 2);
    // Clears the listener before heard goes out of scope, because the lambda holds a reference to
    // it.
    app.settings().set_listener({});
    app.will_terminate();
}

} // namespace
