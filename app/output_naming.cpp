/*
 * Builds output file names from the four template parts. fill_parts copies the parts,
 * replace_name_and_sequence puts in the base name and sequence text, and finish_name joins them,
 * applies the case style, appends the extension and replaces "/" and NUL.
 * updateFileNameExampleText also resolves the date tokens for the settings panel and stores the
 * date format into the options. The other functions compute the next sequence number, the date
 * format string, the local time and whether a subfolder name is valid.
 */
#include "app/output_naming.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace {

// Upper- or lower-cases the name except inside the date and time tokens,
// which must keep their letters so that they are still found at save time.
wxString apply_case(const wxString& name, int case_format)
{
    // Any value other than 1 or 2 leaves the name as it is.
    if (case_format != 1 && case_format != 2)
        return name;
    const auto change = [case_format](const wxString& s) { return case_format == 1 ? s.Upper() : s.Lower(); };

    wxString result;
    size_t pos = 0;
    // Each pass finds the earliest date or time token at or after pos, changes the case of the
    // text before it and copies the token unchanged. With upper case, "a" + token + "b" gives "A"
    // + token + "B".
    while (pos < name.length()) {
        size_t best = wxString::npos;
        size_t best_length = 0;
        for (const date_token_pair& pair : date_token_pairs) {
            for (const char* token : {pair.date_token, pair.time_token}) {
                const size_t at = name.find(token, pos);
                // The strict less-than keeps the first token in table order when two start at the
                // same place.
                if (at != wxString::npos && (best == wxString::npos || at < best)) {
                    best = at;
                    best_length = wxStrlen(token);
                }
            }
        }
        if (best == wxString::npos) {
            result += change(name.substr(pos));
            break;
        }
        result += change(name.substr(pos, best - pos));
        result += name.substr(best, best_length);
        pos = best + best_length;
    }
    return result;
}

wxString finish_name(const output_naming_settings& settings, const wxString (&parts)[4])
{
    wxString name = parts[0] + parts[1] + parts[2] + parts[3];
    name = apply_case(name, settings.mCaseFormat);
    // Appended after the case change, so only mExtFormat decides the extension's case.
    name += settings.mExtFormat == 1 ? ".DNG" : ".dng";
    // Applied last, so a "/" or NUL from the base name or the parts becomes "_" as well.
    name.Replace("/", "_");
    name.Replace(wxString(wxUniChar(0)), "_");
    return name;
}

void fill_parts(const output_naming_settings& settings, wxString (&parts)[4])
{
    parts[0] = settings.mFileNamePart1;
    parts[1] = settings.mFileNamePart2;
    parts[2] = settings.mFileNamePart3;
    parts[3] = settings.mFileNamePart4;
}

void replace_name_and_sequence(wxString (&parts)[4], const wxString& base_name, const wxString& number)
{
    for (wxString& part : parts)
        part.Replace(original_name_token, base_name);
    // This pass runs after the name pass, so token text inside the inserted base name is replaced
    // too.
    for (wxString& part : parts)
        part.Replace(sequence_number_token, number);
}

} // namespace

int next_sequence_number(int start, int increment)
{
    // Formed in 64 bits: start INT_MAX with increment 1 gives 2^31, which is clamped back to
    // INT_MAX.
    const int64_t next = static_cast<int64_t>(start) + increment;
    return static_cast<int>(std::clamp<int64_t>(next, INT_MIN, INT_MAX));
}

wxString sequence_number_text(int n, int digits)
{
    char buffer[64];
    // The precision is digits + 1: digits 3 gives "%.4d", so 7 prints as "0007" and -7 as "-0007".
    if (digits >= 1 && digits <= 7)
        std::snprintf(buffer, sizeof buffer, "%.*d", digits + 1, n);
    else
        std::snprintf(buffer, sizeof buffer, "%d", n);
    return wxString(buffer);
}

wxString date_format_string(int date_format, int separator_format)
{
    // Each order as fields; the separator goes between fields.
    static constexpr const char* orders[12][3] = {
        {"%m", "%d", "%Y"},       {"%m", "%d", "%y"},       {"%Y", "%m", "%d"},       {"%y", "%m", "%d"},
        {"%d", "%m", "%Y"},       {"%d", "%m", "%y"},       {"%m", "%Y", nullptr},    {"%m", "%y", nullptr},
        {"%Y", nullptr, nullptr}, {"%y", nullptr, nullptr}, {"%m", nullptr, nullptr}, {"%d", nullptr, nullptr},
    };
    static constexpr const char* separators[4] = {"", "_", ".", "-"};
    // An out-of-range index on either table gives the default format.
    if (date_format < 0 || date_format >= 12 || separator_format < 0 || separator_format >= 4)
        return wxString("%Y%m%d");
    wxString format;
    // A null entry ends the shorter orders, and the separator goes only between fields: order 2
    // with separator 3 gives "%Y-%m-%d".
    for (const char* field : orders[date_format]) {
        if (!field)
            break;
        if (!format.empty())
            format += separators[separator_format];
        format += field;
    }
    return format;
}

wxString getFileNameDateFormatString(const output_naming_settings& settings, OstranaConversionOptionsObject& options)
{
    options.mDateFormatString = date_format_string(settings.mDateFormat, settings.mSeparatorFormat);
    return options.mDateFormatString;
}

wxString getOutputName(const output_naming_settings& settings, const wxString& base_name, int sequence_number)
{
    wxString parts[4];
    fill_parts(settings, parts);
    // When all four parts are empty, the name is the base name alone.
    if (parts[0].empty() && parts[1].empty() && parts[2].empty() && parts[3].empty())
        parts[0] = original_name_token;
    replace_name_and_sequence(parts, base_name, sequence_number_text(sequence_number, settings.mSequenceDigits));
    return finish_name(settings, parts);
}

wxString updateFileNameExampleText(const output_naming_settings& settings, int sequence_number,
                                   OstranaConversionOptionsObject& options, const calendar_time& now)
{
    wxString parts[4];
    fill_parts(settings, parts);
    // The example base name stands in for a real input, and the date tokens are resolved here for
    // display, whereas getOutputName leaves them in.
    replace_name_and_sequence(parts, example_base_name,
                              sequence_number_text(sequence_number, settings.mSequenceDigits));
    const wxString date_format = getFileNameDateFormatString(settings, options);
    for (const date_token_pair& pair : date_token_pairs)
        for (wxString& part : parts)
            replace_date_token_pair(part, pair, now, date_format);
    return finish_name(settings, parts);
}

calendar_time local_calendar_time_now()
{
    const std::time_t now = std::time(nullptr);
    // localtime_r fills the caller's own tm; tm_year counts from 1900 and tm_mon from 0, hence the
    // additions below.
    std::tm tm{};
    localtime_r(&now, &tm);
    calendar_time t;
    t.year = tm.tm_year + 1900;
    t.month = tm.tm_mon + 1;
    t.day = tm.tm_mday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = tm.tm_sec;
    return t;
}

bool is_valid_subfolder_name(const wxString& name)
{
    // NUL is checked as well as "/", because either would split or cut the name as a single path
    // component.
    return !name.empty() && name != "." && name != ".." && name.find('/') == wxString::npos &&
           name.find(wxUniChar(0)) == wxString::npos;
}
