// Date and time tokens of output names.
//
// The naming template may leave "Shot Date", "Shot Time" and their
// "Modification" and "Creation" siblings in an output name. Just before the
// DNG is saved they are replaced with the image's own EXIF dates: the date in
// the job's strftime-style date format, the time always as "%H.%M.%S".
//
// The EXIF fields' digits are formatted directly, never through the local
// time zone, so a moment that falls in a daylight-saving gap keeps the
// camera's digits. An empty, malformed or impossible field leaves its tokens.
#pragma once

#include <cstddef>
#include <optional>

#include <wx/string.h>

struct raw_image_context;

// The fields of an EXIF date and time ("YYYY:MM:DD HH:MM:SS"), as written.
struct calendar_time {
    int year = 0;   // 1..9999
    int month = 0;  // 1..12
    int day = 0;    // 1..days in the month
    int hour = 0;   // 0..23
    int minute = 0; // 0..59
    int second = 0; // 0..60
};

struct date_token_pair {
    const char* date_token;
    const char* time_token;
};

// In the order they are resolved.
inline constexpr date_token_pair date_token_pairs[3] = {
    {"Shot Date", "Shot Time"},
    {"Modification Date", "Modification Time"},
    {"Creation Date", "Creation Time"},
};

inline constexpr const char* time_token_format = "%H.%M.%S";

// Parses "%Y:%m:%d %H:%M:%S" from at most `capacity` bytes of `text` (the
// field need not be NUL-terminated); text after the seconds is ignored.
std::optional<calendar_time> parse_exif_date_time(const char* text, std::size_t capacity);

// strftime-style formatting of the fields as they are. A "/" or NUL in the
// result becomes "_", since the text goes into a file name.
wxString format_calendar_time(const calendar_time& t, const wxString& format);

// Replaces every date token of the pair with `t` in `date_format` and every
// time token with `t` in "%H.%M.%S".
void replace_date_token_pair(wxString& text, const date_token_pair& pair, const calendar_time& t,
                             const wxString& date_format);

// The three EXIF texts the tokens are taken from, each a 20-byte field.
struct date_token_sources {
    const char* shot = nullptr;         // date and time digitized
    const char* modification = nullptr; // IFD0 date and time
    const char* creation = nullptr;     // date and time original
    std::size_t capacity = 20;
};

date_token_sources date_token_sources_of(const raw_image_context& context);

// Resolves the tokens of an output path for saving. Only the file-name
// component is touched (folder names stay as they are), and an external-edit
// job's path is returned unchanged: it names the file being replaced.
wxString resolve_date_tokens(const wxString& output_path, const date_token_sources& sources,
                             const wxString& date_format, bool external_edit);
wxString resolve_date_tokens(const wxString& output_path, const raw_image_context& context, const wxString& date_format,
                             bool external_edit);
