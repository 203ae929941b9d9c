#pragma once
// What happens to a converted file after it is saved: tags from the job's
// keywords, the input's file dates, the lock, and opening it in a chosen
// application, in that order. Every failure is silent: the job still counts
// as saved.
//
// The tags, the dates and the lock reach only the file the save wrote: the
// name it was published under is opened without following a link and the
// actions act through that descriptor, and only when it is the very file
// written (a name another user swapped for a link or another file in the
// meantime gets nothing, and nor does that file).
#include <string>
#include <vector>

#include <wx/string.h>

#include "dng/write_dng.h"
#include "jobs/conversion_options.h"

namespace kv::jobs {

// The keywords split at every ",", each trimmed of white space and line
// breaks, empty pieces dropped; UTF-8.
std::vector<std::string> keyword_tags(const wxString& keywords);

// The actions after a save whose file is `written`.
void apply_post_save_actions(const OstranaProcessingJob& job, const wxString& input_path, const wxString& output_path,
                             const dng_saved_file& written);

// The same after the last save on the calling thread (dng_last_saved_file()):
// the job runner runs the actions on the worker that saved, right after
// the save.
void apply_post_save_actions(const OstranaProcessingJob& job, const wxString& input_path, const wxString& output_path);

} // namespace kv::jobs
