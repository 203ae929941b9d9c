// Output file names.
//
// A plain job's output name comes from a template of four free-text parts in
// which "Original Name" stands for the input's base name and "Sequence
// Number" for a running number; the six date and time tokens stay in the name
// and are resolved from the image's EXIF dates just before saving (see
// jobs/date_tokens.h). A case style and an extension style follow. The
// settings panel shows a live example of the result.
#pragma once

#include <wx/string.h>

#include "jobs/conversion_options.h"
#include "jobs/date_tokens.h"

// The naming state the application keeps, as loaded from the preferences.
struct output_naming_settings {
    wxString mFileNamePart1 = wxString("Original Name");
    wxString mFileNamePart2;
    wxString mFileNamePart3;
    wxString mFileNamePart4;
    int mCaseFormat = 0;        // 0 keep, 1 upper case, 2 lower case
    int mExtFormat = 0;         // 1 ".DNG", any other value ".dng"
    int mDateFormat = 0;        // date order 0..11
    int mSeparatorFormat = 0;   // none, "_", ".", "-"
    int mSequenceStart = 1;     // the next sequence number
    int mSequenceIncrement = 1; // the step after each use
    int mSequenceDigits = 1;    // zero-fill choice
};

inline constexpr const char* original_name_token = "Original Name";
inline constexpr const char* sequence_number_token = "Sequence Number";
inline constexpr const char* example_base_name = "MyImageName";

// The sequence number after `start`: the sum is formed in 64 bits and held
// to the int range, so a large start or step never wraps to a negative number.
int next_sequence_number(int start, int increment);

// `n` with the zero fill of `digits` (1 gives "%.2d" ... 7 gives "%.8d";
// any other value no fill). A wider number is printed whole.
wxString sequence_number_text(int n, int digits);

// The strftime-style date format for a date order and separator; any pair
// outside the 12 x 4 table gives "%Y%m%d".
wxString date_format_string(int date_format, int separator_format);

// The date format of the current settings, also stored into the options so
// that every job made afterwards carries it.
wxString getFileNameDateFormatString(const output_naming_settings& settings, OstranaConversionOptionsObject& options);

// The output file name, with extension and any date tokens left in, for the
// input's base name and the sequence number given to this job (the caller
// takes it from the job queue's counter, which advances it). When all four
// parts are empty the name is the base name. A "/" or NUL that the parts
// bring in becomes "_": the result is always one path component.
wxString getOutputName(const output_naming_settings& settings, const wxString& base_name, int sequence_number);

// The example name of the settings panel for the current sequence number
// (not advanced) and a moment standing in for the image's dates. Also stores
// the date format into the options, as getFileNameDateFormatString does.
wxString updateFileNameExampleText(const output_naming_settings& settings, int sequence_number,
                                   OstranaConversionOptionsObject& options, const calendar_time& now);

// The current local date and time, for the example.
calendar_time local_calendar_time_now();

// A subfolder name becomes one folder under the input's folder, so it must be
// exactly one path component: not empty, ".", "..", and without "/" or NUL.
bool is_valid_subfolder_name(const wxString& name);
