/*
 * Tests the preferences layer: the key table with each key's type, group and registered default;
 * how load_preferences fills the conversion options, naming and save-to records from a store; how
 * the older bit-depth and compression keys become one compression tag; how hand-edited values a
 * key does not take are read as its default, reported by stored_values_not_offered and kept in the
 * file when it is written again; and how set_preference_assignment and set_preference_from_text
 * check and store text. Each case works on its own preferences file in a fresh temporary folder.
 * Defaults are registered on a store before anything reads it, and load_preferences then copies
 * the store into the three records.
 */
#include "app/preferences.h"
#include "app/settings_model.h"

#include "jobs/date_tokens.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "tests/support/temp_folder.h"

namespace {

// Gives a case its own preferences file in a fresh temporary folder, with the defaults already
// registered, so a value set in one case never reaches another.
class temp_store {
public:
    // folder_ is declared first, so its path exists before the store is built on it; registering
    // the defaults right away makes value() answer with a key's default for any key not stored.
    temp_store()
    {
        // GoogleTest's fatal assertions cannot be used in a constructor, so a missing folder is
        // only recorded and construction goes on.
        EXPECT_FALSE(folder_.path().empty()) << "no temporary folder";
        store_ = std::make_unique<preferences_store>(folder_.path() + "/preferences");
        register_preference_defaults(*store_);
    }
    // Lets a case write *store and store->set(...) as if it held the store by pointer.
    preferences_store& operator*() { return *store_; }
    preferences_store* operator->() { return store_.get(); }

private:
    // The store goes before its folder.
    kv::test_support::temp_folder folder_{"kv_app_prefs_"};
    // Held by pointer so that it can be built in the constructor body, once the folder's path is
    // known.
    std::unique_ptr<preferences_store> store_;
};

using T = preference_type;
using G = preference_group;

// One row of the expected key table: the key's name, its type, its group and its registered
// default.
struct expected_key {
    const char* name;
    T type;
    G group;
    // A variant that the tests read as int64_t, bool or std::string; here it is the default the
    // store reports before anything is stored.
    preference_value value;
};

// Every registered key, in the order of the program's key table: 13 raw, 19 DNG, 11 naming, 6
// save-to and 4 without a group, 53 in all. The one key without a registered default,
// lastOpenedImageDirectory, is not listed here and is checked on its own.
const expected_key expected_keys[] = {
    {"rawOptions_rawProcessType", T::integer, G::raw, int64_t{0}},
    {"rawOptions_sharpeningLevel", T::integer, G::raw, int64_t{0}},
    {"rawOptions_disableLightroomSharpening", T::boolean, G::raw, true},
    {"rawOptions_baselineSharpnessFlag", T::integer, G::raw, int64_t{1}},
    {"rawOptions_luminanceNoiseReductionLevel", T::integer, G::raw, int64_t{0}},
    {"rawOptions_disableLightroomLuminanceNR", T::boolean, G::raw, true},
    {"rawOptions_colorNoiseReductionLevel", T::integer, G::raw, int64_t{0}},
    {"rawOptions_disableLightroomColorNR", T::boolean, G::raw, true},
    {"rawOptions_baselineNoiseFlag", T::integer, G::raw, int64_t{1}},
    {"rawOptions_lensCorrectionsType", T::integer, G::raw, int64_t{1}},
    {"rawOptions_useLensDistortionCorrection", T::boolean, G::raw, true},
    {"rawOptions_useLensChromaticAberrationCorrection", T::boolean, G::raw, true},
    {"rawOptions_useLensVignettingCorrection", T::boolean, G::raw, true},
    {"dngOptions_cameraProfileType", T::integer, G::dng, int64_t{2}},
    {"dngOptions_compressionOption", T::integer, G::dng, int64_t{0}},
    {"dngOptions_bitDepth", T::integer, G::dng, int64_t{0}},
    {"dngOptions_compressionType", T::integer, G::dng, int64_t{1}},
    {"dngOptions_preserveOriginalFileDate", T::boolean, G::dng, false},
    {"dngOptions_lockOutputFile", T::boolean, G::dng, false},
    {"dngOptions_preserveExif", T::boolean, G::dng, true},
    {"dngOptions_overwriteMake", T::boolean, G::dng, false},
    {"dngOptions_make", T::string, G::dng, std::string("generic")},
    {"dngOptions_overwriteModel", T::boolean, G::dng, false},
    {"dngOptions_model", T::string, G::dng, std::string("camera")},
    {"dngOptions_preserveMakernote", T::boolean, G::dng, true},
    {"dngOptions_translateFilmSimulationToCameraProfile", T::boolean, G::dng, false},
    {"dngOptions_preserveIptcXmp", T::boolean, G::dng, true},
    {"dngOptions_preserveAdobeCameraRawSettings", T::boolean, G::dng, true},
    {"dngOptions_appendKeywords", T::boolean, G::dng, false},
    {"dngOptions_xmpKeywords", T::string, G::dng, std::string("")},
    {"dngOptions_previewSize", T::integer, G::dng, int64_t{1}},
    {"dngOptions_previewQuality", T::integer, G::dng, int64_t{0}},
    {"fileNameOptions_part1", T::string, G::naming, std::string("Original Name")},
    {"fileNameOptions_part2", T::string, G::naming, std::string("")},
    {"fileNameOptions_part3", T::string, G::naming, std::string("")},
    {"fileNameOptions_part4", T::string, G::naming, std::string("")},
    {"fileNameOptions_caseFormat", T::integer, G::naming, int64_t{0}},
    {"fileNameOptions_extFormat", T::integer, G::naming, int64_t{0}},
    {"fileNameOptions_dateFormat", T::integer, G::naming, int64_t{0}},
    {"fileNameOptions_separatorFormat", T::integer, G::naming, int64_t{0}},
    {"fileNameOptions_sequenceStart", T::integer, G::naming, int64_t{1}},
    {"fileNameOptions_sequenceIncrement", T::integer, G::naming, int64_t{1}},
    {"fileNameOptions_sequenceDigits", T::integer, G::naming, int64_t{1}},
    {"saveToOptions_saveToLocation", T::integer, G::save_to, int64_t{0}},
    {"saveToOptions_saveToSubfolderName", T::string, G::save_to, std::string("OstranaExports")},
    {"saveToOptions_folderPath", T::string, G::save_to, std::string("")},
    {"saveToOptions_preserveSubfolders", T::boolean, G::save_to, false},
    {"saveToOptions_openWithApp", T::boolean, G::save_to, false},
    {"saveToOptions_openWithAppPath", T::string, G::save_to, std::string("")},
    {"settingsTabViewItem", T::integer, G::none, int64_t{0}},
    {"settingsTabViewShowing", T::boolean, G::none, true},
    {"reduceProcessorUse", T::boolean, G::none, false},
    {"batchImagesOneByOne", T::boolean, G::none, true},
};

// Checks each key's type, group and default against the table above, that every key reads its
// default without being stored, and that the program's table holds no other key and no duplicate.
TEST(Preferences, EveryKeyHasItsRegisteredDefaultAndType)
{
    temp_store store;
    const auto defaults = registered_preference_defaults();
    // Matches the 53 rows of expected_keys, since only the URL key has no registered default.
    EXPECT_EQ(defaults.size(), 53u);
    for (const expected_key& e : expected_keys) {
        SCOPED_TRACE(e.name);
        const preference_key* key = find_preference_key(e.name);
        // ASSERT ends the whole test on a name the program does not know, so the dereferences
        // below never see a null pointer.
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->initial.type, e.type);
        EXPECT_EQ(key->group, e.group);
        EXPECT_TRUE(key->initial.registered);
        EXPECT_EQ(store->value(e.name), e.value);
        // Reading a default does not write it: the key is still not stored after value() answered.
        EXPECT_FALSE(store->is_stored(e.name));
    }
    const preference_key* url = find_preference_key("lastOpenedImageDirectory");
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(url->initial.type, T::url);
    EXPECT_FALSE(url->initial.registered);
    // With no registered default, an unset URL key reads as an empty optional rather than as some
    // empty value.
    EXPECT_FALSE(store->value("lastOpenedImageDirectory").has_value());
    EXPECT_EQ(find_preference_key("rawOptions_nonsense"), nullptr);

    // The table holds exactly these keys, once each.
    std::set<std::string> names;
    // Names go into a set, so a duplicate would leave the set smaller than the table and fail the
    // check below.
    for (const preference_key& key : preference_keys())
        names.insert(key.name);
    EXPECT_EQ(names.size(), preference_keys().size());
    // The +1 is lastOpenedImageDirectory, the one key that expected_keys leaves out.
    EXPECT_EQ(std::size(expected_keys) + 1, preference_keys().size());

    // Indexed by the group enum's integer value; five slots cover the five groups used in the
    // tests.
    int group_sizes[5] = {};
    for (const preference_key& key : preference_keys())
        ++group_sizes[static_cast<int>(key.group)];
    EXPECT_EQ(group_sizes[static_cast<int>(G::raw)], 13);
    EXPECT_EQ(group_sizes[static_cast<int>(G::dng)], 19);
    EXPECT_EQ(group_sizes[static_cast<int>(G::naming)], 11);
    EXPECT_EQ(group_sizes[static_cast<int>(G::save_to)], 6);
}

// Each tag the compression menu offers decides the bits per sample and the compression code on its
// own; for example tag 25 gives 8 bits with code 4, and tag 80 gives 0 bits with code 1.
TEST(Preferences, CompressionTags)
{
    struct row {
        int tag;
        int bits;
        int compression;
        int selected;
    };
    // Columns: the stored tag, then the bits, compression code and selected tag that it must give.
    static const row rows[] = {
        {25, 8, 4, 25}, {50, 8, 3, 50},  {60, 8, 1, 60},    {70, 10, 1, 70},
        {80, 0, 1, 80}, {90, 16, 1, 90}, {100, 16, 0, 100},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.tag);
        // A fresh store per row, so the previous row's tag and bit depth are not read.
        temp_store store;
        store->set("dngOptions_compressionOption", int64_t{r.tag});
        store->set("dngOptions_bitDepth", int64_t{2}); // ignored while a tag is stored
        const compression_choice c = stored_compression(*store);
        EXPECT_EQ(c.bits_per_sample, r.bits);
        EXPECT_EQ(c.compression_type, r.compression);
        EXPECT_EQ(c.selected_tag, r.selected);
        // compression_for_tag maps a tag without a store and must select the same tag.
        EXPECT_EQ(compression_for_tag(r.tag).selected_tag, r.selected);
    }
    // A tag the menu does not offer (a file edited by hand) is read as the
    // key's default, 0: the older keys decide, at their defaults the
    // camera's bit depth, lossless.
    for (const int tag : {40, -1, 101, 26}) {
        SCOPED_TRACE(tag);
        temp_store store;
        store->set("dngOptions_compressionOption", int64_t{tag});
        // With the tag read as 0, the older keys at their defaults (bit depth 0, compression 1)
        // give tag 80.
        EXPECT_EQ(stored_compression(*store).selected_tag, 80);
        store->set("dngOptions_bitDepth", int64_t{2});
        const compression_choice c = stored_compression(*store);
        // Bit depth 2 under the older keys gives tag 70 with 10 bits, as the migration rows below
        // show for the pair (2, 0).
        EXPECT_EQ(c.selected_tag, 70);
        EXPECT_EQ(c.bits_per_sample, 10);
        // Without a store there are no older keys to consult, so an unoffered tag maps to 80.
        EXPECT_EQ(compression_for_tag(tag).selected_tag, 80);
    }
}

// Only the older bit-depth and compression keys are stored here; the tag key is left unset so that
// the migration decides the result.
TEST(Preferences, MigratesTheOlderCompressionKeys)
{
    // Columns: the two older keys as stored, then the tag, bits and compression code they must
    // give.
    struct row {
        int bit_depth;
        int compression;
        int selected;
        int bits;
        int out_compression;
    };
    // The lossy codes 3 and 4 reach the writer with 16 bits, which it writes
    // lossless (dng/tests/writer_test.cpp), or not at all: no older pair
    // gives 8 bits with them.
    static const row rows[] = {
        {0, 1, 80, 0, 1},   {0, 0, 80, 0, 1},   {1, 1, 90, 16, 1}, {1, 0, 100, 16, 0}, {1, 7, 100, 16, 7},
        {1, 3, 100, 16, 3}, {1, 4, 100, 16, 4}, {0, 3, 80, 0, 1},  {2, 4, 70, 10, 1},  {3, 3, 60, 8, 1},
        {2, 0, 70, 10, 1},  {3, 0, 60, 8, 1},   {4, 0, 0, 0, 0},   {-1, 1, 0, 0, 1},   {9, 4, 0, 0, 4},
    };
    // Traced examples: (1, 0) gives tag 100 with 16 bits and code 0; (2, 4) gives tag 70 with 10
    // bits and code 1, dropping the lossy code; a bit depth outside 0 to 3, as in (4, 0), (-1, 1)
    // and (9, 4), gives tag 0 and 0 bits and passes the compression code through.
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.bit_depth << "," << r.compression);
        temp_store store;
        store->set("dngOptions_bitDepth", int64_t{r.bit_depth});
        store->set("dngOptions_compressionType", int64_t{r.compression});
        const compression_choice c = stored_compression(*store);
        EXPECT_EQ(c.selected_tag, r.selected);
        EXPECT_EQ(c.bits_per_sample, r.bits);
        EXPECT_EQ(c.compression_type, r.out_compression);

        // load_preferences must reach the same bits and code as stored_compression, since the
        // options record is what a conversion gets.
        OstranaConversionOptionsObject options;
        output_naming_settings naming;
        save_to_settings save_to;
        load_preferences(*store, options, naming, save_to);
        EXPECT_EQ(options.mBitsPerSample, r.bits);
        EXPECT_EQ(options.mCompressionType, r.out_compression);
        // Nothing is written back.
        EXPECT_FALSE(store->is_stored("dngOptions_compressionOption"));
        EXPECT_EQ(store->integer("dngOptions_bitDepth"), r.bit_depth);
        EXPECT_EQ(store->integer("dngOptions_compressionType"), r.compression);
    }
}

// The record's own initial values differ from the registered defaults for several fields, so each
// check after loading shows that the table's default was applied rather than left as the record's
// initial value.
TEST(Preferences, FreshUserLoadsTheRegisteredDefaults)
{
    temp_store store;
    OstranaConversionOptionsObject options;
    // Before loading, the record's own initial values.
    EXPECT_TRUE(options.mAppendXmpKeywords);
    EXPECT_EQ(options.mLensCorrectionsType, 0);
    EXPECT_EQ(options.mDateFormatString, "%Y%m%d");

    output_naming_settings naming;
    save_to_settings save_to;
    // A fresh store holds nothing, so every field below comes from a registered default.
    load_preferences(*store, options, naming, save_to);
    EXPECT_FALSE(options.mAppendXmpKeywords);
    EXPECT_EQ(options.mLensCorrectionsType, 1);
    EXPECT_EQ(options.mDateFormatString, "%m%d%Y");
    EXPECT_EQ(options.mBitsPerSample, 0);
    EXPECT_EQ(options.mCompressionType, 1);
    // No compression key is stored, so the older pair at its defaults, 0 and 1, selects tag 80,
    // which matches the 0 bits and code 1 just checked.
    EXPECT_EQ(stored_compression(*store).selected_tag, 80);
    EXPECT_EQ(options.mCameraProfileType, 2);
    EXPECT_EQ(options.mPreviewSize, 1);
    EXPECT_EQ(options.mMake, "generic");
    EXPECT_EQ(options.mModel, "camera");
    EXPECT_TRUE(options.mCombinePixelShift); // no key
    EXPECT_EQ(naming.mFileNamePart1, "Original Name");
    EXPECT_EQ(naming.mSequenceStart, 1);
    EXPECT_EQ(naming.mSequenceDigits, 1);
    EXPECT_EQ(save_to.mSaveToSubfolderName, "OstranaExports");
    EXPECT_EQ(save_to.mSaveToLocation, 0);
    EXPECT_FALSE(save_to.mOpenWithApp);
}

// Sets every registered key except the older compression pair through the same text form that
// --set uses, then checks that each value reaches its field in one of the three records.
TEST(Preferences, LoadsStoredValuesIntoEveryField)
{
    temp_store store;
    // The on/off keys are given in several spellings (NO, false, 0, off, YES, true, 1), all of
    // which the setter accepts.
    const char* assignments[] = {
        "rawOptions_rawProcessType=1",
        "rawOptions_sharpeningLevel=3",
        "rawOptions_disableLightroomSharpening=NO",
        "rawOptions_baselineSharpnessFlag=2",
        "rawOptions_luminanceNoiseReductionLevel=4",
        "rawOptions_disableLightroomLuminanceNR=false",
        "rawOptions_colorNoiseReductionLevel=2",
        "rawOptions_disableLightroomColorNR=0",
        "rawOptions_baselineNoiseFlag=0",
        "rawOptions_lensCorrectionsType=2",
        "rawOptions_useLensDistortionCorrection=off",
        "rawOptions_useLensChromaticAberrationCorrection=NO",
        "rawOptions_useLensVignettingCorrection=no",
        "dngOptions_cameraProfileType=3",
        "dngOptions_compressionOption=25",
        "dngOptions_preserveOriginalFileDate=YES",
        "dngOptions_lockOutputFile=1",
        "dngOptions_preserveExif=NO",
        "dngOptions_overwriteMake=YES",
        "dngOptions_make=Acme",
        "dngOptions_overwriteModel=true",
        "dngOptions_model=Model \xc3\xa9",
        "dngOptions_preserveMakernote=NO",
        "dngOptions_translateFilmSimulationToCameraProfile=YES",
        "dngOptions_preserveIptcXmp=NO",
        "dngOptions_preserveAdobeCameraRawSettings=NO",
        "dngOptions_appendKeywords=YES",
        "dngOptions_xmpKeywords=alpha, beta",
        "dngOptions_previewSize=3",
        "dngOptions_previewQuality=2",
        "fileNameOptions_part1=A",
        "fileNameOptions_part2=B",
        "fileNameOptions_part3=C",
        "fileNameOptions_part4=D",
        "fileNameOptions_caseFormat=2",
        "fileNameOptions_extFormat=1",
        "fileNameOptions_dateFormat=4",
        "fileNameOptions_separatorFormat=2",
        "fileNameOptions_sequenceStart=40",
        "fileNameOptions_sequenceIncrement=3",
        "fileNameOptions_sequenceDigits=5",
        "saveToOptions_saveToLocation=2",
        "saveToOptions_saveToSubfolderName=Out",
        "saveToOptions_folderPath=/data/out",
        "saveToOptions_preserveSubfolders=YES",
        "saveToOptions_openWithApp=YES",
        "saveToOptions_openWithAppPath=/bin/true",
    };
    // An empty string means the assignment was accepted; ASSERT stops at the first refusal, naming
    // it.
    for (const char* a : assignments)
        ASSERT_EQ(set_preference_assignment(*store, a), "") << a;

    OstranaConversionOptionsObject o;
    output_naming_settings n;
    save_to_settings s;
    load_preferences(*store, o, n, s);
    EXPECT_EQ(o.mRawProcessType, 1);
    EXPECT_EQ(o.mSharpeningLevel, 3);
    EXPECT_FALSE(o.mDisableLightroomSharpening);
    EXPECT_EQ(o.mBaselineSharpnessFlag, 2);
    EXPECT_EQ(o.mLuminanceNoiseReductionLevel, 4);
    EXPECT_FALSE(o.mDisableLightroomLuminanceNR);
    EXPECT_EQ(o.mColorNoiseReductionLevel, 2);
    EXPECT_FALSE(o.mDisableLightroomColorNR);
    EXPECT_EQ(o.mBaselineNoiseFlag, 0);
    EXPECT_EQ(o.mLensCorrectionsType, 2);
    EXPECT_FALSE(o.mUseLensDistortionCorrection);
    EXPECT_FALSE(o.mUseLensChromaticAberrationCorrection);
    EXPECT_FALSE(o.mUseLensVignettingCorrection);
    EXPECT_EQ(o.mCameraProfileType, 3);
    // The stored tag 25 decides bits and compression, 8 and 4, as in CompressionTags; the older
    // keys were never set.
    EXPECT_EQ(o.mBitsPerSample, 8);
    EXPECT_EQ(o.mCompressionType, 4);
    EXPECT_TRUE(o.mPreserveOriginalFileDate);
    EXPECT_TRUE(o.mLockOutputFile);
    EXPECT_FALSE(o.mPreserveExif);
    EXPECT_TRUE(o.mOverwriteMake);
    EXPECT_EQ(o.mMake, "Acme");
    EXPECT_TRUE(o.mOverwriteModel);
    // The model name is stored as UTF-8 bytes and compared after decoding them as UTF-8 into a
    // wxString.
    EXPECT_EQ(o.mModel, wxString::FromUTF8("Model \xc3\xa9"));
    EXPECT_FALSE(o.mPreserveMakernote);
    EXPECT_TRUE(o.mTranslateFilmSimulationToCameraProfile);
    EXPECT_FALSE(o.mPreserveIptcXmp);
    EXPECT_FALSE(o.mPreserveAdobeCameraRawSettings);
    EXPECT_TRUE(o.mAppendXmpKeywords);
    EXPECT_EQ(o.mKeywords, "alpha, beta");
    EXPECT_EQ(o.mPreviewSize, 3);
    EXPECT_EQ(o.mPreviewQuality, 2);
    // The open-with values reach the conversion options as well as the save-to record, which is
    // checked just below.
    EXPECT_TRUE(o.mOpenWithApp);
    EXPECT_EQ(o.mOpenWithAppPath, "/bin/true");
    // Date format 4 gives this format string; a fresh user's 0 gives "%m%d%Y".
    EXPECT_EQ(o.mDateFormatString, "%d.%m.%Y");
    // Joining the four parts checks each part's field in one comparison.
    EXPECT_EQ(n.mFileNamePart1 + n.mFileNamePart2 + n.mFileNamePart3 + n.mFileNamePart4, "ABCD");
    EXPECT_EQ(n.mCaseFormat, 2);
    EXPECT_EQ(n.mExtFormat, 1);
    EXPECT_EQ(n.mDateFormat, 4);
    EXPECT_EQ(n.mSeparatorFormat, 2);
    EXPECT_EQ(n.mSequenceStart, 40);
    EXPECT_EQ(n.mSequenceIncrement, 3);
    EXPECT_EQ(n.mSequenceDigits, 5);
    EXPECT_EQ(s.mSaveToLocation, 2);
    EXPECT_EQ(s.mSaveToSubfolderName, "Out");
    EXPECT_EQ(s.mSaveToFolderPath, "/data/out");
    EXPECT_TRUE(s.mPreserveSubfolders);
    EXPECT_TRUE(s.mOpenWithApp);
    EXPECT_EQ(s.mOpenWithAppPath, "/bin/true");
}

// Stores values the setter would refuse, bypassing it with set(), to show how loading copes with
// them.
TEST(Preferences, StoredValuesOutOfRangeLoadSafely)
{
    temp_store store;
    store->set("fileNameOptions_sequenceIncrement", int64_t{-4});
    store->set("fileNameOptions_sequenceStart", int64_t{1} << 40);
    store->set("rawOptions_sharpeningLevel", std::string("not a number"));
    store->set("dngOptions_make", std::string("\xff\xfe"));
    OstranaConversionOptionsObject o;
    output_naming_settings n;
    save_to_settings s;
    load_preferences(*store, o, n, s);
    // A stored increment below 1 is loaded as it is.
    EXPECT_EQ(n.mSequenceIncrement, -4);
    EXPECT_EQ(n.mSequenceStart, INT_MAX);
    EXPECT_TRUE(o.mMake.empty());
    // Text that is no number, for a number, is read as the default and said.
    EXPECT_EQ(o.mSharpeningLevel, 0);
    // Only the text stored for a number is reported; the negative increment, the oversized start
    // and the make bytes give no line. The "s:" in the message is the stored kind.
    EXPECT_EQ(stored_values_not_offered(*store),
              std::vector<std::string>{"The preferences file " + store->path() +
                                       " holds rawOptions_sharpeningLevel=s:not a number, which is not a whole "
                                       "number; the default, 0, is used instead.\n"});
}

// A file edited by hand to hold a value that the key's pop-up does not
// offer: the value is read as the key's default, and one line says so.
TEST(Preferences, StoredValuesNoMenuOffersAreReadAsTheirDefaults)
{
    // Each row stores a number outside its key's pop-up list; the read column is the key's
    // default, which loading uses instead.
    temp_store store;
    struct row {
        const char* key;
        preference_value stored;
        int64_t read;
    };
    // The preview size is stored as the text "12": it still counts as a number, 12, and is
    // reported as out of the list.
    const row rows[] = {
        {"rawOptions_sharpeningLevel", int64_t{99}, 0},    {"rawOptions_luminanceNoiseReductionLevel", int64_t{-5}, 0},
        {"rawOptions_lensCorrectionsType", int64_t{9}, 1}, {"dngOptions_cameraProfileType", int64_t{4}, 2},
        {"dngOptions_previewSize", std::string("12"), 1},  {"fileNameOptions_sequenceDigits", int64_t{100}, 1},
    };
    std::vector<std::string> expected;
    // The expected report prints the stored value through preference_integer, so the text "12"
    // appears as 12.
    for (const row& r : rows) {
        store->set(r.key, r.stored);
        expected.push_back("The preferences file " + store->path() + " holds " + r.key + "=" +
                           std::to_string(preference_integer(r.stored)) +
                           ", which its menu does not offer; the default, " + std::to_string(r.read) +
                           ", is used instead.\n");
    }
    // The other keys with a list, and a save-to folder or an open-panel
    // folder that is not a full path.
    store->set("saveToOptions_saveToLocation", int64_t{7});
    store->set("saveToOptions_folderPath", std::string("relative/out"));
    store->set("settingsTabViewItem", int64_t{4});
    store->set("lastOpenedImageDirectory", std::string("x/shoot"));
    // The expected lines are pushed in key-table order, which is the order in which the report
    // lists them.
    const std::string file = "The preferences file " + store->path() + " holds ";
    expected.push_back(file +
                       "saveToOptions_saveToLocation=7, which is not one of the values it takes; the default, 0, is "
                       "used instead.\n");
    expected.push_back(file +
                       "saveToOptions_folderPath=relative/out, which is not a full path; the default, empty, is used "
                       "instead.\n");
    expected.push_back(file + "settingsTabViewItem=4, which is not one of the values it takes; the default, 0, is used "
                              "instead.\n");
    expected.push_back(file + "lastOpenedImageDirectory=x/shoot, which names no folder by its full path; it is not "
                              "used.\n");
    // Values the keys take are read as they are, and so is the older
    // compression pair, which the migration reads whatever it holds.
    store->set("rawOptions_colorNoiseReductionLevel", int64_t{4});
    store->set("fileNameOptions_sequenceStart", int64_t{-3});
    store->set("dngOptions_bitDepth", int64_t{9});
    store->set("dngOptions_compressionType", int64_t{7});
    OstranaConversionOptionsObject o;
    output_naming_settings n;
    save_to_settings s;
    load_preferences(*store, o, n, s);
    EXPECT_EQ(s.mSaveToLocation, 0);
    EXPECT_EQ(s.mSaveToFolderPath, "");
    // Bit depth 9 is out of the migration's range, which passes the stored compression code 7
    // through, as in the (9, 4) row of the migration test.
    EXPECT_EQ(o.mCompressionType, 7);
    EXPECT_EQ(o.mSharpeningLevel, 0);
    EXPECT_EQ(o.mLuminanceNoiseReductionLevel, 0);
    EXPECT_EQ(o.mLensCorrectionsType, 1);
    EXPECT_EQ(o.mCameraProfileType, 2);
    EXPECT_EQ(o.mPreviewSize, 1);
    EXPECT_EQ(n.mSequenceDigits, 1);
    EXPECT_EQ(o.mColorNoiseReductionLevel, 4);
    EXPECT_EQ(n.mSequenceStart, -3);
    EXPECT_EQ(stored_values_not_offered(*store), expected);
    // Nothing is written back: the file keeps what the user put there.
    EXPECT_EQ(store->integer("rawOptions_sharpeningLevel"), 99);
    EXPECT_EQ(store->string("saveToOptions_folderPath"), "relative/out");

    // Both sides of each bound are read as the file holds them.
    temp_store good;
    // 2 is the highest save-to location and 3 the highest tab index that SetFromText accepts, so
    // these sit on the accepted side of each bound.
    good->set("saveToOptions_saveToLocation", int64_t{2});
    good->set("saveToOptions_folderPath", std::string("/abs"));
    good->set("settingsTabViewItem", int64_t{3});
    good->set("lastOpenedImageDirectory", std::string("/x/shoot"));
    // The records from the first load are reused; loading overwrites the fields checked here.
    load_preferences(*good, o, n, s);
    EXPECT_EQ(s.mSaveToLocation, 2);
    EXPECT_EQ(s.mSaveToFolderPath, "/abs");
    EXPECT_TRUE(stored_values_not_offered(*good).empty());
}

// A preferences file edited by hand to hold, for every key, a value that is
// not of its kind: an on/off value other than 1 or 0, a number that is not
// a whole number, a value of another kind that does not convert, text whose
// escape does not parse. Each is read as its key's default, one line each
// names key and value, and the file keeps each line as it stands when it is
// written again: for a sequence number (as a conversion takes one), whose
// key then holds the next number, and for a --set of another key.
TEST(Preferences, HandEditedValuesNotTakenAreReadAsTheirDefaultsSaidAndKept)
{
    // A line's stored part, kind prefix included, and the reason the report gives for refusing it.
    struct form {
        const char* stored;
        const char* why;
    };
    // "z:" is not a kind prefix that any of these lists accepts, so the same "z:1" is refused
    // under both a number key and a text key.
    const std::vector<form> on_off = {{"b:2", "is not on or off (1 or 0, yes or no, true or false, on or off)"},
                                      {"b:x", "is not on or off (1 or 0, yes or no, true or false, on or off)"},
                                      {"b:-1", "is not on or off (1 or 0, yes or no, true or false, on or off)"},
                                      {"i:2", "is not on or off (1 or 0, yes or no, true or false, on or off)"},
                                      {"s:maybe", "is not on or off (1 or 0, yes or no, true or false, on or off)"}};
    const std::vector<form> numbers = {{"i:x", "is not a whole number"},
                                       {"i:1.5", "is not a whole number"},
                                       {"s:x", "is not a whole number"},
                                       {"i:99999999999999999999", "is not a whole number"},
                                       {"z:1", "is not a whole number"}};
    const std::vector<form> texts = {{"s:bad\\q", "cannot be read as text"},
                                     {"s:cut\\x4", "cannot be read as text"},
                                     {"z:1", "cannot be read as text"}};
    // Picks the list of bad forms for a key's type; the URL key, which is neither on/off nor a
    // number, uses the text forms.
    auto forms_of = [&](T type) -> const std::vector<form>& {
        return type == T::boolean ? on_off : type == T::integer ? numbers : texts;
    };
    // Writes a default the way the report does: numbers as digits, flags as 1 or 0, text in
    // quotes, and empty text as the word empty. For example, the make's default gives
    // "\"generic\"".
    auto default_said = [](const expected_key& k) -> std::string {
        if (const int64_t* number = std::get_if<int64_t>(&k.value))
            return std::to_string(*number);
        if (const bool* flag = std::get_if<bool>(&k.value))
            return *flag ? "1" : "0";
        const std::string& text = std::get<std::string>(k.value);
        return text.empty() ? "empty" : "\"" + text + "\"";
    };
    // Five rounds cycle through each list with round % size: the on/off and number lists have five
    // forms, so each is used once, and the text list's three forms are used again in rounds 3 and
    // 4.
    for (std::size_t round = 0; round < 5; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        kv::test_support::temp_folder folder("kv_app_prefs_");
        const std::string path = folder.path() + "/preferences";
        struct edit {
            std::string key, line;
        };
        std::vector<edit> edits;
        std::vector<std::string> expected;
        std::string file;
        // Appends one bad line for a key to the file text and the report line it must produce.
        auto add = [&](const std::string& key, T type, const std::string& instead) {
            const form& f = forms_of(type)[round % forms_of(type).size()];
            edits.push_back({key, key + "=" + f.stored + "\n"});
            file += edits.back().line;
            expected.push_back("The preferences file " + path + " holds " + key + "=" + f.stored + ", which " + f.why +
                               "; " + instead + ".\n");
        };
        // In the order of the key table, as the lines come.
        for (const preference_key& key : preference_keys()) {
            // A key missing from expected_keys can only be the URL key, which has no default, so
            // its report ends with "it is not used".
            const expected_key* k =
                std::find_if(std::begin(expected_keys), std::end(expected_keys),
                             [&](const expected_key& e) { return e.name == std::string(key.name); });
            if (k != std::end(expected_keys))
                add(k->name, k->type, "the default, " + default_said(*k) + ", is used instead");
            else
                add(key.name, T::url, "it is not used");
        }
        {
            // The block closes the stream, so the file is complete on disk before the store opens
            // it.
            std::ofstream out(path);
            out << file;
        }
        preferences_store store(path);
        register_preference_defaults(store);
        EXPECT_EQ(stored_values_not_offered(store), expected);
        // Every bad line reads as its key's registered default.
        for (const expected_key& k : expected_keys)
            EXPECT_EQ(store.value(k.name), k.value) << k.name;
        // The URL key's bad line leaves it unset.
        EXPECT_EQ(store.value("lastOpenedImageDirectory"), std::nullopt);
        OstranaConversionOptionsObject o;
        output_naming_settings n;
        save_to_settings s;
        load_preferences(store, o, n, s);
        EXPECT_EQ(o.mLensCorrectionsType, 1);
        EXPECT_TRUE(o.mUseLensDistortionCorrection);
        EXPECT_FALSE(o.mLockOutputFile);
        EXPECT_EQ(o.mBitsPerSample, 0);
        EXPECT_EQ(o.mCompressionType, 1);
        EXPECT_EQ(n.mSequenceStart, 1);
        EXPECT_EQ(s.mSaveToSubfolderName, "OstranaExports");

        EXPECT_EQ(take_sequence_number(store, 1), 1);
        EXPECT_EQ(set_preference_assignment(store, "dngOptions_make=Maker"), "");
        const std::string rewritten = [&] {
            std::ifstream in(path);
            return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }();
        // The search puts a newline before each line so that it only matches a whole line; the two
        // keys written since must have lost their bad lines.
        for (const edit& e : edits) {
            if (e.key == "fileNameOptions_sequenceStart" || e.key == "dngOptions_make")
                EXPECT_EQ(rewritten.find(e.line), std::string::npos) << e.line;
            else
                EXPECT_NE(rewritten.find("\n" + e.line), std::string::npos) << e.line << "in\n" << rewritten;
        }
        EXPECT_NE(rewritten.find("\nfileNameOptions_sequenceStart=i:2\n"), std::string::npos) << rewritten;
        EXPECT_NE(rewritten.find("\ndngOptions_make=s:Maker\n"), std::string::npos) << rewritten;
        // Reading the rewritten file again reports two fewer lines, since the sequence start and
        // the make now hold values that their keys take.
        preferences_store again(path);
        register_preference_defaults(again);
        EXPECT_EQ(stored_values_not_offered(again).size(), expected.size() - 2);

        // The panel's reset of the DNG settings takes their lines out, and
        // only theirs.
        kv::app::settings_model model({&again, &o, &n, &s, {}, {}, {}, {}});
        // The reset must drop every dngOptions_ line, the make's new line included, and keep every
        // other line; the sequence start's bad line was already replaced.
        model.ResetDngOptionsEvt();
        const std::string reset = [&] {
            std::ifstream in(path);
            return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }();
        for (const edit& e : edits)
            EXPECT_EQ(reset.find("\n" + e.line) != std::string::npos,
                      e.key.rfind("dngOptions_", 0) != 0 && e.key != "fileNameOptions_sequenceStart")
                << e.line << "in\n"
                << reset;
    }

    // A number its menu does not offer is kept alike.
    temp_store store;
    // Sharpening 9 is outside its menu but is a whole number; it too must survive a write by
    // another key.
    store->set("rawOptions_sharpeningLevel", int64_t{9});
    EXPECT_EQ(take_sequence_number(*store, 1), 1);
    // A second store opened on the same file, without defaults registered, reads exactly what the
    // file holds.
    EXPECT_EQ(preferences_store(store->path()).value("rawOptions_sharpeningLevel"), preference_value(int64_t{9}));
    EXPECT_EQ(stored_values_not_offered(*store).size(), 1u);
}

// One reading of an on/off value, for a line of the preferences file
// whatever kind it gives (b:, i: or s:) and for --set: 1/0, yes/no,
// true/false and on/off, in any letter case, and nothing else (blanks around
// them included). A line that is not one of them is read as its key's
// default, said once in the log and kept in the file as it stands; --set
// refuses it. Keys with either default, with a panel control or none.
TEST(Preferences, AnOnOffValueIsReadAlikeFromTheFileAndFromSet)
{
    struct form_set {
        std::optional<bool> reads; // nothing: not an on/off value
        std::vector<const char*> texts;
    };
    // The third set is refused: other numbers, a leading zero or plus sign, a decimal, empty text,
    // a blank before or after, and near-misses.
    const form_set sets[] = {
        {true, {"1", "yes", "YES", "true", "True", "on", "ON"}},
        {false, {"0", "no", "No", "false", "FALSE", "off", "OFF", "oFf"}},
        {std::nullopt, {"2", "-1", "01", "+1", "1.0", "", " on", "off ", "y", "onn", "maybe"}},
    };
    // Two keys with a default of true, two with false, and for each default one key that has a
    // field in the options record and one that has none.
    struct flag_key {
        const char* name;
        bool initial;
        bool OstranaConversionOptionsObject::*field; // nullptr: no control's field
    };
    // In the order of the key table, as the log's lines come.
    const flag_key keys[] = {
        {"dngOptions_preserveExif", true, &OstranaConversionOptionsObject::mPreserveExif},
        {"dngOptions_overwriteMake", false, &OstranaConversionOptionsObject::mOverwriteMake},
        {"reduceProcessorUse", false, nullptr},
        {"batchImagesOneByOne", true, nullptr},
    };
    auto file_text = [](const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    for (const form_set& f : sets) {
        for (const char* text : f.texts) {
            // Each spelling is tried under all three kind prefixes, since the prefix must not
            // change how an on/off value is read.
            for (const char* kind : {"b:", "i:", "s:"}) {
                SCOPED_TRACE(std::string(kind) + text);
                kv::test_support::temp_folder folder("kv_app_prefs_");
                const std::string path = folder.path() + "/preferences";
                std::vector<std::string> lines, expected;
                {
                    std::ofstream out(path);
                    for (const flag_key& k : keys) {
                        lines.push_back(std::string(k.name) + "=" + kind + text + "\n");
                        out << lines.back();
                        // Report lines are expected only for the refused set, one per key, in
                        // key-table order.
                        if (!f.reads)
                            expected.push_back("The preferences file " + path + " holds " + k.name + "=" + kind + text +
                                               ", which is not on or off (1 or 0, yes or no, true or false, on or "
                                               "off); the default, " +
                                               (k.initial ? "1" : "0") + ", is used instead.\n");
                    }
                }
                preferences_store store(path);
                register_preference_defaults(store);
                EXPECT_EQ(stored_values_not_offered(store), expected);
                OstranaConversionOptionsObject o;
                output_naming_settings n;
                save_to_settings s;
                load_preferences(store, o, n, s);
                for (const flag_key& k : keys) {
                    // An accepted spelling gives its value; a refused one gives the key's default.
                    const bool reads = f.reads.value_or(k.initial);
                    EXPECT_EQ(store.boolean(k.name), reads) << k.name;
                    EXPECT_EQ(store.value(k.name), preference_value(reads)) << k.name;
                    // The pointer to member reaches the options field for keys that have one; the
                    // other two are checked only through the store.
                    if (k.field) {
                        EXPECT_EQ(o.*k.field, reads) << k.name;
                    }
                }
                // Written for another key, the file keeps each line as it stands.
                EXPECT_EQ(set_preference_assignment(store, "dngOptions_make=Maker"), "");
                const std::string rewritten = file_text(path);
                for (const std::string& line : lines)
                    EXPECT_NE(rewritten.find("\n" + line), std::string::npos) << line << "in\n" << rewritten;
            }

            // --set takes the same values, and stores them as b:1 and b:0.
            SCOPED_TRACE(std::string("--set ") + text);
            // A fresh store per spelling, so an earlier --set of the same key cannot be what is
            // read.
            temp_store store;
            for (const flag_key& k : keys) {
                const std::string error = set_preference_assignment(*store, std::string(k.name) + "=" + text);
                const std::string stored = file_text(store->path());
                if (f.reads) {
                    EXPECT_EQ(error, "") << k.name;
                    // An accepted spelling is stored in its normal form, b:1 or b:0, whatever
                    // letters it was given in.
                    EXPECT_NE(stored.find("\n" + std::string(k.name) + (*f.reads ? "=b:1\n" : "=b:0\n")),
                              std::string::npos)
                        << stored;
                } else {
                    // The refusal quotes the text as given, and the key never reaches the file.
                    EXPECT_EQ(error, "preference \"" + std::string(k.name) +
                                         "\" takes 1 or 0 (or yes/no, true/false, on/off), not \"" + text + "\"");
                    EXPECT_EQ(stored.find(k.name), std::string::npos) << stored;
                }
                // After a refusal the key reads its default; after acceptance it reads the value
                // given.
                EXPECT_EQ(store->boolean(k.name), f.reads.value_or(k.initial)) << k.name;
            }
        }
    }
}

TEST(Preferences, SetFromText)
{
    struct row {
        const char* assignment;
        bool ok;
        const char* key;
        preference_value stored;
    };
    // Each row gives the text, whether it is accepted, and what the key then reads; after a
    // refusal that is the default. For example "+3" is taken as 3 while "5" is refused and leaves
    // 0. A sequence increment of 0 or -5 is accepted without error, yet the key then reads 1. The
    // make's value runs from the first "=" onward, so "A=B" is kept whole.
    const row rows[] = {
        {"rawOptions_sharpeningLevel=3", true, "rawOptions_sharpeningLevel", int64_t{3}},
        {"rawOptions_sharpeningLevel=+3", true, "rawOptions_sharpeningLevel", int64_t{3}},
        {"rawOptions_sharpeningLevel=4", true, "rawOptions_sharpeningLevel", int64_t{4}},
        {"rawOptions_sharpeningLevel=-2", false, "rawOptions_sharpeningLevel", int64_t{0}},
        {"rawOptions_sharpeningLevel=5", false, "rawOptions_sharpeningLevel", int64_t{0}},
        {"dngOptions_compressionOption=0", true, "dngOptions_compressionOption", int64_t{0}},
        {"dngOptions_compressionOption=26", false, "dngOptions_compressionOption", int64_t{0}},
        {"dngOptions_cameraProfileType=3", true, "dngOptions_cameraProfileType", int64_t{3}},
        // The keys no control writes take their lists too.
        {"dngOptions_bitDepth=3", true, "dngOptions_bitDepth", int64_t{3}},
        {"dngOptions_bitDepth=4", false, "dngOptions_bitDepth", int64_t{0}},
        {"dngOptions_bitDepth=-1", false, "dngOptions_bitDepth", int64_t{0}},
        {"dngOptions_compressionType=0", true, "dngOptions_compressionType", int64_t{0}},
        {"dngOptions_compressionType=4", true, "dngOptions_compressionType", int64_t{4}},
        {"dngOptions_compressionType=2", false, "dngOptions_compressionType", int64_t{1}},
        {"dngOptions_compressionType=5", false, "dngOptions_compressionType", int64_t{1}},
        {"settingsTabViewItem=0", true, "settingsTabViewItem", int64_t{0}},
        {"settingsTabViewItem=3", true, "settingsTabViewItem", int64_t{3}},
        {"settingsTabViewItem=4", false, "settingsTabViewItem", int64_t{0}},
        {"settingsTabViewItem=-1", false, "settingsTabViewItem", int64_t{0}},
        {"settingsTabViewShowing=NO", true, "settingsTabViewShowing", false},
        {"settingsTabViewShowing=2", false, "settingsTabViewShowing", true},
        {"reduceProcessorUse=on", true, "reduceProcessorUse", true},
        {"batchImagesOneByOne=maybe", false, "batchImagesOneByOne", true},
        {"saveToOptions_saveToLocation=2", true, "saveToOptions_saveToLocation", int64_t{2}},
        {"saveToOptions_saveToLocation=3", false, "saveToOptions_saveToLocation", int64_t{0}},
        {"saveToOptions_saveToLocation=-1", false, "saveToOptions_saveToLocation", int64_t{0}},
        {"rawOptions_sharpeningLevel=3x", false, "rawOptions_sharpeningLevel", int64_t{0}},
        {"rawOptions_sharpeningLevel=", false, "rawOptions_sharpeningLevel", int64_t{0}},
        {"rawOptions_sharpeningLevel=99999999999", false, "rawOptions_sharpeningLevel", int64_t{0}},
        {"dngOptions_lockOutputFile=YES", true, "dngOptions_lockOutputFile", true},
        {"dngOptions_lockOutputFile=On", true, "dngOptions_lockOutputFile", true},
        {"dngOptions_lockOutputFile=maybe", false, "dngOptions_lockOutputFile", false},
        {"dngOptions_make=A=B", true, "dngOptions_make", std::string("A=B")},
        {"dngOptions_make=", true, "dngOptions_make", std::string("")},
        {"dngOptions_make=\xff", false, "dngOptions_make", std::string("generic")},
        {"fileNameOptions_sequenceIncrement=0", true, "fileNameOptions_sequenceIncrement", int64_t{1}},
        {"fileNameOptions_sequenceIncrement=-5", true, "fileNameOptions_sequenceIncrement", int64_t{1}},
        {"saveToOptions_saveToSubfolderName=Exports 2", true, "saveToOptions_saveToSubfolderName",
         std::string("Exports 2")},
        {"saveToOptions_saveToSubfolderName=..", false, "saveToOptions_saveToSubfolderName",
         std::string("OstranaExports")},
        {"saveToOptions_saveToSubfolderName=a/b", false, "saveToOptions_saveToSubfolderName",
         std::string("OstranaExports")},
        {"saveToOptions_saveToSubfolderName=", false, "saveToOptions_saveToSubfolderName",
         std::string("OstranaExports")},
        {"saveToOptions_folderPath=/abs", true, "saveToOptions_folderPath", std::string("/abs")},
        {"saveToOptions_folderPath=", true, "saveToOptions_folderPath", std::string("")},
        {"saveToOptions_folderPath=rel/out", false, "saveToOptions_folderPath", std::string("")},
        {"saveToOptions_folderPath=./out", false, "saveToOptions_folderPath", std::string("")},
        {"saveToOptions_folderPath=~/out", false, "saveToOptions_folderPath", std::string("")},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.assignment);
        temp_store store;
        // A new store per row, so each row's reading shows only its own assignment.
        const std::string error = set_preference_assignment(*store, r.assignment);
        EXPECT_EQ(error.empty(), r.ok) << error;
        EXPECT_EQ(store->value(r.key), r.stored);
    }

    // The open panels' folder, stored as the window stores it: a file URL
    // ending in "/", whichever form it was given in.
    struct folder_row {
        // The text given, and the URL it must be stored as.
        const char* given;
        const char* stored; // nullptr: refused
    };
    const folder_row folders[] = {
        {"/home/me/pictures", "file:///home/me/pictures/"},
        {"/home/me/pictures/", "file:///home/me/pictures/"},
        {"file:///x/shoot/", "file:///x/shoot/"},
        {"file:///x/shoot", "file:///x/shoot/"},
        {"/x/my shoot", "file:///x/my%20shoot/"},
        {"file:///x/my%20shoot/", "file:///x/my%20shoot/"},
        {"/", "file:///"},
        {"", ""},
        {"x/shoot", nullptr},
        {"./shoot", nullptr},
        {"file:shoot", nullptr},
        {"http://example.org/x/", nullptr},
    };
    for (const folder_row& r : folders) {
        SCOPED_TRACE(r.given);
        temp_store store;
        // This form takes the key and the value apart, so no "=" is split here.
        const std::string error = set_preference_from_text(*store, "lastOpenedImageDirectory", r.given);
        if (r.stored) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(store->string("lastOpenedImageDirectory"), r.stored);
        } else {
            EXPECT_EQ(error, "the folder the open panels start in must be a full path (starting with \"/\") or a "
                             "file URL of one (file:///...), not \"" +
                                 std::string(r.given) + "\"");
            // A refused folder leaves the key unstored, not set to some empty value.
            EXPECT_FALSE(store->is_stored("lastOpenedImageDirectory"));
        }
    }

    temp_store store;
    // An unknown key and an assignment without "=" are both refused with some message.
    EXPECT_NE(set_preference_assignment(*store, "noSuchKey=1"), "");
    EXPECT_NE(set_preference_assignment(*store, "rawOptions_sharpeningLevel"), "");
    // The split form parses the value like the assignment form and stores it.
    EXPECT_EQ(set_preference_from_text(*store, "rawOptions_sharpeningLevel", "2"), "");
    EXPECT_EQ(store->integer("rawOptions_sharpeningLevel"), 2);
}

// The open-with application is a program the user can run, given by its
// full path, or nothing: a photo, a folder, a FIFO or a missing file would
// leave every conversion opening nothing, and is refused with the reason.
TEST(Preferences, TheOpenWithApplicationMustBeAProgramTheUserCanRun)
{
    kv::test_support::temp_folder folder("kv_app_open_with_");
    ASSERT_FALSE(folder.path().empty());
    // A plain photo file, a script made executable below with mode 0700, and a FIFO give three
    // paths that exist but differ in kind.
    const std::string photo = folder.path() + "/DSCF0001.RAF", program = folder.path() + "/viewer",
                      fifo = folder.path() + "/fifo";
    std::ofstream(photo) << "raw";
    std::ofstream(program) << "#!/bin/sh\n";
    ASSERT_EQ(::chmod(program.c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0700), 0);
    struct row {
        std::string path;
        const char* says; // "" when it is stored
    };
    // Each refusal must contain its phrase; a path that passes through the photo as though it were
    // a folder is reported as not existing. Empty text is accepted and means no application.
    const row rows[] = {
        {photo, " is not executable for you"},
        {folder.path(), " is a folder"},
        {folder.path() + "/", " is a folder"},
        {fifo, " is not a regular file"},
        {folder.path() + "/missing", "there is no "},
        {photo + "/viewer", "there is no "},
        {"bin/viewer", "must be a full path"},
        {program, ""},
        {"/bin/true", ""},
        {"", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        temp_store store;
        const std::string error = set_preference_from_text(*store, "saveToOptions_openWithAppPath", r.path);
        // A non-empty phrase marks a row that must be refused.
        if (*r.says) {
            EXPECT_NE(error.find(r.says), std::string::npos) << error;
            // rfind at position 0 tests that the message starts with this text.
            EXPECT_EQ(error.rfind("the open-with application must be ", 0), 0u) << error;
            EXPECT_FALSE(store->is_stored("saveToOptions_openWithAppPath"));
        } else {
            EXPECT_EQ(error, "");
            EXPECT_EQ(store->string("saveToOptions_openWithAppPath"), r.path);
        }
    }
}

TEST(Preferences, ShotDateWithTheRecordsFormatAndAFreshUsersFormat)
{
    // The record's initial date format and the one a fresh user's settings load.
    char shot[20] = {};
    // Nineteen characters in the "YYYY:MM:DD hh:mm:ss" layout; the twentieth byte stays zero.
    std::memcpy(shot, "2020:03:14 15:09:26", 19);
    // Only the first source holds a date; the other two are null.
    const date_token_sources sources{shot, nullptr, nullptr, sizeof shot};

    output_naming_settings naming;
    naming.mFileNamePart1 = "Original Name";
    naming.mFileNamePart2 = "_Shot Date";
    // getOutputName joins the parts after the base name and adds ".dng"; "Shot Date" stays as a
    // token until resolve_date_tokens replaces it.
    const wxString name = "/out/" + getOutputName(naming, "DSCF1234", 1);
    EXPECT_EQ(name, "/out/DSCF1234_Shot Date.dng");

    OstranaConversionOptionsObject initial;
    // The record's initial format "%Y%m%d" turns 2020:03:14 into 20200314.
    EXPECT_EQ(resolve_date_tokens(name, sources, initial.mDateFormatString, false), "/out/DSCF1234_20200314.dng");

    temp_store store;
    OstranaConversionOptionsObject loaded;
    output_naming_settings loaded_naming;
    save_to_settings save_to;
    load_preferences(*store, loaded, loaded_naming, save_to);
    // The loaded default "%m%d%Y" gives 03142020 for the same date.
    EXPECT_EQ(resolve_date_tokens(name, sources, loaded.mDateFormatString, false), "/out/DSCF1234_03142020.dng");

    // The time token gives hours, minutes and seconds joined by dots, with the same loaded format
    // string passed.
    naming.mFileNamePart2 = "_Shot Time";
    EXPECT_EQ(
        resolve_date_tokens("/out/" + getOutputName(naming, "DSCF1234", 1), sources, loaded.mDateFormatString, false),
        "/out/DSCF1234_15.09.26.dng");
}

} // namespace
