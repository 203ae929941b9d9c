/*
 * Resolves the date and time tokens in an output file name from the image's EXIF texts.
 * resolve_date_tokens splits off the file name. For each token pair found there, it parses the
 * matching field with bounded_reader and hands the result to replace_date_token_pair, which
 * formats it through format_calendar_time. Week day and day of year are computed here from the
 * parsed digits, so std::tm is filled completely without any time-zone conversion.
 */
#include "jobs/date_tokens.h"

#include <cstring>
#include <ctime>
#include <vector>

#include "raw/raw_image_context.h"

namespace {

bool is_leap(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month)
{
    static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be 1..12, as the parser guarantees; for example, February 2024 gives 29.
    return month == 2 && is_leap(year) ? 29 : days[month - 1];
}

// Day of the week (0 = Sunday) of a proleptic Gregorian date.
int weekday(int year, int month, int day)
{
    static constexpr int offsets[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    // January and February count as months of the previous year, so a leap day falls at that
    // year's end; for 2024-03-01 the sum is 2024+506-20+5+2+1 = 2498, and 2498 % 7 = 6, a Friday.
    if (month < 3)
        year -= 1;
    return (year + year / 4 - year / 100 + year / 400 + offsets[month - 1] + day) % 7;
}

int day_of_year(int year, int month, int day)
{
    // Zero-based, like tm_yday: 2024-03-01 gives 0+31+29 = 60.
    int yday = day - 1;
    for (int m = 1; m < month; ++m)
        yday += days_in_month(year, m);
    return yday;
}

class bounded_reader {
public:
    // strnlen stops at `capacity`, so an unterminated field is never read past its end; a null
    // text gives an empty reader, and every read on it fails.
    bounded_reader(const char* text, std::size_t capacity) : text_(text), end_(text ? strnlen(text, capacity) : 0) { }

    // A number of 1..max_digits digits after optional blanks, as strptime reads it.
    bool number(int max_digits, int low, int high, int& out)
    {
        while (pos_ < end_ && text_[pos_] == ' ')
            ++pos_;
        int value = 0;
        int digits = 0;
        while (digits < max_digits && pos_ < end_ && text_[pos_] >= '0' && text_[pos_] <= '9') {
            value = value * 10 + (text_[pos_] - '0');
            ++pos_;
            ++digits;
        }
        out = value;
        // At least one digit is required, and the range is checked after reading, so "0000" for
        // the year fails its low bound of 1; at most four digits cannot overflow an int.
        return digits > 0 && value >= low && value <= high;
    }

    bool literal(char c)
    {
        if (pos_ >= end_ || text_[pos_] != c)
            return false;
        ++pos_;
        return true;
    }

    void blanks()
    {
        while (pos_ < end_ && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n'))
            ++pos_;
    }

private:
    const char* text_;
    std::size_t end_;
    std::size_t pos_ = 0;
};

} // namespace

std::optional<calendar_time> parse_exif_date_time(const char* text, std::size_t capacity)
{
    bounded_reader in(text, capacity);
    calendar_time t;
    if (!in.number(4, 1, 9999, t.year) || !in.literal(':') || !in.number(2, 1, 12, t.month) || !in.literal(':') ||
        !in.number(2, 1, 31, t.day))
        return std::nullopt;
    // Any run of spaces, tabs or newlines, including none, may separate the date from the time.
    in.blanks();
    if (!in.number(2, 0, 23, t.hour) || !in.literal(':') || !in.number(2, 0, 59, t.minute) || !in.literal(':') ||
        !in.number(2, 0, 60, t.second))
        return std::nullopt;
    // The per-field ranges cannot see month lengths; "2023:02:29" is rejected only here.
    if (t.day > days_in_month(t.year, t.month))
        return std::nullopt;
    return t;
}

wxString format_calendar_time(const calendar_time& t, const wxString& format)
{
    const wxScopedCharBuffer utf8 = format.utf8_str();
    if (utf8.length() == 0)
        return wxString();

    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    tm.tm_wday = weekday(t.year, t.month, t.day);
    tm.tm_yday = day_of_year(t.year, t.month, t.day);
    tm.tm_isdst = 0;

    // strftime answers 0 both for an empty result and for a full buffer.
    std::vector<char> buffer(256);
    std::size_t n = 0;
    // The buffer grows 256, 1024, 4096, 16384, 65536 and then stops; a result that is truly empty,
    // or too long, leaves n at 0 and gives an empty text.
    while ((n = std::strftime(buffer.data(), buffer.size(), utf8.data(), &tm)) == 0 && buffer.size() < 65536)
        buffer.resize(buffer.size() * 4);

    // Only the n bytes strftime wrote are taken, without its terminating NUL.
    wxString result = wxString::FromUTF8(buffer.data(), n);
    result.Replace("/", "_");
    result.Replace(wxString(wxUniChar(0)), "_");
    return result;
}

void replace_date_token_pair(wxString& text, const date_token_pair& pair, const calendar_time& t,
                             const wxString& date_format)
{
    if (text.Contains(pair.date_token))
        text.Replace(pair.date_token, format_calendar_time(t, date_format));
    if (text.Contains(pair.time_token))
        text.Replace(pair.time_token, format_calendar_time(t, time_token_format));
}

date_token_sources date_token_sources_of(const raw_image_context& context)
{
    date_token_sources s;
    s.shot = context.date_time_digitized;
    s.modification = context.date_time;
    s.creation = context.date_time_original;
    s.capacity = sizeof(context.date_time);
    return s;
}

wxString resolve_date_tokens(const wxString& output_path, const date_token_sources& sources,
                             const wxString& date_format, bool external_edit)
{
    if (external_edit)
        return output_path;

    // The last slash separates the folder, kept with its trailing slash, from the name: "/out/Shot
    // Date.dng" gives "/out/" and "Shot Date.dng".
    const int slash = output_path.Find('/', true);
    const wxString folder = slash == wxNOT_FOUND ? wxString() : output_path.Left(static_cast<size_t>(slash) + 1);
    wxString name = slash == wxNOT_FOUND ? output_path : output_path.Mid(static_cast<size_t>(slash) + 1);

    // The fields are listed in the same order as date_token_pairs, so index i pairs each field
    // with its tokens.
    const char* fields[3] = {sources.shot, sources.modification, sources.creation};
    for (int i = 0; i < 3; ++i) {
        const date_token_pair& pair = date_token_pairs[i];
        // A field is parsed only when one of its tokens is present in the name.
        if (!name.Contains(pair.date_token) && !name.Contains(pair.time_token))
            continue;
        const std::optional<calendar_time> t = parse_exif_date_time(fields[i], sources.capacity);
        if (t)
            replace_date_token_pair(name, pair, *t, date_format);
    }
    return folder + name;
}

wxString resolve_date_tokens(const wxString& output_path, const raw_image_context& context, const wxString& date_format,
                             bool external_edit)
{
    return resolve_date_tokens(output_path, date_token_sources_of(context), date_format, external_edit);
}
