/*
 * Tests for output naming. getOutputName builds a name from four text parts, replacing tokens and
 * applying case and extension styles. sequence_number_text pads the counter and
 * next_sequence_number advances it. date_format_string turns an order and separator choice into a
 * strftime-style pattern, which getFileNameDateFormatString and updateFileNameExampleText also
 * store in the options. is_valid_subfolder_name accepts a single path component.
 */
#include "app/output_naming.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// Builds settings with up to four name parts, each empty by default; every other setting keeps its
// default.
output_naming_settings parts(const char* p1, const char* p2 = "", const char* p3 = "", const char* p4 = "")
{
    output_naming_settings s;
    s.mFileNamePart1 = wxString::FromUTF8(p1);
    s.mFileNamePart2 = wxString::FromUTF8(p2);
    s.mFileNamePart3 = wxString::FromUTF8(p3);
    s.mFileNamePart4 = wxString::FromUTF8(p4);
    return s;
}

TEST(OutputNaming, NamesWithEveryToken)
{
    struct row {
        output_naming_settings settings;
        const char* base;
        int n;
        const char* expected;
    };
    // Sets the case style, extension style and sequence digits on a copy of the settings and
    // returns it.
    auto with = [](output_naming_settings s, int case_format, int ext, int digits) {
        s.mCaseFormat = case_format;
        s.mExtFormat = ext;
        s.mSequenceDigits = digits;
        return s;
    };
    // A token is replaced wherever it appears inside a part, while getOutputName leaves date and
    // time tokens as literal text. Digits 2 pads 7 to 007, and a slash in free text becomes an
    // underscore, so "../" gives "..\_".
    const row rows[] = {
        {with(parts("Original Name", "_", "Sequence Number", ""), 0, 0, 2), "DSCF1234", 7, "DSCF1234_007.dng"},
        {with(parts("", "", "", ""), 0, 0, 1), "DSCF1234", 7, "DSCF1234.dng"},
        {with(parts("Original Name", "-Original Name"), 0, 0, 1), "A", 1, "A-A.dng"},
        {with(parts("Original Name", "_Sequence Number", "_Sequence Number"), 0, 0, 0), "A", 3, "A_3_3.dng"},
        {with(parts("Original Name", "_Shot Date_Shot Time"), 0, 0, 1), "img", 1, "img_Shot Date_Shot Time.dng"},
        {with(parts("Modification Date", "Modification Time", "Creation Date", "Creation Time"), 0, 0, 1), "x", 1,
         "Modification DateModification TimeCreation DateCreation Time.dng"},
        // Case and extension styles; the date tokens keep their letters.
        {with(parts("Original Name", "_x"), 1, 0, 1), "dscf1234", 1, "DSCF1234_X.dng"},
        {with(parts("Original Name", "_X"), 2, 1, 1), "DSCF1234", 1, "dscf1234_x.DNG"},
        {with(parts("Original Name", "_Shot Date"), 1, 1, 1), "dscf", 1, "DSCF_Shot Date.DNG"},
        {with(parts("a Creation Time b", "Shot Date"), 2, 0, 1), "X", 1, "a Creation Time bShot Date.dng"},
        {with(parts("Original Name"), 3, 7, 1), "MiXed", 1, "MiXed.dng"},
        // Free text never makes a folder.
        {with(parts("../Original Name", "/x"), 0, 0, 1), "A", 1, ".._A_x.dng"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.expected);
        EXPECT_EQ(getOutputName(r.settings, r.base, r.n), wxString::FromUTF8(r.expected));
    }
}

TEST(OutputNaming, NulInAPartBecomesUnderscore)
{
    output_naming_settings s = parts("Original Name");
    // The second part is a, NUL, b; the NUL comes out as an underscore, giving Xa_b.dng.
    s.mFileNamePart2 = wxString("a") + wxUniChar(0) + "b";
    EXPECT_EQ(getOutputName(s, "X", 1), "Xa_b.dng");
}

TEST(OutputNaming, SequenceFill)
{
    struct row {
        int n;
        int digits;
        const char* expected;
    };
    // Digits d pads to d+1 characters for d from 1 to 7. The values 0, 8 and -1 give no padding, a
    // longer number is never cut, and a negative number keeps its sign before the padding: -5 with
    // 2 digits gives -005.
    static const row rows[] = {
        {5, 0, "5"},
        {5, 1, "05"},
        {5, 2, "005"},
        {5, 3, "0005"},
        {5, 4, "00005"},
        {5, 5, "000005"},
        {5, 6, "0000005"},
        {5, 7, "00000005"},
        {5, 8, "5"},
        {5, -1, "5"},
        {123456789, 7, "123456789"},
        {1234, 2, "1234"},
        {-5, 2, "-005"},
        {INT_MIN, 7, "-2147483648"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.n << " " << r.digits);
        EXPECT_EQ(sequence_number_text(r.n, r.digits), r.expected);
    }
}

TEST(OutputNaming, NextSequenceNumberIsClamped)
{
    struct row {
        int start, increment, expected;
    };
    // The sum is clamped to the int range instead of wrapping: INT_MAX plus 1 stays INT_MAX,
    // INT_MIN minus 1 stays INT_MIN, and an increment of 0 repeats the start.
    static const row rows[] = {
        {7, 1, 8},
        {7, 5, 12},
        {7, 0, 7},
        {7, -10, -3},
        {INT_MAX, 1, INT_MAX},
        {INT_MAX - 1, INT_MAX, INT_MAX},
        {INT_MIN, -1, INT_MIN},
    };
    for (const row& r : rows)
        EXPECT_EQ(next_sequence_number(r.start, r.increment), r.expected) << r.start << "+" << r.increment;
}

TEST(OutputNaming, DateFormatTable)
{
    // Rows are the twelve date orders and columns the four separators: none, underscore, dot and
    // dash. Orders with a single field give the same pattern whatever the separator.
    static const char* const table[12][4] = {
        {"%m%d%Y", "%m_%d_%Y", "%m.%d.%Y", "%m-%d-%Y"},
        {"%m%d%y", "%m_%d_%y", "%m.%d.%y", "%m-%d-%y"},
        {"%Y%m%d", "%Y_%m_%d", "%Y.%m.%d", "%Y-%m-%d"},
        {"%y%m%d", "%y_%m_%d", "%y.%m.%d", "%y-%m-%d"},
        {"%d%m%Y", "%d_%m_%Y", "%d.%m.%Y", "%d-%m-%Y"},
        {"%d%m%y", "%d_%m_%y", "%d.%m.%y", "%d-%m-%y"},
        {"%m%Y", "%m_%Y", "%m.%Y", "%m-%Y"},
        {"%m%y", "%m_%y", "%m.%y", "%m-%y"},
        {"%Y", "%Y", "%Y", "%Y"},
        {"%y", "%y", "%y", "%y"},
        {"%m", "%m", "%m", "%m"},
        {"%d", "%d", "%d", "%d"},
    };
    for (int order = 0; order < 12; ++order)
        for (int sep = 0; sep < 4; ++sep)
            EXPECT_EQ(date_format_string(order, sep), table[order][sep]) << order << "," << sep;

    struct row {
        int order, sep;
    };
    // Any order outside 0..11, or separator outside 0..3, falls back to %Y%m%d.
    static const row outside[] = {{12, 0}, {100, 0}, {0, 4}, {0, 100}, {-1, 0}, {0, -1}, {INT_MAX, INT_MAX}};
    for (const row& r : outside)
        EXPECT_EQ(date_format_string(r.order, r.sep), "%Y%m%d") << r.order << "," << r.sep;
}

TEST(OutputNaming, DateFormatGoesIntoTheOptions)
{
    output_naming_settings s;
    OstranaConversionOptionsObject options;
    // The options start at %Y%m%d; getFileNameDateFormatString both returns the pattern and writes
    // it into the options.
    EXPECT_EQ(options.mDateFormatString, "%Y%m%d");
    // A fresh user's settings (order 0, no separator) give "%m%d%Y".
    EXPECT_EQ(getFileNameDateFormatString(s, options), "%m%d%Y");
    EXPECT_EQ(options.mDateFormatString, "%m%d%Y");
    // Order 8 with separator 3 gives %Y alone, since a single field has nothing to separate.
    s.mDateFormat = 8;
    s.mSeparatorFormat = 3;
    EXPECT_EQ(getFileNameDateFormatString(s, options), "%Y");
    EXPECT_EQ(options.mDateFormatString, "%Y");
}

TEST(OutputNaming, ExampleText)
{
    // A fixed calendar time, so the expected example dates and times are exact.
    const calendar_time now{2020, 3, 14, 15, 9, 26};
    struct row {
        output_naming_settings settings;
        int n;
        const char* expected;
    };
    auto with = [](output_naming_settings s, int order, int sep, int case_format, int ext, int digits) {
        s.mDateFormat = order;
        s.mSeparatorFormat = sep;
        s.mCaseFormat = case_format;
        s.mExtFormat = ext;
        s.mSequenceDigits = digits;
        return s;
    };
    // The example uses MyImageName as the original name and fills date tokens from `now` with the
    // chosen pattern. Order 0 with no separator gives 03142020, and times show as 15.09.26.
    const row rows[] = {
        {with(parts("Original Name"), 0, 0, 0, 0, 1), 1, "MyImageName.dng"},
        {with(parts(""), 0, 0, 0, 1, 1), 1, ".DNG"},
        {with(parts("Original Name", "_", "Sequence Number"), 0, 0, 1, 0, 2), 7, "MYIMAGENAME_007.dng"},
        {with(parts("Shot Date", "_Shot Time"), 0, 0, 0, 0, 1), 1, "03142020_15.09.26.dng"},
        {with(parts("Modification Date", "-", "Creation Time"), 2, 3, 2, 0, 1), 1, "2020-03-14-15.09.26.dng"},
        {with(parts("Creation Date"), 6, 2, 0, 0, 1), 1, "03.2020.dng"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.expected);
        OstranaConversionOptionsObject options;
        EXPECT_EQ(updateFileNameExampleText(r.settings, r.n, options, now), r.expected);
        EXPECT_EQ(options.mDateFormatString, date_format_string(r.settings.mDateFormat, r.settings.mSeparatorFormat));
    }
}

TEST(OutputNaming, SubfolderNames)
{
    struct row {
        wxString name;
        bool ok;
    };
    // A subfolder name must be one non-empty component other than "." or "..", with no slash and
    // no NUL; leading dots are allowed, as in .hidden and ..x.
    const row rows[] = {
        {"OstranaExports", true},
        {"my exports", true},
        {"..x", true},
        {".hidden", true},
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"/abs", false},
        {"x/", false},
        {wxString("a") + wxUniChar(0), false},
    };
    for (const row& r : rows)
        EXPECT_EQ(is_valid_subfolder_name(r.name), r.ok) << r.name;
}

} // namespace
