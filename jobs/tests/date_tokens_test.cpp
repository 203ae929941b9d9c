/*
 * Checks the EXIF date handling used for output names. parse_exif_date_time turns a bounded
 * "YYYY:MM:DD HH:MM:SS" field into a calendar_time, or into nothing. format_calendar_time renders
 * a calendar_time with a strftime-style format. resolve_date_tokens replaces the date and time
 * tokens in a path's file name with those values. The fields struct stands in for three 20-byte
 * date fields, the context test shows the same lookup reading a raw_image_context, and scoped_tz
 * fixes the time zone so that any local-time conversion in the chain would change the expected
 * digits.
 */
#include "jobs/date_tokens.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "raw/raw_image_context.h"

namespace {

// Three fixed 20-byte buffers; sources() hands them out in shot, modification, creation order
// together with their shared length, so the parser is never told to read past a buffer.
struct fields {
    char shot[20] = {};
    char modification[20] = {};
    char creation[20] = {};
    date_token_sources sources() const { return {shot, modification, creation, 20}; }
};

// Zero-fills the field, then copies at most 20 bytes; a 19-character EXIF date keeps a NUL in the
// last byte, while a 20-character text would leave the field without one.
void put(char (&field)[20], const char* text)
{
    std::memset(field, 0, sizeof field);
    std::memcpy(field, text, std::min<std::size_t>(std::strlen(text), sizeof field));
}

// Sets TZ for the life of the object so local-time mistakes would show.
class scoped_tz {
public:
    // Records whether TZ was set and what it held, so the destructor can put back exactly that
    // state.
    explicit scoped_tz(const char* tz)
    {
        if (const char* old = std::getenv("TZ")) {
            had_ = true;
            old_ = old;
        }
        // tzset after each change makes the C library reread TZ, so later local-time calls see the
        // new zone.
        setenv("TZ", tz, 1);
        tzset();
    }
    ~scoped_tz()
    {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool had_ = false;
    std::string old_;
};

TEST(DateTokens, ParsesExifDateAndTime)
{
    struct row {
        const char* text;
        bool ok;
        calendar_time t;
    };
    // Accepted: trailing text after the seconds, one-digit fields and second 60. Rejected: an
    // empty, all-zero or blank date, month 13, 29 February 2021 (not a leap year), 31 April, hour
    // 24, minute 60, dashes instead of colons, and a date with no time.
    static const row rows[] = {
        {"2020:03:14 15:09:26", true, {2020, 3, 14, 15, 9, 26}},
        {"2020:03:14 15:09:26 trailing", true, {2020, 3, 14, 15, 9, 26}},
        {"2020:3:4 5:09:26", true, {2020, 3, 4, 5, 9, 26}},
        {"2020:02:29 00:00:00", true, {2020, 2, 29, 0, 0, 0}},
        {"2021:12:31 23:59:60", true, {2021, 12, 31, 23, 59, 60}},
        {"", false, {}},
        {"0000:00:00 00:00:00", false, {}},
        {"    :  :     :  :  ", false, {}},
        {"2020:13:01 00:00:00", false, {}},
        {"2021:02:29 00:00:00", false, {}},
        {"2020:04:31 00:00:00", false, {}},
        {"2020:03:14 24:00:00", false, {}},
        {"2020:03:14 12:60:00", false, {}},
        {"2020-03-14 15:09:26", false, {}},
        {"2020:03:14", false, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        // The length counts the terminating NUL, as a full field would.
        const auto t = parse_exif_date_time(r.text, std::strlen(r.text) + 1);
        ASSERT_EQ(t.has_value(), r.ok);
        if (!r.ok)
            continue;
        EXPECT_EQ(t->year, r.t.year);
        EXPECT_EQ(t->month, r.t.month);
        EXPECT_EQ(t->day, r.t.day);
        EXPECT_EQ(t->hour, r.t.hour);
        EXPECT_EQ(t->minute, r.t.minute);
        EXPECT_EQ(t->second, r.t.second);
    }
}

TEST(DateTokens, ReadsNoFurtherThanTheField)
{
    // A field without a terminating NUL: the digits after it are not read.
    const char memory[24] = {'2', '0', '2', '0', ':', '0', '3', ':', '1', '4', ' ', '1',
                             '5', ':', '0', '9', ':', '2', '6', '7', '8', '9', '9', '9'};
    // 18 bytes end at "...15:09:2", so the seconds read as 2 and the digits beyond are never seen;
    // at 16 bytes the seconds are gone entirely and parsing fails.
    const auto cut = parse_exif_date_time(memory, 18);
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(cut->second, 2);
    EXPECT_FALSE(parse_exif_date_time(memory, 16).has_value());
    EXPECT_FALSE(parse_exif_date_time(nullptr, 20).has_value());
}

TEST(DateTokens, ResolvesEachPairInTheFileName)
{
    fields f;
    put(f.shot, "2020:03:14 15:09:26");
    put(f.modification, "2021:07:01 08:00:05");
    put(f.creation, "2019:12:31 23:59:59");

    struct row {
        const char* path;
        const char* format;
        const char* expected;
    };
    // Only the file name's tokens change. Date tokens take the format, time tokens always come out
    // as HH.MM.SS, tokens are case-sensitive, a token may repeat, and a slash produced by the
    // format becomes an underscore.
    static const row rows[] = {
        {"/out/DSCF1234_Shot Date.dng", "%Y%m%d", "/out/DSCF1234_20200314.dng"},
        {"/out/DSCF1234_Shot Date.dng", "%m%d%Y", "/out/DSCF1234_03142020.dng"},
        {"/out/DSCF1234_Shot Time.dng", "%Y%m%d", "/out/DSCF1234_15.09.26.dng"},
        {"/out/Modification Date-Modification Time.dng", "%d.%m.%y", "/out/01.07.21-08.00.05.dng"},
        {"/out/Creation Date Creation Time.dng", "%Y-%m-%d", "/out/2019-12-31 23.59.59.dng"},
        {"/out/Shot Date_Shot Date.dng", "%Y", "/out/2020_2020.dng"},
        {"Shot Date.dng", "%Y%m%d", "20200314.dng"},
        // Tokens in folder names are part of the user's folders, not the template.
        {"/Shot Date/Creation Time/x_Shot Date.dng", "%Y%m%d", "/Shot Date/Creation Time/x_20200314.dng"},
        // A slash in the formatted date must not make a new folder.
        {"/out/Shot Date.dng", "%m/%d/%Y", "/out/03_14_2020.dng"},
        {"/out/shot date.dng", "%Y", "/out/shot date.dng"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(resolve_date_tokens(r.path, f.sources(), r.format, false), r.expected);
    }
}

TEST(DateTokens, UnusableDatesLeaveTheirTokens)
{
    fields f;
    put(f.shot, "2020:03:14 15:09:26");
    put(f.creation, "0000:00:00 00:00:00");
    // No IFD0 date at all.
    EXPECT_EQ(resolve_date_tokens("/o/a_Modification Date_Shot Date.dng", f.sources(), "%Y%m%d", false),
              "/o/a_Modification Date_20200314.dng");
    // The creation field holds an all-zero date, which parses as unusable, so both creation tokens
    // stay as written.
    EXPECT_EQ(resolve_date_tokens("/o/Creation Date Creation Time.dng", f.sources(), "%Y%m%d", false),
              "/o/Creation Date Creation Time.dng");
}

TEST(DateTokens, ExternalEditPathsAreNeverChanged)
{
    fields f;
    put(f.shot, "2020:03:14 15:09:26");
    // The last argument true marks a path for external editing; the token stays even though the
    // shot date is valid.
    EXPECT_EQ(resolve_date_tokens("/o/Shot Date.tif", f.sources(), "%Y%m%d", true), "/o/Shot Date.tif");
}

TEST(DateTokens, KeepsTheCameraDigitsInADaylightSavingGap)
{
    // 02:30 on 8 March 2020 does not exist in US Eastern time; a round trip
    // through local time would move it to 03:30.
    const scoped_tz tz("EST5EDT,M3.2.0,M11.1.0");
    fields f;
    put(f.shot, "2020:03:08 02:30:00");
    EXPECT_EQ(resolve_date_tokens("/o/Shot Date_Shot Time.dng", f.sources(), "%Y%m%d", false),
              "/o/20200308_02.30.00.dng");
}

TEST(DateTokens, FormatsWithWeekdayAndLongFormats)
{
    const calendar_time t{2020, 3, 14, 15, 9, 26};
    // 14 March 2020 is a Saturday and is day 31 + 29 + 14 = 74 of that leap year.
    EXPECT_EQ(format_calendar_time(t, "%a %j"), "Sat 074");
    EXPECT_EQ(format_calendar_time(t, ""), "");
    // A format far longer than any short fixed buffer must come back whole, all 1000 trailing
    // characters included.
    const wxString long_format(wxString("%Y").Append('x', 1000));
    EXPECT_EQ(format_calendar_time(t, long_format), wxString("2020").Append('x', 1000));
}

TEST(DateTokens, ReadsTheContextFields)
{
    raw_image_context context;
    // Here the shot token reads date_time_digitized, the modification token reads date_time and
    // the creation token reads date_time_original.
    put(context.date_time_digitized, "2020:03:14 15:09:26");
    put(context.date_time, "2021:07:01 08:00:05");
    put(context.date_time_original, "2019:12:31 23:59:59");
    EXPECT_EQ(resolve_date_tokens("/o/Shot Date Modification Date Creation Date.dng", context, "%Y", false),
              "/o/2020 2021 2019.dng");
}

} // namespace
